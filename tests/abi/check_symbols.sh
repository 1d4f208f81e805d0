#!/usr/bin/env bash
# Symbol checks of the built library and of a host linked against it.
#   exports   NM LIB MAP      defined dynamic exports == global names of MAP,
#                             each in a named version node of MAP
#   declared  NM LIB HEADER...
#                             defined dynamic exports == the C functions the
#                             headers declare
#   undefined NM LIB HEADER [RUNTIME-LIB...]
#                             undefined symbols are host services or runtime
#   copyrel   READELF EXE     EXE reaches the library's data by copy relocation
#   gotdata   READELF EXE     EXE reaches the library's data through its own
#                             GOT (MIPS: no copy relocations there)
#   budget    READELF SIZE LIB MAX-TEXT
#                             LIB needs libc alone, its text is at most MAX-TEXT
#                             bytes (0: not checked)
set -euo pipefail
mode=$1 tool=$2 file=$3

case $mode in
exports)
  map=$4
  want=$(sed -e 's|/\*.*\*/||g' "$map" | sed -n '/global:/,/local:/p' |
         sed -e 's/global://; s/local:.*//' | tr ';' '\n' | tr -d ' \t' | grep -v '^$' | sort -u)
  # A version node shows as an absolute symbol of its own name.
  nodes=$(grep -oE '^[A-Z_][A-Z0-9_.]* *\{' "$map" | tr -d ' {' | sort -u)
  have=$("$tool" -D --defined-only "$file" | awk 'NF >= 3 && $2 != "A" {print $3}' | sed 's/@.*//' | sort -u)
  # Every export carries a version node of the script.
  unversioned=$("$tool" -D --defined-only "$file" | awk 'NF >= 3 && $2 != "A" {print $3}' |
                grep -v -E "@@?($(echo $nodes | tr ' ' '|'))\$" || true)
  [ -n "$nodes" ] || { echo "no version node named in $map"; exit 1; }
  [ -z "$unversioned" ] && echo "every export in version node(s): $nodes" ||
    { echo "exported without a version node of the script:" $unversioned; exit 1; }
  extra=$(comm -13 <(echo "$want") <(echo "$have"))
  missing=$(comm -23 <(echo "$want") <(echo "$have"))
  [ -n "$extra" ] && echo "exported but not in the interface:" $extra
  [ -n "$missing" ] && echo "in the interface but not exported:" $missing
  [ -z "$extra" ] && [ -z "$missing" ] && echo "exports: $(echo "$have" | wc -l) names, as listed"
  [ -z "$extra" ] && [ -z "$missing" ]
  ;;
declared)
  shift 3
  # Outside comments, a declaration is a name and its opening parenthesis
  # (a function pointer's type, "(*name)(", is none).
  want=$(cat "$@" | perl -0pe 's{/\*.*?\*/}{}gs; s{//[^\n]*}{}g' |
         grep -oE '\b[a-z][a-z_0-9]*[[:space:]]*\(' | tr -d ' (' |
         grep -vxE 'if|for|while|return|sizeof|defined|void|int|char|long|short|unsigned|signed|const' |
         sort -u)
  # A version node's own absolute symbol is no function.
  have=$("$tool" -D --defined-only "$file" | awk 'NF >= 3 && $2 != "A" {print $3}' | sed 's/@.*//' | sort -u)
  extra=$(comm -13 <(echo "$want") <(echo "$have"))
  missing=$(comm -23 <(echo "$want") <(echo "$have"))
  [ -n "$extra" ] && echo "exported but declared in no header:" $extra
  [ -n "$missing" ] && echo "declared but not exported:" $missing
  [ -z "$extra" ] && [ -z "$missing" ] && echo "exports: $(echo "$have" | wc -l) names, all declared"
  [ -z "$extra" ] && [ -z "$missing" ]
  ;;
undefined)
  header=$4
  shift 4
  runtime=$(for lib in "$@"; do "$tool" -D --defined-only "$lib"; done |
            awk 'NF >= 3 {print $3}' | sed 's/@.*//' | sort -u)
  services=$(grep -oE '\b(timer|avl|satcfg)_[a-z_0-9]+[[:space:]]*\(|\b(cmd_prt|dbgsh_print)[[:space:]]*\(' \
             "$header" | tr -d ' (' | sort -u)
  bad=()
  while read -r kind name; do
    case $name in
      *@GLIBC_*|*@GLIBCXX_*|*@CXXABI_*|*@GCC_*) continue ;;  # C and C++ runtime
      _ITM_*|__gmon_start__|__cxa_finalize) [ "$kind" = w ] && continue ;;
      __asan_*|__ubsan_*|__sanitizer_*|__lsan_*) continue ;;  # sanitizer builds
    esac
    grep -qx "$name" <<<"$services" && continue
    grep -qx "$name" <<<"$runtime" && continue  # intercepted C library names
    bad+=("$name")
  done < <("$tool" -D --undefined-only "$file" | awk '{print $1, $2}')
  if [ ${#bad[@]} -gt 0 ]; then
    echo "undefined, neither a host service nor the runtime: ${bad[*]}"
    exit 1
  fi
  echo "undefined symbols: host services and runtime only"
  ;;
copyrel)
  "$tool" -h "$file" | grep -q 'Type:[[:space:]]*EXEC' ||
    { echo "$file is position independent: no copy relocations to check"; exit 1; }
  for sym in sdp_state sdp_send_buf; do
    "$tool" -rW "$file" | grep -E '_COPY' | grep -qw "$sym" ||
      { echo "no copy relocation of $sym in $file"; exit 1; }
  done
  echo "copy relocations of sdp_state and sdp_send_buf"
  ;;
gotdata)
  "$tool" -h "$file" | grep -q 'Type:[[:space:]]*EXEC' ||
    { echo "$file is position independent: nothing to check"; exit 1; }
  if "$tool" -rW "$file" | grep -E '_COPY' | grep -qwE 'sdp_state|sdp_send_buf'; then
    echo "copy relocation of the library's data in $file"; exit 1
  fi
  for sym in sdp_state sdp_send_buf; do
    "$tool" -A "$file" | grep -qE "OBJECT +UND +$sym\$" ||
      { echo "$sym is not a global GOT entry of $file"; exit 1; }
  done
  echo "sdp_state and sdp_send_buf reached through the GOT of $file"
  ;;
budget)
  size_tool=$3 lib=$4 max_text=$5
  needed=$("$tool" -dW "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  text=$("$size_tool" "$lib" | awk 'NR == 2 {print $1}')
  ok=1
  [ "$needed" = "libc.so.6 " ] || { echo "needs more than libc: $needed"; ok=0; }
  if [ "$max_text" -gt 0 ] && [ "$text" -gt "$max_text" ]; then
    echo "text of $text bytes is over the budget of $max_text"; ok=0
  fi
  [ $ok = 1 ] || exit 1
  if [ "$max_text" -gt 0 ]; then
    echo "needs $needed; text $text bytes (budget $max_text)"
  else
    echo "needs $needed; text $text bytes, not measured against the budget in this build"
  fi
  ;;
*) echo "unknown mode $mode"; exit 2 ;;
esac

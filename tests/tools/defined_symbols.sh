#!/usr/bin/env bash
# defined_symbols.sh NM BINARY none|all NAME...
#   none: BINARY defines none of the NAMEs (it uses the C library's)
#   all:  BINARY defines every NAME itself
# Only symbols of the binary's own code count (nm --defined-only: T, W, ...).
set -euo pipefail
nm_tool=$1 binary=$2 mode=$3
shift 3
defined=$("$nm_tool" --defined-only "$binary" | awk 'NF >= 3 {print $3}' | sed 's/@.*//' | sort -u)
found=() missing=()
for name in "$@"; do
  if grep -qx "$name" <<<"$defined"; then found+=("$name"); else missing+=("$name"); fi
done
case $mode in
none)
  if [ ${#found[@]} -gt 0 ]; then
    echo "$(basename "$binary") defines ${found[*]} of its own"
    exit 1
  fi
  echo "$(basename "$binary") defines none of: $*" ;;
all)
  if [ ${#missing[@]} -gt 0 ]; then
    echo "$(basename "$binary") does not define ${missing[*]}"
    exit 1
  fi
  echo "$(basename "$binary") defines: $*" ;;
*) echo "unknown mode $mode"; exit 2 ;;
esac

#!/usr/bin/env bash
# check_includes.sh ROOT RULES: the quoted includes of every C and C++ file
# under ROOT against the layers of RULES.  It fails, naming each fault, when
#  - a file's folder is in no layer, or an include names no file of the tree;
#  - a unit includes a unit it does not list (an include from a lower layer
#    up, or across a layer, is one it cannot list: see below);
#  - RULES lists, for a unit, one of a level not below its own, unless it
#    is a single header of a unit on the same level (an entry header);
#  - the files' include graph has a circle.
# RULES: one unit a line, "LEVEL UNIT ALLOWED...", where a unit is a folder
# or one file; a file belongs to itself when it is a unit, else to the
# nearest folder above it that is one.  "skip PATH"
# leaves a subtree out; "root DIR" adds a folder that includes are looked
# up in after the including file's own folder; "generated NAME" is a header
# the build writes.
set -euo pipefail
export LC_ALL=C
root=$1 rules=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
cd "$root"

skips=()
while read -r word path _; do
  [ "$word" = skip ] && skips+=(-path "./$path" -prune -o)
done <"$rules"
files=$(find . -path ./build -prune -o -path ./.git -prune -o "${skips[@]}" -type f \
          \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)
includes=$(grep -aHnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' $files /dev/null || true)

awk -v RULES="$rules" -v FILES="$files" -v INCLUDES="$includes" '
function dir_of(p) { return p ~ /\// ? substr(p, 1, match(p, /\/[^\/]*$/) - 1) : "." }
function norm(p,   n, a, out, i, k) {
  n = split(p, a, "/"); k = 0
  for (i = 1; i <= n; i++) {
    if (a[i] == "." || a[i] == "") continue
    if (a[i] == ".." && k > 0) { k--; continue }
    out[++k] = a[i]
  }
  p = ""
  for (i = 1; i <= k; i++) p = p (i > 1 ? "/" : "") out[i]
  return p
}
# The unit of a file: itself, or the nearest folder above it that is one.
function unit_of(f,   d) {
  if (f in level) return f
  for (d = dir_of(f); d != "."; d = dir_of(d))
    if (d in level) return d
  return ""
}
function resolve(from, inc,   c, i) {
  c = norm(dir_of(from) "/" inc)
  if (c in is_file) return c
  for (i = 1; i <= nroots; i++) {
    c = norm(roots[i] "/" inc)
    if (c in is_file) return c
  }
  return ""
}
function fault(text) { print text; bad = 1 }
# Depth-first search for a circle through the files; path[] holds the
# files on the way.
function visit(f,   n, i, t, k, text) {
  state[f] = 1; path[++depth] = f
  n = split(edges[f], out, SUBSEP)
  for (i = 2; i <= n; i++) {
    t = out[i]
    if (state[t] == 1) {
      text = t
      for (k = depth; k >= 1 && path[k] != t; k--) text = path[k] " -> " text
      fault("circle: " t " -> " text)
    } else if (state[t] == 0) {
      visit(t)
      n = split(edges[f], out, SUBSEP)
    }
  }
  depth--; state[f] = 2
}
BEGIN {
  while ((getline line < RULES) > 0) {
    sub(/#.*/, "", line)
    n = split(line, w, /[[:space:]]+/)
    if (n == 0 || (n == 1 && w[1] == "")) continue
    if (w[1] == "") { for (i = 1; i < n; i++) w[i] = w[i + 1]; n-- }
    if (w[1] == "skip") continue
    if (w[1] == "root") { roots[++nroots] = w[2]; continue }
    if (w[1] == "generated") { generated[w[2]] = 1; continue }
    level[w[2]] = w[1] + 0; order[++nunits] = w[2]
    for (i = 3; i <= n; i++) allowed[w[2], w[i]] = 1
    lists[w[2]] = n >= 3 ? substr(line, index(line, w[3])) : ""
  }
  nf = split(FILES, flist, "\n")
  for (i = 1; i <= nf; i++) is_file[flist[i]] = 1
  # What each unit lists must lie below it, or be an entry header beside it.
  for (u = 1; u <= nunits; u++) {
    a = order[u]
    m = split(lists[a], w, /[[:space:]]+/)
    for (i = 1; i <= m; i++) {
      if (w[i] == "") continue
      b = (w[i] in level) ? w[i] : unit_of(w[i])
      if (b == "") { fault("rules: " a " lists " w[i] ", which is in no layer"); continue }
      if (level[b] > level[a] || (level[b] == level[a] && (b == w[i] || !(w[i] in is_file))))
        fault("rules: " a " (level " level[a] ") lists " w[i] " of level " level[b])
    }
  }
  for (i = 1; i <= nf; i++)
    if (unit_of(flist[i]) == "") fault(flist[i] ": its folder is in no layer")
  ni = split(INCLUDES, ilist, "\n")
  for (i = 1; i <= ni; i++) {
    if (ilist[i] == "") continue
    from = ilist[i]; sub(/:.*/, "", from)
    rest = substr(ilist[i], length(from) + 2)
    lineno = rest; sub(/:.*/, "", lineno)
    inc = rest; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
    to = resolve(from, inc)
    if (to == "" && inc in generated) continue
    if (to == "") { fault(from ":" lineno ": \"" inc "\" is no file of the tree"); continue }
    edges[from] = edges[from] SUBSEP to
    a = unit_of(from); b = unit_of(to)
    if (a == "" || b == "" || a == b || allowed[a, b] || allowed[a, to]) continue
    fault(from ":" lineno ": " a " (level " level[a] ") includes " to " of " b " (level " level[b] ")")
  }
  for (i = 1; i <= nf; i++) if (state[flist[i]] == 0) visit(flist[i])
  if (!bad) print "includes: " nf " files in " nunits " units, no circle, every include allowed"
  exit bad
}'

#!/bin/bash
# Fails when a folder of src/ includes a folder it must not use. The layers,
# each using only those below it:
#   app -> ui -> tui, fs, remote, config, theme -> core
# Usage: check.sh [SRC_DIR]   (default: the src/ beside tests/)
set -u
SRC=${1:-$(cd "$(dirname "$0")/../../src" && pwd)}

declare -A allowed=(
  [core]="core"
  [tui]="core tui"
  [fs]="core fs"
  [remote]="core remote"
  [config]="core config"
  [theme]="core theme"
  [ui]="core tui fs remote config theme ui"
  [app]="core tui fs remote config theme ui app"
)
folders=" ${!allowed[*]} "

bad=0
for dir in "$SRC"/*/; do
  folder=$(basename "$dir")
  if [ -z "${allowed[$folder]+x}" ]; then
    echo "layering: src/$folder is not a known layer; add it to $0" >&2
    bad=1
  fi
done

# One pass over every include line (file:line:text); a path that climbs out
# with ".." is named too, since it hides which folder it reaches.
table=$(for f in "${!allowed[@]}"; do echo "$f ${allowed[$f]}"; done)
grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]*[">]' \
    --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' --include='*.inc' "$SRC" |
  awk -v src="$SRC/" -v table="$table" '
    BEGIN {
      n = split(table, rows, "\n")
      for (i = 1; i <= n; i++) {
        k = split(rows[i], w, " ")
        known[w[1]] = 1
        for (j = 2; j <= k; j++) ok[w[1] " " w[j]] = 1
      }
    }
    {
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2)
      line = rest; sub(/:.*/, "", line)
      target = rest; sub(/^[^"<]*["<]/, "", target); sub(/[">].*/, "", target)
      rel = substr(file, length(src) + 1)
      folder = rel; sub(/\/.*/, "", folder)
      top = target; sub(/\/.*/, "", top)
      if (index(target, "..")) {
        printf "layering: src/%s:%s includes \"%s\" (climbs out of its folder)\n", rel, line, target
        bad = 1
      } else if (index(target, "/") && (top in known) && (folder in known) && !((folder " " top) in ok)) {
        printf "layering: src/%s:%s includes \"%s\": %s may not use %s\n", rel, line, target, folder, top
        bad = 1
      }
    }
    END { exit bad }' >&2 || bad=1
[ $bad = 0 ] && echo "layering ok"
exit $bad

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
      while (sub(/^\.\//, "", target)) {}   # "./ui/x.h" reaches ui as surely as "ui/x.h"
      gsub(/\/\.\//, "/", target)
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
# Inside the interface: drawing takes what it draws and never the model, and
# the rooms (folders of src/ui) use each other without a cycle.
if [ -d "$SRC/ui" ]; then
  if hits=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(\./)*ui/model\.h"' "$SRC/ui/draw" 2>/dev/null); then
    while IFS= read -r h; do
      echo "layering: src/ui/draw/${h#"$SRC/ui/draw/"}: draw may not include the model" >&2
    done <<<"$hits"
    bad=1
  fi
  edges=$(grep -rnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(\./)*ui/[a-z_]+/' "$SRC/ui" |
    awk -v src="$SRC/ui/" '{
      file = $0; sub(/:.*/, "", file)
      rel = substr(file, length(src) + 1)
      if (index(rel, "/") == 0) next              # model.cpp, update.cpp: the owner may use every room
      from = rel; sub(/\/.*/, "", from)
      to = $0; sub(/.*ui\//, "", to); sub(/\/.*/, "", to)
      if (from != to) print from, to
    }' | sort -u)
  if [ -n "$edges" ] && ! out=$(tsort <<<"$edges" 2>&1 >/dev/null); then
    loop=$(grep -v 'input contains a loop' <<<"$out" | sed 's/^tsort: //' | tr '\n' ' ')
    echo "layering: the rooms of src/ui include each other in a cycle: ${loop% }" >&2
    bad=1
  fi
fi

[ $bad = 0 ] && echo "layering ok"
exit $bad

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
    continue
  fi
  # file:line:#include "x/..." (quoted or angled); a path that climbs out with
  # ".." is named too, since it hides which folder it reaches.
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=$(sed -E 's/^[^"<]*["<]([^">]*)[">].*/\1/' <<<"${rest#*:}")
    top=${target%%/*}
    rel=${file#"$SRC"/}
    if [[ $target == *..* ]]; then
      echo "layering: src/$rel:$line includes \"$target\" (climbs out of its folder)" >&2
      bad=1
    elif [[ $target == */* && $folders == *" $top "* && " ${allowed[$folder]} " != *" $top "* ]]; then
      echo "layering: src/$rel:$line includes \"$target\": $folder may not use $top" >&2
      bad=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]*[">]' \
             --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' --include='*.inc' "$dir")
done
[ $bad = 0 ] && echo "layering ok"
exit $bad

#!/bin/bash
# The manual page renders without a warning and documents every binding of
# the key map and every setting, as the program itself lists them.
#   man_test.sh <duet-docgen> <built page duet.1>
DOCGEN=$1 PAGE=$2
set -u
fail() { echo "FAIL: $*" >&2; exit 1; }
SCD=$PAGE.scd  # the page source with the settings filled in, beside the page

err=$(groff -man -ww -z "$PAGE" 2>&1) || fail "groff: $err"
[ -z "$err" ] || fail "groff warns: $err"
text=$(MANWIDTH=100 man --warnings -E UTF-8 -l "$PAGE" 2>"$PAGE.err")
[ -z "$(cat "$PAGE.err")" ] || fail "man -l warns: $(cat "$PAGE.err")"
for section in NAME SYNOPSIS OPTIONS KEYS CONFIGURATION FILES ENVIRONMENT "EXIT STATUS" EXAMPLES; do
  grep -qx "$section" <<<"$text" || fail "no section $section"
done
for flag in -config -dump-config -help -version; do
  grep -qF -- "$flag" <<<"$text" || fail "flag $flag undocumented"
done

# A binding is documented when one term line of the page names all its keys.
terms=$(grep '^\*' "$SCD")
missing=
while IFS=$'\t' read -r name keys; do
  [ -n "$keys" ] || continue  # a binding without keys never fires
  IFS=$'\t' read -ra labels <<<"$keys"
  found=
  while IFS= read -r line; do
    ok=1
    for l in "${labels[@]}"; do
      case "$line" in *"*$l*"*) ;; *) ok= ; break ;; esac
    done
    [ -n "$ok" ] && { found=1; break; }
  done <<<"$terms"
  [ -n "$found" ] || missing+=" $name(${labels[*]})"
done < <("$DOCGEN" keys)
[ -z "$missing" ] || fail "bindings not in the manual page:$missing"

while IFS=$'\t' read -r name value; do
  key=${name##*.} table=${name%.*}
  sed 's/^ *//' <<<"$text" | grep -qxF "[$table]" || fail "no table [$table] in the page"
  grep -qF "$key = $value" <<<"$text" || fail "setting $name = $value not in the page"
done < <("$DOCGEN" settings)
echo "manual page: ok"

#!/bin/bash
# The Debian package: its fields, its files, a program that runs from a
# throwaway root, and lintian without errors when lintian is there.
#   package_test.sh <build dir> <source dir> <version>
BUILD=$1 SRC=$2 VERSION=$3
. "$SRC/tests/e2e/lib.sh"
trap cleanup_root EXIT

# make test has built everything, so the build cpack starts with finds nothing to do.
(cd "$BUILD" && cpack -G DEB -B "$ROOT/pkg" >"$ROOT/cpack.log" 2>&1) ||
  fail "cpack: $(cat "$ROOT/cpack.log")"
DEB=$ROOT/pkg/duet_${VERSION}_amd64.deb
[ -f "$DEB" ] || fail "no $DEB: $(ls "$ROOT/pkg")"

info=$(dpkg-deb -I "$DEB") || fail "dpkg-deb -I"
field() { dpkg-deb -f "$DEB" "$1"; }
[ "$(field Package)" = duet ] && [ "$(field Version)" = "$VERSION" ] && [ "$(field Architecture)" = amd64 ] ||
  fail "package fields: $info"
# Libraries come from dpkg-shlibdeps, outside programs are recommended.
depends=$(field Depends | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//')
for lib in libc6 libstdc++6 libssh-4 libarchive13 libfmt9 libssl3 libkf5syntaxhighlighting5 libhyperscan5 libxxhash0; do
  grep -qxF "$lib" <<<"$depends" || fail "Depends lacks $lib: $(field Depends)"
done
for p in poppler-utils ffmpeg xdg-utils "wl-clipboard | xclip | xsel"; do
  grep -qF "$p" <<<"$(field Recommends)" || fail "Recommends lacks $p: $(field Recommends)"
done
grep -qF ueberzug <<<"$(field Suggests)" || fail "Suggests lacks ueberzug: $(field Suggests)"
[ "$(field Description | head -1)" = "dual-pane file manager for the terminal" ] &&
  [ "$(field Description | wc -l)" -gt 3 ] || fail "description: $(field Description)"

files=$(dpkg-deb -c "$DEB" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort)
want="./usr/bin/duet
./usr/share/doc/duet/README.md
./usr/share/doc/duet/changelog.gz
./usr/share/doc/duet/copyright
./usr/share/doc/duet/duet.toml.example
./usr/share/man/man1/duet.1.gz"
if [ -e "$BUILD/src/fs/highlight/duet-highlight.so" ]; then
  want+=$'\n./usr/lib/duet/modules/duet-highlight.so'
  for t in "$SRC"/src/fs/highlight/themes/*.theme; do want+=$'\n'"./usr/share/duet/themes/${t##*/}"; done
fi
want=$(LC_ALL=C sort <<<"$want")
[ "$files" = "$want" ] || fail "package files differ:$(diff <(echo "$want") <(echo "$files"))"

# Unpacked into a throwaway root, the program runs from there.
dpkg -x "$DEB" "$ROOT/root" || fail "dpkg -x"
[ "$("$ROOT/root/usr/bin/duet" -version)" = "duet $VERSION" ] || fail "unpacked -version: $("$ROOT/root/usr/bin/duet" -version 2>&1)"
cmp -s "$ROOT/root/usr/share/doc/duet/duet.toml.example" <("$ROOT/root/usr/bin/duet" -dump-config) ||
  fail "the packaged sample configuration is not -dump-config's output"
zcat "$ROOT/root/usr/share/man/man1/duet.1.gz" | grep -q '^\.TH "duet" "1"' || fail "packaged manual page"
head -1 <(zcat "$ROOT/root/usr/share/doc/duet/changelog.gz") | grep -qF "duet ($VERSION)" ||
  fail "the changelog's first entry is not $VERSION: $(zcat "$ROOT/root/usr/share/doc/duet/changelog.gz" | head -1)"

if command -v lintian >/dev/null; then
  # Errors fail; warnings are printed for the record.
  lintian --fail-on error --allow-root --tag-display-limit 0 "$DEB" >"$ROOT/lintian.log" 2>&1 ||
    fail "lintian: $(cat "$ROOT/lintian.log")"
  cat "$ROOT/lintian.log"
fi
echo "package: ok"

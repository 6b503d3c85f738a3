#!/bin/bash
# make install into a DESTDIR: exactly the expected files, an installed program
# that runs on its own (its highlighter from the installed tree, not the build
# tree), and an uninstall that takes everything back.
#   install_test.sh <build dir> <source dir> <version>
BUILD=$1 SRC=$2 VERSION=$3
. "$SRC/tests/e2e/lib.sh"
. "$SRC/tests/e2e/tmux_lib.sh"

DEST=$ROOT/dest
mkdir -p "$DEST"
DESTDIR=$DEST cmake --install "$BUILD" --prefix /usr/local >"$ROOT/install.log" 2>&1 ||
  fail "install: $(cat "$ROOT/install.log")"

want="usr/local/bin/duet
usr/local/share/doc/duet/README.md
usr/local/share/doc/duet/duet.toml.example
usr/local/share/man/man1/duet.1"
if [ -e "$BUILD/src/fs/highlight/duet-highlight.so" ]; then
  want+=$'\nusr/local/lib/duet/modules/duet-highlight.so'
  for t in "$SRC"/src/fs/highlight/themes/*.theme; do want+=$'\n'"usr/local/share/duet/themes/${t##*/}"; done
fi
got=$(cd "$DEST" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
want=$(LC_ALL=C sort <<<"$want")
[ "$got" = "$want" ] || fail "installed files differ:$(diff <(echo "$want") <(echo "$got"))"
[ -z "$(find "$DEST" -type d ! -perm 755)" ] || fail "directories not 0755: $(find "$DEST" -type d ! -perm 755)"

BIN=$DEST/usr/local/bin/duet
[ "$("$BIN" -version)" = "duet $VERSION" ] || fail "-version: $("$BIN" -version 2>&1)"
# The sample configuration is the default one and loads as it is.
cmp -s "$DEST/usr/local/share/doc/duet/duet.toml.example" <("$BIN" -dump-config) ||
  fail "the sample configuration is not -dump-config's output"

# In a terminal: the panes, a highlighted C++ preview, and a clean quit.
L=$ROOT/tree/L R=$ROOT/tree/R
mkdir -p "$L" "$R"
printf 'int main() {\n  return 0;\n}\n' > "$L/amain.cpp"
cp "$DEST/usr/local/share/doc/duet/duet.toml.example" "$ROOT/duet.toml"
sed -i "s|^left_path = .*|left_path = \"$L\"|; s|^right_path = .*|right_path = \"$R\"|; s|^icon_mode = .*|icon_mode = \"ascii\"|" \
  "$ROOT/duet.toml"
$T new-session -d -s duet -x 100 -y 30 \
  "cd '$ROOT/tree' && env HOME='$HOME' XDG_CONFIG_HOME='$XDG_CONFIG_HOME' TMPDIR='$TMPDIR' TERM=xterm-256color '$BIN' -config '$ROOT/duet.toml'; echo \"exit=\$?\"; sleep 30"
wait_for "amain.cpp"
keys j F9
wait_for "int main() {"
# Quit only once the keyword has its own colour: the highlighter is loaded.
if [ -e "$BUILD/src/fs/highlight/duet-highlight.so" ]; then
  for _ in $(seq 100); do
    $T capture-pane -e -p -t duet | grep -F "main" | grep -qE $'\e\\[[0-9;]*m *int' && break
    sleep 0.1
  done
fi
keys q
wait_for "exit=0"
log=$(cat "$TMPDIR"/duet-logs*/duet-*.log)
grep -qF "[INIT] Highlighter loaded from $DEST/usr/local/lib/duet/modules/duet-highlight.so" <<<"$log" ||
  [ ! -e "$BUILD/src/fs/highlight/duet-highlight.so" ] || fail "highlighter not taken from the install: $log"
case "$log" in *"$BUILD"*|*"$SRC/"*) fail "the installed program used the build or source tree: $log" ;; esac

# Uninstalling with the same DESTDIR leaves it empty.
DESTDIR=$DEST cmake -DMANIFEST="$BUILD/install_manifest.txt" -P "$SRC/cmake/Uninstall.cmake" >/dev/null ||
  fail "uninstall failed"
[ -z "$(ls -A "$DEST")" ] || fail "left after uninstall: $(cd "$DEST" && find .)"

# On a real prefix the uninstall removes our files and our own directories
# only: someone else's file in bin/ and the shared directories stay.
P=$ROOT/prefix
mkdir -p "$P/bin" && echo keep > "$P/bin/other"
cmake --install "$BUILD" --prefix "$P" >/dev/null || fail "install into $P"
env -u DESTDIR cmake -DMANIFEST="$BUILD/install_manifest.txt" -P "$SRC/cmake/Uninstall.cmake" >/dev/null ||
  fail "uninstall from $P failed"
left=$(cd "$P" && find . | LC_ALL=C sort | tr '\n' ' ')
[ -z "$(cd "$P" && find . -type f ! -path ./bin/other)" ] || fail "files left in $P: $left"
[ ! -e "$P/share/doc/duet" ] && [ ! -e "$P/lib/duet" ] && [ ! -e "$P/share/duet" ] || fail "duet's directories left: $left"
[ -d "$P/share/man/man1" ] || fail "a shared directory was removed: $left"
echo "install: ok"

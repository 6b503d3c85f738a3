#!/bin/bash
# The preview in a real terminal: the info pane on a C++ file, a directory's
# size, the full-screen view, and copying two lines with the keyboard caret
# through a clipboard program that records what it is given.
DUET=$1
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tmux_lib.sh"

L=$ROOT/tree/L; R=$ROOT/tree/R; BIN=$ROOT/bin
mkdir -p "$L/adir" "$R" "$BIN"
head -c 5000 /dev/zero > "$L/adir/zeros.bin"
printf '#include <cstdio>\nint main() {\n  return 0;\n}\n' > "$L/bmain.cpp"
printf 'first line\nsecond line\nthird line\n' > "$L/cnotes.txt"
write_config "$L" "$R"
# The clipboard program: what it reads goes to a file.
printf '#!/bin/sh\ncat > "%s"\n' "$ROOT/clip" > "$BIN/xclip"
chmod 755 "$BIN/xclip"

$T new-session -d -s duet -x 120 -y 40 \
  "env HOME='$HOME' XDG_CONFIG_HOME='$XDG_CONFIG_HOME' TMPDIR='$TMPDIR' PATH='$BIN:/usr/bin:/bin' DISPLAY=:77 TERM=xterm-256color '$DUET'"
wait_for "bmain.cpp"

# F9 on the C++ file: highlighted text and the metadata block.
keys j j F9
wait_for "PREVIEW"
wait_for "kind: cpp"
wait_for "path: $L/bmain.cpp"
wait_for "int main() {"
# The keyword is drawn in a colour of its own, not in the text colour of "main".
line=$($T capture-pane -e -p -t duet | grep -F "main" | grep -F "int" | head -1)
kw=$(printf '%s' "$line" | grep -o $'\e\[[0-9;]*m *int' | head -1)
[ -n "$kw" ] || fail "no colour escape before 'int': $line"

# Space on a directory: its size.
keys k Space
wait_for "Directory size calculated:"
wait_gone "size: press Space"

# F3 on a text file fills the screen; Esc comes back.
keys j j F3
wait_gone "bmain.cpp"
# A title row names the file; the text starts at the left edge below it.
screen | head -1 | grep -q "VIEW cnotes.txt" || { screen >&2; fail "view mode has no title naming the file"; }
screen | sed -n 2p | grep -q "^first line" || { screen >&2; fail "view mode does not start at the top left"; }
keys Escape
wait_for "View mode: off"
wait_for "bmain.cpp"

# i, v, j, y: two lines through the clipboard program.
keys i
wait_for "Caret mode: h/j/k/l move"
keys v j y
wait_for "Copied selection"
for _ in $(seq 50); do [ -s "$ROOT/clip" ] && break; sleep 0.1; done
[ "$(cat "$ROOT/clip")" = "$(printf 'first line\ns')" ] || fail "clipboard got: $(cat "$ROOT/clip")"

keys Escape
wait_for "Caret mode: off"
keys q
echo "preview session: ok"

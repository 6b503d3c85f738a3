#!/bin/bash
# Pictures and the clipboard in a real terminal (tmux), with a stand-in for
# the image program: a program that works, one that stops reading, one that
# cannot start; a picture whose name is not UTF-8; quitting with a picture
# shown; copying a line while tmux keeps the clipboard to itself. Runs at 80x24.
DUET=$1
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tmux_lib.sh"

L=$ROOT/tree/L; R=$ROOT/tree/R; BIN=$ROOT/bin
mkdir -p "$L" "$R" "$BIN"
# A 1x1 PNG, under three names, one of them not UTF-8.
PNG=iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==
echo "$PNG" | base64 -d > "$L/a.png"
echo "$PNG" | base64 -d > "$L/b.png"
echo "$PNG" | base64 -d > "$L/c"$'\xe9'".png"
printf 'first line\nsecond line\n' > "$L/d.txt"
write_config "$L" "$R"
# The image program: records each start; what it does comes from $ROOT/mode.
cat > "$BIN/ueberzugpp" <<EOS
#!/bin/sh
echo "start \$\$ \$*" >> "$ROOT/starts"
case "\$(cat "$ROOT/mode")" in
  fail) exit 1;;
  stuck) exec sleep 600;;
esac
while IFS= read -r line; do printf '%s\n' "\$line" >> "$ROOT/cmds"; done
EOS
chmod 755 "$BIN/ueberzugpp"

run() {  # run <mode>: a fresh duet with the image program in that mode
  echo "$1" > "$ROOT/mode"
  rm -f "$ROOT/starts" "$ROOT/cmds" "$XDG_CONFIG_HOME/duet/session.toml" "$TMPDIR"/duet-logs/*
  $T new-session -d -s duet -x 80 -y 24 \
    "env HOME='$HOME' XDG_CONFIG_HOME='$XDG_CONFIG_HOME' TMPDIR='$TMPDIR' PATH='$BIN:/usr/bin:/bin' DISPLAY=:77 TERM=xterm-256color '$DUET'; sleep 30"
  wait_for "a.png"
}
log() { cat "$TMPDIR"/duet-logs/* 2>/dev/null; }
starts() { [ -f "$ROOT/starts" ] && wc -l < "$ROOT/starts" || echo 0; }
alive() {  # the interface still answers keys
  keys "$1"
  wait_for "$2"
}

# A working program gets the picture; a name that is not UTF-8 is described
# instead of sent; quitting stops the program and starts nothing.
run ok
keys j F9
wait_for "PREVIEW"
for _ in $(seq 50); do grep -q '"action":"add".*a.png' "$ROOT/cmds" 2>/dev/null && break; sleep 0.1; done
grep -q '"action":"add".*a.png' "$ROOT/cmds" || fail "no add command: $(cat "$ROOT/cmds" 2>/dev/null)"
keys j j
wait_for "PNG picture, 1x1 pixels"
wait_for "not UTF-8"
alive End "first line"
[ "$(starts)" = 1 ] || fail "the program started $(starts) times"
keys q
sleep 0.5
[ "$(starts)" = 1 ] || fail "quitting started the program again"
for pid in $(awk '{print $2}' "$ROOT/starts"); do
  kill -0 "$pid" 2>/dev/null && fail "the image program outlived duet"
done
$T kill-session -t duet

# A program that stops reading: showing and hiding a picture many times over
# never freezes duet; the program is stopped once its pipe is full.
run stuck
keys j F9
wait_for "PREVIEW"
for _ in $(seq 8); do keys $(printf 'F9 %.0s' $(seq 100)); done
alive End "first line"
for _ in $(seq 100); do log | grep -q "stopped reading its commands" && break; sleep 0.1; done
log | grep -q "stopped reading its commands" || { log >&2; fail "the stuck program was not stopped"; }
keys q
$T kill-session -t duet

# A program that cannot start: each output is tried once, then pictures are
# described as text; keys answer at once all along.
run fail
keys j F9
wait_for "PREVIEW"
for _ in $(seq 20); do keys j k; sleep 0.05; done
wait_for "ueberzugpp could"
[ "$(starts)" -le 4 ] || fail "the failing program was started $(starts) times"
n=$(starts)
for _ in $(seq 20); do keys j k; done
alive End "first line"
[ "$(starts)" = "$n" ] || fail "the failing program is still being started"
keys q
$T kill-session -t duet

# The clipboard inside tmux: with tmux's defaults the copy is reported as
# failed; with set-clipboard on, tmux gets the line.
run ok
keys End F9
wait_for "first line"
keys i
wait_for "Caret mode"
keys y y
wait_for "Copy failed: tmux drops it: set-clipboard is external (set it on)"
$T set -g set-clipboard on
keys y y
wait_for "Copied current line"
for _ in $(seq 50); do [ "$($T show-buffer 2>/dev/null)" = "first line" ] && break; sleep 0.1; done
[ "$($T show-buffer 2>/dev/null)" = "first line" ] || fail "tmux got: $($T show-buffer 2>&1)"
keys Escape q
echo "pictures session: ok"

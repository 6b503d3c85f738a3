#!/bin/bash
# File operations in a real terminal: copy a marked selection, a large copy
# sent to the background, a cancelled copy, delete into the trash, and an
# archive made and opened in a pane.
DUET=$1
. "$(dirname "$0")/lib.sh"
SOCK=duet-e2e-jobs-$$
T="tmux -L $SOCK -f /dev/null"
finish() { $T kill-server >/dev/null 2>&1; cleanup_root; }
trap finish EXIT

L=$ROOT/tree/L; R=$ROOT/tree/R
mkdir -p "$L" "$R"
for n in 1 2 3; do echo "file $n" > "$L/a$n.txt"; done
# Real blocks (no holes), so the copy takes a while.
dd if=/dev/zero of="$L/zz-big.bin" bs=1M count=1024 status=none || fail "no room for the big file"
mkdir -p "$XDG_CONFIG_HOME/duet"
printf '[startup]\nleft_path = "%s"\nright_path = "%s"\n[ui]\nicon_mode = "ascii"\n' "$L" "$R" \
  > "$XDG_CONFIG_HOME/duet/duet.toml"

screen() { $T capture-pane -p -t duet 2>/dev/null; }
wait_for() {  # wait_for <text> [tenths of a second]
  for _ in $(seq "${2:-150}"); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  screen >&2
  fail "screen never showed '$1'"
}
keys() { $T send-keys -t duet "$@"; }

$T new-session -d -s duet -x 120 -y 40 \
  "env HOME='$HOME' XDG_CONFIG_HOME='$XDG_CONFIG_HOME' TMPDIR='$TMPDIR' TERM=xterm-256color '$DUET'; sleep 30"
wait_for "zz-big.bin"

# Three marked files: dialog, progress, done.
keys j J J J
keys F5
wait_for "Copy selected entry?"
wait_for "Items:  3"
keys Enter
wait_for "Copied 3 entries to $R"
for n in 1 2 3; do cmp -s "$L/a$n.txt" "$R/a$n.txt" || fail "a$n.txt not copied"; done

# The big file in the background: the status counts up, a notice at the end.
keys F5
wait_for "Copy selected entry?"
keys Enter
wait_for "Copying"
wait_for "Size:"
keys b
wait_for "Copy in background:"
wait_for "Copied 1 entry to $R" 600
cmp -s "$L/zz-big.bin" "$R/zz-big.bin" || fail "big file differs"
# The end's notice closes by itself; keys meanwhile are the notice's.
for _ in $(seq 50); do screen | grep -qF "copied successfully" || break; sleep 0.1; done
screen | grep -qF "copied successfully" && { screen >&2; fail "the notice never closed"; }

# Cancelled midway: nothing is left at the target.
rm -f "$R/zz-big.bin"
keys F5
wait_for "Copy selected entry?"
keys Enter
wait_for "Copying"
keys c
wait_for "Copy cancelled" 300
[ -e "$R/zz-big.bin" ] && fail "a cancelled copy left its target"
ls -A "$R" | grep -q duet-tmp && fail "a cancelled copy left a temporary file"

# Delete in trash mode.
keys Home j
keys F8
wait_for "Permanently delete selected entry?"
keys d
wait_for "Move selected entry to trash?"
keys Enter
wait_for "1 entry moved to trash"
[ -f "$HOME/.local/share/Trash/files/a1.txt" ] || fail "a1.txt is not in the trash"
[ -e "$L/a1.txt" ] && fail "a1.txt is still there"

# An archive in tar.gz, opened in the other pane.
keys Home j
keys F4
wait_for "Archive selected files?"
keys f f
wait_for "Format: tar.gz"
keys Enter
wait_for "Archived 1 entry to $R/a2.tar.gz"
keys Tab / a 2 . t a r
wait_for "(1)"
keys Enter Enter
wait_for "Opened archive a2.tar.gz"
wait_for "a2.txt"

# The small screen still shows whole dialogs.
keys BSpace
$T resize-window -t duet -x 80 -y 24
keys F7
wait_for "Create directory"
wait_for "Enter to confirm, Esc to cancel"
keys Escape
wait_for "Cancelled"
keys q
sleep 0.5
echo "ok"

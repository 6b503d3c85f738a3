#!/bin/bash
# Panes that never block, in a real terminal at 80x24: a directory of 200,000
# entries is read in the background while the other pane and the help answer,
# and a file made by someone else shows up without a key press.
DUET=$1
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tmux_lib.sh"

L=$ROOT/tree/big; R=$ROOT/tree/R
mkdir -p "$L" "$R"
touch "$R/r.txt"
python3 - "$L" <<'PY' || fail "could not make the big directory"
import os, sys
d = sys.argv[1]
for i in range(200000):
    os.close(os.open(os.path.join(d, "f%06d" % i), os.O_CREAT | os.O_WRONLY, 0o644))
PY
write_config "$L" "$R"

$T new-session -d -s duet -x 80 -y 24 \
  "env HOME='$HOME' XDG_CONFIG_HOME='$XDG_CONFIG_HOME' TMPDIR='$TMPDIR' TERM=xterm-256color '$DUET'"
# Keys go in at once; the help must not wait for the listing.
keys Tab F1
wait_for "Keyboard Help"
keys Escape
wait_gone "Keyboard Help"
# The listing ends sorted, and the counter goes.
wait_for "f000000" 600
wait_gone "Loading…"

# The right pane is active (Tab): a file created there appears by itself.
touch "$R/new.txt"
wait_for "new.txt" 50
# The left pane did not move: back there, the cursor is still on top.
keys Tab
screen | grep -qF "f000000" || { screen >&2; fail "left pane lost its rows"; }

keys q
for _ in $(seq 50); do $T has-session -t duet 2>/dev/null || exit 0; sleep 0.1; done
fail "duet did not quit"

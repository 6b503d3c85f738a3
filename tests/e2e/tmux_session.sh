#!/bin/bash
# Drives duet in a real terminal: browse, filter, switch theme, quit, start
# again and find the same places.
DUET=$1
. "$(dirname "$0")/lib.sh"
SOCK=duet-e2e-$$
T="tmux -L $SOCK -f /dev/null"
finish() { $T kill-server >/dev/null 2>&1; cleanup_root; }
trap finish EXIT
# The server outlives each duet session (see tmux_lib.sh).
$T new-session -d -s keep -x 80 -y 24 "sleep 600"

L=$ROOT/tree/L; R=$ROOT/tree/R
mkdir -p "$L/alpha" "$L/beta" "$R"
echo hi > "$L/alpha/inner.txt"; echo g > "$L/gamma.txt"; echo r > "$R/r1.txt"
mkdir -p "$XDG_CONFIG_HOME/duet"
CFG=$XDG_CONFIG_HOME/duet/duet.toml
printf '[startup]\nleft_path = "%s"\nright_path = "%s"\n[ui]\nicon_mode = "ascii"\n' "$L" "$R" > "$CFG"

screen() { $T capture-pane -p -t duet 2>/dev/null; }
wait_for() {  # wait_for <text>
  for _ in $(seq 100); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  screen >&2
  fail "screen never showed '$1'"
}
wait_gone() {
  for _ in $(seq 100); do
    screen | grep -qF -- "$1" || return 0
    sleep 0.1
  done
  screen >&2
  fail "screen still shows '$1'"
}
keys() { $T send-keys -t duet "$@"; }
start() {
  rm -f "$ROOT/rc"
  $T new-session -d -s duet -x 120 -y 40 \
    "env HOME='$HOME' XDG_CONFIG_HOME='$XDG_CONFIG_HOME' TMPDIR='$TMPDIR' TERM=xterm-256color '$DUET'; echo \$? > '$ROOT/rc'; sleep 30"
  $T set-option -t duet remain-on-exit on >/dev/null
}
wait_exit() {
  for _ in $(seq 100); do [ -s "$ROOT/rc" ] && return 0; sleep 0.1; done
  fail "duet did not exit"
}

start
wait_for "gamma.txt"
wait_for "r1.txt"
keys j Enter
wait_for "Entered $L/alpha"
wait_for "inner.txt"
keys BSpace
wait_for "Moved to $L"
keys /
wait_for "Filter: type to filter"
keys g a m
wait_for "(1)"
wait_gone "beta/"
keys Enter
wait_for "Filter: gam"
keys Escape
wait_for "Filter cleared"
wait_for "beta/"
keys t
wait_for "Select Theme"
keys j Enter
wait_for "Theme: catppuccin-macchiato"
grep -q 'catppuccin-macchiato' "$CFG" || fail "theme not saved in $CFG"
keys k                     # the filter left the cursor on gamma.txt; up to beta
keys Tab j
wait_for "Active pane: RIGHT"
keys q
wait_exit
[ "$(cat "$ROOT/rc")" = 0 ] || fail "exit status $(cat "$ROOT/rc")"
[ "$($T display -p -t duet '#{alternate_on}')" = 0 ] || fail "alternate screen still on"
screen | grep -qF "r1.txt" && fail "the interface is still on the screen after quitting"
grep -q "left" "$XDG_CONFIG_HOME/duet/session.toml" || fail "no session file"
grep -q 'duet exited cleanly' "$TMPDIR"/duet-logs/*.log || fail "no clean-exit line in the log"
$T kill-session -t duet

start
wait_for "gamma.txt"
wait_for "r1.txt"
# The right pane is active again; the left pane's cursor is back on beta.
keys Tab
wait_for "Active pane: LEFT"
keys Enter
wait_for "Entered $L/beta"
keys q
wait_exit
[ "$(cat "$ROOT/rc")" = 0 ] || fail "second run exit status $(cat "$ROOT/rc")"
grep -q 'r1.txt' "$XDG_CONFIG_HOME/duet/session.toml" || fail "right cursor entry not saved"
$T kill-session -t duet

# A third run ended by SIGTERM, logging to a fresh TMPDIR whose shared log
# directory belongs to another user, through a directory whose name carries
# a terminal-title escape.
EVIL=$'zz\e]2;PWNED\a'
mkdir "$L/beta/$EVIL"
TMPDIR=$ROOT/tmp2
mkdir -p "$TMPDIR/duet-logs"
if [ "$(id -u)" = 0 ]; then
  chown nobody "$TMPDIR/duet-logs"
  LOGS=$TMPDIR/duet-logs-0
else
  LOGS=$TMPDIR/duet-logs
fi
before=$(cksum < "$XDG_CONFIG_HOME/duet/session.toml")
start
wait_for "PWNED"
keys j Enter
wait_for "Entered $L/beta/zz"
case "$($T display -p -t duet '#{pane_title}')" in *PWNED*) fail "a name set the terminal title" ;; esac
screen | grep -q 'INIT\|NAV\]' && fail "log lines on the screen"
kill -TERM "$(pgrep -P "$($T display -p -t duet '#{pane_pid}')")"
wait_exit
[ "$(cat "$ROOT/rc")" = 143 ] || fail "SIGTERM: exit status $(cat "$ROOT/rc"), want 143"
[ "$($T display -p -t duet '#{alternate_on}')" = 0 ] || fail "SIGTERM: alternate screen still on"
[ "$($T display -p -t duet '#{cursor_flag}')" = 1 ] || fail "SIGTERM: cursor left hidden"
[ "$($T display -p -t duet '#{mouse_any_flag}#{mouse_button_flag}')" = 00 ] || fail "SIGTERM: mouse left on"
[ "$(cksum < "$XDG_CONFIG_HOME/duet/session.toml")" = "$before" ] || fail "SIGTERM wrote the session"
log=$(cat "$LOGS"/duet-*.log) || fail "no log in $LOGS"
grep -qF '[INIT] duet ended by signal SIGTERM' <<<"$log" || fail "no signal line in the log: $log"
grep -qF 'exited cleanly' <<<"$log" && fail "a SIGTERM run logged a clean exit"
grep -qF 'zz\x1b]2;PWNED\x07' <<<"$log" || fail "the name is not escaped in the log: $log"
[ "$(grep -c $'\e' <<<"$log")" = 0 ] || fail "an escape byte in the log"
[ -z "$(ls -A "$TMPDIR/duet-logs")" ] || [ "$LOGS" = "$TMPDIR/duet-logs" ] || fail "wrote into another user's directory"
echo "tmux session ok"

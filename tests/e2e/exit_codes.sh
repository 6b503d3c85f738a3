#!/bin/bash
# Exit codes and messages of the command line, without a terminal.
DUET=$1
. "$(dirname "$0")/lib.sh"
trap cleanup_root EXIT

expect() {  # expect <status> <stderr substring> <args...>
  local want=$1 text=$2; shift 2
  local err rc
  err=$("$DUET" "$@" 2>&1 </dev/null >/dev/null); rc=$?
  [ "$rc" = "$want" ] || fail "duet $*: status $rc, want $want (stderr: $err)"
  case "$err" in *"$text"*) ;; *) fail "duet $*: stderr lacks '$text': $err" ;; esac
}

expect 0 "path to duet TOML config" -h
expect 0 "path to duet TOML config" --help
expect 2 "flag provided but not defined: -bogus" -bogus
expect 2 "flag needs an argument: -config" -config
expect 2 "path to duet TOML config" --config
expect 0 "-version" -h
expect 0 "-dump-config" -help
expect 2 "flag takes no value: -version" -version=yes
# Version and the default configuration go to standard output, for pipes.
out=$("$DUET" -version 2>/dev/null </dev/null) || fail "-version: status $?"
[[ $out =~ ^duet\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "-version printed: $out"
out=$("$DUET" --dump-config 2>&1 </dev/null >"$ROOT/dump.toml") || fail "-dump-config: status $?"
[ -z "$out" ] || fail "-dump-config wrote to stderr: $out"
grep -q '^theme = "catppuccin-mocha"$' "$ROOT/dump.toml" || fail "-dump-config lacks the theme: $(cat "$ROOT/dump.toml")"

mkdir -p "$XDG_CONFIG_HOME/duet"
printf '[ui]\npane_gap = 9\n' > "$XDG_CONFIG_HOME/duet/duet.toml"
expect 1 "config error: validate $XDG_CONFIG_HOME/duet/duet.toml: ui.pane_gap must be between 0 and 4"
printf '[ui]\ntheme = "nope"\n' > "$ROOT/bad-theme.toml"
expect 1 'startup error: unknown theme "nope"' -config "$ROOT/bad-theme.toml"
expect 1 'startup error: unknown theme "nope"' "--config=$ROOT/bad-theme.toml"
printf '[startup]\nleft_path = "%s/missing"\n' "$ROOT" > "$ROOT/bad-start.toml"
expect 1 "startup error: " -config="$ROOT/bad-start.toml"
ls "$TMPDIR"/duet-logs/duet-*.log >/dev/null 2>&1 || fail "no log file in $TMPDIR/duet-logs"
grep -q '\[FATAL\] startup error' "$TMPDIR"/duet-logs/duet-*.log || fail "no FATAL line in the log"
# A terminal that cannot show the interface: one line, status 1, as without a terminal.
err=$(TERM=dumb "$DUET" -config "$ROOT/none.toml" 2>&1 </dev/null >/dev/null); rc=$?
[ "$rc" = 1 ] || fail "TERM=dumb: status $rc, want 1 ($err)"
[ "$(printf '%s\n' "$err" | wc -l)" = 1 ] || fail "TERM=dumb: more than one line: $err"
case "$err" in 'runtime error: terminal "dumb"'*) ;; *) fail "TERM=dumb: $err" ;; esac
# No log file possible (TMPDIR names a file): said once, before anything else,
# and the log lines go nowhere.
echo x > "$ROOT/tmpfile"
err=$(TMPDIR=$ROOT/tmpfile "$DUET" -config "$ROOT/bad-theme.toml" 2>&1 </dev/null >/dev/null); rc=$?
[ "$rc" = 1 ] || fail "TMPDIR naming a file: status $rc, want 1 ($err)"
[ "$(grep -c 'log lines are dropped' <<<"$err")" = 1 ] || fail "TMPDIR naming a file: $err"
[ "$(tail -n1 <<<"$err")" = 'startup error: unknown theme "nope"' ] || fail "log lines reached stderr: $err"
# Configuration errors stop before anything is logged.
[ ! -e "$XDG_CONFIG_HOME/duet/session.toml" ] || fail "a session file was written"
echo "exit codes ok"

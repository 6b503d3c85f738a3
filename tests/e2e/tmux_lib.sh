# For the scenarios in tmux, after lib.sh: a private tmux server whose
# session "duet" runs the program, and ways to read and type into it.
T="tmux -L duet-e2e-$$ -f /dev/null"
finish() { $T kill-server >/dev/null 2>&1; cleanup_root; }
trap finish EXIT
# The server outlives each duet session: a session started while the server of
# the last one is still shutting down fails ("server exited unexpectedly").
$T new-session -d -s keep -x 80 -y 24 "sleep 600"

screen() { $T capture-pane -p -t duet 2>/dev/null; }
wait_for() {  # wait_for <text> [tenths of a second]
  for _ in $(seq "${2:-100}"); do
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
# write_config <left dir> <right dir>: both panes' start and ASCII icons.
write_config() {
  mkdir -p "$XDG_CONFIG_HOME/duet"
  printf '[startup]\nleft_path = "%s"\nright_path = "%s"\n[ui]\nicon_mode = "ascii"\n' "$1" "$2" \
    > "$XDG_CONFIG_HOME/duet/duet.toml"
}

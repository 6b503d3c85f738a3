#!/bin/bash
# The mouse and an outside editor in a real terminal: a double click enters a
# directory; Enter on a text file runs $EDITOR on the terminal and the
# interface comes back afterwards. Runs at 120x40 and at 80x24.
DUET=$1
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tmux_lib.sh"

L=$ROOT/tree/L; R=$ROOT/tree/R
mkdir -p "$L/alpha" "$R"
echo hi > "$L/alpha/inner.txt"; echo one > "$L/notes.txt"; echo r > "$R/r1.txt"
write_config "$L" "$R"
# The editor: says where it runs, appends a line, waits for a key.
ED=$ROOT/append-ed
printf '#!/bin/sh\necho "EDITING $1"\necho "added by editor" >> "$1"\nread x\n' > "$ED"
chmod 755 "$ED"

# A left press and release at a cell (0-based), as the terminal reports it.
click() { keys -l $'\e'"[<0;$(($1 + 1));$(($2 + 1))M"; keys -l $'\e'"[<0;$(($1 + 1));$(($2 + 1))m"; }

run_at() {  # run_at <width> <height>
  local w=$1 h=$2
  echo one > "$L/notes.txt"
  rm -f "$XDG_CONFIG_HOME/duet/session.toml"  # start in L, not where the last run ended
  $T new-session -d -s duet -x "$w" -y "$h" \
    "env HOME='$HOME' XDG_CONFIG_HOME='$XDG_CONFIG_HOME' TMPDIR='$TMPDIR' TERM=xterm-256color EDITOR='$ED' '$DUET'; sleep 30"
  wait_for "notes.txt"
  # Row 4 is the second entry (after ".."): alpha/. A double click opens it.
  click 5 4; click 5 4
  wait_for "Entered $L/alpha"
  wait_for "inner.txt"
  keys BSpace
  wait_for "Moved to $L"
  # A single click selects; a click on the other pane makes it active.
  click $((w - 10)) 3
  wait_for "Selected RIGHT pane"
  click 5 5
  wait_for "Selected LEFT pane"
  # notes.txt is selected now (.., alpha/, notes.txt): Enter edits it.
  keys Enter
  wait_for "EDITING $L/notes.txt"
  keys Enter
  wait_for "Editor closed"
  wait_for "r1.txt"
  # The rest of a mouse report whose start the editor took is not typed as
  # keys ("m" would ask to move the entry).
  keys -l "0;6;5m"
  sleep 0.3
  screen | grep -qF "Move selected" && { screen >&2; fail "the rest of a mouse report was read as keys"; }
  [ "$(cat "$L/notes.txt")" = "$(printf 'one\nadded by editor')" ] || fail "file not edited: $(cat "$L/notes.txt")"
  screen | grep -qF "EDITING" && fail "the editor's text is still on the screen"
  # The mouse works again after the editor.
  click 5 4; click 5 4
  wait_for "Entered $L/alpha"
  keys q
  sleep 0.3
  $T kill-session -t duet
}

run_at 120 40
run_at 80 24

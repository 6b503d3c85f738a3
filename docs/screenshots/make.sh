#!/bin/bash
# Remakes the user guide's pictures (docs/images/*.png) from the real program:
# a demo tree, duet in a private tmux server at 100x30, tmux capture-pane -e,
# and ansi2png.py. Needs tmux, python3-pil and fonts-dejavu-core.
#   docs/screenshots/make.sh [path to duet]   (default: build/release/src/app/duet)
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
DUET=$(realpath "${1:-$HERE/../../build/release/src/app/duet}")
OUT=$HERE/../images
[ -x "$DUET" ] || { echo "no program at $DUET (make build first)" >&2; exit 1; }
mkdir -p "$OUT"

# A fixed, short place, since paths show in the pictures.
ROOT=/tmp/duet-demo
rm -rf "$ROOT" && mkdir -m 700 "$ROOT"
T="tmux -L duet-shots-$$ -f /dev/null"
trap '$T kill-server >/dev/null 2>&1 || true; rm -rf "$ROOT"' EXIT
export HOME=$ROOT/alex XDG_CONFIG_HOME=$ROOT/alex/.config TMPDIR=$ROOT/tmp
mkdir -p "$HOME/.ssh" "$XDG_CONFIG_HOME/duet" "$TMPDIR"

# The demo tree: a small project on the left, an empty backup folder on the right.
P=$HOME/projects/website B=$HOME/backup
mkdir -p "$P/src" "$P/assets" "$P/docs" "$B"
printf '# Website\n\nThe sources of our small website.\n\n- `src/` the pages\n- `assets/` pictures\n' > "$P/README.md"
cat > "$P/src/server.py" <<'PY'
from http.server import HTTPServer, SimpleHTTPRequestHandler


class Handler(SimpleHTTPRequestHandler):
    """Serves the site from the current folder."""

    def end_headers(self):
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()


if __name__ == "__main__":
    HTTPServer(("127.0.0.1", 8000), Handler).serve_forever()
PY
printf '<!doctype html>\n<title>Home</title>\n<h1>Hello</h1>\n' > "$P/src/index.html"
printf 'body { font-family: sans-serif; }\n' > "$P/src/style.css"
head -c 180000 /dev/urandom > "$P/assets/photo.jpg"
head -c 40000 /dev/urandom > "$P/assets/logo.png"
printf 'Notes for the next release.\n' > "$P/docs/notes.txt"
printf 'a,b\n1,2\n' > "$P/data.csv"
touch -d '2026-05-13 10:41' "$P"/* "$P"/*/*
(cd "$HOME/projects" && tar czf "$P/site-2026.tar.gz" website/src website/README.md)
touch -d '2026-05-13 10:41' "$P/site-2026.tar.gz"
cat > "$HOME/.ssh/config" <<'SSH'
Host web
    HostName web.example.org
    User deploy
Host backup-nas
    HostName 192.168.1.20
    Port 2222
SSH
printf '[startup]\nleft_path = "%s"\nright_path = "%s"\n[ui]\nicon_mode = "ascii"\n' "$P" "$B" \
  > "$XDG_CONFIG_HOME/duet/duet.toml"

screen() { $T capture-pane -p -t duet; }
wait_for() {
  for _ in $(seq 100); do screen | grep -qF -- "$1" && return 0; sleep 0.1; done
  echo "the screen never showed '$1':" >&2; screen >&2; exit 1
}
# One key at a time: an Esc followed at once by another key reads as Alt+key.
keys() { for k in "$@"; do $T send-keys -t duet "$k"; sleep 0.3; done; }
shot() {  # shot <name>
  $T capture-pane -e -p -t duet > "$ROOT/$1.ans"
  /usr/bin/python3 "$HERE/ansi2png.py" "$ROOT/$1.ans" "$OUT/$1.png" 100 30
  echo "docs/images/$1.png"
}
$T new-session -d -s duet -x 100 -y 30 \
  "cd '$HOME' && env HOME='$HOME' XDG_CONFIG_HOME='$XDG_CONFIG_HOME' TMPDIR='$TMPDIR' TERM=xterm-256color COLORTERM=truecolor '$DUET'"
wait_for "README.md"
shot first-run

# The two panes: a few entries marked in the left pane.
keys Down Down Down Down J J
shot panes

# Copying: the confirmation for the marked entries.
keys F5
wait_for "Enter"
shot copy
keys Escape Escape

# Previews: the info pane on the Python file.
keys Home Down Down Down Enter
wait_for "server.py"
keys Down Down F9
wait_for "class Handler"
shot preview
keys Escape BSpace

# Archives: inside the tar.gz, read-only.
keys End Enter
wait_for "website/"
keys Down Enter
wait_for "README.md"
shot archive
keys BSpace BSpace

# SSH hosts: the host list from ~/.ssh/config.
keys F12
wait_for "backup-nas"
shot ssh
keys F12

# Themes: the selector with a live preview.
keys t
wait_for "Select Theme"
keys Down Down
shot themes
keys Escape q

# Shared by the end-to-end scripts: a private HOME, config dir and TMPDIR.
set -u
fail() { echo "FAIL: $*" >&2; exit 1; }
ROOT=$(mktemp -d /tmp/duet-e2e-XXXXXX)
export HOME=$ROOT/home XDG_CONFIG_HOME=$ROOT/xdg TMPDIR=$ROOT/tmp
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$TMPDIR"
cleanup_root() { rm -rf "$ROOT"; }

#!/usr/bin/env bash
# Starts duet with its panes in the two directories given, for side-by-side
# measurements that start every program in a named directory:
#   duet-at.sh LEFT RIGHT
# duet takes its start directories from its configuration, so this writes one
# under $HOME and then becomes duet (same pid, so its memory is measured).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
duet=${DUET_BIN:-$here/../../build/release/src/app/duet}
left=$(realpath "$1")
right=$(realpath "${2:-$1}")
cfgdir="${XDG_CONFIG_HOME:-$HOME/.config}/duet"
mkdir -p "$cfgdir"
rm -f "$cfgdir/session.toml"
toml_quote() { local s=${1//\\/\\\\}; printf '"%s"' "${s//\"/\\\"}"; }
printf '[startup]\nleft_path = %s\nright_path = %s\n' "$(toml_quote "$left")" "$(toml_quote "$right")" > "$cfgdir/duet.toml"
exec "$duet" -config "$cfgdir/duet.toml"

#!/bin/bash
# The libraries for archives and SSH are not linked but opened on first use:
# duet names none of them, a start that touches no archive and no host maps
# none of them, and opening an archive maps libarchive and nothing of SSH.
DUET=$1
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tmux_lib.sh"

HEAVY='lib(archive|ssh|ssh-gcrypt|crypto|ssl|xml2|icu[a-z]*|gssapi_krb5|krb5|lzma|zstd|lz4|bz2|nettle)\.so'
needed=$(readelf -d "$DUET" | grep -F '(NEEDED)') || fail "readelf -d $DUET"
linked=$(grep -oE "\[$HEAVY[^]]*\]" <<<"$needed")
[ -z "$linked" ] || fail "duet is linked against $(tr '\n' ' ' <<<"$linked")"

L=$ROOT/tree/L; R=$ROOT/tree/R
mkdir -p "$L" "$R"
echo inside > "$ROOT/inner.txt"
(cd "$ROOT" && zip -q "$L/pack.zip" inner.txt) || fail "zip"
write_config "$L" "$R"

$T new-session -d -s duet -x 80 -y 24 \
  "exec env HOME='$HOME' XDG_CONFIG_HOME='$XDG_CONFIG_HOME' TMPDIR='$TMPDIR' TERM=xterm-256color '$DUET'"
pid=$($T display-message -p -t duet '#{pane_pid}')
mapped() { grep -oE "/[^ ]*/$HEAVY[.0-9]*$" "/proc/$pid/maps" | sort -u; }

wait_for "pack.zip"
sleep 0.2  # what the start does after its first listing
[ -z "$(mapped)" ] || fail "a start without archives or hosts mapped: $(mapped)"

keys j Enter
wait_for "Opened archive pack.zip"
wait_for "inner.txt"
lib=$(grep -oE '/[^ ]*/libarchive\.so\.13[.0-9]*$' "/proc/$pid/maps" | head -1)
[ -n "$lib" ] || fail "libarchive is not mapped after opening an archive"
ssh=$(mapped | grep -E '/lib(ssh|gssapi_krb5|krb5)')
[ -z "$ssh" ] || fail "opening an archive mapped $ssh"

quit() {
  keys q
  # Generous: a loaded machine can take seconds to end a sanitized build.
  for _ in $(seq 300); do
    # Ended once it is gone or a zombie the tmux server has yet to reap (its
    # session can outlive it until then, so the session is closed here).
    state=$(awk '/^State:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
    if [ -z "$state" ] || [ "$state" = Z ]; then
      $T kill-session -t duet 2>/dev/null
      return 0
    fi
    sleep 0.1
  done
  fail "duet did not quit: $(screen | tail -2)"
}
quit

# Without libarchive (hidden in a mount namespace of our own, where we may
# make one) duet still starts, and opening the archive fails with its name.
if unshare -m true 2>/dev/null; then
  $T new-session -d -s duet -x 200 -y 24 \
    "exec unshare -m sh -c 'mount --bind /dev/null \"\$0\" && exec env HOME=\"\$1\" XDG_CONFIG_HOME=\"\$2\" TMPDIR=\"\$3\" TERM=xterm-256color \"\$4\"' '$lib' '$HOME' '$XDG_CONFIG_HOME' '$TMPDIR' '$DUET'"
  wait_for "pack.zip"
  pid=$($T display-message -p -t duet '#{pane_pid}')
  keys j Enter
  wait_for "libarchive.so.13: "
  screen | grep -qF "open $L/pack.zip: " || fail "the error does not name the archive: $(screen | tail -2)"
  quit
else
  echo "no mount namespace here: the start without libarchive is not tried"
fi
echo "lazy libraries: ok"

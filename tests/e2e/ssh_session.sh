#!/bin/bash
# SSH mode in a real terminal against a real sshd on 127.0.0.1: the host list
# from ~/.ssh/config, connecting, the remote "/", entering a directory,
# copying a marked local file from the other pane onto the server, leaving.
DUET=$1
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tmux_lib.sh"
SRV=$ROOT/sshd
SSHD_PID=
finish() {
  $T kill-server >/dev/null 2>&1
  [ -n "$SSHD_PID" ] && kill "$SSHD_PID" 2>/dev/null
  cleanup_root
}
trap finish EXIT

[ -x /usr/sbin/sshd ] || { echo "SKIP: no sshd"; exit 0; }
command -v ssh-keygen >/dev/null || { echo "SKIP: no ssh-keygen"; exit 0; }
mkdir -p "$SRV/work/drop" "$HOME/.ssh" /run/sshd
chmod 700 "$HOME/.ssh"
chmod 755 "$SRV"
ssh-keygen -q -t ed25519 -N '' -f "$SRV/host_key" || fail "host key"
ssh-keygen -q -t ed25519 -N '' -f "$HOME/.ssh/e2e_key" || fail "client key"
cp "$HOME/.ssh/e2e_key.pub" "$SRV/authorized_keys"
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$SRV/sshd_config" <<EOF
Port $PORT
ListenAddress 127.0.0.1
HostKey $SRV/host_key
PidFile $SRV/sshd.pid
AuthorizedKeysFile $SRV/authorized_keys
StrictModes no
UsePAM no
PermitRootLogin yes
PubkeyAuthentication yes
LogLevel ERROR
Subsystem sftp /usr/lib/openssh/sftp-server
EOF
/usr/sbin/sshd -D -e -f "$SRV/sshd_config" 2>"$SRV/sshd.log" &
SSHD_PID=$!
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1',$PORT),1)" 2>/dev/null && break
  sleep 0.1
done
echo "[127.0.0.1]:$PORT $(cut -d' ' -f1,2 "$SRV/host_key.pub")" > "$HOME/.ssh/known_hosts"
cat > "$HOME/.ssh/config" <<EOF
Host e2ebox
  HostName 127.0.0.1
  Port $PORT
  User $(id -un)
  IdentityFile $HOME/.ssh/e2e_key
  IdentitiesOnly yes
EOF

L=$ROOT/tree/L; R=$ROOT/tree/R
mkdir -p "$L" "$R"
echo "payload" > "$R/send-me.txt"
write_config "$L" "$R"

$T new-session -d -s duet -x 100 -y 30 \
  "env -u SSH_AUTH_SOCK HOME='$HOME' XDG_CONFIG_HOME='$XDG_CONFIG_HOME' TMPDIR='$TMPDIR' TERM=xterm-256color '$DUET'; sleep 30"
wait_for "send-me.txt"

# F12: the host list from ~/.ssh/config.
keys F12
wait_for "SSH hosts — select a host and press Enter"
wait_for "e2ebox"
wait_for "+ Add host"
keys Enter
wait_for "Connected to e2ebox"
# "/" of the server is listed; into the work directory's "drop" step by step.
wait_for "e2ebox:"
wait_for "tmp"
cur=
for part in $(echo "$SRV/work/drop" | tr '/' ' '); do
  cur=$cur/$part
  # The filter leaves the parent row and the one name; End picks the name.
  keys / ; keys -l "$part"; keys Enter; keys End; keys Enter
  wait_for "Entered $cur"
  keys Escape; sleep 0.3  # a lone Esc, not the start of alt+/
done

# The other pane: mark the local file, F5 onto the server.
keys Tab
wait_for "Active pane: RIGHT"
keys End
keys J
keys F5
wait_for "Copy selected entry via SFTP?"
keys Enter
wait_for "Copied 1 entry to $SRV/work/drop" 300
cmp -s "$R/send-me.txt" "$SRV/work/drop/send-me.txt" || fail "the file did not reach the server"

# F12 in the remote pane leaves the host.
keys Tab
keys F12
wait_for "Exited SSH mode"
keys q
echo "ok"

#!/usr/bin/env bash
# OpenSSH sshd on 127.0.0.1 from a private config, with test users, host keys made at start
# (ed25519, ECDSA, RSA), PAM for keyboard-interactive, a user CA, and an ssh-agent holding an
# ed25519 and an RSA key. A second sshd on another port offers only the "ssh-rsa" host-key
# algorithm. sshd runs as root (it switches to the users); everything lives under <state>.
#   users: tester (password, a passphrase-protected key, a certificate from the CA),
#          orvel-agentrsa (only the agent's RSA key, accepted as rsa-sha2-512 only),
#          orvel-gitssh (only the agent's ed25519 key; git remotes over libgit2's SSH transport),
#          orvel-notty (password; sshd refuses it a pseudo-terminal),
#          orvel-nofwd (password; sshd refuses it port forwarding and the locale variables)
#   every other user may pass LANG and LC_* (AcceptEnv), as Debian's stock sshd allows
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cmd=${1:-}; state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || peer_usage
sshd_bin=/usr/sbin/sshd

# start_sshd NAME CONFIG: sshd on a free port, again on another one if the port was taken.
start_sshd() {
  local name=$1 config=$2 port attempt
  for attempt in 1 2 3; do
    port=$(free_port)
    rm -f "$state/$name.log"
    "$sshd_bin" -D -f "$config" -o "Port=$port" -E "$state/$name.log" </dev/null >/dev/null 2>&1 &
    echo $! > "$state/$name.pid"
    if wait_server 60 "$(cat "$state/$name.pid")" --port "$port" bash -c "exec 3<>/dev/tcp/127.0.0.1/$port && head -c4 <&3 | grep -q SSH-"; then
      echo "$port"
      return 0
    fi
    kill "$(cat "$state/$name.pid")" 2>/dev/null || true
    port_taken "$state/$name.log" || break
  done
  echo "sshd ($name) did not start:" >&2
  tail -n 20 "$state/$name.log" >&2 2>/dev/null || true
  return 1
}

peer_needs_root "sshd switches users"

case "$cmd" in
start)
  "$0" stop "$state" || true
  mkdir -p "$state"
  mkdir -p /run/sshd && chmod 0755 /run/sshd
  keys="$state/keys"
  # sshd reads the authorized keys as the user, who may not enter the clone (a private /tmp
  # folder, /root): they live in a data folder of their own.
  authorized="$(make_data_dir "$state")/authorized"
  mkdir -p "$keys" "$authorized"
  for t in ed25519 ecdsa rsa; do
    ssh-keygen -q -t "$t" -N '' -C "orvel test host $t" -f "$keys/host_$t"
  done
  ssh-keygen -q -t ed25519 -N '' -C "orvel test user CA" -f "$keys/user_ca"
  # The test users are the machine's, made once by the set-up with one random password shared by
  # every checkout; each is checked here before sshd is told to let it in.
  password=$(machine_secret ssh-password)
  passphrase=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
  for user in "${PEER_SSH_USERS[@]}"; do account_uid "$user" >/dev/null; done
  # tester's own key (OpenSSH format, with a passphrase), and a key known only by its certificate.
  ssh-keygen -q -t ed25519 -N "$passphrase" -C "orvel tester key" -f "$keys/tester_key"
  ssh-keygen -q -t ed25519 -N '' -C "orvel tester cert key" -f "$keys/cert_key"
  ssh-keygen -q -s "$keys/user_ca" -I orvel-tester -n tester -V -5m:+1d "$keys/cert_key.pub"
  ssh-keygen -q -t ed25519 -N '' -C "orvel agent ed25519" -f "$keys/agent_ed25519"
  ssh-keygen -q -t rsa -b 3072 -N '' -C "orvel agent rsa" -f "$keys/agent_rsa"
  cp "$keys/tester_key.pub" "$authorized/tester"
  cp "$keys/agent_rsa.pub" "$authorized/orvel-agentrsa"
  cp "$keys/agent_ed25519.pub" "$authorized/orvel-gitssh"
  chmod 0755 "$authorized"; chmod 0644 "$authorized/"*
  cat > "$state/sshd_config" <<CONF
ListenAddress 127.0.0.1
HostKey $keys/host_ed25519
HostKey $keys/host_ecdsa
HostKey $keys/host_rsa
PidFile none
LogLevel VERBOSE
UsePAM yes
KbdInteractiveAuthentication yes
PasswordAuthentication yes
PubkeyAuthentication yes
PermitRootLogin no
StrictModes no
AuthorizedKeysFile $authorized/%u
TrustedUserCAKeys $keys/user_ca.pub
AllowUsers ${PEER_SSH_USERS[*]}
MaxStartups 100:30:200
MaxAuthTries 10
AllowTcpForwarding yes
Subsystem sftp internal-sftp
Match User orvel-agentrsa
  PubkeyAcceptedAlgorithms rsa-sha2-512
Match User orvel-notty
  PermitTTY no
Match User orvel-nofwd
  AllowTcpForwarding no
# The locale as Debian's stock sshd takes it; orvel-nofwd is the login whose server refuses it.
Match User *,!orvel-nofwd
  AcceptEnv LANG LC_*
CONF
  cat > "$state/sshd_rsa_config" <<CONF
ListenAddress 127.0.0.1
HostKey $keys/host_rsa
HostKeyAlgorithms ssh-rsa
PidFile none
LogLevel VERBOSE
UsePAM no
PasswordAuthentication yes
PermitRootLogin no
AllowUsers tester
CONF
  "$sshd_bin" -t -f "$state/sshd_config"
  port=$(start_sshd sshd "$state/sshd_config")
  rsa_port=$(start_sshd sshd-rsa "$state/sshd_rsa_config")
  # The agent on a socket in the state folder, holding an ed25519 and an RSA key.
  ssh-agent -D -a "$state/agent.sock" </dev/null >/dev/null 2>&1 &
  echo $! > "$state/agent.pid"
  wait_for 30 test -S "$state/agent.sock"
  SSH_AUTH_SOCK="$state/agent.sock" ssh-add -q "$keys/agent_ed25519" "$keys/agent_rsa" 2>/dev/null
  cat > "$state/env" <<ENV
host=127.0.0.1
port=$port
rsa_only_port=$rsa_port
user=tester
password=$password
key=$keys/tester_key
passphrase=$passphrase
cert_key=$keys/cert_key
cert=$keys/cert_key-cert.pub
agent_socket=$state/agent.sock
agent_rsa_user=orvel-agentrsa
agent_git_user=orvel-gitssh
notty_user=orvel-notty
nofwd_user=orvel-nofwd
host_ed25519=$keys/host_ed25519.pub
host_ecdsa=$keys/host_ecdsa.pub
host_rsa=$keys/host_rsa.pub
log=$state/sshd.log
ENV
  chmod 0600 "$state/env"
  echo "sshd on 127.0.0.1:$port (ssh-rsa only on $rsa_port)"
  ;;
stop)
  for name in sshd sshd-rsa agent; do
    if [ -f "$state/$name.pid" ]; then
      pid=$(cat "$state/$name.pid")
      end_processes 50 0.1 "$pid"
      rm -f "$state/$name.pid"
    fi
  done
  [ -f "$state/data" ] && rm -rf "$(cat "$state/data")" "$state/data"
  rm -rf "$state/keys" "$state/env" "$state/agent.sock"
  ;;
*) peer_usage ;;
esac

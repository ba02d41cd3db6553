#!/usr/bin/env bash
# A scripted SSH server (asyncssh_server.py) on 127.0.0.1, run as the peer user under Debian's
# own python3 (the first python3 on PATH may not see Debian's asyncssh). The login name picks
# the scenario; see the script.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cmd=${1:-}; state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || peer_usage
script="$(cd "$(dirname "$0")" && pwd)/asyncssh_server.py"

case "$cmd" in
start)
  "$0" stop "$state" || true
  mkdir -p "$state"
  data=$(make_data_dir "$state")
  ssh-keygen -q -t ed25519 -N '' -C "orvel asyncssh host" -f "$data/host_ed25519"
  cp "$data/host_ed25519.pub" "$state/host_ed25519.pub"
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  (umask 077 && printf '%s\n' "$password" > "$data/password")
  [ "$(id -u)" -eq 0 ] && chown "$PEER_USER" "$data/host_ed25519" "$data/host_ed25519.pub" "$data/password"
  server=$(peer_script "$script" "$data")
  started=0
  for attempt in 1 2 3; do
    port=$(free_port)
    as_peer /usr/bin/python3 "$server" "$port" "$data/host_ed25519" "$data/password" "$data/server.pid" \
      </dev/null >"$state/server.log" 2>&1 &
    echo $! > "$state/pid"
    if wait_server 60 "$(cat "$state/pid")" --port "$port" bash -c "exec 3<>/dev/tcp/127.0.0.1/$port && head -c4 <&3 | grep -q SSH-"; then
      started=1
      break
    fi
    kill "$(cat "$state/pid")" 2>/dev/null || true
    port_taken "$state/server.log" || break
  done
  if [ $started -ne 1 ]; then
    echo "asyncssh server did not start:" >&2
    tail -n 20 "$state/server.log" >&2 2>/dev/null || true
    "$0" stop "$state" || true
    exit 1
  fi
  cat > "$state/env" <<ENV
host=127.0.0.1
port=$port
password=$password
host_ed25519=$state/host_ed25519.pub
ENV
  chmod 0600 "$state/env"
  echo "asyncssh server on 127.0.0.1:$port"
  ;;
stop)
  stop_scripted_peer "$state"
  ;;
*) peer_usage ;;
esac

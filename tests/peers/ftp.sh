#!/usr/bin/env bash
# pyftpdlib (ftp_server.py) on 127.0.0.1: plain FTP and explicit TLS with a certificate from
# make_certs, a virtual user "tester" on a folder of its own, a passive port range, every command
# in the log. Runs as the peer user under Debian's own python3.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cmd=${1:-}; state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || peer_usage
script="$(cd "$(dirname "$0")" && pwd)/ftp_server.py"

case "$cmd" in
start)
  "$0" stop "$state" || true
  mkdir -p "$state"
  data=$(make_data_dir "$state")
  make_certs "$data/certs"
  mkdir -p "$data/root"
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  (umask 077 && printf '%s\n' "$password" > "$data/password")
  [ "$(id -u)" -eq 0 ] && chown "$PEER_USER" "$data/root" "$data/password"
  server=$(peer_script "$script" "$data")
  started=0
  for attempt in 1 2 3; do
    port=$(free_port)
    pasv=$(( (RANDOM % 20000) + 30000 ))
    as_peer /usr/bin/python3 "$server" "$port" "$data/root" "$data/password" "$data/certs/server.crt" \
      "$data/certs/server.key" "$data/ftp.log" "$pasv" "$data/server.pid" </dev/null >"$state/server.log" 2>&1 &
    echo $! > "$state/pid"
    if wait_server 60 "$(cat "$state/pid")" --port "$port" bash -c "exec 3<>/dev/tcp/127.0.0.1/$port && head -c4 <&3 | grep -q 220"; then
      started=1
      break
    fi
    kill "$(cat "$state/pid")" 2>/dev/null || true
    port_taken "$state/server.log" || break
  done
  if [ $started -ne 1 ]; then
    echo "FTP server did not start:" >&2
    tail -n 20 "$state/server.log" >&2 2>/dev/null || true
    "$0" stop "$state" || true
    exit 1
  fi
  cat > "$state/env" <<ENV
host=127.0.0.1
port=$port
user=tester
password=$password
root=$data/root
log=$data/ftp.log
cert=$data/certs/server.crt
ENV
  chmod 0600 "$state/env"
  echo "FTP server on 127.0.0.1:$port"
  ;;
stop)
  stop_scripted_peer "$state"
  ;;
*) peer_usage ;;
esac

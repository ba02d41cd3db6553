#!/usr/bin/env bash
# svnserve on 127.0.0.1 with one repository "repo" made by svnadmin: no anonymous access, write
# access for the one user "tester" of its password file. Runs in the foreground as the peer user,
# who owns the repository.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cmd=${1:-}; state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || peer_usage

# svn_probe URL: signs in as the tester, the password on standard input (never in a command line)
# and the answers in a throw-away folder.
svn_probe() {
  printf '%s' "$password" | svn info --non-interactive --no-auth-cache --config-dir "$data/probe-config" \
    --username tester --password-from-stdin -- "$1"
}

case "$cmd" in
start)
  "$0" stop "$state" || true
  mkdir -p "$state"
  data=$(make_data_dir "$state")
  svnadmin create "$data/repo"
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  cat > "$data/repo/conf/svnserve.conf" <<CONF
[general]
anon-access = none
auth-access = write
password-db = passwd
realm = orvel
CONF
  printf '[users]\ntester = %s\n' "$password" > "$data/repo/conf/passwd"
  [ "$(id -u)" -eq 0 ] && chown -R "$PEER_USER" "$data/repo"
  started=0
  for attempt in 1 2 3; do
    port=$(free_port)
    as_peer /usr/bin/svnserve -d --foreground --listen-host 127.0.0.1 --listen-port "$port" -r "$data" </dev/null >"$state/server.log" 2>&1 &
    echo $! > "$state/pid"
    if wait_server 60 "$(cat "$state/pid")" --port "$port" svn_probe "svn://127.0.0.1:$port/repo"; then
      started=1
      break
    fi
    kill "$(cat "$state/pid")" 2>/dev/null || true
    port_taken "$state/server.log" || break
  done
  if [ $started -ne 1 ]; then
    echo "svnserve did not start:" >&2
    tail -n 20 "$state/server.log" >&2 2>/dev/null || true
    "$0" stop "$state" || true
    exit 1
  fi
  cat > "$state/env" <<ENV
host=127.0.0.1
port=$port
url=svn://127.0.0.1:$port/repo
user=tester
password=$password
ENV
  chmod 0600 "$state/env"
  echo "svnserve on 127.0.0.1:$port"
  ;;
stop)
  stop_scripted_peer "$state"
  ;;
*) peer_usage ;;
esac

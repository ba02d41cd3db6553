#!/usr/bin/env bash
# Git's smart HTTP protocol on 127.0.0.1 (python3, git_http_server.py, over `git http-backend`).
# <state>/env: url (http://127.0.0.1:<port>), port, repos (the folder the tests put bare
# repositories in; they hand them to owner, the user the server runs as), password (for
# /auth/..., any user name), log (one JSON line a request: method, path, authorization, user).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
cmd=${1:-}; state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || peer_usage

case "$cmd" in
start)
  "$0" stop "$state" || true
  mkdir -p "$state"
  data=$(make_data_dir "$state")
  mkdir -p "$data/repos"
  head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$data/password"
  chmod 0600 "$data/password"
  : > "$data/requests.log"
  chmod 0644 "$data/requests.log"
  owner=$(id -un)
  if [ "$(id -u)" -eq 0 ]; then
    chown -R "$PEER_USER" "$data/repos" "$data/password" "$data/requests.log"
    owner=$PEER_USER
  fi
  as_peer python3 "$(peer_script "$here/git_http_server.py" "$data")" --root "$data/repos" \
    --password-file "$data/password" --log "$data/requests.log" --port-file "$data/port" \
    </dev/null >"$data/server.log" 2>&1 &
  echo $! > "$state/pid"
  if ! wait_server 60 "$(cat "$state/pid")" test -s "$data/port"; then
    echo "git-http did not start:" >&2
    tail -n 20 "$data/server.log" >&2 2>/dev/null || true
    "$0" stop "$state" || true
    exit 1
  fi
  port=$(cat "$data/port")
  wait_for 60 python3 -c "import urllib.request
try:
    urllib.request.urlopen('http://127.0.0.1:$port/')
except urllib.error.HTTPError:
    pass"
  cat > "$state/env" <<ENV
host=127.0.0.1
port=$port
url=http://127.0.0.1:$port
repos=$data/repos
owner=$owner
password=$(cat "$data/password")
log=$data/requests.log
ENV
  chmod 0600 "$state/env"
  echo "git-http on 127.0.0.1:$port"
  ;;
stop)
  stop_scripted_peer "$state"
  ;;
*) peer_usage ;;
esac

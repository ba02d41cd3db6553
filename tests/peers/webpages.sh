#!/usr/bin/env bash
# A web server on 127.0.0.1 for the hidden web page's tests: python3's http.server over a copy of
# tests/automation/data/web, with a redirect, a cookie echo and a slow page (webpages_server.py),
# as the peer user.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cmd=${1:-}; state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || peer_usage
pages="$(cd "$(dirname "$0")/../automation/data/web" && pwd)"

case "$cmd" in
start)
  "$0" stop "$state" || true
  mkdir -p "$state"
  data=$(make_data_dir "$state")
  # A copy the peer user can read, whatever folder the clone sits in.
  mkdir -p "$data/www"
  cp -R "$pages/." "$data/www/"
  cp "$(dirname "$0")/webpages_server.py" "$data/server.py"
  chmod -R a+rX "$data/www" "$data/server.py"
  started=0
  for attempt in 1 2 3; do
    port=$(free_port)
    # The server writes its own pid, which stop_scripted_peer ends (runuser is only its parent).
    as_peer /bin/sh -c 'echo $$ > "$1/server.pid" && exec /usr/bin/python3 "$1/server.py" "$1/www" "$2"' \
      sh "$data" "$port" </dev/null >"$state/server.log" 2>&1 &
    echo $! > "$state/pid"
    if wait_server 60 "$(cat "$state/pid")" --port "$port" bash -c "exec 3<>/dev/tcp/127.0.0.1/$port"; then
      started=1
      break
    fi
    kill "$(cat "$state/pid")" 2>/dev/null || true
    port_taken "$state/server.log" || break
  done
  if [ $started -ne 1 ]; then
    echo "web page server did not start:" >&2
    tail -n 20 "$state/server.log" >&2 2>/dev/null || true
    "$0" stop "$state" || true
    exit 1
  fi
  cat > "$state/env" <<ENV
host=127.0.0.1
port=$port
url=http://127.0.0.1:$port/
ENV
  chmod 0600 "$state/env"
  echo "web page server on 127.0.0.1:$port"
  ;;
stop)
  stop_scripted_peer "$state"
  ;;
*) peer_usage ;;
esac

#!/usr/bin/env bash
# dynalite (npm, pinned, installed by scripts/setup.sh --test): a DynamoDB stand-in kept in
# memory, on 127.0.0.1 only (its command line would listen on every interface). Tables are ready
# the moment they are made. It checks the form of Authorization, never the signature, so the tests
# show signing against a scripted server and a recomputation, never by this one accepting it.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cmd=${1:-}; state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || peer_usage
version=3.2.2
modules="${ORVEL_NPM_PEERS:-/opt/orvel-peers}/dynalite-$version/node_modules"

case "$cmd" in
start)
  "$0" stop "$state" || true
  mkdir -p "$state"
  if [ ! -f "$modules/dynalite/package.json" ]; then
    echo "dynalite $version is not installed; run scripts/setup.sh --test" >&2
    exit 1
  fi
  make_data_dir "$state" >/dev/null
  started=0
  for attempt in 1 2 3; do
    port=$(free_port)
    as_peer env NODE_PATH="$modules" node -e \
      "require('dynalite')({createTableMs:0,deleteTableMs:0,updateTableMs:0}).listen($port,'127.0.0.1')" \
      </dev/null >"$state/server.log" 2>&1 &
    echo $! > "$state/pid"
    if wait_server 60 "$(cat "$state/pid")" bash -c "exec 3<>/dev/tcp/127.0.0.1/$port"; then
      started=1
      break
    fi
    kill "$(cat "$state/pid")" 2>/dev/null || true
    port_taken "$state/server.log" || grep -q EADDRINUSE "$state/server.log" || break
  done
  if [ $started -ne 1 ]; then
    echo "dynalite did not start:" >&2
    tail -n 20 "$state/server.log" >&2 2>/dev/null || true
    stop_scripted_peer "$state"
    exit 1
  fi
  cat > "$state/env" <<ENV
host=127.0.0.1
port=$port
endpoint=http://127.0.0.1:$port
region=us-east-1
ENV
  chmod 0600 "$state/env"
  echo "dynalite on 127.0.0.1:$port"
  ;;
stop)
  stop_scripted_peer "$state"
  ;;
*) peer_usage ;;
esac

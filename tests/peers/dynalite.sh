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
  start_peer_command "dynalite $version" "$state" env NODE_PATH="$modules" node -e \
    "require('dynalite')({createTableMs:0,deleteTableMs:0,updateTableMs:0}).listen(@PORT@,'127.0.0.1')" || exit 1
  port=$PEER_PORT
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

#!/usr/bin/env bash
# Azurite's Blob service (npm, pinned, installed by scripts/setup.sh --test) on 127.0.0.1. It serves
# the emulator's published development account; its key is a test fixture and lives only here.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cmd=${1:-}; state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || peer_usage
version=3.35.0
bin="${ORVEL_NPM_PEERS:-/opt/orvel-peers}/azurite-$version/node_modules/azurite/dist/src/blob/main.js"

case "$cmd" in
start)
  "$0" stop "$state" || true
  mkdir -p "$state"
  start_node_peer "azurite $version" "$state" "$bin" -- \
    --blobHost 127.0.0.1 --blobPort @PORT@ --location @STORE@ --silent
  port=$PEER_PORT
  cat > "$state/env" <<ENV
host=127.0.0.1
port=$port
account=devstoreaccount1
key=Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==
endpoint=http://127.0.0.1:$port/devstoreaccount1
ENV
  chmod 0600 "$state/env"
  echo "azurite on 127.0.0.1:$port"
  ;;
stop)
  stop_scripted_peer "$state"
  ;;
*) peer_usage ;;
esac

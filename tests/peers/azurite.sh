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
  if [ ! -f "$bin" ]; then
    echo "azurite $version is not installed; run scripts/setup.sh --test" >&2
    exit 1
  fi
  data=$(make_data_dir "$state")
  mkdir -p "$data/store"
  [ "$(id -u)" -eq 0 ] && chown "$PEER_USER" "$data/store"
  started=0
  for attempt in 1 2 3; do
    port=$(free_port)
    as_peer node "$bin" --blobHost 127.0.0.1 --blobPort "$port" --location "$data/store" --silent \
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
    echo "azurite did not start:" >&2
    tail -n 20 "$state/server.log" >&2 2>/dev/null || true
    "$0" stop "$state" || true
    exit 1
  fi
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

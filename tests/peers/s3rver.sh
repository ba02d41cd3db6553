#!/usr/bin/env bash
# s3rver (npm, pinned, installed by scripts/setup.sh --test) on 127.0.0.1 with the bucket "test".
# Its credentials are its own fixed pair, S3RVER/S3RVER. It checks no signature, so the tests show
# signing against a scripted server, never by this one accepting a request.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cmd=${1:-}; state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || peer_usage
version=3.7.1
bin="${ORVEL_NPM_PEERS:-/opt/orvel-peers}/s3rver-$version/node_modules/s3rver/bin/s3rver.js"

case "$cmd" in
start)
  "$0" stop "$state" || true
  mkdir -p "$state"
  if [ ! -f "$bin" ]; then
    echo "s3rver $version is not installed; run scripts/setup.sh --test" >&2
    exit 1
  fi
  data=$(make_data_dir "$state")
  mkdir -p "$data/store"
  [ "$(id -u)" -eq 0 ] && chown "$PEER_USER" "$data/store"
  started=0
  for attempt in 1 2 3; do
    port=$(free_port)
    # Its listing continuation tokens use DES, which Node's OpenSSL 3 refuses without the legacy
    # provider: every truncated page would answer 500.
    as_peer env NODE_OPTIONS=--openssl-legacy-provider node "$bin" --address 127.0.0.1 --port "$port" \
      --directory "$data/store" --configure-bucket test </dev/null >"$state/server.log" 2>&1 &
    echo $! > "$state/pid"
    if wait_server 60 "$(cat "$state/pid")" bash -c "exec 3<>/dev/tcp/127.0.0.1/$port"; then
      started=1
      break
    fi
    kill "$(cat "$state/pid")" 2>/dev/null || true
    port_taken "$state/server.log" || grep -q EADDRINUSE "$state/server.log" || break
  done
  if [ $started -ne 1 ]; then
    echo "s3rver did not start:" >&2
    tail -n 20 "$state/server.log" >&2 2>/dev/null || true
    "$0" stop "$state" || true
    exit 1
  fi
  cat > "$state/env" <<ENV
host=127.0.0.1
port=$port
accessKey=S3RVER
secret=S3RVER
bucket=test
ENV
  chmod 0600 "$state/env"
  echo "s3rver on 127.0.0.1:$port"
  ;;
stop)
  stop_scripted_peer "$state"
  ;;
*) peer_usage ;;
esac

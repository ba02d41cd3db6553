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
  # Its listing continuation tokens use DES, which Node's OpenSSL 3 refuses without the legacy
  # provider: every truncated page would answer 500.
  start_node_peer "s3rver $version" "$state" "$bin" NODE_OPTIONS=--openssl-legacy-provider -- \
    --address 127.0.0.1 --port @PORT@ --directory @STORE@ --configure-bucket test
  port=$PEER_PORT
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

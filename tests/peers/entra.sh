#!/usr/bin/env bash
# A stand-in Microsoft identity service (python3, entra_service.py) on loopback and a fake `az`
# for the Microsoft Entra sign-in tests. There is no real Entra service here.
# <state>/env: ENTRA_URL (the service), AZ_DIR (a folder whose `az` the tests put first on PATH;
# it prints a token, or with ORVEL_FAKE_AZ=login the "not signed in" error, and writes its
# arguments to $ORVEL_FAKE_AZ_ARGS when that is set).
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
  mkdir -p "$state/bin"
  cat > "$state/bin/az" <<'AZ'
#!/bin/sh
if [ -n "${ORVEL_FAKE_AZ_ARGS:-}" ]; then printf '%s\n' "$@" > "$ORVEL_FAKE_AZ_ARGS"; fi
case "${ORVEL_FAKE_AZ:-token}" in
login)
  echo "ERROR: Please run 'az login' to setup account." >&2
  exit 1 ;;
*)
  printf '{\n  "accessToken": "az-token",\n  "expiresOn": "2099-01-01 00:00:00.000000",\n  "tokenType": "Bearer"\n}\n' ;;
esac
AZ
  chmod 0755 "$state/bin/az"
  as_peer python3 "$(peer_script "$here/entra_service.py" "$data")" --port-file "$data/port" </dev/null >"$data/log" 2>&1 &
  echo $! > "$state/pid"
  wait_server 60 "$(cat "$state/pid")" test -s "$data/port"
  port=$(cat "$data/port")
  wait_for 60 python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/_requests')"
  cat > "$state/env" <<ENV
ENTRA_URL=http://127.0.0.1:$port
AZ_DIR=$state/bin
ENV
  echo "entra stand-in on 127.0.0.1:$port"
  ;;
stop)
  stop_scripted_peer "$state"
  rm -rf "$state/bin"
  ;;
*) peer_usage ;;
esac

#!/usr/bin/env bash
# A port probed free can be taken by another program before the server binds it. The start must
# then not take that program's answer for its server's: it starts again on another port, and the
# port it reports is one its own server holds.
set -uo pipefail
src=$(cd "$(dirname "$0")" && pwd)
. "$src/lib.sh"
command -v ss >/dev/null || { echo "skipped: ss (iproute2) is not installed"; exit 77; }

state=$(mktemp -d /tmp/orvel-port-taken.XXXXXX)
chmod 0755 "$state"
other=""
cleanup() {
  stop_scripted_peer "$state" >/dev/null 2>&1 || true
  [ -n "$other" ] && kill "$other" 2>/dev/null
  rm -rf "$state"
}
trap cleanup EXIT

# Another program listening on a port of its own.
python3 -c 'import socket,sys,time
s=socket.socket(); s.bind(("127.0.0.1",0)); s.listen(); print(s.getsockname()[1], flush=True); time.sleep(600)' \
  >"$state/taken" &
other=$!
for _ in $(seq 50); do [ -s "$state/taken" ] && break; sleep 0.1; done
taken=$(cat "$state/taken")
[ -n "$taken" ] || { echo "FAIL: the other listener did not start"; exit 1; }

# The first port the start probes is that one; later probes are free ports.
real_free_port=$(declare -f free_port | tail -n +2)
eval "probed_free_port() $real_free_port"
free_port() {
  if [ ! -e "$state/first" ]; then : >"$state/first"; echo "$taken"; else probed_free_port; fi
}
# A server slow to bind, so the probe runs while it is still starting (as node or Samba are).
if ! start_peer_command "slow server" "$state" python3 -c 'import socket,time
time.sleep(1); s=socket.socket(); s.bind(("127.0.0.1",@PORT@)); s.listen(); time.sleep(600)'; then
  echo "FAIL: the start gave up instead of trying another port"
  exit 1
fi
if [ "$PEER_PORT" = "$taken" ]; then
  echo "FAIL: the start reported port $taken, which the other program holds; its server is $(kill -0 "$(cat "$state/pid")" 2>/dev/null && echo running || echo gone)"
  exit 1
fi
listens_below "$(cat "$state/pid")" "$PEER_PORT" || { echo "FAIL: the server does not hold the port it reported ($PEER_PORT)"; exit 1; }
echo "ok: the start moved from the taken port $taken to $PEER_PORT"

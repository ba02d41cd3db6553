#!/usr/bin/env bash
# A private D-Bus session bus with gnome-keyring's Secret Service, unlocked with a test password.
# Tests that use secrets get DBUS_SESSION_BUS_ADDRESS from <state>/env.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cmd=${1:-}; state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || peer_usage

# Whether the default collection is there and unlocked: the service answers on the bus before
# the daemon has made and unlocked its keyring.
keyring_ready() {
  local path
  path=$(env DBUS_SESSION_BUS_ADDRESS="$1" dbus-send --session --print-reply --dest=org.freedesktop.secrets \
    /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias string:default |
    sed -n 's/.*object path "\(.*\)"/\1/p')
  [ -n "$path" ] && [ "$path" != "/" ] || return 1
  env DBUS_SESSION_BUS_ADDRESS="$1" dbus-send --session --print-reply --dest=org.freedesktop.secrets "$path" \
    org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Locked | grep -q 'boolean false'
}

# start_once: a private bus and a keyring daemon on it, unlocked with the test password; sets
# data and address.
start_once() {
  data=$(mktemp -d /tmp/orvel-keyring.XXXXXX)
  echo "$data" > "$state/data"
  mkdir -p "$data/home" "$data/run"
  chmod 0700 "$data/run"
  address="unix:path=$data/bus"
  setsid /usr/bin/dbus-daemon --session --address="$address" --nofork --nopidfile --syslog-only \
    </dev/null >"$state/dbus.log" 2>&1 &
  echo $! > "$data/dbus.pid"
  if ! wait_server 60 "$(cat "$data/dbus.pid")" test -S "$data/bus"; then
    echo "the keyring's bus (dbus-daemon) did not start:" >&2
    tail -n 20 "$state/dbus.log" >&2
    return 1
  fi
  # The keyring keeps its files under a private home; the password only unlocks the test keyring.
  echo -n "orvel-test-keyring" | env -i PATH="$PATH" HOME="$data/home" XDG_DATA_HOME="$data/home/.local/share" \
    XDG_RUNTIME_DIR="$data/run" DBUS_SESSION_BUS_ADDRESS="$address" \
    /usr/bin/gnome-keyring-daemon --unlock --components=secrets --daemonize >"$data/keyring.env" 2>"$state/keyring.log" ||
    { echo "gnome-keyring-daemon did not start:" >&2; tail -n 20 "$state/keyring.log" >&2; return 1; }
  echo "$address" > "$data/address"
  wait_for 60 env DBUS_SESSION_BUS_ADDRESS="$address" dbus-send --session --print-reply \
    --dest=org.freedesktop.secrets /org/freedesktop/secrets org.freedesktop.DBus.Peer.Ping
}

case "$cmd" in
start)
  "$0" stop "$state" || true
  mkdir -p "$state"
  # A daemon started beside others sometimes comes up without its login collection (only the
  # session one, so nothing can be stored): such a start is ended and made again.
  started=0
  for attempt in 1 2 3 4; do
    start_once
    if wait_for 20 keyring_ready "$address"; then
      started=1
      break
    fi
    "$0" stop "$state" || true
  done
  if [ $started -ne 1 ]; then
    echo "the keyring did not come up with an unlocked default collection" >&2
    exit 1
  fi
  cat > "$state/env" <<ENV
DBUS_SESSION_BUS_ADDRESS=$address
ENV
  echo "keyring on $address"
  ;;
stop)
  [ -f "$state/data" ] || exit 0
  data=$(cat "$state/data")
  if [ -f "$data/keyring.env" ]; then
    pid=$(sed -n 's/^GNOME_KEYRING_PID=//p' "$data/keyring.env")
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  fi
  [ -f "$data/dbus.pid" ] && kill "$(cat "$data/dbus.pid")" 2>/dev/null || true
  rm -rf "$data" "$state/data" "$state/env"
  ;;
*) peer_usage ;;
esac

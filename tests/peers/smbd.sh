#!/usr/bin/env bash
# Samba smbd on 127.0.0.1 only, signing mandatory, SMB2/3 (or SMB1 only when SMBD_NT1=1, which
# smbd-nt1.sh sets), a writable share "files" and a read-only share "ro" on folders under the
# peer's data folder, and the set-up's test user given a random SMB password. smbd
# runs as root (it switches to the signed-in user); all its state lives under <state>.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cmd=${1:-}; state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || peer_usage
smb_user=orvel-smb
nt1=${SMBD_NT1:-0}

peer_needs_root "smbd switches users"

case "$cmd" in
start)
  "$0" stop "$state" || true
  mkdir -p "$state"
  state=$(cd "$state" && pwd)
  data=$(make_data_dir "$state")
  # The account is the set-up's (scripts/test-users.sh); the share is owned by its uid as it is now.
  smb_uid=$(account_uid "$smb_user")
  mkdir -p "$data/files" "$data/ro"
  echo "read me" > "$data/ro/readme.txt"
  chown "$smb_uid" "$data/files"
  chmod 0755 "$data/files" "$data/ro"
  # Nothing of an earlier run: its caches map the test user to the uid it had then, which a user
  # made again no longer has.
  for d in private lock state cache pid ncalrpc; do rm -rf "${state:?}/$d"; mkdir -p "$state/$d"; done
  chmod 0700 "$state/private"
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  if [ "$nt1" = 1 ]; then
    protocols="server min protocol = NT1
  server max protocol = NT1"
  else
    protocols="server min protocol = SMB2_02"
  fi
  started=0
  for attempt in 1 2 3; do
    port=$(free_port)
    cat > "$state/smb.conf" <<CONF
[global]
  netbios name = ORVELTEST
  workgroup = WORKGROUP
  server role = standalone server
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = $port
  disable netbios = yes
  private dir = $state/private
  lock directory = $state/lock
  state directory = $state/state
  cache directory = $state/cache
  pid directory = $state/pid
  ncalrpc dir = $state/ncalrpc
  usershare path =
  log file = $state/smbd.log
  log level = 2
  max log size = 0
  passdb backend = tdbsam
  # Friendly to guests on purpose: a wrong password becomes a guest session unless the client
  # refuses one, which the tests check it does.
  map to guest = bad password
  restrict anonymous = 0
  server signing = mandatory
  $protocols
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
[files]
  path = $data/files
  read only = no
  valid users = $smb_user
  create mask = 0644
[public]
  path = $data/ro
  read only = yes
  guest ok = yes
[ro]
  path = $data/ro
  read only = yes
  valid users = $smb_user
CONF
    if [ $attempt -eq 1 ]; then
      if ! printf '%s\n%s\n' "$password" "$password" |
        /usr/bin/smbpasswd -c "$state/smb.conf" -a -s "$smb_user" >"$state/smbpasswd.log" 2>&1; then
        echo "smbd: the SMB password of $smb_user could not be set:" >&2
        cat "$state/smbpasswd.log" >&2
        exit 1
      fi
    fi
    rm -f "$state/smbd.log"
    # A session of its own: on shutdown smbd signals its whole process group, which without
    # setsid would be the test runner's.
    setsid /usr/sbin/smbd --foreground --no-process-group -s "$state/smb.conf" </dev/null >"$state/server.log" 2>&1 &
    echo $! > "$state/pid.smbd"
    if wait_server 60 "$(cat "$state/pid.smbd")" --port "$port" bash -c "exec 3<>/dev/tcp/127.0.0.1/$port"; then
      started=1
      break
    fi
    kill "$(cat "$state/pid.smbd")" 2>/dev/null || true
    port_taken "$state/smbd.log" || port_taken "$state/server.log" || break
  done
  if [ $started -ne 1 ]; then
    echo "smbd did not start:" >&2
    tail -n 20 "$state/server.log" "$state/smbd.log" >&2 2>/dev/null || true
    exit 1
  fi
  cat > "$state/env" <<ENV
host=127.0.0.1
port=$port
user=$smb_user
password=$password
share=files
files=$data/files
ro=$data/ro
pid=$(cat "$state/pid.smbd")
conf=$state/smb.conf
log=$state/smbd.log
ENV
  chmod 0600 "$state/env"
  echo "smbd on 127.0.0.1:$port"
  ;;
stop)
  if [ -f "$state/pid.smbd" ]; then
    pid=$(cat "$state/pid.smbd")
    # A test may have left it stopped.
    pkill -CONT -P "$pid" 2>/dev/null || true
    kill -CONT "$pid" 2>/dev/null || true
    end_processes 50 0.1 "$pid"
    rm -f "$state/pid.smbd"
  fi
  if [ -f "$state/data" ]; then rm -rf "$(cat "$state/data")" "$state/data"; fi
  rm -rf "$state/private" "$state/env"
  ;;
*) peer_usage ;;
esac

#!/usr/bin/env bash
# PostgreSQL on 127.0.0.1 with TLS (test CA in <state>/certs), a password user and a database.
# A third argument "plain" starts it without TLS (ssl=off, no ca in <state>/env).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cmd=${1:-}; state=${2:-}; flavour=${3:-}
[ -n "$cmd" ] && [ -n "$state" ] || peer_usage
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n1)

case "$cmd" in
start)
  "$0" stop "$state" || true
  mkdir -p "$state"
  data=$(make_data_dir "$state")
  password="orvel-pg-$RANDOM$RANDOM"
  make_certs "$data/certs"
  printf '%s\n' "$password" > "$data/pw"
  [ "$(id -u)" -eq 0 ] && chown "$PEER_USER" "$data/pw"
  as_peer "$bin/initdb" -D "$data/db" -U orvel --pwfile="$data/pw" --auth=scram-sha-256 \
    -E UTF8 --locale=C.UTF-8 >"$state/initdb.log" 2>&1
  started=0
  tls="-c ssl=on -c ssl_cert_file=$data/certs/server.crt -c ssl_key_file=$data/certs/server.key"
  [ "$flavour" = plain ] && tls="-c ssl=off"
  for attempt in 1 2 3; do
    port=$(free_port)
    rm -f "$data/server.log"
    if as_peer "$bin/pg_ctl" -D "$data/db" -l "$data/server.log" -w -t 180 start -o \
      "-c listen_addresses=127.0.0.1 -p $port -k $data $tls \
       -c fsync=off -c full_page_writes=off -c max_connections=200" >"$state/start.log" 2>&1 &&
      wait_for 120 env PGPASSWORD="$password" "$bin/psql" -h 127.0.0.1 -p "$port" -U orvel -d postgres -c 'select 1'; then
      started=1
      break
    fi
    port_taken "$data/server.log" || break
  done
  if [ $started -ne 1 ]; then
    echo "postgres did not start:" >&2
    tail -n 20 "$state/start.log" "$data/server.log" >&2 2>/dev/null || true
    "$0" stop "$state" || true
    exit 1
  fi
  env PGPASSWORD="$password" "$bin/psql" -h 127.0.0.1 -p "$port" -U orvel -d postgres -q -c 'create database orvel' >/dev/null
  cat > "$state/env" <<ENV
host=127.0.0.1
port=$port
user=orvel
password=$password
database=orvel
ENV
  if [ "$flavour" != plain ]; then
    cp "$data/certs/ca.crt" "$state/ca.crt"
    echo "ca=$state/ca.crt" >> "$state/env"
  fi
  echo "postgres on 127.0.0.1:$port"
  ;;
stop)
  [ -f "$state/data" ] || exit 0
  data=$(cat "$state/data")
  if [ -d "$data/db" ]; then
    as_peer "$bin/pg_ctl" -D "$data/db" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$data" "$state/data" "$state/env"
  ;;
*) peer_usage ;;
esac

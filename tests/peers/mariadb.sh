#!/usr/bin/env bash
# MariaDB on 127.0.0.1 with TLS (test CA in <state>/ca.crt), a password user and a database.
# A third argument "plain" starts it without TLS (no ca in <state>/env); "nobackslash" does too,
# with NO_BACKSLASH_ESCAPES in the server's sql_mode, so every session reads backslashes as text.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cmd=${1:-}; state=${2:-}; flavour=${3:-tls}
[ -n "$cmd" ] && [ -n "$state" ] || peer_usage

case "$cmd" in
start)
  "$0" stop "$state" "$flavour" || true
  mkdir -p "$state"
  data=$(make_data_dir "$state")
  password="orvel-my-$RANDOM$RANDOM"
  tls_opt=()
  mode_opt=()
  [ "$flavour" = nobackslash ] && mode_opt=(--sql-mode=STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES)
  if [ "$flavour" = tls ]; then
    make_certs "$data/certs"
    tls_opt=(--ssl-ca="$data/certs/ca.crt" --ssl-cert="$data/certs/server.crt" --ssl-key="$data/certs/server.key")
  fi
  # A private tmpdir: two servers bootstrapping at once collide on temporary table names in /tmp.
  as_peer mkdir -p "$data/tmp"
  if ! as_peer /usr/bin/mariadb-install-db --no-defaults --datadir="$data/db" --tmpdir="$data/tmp" \
    --auth-root-authentication-method=socket --skip-test-db >"$state/install.log" 2>&1; then
    echo "mariadb ($flavour): its data folder could not be made:" >&2
    tail -n 20 "$state/install.log" >&2
    "$0" stop "$state" "$flavour" || true
    exit 1
  fi
  user_opt=()
  [ "$(id -u)" -eq 0 ] && user_opt=(--user="$PEER_USER")
  # The system user that installed the data folder signs in over the socket without a password.
  admin=$PEER_USER
  [ "$(id -u)" -eq 0 ] || admin=$(id -un)
  started=0
  for attempt in 1 2 3; do
    port=$(free_port)
    rm -f "$data/server.log"
    # By its full path: an ordinary user's login PATH has no /usr/sbin. What the server prints
    # before its error log opens (a refused option, a missing library) goes to server.out.
    as_peer /usr/sbin/mariadbd --no-defaults --datadir="$data/db" --tmpdir="$data/tmp" --socket="$data/sock" --pid-file="$data/pid" \
      --port="$port" --bind-address=127.0.0.1 --skip-name-resolve --local-infile=0 \
      "${tls_opt[@]}" "${mode_opt[@]}" --innodb-flush-log-at-trx-commit=0 --log-error="$data/server.log" "${user_opt[@]}" </dev/null >"$state/server.out" 2>&1 &
    server=$!
    if wait_server 180 "$server" as_peer /usr/bin/mariadb --no-defaults --socket="$data/sock" -u "$admin" -e 'select 1'; then
      started=1
      break
    fi
    port_taken "$data/server.log" || break
  done
  if [ $started -ne 1 ]; then
    kill "$server" 2>/dev/null || true
    echo "mariadb ($flavour) did not start:" >&2
    tail -n 20 "$state/server.out" "$data/server.log" >&2 2>/dev/null || true
    "$0" stop "$state" "$flavour" || true
    exit 1
  fi
  sql="create database orvel; create user 'orvel'@'127.0.0.1' identified by '$password';
       create user 'orvel'@'localhost' identified by '$password';
       grant all on *.* to 'orvel'@'127.0.0.1'; grant all on *.* to 'orvel'@'localhost'; flush privileges;"
  as_peer /usr/bin/mariadb --no-defaults --socket="$data/sock" -u "$admin" -e "$sql"
  cat > "$state/env" <<ENV
host=127.0.0.1
port=$port
user=orvel
password=$password
database=orvel
ENV
  if [ "$flavour" = tls ]; then
    cp "$data/certs/ca.crt" "$state/ca.crt"
    echo "ca=$state/ca.crt" >> "$state/env"
  fi
  echo "mariadb ($flavour) on 127.0.0.1:$port"
  ;;
stop)
  [ -f "$state/data" ] || exit 0
  data=$(cat "$state/data")
  if [ -f "$data/pid" ]; then
    pid=$(cat "$data/pid")
    end_processes 50 0.2 "$pid"
  fi
  rm -rf "$data" "$state/data" "$state/env"
  ;;
*) peer_usage ;;
esac

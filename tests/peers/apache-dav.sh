#!/usr/bin/env bash
# Apache httpd with mod_dav on 127.0.0.1, from a private configuration in the peer's data folder:
# one DAV folder under Basic authorization for the user "tester". Runs in the foreground as the
# peer user, who owns the DAV folder, with several server processes: every test program that
# names this peer shares it, and a single process would serve one client's kept-alive connection
# while the others wait in the queue past their time-outs. Its own session: a prefork parent that
# stops signals its whole process group, which would hold the other peers this run started.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cmd=${1:-}; state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || peer_usage
modules=/usr/lib/apache2/modules

case "$cmd" in
start)
  "$0" stop "$state" || true
  mkdir -p "$state"
  data=$(make_data_dir "$state")
  mkdir -p "$data/dav" "$data/run" "$data/lock"
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  htpasswd -cbB "$data/users" tester "$password" >/dev/null 2>&1
  chmod 0644 "$data/users"
  [ "$(id -u)" -eq 0 ] && chown -R "$PEER_USER" "$data/dav" "$data/run" "$data/lock"
  started=0
  for attempt in 1 2 3; do
    port=$(free_port)
    cat > "$data/httpd.conf" <<CONF
ServerRoot "$data"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile "$data/run/httpd.pid"
ErrorLog "$data/run/error.log"
DefaultRuntimeDir "$data/run"
LoadModule mpm_prefork_module $modules/mod_mpm_prefork.so
StartServers 4
MinSpareServers 4
MaxSpareServers 16
MaxRequestWorkers 64
LoadModule authn_core_module $modules/mod_authn_core.so
LoadModule authn_file_module $modules/mod_authn_file.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule authz_user_module $modules/mod_authz_user.so
LoadModule auth_basic_module $modules/mod_auth_basic.so
LoadModule dav_module $modules/mod_dav.so
LoadModule dav_fs_module $modules/mod_dav_fs.so
DavLockDB "$data/lock/DavLock"
DocumentRoot "$data/dav"
<Directory "$data/dav">
  Dav On
  AuthType Basic
  AuthName "orvel"
  AuthUserFile "$data/users"
  Require valid-user
</Directory>
CONF
    as_peer setsid /usr/sbin/apache2 -D FOREGROUND -f "$data/httpd.conf" </dev/null >"$state/server.log" 2>&1 &
    echo $! > "$state/pid"
    if wait_server 60 "$(cat "$state/pid")" --port "$port" curl -sf -o /dev/null -u "tester:$password" -X PROPFIND -H "Depth: 0" "http://127.0.0.1:$port/"; then
      started=1
      break
    fi
    kill "$(cat "$state/pid")" 2>/dev/null || true
    port_taken "$state/server.log" || port_taken "$data/run/error.log" || break
  done
  if [ $started -ne 1 ]; then
    echo "apache did not start:" >&2
    tail -n 20 "$state/server.log" "$data/run/error.log" >&2 2>/dev/null || true
    "$0" stop "$state" || true
    exit 1
  fi
  cat > "$state/env" <<ENV
host=127.0.0.1
port=$port
user=tester
password=$password
root=$data/dav
ENV
  chmod 0600 "$state/env"
  echo "apache DAV on 127.0.0.1:$port"
  ;;
stop)
  if [ -f "$state/data" ] && [ -f "$(cat "$state/data")/run/httpd.pid" ]; then
    kill "$(cat "$(cat "$state/data")/run/httpd.pid")" 2>/dev/null || true
  fi
  stop_scripted_peer "$state"
  ;;
*) peer_usage ;;
esac

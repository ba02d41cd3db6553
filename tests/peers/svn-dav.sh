#!/usr/bin/env bash
# Apache httpd with mod_dav_svn on 127.0.0.1, from a private configuration in the peer's data
# folder: one repository at /svn/repo under Basic authorization for the user "tester". Runs in the
# foreground as one process of the peer user, who owns the repository.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cmd=${1:-}; state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || peer_usage

# svn_probe URL: signs in as the tester, the password on standard input (never in a command line)
# and the answers in a throw-away folder.
svn_probe() {
  printf '%s' "$password" | svn info --non-interactive --no-auth-cache --config-dir "$data/probe-config" \
    --username tester --password-from-stdin -- "$1"
}
modules=/usr/lib/apache2/modules

case "$cmd" in
start)
  "$0" stop "$state" || true
  mkdir -p "$state"
  data=$(make_data_dir "$state")
  mkdir -p "$data/run"
  svnadmin create "$data/repo"
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  printf '%s\n' "$password" | htpasswd -ciB "$data/users" tester >/dev/null 2>&1
  chmod 0644 "$data/users"
  [ "$(id -u)" -eq 0 ] && chown -R "$PEER_USER" "$data/repo" "$data/run"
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
LoadModule authn_core_module $modules/mod_authn_core.so
LoadModule authn_file_module $modules/mod_authn_file.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule authz_user_module $modules/mod_authz_user.so
LoadModule auth_basic_module $modules/mod_auth_basic.so
LoadModule dav_module $modules/mod_dav.so
LoadModule dav_svn_module $modules/mod_dav_svn.so
<Location /svn/repo>
  DAV svn
  SVNPath "$data/repo"
  AuthType Basic
  AuthName "orvel"
  AuthUserFile "$data/users"
  Require valid-user
</Location>
CONF
    # One process (-X), as the WebDAV peer runs: a prefork parent that stops sends its signal to its
    # whole process group, which holds the other peers this run started.
    as_peer /usr/sbin/apache2 -X -f "$data/httpd.conf" </dev/null >"$state/server.log" 2>&1 &
    echo $! > "$state/pid"
    if wait_server 60 "$(cat "$state/pid")" --port "$port" svn_probe "http://127.0.0.1:$port/svn/repo"; then
      started=1
      break
    fi
    kill "$(cat "$state/pid")" 2>/dev/null || true
    port_taken "$state/server.log" || port_taken "$data/run/error.log" || break
  done
  if [ $started -ne 1 ]; then
    echo "apache with mod_dav_svn did not start:" >&2
    tail -n 20 "$state/server.log" "$data/run/error.log" >&2 2>/dev/null || true
    "$0" stop "$state" || true
    exit 1
  fi
  cat > "$state/env" <<ENV
host=127.0.0.1
port=$port
url=http://127.0.0.1:$port/svn/repo
user=tester
password=$password
ENV
  chmod 0600 "$state/env"
  echo "apache with mod_dav_svn on 127.0.0.1:$port"
  ;;
stop)
  if [ -f "$state/data" ] && [ -f "$(cat "$state/data")/run/httpd.pid" ]; then
    kill "$(cat "$(cat "$state/data")/run/httpd.pid")" 2>/dev/null || true
  fi
  stop_scripted_peer "$state"
  ;;
*) peer_usage ;;
esac

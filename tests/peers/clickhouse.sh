#!/usr/bin/env bash
# ClickHouse on 127.0.0.1: HTTP, HTTPS (test CA in <state>/ca.crt) and native ports, a password user
# and a database. The default user gets a random password that is written nowhere.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cmd=${1:-}; state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || peer_usage
server=/usr/sbin/clickhouse-server

[ -d "$state" ] && state=$(cd "$state" && pwd)

case "$cmd" in
start)
  "$0" stop "$state" || true
  mkdir -p "$state"
  state=$(cd "$state" && pwd)
  data=$(make_data_dir "$state")
  # Three distinct free ports from one interpreter start (each start costs half a second here).
  read -r http_port https_port tcp_port < <(python3 - <<'PY'
import socket
socks = [socket.socket() for _ in range(3)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in socks))
PY
)
  password="orvel-ch-$RANDOM$RANDOM"
  default_hash=$(head -c 24 /dev/urandom | sha256sum | cut -d' ' -f1)
  orvel_hash=$(printf '%s' "$password" | sha256sum | cut -d' ' -f1)
  make_certs "$data/certs"
  mkdir -p "$data/db" "$data/tmp" "$data/user_files" "$data/log"
  [ "$(id -u)" -eq 0 ] && chown -R "$PEER_USER" "$data"

  # No interserver port, query log or remote clusters: nothing to bind or write beyond these ports.
  # The configuration sits with the data: the server runs as the peer user, who may not reach
  # the build folder (a clone under a private home).
  cat > "$data/config.xml" <<XML
<?xml version="1.0"?>
<yandex>
  <logger>
    <level>warning</level>
    <log>$data/log/server.log</log>
    <errorlog>$data/log/server.err.log</errorlog>
    <size>10M</size>
    <count>1</count>
  </logger>
  <listen_host>127.0.0.1</listen_host>
  <http_port>$http_port</http_port>
  <https_port>$https_port</https_port>
  <tcp_port>$tcp_port</tcp_port>
  <openSSL>
    <server>
      <certificateFile>$data/certs/server.crt</certificateFile>
      <privateKeyFile>$data/certs/server.key</privateKeyFile>
      <verificationMode>none</verificationMode>
      <loadDefaultCAFile>false</loadDefaultCAFile>
      <cacheSessions>true</cacheSessions>
      <disableProtocols>sslv2,sslv3,tlsv1,tlsv1_1</disableProtocols>
      <preferServerCiphers>true</preferServerCiphers>
    </server>
  </openSSL>
  <max_connections>256</max_connections>
  <keep_alive_timeout>3</keep_alive_timeout>
  <max_concurrent_queries>100</max_concurrent_queries>
  <uncompressed_cache_size>67108864</uncompressed_cache_size>
  <mark_cache_size>67108864</mark_cache_size>
  <path>$data/db/</path>
  <tmp_path>$data/tmp/</tmp_path>
  <user_files_path>$data/user_files/</user_files_path>
  <users_config>$data/users.xml</users_config>
  <default_profile>default</default_profile>
  <default_database>default</default_database>
  <timezone>UTC</timezone>
  <mlock_executable>false</mlock_executable>
  <max_session_timeout>3600</max_session_timeout>
  <default_session_timeout>60</default_session_timeout>
</yandex>
XML
  cat > "$data/users.xml" <<XML
<?xml version="1.0"?>
<yandex>
  <profiles>
    <default>
      <max_memory_usage>2000000000</max_memory_usage>
      <!-- Not 1 (what "auto" gives in small containers), so a session's SET max_threads = 1 shows. -->
      <max_threads>4</max_threads>
    </default>
  </profiles>
  <users>
    <default>
      <password_sha256_hex>$default_hash</password_sha256_hex>
      <networks><ip>127.0.0.1</ip></networks>
      <profile>default</profile>
      <quota>default</quota>
    </default>
    <orvel>
      <password_sha256_hex>$orvel_hash</password_sha256_hex>
      <networks><ip>127.0.0.1</ip><ip>::1</ip></networks>
      <profile>default</profile>
      <quota>default</quota>
    </orvel>
  </users>
  <quotas>
    <default>
      <interval>
        <duration>3600</duration>
        <queries>0</queries>
        <errors>0</errors>
        <result_rows>0</result_rows>
        <read_rows>0</read_rows>
        <execution_time>0</execution_time>
      </interval>
    </default>
  </quotas>
</yandex>
XML
  chmod 0644 "$data/config.xml" "$data/users.xml"

  as_peer "$server" --config-file="$data/config.xml" </dev/null >"$data/log/stdout.log" 2>&1 &
  server_pid=$!
  ch_query() {
    curl -sf --max-time 2 -H "X-ClickHouse-User: orvel" -H "X-ClickHouse-Key: $password" \
      --data-binary "$1" "http://127.0.0.1:$http_port/"
  }
  if ! wait_server 180 "$server_pid" ch_query 'SELECT 1'; then
    echo "clickhouse did not start:" >&2
    tail -n 20 "$data/log/server.err.log" "$data/log/stdout.log" >&2 2>/dev/null || true
    "$0" stop "$state" || true
    exit 1
  fi
  ch_query 'CREATE DATABASE orvel' >/dev/null
  cp "$data/certs/ca.crt" "$state/ca.crt"
  cat > "$state/env" <<ENV
host=127.0.0.1
port=$http_port
https_port=$https_port
tcp_port=$tcp_port
user=orvel
password=$password
database=orvel
ca=$state/ca.crt
ENV
  echo "clickhouse on 127.0.0.1:$http_port (https $https_port, native $tcp_port)"
  ;;
stop)
  [ -f "$state/data" ] || exit 0
  data=$(cat "$state/data")
  # The server writes its own PID into the status file of its data path.
  pid=$(sed -n 's/^PID: *//p' "$data/db/status" 2>/dev/null || true)
  if [ -n "$pid" ] && tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -q "clickhouse-server --config-file=$data/config.xml"; then
    end_processes 50 0.2 "$pid"
  fi
  rm -rf "$data" "$state/data" "$state/env" "$state/config.xml" "$state/users.xml"
  ;;
*) peer_usage ;;
esac

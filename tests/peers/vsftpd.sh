#!/usr/bin/env bash
# vsftpd on 127.0.0.1 with implicit TLS (TLS from the first byte, data connections must reuse
# the control connection's TLS session), the set-up's local test user, a passive port
# range. vsftpd runs as root (it switches to the user); its files live under <state>.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cmd=${1:-}; state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || peer_usage
ftp_user=orvel-ftp

peer_needs_root "vsftpd switches users"

case "$cmd" in
start)
  "$0" stop "$state" || true
  mkdir -p "$state"
  make_certs "$state/certs"
  # vsftpd reads its key as root; the peer user owns it after make_certs, which is fine.
  mkdir -p "$state/empty" && chown root:root "$state/empty" && chmod 0755 "$state/empty"
  # The account and its password are the set-up's (scripts/test-users.sh).
  password=$(machine_secret ftp-password)
  account_uid "$ftp_user" >/dev/null
  home=$(getent passwd "$ftp_user" | cut -d: -f6)
  started=0
  for attempt in 1 2 3; do
    port=$(free_port)
    pasv=$(( (RANDOM % 20000) + 30000 ))
    cat > "$state/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
ssl_enable=YES
implicit_ssl=YES
ssl_tlsv1=NO
ssl_sslv2=NO
ssl_sslv3=NO
rsa_cert_file=$state/certs/server.crt
rsa_private_key_file=$state/certs/server.key
force_local_data_ssl=YES
force_local_logins_ssl=YES
require_ssl_reuse=YES
pasv_enable=YES
pasv_min_port=$pasv
pasv_max_port=$((pasv + 40))
pasv_address=127.0.0.1
secure_chroot_dir=$state/empty
pam_service_name=vsftpd
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
userlist_enable=NO
xferlog_enable=YES
log_ftp_protocol=YES
vsftpd_log_file=$state/vsftpd.log
dual_log_enable=NO
CONF
    rm -f "$state/vsftpd.log"
    /usr/sbin/vsftpd "$state/vsftpd.conf" </dev/null >"$state/server.log" 2>&1 &
    echo $! > "$state/pid"
    if wait_server 60 "$(cat "$state/pid")" --port "$port" bash -c "exec 3<>/dev/tcp/127.0.0.1/$port"; then
      started=1
      break
    fi
    kill "$(cat "$state/pid")" 2>/dev/null || true
    grep -qi "address already in use\|could not bind" "$state/server.log" 2>/dev/null || break
  done
  if [ $started -ne 1 ]; then
    echo "vsftpd did not start:" >&2
    tail -n 20 "$state/server.log" >&2 2>/dev/null || true
    exit 1
  fi
  cat > "$state/env" <<ENV
host=127.0.0.1
port=$port
user=$ftp_user
password=$password
home=$home
cert=$state/certs/server.crt
log=$state/vsftpd.log
ENV
  chmod 0600 "$state/env"
  echo "vsftpd (implicit TLS) on 127.0.0.1:$port"
  ;;
stop)
  if [ -f "$state/pid" ]; then
    pid=$(cat "$state/pid")
    end_processes 50 0.1 "$pid"
    rm -f "$state/pid"
  fi
  rm -rf "$state/certs" "$state/env"
  ;;
*) peer_usage ;;
esac

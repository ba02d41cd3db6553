#!/usr/bin/env bash
# The machine's accounts the test servers need, made once by the set-up (scripts/setup.sh --test)
# as root, one after another: peers started at the same time would race for /etc/passwd and
# /etc/shadow, and an account lost and made again gets a new uid that files and caches made
# for the old one no longer match. Each account is checked after it is made.
#   orvel-peer                the unprivileged user the servers run as
#   tester, orvel-agentrsa, orvel-gitssh, orvel-notty, orvel-nofwd
#                             sshd's logins, one password kept in ssh-password
#   orvel-ftp                 vsftpd's login, its password kept in ftp-password
#   orvel-smb                 smbd's share owner (its SMB password is the peer's own)
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "test-users: run as root (the set-up runs it through sudo)" >&2
  exit 1
fi
. "$(dirname "${BASH_SOURCE[0]}")/../tests/peers/lib.sh"
secrets=$PEER_SECRETS
mkdir -p "$secrets"
chmod 0700 "$secrets"
# Two set-ups at once (two people on one machine) take turns.
exec 9>"$secrets/users.lock"
flock 9

# account NAME home|nohome SHELL [system]
account() {
  local name=$1 home=$2 shell=$3 system=${4:-}
  if ! id -u "$name" >/dev/null 2>&1; then
    local opts=(--shell "$shell")
    if [ "$home" = home ]; then opts+=(--create-home); else opts+=(--no-create-home); fi
    [ "$system" = system ] && opts+=(--system)
    /usr/sbin/useradd "${opts[@]}" "$name"
    echo "test-users: made $name (uid $(id -u "$name"))"
  fi
  if ! id -u "$name" >/dev/null 2>&1; then
    echo "test-users: the account $name could not be made" >&2
    exit 1
  fi
  if [ "$home" = home ]; then
    local dir
    dir=$(getent passwd "$name" | cut -d: -f6)
    if [ ! -d "$dir" ] || [ "$(stat -c %u "$dir")" != "$(id -u "$name")" ]; then
      echo "test-users: $name's home $dir is missing or not owned by its uid $(id -u "$name")" >&2
      echo "test-users: try: remove the account (userdel -r $name) and run the set-up again" >&2
      exit 1
    fi
  fi
}

# secret NAME: a random password kept once per machine, so runs from several checkouts share it.
secret() {
  local file="$secrets/$1"
  [ -s "$file" ] || head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$file"
  chmod 0600 "$file"
  cat "$file"
}

account "$PEER_USER" nohome /usr/sbin/nologin system
for u in "${PEER_SSH_USERS[@]}"; do account "$u" home /bin/bash; done
account orvel-ftp home /bin/bash
account orvel-smb nohome /usr/sbin/nologin

ssh_password=$(secret ssh-password)
ftp_password=$(secret ftp-password)
# The passwords are set once for these accounts and passwords: a later run leaves /etc/shadow as
# it is, so tests that run meanwhile see the machine's accounts unchanged.
stamp=$(for u in "${PEER_SSH_USERS[@]}" orvel-ftp; do id -u "$u"; done; sha256sum "$secrets/ssh-password" "$secrets/ftp-password")
if [ "$(cat "$secrets/passwords-set" 2>/dev/null)" != "$stamp" ]; then
  {
    for u in "${PEER_SSH_USERS[@]}"; do printf '%s:%s\n' "$u" "$ssh_password"; done
    printf 'orvel-ftp:%s\n' "$ftp_password"
  } | /usr/sbin/chpasswd
  echo "$stamp" >"$secrets/passwords-set"
fi

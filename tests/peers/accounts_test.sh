#!/usr/bin/env bash
# The peers that sign users in start all at once without touching the machine's accounts (the
# set-up made them: two peers editing /etc/passwd or /etc/shadow at the same time lost an
# account), and a peer starts from a login PATH without /usr/sbin, in no locale.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "skipped: the peers that switch users run only as root"; exit 77; }
top=$(mktemp -d /tmp/orvel-accounts-test.XXXXXX)
peers=(sshd sshd-jump smbd smbd-nt1 vsftpd)
cleanup() {
  for p in "${peers[@]}" mariadb; do "$here/$p.sh" stop "$top/$p" >/dev/null 2>&1 || true; done
  rm -rf "$top"
}
trap cleanup EXIT

accounts() {
  sha256sum /etc/passwd /etc/shadow /etc/group
  for u in orvel-peer tester orvel-agentrsa orvel-gitssh orvel-notty orvel-nofwd orvel-ftp orvel-smb; do
    echo "$u $(id -u "$u" 2>/dev/null || echo missing)"
  done
}
before=$(accounts)
if grep -q missing <<<"$before"; then
  echo "FAIL: a test account is missing; the set-up makes them (bash scripts/setup.sh --test)"
  echo "$before"
  exit 1
fi

failed=0
pids=()
for p in "${peers[@]}"; do
  "$here/$p.sh" start "$top/$p" >"$top/$p.out" 2>&1 &
  pids+=($!)
done
for i in "${!peers[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "FAIL: ${peers[$i]} did not start beside the others:"
    cat "$top/${peers[$i]}.out"
    failed=1
  fi
done
after=$(accounts)
if [ "$before" != "$after" ]; then
  echo "FAIL: starting the peers changed the machine's accounts:"
  diff <(echo "$before") <(echo "$after") || true
  failed=1
fi

# An ordinary user's login PATH, and no locale.
if ! env -u LANG -u LC_ALL -u LANGUAGE PATH=/usr/local/bin:/usr/bin:/bin "$here/mariadb.sh" start "$top/mariadb" \
  >"$top/mariadb.out" 2>&1; then
  echo "FAIL: mariadb did not start from a PATH without /usr/sbin:"
  cat "$top/mariadb.out"
  failed=1
fi
[ $failed -eq 0 ] && echo "ok: ${peers[*]} started together, the accounts unchanged; mariadb started from a login PATH"
exit $failed

#!/usr/bin/env bash
# Peers started from a clone that only its owner may enter (a private mktemp folder, /root) still
# serve: none of them works in that folder, and git's smart HTTP, which asks for its working
# folder on every request, answers. Exit 77 (skipped) when not root: only then do the peers run
# as a user of their own.
set -uo pipefail
src=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "skipped: the peers switch users only when started by root"; exit 77; }
. "$src/lib.sh"

top=$(mktemp -d /tmp/orvel-private.XXXXXX)
chmod 0700 "$top"
# Every peer that runs as the peer user; each start script waits until its server answers.
peers=(git-http ftp asyncssh entra apache-dav svnserve svn-dav s3rver azurite dynalite webpages postgres mariadb clickhouse)
cleanup() {
  for p in "${peers[@]}"; do "$top/clone/tests/peers/$p.sh" stop "$top/state/$p" >/dev/null 2>&1 || true; done
  rm -rf "$top"
}
trap cleanup EXIT
mkdir -p "$top/clone/tests" "$top/state"
cp -r "$src" "$top/clone/tests/peers"
# The web page server serves its pages from the clone.
mkdir -p "$top/clone/tests/automation/data"
cp -r "$src/../automation/data/web" "$top/clone/tests/automation/data/web"
cd "$top/clone" || exit 1

fail=0
for p in "${peers[@]}"; do
  if ! "tests/peers/$p.sh" start "$top/state/$p" >"$top/state/$p.out" 2>&1; then
    echo "FAIL: $p did not start from the private folder:"
    tail -n 20 "$top/state/$p.out"
    fail=1
  fi
done

# Every process of the peer user that works in the private folder is a peer that cannot enter
# where it stands.
for pid in $(pgrep -u "$PEER_USER"); do
  cwd=$(readlink "/proc/$pid/cwd" 2>/dev/null) || continue
  case "$cwd/" in
  "$top"/*) echo "FAIL: $(cat "/proc/$pid/comm" 2>/dev/null) ($pid) works in $cwd"; fail=1 ;;
  esac
done

# git http-backend answers a listing of a repository the peer user owns.
if [ -f "$top/state/git-http/env" ]; then
  repos=$(sed -n 's/^repos=//p' "$top/state/git-http/env")
  url=$(sed -n 's/^url=//p' "$top/state/git-http/env")
  runuser -u "$PEER_USER" -- env -C / git init -q --bare "$repos/probe.git"
  work="$top/state/git-work"
  if ! (git init -q "$work/a" && cd "$work/a" &&
        git -c user.name=t -c user.email=t@example.org commit -q --allow-empty -m probe &&
        timeout 60 git push -q "$url/open/probe.git" HEAD:refs/heads/main &&
        timeout 60 git clone -q -b main "$url/open/probe.git" "$work/b" &&
        [ "$(git -C "$work/b" log --format=%s -1)" = probe ]) >"$top/state/git.out" 2>&1; then
    echo "FAIL: push and clone through the git-http peer:"
    cat "$top/state/git.out"
    fail=1
  fi
fi

[ $fail -eq 0 ] && echo "every peer serves from a clone under a private folder"
exit $fail

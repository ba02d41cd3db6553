#!/usr/bin/env bash
# A set-up step that fails says what it was doing, the tool's own error and what to try, and the
# set-up exits non-zero: here the DuckDB fetch from an npm registry that refuses connections.
#   setup_failure_test.sh <source dir>
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; echo "--- its output:"; cat "$work/out"; exit 1; }

# Every package counts as installed, so nothing is installed whatever the machine holds.
mkdir -p "$work/bin"
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$work/bin/dpkg-query"
chmod +x "$work/bin/dpkg-query"
# A port nothing listens on.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
rc=0
ORVEL_DEPS_CACHE="$work/deps" npm_config_cache="$work/npm-cache" npm_config_registry="http://127.0.0.1:$port/" \
  npm_config_fetch_retries=0 npm_config_update_notifier=false PATH="$work/bin:$PATH" \
  timeout 300 bash "$src/scripts/setup.sh" >"$work/out" 2>&1 || rc=$?
[ $rc -ne 0 ] || fail "the set-up exited 0 though the fetch failed"
[ $rc -ne 124 ] || fail "the set-up did not end"
grep -q '^setup: system packages present' "$work/out" || fail "it looked for packages to install"
grep -q '^setup: failed while fetching DuckDB' "$work/out" || fail "it does not say which step failed"
grep -q 'ECONNREFUSED' "$work/out" || fail "it does not show npm's error"
grep -q "^setup: try: .*127.0.0.1:$port" "$work/out" || fail "it does not say what to try"
[ ! -e "$work/deps" ] || [ -z "$(ls -A "$work/deps")" ] || fail "a failed fetch left files in the cache"
echo "ok: the failed fetch is reported with npm's error and what to try"

#!/usr/bin/env bash
# Installs what Orvel needs on Debian 12, as root (or through sudo).
# Idempotent: packages already present are skipped, and apt-get update runs at most once.
#   scripts/setup.sh          build and run dependencies
#   scripts/setup.sh --test   also the servers the integration tests start on loopback
set -eEuo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
with_test=0
[ "${1:-}" = "--test" ] && with_test=1

# Every step names itself and what to try should it fail; a failure prints the step, the command
# that failed, the end of its output and the hint, and the set-up exits non-zero.
step="starting"
hint=""
step_log=$(mktemp /tmp/orvel-setup.XXXXXX)
tmp=""
cleanup() {
  rm -f "$step_log"
  [ -z "$tmp" ] || rm -rf "$tmp"
}
trap cleanup EXIT
failed() {
  local rc=$? command=${running:-$BASH_COMMAND}
  # A subshell's failure is reported once, by the script itself.
  [ "$BASHPID" = "$$" ] || exit "$rc"
  trap - ERR
  echo "setup: failed while $step: \"$command\" exited with $rc" >&2
  if [ -s "$step_log" ]; then
    echo "setup: the end of its output:" >&2
    tail -n 30 "$step_log" | sed 's/^/  /' >&2
  fi
  [ -z "$hint" ] || echo "setup: try: $hint" >&2
  exit "$rc"
}
trap failed ERR
# begin WHAT HINT: the step that starts now.
begin() {
  step=$1
  hint=$2
  : >"$step_log"
  echo "setup: $step"
}
# logged CMD...: CMD's output shown and kept for the failure report.
running=""
logged() {
  running="$*"
  "$@" 2>&1 | tee -a "$step_log"
  running=""
}

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
# need_root WHAT: a step that needs root, which someone else reaches through sudo.
need_root() {
  [ -z "$SUDO" ] || command -v sudo >/dev/null 2>&1 && return 0
  echo "setup: $1 needs root, and sudo is not installed" >&2
  echo "setup: try: run the command as root, or install sudo and add yourself to the sudo group" >&2
  exit 1
}

build_pkgs=(
  build-essential clang-16 libclang-rt-16-dev cmake ninja-build ccache lld pkg-config git ca-certificates
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-svg-dev qt6-image-formats-plugins libheif-dev libgl-dev
  libssh-dev libgit2-dev libmariadb-dev libpq-dev freetds-dev libsmbclient-dev
  libcurl4-openssl-dev libsecret-1-dev libvterm-dev nlohmann-json3-dev libssl-dev libsqlite3-dev
  tdsodbc unixodbc-dev libicu-dev libpsl-dev publicsuffix libglib2.0-dev
  # The workspace scan reads Google service property lists (XML and binary).
  libplist-dev
  # The app reads the font configuration on a worker at start.
  libfontconfig-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools
  # The start benchmark watches the X server for the first mapped window.
  libxcb1-dev
  fonts-dejavu-core
  # The Subversion tab runs the svn tool when a person uses the app.
  subversion
)
test_pkgs=(
  postgresql mariadb-server mariadb-client openssl python3 util-linux procps
  clickhouse-server curl sqlite3 tzdata openssh-server python3-asyncssh
  python3-pyftpdlib python3-openssl vsftpd openssh-client apache2 apache2-utils samba socat
  postgresql-15-postgis-3 libsqlite3-mod-spatialite locales zstd zip imagemagick valgrind
  patch strace libapache2-mod-svn
  # The terminal's reference test drives tmux; the tunnel tests list listening sockets with ss.
  tmux iproute2
  # The file type tests compress samples with each tool.
  bzip2 xz-utils
  # The test command checks the sources' format with it.
  clang-format-16
)

missing=()
want=("${build_pkgs[@]}")
[ $with_test -eq 1 ] && want+=("${test_pkgs[@]}")
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm ships with the machine's Node.js on some images; Debian's own nodejs and npm only where none is present.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  need_root "installing packages"
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  begin "reading the package lists (apt-get update)" \
    "check the network and the sources in /etc/apt/sources.list (and /etc/apt/sources.list.d), then run the command again"
  logged $SUDO apt-get update -q
  # Servers must not start themselves at install time; the tests start their own.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod +x /usr/sbin/policy-rc.d
    trap 'cleanup; $SUDO rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  begin "installing ${#missing[@]} packages (apt-get install)" \
    "apt's message above names the cause (network, disk space, a held or broken package: sudo apt-get -f install); then run the command again"
  logged $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "setup: system packages present"
fi

# DuckDB is not packaged in Debian: the library and its C header come from two npm packages
# of the same release, unpacked into a git-ignored folder.
duck_ver=1.4.4
duck_dir="$root/.deps/duckdb-$duck_ver"
# Unpacked once per machine outside the clone, so a fresh clone elsewhere only copies it.
duck_cache="${ORVEL_DEPS_CACHE:-$HOME/.cache/orvel-deps}/duckdb-$duck_ver"
if [ ! -f "$duck_cache/lib/libduckdb.so" ] || [ ! -f "$duck_cache/include/duckdb.h" ]; then
  begin "fetching DuckDB $duck_ver from the npm registry" \
    "check access to $(npm config get registry 2>/dev/null || echo the npm registry) (behind a proxy: npm config set proxy URL), then run the command again"
  tmp=$(mktemp -d /tmp/orvel-setup.XXXXXX)
  logged npm pack --loglevel=error --pack-destination "$tmp" "@duckdb/node-bindings-linux-x64@${duck_ver}-r.4" \
    "duckdb@${duck_ver}" >/dev/null
  begin "unpacking DuckDB $duck_ver" "remove $duck_cache and run the command again"
  mkdir -p "$tmp/bind" "$tmp/hdr" "$tmp/out/lib" "$tmp/out/include"
  tar -xzf "$tmp"/duckdb-node-bindings-linux-x64-*.tgz -C "$tmp/bind"
  tar -xzf "$tmp"/duckdb-${duck_ver}.tgz -C "$tmp/hdr" package/src/duckdb/src/include/duckdb.h
  cp "$(find "$tmp/bind" -name libduckdb.so | head -n1)" "$tmp/out/lib/libduckdb.so"
  cp "$tmp/hdr/package/src/duckdb/src/include/duckdb.h" "$tmp/out/include/duckdb.h"
  mkdir -p "$(dirname "$duck_cache")"
  rm -rf "$duck_cache" && mv "$tmp/out" "$duck_cache"
  rm -rf "$tmp"
  tmp=""
fi
if ! cmp -s "$duck_cache/lib/libduckdb.so" "$duck_dir/lib/libduckdb.so" 2>/dev/null; then
  begin "copying DuckDB into $duck_dir" "check that the clone is writable and the disk is not full"
  mkdir -p "$duck_dir"
  cp -r "$duck_cache/lib" "$duck_cache/include" "$duck_dir/"
fi

# Servers from npm, pinned, in one machine-wide folder outside any home that the peer user can
# read; never inside the clone.
npm_peers="${ORVEL_NPM_PEERS:-/opt/orvel-peers}"
# npm_peer NAME VERSION [--omit=optional]: one pinned package in a folder of its own.
npm_peer() {
  local name=$1 version=$2 dir="$npm_peers/$1-$2" extra=()
  [ "${3:-}" = "--omit=optional" ] && extra=(--omit=optional)
  [ -f "$dir/node_modules/$name/package.json" ] && return 0
  begin "installing $name $version from the npm registry into $dir" \
    "check access to $(npm config get registry 2>/dev/null || echo the npm registry) (behind a proxy: npm config set proxy URL), remove $dir and run the command again"
  $SUDO mkdir -p "$dir"
  logged $SUDO npm install --loglevel=error --no-audit --no-fund "${extra[@]}" --prefix "$dir" "$name@$version" >/dev/null
  $SUDO chmod -R a+rX "$dir"
  # A half-done install is tried again whole next time.
  if [ ! -f "$dir/node_modules/$name/package.json" ]; then
    running="npm install $name@$version"
    echo "npm left no $name in $dir" >>"$step_log"
    false
  fi
}
if [ $with_test -eq 1 ]; then
  need_root "setting up the test servers"
  npm_peer s3rver 3.7.1
  npm_peer azurite 3.35.0
  # Pure JavaScript and fine on Node 18 without its optional native store (4.x needs Node 20).
  npm_peer dynalite 3.2.2 --omit=optional
  # The MCP tests drive the server with the official TypeScript client.
  npm_peer @modelcontextprotocol/sdk 1.32.2
fi

# The results grid's number tests also run under de_DE, whose decimal point is ",".
if [ $with_test -eq 1 ] && ! locale -a 2>/dev/null | grep -qiE '^de_DE\.utf-?8$'; then
  begin "making the de_DE.UTF-8 locale" "check that the locales package is installed (sudo apt-get install locales)"
  logged $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

# The test servers' accounts, made here once and in order: peers that start at the same time
# never edit the machine's accounts.
if [ $with_test -eq 1 ]; then
  begin "making the test servers' accounts" "the message above names the account; see scripts/test-users.sh"
  logged $SUDO bash "$root/scripts/test-users.sh"
fi
step="finishing"
hint=""
echo "setup: done"

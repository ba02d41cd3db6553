#!/usr/bin/env bash
# Runs the README's two commands on a new Debian 12 root, as a person would on a fresh machine:
# a root file system made with mmdebstrap holding only git, ca-certificates and sudo, this
# checkout's HEAD cloned into it, then the run command and the test command (twice each: a first
# and a second run) as root and as a new user with sudo, each from a login shell with LANG unset.
# Each command's result is printed as it ends and again in a summary; the logs stay in the folder.
# Needs root, network access to Debian's and npm's registries, about 30 GB of disk and hours; it
# is not part of the test command.
#   sudo bash scripts/fresh-machine.sh [--once] [folder]
#     --once   one run of each command per person instead of two
#     folder   where the root and the logs go (default: a new /var/tmp/orvel-fresh.XXXXXX)
# Limit the processors it uses with taskset (the commands size their jobs by nproc), e.g.
#   nice -n 19 taskset -c 0-3 bash scripts/fresh-machine.sh
set -euo pipefail
checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-machine: run as root (it makes a root file system and mounts into it)" >&2
  exit 1
fi
# Every mount below lives in a mount namespace of this script's own, so none reaches the machine's
# and all of them go when the script ends, however it ends.
if [ -z "${ORVEL_FRESH_NAMESPACE:-}" ]; then
  ORVEL_FRESH_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "$@"
fi
rounds=2
if [ "${1:-}" = "--once" ]; then
  rounds=1
  shift
fi

work=${1:-$(mktemp -d /var/tmp/orvel-fresh.XXXXXX)}
mkdir -p "$work"
work=$(cd "$work" && pwd)
target="$work/root"
logs="$work/logs"
person=orvel-person
app_seconds=30
mkdir -p "$logs"

if ! command -v mmdebstrap >/dev/null 2>&1; then
  echo "fresh-machine: installing mmdebstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends mmdebstrap >"$logs/mmdebstrap-install.log" 2>&1 || {
    tail -n 20 "$logs/mmdebstrap-install.log" >&2
    echo "fresh-machine: mmdebstrap could not be installed; try: apt-get update && apt-get install mmdebstrap" >&2
    exit 1
  }
fi

# Processes left in the root (servers and displays a command started) are found by their root
# folder and stopped after each command, so the next one starts on a quiet machine.
stop_inside() {
  local p pids=()
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$target" ] && pids+=("${p#/proc/}")
  done
  [ ${#pids[@]} -eq 0 ] && return 0
  kill "${pids[@]}" 2>/dev/null || true
  sleep 3
  kill -9 "${pids[@]}" 2>/dev/null || true
}
trap stop_inside EXIT
# A stopped check stops what it started too.
trap 'exit 143' TERM
trap 'exit 130' INT

if [ ! -x "$target/usr/bin/git" ]; then
  echo "fresh-machine: making a Debian 12 root in $target (git, ca-certificates and sudo only)"
  rm -rf "$target"
  if ! mmdebstrap --variant=minbase --include=git,ca-certificates,sudo bookworm "$target" >"$logs/mmdebstrap.log" 2>&1; then
    tail -n 30 "$logs/mmdebstrap.log" >&2
    echo "fresh-machine: mmdebstrap failed (log: $logs/mmdebstrap.log); try: check the network access to deb.debian.org" >&2
    exit 1
  fi
fi
cp /etc/resolv.conf "$target/etc/resolv.conf"
# The root shares this machine's network: where the machine trusts authorities of its own (a
# network that inspects TLS), the root trusts them too, and npm, which otherwise reads only its
# own list, reads the system's.
if ls /usr/local/share/ca-certificates/*.crt >/dev/null 2>&1; then
  cp /usr/local/share/ca-certificates/*.crt "$target/usr/local/share/ca-certificates/"
  /usr/sbin/chroot "$target" /usr/sbin/update-ca-certificates >/dev/null 2>&1
  printf 'cafile=/etc/ssl/certs/ca-certificates.crt\n' >"$target/etc/npmrc"
fi
printf '127.0.0.1 localhost\n::1 localhost\n127.0.1.1 %s\n' "$(hostname)" >"$target/etc/hosts"
# The root a mount of its own, as a machine's is: tools that change mount propagation (a PID
# namespace's own /proc) refuse a root that is only a folder.
mount --bind "$target" "$target"
mount -t proc proc "$target/proc"
mount --rbind /sys "$target/sys"
mount --rbind /dev "$target/dev"
mount -t tmpfs -o mode=0755 tmpfs "$target/run"

# The person: a login with sudo that asks for no password (nobody types one here).
if ! /usr/sbin/chroot "$target" id -u "$person" >/dev/null 2>&1; then
  /usr/sbin/chroot "$target" /usr/sbin/useradd --create-home --shell /bin/bash --groups sudo "$person"
fi
printf '%s ALL=(ALL:ALL) NOPASSWD: ALL\n' "$person" >"$target/etc/sudoers.d/$person"
chmod 0440 "$target/etc/sudoers.d/$person"

# Each person clones this checkout's HEAD (uncommitted changes are not in it).
head=$(git -C "$checkout" rev-parse HEAD)
clone_for() {
  local user=$1 home=$2
  if [ ! -d "$target$home/orvel/.git" ]; then
    git clone -q --no-hardlinks "$checkout" "$target$home/orvel"
  else
    # A folder kept from an earlier check: it takes the commits made since.
    git -c safe.directory="$target$home/orvel" -C "$target$home/orvel" fetch -q "$checkout" "$head"
  fi
  git -c safe.directory="$target$home/orvel" -C "$target$home/orvel" -c advice.detachedHead=false checkout -q "$head"
  /usr/sbin/chroot "$target" chown -R "$user:" "$home/orvel"
}
clone_for root /root
clone_for "$person" "/home/$person"
echo "fresh-machine: $head cloned for root and $person"

# login USER COMMAND: the words that run COMMAND from USER's login shell in the clone, with no
# locale variable, into the array `login`.
login() {
  login=(/usr/sbin/chroot "$target" /usr/bin/env -i TERM=dumb /bin/su - "$1" -c
    "unset LANG LANGUAGE LC_ALL; cd ~/orvel && $2")
}

results=()
record() {
  results+=("$1")
  echo "fresh-machine: $1"
}

# USER's app processes inside the root.
app_pids() {
  local p uid
  uid=$(/usr/sbin/chroot "$target" id -u "$1")
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$target" ] || continue
    [ "$(stat -c %u "$p" 2>/dev/null)" = "$uid" ] || continue
    case "$(readlink "$p/exe" 2>/dev/null)" in */bin/orvel-app) echo "${p#/proc/}" ;; esac
  done
}

# The run command ends only when the app does: it passes when the app is still up a while after
# it started; then everything it started is stopped.
run_command() {
  local user=$1 round=$2 log="$logs/$1-run-$2.log" pid start rc=0 up=0
  start=$SECONDS
  login "$user" "bash scripts/run.sh"
  setsid "${login[@]}" >"$log" 2>&1 </dev/null &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if [ -n "$(app_pids "$user")" ]; then
      up=$SECONDS
      sleep "$app_seconds"
      break
    fi
    sleep 5
  done
  if [ "$up" -gt 0 ] && kill -0 "$pid" 2>/dev/null && [ -n "$(app_pids "$user")" ]; then
    record "$user: run command, round $round: PASSED (the app was up after $((up - start)) s and still up $app_seconds s later)"
  else
    wait "$pid" || rc=$?
    record "$user: run command, round $round: FAILED (it ended with $rc before the app stayed up; log $log)"
    tail -n 20 "$log" | sed 's/^/    /'
  fi
  kill -TERM -- "-$pid" 2>/dev/null || true
  stop_inside
  wait "$pid" 2>/dev/null || true
}

test_command() {
  local user=$1 round=$2 log="$logs/$1-test-$2.log" rc=0 start=$SECONDS summary
  login "$user" "bash scripts/test.sh"
  # In the background, so a signal to the check is taken at once.
  "${login[@]}" >"$log" 2>&1 </dev/null &
  wait $! || rc=$?
  stop_inside
  # The main run's summary: the sanitized runs' own come after it.
  summary=$(grep -m 1 -E "tests passed, [0-9]+ tests failed" "$log" || true)
  if [ $rc -eq 0 ]; then
    record "$user: test command, round $round: PASSED in $((SECONDS - start)) s (${summary:-no CTest summary})"
  else
    record "$user: test command, round $round: FAILED with $rc in $((SECONDS - start)) s (${summary:-no CTest summary}; log $log)"
    sed -n '/The following tests FAILED/,$p' "$log" | head -n 40 | sed 's/^/    /'
    grep -E "^setup: (failed|try)" "$log" | sed 's/^/    /' || true
  fi
  grep -A200 -E "^skipped tests \(" "$log" | grep -E "^(skipped tests|  )" | head -n 40 | sed 's/^/    /' || true
}

# Every first run before any second one: a first run is what a person meets.
for round in $(seq 1 "$rounds"); do
  for user in root "$person"; do
    run_command "$user" "$round"
    test_command "$user" "$round"
  done
done

echo
echo "fresh-machine: summary ($head, $(/usr/sbin/chroot "$target" cat /etc/debian_version), logs in $logs)"
for r in "${results[@]}"; do echo "  $r"; done
failed=0
for r in "${results[@]}"; do [[ $r == *FAILED* ]] && failed=1; done
exit $failed

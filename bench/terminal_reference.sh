#!/usr/bin/env bash
# The terminal end to end against kitty and xterm: `cat` of the same 50 MB file through a private
# sshd peer (tests/peers/sshd.sh), shown in a 120x40 terminal at 13 pt on one Xvfb server. Ours is
# a terminal tab's session model and view over a real core shell (terminal_throughput --ssh);
# kitty and xterm each run `ssh -t ... cat <file>` with the same key, cipher, key exchange and
# host key, in batch mode, without an agent, against the peer's known_hosts. Every run is timed
# from launch until the last byte is shown and the process ends; the three take turns, the order
# turning each round, for five rounds. Prints our time over kitty's (goal <= 1.0) and over
# xterm's, min/median/max of the rounds. Each side's start is taken off its run: before each run
# the same program is timed from launch to its end with nothing to do (ours: the tab's view shown
# and painted once, terminal_throughput --start-only; kitty and xterm: running `true`), so kitty's
# start in software OpenGL weighs on neither side; the ratio with the starts left in is printed
# too. Exits 1 when the goal is missed, 2 when it cannot run (as a user other than root: the
# peer's sshd switches users).
# Run by hand (never by the test command):  bash bench/terminal_reference.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
bench="$build/bench/terminal_throughput"
[ -x "$bench" ] || { echo "build the terminal_throughput target first ($bench)" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
  echo "terminal_reference: skipped: run it as root (the sshd peer switches users)" >&2
  exit 2
fi

command -v xterm >/dev/null || apt-get install -y -q --no-install-recommends xterm
command -v kitty >/dev/null || apt-get install -y -q --no-install-recommends kitty || true
command -v xvfb-run >/dev/null || apt-get install -y -q --no-install-recommends xvfb xauth

file="${TMPDIR:-/tmp}/orvel-terminal-throughput.txt"
"$bench" --write-only "$file"

state=$(mktemp -d /tmp/orvel-terminal-bench.XXXXXX)
remote_dir=""
cleanup() {
  bash "$here/tests/peers/sshd.sh" stop "$state/sshd" >/dev/null 2>&1 || true
  [ -n "$remote_dir" ] && rm -rf "$remote_dir"
  rm -rf "$state"
}
trap cleanup EXIT
bash "$here/tests/peers/sshd.sh" start "$state/sshd" >"$state/sshd.out" 2>&1 || {
  echo "the sshd peer did not start:" >&2; tail -n 20 "$state/sshd.out" >&2; exit 2; }
peer() { sed -n "s/^$1=//p" "$state/sshd/env"; }
host=$(peer host); port=$(peer port); user=$(peer user)

# One key for both sides: the peer's key of the user, its passphrase taken off in a copy.
key="$state/key"
cp "$(peer key)" "$key"
chmod 0600 "$key"
ssh-keygen -q -p -P "$(peer passphrase)" -N '' -f "$key" >/dev/null
# The host key both sides accept: a pin for ours, known_hosts for OpenSSH's client.
host_key="$(peer host_ed25519)"
printf '[%s]:%s %s\n' "$host" "$port" "$(cut -d' ' -f1,2 "$host_key")" > "$state/known_hosts"
fingerprint=$(ssh-keygen -E sha256 -lf "$host_key" | sed -n 's/.*SHA256:\([^ ]*\).*/\1/p')
while [ $(( ${#fingerprint} % 4 )) -ne 0 ]; do fingerprint="$fingerprint="; done
pin="ssh-ed25519:$(printf %s "$fingerprint" | base64 -d | od -An -tx1 | tr -d ' \n')"

# The file in the user's home, where the server's user may read it.
remote_dir="/home/$user/orvel-terminal-bench-$$"
mkdir -m 0755 "$remote_dir"
remote="$remote_dir/output.txt"
cp "$file" "$remote"
chmod 0644 "$remote"
chown -R "$user" "$remote_dir"

# What our session negotiates with OpenSSH's server: the first of the core's lists that the server
# offers (core/ssh/sshpins.cpp); OpenSSH's client is held to the same.
ssh_cmd=(ssh -F /dev/null -t -p "$port" -l "$user"
  -o BatchMode=yes -o IdentitiesOnly=yes -o IdentityAgent=none -o "IdentityFile=$key"
  -o "UserKnownHostsFile=$state/known_hosts" -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes
  -o HostKeyAlgorithms=ssh-ed25519 -o Ciphers=aes128-gcm@openssh.com -o KexAlgorithms=curve25519-sha256
  -o Compression=no -o ControlMaster=no -o ControlPath=none -o ForwardAgent=no -o ForwardX11=no
  -o "SendEnv=LANG LC_*" "$host" cat "$remote")
# The same command must sign in and read the file before anything is timed.
"${ssh_cmd[@]/#-t/-T}" >/dev/null 2>"$state/ssh-check.err" </dev/null || {
  echo "OpenSSH's ssh could not read the file through the peer:" >&2; cat "$state/ssh-check.err" >&2; exit 2; }

rounds=${ORVEL_BENCH_ROUNDS:-5}
printf '%q ' "${ssh_cmd[@]}" > "$state/ssh-command"
xvfb-run -a -s "-screen 0 1920x1200x24" bash -c '
  set -euo pipefail
  bench=$1 state=$2 rounds=$3 host=$4 port=$5 user=$6 key=$7 pin=$8 remote=$9
  ssh_line=$(cat "$state/ssh-command")
  now() { date +%s%N; }
  # kitty needs OpenGL 3.3: under Xvfb that is Mesa in software.
  kitty_run() {
    LIBGL_ALWAYS_SOFTWARE=1 kitty --config NONE -o "font_family=DejaVu Sans Mono" -o font_size=13 \
      -o initial_window_width=120c -o initial_window_height=40c -o remember_window_size=no \
      sh -c "$1" >>"$state/kitty.log" 2>&1
  }
  kitty_ok=0
  if command -v kitty >/dev/null; then
    kitty_run "echo started > $state/kitty-started" &
    started=$!
    for _ in $(seq 600); do kill -0 $started 2>/dev/null || break; sleep 0.2; done
    kill $started 2>/dev/null || true
    wait $started 2>/dev/null || true
    [ -s "$state/kitty-started" ] && kitty_ok=1
  fi
  echo "kitty $kitty_ok" >&2
  # One run of a side, timed: ours with the given arguments, kitty and xterm running the given
  # command; the run writes its status where this reads it.
  timed() {
    local label=$1 t0 t1
    shift
    rm -f "$state/status"
    t0=$(now)
    case ${label%-start} in
      ours) QT_QPA_PLATFORM=xcb "$bench" "$@" >&2 && echo 0 > "$state/status" ;;
      kitty) kitty_run "$1; echo \$? > $state/status" ;;
      xterm) xterm -geometry 120x40 -fa "DejaVu Sans Mono" -fs 13 -e sh -c "$1; echo \$? > $state/status" ;;
    esac
    t1=$(now)
    [ "$(cat "$state/status" 2>/dev/null)" = 0 ] || { echo "$label: the run failed" >&2; exit 2; }
    echo "$label $((t1 - t0))"
  }
  # One side: its start alone (the same program with nothing to do), then its run.
  side() {
    case $1 in
      ours) timed ours-start --start-only
            timed ours --ssh "$host" "$port" "$user" "$key" "$pin" "$remote" ;;
      *) timed "$1-start" true
         timed "$1" "$ssh_line" ;;
    esac
  }
  sides=(ours xterm)
  [ $kitty_ok -eq 1 ] && sides=(ours kitty xterm)
  for round in $(seq 0 $((rounds - 1))); do
    n=${#sides[@]}
    for i in $(seq 0 $((n - 1))); do side "${sides[$(( (i + round) % n ))]}"; done
    echo round
  done
' _ "$bench" "$state" "$rounds" "$host" "$port" "$user" "$key" "$pin" "$remote" > "$state/times" 2> "$state/runs.log" || {
  echo "a run failed:" >&2; tail -n 30 "$state/runs.log" >&2; exit 2; }
grep -q '^kitty 1$' "$state/runs.log" || {
  echo "kitty could not start on this machine under Xvfb (it needs OpenGL 3.3; Mesa's llvmpipe did not give it):" >&2
  tail -n 15 "$state/kitty.log" >&2 2>/dev/null || true; }

# Seconds per side and the ratio of each round (our time over the other's), min/median/max. The
# TABLE lines are the rows of the benchmark table (scripts/bench.sh).
awk -v mb="$(stat -c %s "$file")" '
  function median(a, n,   i, j, t, b) {
    for (i = 1; i <= n; i++) b[i] = a[i]
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (b[j] < b[i]) { t = b[i]; b[i] = b[j]; b[j] = t }
    return n % 2 ? b[(n + 1) / 2] : (b[n / 2] + b[n / 2 + 1]) / 2
  }
  function spread(a, n,   i, lo, hi) {
    lo = a[1]; hi = a[1]
    for (i = 2; i <= n; i++) { if (a[i] < lo) lo = a[i]; if (a[i] > hi) hi = a[i] }
    return sprintf("%.2f\t%.2f\t%.2f", lo, median(a, n), hi)
  }
  function slashed(s) { gsub(/\t/, "/", s); return s }
  # Each round: the run less the start, per side; also with the starts left in.
  $1 == "round" {
    n++
    o[n] = t["ours"] - t["ours-start"]; k[n] = t["kitty"] - t["kitty-start"]; x[n] = t["xterm"] - t["xterm-start"]
    os[n] = t["ours-start"]; ks[n] = t["kitty-start"]; xs[n] = t["xterm-start"]
    rawx[n] = t["ours"] / t["xterm"]; if (t["kitty"] > 0) rawk[n] = t["ours"] / t["kitty"]
    next
  }
  { t[$1] = $2 / 1e9 }
  END {
    for (i = 1; i <= n; i++) { rx[i] = o[i] / x[i]; if (k[i] > 0) rk[i] = o[i] / k[i] }
    printf "%d rounds, %.1f MB through sshd, seconds from launch to the end less the start (median):\n", n, mb / 1e6
    printf "orvel terminal: %.2f s (start %.2f s)\n", median(o, n), median(os, n)
    printf "xterm:          %.2f s (start %.2f s; ours / xterm min/median/max %s; starts left in %s)\n", median(x, n), median(xs, n), slashed(spread(rx, n)), slashed(spread(rawx, n))
    if (k[1] > 0) {
      m = median(rk, n); met = m <= 1.0 ? "met" : "MISSED"
      printf "kitty:          %.2f s (start %.2f s; ours / kitty min/median/max %s, goal <= 1.0 %s; starts left in %s)\n", median(k, n), median(ks, n), slashed(spread(rk, n)), met, slashed(spread(rawk, n))
      printf "TABLE\tterminal 50 MB through sshd, time less the start, ours / kitty\t%.2f s\tkitty %.2f s\t%s\tratio <= 1.0\t%s\n", median(o, n), median(k, n), spread(rk, n), met
    } else {
      met = "MISSED"
      printf "kitty:          could not start (goal <= 1.0 not measured)\n"
      printf "TABLE\tterminal 50 MB through sshd, time less the start, ours / kitty\t%.2f s\tkitty could not start\t-\t-\t-\tratio <= 1.0\tMISSED\n", median(o, n)
    }
    printf "TABLE\tterminal 50 MB through sshd, time less the start, ours / xterm\t%.2f s\txterm %.2f s\t%s\t-\t-\n", median(o, n), median(x, n), spread(rx, n)
    exit(met == "met" ? 0 : 1)
  }' "$state/times"

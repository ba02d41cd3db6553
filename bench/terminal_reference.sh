#!/usr/bin/env bash
# Compares the terminal widget's throughput with xterm's on the same machine: one Xvfb server,
# the same 50 MB file, both timed from launch until the last byte is shown and the process ends,
# taking turns for five rounds. Exits 1 when the goal is missed.
# Run by hand (never by the test command):  bash bench/terminal_reference.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
bench="$build/bench/terminal_throughput"
[ -x "$bench" ] || { echo "build the terminal_throughput target first ($bench)" >&2; exit 1; }

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ! command -v xterm >/dev/null; then
  $SUDO apt-get install -y -q --no-install-recommends xterm
fi
command -v xvfb-run >/dev/null || $SUDO apt-get install -y -q --no-install-recommends xvfb xauth

file="${TMPDIR:-/tmp}/orvel-terminal-throughput.txt"
"$bench" --write-only "$file"
bytes=$(stat -c %s "$file")

# Both on one server, taking turns for five rounds, timed the same way.
rounds=${ORVEL_BENCH_ROUNDS:-5}
xvfb-run -a -s "-screen 0 1920x1200x24" bash -c '
  set -euo pipefail
  now() { date +%s%N; }
  for _ in $(seq "$3"); do
    t0=$(now); QT_QPA_PLATFORM=xcb "$1" --read-loop "$2" >&2; t1=$(now)
    xterm -geometry 120x40 -fa "DejaVu Sans Mono" -fs 13 -e cat "$2"; t2=$(now)
    echo "$((t1 - t0)) $((t2 - t1))"
  done
' _ "$bench" "$file" "$rounds" > "${TMPDIR:-/tmp}/orvel-terminal-reference.times"

# Rates in MB/s; the ratio of each round is ours over xterm's (goal: at least 0.5). The last line
# is the row of the benchmark table (scripts/bench.sh).
awk -v b="$bytes" '
  function median(a, n,   i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { n++; om[n] = b / 1e6 / ($1 / 1e9); tm[n] = b / 1e6 / ($2 / 1e9); r[n] = om[n] / tm[n]; q[n] = r[n] }
  END {
    o = median(om, n); t = median(tm, n); m = median(r, n)
    lo = q[1]; hi = q[1]; for (i = 2; i <= n; i++) { if (q[i] < lo) lo = q[i]; if (q[i] > hi) hi = q[i] }
    met = m >= 0.5 ? "met" : "MISSED"
    printf "orvel terminal: %.2f MB/s\nxterm:          %.2f MB/s\nratio:          %.2f (goal >= 0.5) %s\n", o, t, m, met
    printf "TABLE\tterminal 50 MB, rate ours / xterm\t%.2f MB/s\txterm %.2f MB/s\t%.2f\t%.2f\t%.2f\tratio >= 0.5\t%s\n", o, t, lo, m, hi, met
    exit(met == "met" ? 0 : 1)
  }' "${TMPDIR:-/tmp}/orvel-terminal-reference.times"

#!/usr/bin/env bash
# Compares the terminal widget's throughput with xterm's on the same machine: one Xvfb server,
# the same 50 MB file, both timed from launch until the last byte is shown and the process ends.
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

# Both runs on one server, one after the other, timed the same way.
xvfb-run -a -s "-screen 0 1920x1200x24" bash -c '
  set -euo pipefail
  now() { date +%s%N; }
  t0=$(now); QT_QPA_PLATFORM=xcb "$1" --read-loop "$2" >&2; t1=$(now)
  xterm -geometry 120x40 -fa "DejaVu Sans Mono" -fs 13 -e cat "$2"; t2=$(now)
  echo "$((t1 - t0)) $((t2 - t1))"
' _ "$bench" "$file" > "${TMPDIR:-/tmp}/orvel-terminal-reference.times"

read -r ours theirs < "${TMPDIR:-/tmp}/orvel-terminal-reference.times"
awk -v b="$bytes" -v o="$ours" -v t="$theirs" 'BEGIN {
  om = b / 1e6 / (o / 1e9); tm = b / 1e6 / (t / 1e9);
  printf "orvel terminal: %.2f MB/s\nxterm:          %.2f MB/s\nratio:          %.2f (goal >= 0.5)\n", om, tm, om / tm
}'

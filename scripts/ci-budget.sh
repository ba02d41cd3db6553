#!/usr/bin/env bash
# The cold two-core budget (not run by the test command): runs the test command as CI does
# (CI=true) from a fresh clone, with an empty compiler cache, on two cores, and prints each
# phase's seconds.
#   scripts/ci-budget.sh [revision]     (default HEAD; the clone and its log stay in /tmp)
# ORVEL_BUDGET_CPUS picks two other cores (default 0,1), to measure two revisions side by side.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rev=$(git -C "$root" rev-parse "${1:-HEAD}")
work=$(mktemp -d /tmp/orvel-budget.XXXXXX)
git clone -q --no-checkout "$root" "$work/src"
git -C "$work/src" checkout -q --detach "$rev"
mkdir "$work/ccache"
log="$work/test.log"
echo "ci-budget: $rev in $work (load before: $(cut -d' ' -f1-3 /proc/loadavg))"

start=$SECONDS
rc=0
(cd "$work/src" && CI=true CCACHE_DIR="$work/ccache" taskset -c "${ORVEL_BUDGET_CPUS:-0,1}" bash scripts/test.sh) >"$log" 2>&1 || rc=$?
wall=$((SECONDS - start))

# test.sh ends with "durations: <phase> N s, ..." and, where it counts them, "translation units: ...".
grep -E '^(durations|translation units)' "$log" | tr ',' '\n' | sed -e 's/^ *//' || true
echo "wall: $wall s ($((wall / 60)) min $((wall % 60)) s), exit $rc, load after: $(cut -d' ' -f1-3 /proc/loadavg)"
# Processor time as well: on a shared machine other work stretches the two cores' wall time,
# far less the processor time the run itself needs. The second line of `times` is the children's.
# (`times` runs in this shell: in a pipeline it would be a child's, with no children of its own.)
times > "$work/times"
read -r user sys < <(tail -1 "$work/times" | sed -E 's/([0-9]+)m([0-9.]+)s/\1 \2/g' |
  awk '{printf "%.0f %.0f\n", $1 * 60 + $2, $3 * 60 + $4}')
echo "cpu: user $user s, sys $sys s: $(((user + sys) / 120)) min on two fully used cores"
echo "log: $log"
exit $rc

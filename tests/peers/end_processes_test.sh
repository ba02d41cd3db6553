#!/usr/bin/env bash
# A peer's stop signals only the processes it started: the number of one that ended while the
# stop waited, given to another process at once (in a private PID namespace, where the next
# number can be chosen), leaves that other process running. Exit 77 (skipped) when not root:
# the namespace needs it.
set -uo pipefail
src=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "skipped: a PID namespace needs root"; exit 77; }
unshare --pid --fork --mount-proc true 2>/dev/null || { echo "skipped: no PID namespace here"; exit 77; }
exec unshare --pid --fork --mount-proc bash -s "$src" <<'INNER'
set -uo pipefail
. "$1/lib.sh"
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; fail=1; fi; }

# One that ignores TERM and ends on its own half a second later, while the stop waits.
bash -c 'trap "" TERM; sleep 0.5' &
victim=$!
sleep 0.1
end_processes 50 0.1 "$victim" &
stopper=$!
wait "$victim"
# The ended process's number goes to a new one at once.
echo $((victim - 1)) > /proc/sys/kernel/ns_last_pid
sleep 30 &
other=$!
check "the new process got the ended one's number" '[ "$other" = "$victim" ]'
wait "$stopper"
check "the stop ends as soon as its own process has ended" 'true'
check "the process that got the number still runs" 'kill -0 "$other" 2>/dev/null'
kill "$other" 2>/dev/null

# A process that ends on TERM is ended; one that ignores it is killed after the waits.
sleep 30 &
plain=$!
bash -c 'trap "" TERM; sleep 30' &
stubborn=$!
sleep 0.1
end_processes 5 0.1 "$plain" "$stubborn" "" 999999
check "a process that ends on TERM has ended" '! kill -0 "$plain" 2>/dev/null'
check "a process that ignores TERM was killed" '! kill -0 "$stubborn" 2>/dev/null || grep -q "^State:.*Z" /proc/$stubborn/status'
exit $fail
INNER

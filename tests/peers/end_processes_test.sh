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

# One that ignores TERM and ends on its own a moment later, while the stop waits; its number
# goes to a new process at once. The stop's own helpers start processes too and may take the
# number first: then the round is tried again.
reused=0
for round in 1 2 3 4 5; do
  bash -c 'trap "" TERM; sleep 0.5' &
  victim=$!
  sleep 0.1
  end_processes 50 0.1 "$victim" &
  stopper=$!
  wait "$victim"
  echo $((victim - 1)) > /proc/sys/kernel/ns_last_pid
  sleep 30 &
  other=$!
  wait "$stopper"
  if [ "$other" = "$victim" ]; then
    reused=1
    check "the process that got the number still runs" 'kill -0 "$other" 2>/dev/null'
    kill "$other" 2>/dev/null
    wait "$other" 2>/dev/null
    break
  fi
  kill "$other" 2>/dev/null
  wait "$other" 2>/dev/null
done
check "a new process got an ended one's number" '[ $reused = 1 ]'

# A process that ends on TERM is ended by it; one that ignores it is killed after the waits;
# empty and unknown numbers are passed over.
sleep 30 &
plain=$!
ready=$(mktemp -u /tmp/orvel-end-processes.XXXXXX)
bash -c 'trap "" TERM; : > "$1"; sleep 30' _ "$ready" &
stubborn=$!
for _ in $(seq 1 100); do [ -e "$ready" ] && break; sleep 0.05; done
end_processes 5 0.1 "$plain" "$stubborn" "" 999999
wait "$plain"
plainStatus=$?
wait "$stubborn"
stubbornStatus=$?
rm -f "$ready"
check "a process that ends on TERM was ended by it" '[ $plainStatus = 143 ]'
check "a process that ignores TERM was killed" '[ $stubbornStatus = 137 ]'
exit $fail
INNER

#!/usr/bin/env bash
# Installs what is missing, builds, then runs every test; the integration tests start their
# servers on loopback through CTest fixtures and stop them afterwards.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"
start=$SECONDS

bash "$root/scripts/setup.sh" --test
setup_done=$SECONDS

# A peer left running by an interrupted run is stopped whatever happens.
stop_peers() {
  for helper in "$root"/tests/peers/*.sh; do
    name=$(basename "$helper" .sh)
    [ "$name" = lib ] && continue
    [ -d "$build_dir/peers/$name" ] && "$helper" stop "$build_dir/peers/$name" >/dev/null 2>&1 || true
  done
}
trap stop_peers EXIT

werror=OFF
[ "${CI:-}" = true ] && werror=ON
# Only what the tests need: every test executable and what it links (orvel_tests), no
# benchmarks, app or command-line tool.
tu_report=""
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVEL_WERROR=$werror \
    -DORVEL_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" >/dev/null
build_in "$build_dir" orvel_tests
built=$SECONDS
ccache --show-stats 2>/dev/null | grep -E 'Hits|Misses' | head -4 || true

rc=0
(cd "$build_dir" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600) || rc=$?
tested=$SECONDS

# The connection core's unit tests and the app's core-call executor once more under
# AddressSanitizer and UBSan, and the once-trusted pins under ThreadSanitizer: each in a folder
# of its own that keeps its flags between runs, building only those targets (through the same
# compiler cache).
sanitized_run() {
  local dir=$1 option=$2 pattern=$3 label=$4; shift 4
  local t0=$SECONDS
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -D"$option"=ON -DORVEL_WERROR=$werror \
      -DORVEL_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" >/dev/null &&
    build_in "$dir" "$@" || return 1
  local t1=$SECONDS
  (cd "$dir" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600 -R "$pattern" -L "$label") || rc=1
  phases+="$(basename "$dir") build $((t1 - t0)) s, $(basename "$dir") tests $((SECONDS - t1)) s, "
}
phases=""
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
sanitized_run "$build_dir-asan" ORVEL_SANITIZE '^(core_|connect_executor$)' unit core_unit_tests connect_executor || rc=1
# The SSH dials from many threads need their sshd peer, which the fixture starts in that folder.
sanitized_run "$build_dir-tsan" ORVEL_SANITIZE_THREAD '^(connect_once_trusted|core_ssh_threads|core_ssh_exec_threads)$' '.' \
  connect_once_trusted core_ssh_threads core_ssh_exec_threads || rc=1
done_at=$SECONDS
echo "translation units: ${tu_report%, } (in the build/compiled this run)"
echo "durations: setup $((setup_done - start)) s, build $((built - setup_done)) s, tests $((tested - built)) s, ${phases}total $((done_at - start)) s"
exit $rc

#!/usr/bin/env bash
# Installs what is missing, builds, then runs every test; the integration tests start their
# servers on loopback through CTest fixtures and stop them afterwards.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"
start=$SECONDS

bash "$root/scripts/setup.sh" --test
setup_done=$SECONDS

# Every tracked source in the one format; the list names each file that is not.
if ! bash "$root/scripts/format.sh" --check; then
  echo "format: run bash scripts/format.sh to format the tree" >&2
  exit 1
fi

# What the tests, the builds and their tools make in the temporary folder goes into one folder of
# this run (like /tmp: anyone may write, each removes only their own), removed at the end.
run_tmp=$(mktemp -d /tmp/orvel-run.XXXXXX)
chmod 1777 "$run_tmp"
export TMPDIR="$run_tmp"

# A peer left running by an interrupted run is stopped whatever happens.
stop_peers() {
  for helper in "$root"/tests/peers/*.sh; do
    name=$(basename "$helper" .sh)
    [ "$name" = lib ] && continue
    [ -d "$build_dir/peers/$name" ] && "$helper" stop "$build_dir/peers/$name" >/dev/null 2>&1 || true
  done
  rm -rf "$run_tmp"
}
trap stop_peers EXIT

werror=OFF
# CI builds every unit cold: debug information costs it compile time (about 5 % of a test batch)
# and nobody steps through its binaries; a developer's run keeps line tables for backtraces.
debug_flags="-O0 -g1"
# The fuzz targets stay optimised for a developer's long runs in the same folder; CI only replays.
fuzz_flags=""
if [ "${CI:-}" = true ]; then
  werror=ON
  debug_flags="-O0 -g0"
  fuzz_flags="-O0 -g0"
fi
# The tests' build: every test executable and what it links (orvel_tests) first; the benchmarks
# (orvel_benchmarks) build in the same folder beside the tests, at the lowest priority, so a
# change that breaks one fails here rather than in the run command, which builds them too.
tu_report=""
cmake -S "$root" -B "$build_dir" -G Ninja "${compilers[@]}" -DCMAKE_BUILD_TYPE=Debug -DORVEL_WERROR=$werror \
    -DORVEL_BUILD_BENCH=ON -DCMAKE_CXX_FLAGS_DEBUG="$debug_flags" >/dev/null
# The headers the change touches, and those that include one, compile on their own (no header
# image, no batch neighbour); the check of every header is scripts/header-check.sh, by hand.
bash "$root/scripts/header-check.sh" -j "$(nproc)" --changed "${ORVEL_HEADER_BASE:-HEAD^1}" "$build_dir"
build_in "$build_dir" orvel_tests
built=$SECONDS
ccache --show-stats 2>/dev/null | grep -E 'Hits|Misses' | head -4 || true

# The sanitizer builds compile while the tests run: most tests wait on servers and timers, and
# at the lowest priority the compiler takes only the processor time the tests leave. Each
# sanitizer folder keeps its flags between runs and builds only its targets, through the same
# compiler cache. The connection core's unit tests, the app's core-call executor, the editor closed
# while its test runs, the grid's slots that hand it new inputs while they run, and the
# spatial value readers' fuzz loop and the library export file's reader run again under
# AddressSanitizer and UBSan; the once-trusted pins, the SSH dials from many threads and a
# query's rows decoded beside the core under ThreadSanitizer; then the parsers' fuzz targets
# (libFuzzer) build, and their corpora replay once the tests are done.
sanitizer_log="$build_dir/sanitizer-builds.log"
sanitizer_build() {
  local dir=$1 option=$2; shift 2
  local t0=$SECONDS
  cmake -S "$root" -B "$dir" -G Ninja "${compilers[@]}" -DCMAKE_BUILD_TYPE=Debug -D"$option"=ON -DORVEL_WERROR=$werror \
      -DORVEL_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="$debug_flags" >/dev/null &&
    build_in "$dir" "$@" || return 1
  echo "phase: $(basename "$dir") build $((SECONDS - t0)) s"
}
(
  renice -n 19 -p "$BASHPID" >/dev/null
  t0=$SECONDS
  build_in "$build_dir" orvel_benchmarks && echo "phase: benchmarks build $((SECONDS - t0)) s" &&
  sanitizer_build "$build_dir-asan" ORVEL_SANITIZE core_unit_tests connect_executor connect_editor_close database_geometry database_grid_handlers database_tab_connect library_archive_reader scm_git_tab_model scm_svn_tab_model &&
    sanitizer_build "$build_dir-tsan" ORVEL_SANITIZE_THREAD connect_once_trusted files_session_threads files_transfer_threads core_ssh_threads core_ssh_exec_threads core_xfer_smb_threads automation_session_pool_threads database_session_threads &&
    fuzz_started=$SECONDS &&
    ORVEL_FUZZ_FLAGS="$fuzz_flags" ORVEL_FUZZ_BUILD_DIR="$build_dir-fuzz" bash "$root/scripts/fuzz.sh" --build &&
    echo "phase: $(basename "$build_dir-fuzz") build $((SECONDS - fuzz_started)) s"
) >"$sanitizer_log" 2>&1 &
sanitizer_pid=$!

# One busy test per core: on two cores, four at a time starved the peers' logins and replies past
# the tests' waits (five peer tests failed in a cold two-core run). Tests that mostly wait
# (tests/waiting_tests.txt: about 1,500 of 2,600 test-seconds at a third of a core or less) need
# no core of their own, so twice as many tests run as there are cores and each busy one takes a
# core's slot of the resource file; the sanitizer builds take the processor time that is left.
jobs=$(nproc)
[ "$jobs" -lt 2 ] && jobs=2
resources="$build_dir/ctest-resources.json"
printf '{"version": {"major": 1, "minor": 0}, "local": [{"cpus": [{"id": "0", "slots": %d}]}]}\n' "$jobs" >"$resources"
rc=0
results="$build_dir/ctest-results.xml"
rm -f "$results"
(cd "$build_dir" && ctest --output-on-failure --parallel "$((2 * jobs))" --resource-spec-file "$resources" --timeout 600 \
  --output-junit "$results") || rc=$?
tested=$SECONDS
# Each skipped test with the reason it gave ("orvel-test-skip: ..."), which CTest's own summary leaves out.
[ -f "$results" ] && python3 "$root/scripts/skipped_tests.py" "$results" || true

sanitizers_built=0
wait "$sanitizer_pid" && sanitizers_built=1
cat "$sanitizer_log"
waited=$SECONDS
if [ $sanitizers_built = 0 ]; then
  echo "the benchmark or sanitizer builds failed (log above)"
  rc=1
fi
tu_report+=$(grep -E '^translation units: ' "$sanitizer_log" | sed -E 's/^translation units: ([^ ]+) .*: ([0-9]+) in the build, ([0-9]+) compiled this run/\1 \2\/\3, /' | tr -d '\n' || true)
phases=$(grep -E '^phase: ' "$sanitizer_log" | sed -E 's/^phase: (.*)$/\1 (during the tests), /' | tr -d '\n' || true)

sanitized_tests() {
  local dir=$1 pattern=$2 label=$3
  local t0=$SECONDS
  (cd "$dir" && ctest --output-on-failure --parallel "$jobs" --timeout 600 -R "$pattern" -L "$label") || rc=1
  phases+="$(basename "$dir") tests $((SECONDS - t0)) s, "
}
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
if [ $sanitizers_built = 1 ]; then
  sanitized_tests "$build_dir-asan" '^(core_|connect_executor$|connect_editor_close$|database_geometry$|database_grid_handlers$|database_tab_connect$|library_archive_reader$|scm_git_tab_model$)' unit
  # The SSH dials from many threads need their sshd peer, which the fixture starts in that folder.
  sanitized_tests "$build_dir-tsan" '^(connect_once_trusted|files_session_threads|files_transfer_threads|core_ssh_threads|core_ssh_exec_threads|core_xfer_smb_threads|automation_session_pool_threads|database_session_threads)$' '.'
  # Every fuzz target once over its committed corpus: any crash or sanitizer report fails.
  t0=$SECONDS
  ORVEL_FUZZ_BUILD_DIR="$build_dir-fuzz" bash "$root/scripts/fuzz.sh" --replay || rc=1
  phases+="$(basename "$build_dir-fuzz") replay $((SECONDS - t0)) s, "
fi
done_at=$SECONDS
echo "translation units: ${tu_report%, } (in the build/compiled this run)"
echo "durations: setup $((setup_done - start)) s, build $((built - setup_done)) s, tests $((tested - built)) s, waiting for the sanitizer builds $((waited - tested)) s, ${phases}total $((done_at - start)) s"
exit $rc

#!/usr/bin/env bash
# Runs the parsers' fuzz targets (fuzz/) for longer than the test command's replay, by hand.
#   scripts/fuzz.sh [target] [seconds]     every target when none is named; 120 seconds each
#   scripts/fuzz.sh --build                only builds them (build-fuzz/, clang with AddressSanitizer and UBSan)
#   scripts/fuzz.sh --replay               each target once over its committed corpus (the test command's check)
# New inputs that reach further are kept in build-fuzz/corpus-work/<target>; an input that
# crashes lands in build-fuzz/artifacts/ and ends the run with an error. To keep an input for
# the replay, copy it into fuzz/corpus/<target>/.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"
fuzz_dir="${ORVEL_FUZZ_BUILD_DIR:-$root/build-fuzz}"

# Configured once (ninja configures again when a CMakeLists.txt changes), so several runs of
# this script can share the folder; they build one at a time (two ninjas in one folder break
# its log).
fuzz_build() {
  mkdir -p "$fuzz_dir"
  exec 9>"$fuzz_dir/.build-lock"
  flock 9
  # ORVEL_FUZZ_FLAGS, when given, sets the folder's optimisation and debug flags; otherwise they
  # stay as the folder has them (-O1 -g1 in a new one).
  if [ ! -f "$fuzz_dir/build.ninja" ] || [ -n "${ORVEL_FUZZ_FLAGS:-}" ]; then
    cmake -S "$root/fuzz" -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${compilers[@]}" \
      ${ORVEL_FUZZ_FLAGS:+"-DORVEL_FUZZ_FLAGS=$ORVEL_FUZZ_FLAGS"} >/dev/null
  fi
  build_in "$fuzz_dir"
  flock -u 9
}

targets() {
  local d
  for d in "$root"/fuzz/corpus/*/; do basename "$d"; done
}

# Each input once; a crash, a sanitizer report, a broken expectation or an input slower than
# 30 seconds fails.
replay() {
  local rc=0 t
  mkdir -p "$fuzz_dir/artifacts"
  for t in $(targets); do
    if ! "$fuzz_dir/fuzz_$t" -runs=0 -timeout=30 -artifact_prefix="$fuzz_dir/artifacts/$t-" \
        "$root/fuzz/corpus/$t" >"$fuzz_dir/replay-$t.log" 2>&1; then
      echo "fuzz replay: $t failed (log: $fuzz_dir/replay-$t.log)"
      tail -n 40 "$fuzz_dir/replay-$t.log"
      rc=1
    fi
  done
  return $rc
}

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
case "${1:-}" in
  --build) fuzz_build; exit ;;
  --replay) fuzz_build >/dev/null; replay; exit ;;
esac

only="${1:-}"
seconds="${2:-120}"
fuzz_build >/dev/null
mkdir -p "$fuzz_dir/artifacts"
rc=0
for t in $(targets); do
  [ -n "$only" ] && [ "$t" != "$only" ] && continue
  work="$fuzz_dir/corpus-work/$t"
  mkdir -p "$work"
  log="$fuzz_dir/fuzz-$t.log"
  # The work folder comes first: libFuzzer writes new inputs only into the first folder. Inputs
  # stay under 8 KiB (longer seeds are read cut), so a long seed does not slow every mutation;
  # the replay still runs them whole.
  if "$fuzz_dir/fuzz_$t" -max_total_time="$seconds" -max_len=8192 -timeout=30 -print_final_stats=1 \
      -artifact_prefix="$fuzz_dir/artifacts/$t-" "$work" "$root/fuzz/corpus/$t" >"$log" 2>&1; then
    status=ok
  else
    status="FAILED (log: $log)"
    rc=1
  fi
  execs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
  echo "fuzz: $t ${seconds} s, ${execs:-?} executions, $status"
done
[ -n "$only" ] && [ ! -d "$root/fuzz/corpus/$only" ] && { echo "fuzz: no target named $only"; exit 2; }
exit $rc

#!/usr/bin/env bash
# The test command's list of skipped tests (scripts/skipped_tests.py) over a real CTest report:
# each skipped test with the reason it printed, a test skipped by its exit code with its last
# line, and no test that ran or was disabled.
#   skipped_tests_test.sh <source dir>
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; echo "--- the list:"; cat "$work/list"; exit 1; }

mkdir -p "$work/p"
cat >"$work/p/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(skips NONE)
enable_testing()
add_test(NAME by_peer COMMAND sh -c "echo starting; echo 'orvel-test-skip: the sshd peer runs only as root (sshd switches users)' >&2")
set_tests_properties(by_peer PROPERTIES SKIP_REGULAR_EXPRESSION "orvel-test-skip: ")
add_test(NAME by_code COMMAND sh -c "echo 'skipped: no PID namespace here'; exit 77")
set_tests_properties(by_code PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME ran COMMAND sh -c "echo 'orvel-test-skip: only a word in its output'; exit 0")
add_test(NAME off COMMAND true)
set_tests_properties(off PROPERTIES DISABLED TRUE)
CMAKE
cmake -S "$work/p" -B "$work/b" >/dev/null
(cd "$work/b" && ctest --output-junit "$work/report.xml" >/dev/null) || true
python3 "$src/scripts/skipped_tests.py" "$work/report.xml" >"$work/list"

grep -qx 'skipped tests (2), each with its reason:' "$work/list" || fail "the count is wrong"
grep -qx '  by_peer: the sshd peer runs only as root (sshd switches users)' "$work/list" || fail "by_peer's reason"
grep -qx '  by_code: skipped: no PID namespace here - SKIP_RETURN_CODE=77' "$work/list" || fail "by_code's reason"
! grep -q '  ran:\|  off:' "$work/list" || fail "a test that was not skipped is listed"

# A report that cannot be read is said so, and the command goes on.
echo '<testsuite' >"$work/broken.xml"
python3 "$src/scripts/skipped_tests.py" "$work/broken.xml" >"$work/list"
grep -q '^skipped tests: the report .* could not be read' "$work/list" || fail "a broken report"
echo "ok"

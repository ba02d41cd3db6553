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
configure_and_build Debug -DORVEL_WERROR=$werror -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1"
built=$SECONDS
ccache --show-stats 2>/dev/null | grep -E 'Hits|Misses' | head -4 || true

rc=0
(cd "$build_dir" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600) || rc=$?

# The connection core's unit tests once more under AddressSanitizer and UBSan (only those targets).
asan_dir="$build_dir-asan"
{ cmake -S "$root" -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVEL_SANITIZE=ON -DORVEL_WERROR=$werror \
    -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" >/dev/null &&
  cmake --build "$asan_dir" --parallel "$(nproc)" --target core_unit_tests &&
  (cd "$asan_dir" && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --output-on-failure --parallel "$(nproc)" --timeout 600 -R '^core_' -L unit); } || rc=1
done_at=$SECONDS
echo "durations: setup $((setup_done - start)) s, build $((built - setup_done)) s, tests $((done_at - built)) s, total $((done_at - start)) s"
exit $rc

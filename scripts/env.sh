# Build settings shared by the run and test commands (sourced).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Each command keeps its own build folder (the test command build/, Debug; the run command
# build-run/, RelWithDebInfo), so switching between them rebuilds nothing.
build_dir="${ORVEL_BUILD_DIR:-$root/${orvel_build_folder:-build}}"
# One compiler for every build: clang 16 compiles this project's unity batches about a quarter
# faster than GCC 12 at -O0 (the tests' batches and the app's alike), and its sanitizers and
# libFuzzer come with it. A folder configured earlier with another compiler is configured anew.
compilers=(-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16)
# ccache keeps its cache outside the clone and hashes paths relative to it, so a fresh clone
# in another folder still hits the cache.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/orvel-ccache}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# A header image is hashed through the checksum written beside it (cmake/pch_image.sh), which
# leaves out the folder's name that the image's bytes hold.
export CCACHE_PCH_EXTSUM=true
# A miss reads the compiler's own list of headers (-MD, which every unit has) instead of running
# the preprocessor once more first: a cold build is nearly all misses.
export CCACHE_DEPEND=true
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"

# build_in DIR TARGET... : builds the targets (all when none) in DIR and prints how many
# translation units they hold and how many this run compiled (cache hits included), so growth
# shows in every log.
build_in() {
  local dir=$1; shift
  local targets=() out="$dir/.last-build.log"
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}" | tee "$out"
  local total compiled
  total=$(ninja -C "$dir" -t commands "$@" | grep -c -- ' -c ' || true)
  compiled=$(grep -cE '^\[[0-9]+/[0-9]+\] Building (C|CXX) object' "$out" || true)
  echo "translation units: $(basename "$dir") ${*:-all}: $total in the build, $compiled compiled this run"
  tu_report+="$(basename "$dir") $total/$compiled, "
}

# configure_and_build TYPE [cmake options...]: configures build_dir and builds everything.
configure_and_build() {
  local type=$1; shift
  cmake -S "$root" -B "$build_dir" -G Ninja "${compilers[@]}" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  build_in "$build_dir"
}

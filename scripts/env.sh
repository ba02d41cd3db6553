# Build settings shared by the run and test commands (sourced).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir="${ORVEL_BUILD_DIR:-$root/build}"
# ccache keeps its cache outside the clone and hashes paths relative to it, so a fresh clone
# in another folder still hits the cache.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/orvel-ccache}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"

configure_and_build() {
  local type=$1; shift
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  cmake --build "$build_dir" --parallel "$(nproc)"
}

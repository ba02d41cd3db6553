#!/usr/bin/env bash
# Installs what is missing, builds and starts Orvel on a local library
# (under Xvfb when there is no display).
set -euo pipefail
orvel_build_folder=build-run
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$root/scripts/setup.sh"
configure_and_build RelWithDebInfo -DORVEL_BUILD_TESTS=OFF
app="$build_dir/bin/orvel-app"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "$app" "$@"
fi
exec "$app" "$@"

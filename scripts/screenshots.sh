#!/usr/bin/env bash
# Pictures of the main window as the app-drive test walks through it, then of a file-store tab as
# the browser-drive test uses it against the sshd peer: the app runs on real X11 windows under a
# virtual display of 1600 × 1000, and the screen is saved after every step, so open menus, popups
# and sheets show. Usage: scripts/screenshots.sh [output folder]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"

out="${1:-$build_dir/screenshots}"
mkdir -p "$out"
out=$(cd "$out" && pwd)
cmake -S "$root" -B "$build_dir" -G Ninja "${compilers[@]}" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build_dir" --parallel 3 --target shell_app_drive files_browser_drive
rm -f "$out"/*.png
# Both run as their X11 CTest tests (the browser drive's fixture starts and stops sshd), one
# after the other.
ORVEL_SCREENSHOT_DIR="$out" ctest --test-dir "$build_dir" --output-on-failure \
  -R '^(shell_app_drive_x11|files_browser_drive_x11)$'
echo "screenshots in $out:"
ls "$out"

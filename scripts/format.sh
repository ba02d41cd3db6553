#!/usr/bin/env bash
# Formats every C and C++ source the repository tracks with .clang-format at the root.
#   scripts/format.sh           formats the files in place
#   scripts/format.sh --check   changes nothing; lists each file that is not formatted and fails
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
tool=clang-format-16
mode=(-i)
[ "${1:-}" = "--check" ] && mode=(--dry-run --Werror)
# Only tracked files: build folders and unpacked dependencies are never formatted.
git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
  xargs -0 -r -n 64 -P "$(nproc)" "$tool" --style=file "${mode[@]}"

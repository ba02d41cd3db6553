#!/usr/bin/env bash
# Runs the highlighter benchmark against Debian's reference highlighter, installing it when
# missing (never with its update option, which downloads definitions).
# Run by hand (never by the test command):  bash bench/highlight_reference.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-bench}"
bench="$build/bench/highlight_bench"
[ -x "$bench" ] || { echo "build the highlight_bench target first ($bench)" >&2; exit 1; }

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ! command -v kate-syntax-highlighter >/dev/null; then
  $SUDO apt-get install -y -q --no-install-recommends libkf5syntaxhighlighting-tools
fi
exec "$bench"

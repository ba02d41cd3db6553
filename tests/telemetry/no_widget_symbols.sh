#!/bin/sh
# Fails when the static library given calls into QWidget, QApplication or another widget class:
# a model library must link without the widgets.
set -eu
lib=$1
[ -f "$lib" ] || { echo "no such library: $lib" >&2; exit 2; }
found=$(nm -C --undefined-only "$lib" | grep -E ' (QWidget|QApplication|QDialog|QMainWindow|QAbstractButton|QLayout)::' | sort -u || true)
if [ -n "$found" ]; then
  echo "widget symbols used by $(basename "$lib"):"
  echo "$found"
  exit 1
fi
echo "no widget symbols in $(basename "$lib")"

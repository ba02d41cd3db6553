#!/bin/sh
# Compiler launcher of the targets that make a header image: runs the compile (the rest of the
# command line) and, when it made an image, writes the image's checksum beside it (<image>.sum).
#   pch_image.sh SOURCE_DIR BUILD_DIR COMMAND...
# Written in the image's own step and removed before it, so a unit never reads a stale one.
set -eu
src=$1 bin=$2
shift 2
out='' dep='' image=false prev=''
for arg; do
  case $prev in
    -o) out=$arg ;;
    -MF) dep=$arg ;;
  esac
  [ "$arg" = -emit-pch ] && image=true
  prev=$arg
done
$image || exec "$@"
rm -f "$out.sum"
"$@"
exec cmake -DIMAGE="$out" -DDEPFILE="$dep" -DSOURCE_DIR="$src" -DBUILD_DIR="$bin" \
  -P "$(dirname "$0")/pch_sum.cmake" -- "$@"

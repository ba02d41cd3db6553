#!/usr/bin/env bash
# The header image's checksum (cmake/pch_image.sh): the compiler cache serves a unit whose image
# has the same checksum, so two images made from the same inputs in two folders must agree, and
# any change to a header they read, or a failed make, must never leave a checksum that agrees.
#   pch_sum_test.sh <source dir> <c++ compiler>
set -euo pipefail
src=$1 cxx=$2
launcher="$src/cmake/pch_image.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# make FOLDER: one image in FOLDER (a build folder, its name in the command and depfile), from a
# header that includes one in a folder whose name has a space.
make_image() {
  local bin=$1
  (cd "$bin" && "$launcher" "$work/src" "$bin" "$cxx" -I"$bin/inc dir" -x c++-header -Xclang -emit-pch \
    -MD -MT img.pch -MF img.pch.d -o img.pch -c "$bin/top.hxx")
}
folder() {
  mkdir -p "$1/inc dir"
  printf '#include "inner.h"\ninline int top() { return inner(); }\n' >"$1/top.hxx"
  printf 'inline int inner() { return %s; }\n' "$2" >"$1/inc dir/inner.h"
}
folder "$work/a" 1
folder "$work/b b" 1
make_image "$work/a"
make_image "$work/b b"
[ -s "$work/a/img.pch" ] || fail "no image made"
[ "$(cat "$work/a/img.pch.sum")" = "$(cat "$work/b b/img.pch.sum")" ] || fail "the same inputs in two folders differ"
cmp -s "$work/a/img.pch" "$work/b b/img.pch" && fail "the images themselves should differ (they name their folders)"

# A header's content changes: the checksum changes.
folder "$work/c" 2
make_image "$work/c"
[ "$(cat "$work/a/img.pch.sum")" != "$(cat "$work/c/img.pch.sum")" ] || fail "a changed header kept the checksum"

# A failed make leaves no checksum behind, and fails.
printf 'inline int inner() { return ; }\n' >"$work/a/inc dir/inner.h"
make_image "$work/a" 2>/dev/null && fail "a broken header made an image"
[ ! -e "$work/a/img.pch.sum" ] || fail "a failed make left the old checksum"

# A unit that makes no image passes through and writes nothing.
printf 'int f() { return 0; }\n' >"$work/c/unit.cpp"
(cd "$work/c" && "$launcher" "$work/src" "$work/c" "$cxx" -MD -MF unit.o.d -o unit.o -c unit.cpp)
[ -s "$work/c/unit.o" ] && [ ! -e "$work/c/unit.o.sum" ] || fail "a plain unit was not compiled as given"
echo "pch checksum: ok"

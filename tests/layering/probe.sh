#!/bin/bash
# probe.sh <compiler> <probe folder>...: in each folder, own.cpp must preprocess with flags.rsp
# (an include that resolves is all the layering decides),
# and upper.cpp (a higher area's header), widget.cpp (<QWidget>) and qtwidgets.cpp
# (<QtWidgets/QWidget>) must each fail, for the reason named, not for another.
# A header that is not found reads "X: No such file or directory" from GCC and "'X' file not
# found" from clang.
compiler=$1
shift
failed=0
for dir in "$@"; do
    area=$(basename "$dir")
    area_failed=0
    upper=$(head -n1 "$dir/expect.txt")
    if ! out=$("$compiler" @"$dir/flags.rsp" -E -o /dev/null "$dir/own.cpp" 2>&1); then
        echo "FAIL $area: its own and a lower area's header do not resolve:"
        echo "$out" | head -n 20
        failed=1
        continue
    fi
    check() {  # check <probe> <text the error must hold> [<the other compiler's text>]
        local out
        if out=$("$compiler" @"$dir/flags.rsp" -E -o /dev/null "$dir/$1" 2>&1); then
            echo "FAIL $area: $1 resolves"
            area_failed=1
        elif ! grep -qF -- "$2" <<<"$out" && ! { [ -n "${3:-}" ] && grep -qF -- "$3" <<<"$out"; }; then
            echo "FAIL $area: $1 fails, but not with \"$2\":"
            echo "$out" | head -n 20
            area_failed=1
        fi
    }
    check upper.cpp "$upper: No such file or directory" "'$upper' file not found"
    check widget.cpp "QWidget: No such file or directory" "'QWidget' file not found"
    check qtwidgets.cpp "a model library includes no widget"
    if [ $area_failed -eq 0 ]; then
        echo "ok $area: its own header resolves; $upper and widgets are refused"
    else
        failed=1
    fi
done
exit $failed

#pragma once

// Points calls a loaded library makes into the C library at functions of ours instead: the
// library's own slots for them (its global offset table) are rewritten, nothing else in the
// process changes. A slot is changed only while it still holds the C library's own function,
// so someone else's replacement stays theirs. x86-64 only; elsewhere nothing is bound.

#include <cstddef>
#include <span>
#include <string_view>

namespace qx {

struct LibraryCall {
    std::string_view name;  // the C library's function, NUL-terminated
    void* ours;             // with the same signature
};

// Binds each of the library's slots for those calls; answers how many slots lead to ours now.
int bindLibraryCalls(void* library, std::span<const LibraryCall> calls);
// How many of the library's slots for those calls lead to ours, changing none.
int libraryCallsBound(void* library, std::span<const LibraryCall> calls);

}  // namespace qx

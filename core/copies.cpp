#include "copies.h"

#include "library_binding.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstring>

namespace qx {

namespace {

// Under the C library's switch to its string instruction (2 KiB and up on the processors where
// it is slow at some alignments).
constexpr size_t kCopyPiece = 2048;

using CheckedCopy = void* (*)(void*, const void*, size_t, size_t);

CheckedCopy checkedOriginal() {
    static const auto original = reinterpret_cast<CheckedCopy>(::dlsym(RTLD_DEFAULT, "__memcpy_chk"));
    return original;
}

void* boundCopy(void* dst, const void* src, size_t n) {
    copyBytes(dst, src, n);
    return dst;
}

// A fortified copy past its destination's room is the C library's to refuse (it ends the
// process with its message), as it was before the binding.
void* boundCheckedCopy(void* dst, const void* src, size_t n, size_t room) {
    if (n > room) return checkedOriginal()(dst, src, n, room);
    copyBytes(dst, src, n);
    return dst;
}

const LibraryCall kCopies[] = {{"memcpy", reinterpret_cast<void*>(&boundCopy)},
                               {"memmove", reinterpret_cast<void*>(&boundCopy)},
                               {"__memcpy_chk", reinterpret_cast<void*>(&boundCheckedCopy)}};

}  // namespace

void copyBytes(void* dst, const void* src, size_t n) {
    auto* d = static_cast<char*>(dst);
    const auto* s = static_cast<const char*>(src);
    if (n <= kCopyPiece) {
        std::memmove(d, s, n);
        return;
    }
    const uintptr_t from = reinterpret_cast<uintptr_t>(s), to = reinterpret_cast<uintptr_t>(d);
    if (to > from && to - from < n) {
        // The destination overlaps the source's end: the pieces go from the back.
        size_t left = n;
        for (; left > kCopyPiece; left -= kCopyPiece)
            std::memmove(d + left - kCopyPiece, s + left - kCopyPiece, kCopyPiece);
        std::memmove(d, s, left);
        return;
    }
    for (; n > kCopyPiece; n -= kCopyPiece, d += kCopyPiece, s += kCopyPiece) std::memmove(d, s, kCopyPiece);
    std::memmove(d, s, n);
}

int bindLibraryCopies(void* library) {
    if (!checkedOriginal()) return 0;
    return bindLibraryCalls(library, kCopies);
}

int libraryCopiesBound(void* library) { return libraryCallsBound(library, kCopies); }

}  // namespace qx

#pragma once

// Copies that keep their speed at every alignment. On some processors the C library's copy of a
// few kilobytes or more (a string instruction) runs about twenty times slower when the
// destination sits a little past the source's cache-line alignment, which buffers fed from a
// socket hit about half the time; pieces under the size at which it switches take its vector
// loop, which is fast at every alignment.

#include <cstddef>

namespace qx {

// Copies n bytes from src to dst; the two may overlap, in either direction.
void copyBytes(void* dst, const void* src, size_t n);

// Binds a loaded library's calls of the C library's copies (memcpy, memmove, __memcpy_chk) to
// copyBytes, so the copies inside it keep their speed too. Only slots that still hold the C
// library's own function are changed; a library it cannot read is left as it is. Answers how
// many slots now lead to copyBytes.
int bindLibraryCopies(void* library);
// How many of the library's slots of those copies lead to copyBytes, changing none.
int libraryCopiesBound(void* library);

}  // namespace qx

#pragma once

// Gives the pages of freed memory back to the system. After building something large by appends
// and copies, the allocator keeps the freed blocks resident for reuse that may never come.
#ifdef __GLIBC__
#include <malloc.h>
#endif

inline void returnFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

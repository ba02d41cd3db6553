#pragma once
// What the long-line memory tests share: one generated line and the process's resident size.
#include <QString>

#include <unistd.h>

#include <cstdio>

namespace compare_memory {

// About `size` characters of minified script on one line, the same every run.
inline QString minified(qsizetype size) {
    static const char* const pieces[] = {"var ",    "function", "(a,b)", "{return ", "a+b",    ";}",   "x1=",   "0x1f",
                                         "\"str\"", ",",        "if(",   "){",       "}else{", "null", "this.", "q"};
    QString out;
    out.reserve(size + 16);
    unsigned seed = 7;
    while (out.size() < size) {
        seed = seed * 1103515245u + 12345u;
        out += QLatin1String(pieces[(seed >> 16) % 16]);
    }
    return out;
}

inline long residentKiB() {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return -1;
    const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
    std::fclose(statm);
    return read == 2 ? resident * (::sysconf(_SC_PAGESIZE) / 1024) : -1;
}

}  // namespace compare_memory

#pragma once

// The line tables of the diff model and the patch writer: where a text's lines start, made at
// their size once, with ids of lines (FirstIndexIds) that hold no copy or view of a line, so two
// files cost a few bytes a line: a fresh process pays for every page it touches.
#include "compare/diff/ViewIds.h"

#include <QByteArrayView>
#include <QStringView>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <sys/mman.h>
#include <unistd.h>

// Asks the system for the pages of a buffer about to be written in one call rather than one
// fault each, which is most of a fresh process's cost of a large buffer. Only the whole pages
// inside it; a system without the call simply faults them in as they are written.
inline void prefaultForWriting(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::size_t kWorthIt = 64 * 1024;
    if (bytes < kWorthIt) return;
    const auto page = std::size_t(::sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

#ifdef __SSE2__
// Bit k set where bytes[k] is a line feed, for 64 bytes.
inline std::uint64_t lineFeedMask(const char* bytes) {
    const __m128i lf = _mm_set1_epi8('\n');
    const auto block = [&](int at) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        return std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(b, lf))));
    };
    return block(0) | block(16) << 16 | block(32) << 32 | block(48) << 48;
}
#endif

// Calls `found(offset)` for each line feed of bytes[from, size), in order: 64 bytes at a time,
// as a call to memchr for each short line costs more than the scan itself.
template <typename Found>
void forEachLineFeed(const char* bytes, qsizetype from, qsizetype size, Found&& found) {
    qsizetype at = from;
#ifdef __SSE2__
    for (; at + 64 <= size; at += 64)
        for (std::uint64_t mask = lineFeedMask(bytes + at); mask != 0; mask &= mask - 1)
            found(at + std::countr_zero(mask));
#endif
    for (; at < size; ++at)
        if (bytes[at] == '\n') found(at);
}

inline std::size_t countLineFeeds(const char* bytes, qsizetype from, qsizetype size) {
    std::size_t count = 0;
    qsizetype at = from;
#ifdef __SSE2__
    for (; at + 64 <= size; at += 64) count += std::size_t(std::popcount(lineFeedMask(bytes + at)));
#endif
    for (; at < size; ++at) count += bytes[at] == '\n';
    return count;
}

// Where each line of `text` starts from `from` on, then one past the end plus one: line k runs
// from starts[k] to starts[k + 1] - 1. Every line feed cuts, and the piece after the last one is
// a line too (so a text ending with a line feed ends with an empty line). Counted first, so the
// table is allocated once at its size.
inline std::vector<qsizetype> lineStarts(QByteArrayView text, qsizetype from = 0) {
    std::vector<qsizetype> starts;
    starts.reserve(countLineFeeds(text.data(), from, text.size()) + 2);
    starts.push_back(from);
    forEachLineFeed(text.data(), from, text.size(), [&starts](qsizetype at) { starts.push_back(at + 1); });
    starts.push_back(text.size() + 1);
    return starts;
}

inline std::vector<qsizetype> lineStarts(QStringView text, qsizetype from = 0) {
    std::size_t count = 1;
    for (qsizetype at = text.indexOf(u'\n', from); at >= 0; at = text.indexOf(u'\n', at + 1)) ++count;
    std::vector<qsizetype> starts;
    starts.reserve(count + 1);
    starts.push_back(from);
    for (qsizetype at = text.indexOf(u'\n', from); at >= 0; at = text.indexOf(u'\n', at + 1)) starts.push_back(at + 1);
    starts.push_back(text.size() + 1);
    return starts;
}

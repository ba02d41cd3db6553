#pragma once

// Reading a fuzzer's bytes as a few choices and a payload, the same way in every target.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace fuzzinput {

struct Input {
    const std::uint8_t* data;
    std::size_t size;

    // The first byte (0 when there is none), consumed.
    std::uint8_t choice() {
        if (size == 0) return 0;
        const std::uint8_t c = *data;
        ++data;
        --size;
        return c;
    }
    std::string_view rest() const { return {reinterpret_cast<const char*>(data), size}; }
    QByteArray bytes() const { return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)); }
    // As UTF-8, or as raw UTF-16 units (lone surrogates included) when `units` is set.
    QString text(bool units) const {
        if (!units) return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
        // Copied: after a choice the bytes are no longer aligned for 16-bit reads.
        QString s(qsizetype(size / 2), Qt::Uninitialized);
        std::memcpy(s.data(), data, (size / 2) * 2);
        return s;
    }
};

}  // namespace fuzzinput

// A broken expectation ends the run like a crash, so libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stderr, "%s:%d: expectation failed: %s\n", __FILE__, __LINE__, #cond);                        \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

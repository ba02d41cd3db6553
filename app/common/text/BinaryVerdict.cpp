/*
 * Judges from the head of some data whether it can be edited as text, and words the refusal. A
 * byte-order mark settles the matter first, then NUL bytes, then the share of control bytes.
 */
#include "common/text/BinaryVerdict.h"

#include "common/text/TextCodec.h"

namespace {

constexpr qsizetype sampleSize = 8192;

}  // namespace

QString explanation(BinaryVerdict verdict) {
    switch (verdict) {
    case BinaryVerdict::containsNullBytes:
        return QStringLiteral("It contains NUL bytes, which means it is binary data rather than text.");
    case BinaryVerdict::undecodable:
        return QStringLiteral("Its bytes don't decode as text in any encoding Orvel can save back safely.");
    case BinaryVerdict::controlCharacterDensity:
        return QStringLiteral("It is mostly control characters, which means it is binary data rather than text.");
    }
    return {};
}

bool looksLikeUTF16WithoutBOM(const QByteArray& sample) {
    const qsizetype n = sample.size();
    if (n < 16) return false;
    const qsizetype pairs = n / 2;
    qsizetype zeroFirst = 0, zeroSecond = 0;
    // An odd last byte is left out, in step with the rounded-down pair count.
    for (qsizetype i = 0; i + 1 < n; i += 2) {
        if (sample[i] == '\0') ++zeroFirst;
        if (sample[i + 1] == '\0') ++zeroSecond;
    }
    const qsizetype larger = std::max(zeroFirst, zeroSecond), smaller = std::min(zeroFirst, zeroSecond);
    // With 16 bytes, 8 zeros on one side give 1.0 and pass, while 7 give 0.875 and fail.
    return smaller == 0 && double(larger) / double(pairs) > 0.9;
}

std::optional<BinaryVerdict> binaryVerdict(const QByteArray& data) {
    if (data.isEmpty()) return std::nullopt;
    const QByteArray sample = data.left(sampleSize);
    // Must come before the NUL test, since marked UTF-16 text is usually full of zero bytes.
    if (detectByteOrderMark(sample)) return std::nullopt;
    if (sample.contains('\0'))
        return looksLikeUTF16WithoutBOM(sample) ? std::nullopt : std::optional(BinaryVerdict::containsNullBytes);
    qsizetype controls = 0;
    for (const char c : sample) {
        const auto b = static_cast<unsigned char>(c);
        // Tab, line feed, form feed and carriage return are ordinary in text. Bytes from 0x80 up
        // don't count either, so UTF-8 letters never weigh against a file.
        if (b >= 0x01 && b <= 0x1F && b != 0x09 && b != 0x0A && b != 0x0C && b != 0x0D) ++controls;
    }
    // More than a tenth, compared in whole numbers: exactly a tenth is still text.
    if (controls * 10 > sample.size()) return BinaryVerdict::controlCharacterDensity;
    return std::nullopt;
}

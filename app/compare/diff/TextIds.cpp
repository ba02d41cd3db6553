#include "compare/diff/TextIds.h"

#include <QHashFunctions>

#include <unicode/unorm2.h>

#include <cstring>

namespace {

const UNormalizer2* nfcInstance() {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    return U_FAILURE(status) ? nullptr : nfc;
}

}  // namespace

bool isCanonical(QStringView text) {
    const UNormalizer2* nfc = nfcInstance();
    if (!nfc) return true;
    UErrorCode status = U_ZERO_ERROR;
    const auto length = static_cast<int32_t>(text.size());
    const int32_t prefix = unorm2_spanQuickCheckYes(nfc, reinterpret_cast<const UChar*>(text.utf16()), length, &status);
    return U_FAILURE(status) || prefix == length;
}

QString canonicalText(QStringView text) {
    const UNormalizer2* nfc = nfcInstance();
    if (!nfc) return text.toString();
    const auto* source = reinterpret_cast<const UChar*>(text.utf16());
    const auto length = static_cast<int32_t>(text.size());
    QString out(text.size() + 16, Qt::Uninitialized);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t written = unorm2_normalize(nfc, source, length, reinterpret_cast<UChar*>(out.data()),
                                                 static_cast<int32_t>(out.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(written);
            continue;
        }
        if (U_FAILURE(status)) break;
        out.resize(written);
        return out;
    }
    return text.toString();
}

std::uint32_t seededHash(const unsigned char* p, std::size_t n, std::uint64_t seed, std::uint64_t highMask,
                         bool& ascii) {
    // Two lanes of words, each its own chain of multiplications, so one does not wait for the
    // other; the last bytes are read as two words that may overlap (or fewer bytes), without a
    // call to memcpy.
    std::uint64_t h = seed ^ (n * 0x9E3779B97F4A7C15ull);
    std::uint64_t g = ~seed;
    std::uint64_t high = 0;
    while (n >= 16) {
        std::uint64_t w0, w1;
        std::memcpy(&w0, p, 8);
        std::memcpy(&w1, p + 8, 8);
        high |= w0 | w1;
        h = (h ^ w0) * 0xff51afd7ed558ccdull;
        g = (g ^ w1) * 0xc4ceb9fe1a85ec53ull;
        h ^= h >> 29;
        g ^= g >> 31;
        p += 16;
        n -= 16;
    }
    std::uint64_t w = 0, v = 0;
    if (n >= 8) {
        std::memcpy(&w, p, 8);
        std::memcpy(&v, p + n - 8, 8);
    } else if (n >= 4) {
        std::uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        w = lo | std::uint64_t(hi) << 32;
    } else if (n > 0) {
        w = std::uint64_t(p[0]) | std::uint64_t(p[n / 2]) << 8 | std::uint64_t(p[n - 1]) << 16;
    }
    high |= w | v;
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    g = (g ^ v) * 0xc4ceb9fe1a85ec53ull;
    h ^= g ^ (h >> 32);
    h *= 0x9E3779B97F4A7C15ull;
    ascii = (high & highMask) == 0;
    return std::uint32_t(h >> 32);
}

namespace {

// A text's UTF-16 units hashed as bytes; also whether every unit is ASCII, which needs no
// normalising.
std::uint32_t hashOf(QStringView text, std::uint64_t seed, bool& ascii) {
    return seededHash(reinterpret_cast<const unsigned char*>(text.utf16()), std::size_t(text.size()) * 2, seed,
                      0xFF80FF80FF80FF80ull, ascii);
}

}  // namespace

TextIds::TextIds(std::size_t expected) : seed_(QHashSeed::globalSeed()), ids_(expected) {}

int TextIds::idOf(QStringView text) {
    if (!isCanonical(text)) {
        normalized_.push_back(canonicalText(text));
        text = normalized_.back();
    }
    bool ascii = false;
    return ids_.find(text, hashOf(text, seed_, ascii));
}

std::vector<int> TextIds::idsOf(std::span<const QStringView> texts) {
    // A one-character ASCII text (most of a minified line's punctuation and names) takes the id
    // the table gave it the first time, without a hash or a look-up.
    const auto single = [](QStringView text) { return text.size() == 1 && text[0].unicode() < 128; };
    // Normalised stand-ins for the few texts not already canonical, by position.
    std::vector<std::pair<std::size_t, QStringView>> replaced;
    std::vector<std::uint32_t> hashes(texts.size());
    for (std::size_t k = 0; k < texts.size(); ++k) {
        QStringView text = texts[k];
        if (single(text) && singles_[text[0].unicode()] >= 0) continue;
        bool ascii = false;
        hashes[k] = hashOf(text, seed_, ascii);
        if (!ascii && !isCanonical(text)) {
            normalized_.push_back(canonicalText(text));
            text = normalized_.back();
            replaced.emplace_back(k, text);
            hashes[k] = hashOf(text, seed_, ascii);
        }
    }
    // No room made for every text: words repeat, and a table sized for each token of a long
    // line would be megabytes of empty slots; a table sized for every text up front needs none.
    std::vector<int> ids(texts.size());
    constexpr std::size_t ahead = 16;
    auto next = replaced.begin();
    for (std::size_t k = 0; k < texts.size(); ++k) {
        if (k + ahead < texts.size() && !single(texts[k + ahead])) ids_.prefetch(hashes[k + ahead]);
        QStringView text = texts[k];
        if (single(text)) {
            int& id = singles_[text[0].unicode()];
            if (id < 0) id = ids_.find(text, hashes[k]);
            ids[k] = id;
            continue;
        }
        if (next != replaced.end() && next->first == k) text = (next++)->second;
        ids[k] = ids_.find(text, hashes[k]);
    }
    return ids;
}

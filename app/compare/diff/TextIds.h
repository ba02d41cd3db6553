#pragma once

// Texts compared under canonical equivalence become small integer ids, so the edit-script
// search compares ints. Used by the aligner, the word spans and the patch writer.
#include "compare/diff/ViewIds.h"

#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

// The NFC form of a text.
QString canonicalText(QStringView text);
// True when the text is already in that form (every ASCII text): a quick check, no allocation.
bool isCanonical(QStringView text);

// Bytes hashed a word at a time under the process's hash seed (crafted lines cannot plan their
// collisions); `ascii` tells whether no byte meets `highMask` (the non-ASCII bits of a word).
std::uint32_t seededHash(const unsigned char* bytes, std::size_t size, std::uint64_t seed, std::uint64_t highMask,
                         bool& ascii);

// Ids of texts (ViewIds) under canonical equivalence. The views handed in must outlive the
// table; normalised copies are kept by the table itself.
class TextIds {
public:
    explicit TextIds(std::size_t expected = 0);
    // Equal ids for canonically equivalent texts.
    int idOf(QStringView text);
    // The same for many texts at once, fetching their slots ahead.
    std::vector<int> idsOf(std::span<const QStringView> texts);

private:
    std::uint64_t seed_;
    ViewIds<QStringView> ids_;
    std::deque<QString> normalized_;
    // The ids of one-character ASCII texts met so far, -1 for none yet.
    std::array<int, 128> singles_ = [] {
        std::array<int, 128> none{};
        none.fill(-1);
        return none;
    }();
};

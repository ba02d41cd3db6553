#pragma once

// Texts compared under canonical equivalence become small integer ids, so the edit-script
// search compares ints. Used by the aligner, the word spans and the patch writer.
#include <QString>
#include <QStringView>

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

// The NFC form of a text.
QString canonicalText(QStringView text);
// True when the text is already in that form (every ASCII text): a quick check, no allocation.
bool isCanonical(QStringView text);

// An open-addressing table over views: one slot array of (hash, id) pairs, so a lookup costs
// one probe sequence in a small array and one comparison. The views handed in must outlive
// the table; normalised copies are kept by the table itself.
class TextIds {
public:
    explicit TextIds(std::size_t expected = 0);
    // Equal ids for canonically equivalent texts.
    int idOf(QStringView text);
    // The same for many texts at once, fetching their slots ahead: a table of a large file
    // does not fit the cache, and each lookup would wait for memory in turn.
    std::vector<int> idsOf(std::span<const QStringView> texts);

private:
    struct Slot {
        std::uint32_t hash;
        std::int32_t id;  // -1: empty
    };
    void grow();
    int find(QStringView text, std::uint32_t hash);

    std::uint64_t seed_;
    std::vector<QStringView> texts_;  // by id
    std::vector<Slot> slots_;
    std::deque<QString> normalized_;
};

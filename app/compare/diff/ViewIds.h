#pragma once

// Ids of views in order of first appearance, equal views sharing one: an open-addressed array
// of (hash, id) slots, so a lookup costs one probe sequence in a small array and one
// comparison. The caller hashes (the canonical texts and the patch's exact lines hash apart);
// the views must outlive the table.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

template <typename View>
class ViewIds {
public:
    explicit ViewIds(std::size_t expected) {
        slots_.assign(std::bit_ceil(std::max<std::size_t>(16, expected * 2)), Slot{0, -1});
        texts_.reserve(expected);
    }

    // The view's id, a new one when no equal view came before.
    int find(View text, std::uint32_t hash) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.id < 0) {
                slot = {hash, std::int32_t(texts_.size())};
                texts_.push_back(text);
                if (texts_.size() * 2 > slots_.size()) grow();
                return int(texts_.size() - 1);
            }
            if (slot.hash == hash && texts_[std::size_t(slot.id)] == text) return slot.id;
        }
    }

    // Room for that many more views, so the slots stay put while they go in.
    void reserveFor(std::size_t more) {
        while ((texts_.size() + more) * 2 > slots_.size()) grow();
    }
    // Starts fetching the slot a later find of that hash reads first: a table of a large file
    // does not fit the cache, and each lookup would wait for memory in turn.
    void prefetch(std::uint32_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }

private:
    struct Slot {
        std::uint32_t hash;
        std::int32_t id;  // -1: empty
    };
    void grow() {
        std::vector<Slot> bigger(slots_.size() * 2, Slot{0, -1});
        const std::size_t mask = bigger.size() - 1;
        for (const Slot& slot : slots_) {
            if (slot.id < 0) continue;
            std::size_t at = slot.hash & mask;
            while (bigger[at].id >= 0) at = (at + 1) & mask;
            bigger[at] = slot;
        }
        slots_.swap(bigger);
    }

    std::vector<Slot> slots_;
    std::vector<View> texts_;  // by id
};

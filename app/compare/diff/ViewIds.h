#pragma once

// The diff model's id tables: open-addressed arrays of (hash, number) slots, so a lookup costs
// one probe sequence in a small array and one comparison. The caller hashes (the canonical
// texts and the patch's exact lines hash apart).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

// Ids of items the caller numbers: an item's id is the number of the first item equal to it.
// The caller says whether two items are equal, so the table keeps no item itself (the diff's
// lines are numbered by position, the old side's first, and cost no copy or view each).
class FirstIndexIds {
public:
    // Room for `expected` distinct items before the table grows.
    explicit FirstIndexIds(std::size_t expected)
        : slots_(std::bit_ceil(std::max<std::size_t>(16, expected + expected / 3 + 1)), Slot{0, -1}) {}

    // The id of an item whose hash is `hash`: the number of an equal item found before (which
    // `equalTo(number)` tells), or else `index`, the number the item takes as a new one.
    template <typename Equal>
    int find(std::int32_t index, std::uint32_t hash, Equal&& equalTo) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.index < 0) {
                slot = {hash, index};
                // At most three in four slots taken, so a probe ends soon.
                if (++used_ * 4 > slots_.size() * 3) grow();
                return index;
            }
            if (slot.hash == hash && equalTo(slot.index)) return slot.index;
        }
    }

    // Starts fetching the slot a later find of that hash reads first: a table of a large file
    // does not fit the cache, and each lookup would wait for memory in turn.
    void prefetch(std::uint32_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }

private:
    struct Slot {
        std::uint32_t hash;
        std::int32_t index;  // -1: empty
    };
    void grow() {
        std::vector<Slot> bigger(slots_.size() * 2, Slot{0, -1});
        const std::size_t mask = bigger.size() - 1;
        for (const Slot& slot : slots_) {
            if (slot.index < 0) continue;
            std::size_t at = slot.hash & mask;
            while (bigger[at].index >= 0) at = (at + 1) & mask;
            bigger[at] = slot;
        }
        slots_.swap(bigger);
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// Ids of views in order of first appearance, equal views sharing one; the views must outlive
// the table.
template <typename View>
class ViewIds {
public:
    explicit ViewIds(std::size_t expected) : ids_(expected) { texts_.reserve(expected); }

    // The view's id, a new one when no equal view came before.
    int find(View text, std::uint32_t hash) {
        const auto next = std::int32_t(texts_.size());
        const int id =
            ids_.find(next, hash, [&](std::int32_t earlier) { return texts_[std::size_t(earlier)] == text; });
        if (id == next) texts_.push_back(text);
        return id;
    }

    void prefetch(std::uint32_t hash) const { ids_.prefetch(hash); }

private:
    FirstIndexIds ids_;
    std::vector<View> texts_;  // by id
};

#pragma once

// The one edit-script search of the diff model: a greedy shortest script over two arrays of
// interned ids, with fixed tie-breaks so that the rows built from it are the same every time.
// Pure, any thread.
#include <cstddef>
#include <vector>

struct EditScript {
    std::vector<char> removed;   // one flag per old position
    std::vector<char> inserted;  // one flag per new position
};

// How far one search may go. A search keeps every pass's frontier to read the script back, so
// its memory grows with the square of its passes: past `exactPasses` the search stops at its
// furthest point and the rest is found by searches of at most `stepPasses` passes each.
struct EditBudget {
    std::size_t exactPasses = 4096;
    std::size_t stepPasses = 512;
};

// Ids are small non-negative numbers, as an interning table hands them out; they are taken by
// value, as the search narrows them in place (a caller that is done with its ids moves them in).
// The shortest script whenever it needs fewer than `budget.exactPasses` edits; otherwise a
// valid script close to the shortest, found in bounded memory.
EditScript editScript(std::vector<int> a, std::vector<int> b, const EditBudget& budget = {});

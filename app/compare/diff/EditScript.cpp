#include "compare/diff/EditScript.h"

#include <algorithm>
#include <cstdint>
#include <span>

namespace {

// One forward search from (x0, y0) over a[x0..n) and b[y0..m), at most `maxPasses` passes.
// Marks its edits and returns the point it read back from: (n, m) when it reached the end,
// otherwise the furthest point of its last pass.
struct Point {
    std::size_t x, y;
};

Point searchFrom(std::span<const int> a, std::span<const int> b, Point from, std::size_t maxPasses, EditScript& out) {
    const auto n = static_cast<std::ptrdiff_t>(a.size() - from.x);
    const auto m = static_cast<std::ptrdiff_t>(b.size() - from.y);
    const int* const pa = a.data() + from.x;
    const int* const pb = b.data() + from.y;
    const auto maxD =
        static_cast<std::ptrdiff_t>(std::min<std::size_t>(maxPasses, static_cast<std::size_t>(n + m) + 1));
    // V over diagonals -maxD-1 .. maxD+1; V[1] = 0 before pass 0. Positions fit 32 bits: a
    // side is at most a few million lines.
    const std::ptrdiff_t offset = maxD + 1;
    std::vector<std::int32_t> v(static_cast<std::size_t>(2 * maxD + 3), 0);
    std::int32_t* const V = v.data() + offset;
    V[1] = 0;
    // The frontier at the start of pass D, diagonals -D+1 .. D-1 (all the read-back needs),
    // stored back to back: pass D holds D values and starts at D(D-1)/2. Pass D writes only
    // the diagonals of its own parity, so it records the others as it goes.
    std::vector<std::int32_t> trace;
    // Reserved, not touched: pages a short search never reaches cost no memory.
    trace.reserve(static_cast<std::size_t>(maxD * (maxD - 1) / 2));
    auto traced = [&](std::ptrdiff_t d, std::ptrdiff_t k) {
        return static_cast<std::ptrdiff_t>(trace[static_cast<std::size_t>(d * (d - 1) / 2 + (k + d - 1) / 2)]);
    };

    std::ptrdiff_t lastPass = -1;
    std::ptrdiff_t endX = -1, endY = -1;
    bool reachedEnd = false;
    for (std::ptrdiff_t d = 0; d < maxD && !reachedEnd; ++d) {
        const std::size_t passStart = trace.size();
        trace.resize(passStart + static_cast<std::size_t>(d));
        std::int32_t* const recorded = trace.data() + passStart;
        lastPass = d;
        for (std::ptrdiff_t k = -d; k <= d; k += 2) {
            if (k + 1 <= d - 1) recorded[(k + d) / 2] = V[k + 1];
            std::ptrdiff_t x = (k == -d || (k != d && V[k - 1] < V[k + 1])) ? V[k + 1] : V[k - 1] + 1;
            std::ptrdiff_t y = x - k;
            while (x < n && y < m && pa[x] == pb[y]) {
                ++x;
                ++y;
            }
            V[k] = static_cast<std::int32_t>(x);
            if (x >= n && y >= m) {
                reachedEnd = true;
                endX = x;
                endY = y;
                break;
            }
        }
    }
    if (!reachedEnd) {
        // The furthest point of the last pass: largest x + y, then the smallest diagonal.
        std::ptrdiff_t best = -1;
        for (std::ptrdiff_t k = -lastPass; k <= lastPass; k += 2) {
            const std::ptrdiff_t x = V[k];
            const std::ptrdiff_t y = x - k;
            if (x > n || y < 0 || y > m) continue;
            if (x + y > best) {
                best = x + y;
                endX = x;
                endY = y;
            }
        }
    }

    std::ptrdiff_t x = endX, y = endY;
    for (std::ptrdiff_t d = lastPass; d >= 1; --d) {
        const std::ptrdiff_t k = x - y;
        const std::ptrdiff_t prevK = (k == -d || (k != d && traced(d, k - 1) < traced(d, k + 1))) ? k + 1 : k - 1;
        const std::ptrdiff_t prevX = traced(d, prevK);
        const std::ptrdiff_t prevY = prevX - prevK;
        while (x > prevX && y > prevY) {
            --x;
            --y;
        }
        if (y != prevY)
            out.inserted[from.y + static_cast<std::size_t>(prevY)] = 1;
        else
            out.removed[from.x + static_cast<std::size_t>(prevX)] = 1;
        x = prevX;
        y = prevY;
    }
    return {from.x + static_cast<std::size_t>(endX), from.y + static_cast<std::size_t>(endY)};
}

// Whether each id is found on the old side (bit 1) and on the new one (bit 2).
std::vector<unsigned char> sidesOfIds(std::span<const int> a, std::span<const int> b) {
    int top = -1;
    for (int id : a) top = std::max(top, id);
    for (int id : b) top = std::max(top, id);
    std::vector<unsigned char> seen(static_cast<std::size_t>(top + 1), 0);
    for (int id : a) seen[static_cast<std::size_t>(id)] |= 1;
    for (int id : b) seen[static_cast<std::size_t>(id)] |= 2;
    return seen;
}

EditScript searchWithin(std::span<const int> a, std::span<const int> b, const EditBudget& budget) {
    EditScript out;
    out.removed.assign(a.size(), 0);
    out.inserted.assign(b.size(), 0);
    const std::size_t exact = std::max<std::size_t>(budget.exactPasses, 2);
    // Two passes at least, so that every search moves on.
    const std::size_t step = std::max<std::size_t>(budget.stepPasses, 2);
    Point at{0, 0};
    std::size_t passes = exact;
    for (;;) {
        at = searchFrom(a, b, at, passes, out);
        if (at.x >= a.size() && at.y >= b.size()) break;
        passes = step;
    }
    return out;
}

}  // namespace

EditScript editScript(std::vector<int> a, std::vector<int> b, const EditBudget& budget) {
    // An id found on one side only is an edit in every script, and no common run passes
    // through it: the search runs over the others alone, and the shortest script of those is
    // the shortest of the whole. A file pair with many changed lines (each new line its own)
    // is thus searched over the lines the two share, which are mostly in the same order.
    const std::vector<unsigned char> seen = sidesOfIds(a, b);
    EditScript out;
    out.removed.assign(a.size(), 0);
    out.inserted.assign(b.size(), 0);
    // Each side keeps its shared ids, in order, in place; the others are marked as edits.
    const auto narrow = [&seen](std::vector<int>& ids, std::vector<char>& edits) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (seen[static_cast<std::size_t>(ids[i])] == 3)
                ids[kept++] = ids[i];
            else
                edits[i] = 1;
        }
        ids.resize(kept);
    };
    narrow(a, out.removed);
    narrow(b, out.inserted);
    const EditScript kept = searchWithin(a, b, budget);
    a = {};
    b = {};
    // The search's marks go to the shared positions, in order.
    const auto spread = [](std::vector<char>& edits, const std::vector<char>& marks) {
        std::size_t k = 0;
        for (char& edit : edits)
            if (!edit) edit = marks[k++];
    };
    spread(out.removed, kept.removed);
    spread(out.inserted, kept.inserted);
    return out;
}

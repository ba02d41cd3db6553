// Longest-matching-block (Ratcliff/Obershelp) line matcher, its bounded stand-in for large or
// repetitive files, and the unified writer.
#include "git/linediff.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

namespace qx::git {

size_t countLineFeeds(std::string_view text) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kLow7 = 0x7f7f7f7f7f7f7f7fULL;
    const char* p = text.data();
    size_t n = text.size(), count = 0;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const uint64_t x = word ^ (kOnes * '\n');  // a zero byte where a line feed was
        // The high bit of each byte set exactly where the byte is zero.
        const uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
        count += static_cast<size_t>(__builtin_popcountll(zero));
    }
    for (; n > 0; ++p, --n) count += *p == '\n';
    return count;
}

std::vector<std::string_view> splitDiffLines(std::string_view text) {
    std::vector<std::string_view> lines;
    // Counted first: growing to millions of views would copy them several times over.
    lines.reserve(countLineFeeds(text) + 1);
    size_t from = 0;
    for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', from)) {
        lines.push_back(text.substr(from, at + 1 - from));
        from = at + 1;
    }
    // The last piece gets a line feed of its own; it is not in the text, so it is kept apart.
    lines.push_back(text.substr(from));
    return lines;
}

namespace {

// The last piece of splitDiffLines lacks its line feed in the text; lines compare as if each
// had one, so the piece "x" equals the piece "x\n".
std::string_view lineKey(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return line;
}

// Work the exact matcher may do on a whole file before the bounded one takes over: enough for
// any ordinary edit, far below what many equal lines make it cost.
constexpr size_t kExactBudgetFloor = 1'000'000;
constexpr size_t kExactStepsPerLine = 16;
// The same inside one region left between anchors.
constexpr size_t kRegionBudgetFloor = 20'000;
// Myers' search in a region stops past this many edits (its trace grows with their square) or
// this much work; the region is then shown as replaced whole.
constexpr size_t kMyersMaxEdits = 2048;
constexpr size_t kMyersWork = 50'000'000;
// Anchoring goes no deeper than this; below, regions go to Myers.
constexpr int kMaxAnchorDepth = 16;

// Every line as a number; equal lines (by their key) share one.
struct LineIds {
    std::vector<int> a, b;
    size_t count = 0;
};

uint64_t load64(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint64_t load32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint64_t mix(uint64_t x, uint64_t y) {
    const unsigned __int128 r = static_cast<unsigned __int128>(x) * y;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

// A line's hash, 16 bytes a step. Seeded per process, so a file cannot be made to collide on
// purpose ahead of time; the numbering never depends on it.
uint64_t lineHash(std::string_view line, uint64_t seed) {
    constexpr uint64_t k1 = 0xa0761d6478bd642fULL, k2 = 0xe7037ed1a0b428dbULL, k3 = 0x8ebc6af09c88c6e3ULL;
    const char* p = line.data();
    size_t n = line.size();
    uint64_t h = seed ^ mix(n ^ k1, k3);
    for (; n > 16; p += 16, n -= 16) h = mix(load64(p) ^ k1 ^ h, load64(p + 8) ^ k2);
    uint64_t x = 0, y = 0;
    if (n >= 8) {
        x = load64(p), y = load64(p + n - 8);
    } else if (n >= 4) {
        x = load32(p), y = load32(p + n - 4);
    } else if (n > 0) {
        x = (uint64_t(uint8_t(p[0])) << 16) | (uint64_t(uint8_t(p[n / 2])) << 8) | uint8_t(p[n - 1]);
    }
    return mix(mix(x ^ k1 ^ h, y ^ k2 ^ line.size()), k3);
}

uint64_t processSeed() {
    static const uint64_t seed = [] {
        try {
            std::random_device device;
            return (uint64_t(device()) << 32) ^ device();
        } catch (...) {
            // No random source: the clock and where this process's data lies still vary.
            static const char here = 0;
            return uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                   uint64_t(reinterpret_cast<uintptr_t>(&here));
        }
    }();
    return seed;
}

// The numbering of lines as one open-addressed table of (hash tag, id) slots, each id's key read
// back from its first line: no allocation per line, a few bytes per distinct one. Both lists
// together stay far below 2^31 lines (the hunk and diff limits).
class LineTable {
public:
    LineTable(const std::vector<std::string_view>& first, const std::vector<std::string_view>& second)
        : first_(first), second_(second), seed_(processSeed()) {
        size_t capacity = 1024;
        while (capacity < 2 * std::max(first.size(), second.size())) capacity *= 2;
        slots_.assign(capacity, Slot{});
        where_.reserve(std::max(first.size(), second.size()));
    }

    uint64_t hashAt(uint32_t k) const { return lineHash(keyAt(k), seed_); }
    // Asks for the slot a hash starts at ahead of its look-up: the table is far larger than
    // the caches, and most look-ups would otherwise wait on memory one after the other.
    void prefetch(uint64_t h) const { __builtin_prefetch(&slots_[static_cast<size_t>(h) & (slots_.size() - 1)]); }

    // The id of line `k` of the combined list (the first list, then the second), `h` its hash.
    int idOf(uint32_t k, uint64_t h) {
        const std::string_view key = keyAt(k);
        const auto tag = static_cast<uint32_t>(h >> 32);
        const size_t mask = slots_.size() - 1;
        for (size_t s = static_cast<size_t>(h) & mask;; s = (s + 1) & mask) {
            Slot& slot = slots_[s];
            if (slot.id == 0) {
                slot = {tag, static_cast<uint32_t>(where_.size() + 1)};
                where_.push_back(k);
                if (2 * where_.size() > slots_.size()) grow();
                return static_cast<int>(where_.size() - 1);
            }
            if (slot.tag == tag && keyAt(where_[slot.id - 1]) == key) return static_cast<int>(slot.id - 1);
        }
    }

    size_t count() const { return where_.size(); }

private:
    struct Slot {
        uint32_t tag = 0;  // the hash's upper half
        uint32_t id = 0;   // one more than the line's id, 0 for an empty slot
    };

    std::string_view keyAt(uint32_t k) const {
        return lineKey(k < first_.size() ? first_[k] : second_[k - first_.size()]);
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.id == 0) continue;
            size_t s = static_cast<size_t>(hashAt(where_[slot.id - 1])) & mask;
            while (slots_[s].id != 0) s = (s + 1) & mask;
            slots_[s] = slot;
        }
    }

    const std::vector<std::string_view>& first_;
    const std::vector<std::string_view>& second_;
    uint64_t seed_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> where_;  // by id, the first line that has it
};

LineIds lineIds(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    LineIds out;
    // b first, so the numbering (and with it every tie) is the one the matcher always had.
    LineTable table(b, a);
    const auto total = static_cast<uint32_t>(a.size() + b.size());
    out.b.reserve(b.size());
    out.a.reserve(a.size());
    // Hashes computed and their slots asked for kAhead lines before they are looked up.
    constexpr uint32_t kAhead = 16;
    uint64_t ahead[kAhead];
    for (uint32_t k = 0; k < std::min(kAhead, total); ++k) {
        ahead[k] = table.hashAt(k);
        table.prefetch(ahead[k]);
    }
    for (uint32_t k = 0; k < total; ++k) {
        const uint64_t h = ahead[k % kAhead];
        if (k + kAhead < total) {
            ahead[k % kAhead] = table.hashAt(k + kAhead);
            table.prefetch(ahead[k % kAhead]);
        }
        (k < b.size() ? out.b : out.a).push_back(table.idOf(k, h));
    }
    out.count = table.count();
    return out;
}

// The longest-matching-block (Ratcliff/Obershelp) matcher over one region, with no junk
// heuristic. It counts its work and gives up once past its budget, since many equal lines make
// it quadratic. `scratch` is one slot per line number, all -1, and is left that way.
class Matcher {
public:
    Matcher(const int* a, size_t na, const int* b, size_t nb, std::vector<int>& scratch, size_t budget)
        : na_(na), nb_(nb), budget_(budget) {
        // Region-local numbers for the lines of b, in order of first appearance.
        b_.reserve(nb);
        int next = 0;
        for (size_t j = 0; j < nb; ++j) {
            int& local = scratch[static_cast<size_t>(b[j])];
            if (local < 0) local = next++;
            b_.push_back(local);
        }
        a_.reserve(na);
        for (size_t i = 0; i < na; ++i) a_.push_back(scratch[static_cast<size_t>(a[i])]);
        for (size_t j = 0; j < nb; ++j) scratch[static_cast<size_t>(b[j])] = -1;
        // Where each line of b occurs, ascending, as one flat list.
        start_.assign(static_cast<size_t>(next) + 1, 0);
        for (int id : b_) ++start_[static_cast<size_t>(id) + 1];
        for (size_t k = 1; k < start_.size(); ++k) start_[k] += start_[k - 1];
        at_.resize(nb);
        std::vector<size_t> fill(start_.begin(), start_.end() - 1);
        for (size_t j = 0; j < nb; ++j) at_[fill[static_cast<size_t>(b_[j])]++] = j;
        // Indexed by j + 1, so the run ending just before j = blo reads slot 0.
        j2len_.assign(nb + 1, 0);
        newj2len_.assign(nb + 1, 0);
    }

    // The longest run a[i..i+k) == b[j..j+k) inside the bounds; of equal lengths the one that
    // starts earliest in a, then earliest in b. False once the budget is spent.
    bool longest(size_t alo, size_t ahi, size_t blo, size_t bhi, Block& best) {
        best = {alo, blo, 0};
        touched_.clear();
        for (size_t i = alo; i < ahi; ++i) {
            newTouched_.clear();
            ++steps_;
            if (a_[i] >= 0) {
                const size_t id = static_cast<size_t>(a_[i]);
                for (size_t p = start_[id]; p < start_[id + 1]; ++p) {
                    const size_t j = at_[p];
                    ++steps_;
                    if (j < blo) continue;
                    if (j >= bhi) break;
                    const size_t k = j2len_[j] + 1;
                    newj2len_[j + 1] = k;
                    newTouched_.push_back(j + 1);
                    if (k > best.size) best = {i + 1 - k, j + 1 - k, k};
                }
            }
            for (size_t t : touched_) j2len_[t] = 0;
            std::swap(j2len_, newj2len_);
            std::swap(touched_, newTouched_);
            if (steps_ > budget_) break;
        }
        for (size_t t : touched_) j2len_[t] = 0;
        touched_.clear();
        return steps_ <= budget_;
    }

    // The matching blocks, unsorted and not joined; false once the budget is spent.
    bool blocks(std::vector<Block>& found) {
        struct Range {
            size_t alo, ahi, blo, bhi;
        };
        std::vector<Range> queue{{0, na_, 0, nb_}};
        while (!queue.empty()) {
            const Range r = queue.back();
            queue.pop_back();
            Block m{};
            if (!longest(r.alo, r.ahi, r.blo, r.bhi, m)) return false;
            if (m.size == 0) continue;
            found.push_back(m);
            if (r.alo < m.i && r.blo < m.j) queue.push_back({r.alo, m.i, r.blo, m.j});
            if (m.i + m.size < r.ahi && m.j + m.size < r.bhi)
                queue.push_back({m.i + m.size, r.ahi, m.j + m.size, r.bhi});
        }
        return true;
    }

private:
    size_t na_, nb_;
    size_t steps_ = 0, budget_;
    std::vector<int> a_, b_;
    std::vector<size_t> start_, at_;
    std::vector<size_t> j2len_, newj2len_, touched_, newTouched_;
};

// The bounded differ for what the exact matcher cannot afford: lines common to both ends are
// matched, lines that occur once on each side anchor the rest (their longest increasing run),
// and each region between anchors goes again through the same steps, the exact matcher first
// when it fits its budget there; a region with no anchor goes to Myers' search with a cost
// limit.
class Bounded {
public:
    Bounded(const LineIds& ids, std::vector<int>& scratch, std::vector<Block>& out)
        : a_(ids.a),
          b_(ids.b),
          scratch_(scratch),
          out_(out),
          countA_(ids.count, 0),
          countB_(ids.count, 0),
          posA_(ids.count, 0) {}

    void region(size_t alo, size_t ahi, size_t blo, size_t bhi, int depth) {
        size_t p = 0;
        while (alo + p < ahi && blo + p < bhi && a_[alo + p] == b_[blo + p]) ++p;
        if (p) out_.push_back({alo, blo, p});
        alo += p;
        blo += p;
        size_t s = 0;
        while (alo + s < ahi && blo + s < bhi && a_[ahi - 1 - s] == b_[bhi - 1 - s]) ++s;
        ahi -= s;
        bhi -= s;
        if (alo < ahi && blo < bhi) middle(alo, ahi, blo, bhi, depth);
        if (s) out_.push_back({ahi, bhi, s});
    }

private:
    void middle(size_t alo, size_t ahi, size_t blo, size_t bhi, int depth) {
        const size_t na = ahi - alo, nb = bhi - blo;
        const size_t budget = kRegionBudgetFloor + kExactStepsPerLine * (na + nb);
        size_t firstPass = 0;
        std::vector<std::pair<size_t, size_t>> anchors = uniqueAnchors(alo, ahi, blo, bhi, budget, firstPass);
        if (firstPass <= budget) {
            Matcher exact(a_.data() + alo, na, b_.data() + blo, nb, scratch_, budget);
            std::vector<Block> found;
            if (exact.blocks(found)) {
                for (const Block& m : found) out_.push_back({alo + m.i, blo + m.j, m.size});
                return;
            }
        }
        if (anchors.empty() || depth >= kMaxAnchorDepth) {
            myers(alo, ahi, blo, bhi);
            return;
        }
        size_t i = alo, j = blo;
        for (const auto& [ai, bj] : anchors) {
            region(i, ai, j, bj, depth + 1);
            out_.push_back({ai, bj, 1});
            i = ai + 1;
            j = bj + 1;
        }
        region(i, ahi, j, bhi, depth + 1);
    }

    // Lines that occur once in each side of the region, paired, as the longest run that
    // ascends on both sides. Also the cost of the exact matcher's first pass over the region
    // (counted up to just past `budget`).
    std::vector<std::pair<size_t, size_t>> uniqueAnchors(size_t alo, size_t ahi, size_t blo, size_t bhi, size_t budget,
                                                         size_t& firstPass) {
        for (size_t i = alo; i < ahi; ++i) {
            const auto id = static_cast<size_t>(a_[i]);
            ++countA_[id];
            posA_[id] = i;
        }
        for (size_t j = blo; j < bhi; ++j) ++countB_[static_cast<size_t>(b_[j])];
        firstPass = ahi - alo;
        for (size_t i = alo; i < ahi && firstPass <= budget; ++i) firstPass += countB_[static_cast<size_t>(a_[i])];
        std::vector<std::pair<size_t, size_t>> pairs;
        for (size_t j = blo; j < bhi; ++j) {
            const auto id = static_cast<size_t>(b_[j]);
            if (countA_[id] == 1 && countB_[id] == 1) pairs.emplace_back(posA_[id], j);
        }
        for (size_t i = alo; i < ahi; ++i) countA_[static_cast<size_t>(a_[i])] = 0;
        for (size_t j = blo; j < bhi; ++j) countB_[static_cast<size_t>(b_[j])] = 0;

        // Patience sorting: the longest run ascending in a (pairs already ascend in b).
        std::vector<size_t> tails, back(pairs.size(), SIZE_MAX);
        for (size_t k = 0; k < pairs.size(); ++k) {
            const auto pos = std::lower_bound(tails.begin(), tails.end(), pairs[k].first,
                                              [&](size_t t, size_t value) { return pairs[t].first < value; });
            if (pos != tails.begin()) back[k] = *(pos - 1);
            if (pos == tails.end())
                tails.push_back(k);
            else
                *pos = k;
        }
        std::vector<std::pair<size_t, size_t>> run;
        for (size_t k = tails.empty() ? SIZE_MAX : tails.back(); k != SIZE_MAX; k = back[k]) run.push_back(pairs[k]);
        std::reverse(run.begin(), run.end());
        return run;
    }

    // The heuristic for a region Myers cannot afford (few distinct lines, many edits): equal
    // lines are followed along the diagonal, and at a difference the nearest place within a
    // window where a run of lines agrees again is taken. Not the fewest edits, but small hunks
    // where the change is small; past its own cost limit the rest of the region stays one change.
    void resync(size_t alo, size_t ahi, size_t blo, size_t bhi) {
        constexpr size_t kWindow = 128;  // lines looked ahead on each side
        constexpr size_t kRun = 8;       // equal lines that count as back in step
        size_t work = 0;
        size_t i = alo, j = blo;
        auto agrees = [&](size_t x, size_t y) {
            size_t r = 0;
            while (r < kRun && x + r < ahi && y + r < bhi && a_[x + r] == b_[y + r]) ++r;
            work += r + 1;
            return r == kRun || (x + r == ahi && y + r == bhi);
        };
        while (i < ahi && j < bhi) {
            size_t run = 0;
            while (i + run < ahi && j + run < bhi && a_[i + run] == b_[j + run]) ++run;
            if (run) {
                out_.push_back({i, j, run});
                i += run;
                j += run;
                continue;
            }
            bool found = false;
            for (size_t sum = 1; sum <= 2 * kWindow && !found; ++sum) {
                for (size_t da = sum > kWindow ? sum - kWindow : 0; da <= std::min(sum, kWindow); ++da) {
                    const size_t db = sum - da;
                    if (i + da >= ahi || j + db >= bhi || !agrees(i + da, j + db)) continue;
                    i += da;
                    j += db;
                    found = true;
                    break;
                }
            }
            if (!found || work > kMyersWork) return;
        }
    }

    // Myers' greedy search for the fewest edits; past the cost limit the resync heuristic.
    void myers(size_t alo, size_t ahi, size_t blo, size_t bhi) {
        const auto n = static_cast<std::ptrdiff_t>(ahi - alo), m = static_cast<std::ptrdiff_t>(bhi - blo);
        const size_t limit = std::min({static_cast<size_t>(n + m), kMyersMaxEdits,
                                       std::max<size_t>(64, kMyersWork / static_cast<size_t>(n + m))});
        const auto maxD = static_cast<std::ptrdiff_t>(limit);
        std::vector<std::ptrdiff_t> v(static_cast<size_t>(2 * maxD + 3), 0);
        const std::ptrdiff_t off = maxD + 1;
        std::vector<std::vector<std::ptrdiff_t>> trace;
        std::ptrdiff_t found = -1;
        for (std::ptrdiff_t d = 0; d <= maxD && found < 0; ++d) {
            for (std::ptrdiff_t k = -d; k <= d; k += 2) {
                std::ptrdiff_t x =
                    (k == -d || (k != d && v[static_cast<size_t>(off + k - 1)] < v[static_cast<size_t>(off + k + 1)]))
                        ? v[static_cast<size_t>(off + k + 1)]
                        : v[static_cast<size_t>(off + k - 1)] + 1;
                std::ptrdiff_t y = x - k;
                while (x < n && y < m && a_[alo + static_cast<size_t>(x)] == b_[blo + static_cast<size_t>(y)]) {
                    ++x;
                    ++y;
                }
                v[static_cast<size_t>(off + k)] = x;
                if (x >= n && y >= m) {
                    found = d;
                    break;
                }
            }
            trace.emplace_back(v.begin() + (off - d), v.begin() + (off + d + 1));
        }
        if (found < 0) return resync(alo, ahi, blo, bhi);  // too costly for the fewest edits
        // Back from the end: each step's diagonal run is a matching block.
        std::vector<Block> snakes;
        std::ptrdiff_t x = n, y = m;
        for (std::ptrdiff_t d = found; d >= 0; --d) {
            const std::ptrdiff_t k = x - y;
            std::ptrdiff_t startX = 0, startY = 0;
            if (d > 0) {
                const auto& prev = trace[static_cast<size_t>(d - 1)];
                auto at = [&](std::ptrdiff_t kk) { return prev[static_cast<size_t>(kk + d - 1)]; };
                const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
                const std::ptrdiff_t prevK = down ? k + 1 : k - 1;
                const std::ptrdiff_t prevX = at(prevK);
                startX = down ? prevX : prevX + 1;
                startY = startX - k;
                if (x > startX)
                    snakes.push_back({alo + static_cast<size_t>(startX), blo + static_cast<size_t>(startY),
                                      static_cast<size_t>(x - startX)});
                x = prevX;
                y = prevX - prevK;
            } else if (x > 0) {
                snakes.push_back({alo, blo, static_cast<size_t>(x)});
            }
        }
        out_.insert(out_.end(), snakes.rbegin(), snakes.rend());
    }

    const std::vector<int>& a_;
    const std::vector<int>& b_;
    std::vector<int>& scratch_;
    std::vector<Block>& out_;
    std::vector<uint32_t> countA_, countB_;
    std::vector<size_t> posA_;
};

}  // namespace

std::vector<Block> matchingBlocks(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    const LineIds ids = lineIds(a, b);
    std::vector<int> scratch(ids.count, -1);
    std::vector<Block> found;
    // The exact matcher over the whole when its first pass alone fits the budget (the sum over
    // lines of their count in a times their count in b) and the whole run does.
    const size_t budget = kExactBudgetFloor + kExactStepsPerLine * (a.size() + b.size());
    size_t firstPass = a.size();
    {
        std::vector<size_t> inB(ids.count, 0);
        for (int id : ids.b) ++inB[static_cast<size_t>(id)];
        for (int id : ids.a) {
            firstPass += inB[static_cast<size_t>(id)];
            if (firstPass > budget) break;
        }
    }
    bool exact = false;
    if (firstPass <= budget) {
        Matcher matcher(ids.a.data(), ids.a.size(), ids.b.data(), ids.b.size(), scratch, budget);
        exact = matcher.blocks(found);
    }
    if (!exact) {
        found.clear();
        Bounded(ids, scratch, found).region(0, ids.a.size(), 0, ids.b.size(), 0);
    }
    std::sort(found.begin(), found.end(),
              [](const Block& x, const Block& y) { return x.i != y.i ? x.i < y.i : x.j < y.j; });
    std::vector<Block> joined;
    Block cur{0, 0, 0};
    for (const Block& m : found) {
        if (cur.i + cur.size == m.i && cur.j + cur.size == m.j) {
            cur.size += m.size;
        } else {
            if (cur.size) joined.push_back(cur);
            cur = m;
        }
    }
    if (cur.size) joined.push_back(cur);
    joined.push_back({a.size(), b.size(), 0});
    return joined;
}

std::vector<Opcode> opcodes(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    std::vector<Opcode> codes;
    size_t i = 0, j = 0;
    for (const Block& m : matchingBlocks(a, b)) {
        char tag = 0;
        if (i < m.i && j < m.j)
            tag = 'r';
        else if (i < m.i)
            tag = 'd';
        else if (j < m.j)
            tag = 'i';
        if (tag) codes.push_back({tag, i, m.i, j, m.j});
        i = m.i + m.size;
        j = m.j + m.size;
        if (m.size) codes.push_back({'e', m.i, i, m.j, j});
    }
    return codes;
}

std::vector<std::vector<Opcode>> groupedOpcodes(std::vector<Opcode> codes, size_t n) {
    std::vector<std::vector<Opcode>> groups;
    if (codes.empty()) codes.push_back({'e', 0, 1, 0, 1});
    if (codes.front().tag == 'e') {
        Opcode& c = codes.front();
        c.i1 = std::max(c.i1, c.i2 >= n ? c.i2 - n : 0);
        c.j1 = std::max(c.j1, c.j2 >= n ? c.j2 - n : 0);
    }
    if (codes.back().tag == 'e') {
        Opcode& c = codes.back();
        c.i2 = std::min(c.i2, c.i1 + n);
        c.j2 = std::min(c.j2, c.j1 + n);
    }
    std::vector<Opcode> group;
    for (Opcode c : codes) {
        if (c.tag == 'e' && c.i2 - c.i1 > 2 * n) {
            group.push_back({'e', c.i1, std::min(c.i2, c.i1 + n), c.j1, std::min(c.j2, c.j1 + n)});
            groups.push_back(std::move(group));
            group.clear();
            c.i1 = std::max(c.i1, c.i2 - n);
            c.j1 = std::max(c.j1, c.j2 - n);
        }
        group.push_back(c);
    }
    if (!group.empty() && !(group.size() == 1 && group.front().tag == 'e')) groups.push_back(std::move(group));
    return groups;
}

std::string unifiedRange(size_t start, size_t stop) {
    size_t beginning = start + 1;
    const size_t length = stop - start;
    if (length == 1) return std::to_string(beginning);
    if (length == 0) --beginning;
    return std::to_string(beginning) + "," + std::to_string(length);
}

namespace {

void appendLine(std::string& out, char prefix, std::string_view line) {
    out += prefix;
    out += lineKey(line);
    out += '\n';
}

}  // namespace

std::string unifiedHunks(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    return *unifiedHunksWithin(a, b, SIZE_MAX);
}

std::optional<std::string> unifiedHunksWithin(const std::vector<std::string_view>& a,
                                              const std::vector<std::string_view>& b, size_t limit) {
    const auto groups = groupedOpcodes(opcodes(a, b), 3);
    // Every line with its prefix and line feed, and room for each header.
    size_t size = 0;
    auto count = [&](std::string_view line) { size += lineKey(line).size() + 2; };
    for (const auto& group : groups) {
        size += 64;
        for (const Opcode& c : group) {
            if (c.tag != 'i')
                for (size_t i = c.i1; i < c.i2; ++i) count(a[i]);
            if (c.tag == 'r' || c.tag == 'i')
                for (size_t j = c.j1; j < c.j2; ++j) count(b[j]);
        }
        if (size > limit) return std::nullopt;
    }
    std::string out;
    out.reserve(size);
    for (const auto& group : groups) {
        const Opcode& first = group.front();
        const Opcode& last = group.back();
        out += "@@ -" + unifiedRange(first.i1, last.i2) + " +" + unifiedRange(first.j1, last.j2) + " @@\n";
        for (const Opcode& c : group) {
            if (c.tag == 'e') {
                for (size_t i = c.i1; i < c.i2; ++i) appendLine(out, ' ', a[i]);
                continue;
            }
            if (c.tag == 'r' || c.tag == 'd')
                for (size_t i = c.i1; i < c.i2; ++i) appendLine(out, '-', a[i]);
            if (c.tag == 'r' || c.tag == 'i')
                for (size_t j = c.j1; j < c.j2; ++j) appendLine(out, '+', b[j]);
        }
    }
    return out;
}

std::string unifiedDiffText(std::string_view oldText, std::string_view newText, std::string_view path) {
    if (oldText == newText) return {};
    const std::string hunks = unifiedHunks(splitDiffLines(oldText), splitDiffLines(newText));
    if (hunks.empty()) return {};
    std::string out;
    out.reserve(hunks.size() + 2 * path.size() + 16);
    out.append("--- a/").append(path).append("\n+++ b/").append(path).append("\n").append(hunks);
    return out;
}

}  // namespace qx::git

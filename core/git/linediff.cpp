// Longest-matching-block (Ratcliff/Obershelp) line matcher and unified writer.
#include "git/linediff.h"

#include <algorithm>
#include <unordered_map>

namespace qx::git {

std::vector<std::string_view> splitDiffLines(std::string_view text) {
    std::vector<std::string_view> lines;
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

class Matcher {
public:
    Matcher(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
        std::unordered_map<std::string_view, int> ids;
        auto idOf = [&](std::string_view line, bool add) {
            const auto it = ids.find(lineKey(line));
            if (it != ids.end()) return it->second;
            if (!add) return -1;
            const int id = static_cast<int>(ids.size());
            ids.emplace(lineKey(line), id);
            return id;
        };
        b_.reserve(b.size());
        for (const auto& line : b) b_.push_back(idOf(line, true));
        b2j_.resize(ids.size());
        for (size_t j = 0; j < b_.size(); ++j) b2j_[static_cast<size_t>(b_[j])].push_back(j);
        a_.reserve(a.size());
        for (const auto& line : a) a_.push_back(idOf(line, false));
        // Indexed by j + 1, so the run ending just before j = blo reads slot 0.
        j2len_.assign(b_.size() + 1, 0);
        newj2len_.assign(b_.size() + 1, 0);
    }

    // The longest run a[i..i+k) == b[j..j+k) inside the bounds; of equal lengths the one that
    // starts earliest in a, then earliest in b.
    Block longest(size_t alo, size_t ahi, size_t blo, size_t bhi) {
        Block best{alo, blo, 0};
        touched_.clear();
        for (size_t i = alo; i < ahi; ++i) {
            newTouched_.clear();
            if (a_[i] >= 0) {
                for (size_t j : b2j_[static_cast<size_t>(a_[i])]) {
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
        }
        for (size_t t : touched_) j2len_[t] = 0;
        touched_.clear();
        return best;
    }

    std::vector<Block> blocks() {
        struct Range {
            size_t alo, ahi, blo, bhi;
        };
        std::vector<Block> found;
        std::vector<Range> queue{{0, a_.size(), 0, b_.size()}};
        while (!queue.empty()) {
            const Range r = queue.back();
            queue.pop_back();
            const Block m = longest(r.alo, r.ahi, r.blo, r.bhi);
            if (m.size == 0) continue;
            found.push_back(m);
            if (r.alo < m.i && r.blo < m.j) queue.push_back({r.alo, m.i, r.blo, m.j});
            if (m.i + m.size < r.ahi && m.j + m.size < r.bhi)
                queue.push_back({m.i + m.size, r.ahi, m.j + m.size, r.bhi});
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
        joined.push_back({a_.size(), b_.size(), 0});
        return joined;
    }

private:
    std::vector<int> a_, b_;
    std::vector<std::vector<size_t>> b2j_;
    std::vector<size_t> j2len_, newj2len_, touched_, newTouched_;
};

}  // namespace

std::vector<Block> matchingBlocks(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    return Matcher(a, b).blocks();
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
    std::string out;
    for (const auto& group : groupedOpcodes(opcodes(a, b), 3)) {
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

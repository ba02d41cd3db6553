/*
 * Checks the row alignment and the edit script below it against a slow reference and against known
 * edit counts. Random short texts go through alignedRows() and through referenceRows(), which
 * filters out one-sided lines, runs a greedy search that keeps its whole trace, and pairs the
 * edits into rows; both results must be equal. The other tests call editScript() with generous and
 * with tiny budgets: a script must be a valid alignment in either case, and its length is then
 * compared with the shortest one.
 */
#include "compare/diff/DiffModel.h"
#include "compare/diff/EditScript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace edit_script_test {

// A plain transcription of the greedy search with its tie-breaks, keeping every pass's V in full,
// over the elements both sides hold (one found on one side only is an edit), and of the walk
// that pairs removals and insertions into rows.
struct Sets {
    // One flag per element of a in removed and per element of b in inserted. Elements left false
    // are kept, and the kept ones of both sides pair up in order.
    std::vector<bool> removed, inserted;
};

// Searches forward, pass d reaching as far as d edits allow on each diagonal k = x - y, then walks
// back through the saved passes to flag the edits. For a = {1, 2}, b = {2}: pass 0 stops at x = 0,
// pass 1 on k = 1 removes a[0] and slides over the shared 2 to the end; the walk back finds prevX
// = 0 and sets removed[0].
template <typename T>
Sets plainScript(const std::vector<T>& a, const std::vector<T>& b) {
    const int n = int(a.size()), m = int(b.size());
    // The entry at diagonal 1 lets pass 0 take the insertion branch and start at x = 0, y = 0
    // without a special case.
    std::map<int, int> v{{1, 0}};
    std::vector<std::map<int, int>> trace;
    bool done = false;
    for (int d = 0; !done; ++d) {
        // The copy is taken before the pass changes v, so trace[d] holds the positions reached
        // with d - 1 edits, which is what the walk back needs.
        trace.push_back(v);
        // A pass writes diagonals of its own parity only, so both neighbours read here still hold
        // the values of the pass before, although v is updated in place.
        for (int k = -d; k <= d; k += 2) {
            // Coming from k + 1 is an insertion (x stays), from k - 1 a removal (x grows by one).
            // The strict comparison gives a tie to the removal, which settles which of several
            // equally short scripts comes out.
            int x = (k == -d || (k != d && v[k - 1] < v[k + 1])) ? v[k + 1] : v[k - 1] + 1;
            int y = x - k;
            while (x < n && y < m && a[size_t(x)] == b[size_t(y)]) ++x, ++y;
            v[k] = x;
            if (x >= n && y >= m) {
                done = true;
                break;
            }
        }
    }
    Sets out{std::vector<bool>(size_t(n)), std::vector<bool>(size_t(m))};
    int x = n, y = m;
    // Pass 0 holds nothing but the common start, so the walk ends before it.
    for (int d = int(trace.size()) - 1; d >= 1; --d) {
        std::map<int, int>& t = trace[size_t(d)];
        const int k = x - y;
        // Must repeat the forward choice exactly, tie included; otherwise the walk would follow a
        // path the search never took.
        const int prevK = (k == -d || (k != d && t[k - 1] < t[k + 1])) ? k + 1 : k - 1;
        const int prevX = t[prevK], prevY = prevX - prevK;
        while (x > prevX && y > prevY) --x, --y;
        if (y != prevY)
            out.inserted[size_t(prevY)] = true;
        else
            out.removed[size_t(prevX)] = true;
        x = prevX;
        y = prevY;
    }
    return out;
}

// Runs the search over shared elements only and spreads its flags back over the full inputs. With
// a = {1, 2, 3} and b = {9, 2, 3} the search sees {2, 3} twice and finds no edit, so just 1 and 9
// stay flagged.
template <typename T>
Sets referenceScript(const std::vector<T>& a, const std::vector<T>& b) {
    const auto holds = [](const std::vector<T>& side, const T& x) {
        return std::find(side.begin(), side.end(), x) != side.end();
    };
    std::vector<T> keptA, keptB;
    for (const T& x : a)
        if (holds(b, x)) keptA.push_back(x);
    for (const T& x : b)
        if (holds(a, x)) keptB.push_back(x);
    const Sets kept = plainScript(keptA, keptB);
    // Everything starts as an edit; elements found on both sides then take their flag from the
    // search. k moves on for those elements alone, which keeps it in step with the filtered lists.
    Sets out{std::vector<bool>(a.size(), true), std::vector<bool>(b.size(), true)};
    for (size_t i = 0, k = 0; i < a.size(); ++i)
        if (holds(b, a[i])) out.removed[i] = kept.removed[k++];
    for (size_t i = 0, k = 0; i < b.size(); ++i)
        if (holds(a, b[i])) out.inserted[i] = kept.inserted[k++];
    return out;
}

QList<AlignedRow> referenceRows(const QString& oldText, const QString& newText) {
    const QStringList oldLines = oldText.split('\n'), newLines = newText.split('\n');
    const Sets s = referenceScript(std::vector<QString>(oldLines.begin(), oldLines.end()),
                                   std::vector<QString>(newLines.begin(), newLines.end()));
    QList<AlignedRow> rows;
    QStringList removed, inserted;
    // Turns the gathered run into rows: pairs first, then the surplus of the longer side. Two
    // removed lines and one inserted give a Replace followed by a Delete.
    auto close = [&] {
        const qsizetype p = std::min(removed.size(), inserted.size());
        for (qsizetype k = 0; k < p; ++k) rows.append({RowKind::Replace, removed[k], inserted[k], 0, 0});
        for (qsizetype k = p; k < removed.size(); ++k) rows.append({RowKind::Delete, removed[k], {}, 0, 0});
        for (qsizetype k = p; k < inserted.size(); ++k) rows.append({RowKind::Insert, {}, inserted[k], 0, 0});
        removed.clear();
        inserted.clear();
    };
    qsizetype j = 0, i = 0;
    // Removals and insertions are gathered until both sides stand on a kept line. Both sides keep
    // equally many lines, so they also run out of them together.
    while (j < oldLines.size() || i < newLines.size()) {
        while (j < oldLines.size() && s.removed[size_t(j)]) removed << oldLines[j++];
        if (i < newLines.size() && s.inserted[size_t(i)]) {
            inserted << newLines[i++];
            continue;
        }
        close();
        if (j >= oldLines.size() || i >= newLines.size()) break;
        rows.append({RowKind::Equal, oldLines[j++], newLines[i++], 0, 0});
    }
    close();
    return rows;
}

// Up to 12 characters from three letters and the line feed. So small a choice makes repeated and
// empty lines common, which is where tie-breaks matter.
QString randomText(std::mt19937& rng) {
    static const char alphabet[] = {'a', 'b', 'c', '\n'};
    const int length = int(rng() % 13);
    QString text;
    for (int k = 0; k < length; ++k) text += QLatin1Char(alphabet[rng() % 4]);
    return text;
}

TEST(EditScriptSearch, RowsMatchThePlainProcedure) {
    std::mt19937 rng(20261218);
    int mismatches = 0;
    // Stops after five differing pairs to keep a broken run's output readable. The fixed seed
    // repeats the same texts each time.
    for (int round = 0; round < 20000 && mismatches < 5; ++round) {
        const QString a = randomText(rng), b = randomText(rng);
        const QList<AlignedRow> got = alignedRows(a, b);
        if (got != referenceRows(a, b)) {
            ++mismatches;
            ADD_FAILURE() << "rows differ for " << a.toStdString() << " | " << b.toStdString();
        }
    }
    EXPECT_EQ(mismatches, 0);
}

size_t edits(const EditScript& s) {
    size_t count = 0;
    for (char r : s.removed) count += r ? 1 : 0;
    for (char i : s.inserted) count += i ? 1 : 0;
    return count;
}

// Every kept old element, in order, equals every kept new element, in order.
bool isAlignment(const std::vector<int>& a, const std::vector<int>& b, const EditScript& s) {
    // Says nothing about length: a script that flags every element passes as well, so the tests
    // check the edit count separately.
    std::vector<int> keptA, keptB;
    for (size_t k = 0; k < a.size(); ++k)
        if (!s.removed[k]) keptA.push_back(a[k]);
    for (size_t k = 0; k < b.size(); ++k)
        if (!s.inserted[k]) keptB.push_back(b[k]);
    return keptA == keptB;
}

TEST(EditScriptSearch, BoundedSearchesStayValidAlignments) {
    std::mt19937 rng(7);
    const EditBudget budgets[] = {{2, 2}, {3, 2}, {6, 3}, {16, 4}, {64, 8}};
    for (int round = 0; round < 3000; ++round) {
        const int alphabet = 2 + int(rng() % 6);
        std::vector<int> a(rng() % 60), b(rng() % 60);
        for (int& id : a) id = int(rng() % unsigned(alphabet));
        for (int& id : b) id = int(rng() % unsigned(alphabet));
        // The reference for this round. Both inputs have at most 59 elements, so no script needs
        // more than 118 edits, far below the passes allowed here.
        const EditScript exact = editScript(a, b, {1u << 20, 512});
        ASSERT_TRUE(isAlignment(a, b, exact));
        const size_t shortest = edits(exact);
        for (const EditBudget& budget : budgets) {
            const EditScript bounded = editScript(a, b, budget);
            ASSERT_TRUE(isAlignment(a, b, bounded)) << "round " << round << " budget " << budget.exactPasses;
            EXPECT_GE(edits(bounded), shortest);
            // A search that ends within its passes is the shortest script, exactly.
            if (shortest < budget.exactPasses) {
                // Compares the flags themselves and not just their number, so the same one of
                // several shortest scripts must be chosen.
                EXPECT_EQ(bounded.removed, exact.removed) << "round " << round;
                EXPECT_EQ(bounded.inserted, exact.inserted) << "round " << round;
            }
        }
    }
}

TEST(EditScriptSearch, EmptyAndOneSidedInputs) {
    struct Case {
        std::vector<int> a, b;
        size_t edits;
    };
    // The last case needs 18 edits, more passes than the small budgets below allow. The exact
    // count still holds there, because with no shared element a valid alignment has to flag all of
    // them.
    const Case cases[] = {
        {{}, {}, 0},
        {{}, {1, 2, 3}, 3},
        {{1, 2}, {}, 2},
        {{1, 2, 3}, {1, 2, 3}, 0},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}, 18},
    };
    for (const EditBudget& budget : {EditBudget{}, EditBudget{2, 2}, EditBudget{4, 3}}) {
        for (const Case& c : cases) {
            const EditScript s = editScript(c.a, c.b, budget);
            EXPECT_TRUE(isAlignment(c.a, c.b, s));
            EXPECT_EQ(edits(s), c.edits);
        }
    }
}

// Scattered changes: within the default budget the script is the shortest; past a small one the
// short searches stay valid and close to it.
TEST(EditScriptSearch, ScatteredChangesPastTheBudget) {
    std::mt19937 rng(99);
    std::vector<int> a(20000), b;
    for (size_t k = 0; k < a.size(); ++k) a[k] = int(k);
    // Starts above every value in a, so a fresh element never matches an old one.
    int fresh = 1 << 20;
    size_t changed = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        if (rng() % 10 == 0) {
            b.push_back(fresh++);
            ++changed;
        } else {
            b.push_back(a[k]);
        }
    }
    // Each changed line is one removal and one insertion in the shortest script.
    ASSERT_LT(2 * changed, EditBudget{}.exactPasses);
    const EditScript exact = editScript(a, b);
    EXPECT_TRUE(isAlignment(a, b, exact));
    EXPECT_EQ(edits(exact), 2 * changed);
    for (const EditBudget& budget : {EditBudget{64, 16}, EditBudget{512, 512}}) {
        const EditScript s = editScript(a, b, budget);
        EXPECT_TRUE(isAlignment(a, b, s));
        EXPECT_GE(edits(s), 2 * changed);
        // Allows one extra edit per 20 changed lines: with 2,000 changes, up to 4,100 edits
        // instead of 4,000.
        EXPECT_LE(edits(s), 2 * changed + changed / 20) << "budget " << budget.exactPasses;
    }
}

// Lines found on one side only (every changed line of a file pair, mostly) are edits in every
// script: past their count the search still finds the shortest one, over the lines both share.
TEST(EditScriptSearch, LinesOnOneSideOnlyLeaveTheSearchExact) {
    std::mt19937 rng(4);
    std::vector<int> a(5000), b;
    for (size_t k = 0; k < a.size(); ++k) a[k] = int(k);
    int fresh = 1 << 20;
    size_t edited = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        const unsigned what = rng() % 8;
        if (what == 0) {
            b.push_back(fresh++);  // replaced
            edited += 2;
        } else if (what == 1) {
            b.push_back(fresh++);  // inserted before it
            b.push_back(a[k]);
            edited += 1;
        } else if (what == 2) {
            edited += 1;  // removed
        } else {
            b.push_back(a[k]);
        }
    }
    for (const EditBudget& budget : {EditBudget{}, EditBudget{64, 16}, EditBudget{8, 4}}) {
        const EditScript s = editScript(a, b, budget);
        EXPECT_TRUE(isAlignment(a, b, s));
        // An exact count even for the smallest budget, though about 2,500 edits are expected: the
        // shared elements stand in the same order on both sides, so none of them needs an edit.
        EXPECT_EQ(edits(s), edited) << "budget " << budget.exactPasses;
    }
}

}  // namespace edit_script_test

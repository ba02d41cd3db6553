/*
 * Checks the comparison model: texts aligned into rows, unchanged runs folded, lines cut into
 * words and changed-word runs, texts turned into ids, and the bytes path held against the
 * decoded-text path. Expectations come either from tables written by hand or from a plainer second
 * computation in this file, which the model's result must match on fixed and generated input.
 * Generated input starts from constant seeds. Row lists are compared twice where a readable
 * message matters, first as a printed string and then as values. The tests share no state; the
 * helpers before each group build rows or reference results for it.
 */
#include "compare/diff/DiffModel.h"

#include "RowPrinting.h"
#include "compare/diff/EditScript.h"
#include "compare/diff/TextIds.h"

#include <QByteArrayList>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <utility>

namespace diff_model_test {

using K = RowKind;

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a kind is added. The "?" is reached only by a value outside the listed kinds.
const char* kindName(RowKind kind) {
    switch (kind) {
    case K::Equal:
        return "equal";
    case K::Delete:
        return "delete";
    case K::Insert:
        return "insert";
    case K::Replace:
        return "replace";
    case K::Hunk:
        return "hunk";
    case K::Meta:
        return "meta";
    case K::Fold:
        return "fold";
    }
    return "?";
}

// A fold prints its id and then its count, because it carries no lines; each other row prints both
// sides around a bar. A missing line and an empty one look the same, so a deleted empty line reads
// "delete [|]". Where that difference matters, a test has to ask the row itself.
std::string describe(const QList<AlignedRow>& rows) {
    std::string out;
    for (const AlignedRow& row : rows) {
        out += kindName(row.kind);
        if (row.kind == K::Fold) {
            out += "(" + std::to_string(row.foldID) + "," + std::to_string(row.foldCount) + ")";
        } else {
            out += " [" + row.oldLine().toStdString() + "|" + row.newLine().toStdString() + "]";
        }
        out += "; ";
    }
    return out;
}

// The two zeros are the fold count and the fold id, in that order, which mean nothing outside a
// fold row.
AlignedRow row(RowKind kind, const QString& oldLine, const QString& newLine) { return {kind, oldLine, newLine, 0, 0}; }
AlignedRow eq(const QString& both) { return row(K::Equal, both, both); }

TEST(DiffModelAlignedRows, TableOfTexts) {
    const QString eAcute = QStringLiteral("caf") + QChar(0x00E9);
    const QString eCombining = QStringLiteral("cafe") + QChar(0x0301);
    const QString nbsp = QStringLiteral("a") + QChar(0x00A0) + QStringLiteral("b");
    const DiffOptions none;
    // The three flags are, in order, ignore white space, ignore line endings and ignore case.
    // Swapping two of them still compiles, so the order must be kept in every braced option in
    // these tests.
    const DiffOptions endings{false, true, false};
    const DiffOptions space{true, false, false};
    const DiffOptions caseless{false, false, true};
    struct Case {
        const char* what;
        QString oldText, newText;
        DiffOptions options;
        QList<AlignedRow> rows;
    };
    // Only a line feed ends a line, so "a\nb\n" is three lines, the last one empty, and a carriage
    // return stays in its line's text. Where lines are removed and added at the same place, they
    // pair up from the top as replacements and the surplus follows: a, b, c against x gives a
    // replaced by x, then b and c deleted. Rows keep each side's own text even when an option
    // makes the sides equal.
    const Case cases[] = {
        {"equal texts keep the empty last line", "a\nb\n", "a\nb\n", none, {eq("a"), eq("b"), eq("")}},
        {"a missing final line feed deletes the empty line",
         "a\nb\n",
         "a\nb",
         none,
         {eq("a"), eq("b"), row(K::Delete, "", "")}},
        {"the empty text is one empty line", "", "x", none, {row(K::Replace, "", "x")}},
        {"two empty texts", "", "", none, {eq("")}},
        {"swapped lines", "a\nb", "b\na", none, {row(K::Delete, "a", ""), eq("b"), row(K::Insert, "", "a")}},
        {"replace, then deletes",
         "p\na\nb\nc\nq",
         "p\nx\nq",
         none,
         {eq("p"), row(K::Replace, "a", "x"), row(K::Delete, "b", ""), row(K::Delete, "c", ""), eq("q")}},
        {"replace, then inserts",
         "p\na\nq",
         "p\nx\ny\nz\nq",
         none,
         {eq("p"), row(K::Replace, "a", "x"), row(K::Insert, "", "y"), row(K::Insert, "", "z"), eq("q")}},
        {"a carriage return differs", "x\r\ny", "x\ny", none, {row(K::Replace, "x\r", "x"), eq("y")}},
        {"ignoring line endings keeps the line as cut",
         "x\r\ny",
         "x\ny",
         endings,
         {row(K::Equal, "x\r", "x"), eq("y")}},
        {"ignoring line endings drops one carriage return only",
         "x\r\r",
         "x",
         endings,
         {row(K::Replace, "x\r\r", "x")}},
        {"the first of two equal lines stays equal", "a\na", "a", none, {eq("a"), row(K::Delete, "a", "")}},
        {"no suffix strip: the first match wins",
         "a\nb\na",
         "a",
         none,
         {eq("a"), row(K::Delete, "b", ""), row(K::Delete, "a", "")}},
        {"canonically equivalent lines are equal", eAcute, eCombining, none, {row(K::Equal, eAcute, eCombining)}},
        {"several lines need normalising",
         "x\n" + eAcute + "\ny\n" + eAcute + "!\nz",
         "x\n" + eCombining + "\ny\n" + eCombining + "!\nZ",
         none,
         {eq("x"), row(K::Equal, eAcute, eCombining), eq("y"), row(K::Equal, eAcute + "!", eCombining + "!"),
          row(K::Replace, "z", "Z")}},
        {"white space differs",
         "if (a)\n" + nbsp,
         "if(a)\nab",
         none,
         {row(K::Replace, "if (a)", "if(a)"), row(K::Replace, nbsp, "ab")}},
        {"ignoring white space, no-break space included",
         "if (a)\n" + nbsp,
         "if(a)\nab",
         space,
         {row(K::Equal, "if (a)", "if(a)"), row(K::Equal, nbsp, "ab")}},
        {"ignoring white space covers carriage returns",
         "x \r\ny",
         "x\ny",
         space,
         {row(K::Equal, "x \r", "x"), eq("y")}},
        {"case differs", "Foo", "FOO", none, {row(K::Replace, "Foo", "FOO")}},
        {"ignoring case", "Foo", "FOO", caseless, {row(K::Equal, "Foo", "FOO")}},
        {"ignoring case uses the full mapping and canonical equivalence",
         QString(QChar(0x0130)),
         QStringLiteral("i") + QChar(0x0307),
         caseless,
         {row(K::Equal, QString(QChar(0x0130)), QStringLiteral("i") + QChar(0x0307))}},
    };
    for (const Case& c : cases) {
        const QList<AlignedRow> rows = alignedRows(c.oldText, c.newText, c.options);
        // The printed form comes first because its failure message shows which row went wrong; the
        // comparison of the lists then checks the rows as values.
        EXPECT_EQ(describe(rows), describe(c.rows)) << c.what;
        EXPECT_EQ(rows, c.rows) << c.what;
    }
}

// Each row's text is its own index, so a row that is lost, repeated or moved by folding changes
// the result.
QList<AlignedRow> equalRows(int count) {
    QList<AlignedRow> rows;
    for (int k = 0; k < count; ++k) rows.append(eq(QString::number(k)));
    return rows;
}

TEST(DiffModelFolding, RunsAroundChanges) {
    const AlignedRow change = row(K::Replace, "old", "new");
    // The row takes the count before the id, while this helper takes the id first, the order in
    // which describe() prints them.
    auto fold = [](int id, int count) { return AlignedRow{K::Fold, QString(), QString(), count, id}; };
    QList<AlignedRow> middle = equalRows(20);
    middle.append(change);
    middle.append(equalRows(20));

    // Three equal rows stay visible beside a change. Of the 20 rows before it, 0 to 16 are hidden
    // and 17 to 19 stay. The change is row 20, rows 21 to 23 stay, and rows 24 to 40 are hidden,
    // again 17. A fold's id is the index of its first hidden row in the unfolded list, hence 0 and
    // 24.
    QList<AlignedRow> expected{fold(0, 17)};
    expected.append(middle.mid(17, 7));
    expected.append(fold(24, 17));
    EXPECT_EQ(describe(foldUnchangedRows(middle, {})), describe(expected));
    EXPECT_EQ(foldUnchangedRows(middle, {}), expected);

    // Opening fold 24 leaves the other fold with the same id and count. Ids refer to the unfolded
    // list, so a set of opened ids keeps its meaning from one call to the next.
    QList<AlignedRow> opened{fold(0, 17)};
    opened.append(middle.mid(17));
    EXPECT_EQ(foldUnchangedRows(middle, {24}), opened) << "an expanded fold shows its rows";
    EXPECT_EQ(foldUnchangedRows(middle, {0, 24}), middle);
    // Row 5 lies inside the first fold, but that fold's id is 0, so the list stays folded.
    EXPECT_EQ(foldUnchangedRows(middle, {5}), expected) << "only a fold's own id opens it";

    struct Case {
        const char* what;
        QList<AlignedRow> rows;
        int folds;
        int hidden;
    };
    // A run before the first change or after the last one needs context on one side only, whereas
    // a run between two changes needs it on both. These two helpers build the first and the last
    // of these shapes.
    auto before = [&](int count) { return equalRows(count) + QList<AlignedRow>{change}; };
    auto between = [&](int count) { return QList<AlignedRow>{change} + equalRows(count) + QList<AlignedRow>{change}; };
    // A fold must hide at least four rows. Beside one change, 7 - 3 = 4 folds and 6 - 3 = 3 does
    // not; between two changes, 10 - 6 = 4 folds and 9 - 6 = 3 does not. Each pair of cases stands
    // on either side of that limit.
    const Case cases[] = {
        {"6 equal rows before a change stay", before(6), 0, 0},
        {"7 equal rows before a change fold 4", before(7), 1, 4},
        {"9 equal rows between changes stay", between(9), 0, 0},
        {"10 equal rows between changes hide 4", between(10), 1, 4},
        {"6 equal rows after the last change stay", QList<AlignedRow>{change} + equalRows(6), 0, 0},
        {"7 equal rows after the last change fold 4", QList<AlignedRow>{change} + equalRows(7), 1, 4},
        {"changes alone", QList<AlignedRow>{change, change}, 0, 0},
    };
    for (const Case& c : cases) {
        const QList<AlignedRow> out = foldUnchangedRows(c.rows, {});
        int folds = 0, hidden = 0;
        for (const AlignedRow& r : out) {
            if (r.kind != K::Fold) continue;
            ++folds;
            hidden += r.foldCount;
        }
        EXPECT_EQ(folds, c.folds) << c.what;
        EXPECT_EQ(hidden, c.hidden) << c.what;
        // Each fold row stands in for the rows it hides, so adding the hidden rows and taking away
        // the fold rows must give the input size. With 7 equal rows before a change, the output is
        // a fold, 3 rows and the change: 5 + 4 - 1 = 8.
        EXPECT_EQ(out.size() + hidden - folds, c.rows.size()) << c.what;
    }

    // With no change there is nothing to keep context around, so even a long equal list comes back
    // whole.
    EXPECT_EQ(foldUnchangedRows(equalRows(50), {}), equalRows(50)) << "no change is never folded";
    EXPECT_TRUE(foldUnchangedRows({}, {}).isEmpty());
}

// A run's text and mark, read from its line.
QList<std::pair<QString, bool>> runTexts(const QString& line, const QList<WordSpan>& runs) {
    QList<std::pair<QString, bool>> out;
    // Start and length count UTF-16 units. Turning them back into text makes a span that is off by
    // one show up as wrong words in the failure message.
    for (const WordSpan& run : runs) out.append({line.mid(run.start, run.length), run.changed});
    return out;
}

// A cluster is a word character when its first code point is '_', alphabetic or numeric.
bool referenceIsWord(QStringView cluster) {
    // A character beyond U+FFFF takes two UTF-16 units, which have to be combined before its
    // properties can be looked up. A high surrogate that is alone in its cluster is looked up as
    // it is. The cluster must not be empty, which referenceTokens() ensures by skipping boundaries
    // that do not advance.
    const char32_t first = cluster.at(0).isHighSurrogate() && cluster.size() > 1
                               ? QChar::surrogateToUcs4(cluster.at(0), cluster.at(1))
                               : char32_t(cluster.at(0).unicode());
    // The numeric type is needed beside the alphabetic property: the Arabic-Indic digit U+0663 is
    // not alphabetic, yet it belongs to a word. Marks later in the cluster play no part, as only
    // the first code point is looked at.
    return first == U'_' || u_hasBinaryProperty(UChar32(first), UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(UChar32(first), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Tokens as strings of their own, cut by grapheme clusters and word classes.
QStringList referenceTokens(const QString& line) {
    QStringList tokens;
    // An empty line has no tokens at all, not one empty token, and so it has no runs either.
    if (line.isEmpty()) return tokens;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    qsizetype tokenStart = 0;
    qsizetype clusterStart = 0;
    // Unset until the first cluster has been classified, so that the first cluster cannot cause a
    // cut before any token exists.
    std::optional<bool> tokenIsWord;
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        // A boundary that does not lie past the cluster's start would give an empty slice, whose
        // first unit cannot be read.
        if (next <= clusterStart) continue;
        const bool word = referenceIsWord(QStringView(line).sliced(clusterStart, next - clusterStart));
        // The cut falls before the current cluster, since that is the first one of the other
        // class. For "x!", the boundary at 1 closes the cluster "x" as a word; the boundary at 2
        // closes "!", which is not one, so "x" is emitted and the next token starts at 1.
        if (tokenIsWord && *tokenIsWord != word) {
            tokens << line.mid(tokenStart, clusterStart - tokenStart);
            tokenStart = clusterStart;
        }
        tokenIsWord = word;
        clusterStart = next;
    }
    // No change of class follows the last token, so it has to be added after the loop; in "x!"
    // this is the "!".
    if (tokenStart < line.size()) tokens << line.mid(tokenStart);
    return tokens;
}

// Both lines' runs from string tokens: ids, the edit script, then neighbours with one mark joined.
std::pair<QList<std::pair<QString, bool>>, QList<std::pair<QString, bool>>> referenceRuns(const QString& oldLine,
                                                                                          const QString& newLine) {
    const QStringList oldTokens = referenceTokens(oldLine);
    const QStringList newTokens = referenceTokens(newLine);
    // The views point into the token strings, so both token lists must stay alive and unchanged
    // until the ids have been taken.
    const QList<QStringView> oldViews(oldTokens.begin(), oldTokens.end());
    const QList<QStringView> newViews(newTokens.begin(), newTokens.end());
    // One table serves both lines, because ids are comparable only within the table that gave
    // them. With one table per line, the edit script would compare unrelated numbers.
    TextIds ids;
    const std::vector<int> a = ids.idsOf({oldViews.constData(), size_t(oldViews.size())});
    const std::vector<int> b = ids.idsOf({newViews.constData(), size_t(newViews.size())});
    // The script holds one mark per token on each side: removed is indexed by old tokens and
    // inserted by new ones, and a non-zero mark means that the token has no partner.
    const EditScript script = editScript(a, b);
    // For "a b" against "a c" the old tokens are "a", " " and "b" with marks 0, 0 and 1. The first
    // two join into the unchanged run "a " and "b" becomes a changed run of its own.
    auto join = [](const QStringList& tokens, const std::vector<char>& marks) {
        QList<std::pair<QString, bool>> runs;
        for (qsizetype k = 0; k < tokens.size(); ++k) {
            const bool changed = marks[size_t(k)] != 0;
            if (!runs.isEmpty() && runs.last().second == changed) {
                runs.last().first += tokens[k];
            } else {
                runs.append({tokens[k], changed});
            }
        }
        return runs;
    };
    return {join(oldTokens, script.removed), join(newTokens, script.inserted)};
}

// Tokens are checked before runs, which helps to place a failure: wrong tokens mean the line was
// cut differently, while right tokens with wrong runs mean the ids, the script or the joining
// differ.
void expectReferenceRuns(const QString& oldLine, const QString& newLine, const char* what) {
    const std::string shown =
        std::string(what) + ": \"" + oldLine.toStdString() + "\" / \"" + newLine.toStdString() + "\"";
    EXPECT_EQ(wordTokens(oldLine), referenceTokens(oldLine)) << shown;
    EXPECT_EQ(wordTokens(newLine), referenceTokens(newLine)) << shown;
    const auto [oldRuns, newRuns] = wordSpans(oldLine, newLine);
    const auto [oldWanted, newWanted] = referenceRuns(oldLine, newLine);
    EXPECT_EQ(runTexts(oldLine, oldRuns), oldWanted) << shown;
    EXPECT_EQ(runTexts(newLine, newRuns), newWanted) << shown;
    // The runs cover each line in order, none empty.
    for (const auto& [line, runs] : {std::pair{&oldLine, &oldRuns}, std::pair{&newLine, &newRuns}}) {
        // The place where the next run must start. Matching it rules out gaps and overlaps, and
        // its final value, compared with the line's size, rules out a missing tail. An empty line
        // passes only with no runs, because a run of length 0 is refused.
        qsizetype at = 0;
        for (const WordSpan& run : *runs) {
            EXPECT_EQ(run.start, at) << shown;
            EXPECT_GT(run.length, 0) << shown;
            at = run.start + run.length;
        }
        EXPECT_EQ(at, line->size()) << shown;
    }
}

TEST(DiffModelWords, TokensAndSpans) {
    auto list = [](std::initializer_list<QString> items) { return QStringList(items); };
    struct Case {
        QString line;
        QStringList tokens;
    };
    // Blanks and punctuation are of one class, so ", " is a single token. A combining mark stays
    // in the cluster of its letter, which keeps "e" + U+0301 + "x" one word, and a letter beyond
    // U+FFFF is a word character although it takes two units.
    const Case cases[] = {
        {"foo(bar, baz)", list({"foo", "(", "bar", ", ", "baz", ")"})},
        {"x  +  y", list({"x", "  +  ", "y"})},
        {QString(QChar(0x216B)) + "_1", list({QString(QChar(0x216B)) + "_1"})},  // a letter number, not a letter
        {"", {}},
        {"  ", list({"  "})},
        {QStringLiteral("e") + QChar(0x0301) + "x!", list({QStringLiteral("e") + QChar(0x0301) + "x", "!"})},
        {QStringLiteral("a") + QChar(0x0663) + "-" + QString::fromUcs4(U"\U0001D400") + "b",
         list({QStringLiteral("a") + QChar(0x0663), "-", QString::fromUcs4(U"\U0001D400") + "b"})},
    };
    for (const Case& c : cases) {
        const QStringList tokens = wordTokens(c.line);
        EXPECT_EQ(tokens, c.tokens) << c.line.toStdString();
        // Joined again, the tokens must give back the line, so no character may be dropped or
        // added by the cutting.
        EXPECT_EQ(tokens.join(QString()), c.line);
    }

    auto spans = [](std::initializer_list<std::pair<const char*, bool>> items) {
        QList<std::pair<QString, bool>> out;
        for (const auto& [text, changed] : items) out.append({QString::fromUtf8(text), changed});
        return out;
    };
    const auto [oldSpans, newSpans] = wordSpans("a b", "a c");
    EXPECT_EQ(runTexts("a b", oldSpans), spans({{"a ", false}, {"b", true}}));
    EXPECT_EQ(runTexts("a c", newSpans), spans({{"a ", false}, {"c", true}}));
    const auto [noOld, oneNew] = wordSpans("", "x");
    EXPECT_TRUE(noOld.isEmpty());
    EXPECT_EQ(runTexts("x", oneNew), spans({{"x", true}}));
    // The tokens are "x", " = ", "1", " + " and "2". The first two are unchanged neighbours and
    // become one run; " + " is unchanged too but stands between two changed tokens, so it stays a
    // run of its own.
    const auto [twoOld, twoNew] = wordSpans("x = 1 + 2", "x = 3 + 4");
    EXPECT_EQ(runTexts("x = 1 + 2", twoOld), spans({{"x = ", false}, {"1", true}, {" + ", false}, {"2", true}}));
    EXPECT_EQ(runTexts("x = 3 + 4", twoNew), spans({{"x = ", false}, {"3", true}, {" + ", false}, {"4", true}}));
}

// ASCII lines, which are split without the boundary finder, split as the finder's clusters do:
// generated lines of letters, digits, underscores, blanks, punctuation and CR LF, each also
// with a non-ASCII cluster at its end, which takes the finder's way.
TEST(DiffModelWords, AsciiLinesSplitAsTheirClustersDo) {
    const QString alphabet = QStringLiteral("aZ09_ \t.,;(){}\"'+-\r\n\x7f");
    // Unsigned arithmetic wraps by definition, so this sequence, and with it every generated line,
    // is the same on each platform.
    std::uint32_t seed = 11;
    for (int round = 0; round < 300; ++round) {
        QString line;
        // Sizes go from 1 to 40 and start again, so short lines, where the first and last token
        // matter most, come up several times.
        const int size = 1 + round % 40;
        for (int k = 0; k < size; ++k) {
            seed = seed * 1103515245u + 12345u;
            // The low bits of such a generator repeat after few steps, so the index is taken from
            // the upper 16.
            line += alphabet.at(qsizetype((seed >> 16) % std::uint32_t(alphabet.size())));
        }
        // The reference: the finder's clusters, a token where a cluster's word class changes.
        const auto reference = [](const QString& text) {
            QStringList out;
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
            qsizetype start = 0, cluster = 0;
            std::optional<bool> wordy;
            for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
                if (next <= cluster) continue;
                const QChar first = text.at(cluster);
                // One UTF-16 unit is enough to classify a cluster here, as the lines hold nothing
                // beyond ASCII except the dash added below, which is a single unit as well.
                const bool word = first == u'_' || first.isLetterOrNumber();
                if (wordy && *wordy != word) {
                    out.append(text.mid(start, cluster - start));
                    start = cluster;
                }
                wordy = word;
                cluster = next;
            }
            if (start < text.size()) out.append(text.mid(start));
            return out;
        };
        EXPECT_EQ(wordTokens(line), reference(line)) << line.toStdString();
        // U+2014 is not a word character: it extends a trailing run of punctuation or blanks, or
        // starts a token after a word. The rest of the line must be cut exactly as it was without
        // it.
        const QString marked = line + QStringLiteral("\u2014");
        EXPECT_EQ(wordTokens(marked), reference(marked)) << marked.toStdString();
    }
}

// Lines with far more distinct words than the id table starts with: the table grows and every
// word keeps its id, so only the changed words are marked.
TEST(DiffModelWords, ManyDistinctWordsKeepTheirIds) {
    struct Case {
        int words;
        QList<int> changed;  // which words the new line replaces
    };
    // Changed words are given by index: with 1500 the old line has "w1500" where the new one has
    // "x1500". The case with an empty list has equal lines and must give no marked span.
    const Case cases[] = {{3000, {1500}}, {5000, {0, 2047, 4999}}, {1025, {}}};
    for (const Case& c : cases) {
        QStringList oldWords, newWords;
        for (int k = 0; k < c.words; ++k) {
            oldWords << QStringLiteral("w%1").arg(k);
            // The prefix is the only difference, and no "x" word occurs in the old line, so a
            // replaced word cannot match a word elsewhere.
            newWords << (c.changed.contains(k) ? QStringLiteral("x%1").arg(k) : oldWords.last());
        }
        const QString oldLine = oldWords.join(QLatin1Char(' ')), newLine = newWords.join(QLatin1Char(' '));
        const auto [oldSpans, newSpans] = wordSpans(oldLine, newLine);
        for (const auto& [line, spans] : {std::pair{&oldLine, &oldSpans}, std::pair{&newLine, &newSpans}}) {
            QStringList marked;
            // Blanks between the words are equal on both sides and separate the changed words, so
            // each changed word arrives as a span of its own and can be compared by text.
            for (const WordSpan& span : *spans)
                if (span.changed) marked << line->sliced(span.start, span.length);
            QStringList wanted;
            for (const int k : c.changed) wanted << QStringLiteral("%1%2").arg(line == &oldLine ? "w" : "x").arg(k);
            EXPECT_EQ(marked, wanted) << c.words;
        }
    }
}

// Texts get equal ids exactly when they are canonically equal, whether looked up in batches
// (across their ends, one-character ones among them) or one at a time, in either order.
TEST(DiffModelWords, IdsAreEqualExactlyForCanonicallyEqualTexts) {
    // Every one-character ASCII text, and texts close to them.
    QStringList alphabet{QStringLiteral("\u00e9"),
                         QStringLiteral("e\u0301"),
                         QStringLiteral("ab"),
                         QStringLiteral("\u00e9t\u00e9"),
                         QStringLiteral("e\u0301te\u0301"),
                         QStringLiteral("\u0100"),
                         QStringLiteral("\U0001F600"),
                         QStringLiteral("aa")};
    // Adds 128 texts to the 8 above, U+0000 included, which is a text of length one and not an
    // empty one.
    for (char16_t c = 0; c < 128; ++c) alphabet << QString(QChar(c));
    std::mt19937 random(11);
    QStringList texts;
    // With 3000 draws from 136 texts nearly every text recurs many times, so the tables must find
    // known texts again as well as add new ones.
    for (int k = 0; k < 3000; ++k) texts << alphabet[int(random() % alphabet.size())];
    // The views refer to the strings in the list, which therefore must not be changed while the
    // views are in use.
    std::vector<QStringView> views(texts.cbegin(), texts.cend());
    // Two separate tables: their ids are never compared with each other, only within each table,
    // since the number a text gets may depend on the order of lookup.
    TextIds batched, single;
    std::vector<int> ids;
    // Batches of uneven sizes, the later ones meeting texts the first ones met.
    for (std::size_t from = 0; from < views.size();) {
        // The size is at least 1, so the loop moves on, and the minimum keeps the last batch
        // inside the array.
        const std::size_t size = std::min<std::size_t>(views.size() - from, 1 + random() % 600);
        const std::vector<int> some = batched.idsOf({views.data() + from, size});
        ids.insert(ids.end(), some.begin(), some.end());
        from += size;
    }
    // The loops below index the ids by text position, so a batch that returned too few of them
    // must end the test here.
    ASSERT_EQ(ids.size(), views.size());
    std::vector<int> oneByOne(views.size());
    // Walks from the last text to the first, the reverse of the batches. The decrement inside the
    // condition lets an unsigned index reach 0 without wrapping in the body.
    for (std::size_t i = views.size(); i-- > 0;) oneByOne[i] = single.idOf(views[i]);
    for (std::size_t i = 0; i < views.size(); ++i) {
        const QString canonical = texts[qsizetype(i)].normalized(QString::NormalizationForm_C);
        // Compares each text with every fifth earlier one, those whose index has the same
        // remainder modulo 5. That leaves about 900,000 pairs out of 4.5 million.
        for (std::size_t j = i % 5; j < i; j += 5) {
            const bool same = canonical == texts[qsizetype(j)].normalized(QString::NormalizationForm_C);
            // Comparing the two truth values checks both directions: equal texts must share an id,
            // and different texts must not.
            ASSERT_EQ(ids[i] == ids[j], same) << i << " / " << j;
            ASSERT_EQ(oneByOne[i] == oneByOne[j], same) << i << " / " << j;
        }
    }
}

// The tokens and changed-word runs as they were found when each token was a string of its own:
// any cut the views make differently, or any token compared differently, shows here.
TEST(DiffModelWords, RunsEqualTokenStringReference) {
    const QString combining = QStringLiteral("e") + QChar(0x0301);
    const QString precomposed(QChar(0x00E9));
    const QString bold = QString::fromUcs4(U"\U0001D400");
    // Several code points that form one cluster: a base with a skin tone modifier here, and three
    // people held together by zero width joiners below. A cut inside either would differ from the
    // reference.
    const QString thumb = QString::fromUcs4(U"\U0001F44D\U0001F3FD");
    const QString family = QString::fromUcs4(U"\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // Half of a surrogate pair, which is no valid character. Lines may still contain it, and it
    // must be cut and compared without being paired with its neighbour.
    const QString lone(QChar(0xD800));
    struct Case {
        QString oldLine, newLine;
    };
    // The last pair takes signs that border the ASCII letter ranges: "@" and "[" enclose the
    // capitals, "`" and "{" the small letters. A range check that is off by one would turn one of
    // them into a word character; among them only "_" is one.
    const Case cases[] = {
        {"caf" + combining + " bar", "caf" + precomposed + " bar"},  // canonically equal words are kept
        {"caf" + combining + "s!", "caf" + combining + "x!"},
        {bold + "b + 1", bold + "c + 1"},
        {thumb + " ok " + family, QString::fromUcs4(U"\U0001F44D") + " ok " + family + QChar(0x200D) + family},
        {QString::fromUtf8("漢字かな 1"), QString::fromUtf8("漢字カナ 2")},
        {"a+=b;;c//d", "a-=b;;;c//e"},
        {"  \t ", " \t  "},
        {"x = 1", "x = 1"},
        {"", "abc def"},
        {"abc, def", ""},
        {"a\r", "b\r"},
        {QString(QChar(0x216B)) + "_1 " + QChar(0x0663), QString(QChar(0x216B)) + "_2 " + QChar(0x0664)},
        {QString::fromUtf8("ñandú, río"), QString::fromUtf8("nandu, rio")},
        {lone + "x " + lone, "x" + lone + " y"},
        {"@[`{^_~", "@[`{^_~A"},
    };
    for (const Case& c : cases) expectReferenceRuns(c.oldLine, c.newLine, "table");

    // Pairs built from the same pieces, the new line an edit of the old one.
    const QString pieces[] = {"a",
                              "Z",
                              "q",
                              "7",
                              "_",
                              " ",
                              "  ",
                              "\t",
                              ",",
                              ";",
                              "(",
                              ")",
                              "+=",
                              "@",
                              "`",
                              combining,
                              precomposed,
                              bold,
                              thumb,
                              family,
                              lone,
                              "\r",
                              QString::fromUtf8("漢"),
                              QString(QChar(0x216B)),
                              QString(QChar(0x0663)),
                              QString::fromUtf8("ñ")};
    const auto pieceCount = std::size(pieces);
    std::mt19937 random(238);
    // The bound must be at least 1, because 0 - 1 would wrap to the largest value. The
    // distribution's mapping is left to the standard library, so the pairs can differ between
    // platforms; the failure message therefore shows the lines themselves.
    auto pick = [&](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random); };
    for (int round = 0; round < 400; ++round) {
        QStringList oldPieces;
        // Between 0 and 39 pieces, so an empty old line can occur.
        const std::size_t length = pick(40);
        for (std::size_t k = 0; k < length; ++k) oldPieces.append(pieces[pick(pieceCount)]);
        QStringList newPieces = oldPieces;
        const std::size_t edits = pick(6);
        for (std::size_t e = 0; e < edits; ++e) {
            // Removals can empty the list, and then there is no index to draw. Position 0 is still
            // valid for an insertion, while removing and replacing check for an empty list
            // themselves.
            const std::size_t at = newPieces.isEmpty() ? 0 : pick(std::size_t(newPieces.size()));
            switch (pick(3)) {
            case 0:
                newPieces.insert(qsizetype(at), pieces[pick(pieceCount)]);
                break;
            case 1:
                if (!newPieces.isEmpty()) newPieces.removeAt(qsizetype(at));
                break;
            default:
                if (!newPieces.isEmpty()) newPieces[qsizetype(at)] = pieces[pick(pieceCount)];
                break;
            }
        }
        expectReferenceRuns(oldPieces.join(QString()), newPieces.join(QString()), "generated");
    }
}

TEST(DiffModelValues, SummaryStyleAndHash) {
    struct Case {
        DiffOptions options;
        const char* summary;
    };
    // The parts appear in the order of the flags, with commas between them and "and" before the
    // last one.
    const Case cases[] = {
        {{false, false, false}, ""},
        {{false, true, false}, "line endings"},
        {{true, false, false}, "whitespace"},
        {{true, false, true}, "whitespace and case"},
        {{true, true, true}, "whitespace, line endings and case"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.options.summary(), QString::fromUtf8(c.summary));

    EXPECT_EQ(diffStyleFromRawValue("Unified"), DiffStyle::Unified);
    // The stored name of the side-by-side style is "Split", not its enumerator's name. Matching is
    // exact, so the list below rejects other capitals, a leading blank and "SideBySide" itself.
    EXPECT_EQ(diffStyleFromRawValue("Split"), DiffStyle::SideBySide);
    for (const char* other : {"unified", "split", "SideBySide", "", " Split"})
        EXPECT_EQ(diffStyleFromRawValue(QString::fromUtf8(other)), std::nullopt) << other;
    // Each style must survive the way to its stored name and back, which fails if a new style is
    // added to only one of the two functions.
    for (DiffStyle style : allDiffStyles()) EXPECT_EQ(diffStyleFromRawValue(diffStyleRawValue(style)), style);
    EXPECT_EQ(allDiffStyles(), (QList<DiffStyle>{DiffStyle::Unified, DiffStyle::SideBySide}));

    QSet<DiffOptions> seen;
    // The numbers 0 to 7 give each combination of the three flags once; 5, for instance, is {true,
    // false, true}. Eight entries in the set mean that no two combinations were taken for the same
    // one.
    for (int bits = 0; bits < 8; ++bits) seen.insert({bool(bits & 1), bool(bits & 2), bool(bits & 4)});
    EXPECT_EQ(seen.size(), 8);
}

// The rows of two files' bytes are the rows of the texts the files decode to, whatever the
// bytes: line endings, a missing final line feed, invalid UTF-8 (the whole file reads as
// Latin-1), a line feed inside a UTF-8 sequence, byte-order marks, text equal only once
// normalised, under every option.
TEST(DiffModelBytes, RowsOfBytesAreTheRowsOfTheDecodedTexts) {
    const QByteArray eAcute = "caf\xC3\xA9", eCombining = "cafe\xCC\x81", eLatin1 = "caf\xE9";
    struct Case {
        const char* what;
        QByteArray oldBytes, newBytes;
    };
    // Some literals are split after an escape because a hexadecimal escape takes in all
    // hexadecimal digits that follow, and "a" or "b" would be read as part of it. The case with
    // NUL bytes gives its length, as the array would otherwise end at the first NUL.
    const Case cases[] = {
        {"empty files", "", ""},
        {"one line feed", "\n", ""},
        {"no final line feed", "a\nb\nc", "a\nb\nc\n"},
        {"CRLF against LF", "a\r\nb\r\nc\r\n", "a\nb\r\nc\n"},
        {"a lone CR", "a\rb\nc", "a\rb\nd"},
        {"invalid UTF-8 reads as Latin-1", "x\n" + eLatin1 + "\ny\n", "x\n" + eAcute + "\ny\n"},
        {"a line feed inside a UTF-8 sequence", "a\n\xC3\n\xA9\nb", "a\n\xC3\xA9\nb"},
        {"a cut sequence at the end", "a\nb\xE2\x82", "a\nb\xE2\x82\xAC"},
        {"an overlong form and a surrogate", "\xC0\x80\n\xED\xA0\x80\n", "\xC0\x80\n"},
        {"the file's byte-order mark",
         "\xEF\xBB\xBF"
         "a\nb\n",
         "a\nb\n"},
        {"a mark that starts a later line",
         "a\n\xEF\xBB\xBF"
         "b\n",
         "a\nb\n"},
        {"only a mark", "\xEF\xBB\xBF", "\xEF\xBB\xBF\n"},
        {"a mark in a Latin-1 file",
         "\xEF\xBB\xBF"
         "a\n\xFF\n",
         "\xEF\xBB\xBF"
         "a\n\xFF\n"},
        {"canonically equal lines", eAcute + "\n" + eCombining + "\n", eCombining + "\n" + eAcute + "\n"},
        {"a sign that normalises to ASCII", "\xE2\x84\xAA\nx\n", "K\nx\n"},
        {"non-canonical in both files", "x\n" + eCombining + "\n", "y\n" + eCombining + "\n"},
        {"a U+FFFE noncharacter", "a\n\xEF\xBF\xBE\n", "a\n"},
        {"NUL bytes", QByteArray("a\0b\nc", 5), QByteArray("a\0c\nc", 5)},
    };
    // No option, each option alone, and all three together.
    const DiffOptions options[] = {
        {}, {true, false, false}, {false, true, false}, {false, false, true}, {true, true, true}};
    for (const Case& c : cases)
        for (const DiffOptions& option : options) {
            // Each pair is also run with its sides exchanged, so whatever is special about one
            // file is met both as the old and as the new side.
            for (const auto& [a, b] : {std::pair{c.oldBytes, c.newBytes}, std::pair{c.newBytes, c.oldBytes}}) {
                // The expected rows take the long way: decode each whole file, then align the two
                // texts. The bytes path must agree with it row by row.
                const QList<AlignedRow> want = alignedRows(decodedFileText(a), decodedFileText(b), option);
                const QList<AlignedRow> got = alignedRowsOfBytes(a, b, option);
                EXPECT_EQ(describe(got), describe(want)) << c.what << " (" << option.summary().toStdString() << ")";
                EXPECT_EQ(got, want) << c.what;
            }
        }
}

// The same on generated pairs: lines drawn from pieces that include multi-byte characters,
// marks, CRs and invalid bytes, then edited in place.
TEST(DiffModelBytes, GeneratedPairsAgreeWithTheDecodedTexts) {
    // The bytes C3 and A9 appear alone as well as joined, so neighbouring pieces can form a valid
    // character by chance, and a lone one makes its text invalid UTF-8.
    const QByteArray pieces[] = {
        "a",    "b",    " ",    "\r", "\xC3\xA9", "e\xCC\x81", "\xEF\xBB\xBF", "\xE2\x84\xAA", "K", "\xF0\x9F\x98\x80",
        "\xC3", "\xA9", "\xFF", "z"};
    std::uint32_t state = 238;
    const auto next = [&](std::uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    const auto line = [&] {
        QByteArray out;
        // A line has 0 to 3 pieces, so empty lines are drawn too.
        for (std::uint32_t k = next(4); k > 0; --k) out += pieces[next(std::size(pieces))];
        return out;
    };
    for (int round = 0; round < 300; ++round) {
        // Mostly valid UTF-8, so that both readings of a file are drawn.
        const bool invalid = round % 3 == 0;
        QByteArrayList lines;
        for (std::uint32_t k = 1 + next(12); k > 0; --k) {
            QByteArray l = line();
            // Decoding a line and encoding it again leaves valid UTF-8: a line holding only the
            // byte FF reads as U+00FF in Latin-1 and comes back as C3 BF.
            if (!invalid) l = decodedFileText(l).toUtf8();
            lines << l;
        }
        QByteArrayList changed = lines;
        // Lines drawn during the edits are not re-encoded. Even in a round with a valid old file
        // the new one can be invalid, so the two files of a pair may be read in different
        // encodings.
        for (std::uint32_t edits = next(4); edits > 0; --edits) {
            // The position may equal the number of lines, which lets an insertion append; removal
            // and replacement do nothing there. This also holds once all lines are removed, as the
            // bound is then 1.
            const auto at = qsizetype(next(std::uint32_t(changed.size()) + 1));
            switch (next(3)) {
            case 0:
                changed.insert(at, line());
                break;
            case 1:
                if (at < changed.size()) changed.removeAt(at);
                break;
            default:
                if (at < changed.size()) changed[at] = line();
            }
        }
        const QByteArray a = lines.join('\n') + (next(2) ? "\n" : ""), b = changed.join('\n');
        // Braced initialisers are evaluated from left to right, so the three draws have a fixed
        // order and a round gives the same options each time.
        const DiffOptions option{next(2) == 0, next(2) == 0, next(2) == 0};
        const QList<AlignedRow> want = alignedRows(decodedFileText(a), decodedFileText(b), option);
        const QList<AlignedRow> got = alignedRowsOfBytes(a, b, option);
        // The first failing pair ends the test. Its bytes are printed percent-encoded, since they
        // may be invalid UTF-8 or contain control characters.
        ASSERT_EQ(describe(got), describe(want))
            << "old " << a.toPercentEncoding().toStdString() << "\nnew " << b.toPercentEncoding().toStdString();
        ASSERT_EQ(got, want);
    }
}

// Rows keep their lines after the texts they came from are gone or overwritten, and a side
// swap moves each line to the other side.
TEST(DiffModelBytes, RowsOutliveTheirTextsAndSwapSides) {
    QList<AlignedRow> fromTexts;
    {
        QString oldText = QStringLiteral("one\ntwo\nthree");
        fromTexts = alignedRows(oldText, QStringLiteral("one\n2\nthree"));
        // Overwrites the text while it still exists, and the end of the block then destroys it.
        // Rows that only pointed into the string would show "x" or read freed memory, while rows
        // that own or share their text keep it.
        oldText.fill(u'x');
    }
    QChar units[] = {u'a', u'\n', u'b'};
    // A string made from raw data uses the caller's array without copying it. Sharing such a
    // string is therefore not enough: the rows have to hold a copy, or the write to the first unit
    // would turn "a" into "z".
    const QList<AlignedRow> fromRaw = alignedRows(QString::fromRawData(units, 3), QString::fromRawData(units, 1));
    units[0] = u'z';
    QList<AlignedRow> fromBytes;
    {
        QByteArray oldBytes("p\nq\n"), newBytes("p\nr\n");
        fromBytes = alignedRowsOfBytes(oldBytes, newBytes);
        oldBytes.fill('x');
        newBytes.fill('x');
    }
    char raw[] = "m\nn";
    // The size 3 leaves out the terminating NUL of the array. As above, the bytes belong to the
    // caller and are changed after the comparison.
    const QList<AlignedRow> fromRawBytes = alignedRowsOfBytes(QByteArray::fromRawData(raw, 3), "m");
    raw[0] = 'x';
    EXPECT_EQ(describe(fromTexts), "equal [one|one]; replace [two|2]; equal [three|three]; ");
    EXPECT_EQ(describe(fromRaw), "equal [a|a]; delete [b|]; ");
    // Both files end with a line feed, so both have an empty last line, and it appears as an equal
    // row.
    EXPECT_EQ(describe(fromBytes), "equal [p|p]; replace [q|r]; equal [|]; ");
    EXPECT_EQ(describe(fromRawBytes), "equal [m|m]; delete [n|]; ");

    AlignedRow swapped = fromBytes[1];
    swapped.swapSides();
    EXPECT_EQ(swapped.oldLine(), "r");
    EXPECT_EQ(swapped.newLine(), "q");
    swapped.swapSides();
    // Two swaps must restore the row completely, which the comparison with the untouched original
    // checks.
    EXPECT_EQ(swapped, fromBytes[1]);
    AlignedRow deleted = fromRawBytes[1];
    deleted.swapSides();
    // A deleted row has no new line, and after the swap that absence must be on the old side. The
    // check is for null and not for empty, because an empty line is a line that exists; describe()
    // could not tell them apart.
    EXPECT_TRUE(deleted.oldLine().isNull());
    EXPECT_EQ(deleted.newLine(), "n");
}

TEST(DiffModelBytes, RowsAreEqualWhenTheirLinesAre) {
    // Rows of one comparison, of another one on the same bytes, and of other bytes.
    const QList<AlignedRow> rows = alignedRowsOfBytes("a\nb\na\nq\n", "a\nb\na\nr\n");
    const QList<AlignedRow> again = alignedRowsOfBytes("a\nb\na\nq\n", "a\nb\na\nr\n");
    const QList<AlignedRow> other = alignedRowsOfBytes("a\nq\n", "a\ns\n");
    // The cases below pick rows by index, so the test stops here if the rows are not the expected
    // ones.
    ASSERT_EQ(describe(rows), "equal [a|a]; equal [b|b]; equal [a|a]; replace [q|r]; equal [|]; ");
    ASSERT_EQ(describe(other), "equal [a|a]; replace [q|s]; equal [|]; ");
    AlignedRow swapped = rows[3];
    swapped.swapSides();
    struct Case {
        const char* what;
        AlignedRow a, b;
        bool equal;
    };
    // Equality goes by what a row holds, not by its place or the comparison it came from. The
    // negative cases change one thing at a time: [q|r] differs from [q|s] in the new line only,
    // and from [r|q] in which side each line is on.
    const Case cases[] = {
        {"the same row", rows[0], rows[0], true},
        {"two places with the same lines", rows[0], rows[2], true},
        {"two places with other lines", rows[0], rows[1], false},
        {"the same place of another comparison", rows[3], again[3], true},
        {"another new line", rows[3], other[1], false},
        {"the sides swapped", rows[3], swapped, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.what;
}

}  // namespace diff_model_test

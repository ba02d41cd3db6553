#include "compare/diff/DiffModel.h"

#include "RowPrinting.h"

#include <gtest/gtest.h>

#include <ostream>

namespace diff_model_test {

using K = RowKind;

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

std::string describe(const QList<AlignedRow>& rows) {
    std::string out;
    for (const AlignedRow& row : rows) {
        out += kindName(row.kind);
        if (row.kind == K::Fold) {
            out += "(" + std::to_string(row.foldID) + "," + std::to_string(row.foldCount) + ")";
        } else {
            out += " [" + row.oldLine.toStdString() + "|" + row.newLine.toStdString() + "]";
        }
        out += "; ";
    }
    return out;
}

AlignedRow row(RowKind kind, const QString& oldLine, const QString& newLine) { return {kind, oldLine, newLine, 0, 0}; }
AlignedRow eq(const QString& both) { return row(K::Equal, both, both); }

TEST(DiffModelAlignedRows, TableOfTexts) {
    const QString eAcute = QStringLiteral("caf") + QChar(0x00E9);
    const QString eCombining = QStringLiteral("cafe") + QChar(0x0301);
    const QString nbsp = QStringLiteral("a") + QChar(0x00A0) + QStringLiteral("b");
    const DiffOptions none;
    const DiffOptions endings{false, true, false};
    const DiffOptions space{true, false, false};
    const DiffOptions caseless{false, false, true};
    struct Case {
        const char* what;
        QString oldText, newText;
        DiffOptions options;
        QList<AlignedRow> rows;
    };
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
        EXPECT_EQ(describe(rows), describe(c.rows)) << c.what;
        EXPECT_EQ(rows, c.rows) << c.what;
    }
}

QList<AlignedRow> equalRows(int count) {
    QList<AlignedRow> rows;
    for (int k = 0; k < count; ++k) rows.append(eq(QString::number(k)));
    return rows;
}

TEST(DiffModelFolding, RunsAroundChanges) {
    const AlignedRow change = row(K::Replace, "old", "new");
    auto fold = [](int id, int count) { return AlignedRow{K::Fold, QString(), QString(), count, id}; };
    QList<AlignedRow> middle = equalRows(20);
    middle.append(change);
    middle.append(equalRows(20));

    QList<AlignedRow> expected{fold(0, 17)};
    expected.append(middle.mid(17, 7));
    expected.append(fold(24, 17));
    EXPECT_EQ(describe(foldUnchangedRows(middle, {})), describe(expected));
    EXPECT_EQ(foldUnchangedRows(middle, {}), expected);

    QList<AlignedRow> opened{fold(0, 17)};
    opened.append(middle.mid(17));
    EXPECT_EQ(foldUnchangedRows(middle, {24}), opened) << "an expanded fold shows its rows";
    EXPECT_EQ(foldUnchangedRows(middle, {0, 24}), middle);
    EXPECT_EQ(foldUnchangedRows(middle, {5}), expected) << "only a fold's own id opens it";

    struct Case {
        const char* what;
        QList<AlignedRow> rows;
        int folds;
        int hidden;
    };
    auto before = [&](int count) { return equalRows(count) + QList<AlignedRow>{change}; };
    auto between = [&](int count) { return QList<AlignedRow>{change} + equalRows(count) + QList<AlignedRow>{change}; };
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
        EXPECT_EQ(out.size() + hidden - folds, c.rows.size()) << c.what;
    }

    EXPECT_EQ(foldUnchangedRows(equalRows(50), {}), equalRows(50)) << "no change is never folded";
    EXPECT_TRUE(foldUnchangedRows({}, {}).isEmpty());
}

TEST(DiffModelWords, TokensAndSpans) {
    auto list = [](std::initializer_list<QString> items) { return QStringList(items); };
    struct Case {
        QString line;
        QStringList tokens;
    };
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
        EXPECT_EQ(tokens.join(QString()), c.line);
    }

    auto spans = [](std::initializer_list<std::pair<const char*, bool>> items) {
        QList<WordSpan> out;
        for (const auto& [text, changed] : items) out.append({QString::fromUtf8(text), changed});
        return out;
    };
    const auto [oldSpans, newSpans] = wordSpans("a b", "a c");
    EXPECT_EQ(oldSpans, spans({{"a", false}, {" ", false}, {"b", true}}));
    EXPECT_EQ(newSpans, spans({{"a", false}, {" ", false}, {"c", true}}));
    const auto [noOld, oneNew] = wordSpans("", "x");
    EXPECT_TRUE(noOld.isEmpty());
    EXPECT_EQ(oneNew, spans({{"x", true}}));
    const auto [twoOld, twoNew] = wordSpans("x = 1 + 2", "x = 3 + 4");
    EXPECT_EQ(twoOld, spans({{"x", false}, {" = ", false}, {"1", true}, {" + ", false}, {"2", true}}));
    EXPECT_EQ(twoNew, spans({{"x", false}, {" = ", false}, {"3", true}, {" + ", false}, {"4", true}}));
}

TEST(DiffModelValues, SummaryStyleAndHash) {
    struct Case {
        DiffOptions options;
        const char* summary;
    };
    const Case cases[] = {
        {{false, false, false}, ""},
        {{false, true, false}, "line endings"},
        {{true, false, false}, "whitespace"},
        {{true, false, true}, "whitespace and case"},
        {{true, true, true}, "whitespace, line endings and case"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.options.summary(), QString::fromUtf8(c.summary));

    EXPECT_EQ(diffStyleFromRawValue("Unified"), DiffStyle::Unified);
    EXPECT_EQ(diffStyleFromRawValue("Split"), DiffStyle::SideBySide);
    for (const char* other : {"unified", "split", "SideBySide", "", " Split"})
        EXPECT_EQ(diffStyleFromRawValue(QString::fromUtf8(other)), std::nullopt) << other;
    for (DiffStyle style : allDiffStyles()) EXPECT_EQ(diffStyleFromRawValue(diffStyleRawValue(style)), style);
    EXPECT_EQ(allDiffStyles(), (QList<DiffStyle>{DiffStyle::Unified, DiffStyle::SideBySide}));

    QSet<DiffOptions> seen;
    for (int bits = 0; bits < 8; ++bits) seen.insert({bool(bits & 1), bool(bits & 2), bool(bits & 4)});
    EXPECT_EQ(seen.size(), 8);
}

}  // namespace diff_model_test

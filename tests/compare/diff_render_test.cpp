#include "compare/DiffRender.h"
#include "compare/LineBuilder.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace diff_render_test {

QList<AlignedRow> equalRows(int count)
{
    QList<AlignedRow> rows;
    for (int k = 0; k < count; ++k)
        rows.append({RowKind::Equal, QString::number(k), QString::number(k), 0, 0});
    return rows;
}

TEST(DiffRender, GutterWidthFollowsTheLargestNextLineNumber)
{
    EXPECT_EQ(initialLineCounters({}), (LineCounters{1, 1, 2}));
    EXPECT_EQ(initialLineCounters(equalRows(9)).gutterWidth, 2);
    EXPECT_EQ(initialLineCounters(equalRows(99)).gutterWidth, 3);
    EXPECT_EQ(initialLineCounters(equalRows(99)).nextOld, 1);
    // A hunk header moves the numbers on; a fold counts what it hides; a header that is not
    // shaped like one leaves them.
    EXPECT_EQ(initialLineCounters({{RowKind::Hunk, "@@ -99999,3 +20,3 @@", "", 0, 0}, {RowKind::Delete, "x", "", 0, 0}})
                  .gutterWidth,
              6);
    EXPECT_EQ(initialLineCounters({{RowKind::Hunk, "@@ -x +1 @@", "", 0, 0}, {RowKind::Fold, "", "", 120, 0}}).gutterWidth,
              3);
    EXPECT_EQ(initialLineCounters({{RowKind::Meta, "diff --git a/x b/x", "", 0, 0}, {RowKind::Insert, "", "y", 0, 0}})
                  .gutterWidth,
              2);
}

TEST(DiffRender, HunkStartLines)
{
    using P = std::optional<std::pair<int, int>>;
    struct Case {
        const char* header;
        P expected;
    };
    for (const Case& c : {Case{"@@ -120,7 +118,9 @@", P({120, 118})}, Case{"@@  -1   +1 @@", P({1, 1})},
                          Case{"@@ -0,0 +1,5 @@ heading", P({0, 1})}, Case{"@@ - +1 @@", std::nullopt},
                          Case{"@@ -x +1 @@", std::nullopt}, Case{"@@ +1 -1 @@", std::nullopt},
                          Case{"@@ -1", std::nullopt}, Case{"@@ -,5 +1 @@", P({5, 1})},
                          Case{"@@ -1a +1 @@", std::nullopt}})
        EXPECT_EQ(hunkStartLines(c.header), c.expected) << c.header;
}

TEST(DiffRender, FoldLinks)
{
    EXPECT_EQ(foldIDFromLink(QStringLiteral("orvel-fold:12")), 12);
    EXPECT_EQ(foldIDFromLink(QUrl(QStringLiteral("orvel-fold:24"))), 24);
    for (const char* none : {"orvel-fold:", "orvel-fold:ab", "http://x", "orvel-fold:1 2", "ORVEL-FOLDX:3", ""})
        EXPECT_FALSE(foldIDFromLink(QString::fromUtf8(none))) << none;
}

}  // namespace diff_render_test

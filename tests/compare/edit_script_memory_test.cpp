/*
 * Aligns two texts of 50,000 lines that share no line, checks that the rows are all Replace, and
 * then caps the peak memory of the whole process at 512 MiB.
 */
#include "compare/diff/DiffModel.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace edit_script_memory_test {

// Two unrelated texts need as many edits as they have lines; the search must stay bounded.
TEST(EditScriptMemory, UnrelatedTextsStayBounded) {
    constexpr int lines = 50000;
    QString oldText, newText;
    for (int k = 0; k < lines; ++k) {
        if (k) {
            oldText += QLatin1Char('\n');
            newText += QLatin1Char('\n');
        }
        oldText += QStringLiteral("old line ") + QString::number(k);
        newText += QStringLiteral("new line ") + QString::number(k);
    }
    const QList<AlignedRow> rows = alignedRows(oldText, newText);
    ASSERT_EQ(rows.size(), lines);
    for (int k : {0, 1, lines / 2, lines - 1}) {
        EXPECT_EQ(rows[k].kind, RowKind::Replace);
        EXPECT_EQ(rows[k].oldLine(), QStringLiteral("old line ") + QString::number(k));
        EXPECT_EQ(rows[k].newLine(), QStringLiteral("new line ") + QString::number(k));
    }
    for (const AlignedRow& row : rows) ASSERT_EQ(row.kind, RowKind::Replace);
    // ru_maxrss is the high-water mark of the process, not of this test, so whatever ran earlier
    // in the same process counts too. Linux reports it in KiB: 512 * 1024 is 512 MiB.
    struct rusage usage {};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 512 * 1024) << "peak resident set in KiB";
}

}  // namespace edit_script_memory_test

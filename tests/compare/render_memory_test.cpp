#include "compare/diff/DiffRender.h"
#include "LongLineMemory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

namespace render_memory_test {

using compare_memory::minified;
using compare_memory::residentKiB;

// A rendered column is held as long as it is shown: what rendering a 1.3 MB one-line pair freed
// (the word table, the column's grown buffers) goes back to the system, so what stays resident
// is about the column itself (without that, some 30 MiB for a column of 12).
TEST(RenderMemory, ALongLinePairKeepsAboutItsColumnResident) {
    constexpr qsizetype size = 1300 * 1000;
    const QString oldLine = minified(size);
    QString newLine = oldLine;
    newLine.replace(size / 2, 7, QStringLiteral("CHANGED"));
    const QList<AlignedRow> rows{{RowKind::Replace, oldLine, newLine, 0, 0}};
    const long before = residentKiB();
    ASSERT_GT(before, 0);
    const RenderedColumn column = renderSingleColumn(rows, SyntaxLanguage::javascript, DiffPalette::Appearance::light);
    const long after = residentKiB();
    ASSERT_GE(column.text.size(), 2 * size);
    const long held =
        long((column.text.capacity() * sizeof(QChar) + column.runs.capacity() * sizeof(ColumnRun)) / 1024);
    std::printf("resident growth %ld KiB, column %ld KiB\n", after - before, held);
    EXPECT_LT(after - before, held + 8 * 1024) << "growth of the resident set in KiB";
}

}  // namespace render_memory_test

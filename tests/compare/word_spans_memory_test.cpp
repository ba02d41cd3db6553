#include "compare/diff/DiffModel.h"
#include "LongLineMemory.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace word_spans_memory_test {

using compare_memory::minified;
using compare_memory::residentKiB;

// A 1.3 MB one-line script with one change has some 450,000 tokens a side but few distinct
// words: finding its changed words must not hold tens of bytes a token.
TEST(WordSpansMemory, LongLineOfRepeatedWordsStaysSmall) {
    constexpr qsizetype size = 1300 * 1000;
    const QString oldLine = minified(size);
    QString newLine = oldLine;
    newLine.replace(size / 2, 7, QStringLiteral("CHANGED"));
    const long before = residentKiB();
    ASSERT_GT(before, 0);
    const auto [oldSpans, newSpans] = wordSpans(oldLine, newLine);
    struct rusage usage {};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
    QString changed;
    for (const WordSpan& span : newSpans)
        if (span.changed) changed += newLine.sliced(span.start, span.length);
    EXPECT_TRUE(changed.contains(QStringLiteral("CHANGED"))) << changed.left(80).toStdString();
    EXPECT_LT(changed.size(), 64);
    qsizetype covered = 0;
    for (const WordSpan& span : oldSpans) covered += span.length;
    EXPECT_EQ(covered, oldLine.size());
    // Two texts of 2.6 MB each are already resident; ids and ends take 8 bytes a token.
    EXPECT_LT(usage.ru_maxrss - before, 16 * 1024) << "growth of the peak resident set in KiB";
}

}  // namespace word_spans_memory_test

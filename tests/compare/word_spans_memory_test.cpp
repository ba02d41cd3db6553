#include "compare/diff/DiffModel.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace word_spans_memory_test {

// About `size` characters of minified script on one line, the same every run.
QString minified(qsizetype size) {
    static const char* const pieces[] = {"var ",    "function", "(a,b)", "{return ", "a+b",    ";}",   "x1=",   "0x1f",
                                         "\"str\"", ",",        "if(",   "){",       "}else{", "null", "this.", "q"};
    QString out;
    out.reserve(size + 16);
    unsigned seed = 7;
    while (out.size() < size) {
        seed = seed * 1103515245u + 12345u;
        out += QLatin1String(pieces[(seed >> 16) % 16]);
    }
    return out;
}

long residentKiB() {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return -1;
    const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
    std::fclose(statm);
    return read == 2 ? resident * (::sysconf(_SC_PAGESIZE) / 1024) : -1;
}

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

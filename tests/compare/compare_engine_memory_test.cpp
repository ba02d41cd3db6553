/*
 * Holds the comparison of two equal 3 GB files to a peak resident set below 100 MiB. The peak is a
 * high-water mark for the whole process, so a memory-hungry test added here would raise what this
 * one reads.
 */
#include "compare/CompareEngine.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace compare_engine_memory_test {

// Two equal files of 3 GB (8 KiB of text, then a hole) are compared without holding them.
TEST(CompareEngineMemory, HugeEqualFilesAreStreamed) {
    QTemporaryDir dir;
    constexpr qint64 size = 3LL * 1024 * 1024 * 1024;
    QByteArray text;
    while (text.size() < 8192) text += "a line of text\n";
    // The loop overshoots: 547 lines of 15 bytes make 8205, so the text is cut to 8192.
    text.truncate(8192);
    for (const char* name : {"left", "right"}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(text), text.size());
        ASSERT_TRUE(file.resize(size));
    }
    const auto result = CompareEngine::session(dir.filePath("left"), dir.filePath("right"));
    ASSERT_TRUE(std::holds_alternative<CompareSession>(result));
    const auto& comparison = std::get<FileComparison>(std::get<CompareSession>(result).mode);
    EXPECT_EQ(comparison, FileComparison{FileComparison::TooLarge{true}});
    struct rusage usage {};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 100 * 1024) << "peak resident set in KiB";
}

}  // namespace compare_engine_memory_test

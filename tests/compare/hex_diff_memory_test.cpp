// Two 3 GB sparse files that differ in one byte are listed without holding them; the peak
// resident set of the whole process is measured, so nothing else runs in it.
#include "compare/diff/HexDiff.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace hex_diff_memory_test {

// Makes two files of equal length, compares them through open descriptors and checks the listed
// lines before the memory peak is read.
TEST(HexDiffMemory, HugeSparseFilesAreStreamed) {
    QTemporaryDir dir;
    constexpr qint64 size = 3LL * 1024 * 1024 * 1024;
    // Half of 3 GiB is a multiple of 16, so the changed byte is at column 5 of row 1610612736 / 16
    // = 100663296.
    constexpr qint64 changedAt = size / 2 + 5;
    std::vector<int> fds;
    for (const char* name : {"left", "right"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));
        if (name[0] == 'r') {
            // Writing a single byte after the seek leaves the rest a hole, which reads as zeros.
            ASSERT_TRUE(file.seek(changedAt));
            ASSERT_EQ(file.write("x", 1), 1);
        }
        file.close();
        fds.push_back(::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY));
        ASSERT_GE(fds.back(), 0);
    }
    const auto streamed =
        HexDiff::compareFiles({fds[0], size}, {fds[1], size}, HexDiff::shownContext, HexDiff::rowLimit);
    // Closed before the assertions, since a failed ASSERT returns from the test at once.
    for (int fd : fds) ::close(fd);
    ASSERT_TRUE(std::holds_alternative<HexDiff::Result>(streamed));
    const auto& result = std::get<HexDiff::Result>(streamed);
    EXPECT_EQ(result.differingBytes, 1);
    EXPECT_EQ(result.firstDifference, changedAt);
    const qint64 row = changedAt / 16;
    // The lines are a fold, two equal rows, the changed row, two equal rows and a fold. The first
    // fold covers rows 0 to row - 3, which makes row - 2 of them.
    ASSERT_EQ(result.lines.size(), 7);
    EXPECT_EQ(std::get<HexDiff::Fold>(result.lines[0]).rows, row - 2);
    EXPECT_EQ(std::get<HexDiff::Row>(result.lines[3]).offset, row * 16);
    EXPECT_EQ(std::get<HexDiff::Row>(result.lines[3]).right, QByteArray(5, '\0') + "x" + QByteArray(10, '\0'));
    EXPECT_EQ(std::get<HexDiff::Fold>(result.lines[6]).rows, size / 16 - row - 3);
    struct rusage usage {};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "peak resident set in KiB";
}

}  // namespace hex_diff_memory_test

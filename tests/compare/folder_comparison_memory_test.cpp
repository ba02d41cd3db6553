// A 3 GB file only in A (8 KiB of text, then a hole) selected in a folder comparison is
// compared without holding it.
#include "common/prefs/DefaultsSuite.h"
#include "compare/CompareEngine.h"
#include "compare/FolderComparisonModel.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace folder_comparison_memory_test {

// Builds the two folders, hands the engine's session to the model, selects the single row and
// waits for its comparison. The process's peak memory is read last, so that the load is included
// in it.
TEST(FolderComparisonMemory, AHugeSelectedFileIsNotReadWhole) {
    constexpr qint64 size = 3LL * 1024 * 1024 * 1024;
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("A")) && QDir().mkpath(dir.filePath("B")));
    QFile big(dir.filePath("A/huge.log"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    QByteArray text;
    while (text.size() < 8192) text += "a line of text in a very large log\n";
    // Each line is 35 bytes, so the loop stops at 235 lines or 8225 bytes, and the cut brings that
    // to exactly 8192.
    text.truncate(8192);
    ASSERT_EQ(big.write(text), text.size());
    ASSERT_TRUE(big.resize(size));
    big.close();

    DefaultsSuite suite(dir.filePath("defaults.json"));
    const auto built = CompareEngine::session(dir.filePath("A"), dir.filePath("B"));
    ASSERT_TRUE(std::holds_alternative<CompareSession>(built));
    FolderComparisonModel model(std::get<CompareSession>(built), suite, nullptr);
    ASSERT_EQ(model.items().size(), 1);
    // The spy has to exist before select, or a signal sent in between would be missed.
    QSignalSpy shown(&model, &FolderComparisonModel::comparisonChanged);
    model.select(QString("huge.log"));
    ASSERT_TRUE(shown.wait(60000));
    EXPECT_EQ(model.selectedComparison(), (FileComparison{FileComparison::TooLarge{false}}));
    struct rusage usage {};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
    // ru_maxrss counts KiB on Linux, so the limit is 100 MiB against a file of 3 GiB.
    EXPECT_LT(usage.ru_maxrss, 100 * 1024) << "peak resident set in KiB";
}

}  // namespace folder_comparison_memory_test

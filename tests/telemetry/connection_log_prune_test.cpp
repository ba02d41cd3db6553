// A process of its own: the prune that follows the first write runs once per process.
#include "telemetry/ConnectionLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace connection_log_prune_test {

using namespace ConnectionLog;

namespace {

void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("{}\n");
}

QStringList names() { return QDir(directory()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name); }

}  // namespace

TEST(ConnectionLogPruneOnce, FirstWriteOfTheProcessPrunesAndLaterWritesDoNot) {
    const QDateTime now = QDateTime::currentDateTime();
    const QString folder = directory();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString kept = fileName(now.addDays(-30)), old = fileName(now.addDays(-31));
    touch(folder + "/" + kept);
    touch(folder + "/" + old);
    touch(folder + "/" + fileName(now.addDays(-400)));
    touch(folder + "/readme.txt");

    Entry e;
    e.at = now;
    e.event = QStringLiteral("login");
    e.server = serverKey(QStringLiteral("db"), std::nullopt);
    e.origin = QStringLiteral("app");
    append(e);
    queue().sync([] {});
    // The prune takes its own clock; past midnight its cut-off day is another one.
    if (QDateTime::currentDateTime().date() != now.date()) GTEST_SKIP() << "the local day changed during the test";

    const QString today = fileName(now);
    QStringList expected{kept, today, "readme.txt"};
    expected.sort();
    expected.removeDuplicates();
    EXPECT_EQ(names(), expected);

    // Later appends leave an old file alone.
    touch(folder + "/" + old);
    append(e);
    append(e);
    queue().sync([] {});
    EXPECT_TRUE(QFile::exists(folder + "/" + old));
}

}  // namespace connection_log_prune_test

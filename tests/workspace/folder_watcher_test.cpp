/*
 * Drives real folder watches on temporary directories and checks when a stream asks its consumer
 * to look again. A stream has one pending slot: lookAgain fires as the slot fills and take()
 * empties it, so a test has to take before it can expect another signal. signalsFor runs that
 * cycle around a single change. The last test reads /proc to see that streams share one inotify
 * instance and give their watches back.
 */
#include "workspace/FolderWatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <functional>

namespace folder_watcher_test {

// settleMs is spent in full wherever late or unwanted events must get their chance to arrive.
// waitMs is only an upper bound for things that must happen, so a passing run leaves those waits
// early.
constexpr int settleMs = 150;
constexpr int waitMs = 5000;

// WriteOnly creates the file, or empties one that exists. A failed ASSERT returns from this helper
// only: the calling test records the failure and runs on.
void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(path);
}

// Entries of /proc/self/fd, and how many of them are inotify instances.
std::pair<int, int> descriptors() {
    int all = 0, inotify = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // QDir::System keeps the links whose targets are no real paths, such as pipes and inotify
    // instances. The listing's own descriptor is counted too, in each call alike, so two results
    // can still be compared.
    for (const QString& name : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        ++all;
        char target[256] = {};
        // readlink writes no terminating zero, so the length comes from n and one byte of the
        // zeroed buffer stays spare.
        const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(name)).constData(), target, sizeof target - 1);
        if (n > 0 && QByteArray(target, n).contains("inotify")) ++inotify;
    }
    return {all, inotify};
}

// Watches held by this process's inotify instances, from their fdinfo.
int watchesHeld() {
    int watches = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        QFile info(QStringLiteral("/proc/self/fdinfo/") + name);
        // A descriptor from the listing may be closed by now, the one used for the listing itself
        // among them.
        if (!info.open(QIODevice::ReadOnly)) continue;
        // Files in /proc report a size of 0, so the content is read in one go. An inotify instance
        // has one such line per watch: three watched folders give three lines.
        for (const QByteArray& line : info.readAll().split('\n'))
            if (line.startsWith("inotify wd:")) ++watches;
    }
    return watches;
}

// Whether the stream signals for the change (the slot is emptied first and after).
bool signalsFor(FolderChangeStream& stream, const std::function<void()>& change) {
    QSignalSpy spy(&stream, &FolderChangeStream::lookAgain);
    stream.take();
    change();
    // wait() sees only signals that come while it runs, so the count covers one emitted during
    // change() itself. A change that should stay silent costs the full 600 ms.
    const bool signalled = spy.wait(settleMs * 4) || spy.count() > 0;
    // Late events of this change land in the slot here and are thrown away, so they are not
    // credited to the next change.
    QTest::qWait(settleMs);
    stream.take();
    return signalled;
}

TEST(FolderWatcher, EntryChangesSignalAndOthersDoNot) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    touch(dir.filePath(QStringLiteral("existing.md")));
    auto stream = watchFolderChanges(dir.path());
    ASSERT_FALSE(stream->isFinished());

    // The rows run in order and build on each other: "rename" needs the new.md that "create" made,
    // and "delete" needs the b.md left by the rename.
    const struct {
        const char* what;
        std::function<void()> change;
        bool signals;
    } rows[] = {
        {"create", [&] { touch(dir.filePath(QStringLiteral("new.md"))); }, true},
        {"rename", [&] { QFile::rename(dir.filePath(QStringLiteral("new.md")), dir.filePath(QStringLiteral("b.md"))); },
         true},
        {"delete", [&] { QFile::remove(dir.filePath(QStringLiteral("b.md"))); }, true},
        {"create in a subfolder", [&] { touch(dir.filePath(QStringLiteral("sub/deep.md"))); }, false},
        {"write into a file",
         [&] {
             QFile f(dir.filePath(QStringLiteral("existing.md")));
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("more");
         },
         false},
    };
    for (const auto& row : rows) EXPECT_EQ(signalsFor(*stream, row.change), row.signals) << row.what;
}

TEST(FolderWatcher, BurstLeavesOnePendingSignal) {
    QTemporaryDir dir;
    auto stream = watchFolderChanges(dir.path());
    QSignalSpy spy(stream.get(), &FolderChangeStream::lookAgain);
    // The consumer is busy: no event loop runs while the 20 changes are made.
    for (int i = 0; i < 20; ++i) touch(dir.filePath(QStringLiteral("n%1.md").arg(i)));
    QTest::qWait(settleMs * 2);
    // The first change fills the slot and the other 19 find it full, so 20 changes give one signal
    // and one successful take().
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(stream->take());
    EXPECT_FALSE(stream->take());
    QTest::qWait(settleMs);
    EXPECT_EQ(spy.count(), 1);
    // Once taken, the next change signals again.
    touch(dir.filePath(QStringLiteral("after.md")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() == 2; }, waitMs));
}

TEST(FolderWatcher, RenamedAndDeletedFolders) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("watched"));
    ASSERT_TRUE(QDir().mkdir(folder));
    auto stream = watchFolderChanges(folder);
    const QString moved = dir.filePath(QStringLiteral("moved"));
    ASSERT_TRUE(QDir().rename(folder, moved));
    QTest::qWait(settleMs);
    stream->take();
    EXPECT_TRUE(signalsFor(*stream, [&] { touch(moved + QStringLiteral("/inside.md")); })) << "after a rename";

    QSignalSpy spy(stream.get(), &FolderChangeStream::lookAgain);
    ASSERT_TRUE(QDir(moved).removeRecursively());
    EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() >= 1; }, waitMs));
    QTest::qWait(settleMs);
    stream->take();
    // Removing the folder also removes inside.md, so more than one signal may have come. The
    // baseline is read only after things settle.
    const int afterDelete = spy.count();
    // A new folder of the same name is another folder: nothing more from this stream.
    ASSERT_TRUE(QDir().mkdir(moved));
    touch(moved + QStringLiteral("/again.md"));
    QTest::qWait(settleMs * 2);
    EXPECT_EQ(spy.count(), afterDelete);
    EXPECT_FALSE(stream->isFinished());
}

TEST(FolderWatcher, UnwatchableFoldersFinishAtOnce) {
    QTemporaryDir dir;
    touch(dir.filePath(QStringLiteral("file.md")));
    for (const QString& path :
         {dir.filePath(QStringLiteral("missing")), dir.filePath(QStringLiteral("file.md")), QString()}) {
        auto stream = watchFolderChanges(path);
        EXPECT_TRUE(stream->isFinished()) << qPrintable(path);
        // The stream is already finished when it is returned, yet the signal comes later from the
        // event loop, so a spy connected now still catches it.
        QSignalSpy finished(stream.get(), &FolderChangeStream::finished);
        EXPECT_TRUE(finished.wait(waitMs)) << qPrintable(path);
    }
}

TEST(FolderWatcher, TwoStreamsOnOneFolderAndNoLeaks) {
    QTemporaryDir dir;
    auto first = watchFolderChanges(dir.path());
    auto second = watchFolderChanges(dir.path());
    // inotify gives one watch per folder within an instance, so both streams rest on the same one.
    // Dropping the first must not remove it under the second.
    first.reset();
    EXPECT_TRUE(signalsFor(*second, [&] { touch(dir.filePath(QStringLiteral("x.md"))); }));
    second.reset();

    const auto before = descriptors();
    for (int i = 0; i < 500; ++i) {
        auto stream = watchFolderChanges(dir.path());
        ASSERT_FALSE(stream->isFinished()) << i;
    }
    // Cleanup that was posted to the event loop gets to run before the descriptors are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(descriptors(), before);
    EXPECT_EQ(before.second, 1) << "one inotify instance";
    EXPECT_EQ(watchesHeld(), 0) << "every watch removed with its last stream";
}

}  // namespace folder_watcher_test

// The command transcript: the entry's layout, the day file of the start's local date, private
// modes made and re-applied, links and FIFOs in the file's place, and the pruning of old days.

#include "automation/exec/CommandTranscript.h"
#include "automation/exec/CommandTranscriptTesting.h"
#include "common/threads/SerialQueue.h"
#include "support/OpenSockets.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace command_transcript_test {

namespace {

SSHExec::Output output(const QByteArray& out, const QByteArray& err = {}, int exitCode = 0) {
    SSHExec::Output o;
    o.exitCode = exitCode;
    o.stdoutData = out;
    o.stderrData = err;
    o.stdoutBytes = out.size();
    o.stderrBytes = err.size();
    return o;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

int modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

void setModified(const QString& path, const QDateTime& at) {
    const timeval times[2] = {{time_t(at.toSecsSinceEpoch()), 0}, {time_t(at.toSecsSinceEpoch()), 0}};
    ASSERT_EQ(::lutimes(QFile::encodeName(path).constData(), times), 0);
}

// The append runs on the queue, as the verb's does, and this waits for it.
void appendOnQueue(const QString& text, const QString& folder, const QDateTime& at) {
    CommandTranscript::queue().sync([&] { CommandTranscript::append(text, folder, at); });
}

const QDateTime started(QDate(2026, 3, 1), QTime(12, 0, 5), Qt::UTC);

TEST(CommandTranscriptEntry, LaysOutHeaderCommandStreamsAndFooter) {
    struct Case {
        const char* name;
        QString workspace;
        QString command;
        SSHExec::Output out;
        qint64 ms;
        QString want;
    };
    SSHExec::Output cut = output(QByteArray(4, 'z'));
    cut.stdoutBytes = 300000;
    cut.stdoutTruncated = true;
    cut.timedOut = true;
    cut.exitCode = -1;
    SSHExec::Output signalled = output({}, "gone\r\nmore", 143);
    signalled.signal = QStringLiteral("TERM");
    const std::vector<Case> cases = {
        {"nothing printed", QStringLiteral("Prod"), QStringLiteral("true"), output({}), 12,
         QStringLiteral("=== 2026-03-01T12:00:05Z  mcp:agent  Prod/box\n$ true\n--- exit 0 in 12 ms\n\n")},
        {"no workspace, line feed added", QString(), QStringLiteral("printf x"), output("x"), 3,
         QStringLiteral(
             "=== 2026-03-01T12:00:05Z  mcp:agent  box\n$ printf x\n--- stdout (1 bytes)\nx\n--- exit 0 in 3 ms\n\n")},
        {"a command of two lines, both streams, not UTF-8", QString(), QStringLiteral("echo a\nfalse"),
         output("a\n", "\xff\n", 1), 7,
         QStringLiteral("=== 2026-03-01T12:00:05Z  mcp:agent  box\n$ echo a\nfalse\n--- stdout (2 bytes)\na\n"
                        "--- stderr (2 bytes)\n\uFFFD\n--- exit 1: \uFFFD in 7 ms\n\n")},
        {"cut and timed out", QString(), QStringLiteral("yes"), cut, 1000,
         QStringLiteral("=== 2026-03-01T12:00:05Z  mcp:agent  box\n$ yes\n--- stdout (300000 bytes, cut)\nzzzz\n"
                        "--- timed out in 1000 ms\n\n")},
        {"a signal and the first stderr line", QString(), QStringLiteral("kill -TERM $$"), signalled, 2,
         QStringLiteral(
             "=== 2026-03-01T12:00:05Z  mcp:agent  box\n$ kill -TERM $$\n--- stderr (10 bytes)\ngone\r\nmore\n"
             "--- exit 143 (signal TERM): gone in 2 ms\n\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CommandTranscript::entryText(started, QStringLiteral("mcp:agent"), QStringLiteral("box"), c.workspace,
                                               c.command, c.out, c.ms)
                      .toStdString(),
                  c.want.toStdString());
    }
}

TEST(CommandTranscriptEntry, ADayIsTheStartsLocalDateWhileTheHeaderIsInUTC) {
    const QByteArray oldTZ = qgetenv("TZ");
    qputenv("TZ", "America/New_York");
    ::tzset();
    const QDateTime lateEvening(QDate(2026, 3, 1), QTime(23, 59, 59));
    EXPECT_EQ(CommandTranscript::fileName(lateEvening), QStringLiteral("2026-03-01.log"));
    EXPECT_TRUE(CommandTranscript::entryText(lateEvening, QStringLiteral("c"), QStringLiteral("box"), QString(),
                                             QStringLiteral("true"), output({}), 1)
                    .startsWith(QStringLiteral("=== 2026-03-02T04:59:59Z  c  box\n")));
    if (oldTZ.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTZ);
    ::tzset();
}

class CommandTranscriptFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        folder_ = dir_.filePath(QStringLiteral("Logs/Commands"));
        day_ = folder_ + QLatin1Char('/') + CommandTranscript::fileName(now_);
    }
    QTemporaryDir dir_;
    QString folder_;
    QDateTime now_ = QDateTime::currentDateTime();
    QString day_;
};

TEST_F(CommandTranscriptFiles, AppendsPrivatelyAndPutsBackAFolderThatWasRemoved) {
    appendOnQueue(QStringLiteral("one\n"), folder_, now_);
    appendOnQueue(QStringLiteral("two\n"), folder_, now_);
    EXPECT_EQ(readAll(day_), "one\ntwo\n");
    EXPECT_EQ(modeOf(folder_), 0700);
    EXPECT_EQ(modeOf(day_), 0600);

    ASSERT_TRUE(QDir(folder_).removeRecursively());
    appendOnQueue(QStringLiteral("three\n"), folder_, now_);
    EXPECT_EQ(readAll(day_), "three\n");
    EXPECT_EQ(modeOf(folder_), 0700);
    EXPECT_EQ(modeOf(day_), 0600);

    // Modes left open by someone else are made private again.
    ASSERT_EQ(::chmod(QFile::encodeName(folder_).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(day_).constData(), 0644), 0);
    appendOnQueue(QStringLiteral("four\n"), folder_, now_);
    EXPECT_EQ(readAll(day_), "three\nfour\n");
    EXPECT_EQ(modeOf(folder_), 0700);
    EXPECT_EQ(modeOf(day_), 0600);

    // A command that started a second before midnight stays in its own day's file.
    const QDateTime lastSecond(now_.date().addDays(-1), QTime(23, 59, 59));
    appendOnQueue(QStringLiteral("late\n"), folder_, lastSecond);
    EXPECT_EQ(readAll(folder_ + QLatin1Char('/') + now_.date().addDays(-1).toString(QStringLiteral("yyyy-MM-dd")) +
                      QStringLiteral(".log")),
              "late\n");
    EXPECT_EQ(readAll(day_), "three\nfour\n");
}

TEST_F(CommandTranscriptFiles, ALinkOrFIFOInTheFilesPlaceLosesTheEntryWithoutBlocking) {
    ASSERT_TRUE(QDir().mkpath(folder_));
    const QString elsewhere = dir_.filePath(QStringLiteral("elsewhere.txt"));
    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("keep");
    target.close();
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(day_).constData()), 0);
    const int before = orveltest::openDescriptors();
    appendOnQueue(QStringLiteral("through the link\n"), folder_, now_);
    EXPECT_EQ(readAll(elsewhere), "keep");
    EXPECT_TRUE(QFileInfo(day_).isSymLink());

    ASSERT_EQ(::unlink(QFile::encodeName(day_).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(day_).constData(), 0600), 0);
    // A writer that opened the FIFO would wait for a reader: the queue would never answer.
    for (int i = 0; i < 3; ++i) appendOnQueue(QStringLiteral("into the fifo\n"), folder_, now_);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(day_).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(orveltest::openDescriptors(), before);

    // The next command writes again once the FIFO is gone.
    ASSERT_EQ(::unlink(QFile::encodeName(day_).constData()), 0);
    appendOnQueue(QStringLiteral("after\n"), folder_, now_);
    EXPECT_EQ(readAll(day_), "after\n");
}

TEST_F(CommandTranscriptFiles, TheFirstAppendPrunesOldLogsEvenWhenItFails) {
    ASSERT_TRUE(QDir().mkpath(folder_));
    const auto make = [&](const QString& name, int daysAgo) {
        const QString path = folder_ + QLatin1Char('/') + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        setModified(path, now_.addDays(-daysAgo));
        return path;
    };
    const QString old = make(QStringLiteral("2020-01-01.log"), 31);
    const QString hidden = make(QStringLiteral(".hidden.log"), 40);
    const QString recent = make(QStringLiteral("recent.log"), 29);
    const QString otherKind = make(QStringLiteral("notes.txt"), 90);
    const QString upper = make(QStringLiteral("shout.LOG"), 90);
    // The append itself fails: a FIFO stands in the day file's place.
    ASSERT_EQ(::mkfifo(QFile::encodeName(day_).constData(), 0600), 0);

    CommandTranscriptTesting::forgetPruning();
    appendOnQueue(QStringLiteral("lost\n"), folder_, now_);
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_FALSE(QFileInfo::exists(hidden));
    EXPECT_TRUE(QFileInfo::exists(recent));
    EXPECT_TRUE(QFileInfo::exists(otherKind));
    EXPECT_TRUE(QFileInfo::exists(upper));

    // Once per process: a later append leaves old files alone.
    const QString later = make(QStringLiteral("2020-02-02.log"), 60);
    ASSERT_EQ(::unlink(QFile::encodeName(day_).constData()), 0);
    appendOnQueue(QStringLiteral("kept\n"), folder_, now_);
    EXPECT_TRUE(QFileInfo::exists(later));
}

}  // namespace

}  // namespace command_transcript_test

/*
 * Appends one text entry per command to a log file for each day and deletes old log files. record
 * formats the entry on the calling thread and passes it to a serial queue, where append writes it
 * and, after the first entry of the process, prunes the folder. Running the file work on that one
 * queue keeps entries whole and lets the prune flag go without a lock. Write failures go to the
 * debug log and are not reported to the caller.
 */
#include "automation/exec/CommandTranscript.h"

#include "automation/exec/CommandTranscriptTesting.h"
#include "automation/exec/RunExec.h"
#include "common/DebugLog.h"
#include "common/LogCategory.h"
#include "common/Paths.h"
#include "common/SafeFile.h"
#include "common/threads/SerialQueue.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CommandTranscript {
namespace {

// Touched only on the queue.
bool g_pruned = false;

void logFailure(const QString& reason) {
    debugLog(LogCategory::app,
             [&]() -> QString { return QStringLiteral("command transcript write failed: ") + reason; });
}

// Reads errno as it stands, so call it before anything else that may set it.
QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The heading shows the count passed in, not the size of data, which may be shorter: 5000 bytes
// with truncated set gives "--- stdout (5000 bytes, cut)". A stream without text gets no heading.
void section(QString& out, const char* name, const QByteArray& data, qint64 bytes, bool truncated) {
    const QString text = QString::fromUtf8(data);
    if (text.isEmpty()) return;
    out += QStringLiteral("--- ") + QLatin1String(name) + QStringLiteral(" (") + QString::number(bytes) +
           QStringLiteral(" bytes") + (truncated ? QStringLiteral(", cut") : QString()) + QStringLiteral(")\n");
    out += text;
    // Keeps the next "--- " heading at the start of a line.
    if (!text.endsWith(QLatin1Char('\n'))) out += QLatin1Char('\n');
}

void appendNow(const QString& text, const QString& folder, const QDateTime& startedAt) {
    if (!SafeFile::makePrivateFolder(folder)) {
        logFailure(QStringLiteral("cannot make the folder ") + folder);
        return;
    }
    const QString path = folder + QLatin1Char('/') + fileName(startedAt);
    // A link, FIFO or device in the file's place is refused at once, without waiting on it.
    const int fd = SafeFile::openPrivateForAppend(path);
    if (fd < 0) {
        logFailure(QStringLiteral("cannot open ") + path + QStringLiteral(" as a regular file of ours"));
        return;
    }
    // A file left open to others by an older version is made private again.
    struct stat info {};
    // The mask includes the setuid, setgid and sticky bits, so only exactly 0600 is left alone.
    // Working on the descriptor changes the very file that was opened, whatever the path names by
    // now.
    if (::fstat(fd, &info) == 0 && (info.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
    if (!SafeFile::writeAll(fd, text.toUtf8())) logFailure(path + QStringLiteral(": ") + errnoText());
    ::close(fd);
}

}  // namespace

QString directory() { return OrvelPaths::logs() + QStringLiteral("/Commands"); }

// The file goes by the local day of the start, while the entry's heading is in UTC: at UTC+2, a
// command started at 23:30 UTC lands in the next day's file. One that runs past midnight stays
// with the day it began.
QString fileName(const QDateTime& at) {
    // QDate's format strings are not localised: the digits and their order are fixed.
    return at.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
}

QString entryText(const QDateTime& startedAt, const QString& caller, const QString& connection,
                  const QString& workspace, const QString& command, const SSHExec::Output& output, qint64 durationMS) {
    const QString target = workspace.isEmpty() ? connection : workspace + QLatin1Char('/') + connection;
    QString out = QStringLiteral("=== ") + startedAt.toUTC().toString(Qt::ISODate) + QStringLiteral("  ") + caller +
                  QStringLiteral("  ") + target + QLatin1Char('\n');
    out += QStringLiteral("$ ") + command + QLatin1Char('\n');
    section(out, "stdout", output.stdoutData, output.stdoutBytes, output.stdoutTruncated);
    section(out, "stderr", output.stderrData, output.stderrBytes, output.stderrTruncated);
    out += QStringLiteral("--- ") + RunExec::outcome(output) + QStringLiteral(" in ") + QString::number(durationMS) +
           QStringLiteral(" ms\n\n");
    return out;
}

SerialQueue& queue() {
    static SerialQueue q(QStringLiteral("orvel.command-transcript"));
    return q;
}

// Must run on queue(), since g_pruned has no other guard.
void append(const QString& text, const QString& folder, const QDateTime& startedAt) {
    appendNow(text, folder, startedAt);
    if (!g_pruned) {
        // Set before pruning, so there is one attempt per process however it turns out.
        g_pruned = true;
        pruneOldFiles(folder, keepDays);
    }
}

void pruneOldFiles(const QString& folder, int days) {
    const QDateTime cutoff = QDateTime::currentDateTime().addDays(-days);
    if (!cutoff.isValid()) return;  // the distant past: nothing is older
    const qint64 cutoffSeconds = cutoff.toSecsSinceEpoch();
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // Only the last suffix counts: "a.log" qualifies, "a.log.gz" and a bare "log" do not.
        if (dot < 0 || QStringView(name).mid(dot + 1) != QLatin1String("log")) continue;
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        struct stat info {};
        // lstat describes a link itself, so a link is judged by its own age and not its target's.
        if (::lstat(path.constData(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
        // unlink removes a file or a link itself, never what a link points to.
        if (info.st_mtime < cutoffSeconds) ::unlink(path.constData());
    }
}

void record(const QDateTime& startedAt, const QString& caller, const QString& connection, const QString& workspace,
            const QString& command, const SSHExec::Output& output, qint64 durationMS) {
    const QString text = entryText(startedAt, caller, connection, workspace, command, output, durationMS);
    // The lambda owns copies because it may run after the caller's references are gone; the folder
    // is settled now, not when the write happens.
    queue().async([text, folder = directory(), startedAt] { append(text, folder, startedAt); });
}

}  // namespace CommandTranscript

namespace CommandTranscriptTesting {
void forgetPruning() {
    // Going through the queue lets appends already waiting finish first, so the reset applies to
    // the next one.
    CommandTranscript::queue().sync([] { CommandTranscript::g_pruned = false; });
}
}  // namespace CommandTranscriptTesting

#pragma once

#include "scm/SVNError.h"
#include "scm/SVNRecords.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

// Asks every run of the engines that share it to end (a closed tab's runs): each ends within a
// short grace, by SIGKILL when svn does not end on SIGTERM, as it does not while it waits on a
// server.
struct SVNStop {
    std::atomic<bool> requested{false};
};

// One working copy and the svn tool that serves it. Every read and change is one run of the
// tool in the working-copy folder; the value holds no open resources and is copied freely.
// A run blocks its thread: call it from a worker, never the GUI thread.
struct SVNEngine {
    QString root;  // the working-copy folder, the working directory of every run
    QString tool;  // the svn executable, from findTool()
    std::optional<QString> username;
    std::optional<QString> password;  // passed only together with a user name
    std::shared_ptr<SVNStop> stop;    // none: only the time limit ends a run early

    // No run lasts longer than this: a server that answers nothing holds it no longer.
    static constexpr std::chrono::milliseconds kTimeLimit = std::chrono::minutes(10);
    std::chrono::milliseconds timeLimit = kTimeLimit;
    // How long a run asked to end may take before it is killed.
    static constexpr std::chrono::milliseconds kStopGrace = std::chrono::seconds(3);

    // Outputs past these sizes stop the run: a runaway tool cannot fill the memory.
    static constexpr qint64 kStdoutCap = 64LL * 1024 * 1024;
    static constexpr qint64 kStderrCap = 1LL * 1024 * 1024;

    struct Output {
        int status = -1;    // the exit status; -1 when the process could not start or was stopped
        QByteArray stdout;  // the raw bytes, for the XML readers
        QString stderr;     // decoded as UTF-8, malformed sequences as U+FFFD

        // The standard output decoded as UTF-8 with replacement, for the plain outputs.
        QString text() const;
    };

    // The svn executable in the known places, searched again on every call; none when missing.
    static std::optional<QString> findTool();
    // The places findTool() tries, in its order (tests may point it elsewhere).
    static const QStringList& knownPlaces();

    // One run: the operation's words, "--non-interactive", the credential words when
    // authenticated, then "--" and the targets when there are some.
    Output run(const QStringList& words, const QStringList& targets = {}, bool authenticated = false) const;

    // The argument vector of that run (without the tool itself).
    QStringList arguments(const QStringList& words, const QStringList& targets, bool authenticated) const;
    // A run of exactly these arguments; the password goes to its standard input when asked to.
    Output runArguments(const QStringList& args, bool sendsPassword) const;

    // The server of a repository address as svn tells sign-ins apart: scheme, host and port (the
    // scheme's own when none is written), in lower case. Empty for an address without a host
    // but file://.
    static QString serverOf(const QString& url);
    // The first sentence of a failure of externals or of files that belong to another server
    // than the working copy's repository: they were reached without the password.
    static QString otherServerNotice();

    // The operations of the working-copy tab. Each is one or two runs; a non-zero exit status
    // becomes an SVNError. Working-copy paths go out with "@" appended, so an "@" inside a name
    // is never read as a peg revision. The password is offered only to the working copy's own
    // repository: log and diff reach nothing else, update takes the externals in a second run
    // without it, and a commit of files of an external on another server goes without it.
    SVNResult<SVNInfo> info() const;
    SVNResult<QList<SVNStatusEntry>> status() const;
    SVNResult<QList<SVNLogEntry>> log(int limit) const;
    // The change of one entry as plain unified text; unversioned and missing files as a whole-file
    // diff, or empty text when they cannot be shown.
    SVNResult<QString> diff(const SVNStatusEntry& entry) const;
    // What a revision did to one changed path, against the repository.
    SVNResult<QString> diff(qint64 revision, const SVNChangedPath& path) const;
    // The new revision, or none when svn committed nothing.
    SVNResult<std::optional<qint64>> commit(const QString& message, const QStringList& paths) const;
    struct UpdateResult {
        QString output;                  // trimmed at both ends
        std::optional<qint64> revision;  // the revision the copy is now at, when svn said so
        bool hasConflicts = false;
        bool operator==(const UpdateResult&) const = default;
    };
    SVNResult<UpdateResult> update() const;
    SVNDone revert(const SVNStatusEntry& entry) const;
    SVNDone perform(const QStringList& words, const QStringList& paths) const;

    // Files past this size are not shown as a whole-file diff.
    static constexpr qint64 kWholeFileCap = 1048576;

    // svn's diff output as plain unified-diff text for the diff view.
    static QString cleanDiff(const QString& text);
    // One "--- " or "+++ " header line of svn's diff in the a/ b/ form.
    static QString plainHeader(const QString& line);
    // A unified diff of a whole text against nothing (none: that side does not exist).
    static QString wholeFileDiff(const QString& path, const std::optional<QString>& oldText,
                                 const std::optional<QString>& newText);
    // The lines of a text: cut at line feeds, without the empty piece after a final one; an empty
    // text has no lines.
    static QStringList lines(const QString& text);
    // The digits right after the last occurrence of the marker; none without them.
    static std::optional<qint64> revisionNumber(const QString& marker, const QString& text);
};

using SVNUpdateResult = SVNEngine::UpdateResult;

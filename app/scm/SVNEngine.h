#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// One working copy and the svn tool that serves it. Every read and change is one run of the
// tool in the working-copy folder; the value holds no open resources and is copied freely.
// A run blocks its thread: call it from a worker, never the GUI thread.
struct SVNEngine {
    QString root;  // the working-copy folder, the working directory of every run
    QString tool;  // the svn executable, from findTool()
    std::optional<QString> username;
    std::optional<QString> password;  // passed only together with a user name

    // Outputs past these sizes stop the run: a runaway tool cannot fill the memory.
    static constexpr qint64 kStdoutCap = 64LL * 1024 * 1024;
    static constexpr qint64 kStderrCap = 1LL * 1024 * 1024;

    struct Output {
        int status = -1;     // the exit status; -1 when the process could not start or was stopped
        QByteArray stdout;   // the raw bytes, for the XML readers
        QString stderr;      // decoded as UTF-8, malformed sequences as U+FFFD

        // The standard output decoded as UTF-8 with replacement, for the plain outputs.
        QString text() const;
    };

    // The svn executable in the known places, searched again on every call; none when missing.
    static std::optional<QString> findTool();

    // One run: the operation's words, "--non-interactive", the credential words when
    // authenticated, then "--" and the targets when there are some.
    Output run(const QStringList& words, const QStringList& targets = {}, bool authenticated = false) const;

    // The argument vector of that run (without the tool itself).
    QStringList arguments(const QStringList& words, const QStringList& targets, bool authenticated) const;
};

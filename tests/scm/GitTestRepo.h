/*
 * Runs the git command line in a folder and waits for it, so that tests can build real
 * repositories. gitOut sets up the environment, starts the process and returns its output; git and
 * commitAll go through it and keep only whether it worked. The other helpers write and read files
 * and wait for a future.
 */
#pragma once

// Repositories made with the git CLI for the git area's tests: no system or global
// configuration, a fixed author.

#include <QFile>
#include <QFuture>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

namespace gittest {

inline QString gitOut(const QString& folder, const QStringList& args, bool* ok = nullptr) {
    QProcess p;
    p.setWorkingDirectory(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    env.insert(QStringLiteral("GIT_CONFIG_GLOBAL"), QStringLiteral("/dev/null"));
    env.insert(QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Orvel Test"));
    env.insert(QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("test@orvel.invalid"));
    env.insert(QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("Orvel Test"));
    env.insert(QStringLiteral("GIT_COMMITTER_EMAIL"), QStringLiteral("test@orvel.invalid"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("git"), args);
    // A git that could not be started also fails waitForFinished, so done means an exit with code
    // 0 within 60 seconds.
    const bool done = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok) *ok = done;
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Arguments split at blanks.
inline bool git(const QString& folder, const QString& args) {
    bool ok = false;
    gitOut(folder, args.split(u' '), &ok);
    return ok;
}

// Everything in the tree committed, also when nothing changed.
inline bool commitAll(const QString& folder, const QString& message) {
    bool ok = git(folder, QStringLiteral("add -A"));
    // The list form keeps a message with blanks as one argument, which git() would split.
    if (ok)
        gitOut(folder,
               {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"), QStringLiteral("-m"),
                message},
               &ok);
    return ok;
}

inline bool writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads the same as an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool finished(QFuture<void> f) {
    // qWaitFor keeps handling events, so work queued to this thread can still finish.
    return QTest::qWaitFor([&] { return f.isFinished(); }, 60000);
}

}  // namespace gittest

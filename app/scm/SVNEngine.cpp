/*
 * Finds the svn executable and runs it to its end on the calling thread, within limits on time and
 * output. run() builds the argument vector with arguments() and passes it to runArguments(), which
 * starts, feeds and drains the process. A run that is refused, cannot start or is stopped comes
 * back as an Output with status -1 and a message in stderr, so callers handle it like a failure of
 * svn itself. The candidate list override is shared between threads and guarded by a mutex.
 */
#include "scm/SVNEngine.h"
#include "scm/SVNEngineTesting.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

#include <algorithm>

namespace {

// The order matters: findTool() takes the first match.
const QStringList& svnKnownPlaces() {
    static const QStringList places = {"/opt/homebrew/bin/svn", "/usr/local/bin/svn", "/usr/bin/svn",
                                       "/opt/local/bin/svn"};
    return places;
}

QMutex& svnCandidatesLock() {
    static QMutex lock;
    return lock;
}

// Touch this only while holding svnCandidatesLock(). None means the known places, whereas an empty
// list makes findTool() find nothing.
std::optional<QStringList>& svnCandidatesOverride() {
    static std::optional<QStringList> candidates;
    return candidates;
}

SVNEngine::Output svnFailedRun(const QString& message) {
    SVNEngine::Output out;
    out.status = -1;
    out.stderr = message;
    return out;
}

// execve cuts an argument at its first NUL without a word: a message or path would go out
// shortened.
bool svnHoldsNul(const QString& text) { return text.contains(QChar(u'\0')); }

}  // namespace

void SVNEngineTesting::setToolCandidates(const std::optional<QStringList>& candidates) {
    QMutexLocker locker(&svnCandidatesLock());
    svnCandidatesOverride() = candidates;
}

const QStringList& SVNEngine::knownPlaces() { return svnKnownPlaces(); }

QString SVNEngine::Output::text() const { return QString::fromUtf8(stdout); }

std::optional<QString> SVNEngine::findTool() {
    QStringList places;
    {
        // The list is copied under the lock, so the file system checks below run without holding
        // it.
        QMutexLocker locker(&svnCandidatesLock());
        places = svnCandidatesOverride().value_or(svnKnownPlaces());
    }
    for (const QString& place : places) {
        const QFileInfo info(place);
        if (info.isFile() && info.isExecutable()) return place;
    }
    return std::nullopt;
}

// A password without a user name is left out. It is announced here but travels on standard input,
// since arguments can be seen in the process list, and --no-auth-cache keeps svn from storing the
// credential. The "--" makes a target such as "-x" a path, not an option.
QStringList SVNEngine::arguments(const QStringList& words, const QStringList& targets, bool authenticated) const {
    QStringList args = words;
    args << QStringLiteral("--non-interactive");
    if (authenticated && username) {
        args << QStringLiteral("--username") << *username << QStringLiteral("--no-auth-cache");
        if (password) args << QStringLiteral("--password-from-stdin");
    }
    if (!targets.isEmpty()) args << QStringLiteral("--") << targets;
    return args;
}

QString SVNEngine::serverOf(const QString& url) {
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("file")) return QStringLiteral("file://");
    const QString host = parsed.host().toLower();
    if (scheme.isEmpty() || host.isEmpty()) return QString();
    int fallback = -1;
    if (scheme == QLatin1String("http")) fallback = 80;
    if (scheme == QLatin1String("https")) fallback = 443;
    if (scheme == QLatin1String("svn")) fallback = 3690;
    if (scheme == QLatin1String("svn+ssh")) fallback = 22;
    return scheme + QStringLiteral("://") + host + u':' + QString::number(parsed.port(fallback));
}

QString SVNEngine::otherServerNotice() {
    return QStringLiteral(
        "Orvel sends this connection's password only to its repository's own server, so an external on another "
        "server was reached without it; if that server needs a login, sign in to it once with svn in a terminal.");
}

SVNEngine::Output SVNEngine::run(const QStringList& words, const QStringList& targets, bool authenticated) const {
    // The same condition under which arguments() adds --password-from-stdin, so the flag and the
    // written password go together.
    return runArguments(arguments(words, targets, authenticated), authenticated && username && password);
}

SVNEngine::Output SVNEngine::runArguments(const QStringList& args, bool sendsPassword) const {
    // Makes the dereferences of password below valid even when a caller asks to send one that is
    // not set.
    sendsPassword = sendsPassword && password;
    if (std::any_of(args.begin(), args.end(), svnHoldsNul) || (sendsPassword && svnHoldsNul(*password)) ||
        svnHoldsNul(tool) || svnHoldsNul(root))
        return svnFailedRun(QStringLiteral("svn: an argument contains a NUL character"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL overrides the other locale variables, so messages come untranslated and text is in
    // UTF-8, as the decoding of the output expects.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.remove(QStringLiteral("SVN_EDITOR"));

    QProcess process;
    process.setProgram(tool);
    process.setArguments(args);
    process.setWorkingDirectory(root);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(-1))
        return svnFailedRun(QStringLiteral("svn: Couldn't run ") + tool + QStringLiteral(": ") + process.errorString());

    if (sendsPassword) process.write((*password + u'\n').toUtf8());
    // svn sees end of file at once, whether or not the password was written.
    process.closeWriteChannel();

    QByteArray out, err;
    // Bytes past a cap are never copied out of the process's buffers.
    const auto overflow = [&]() -> std::optional<QString> {
        // bytesAvailable() and readAll() act on the current read channel. The lambda must leave
        // standard output selected, because waitForReadyRead() in the loop waits on that channel.
        process.setReadChannel(QProcess::StandardError);
        if (err.size() + process.bytesAvailable() > kStderrCap) return QStringLiteral("1 MiB");
        err += process.readAll();
        process.setReadChannel(QProcess::StandardOutput);
        if (out.size() + process.bytesAvailable() > kStdoutCap) return QStringLiteral("64 MiB");
        out += process.readAll();
        return std::nullopt;
    };
    // Both pipes are drained while the tool runs, so neither fills up and stalls it. The wait
    // ends at once when standard output has bytes; the short time-outs bound what standard
    // error gathers meanwhile. Once standard output is closed the first wait returns at once,
    // and the second keeps the loop from spinning.
    QElapsedTimer clock;
    clock.start();
    const auto halted = [&]() -> std::optional<QString> {
        if (stop && stop->requested.load()) return QStringLiteral("svn: the tab was closed; Orvel stopped it.");
        // The limit is rounded up to whole seconds for the message: 1500 ms reads as 2.
        if (clock.elapsed() >= timeLimit.count())
            return QStringLiteral("svn: it did not finish within %1 seconds; Orvel stopped it.")
                .arg((timeLimit.count() + 999) / 1000);
        return std::nullopt;
    };
    std::optional<QString> passed;
    std::optional<QString> ended;
    // Each pass drains first and then checks for a stop, so passed and ended are never both set.
    // The two short waits also bound how long a stop request goes unnoticed.
    while (!(passed = overflow()) && !(ended = halted()) && process.state() != QProcess::NotRunning)
        if (!process.waitForReadyRead(5)) process.waitForFinished(5);
    // The process ended by itself, but bytes may have arrived after the last drain. They are
    // collected here, still under the caps.
    if (!passed && !ended) {
        process.waitForFinished(-1);
        passed = overflow();
    }
    if (ended) {
        // svn ends cleanly on SIGTERM unless it waits on a server, where only SIGKILL ends it.
        process.terminate();
        if (!process.waitForFinished(int(kStopGrace.count()))) {
            process.kill();
            process.waitForFinished(-1);
        }
        return svnFailedRun(*ended);
    }
    // No grace here, since the output is thrown away anyway. The wait after the kill lets the
    // process be reaped before QProcess is destroyed.
    if (passed) {
        process.kill();
        process.waitForFinished(-1);
        return svnFailedRun(QStringLiteral("svn: its output passed %1; Orvel stopped it.").arg(*passed));
    }

    Output result;
    // An exit code means nothing after a crash, so a process ended by a signal reports -1.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.stdout = std::move(out);
    // Decoded in one go at the end, so a character split between two reads stays whole.
    result.stderr = QString::fromUtf8(err);
    return result;
}

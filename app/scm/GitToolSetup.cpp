/*
 * Makes the app's command line tool git's difftool and mergetool through the global git config.
 * The tool's path is found first, then turned into a list of config entries; the confirmation text
 * and the writing both use that list, so the user is shown the same settings that get written. The
 * optional string returned by the write feeds the result texts, where an empty optional means
 * success. Tests can replace the link path and the git program, both kept behind one mutex.
 */
#include "scm/GitToolSetup.h"

#include "common/CommandLineToolPath.h"
#include "scm/GitToolSetupTesting.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <mutex>

namespace GitToolSetup {

namespace {

// An empty optional means the built-in default is used.
struct Overrides {
    std::mutex mutex;
    std::optional<QString> link;
    std::optional<QString> git;
};

Overrides& overrides() {
    static Overrides o;
    return o;
}

QString linkPath() {
    // The lock is held while the string is copied out, so a test's setter can't change it halfway.
    std::lock_guard<std::mutex> hold(overrides().mutex);
    return overrides().link.value_or(QString::fromLatin1(CommandLineToolPath::defaultLinkPath));
}

QString gitPath() {
    std::lock_guard<std::mutex> hold(overrides().mutex);
    return overrides().git.value_or(QString::fromLatin1(gitProgram));
}

// QFileInfo follows links: a link to an executable file passes, while a dangling link or a
// directory doesn't.
bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// git's tool runner reads the command as `eval $cmd`, unquoted, with IFS a line
// feed alone: the value is split at line feeds and each piece is matched as a
// file pattern before eval joins the pieces with one blank. A line feed would
// change the path, and a pattern character could make a crafted file name in
// the repository the command.
bool survivesGitsEval(const QString& path) {
    // A path such as /a[1]/tool is refused here, while blanks and single quotes pass because
    // toolWord quotes them.
    for (const QChar c : path)
        if (c == u'\n' || c == u'*' || c == u'?' || c == u'[') return false;
    return true;
}

}  // namespace

std::optional<QString> gitToolCommandPath() {
    std::optional<QString> path;
    const QString link = linkPath();
    if (isExecutableFile(link))
        path = link;
    else
        path = CommandLineToolPath::besideApp();
    // The check comes after the choice: an executable link whose path fails it gives no result,
    // and the copy beside the app isn't tried instead.
    if (!path || !survivesGitsEval(*path)) return std::nullopt;
    return path;
}

// Quotes the path as one shell word. A single quote can't be escaped inside single quotes, so each
// one closes the word, adds an escaped quote and reopens it: /a/it's becomes '/a/it'\''s'.
QString toolWord(const QString& toolPath) {
    QString quoted = toolPath;
    quoted.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Only the tool path is quoted here. $LOCAL, $REMOTE and $MERGED stay as variables for the shell
// to expand when git runs the command.
QList<ConfigEntry> gitToolConfigEntries(const QString& toolPath) {
    const QString word = toolWord(toolPath);
    return {
        {QStringLiteral("diff.tool"), QStringLiteral("orvel")},
        {QStringLiteral("difftool.orvel.cmd"), word + QStringLiteral(R"( diff "$LOCAL" "$REMOTE" --wait)")},
        {QStringLiteral("difftool.prompt"), QStringLiteral("false")},
        {QStringLiteral("merge.tool"), QStringLiteral("orvel")},
        {QStringLiteral("mergetool.orvel.cmd"), word + QStringLiteral(R"( merge "$MERGED" --wait)")},
        {QStringLiteral("mergetool.orvel.trustExitCode"), QStringLiteral("true")},
    };
}

QString confirmationMessage() { return QStringLiteral("Use Orvel for git difftool and mergetool?"); }

QString confirmationText(const QString& toolPath) {
    QStringList lines;
    for (const ConfigEntry& entry : gitToolConfigEntries(toolPath))
        lines << entry.key + QStringLiteral(" = ") + entry.value;
    return QStringLiteral("These settings are added to your global git config "
                          "(~/.gitconfig):\n\n") +
           lines.join(QLatin1Char('\n')) +
           QStringLiteral("\n\nThey apply to every repository on this computer. "
                          "Remove them with git config --global --unset.");
}

// Runs git once per entry, in order, and stops at the first failure without undoing earlier ones:
// if the third entry fails, the first two remain in the config. Blocks the calling thread with no
// time limit.
std::optional<QString> writeGitToolConfig(const QString& toolPath) {
    const QString git = gitPath();
    for (const ConfigEntry& entry : gitToolConfigEntries(toolPath)) {
        QProcess process;
        // Git's own error output goes to this process's streams, so the returned text names only
        // the key.
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.setInputChannelMode(QProcess::ForwardedInputChannel);
        // Arguments are passed as a list with no shell between, so the quotes inside the value
        // reach the config unchanged.
        process.start(git, {QStringLiteral("config"), QStringLiteral("--global"), entry.key, entry.value});
        if (!process.waitForStarted(-1)) return process.errorString();
        process.waitForFinished(-1);
        // The exit code means something only after a normal exit, so a crash is tested first.
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return QStringLiteral("git config ") + entry.key + QStringLiteral(" failed");
    }
    return std::nullopt;
}

QString resultMessage(const std::optional<QString>& failure) {
    return failure ? QStringLiteral("Couldn't update the git config")
                   : QStringLiteral("git difftool and git mergetool now open Orvel");
}

QString resultText(const std::optional<QString>& failure) {
    return failure ? *failure
                   : QStringLiteral("Run git difftool to compare, or git mergetool "
                                    "after a merge stops on a conflict.");
}

}  // namespace GitToolSetup

// Passing no value restores the default for later lookups.
void GitToolSetupTesting::setLinkPath(const std::optional<QString>& path) {
    std::lock_guard<std::mutex> hold(GitToolSetup::overrides().mutex);
    GitToolSetup::overrides().link = path;
}

void GitToolSetupTesting::setGitProgram(const std::optional<QString>& path) {
    std::lock_guard<std::mutex> hold(GitToolSetup::overrides().mutex);
    GitToolSetup::overrides().git = path;
}

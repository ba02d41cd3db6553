#include "automation/endpoints/CommandLineTool.h"

#include "automation/endpoints/CommandLineToolTesting.h"
#include "automation/endpoints/ShellQuote.h"
#include "common/CommandLineToolPath.h"
#include "common/CommandLineToolPathTesting.h"
#include "common/Sandbox.h"
#include "common/threads/QueuedCall.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <mutex>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace CommandLineTool {

static_assert(std::string_view(defaultLinkPath) == std::string_view(CommandLineToolPath::defaultLinkPath));

namespace {

struct Overrides {
    std::mutex mutex;
    std::optional<QString> app;
};

Overrides& overrides() {
    static Overrides o;
    return o;
}

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

bool lexists(const QString& path) {
    struct stat info {};
    return ::lstat(encoded(path).constData(), &info) == 0;
}

// The destination text of a link, as the system keeps it; none for anything else.
std::optional<QString> linkDestination(const QString& path) {
    QByteArray buffer(4096, '\0');
    const ssize_t length = ::readlink(encoded(path).constData(), buffer.data(), size_t(buffer.size()));
    if (length < 0) return std::nullopt;
    buffer.truncate(int(length));
    return QFile::decodeName(buffer);
}

QString folderOf(const QString& linkPath) { return QFileInfo(linkPath).absolutePath(); }

// The path with every link in it followed; the path as written when it leads nowhere.
QString resolved(const QString& path) {
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(path) : real;
}

// The tool's path when a command may name it: a control character in it could act on the
// terminal it is pasted into, whatever the quotes.
std::optional<QString> pasteableToolPath() {
    const std::optional<QString> tool = toolURL();
    if (!tool || ShellQuote::hasControlCharacters(*tool)) return std::nullopt;
    return tool;
}

// Puts the text on the clipboard from the GUI thread; false without an application to hold it.
bool copyToClipboard(const QString& text) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr) return false;
    const auto put = [text] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
    };
    if (QThread::currentThread() == app->thread())
        put();
    else
        blockingCall(app, put);
    return true;
}

std::optional<InstallError> copyCommandInstead(const QString& linkPath) {
    const std::optional<QString> command = copyableInstallCommand(linkPath);
    if (!command && !toolURL()) return InstallError{QString::fromLatin1(notBundledMessage)};
    if (!command)
        return InstallError{
            QStringLiteral("could not install: the path holds a control character, so no command can be copied")};
    if (!copyToClipboard(*command))
        return InstallError{QStringLiteral("could not install: there is no clipboard to put the install command on")};
    return InstallError{QString::fromLatin1(commandCopiedMessage)};
}

enum class Run { ok, missing, noAgent };

struct PkexecOutcome {
    Run run = Run::ok;
    std::optional<InstallError> error;
};

// One privileged program through pkexec, its arguments as a vector: no shell reads them.
PkexecOutcome pkexec(const QString& program, const QStringList& arguments) {
    const QString pkexecPath = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexecPath.isEmpty()) return {Run::missing, std::nullopt};
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(pkexecPath, QStringList{program} + arguments);
    process.closeWriteChannel();
    // The person may take as long as they like over the prompt.
    if (!process.waitForStarted(-1))
        return {Run::ok, InstallError{QStringLiteral("could not install: pkexec could not be started: ") +
                                      process.errorString()}};
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit)
        return {Run::ok, InstallError{QStringLiteral("could not install: pkexec ended abnormally")}};
    switch (process.exitCode()) {
    case 0:
        return {};
    case 126:
        return {Run::ok, InstallError{QString::fromLatin1(cancelledMessage)}};
    case 127:
        // No authentication agent answered.
        return {Run::noAgent, std::nullopt};
    default:
        return {Run::ok,
                InstallError{QStringLiteral("could not install: pkexec exited with %1").arg(process.exitCode())}};
    }
}

}  // namespace

void testing::setToolPath(const std::optional<QString>& path) { CommandLineToolPath::testing::setToolPath(path); }

void testing::setAppPath(const std::optional<QString>& path) {
    std::lock_guard<std::mutex> hold(overrides().mutex);
    overrides().app = path;
}

std::optional<QString> toolURL() { return CommandLineToolPath::besideApp(); }

InstallState installState(const QString& linkPath) {
    const std::optional<QString> tool = toolURL();
    if (!tool) return InstallState::notBundled();
    // A dangling link is something at the path too.
    if (!lexists(linkPath)) return InstallState::notInstalled();
    const std::optional<QString> destination = linkDestination(linkPath);
    const QString text = destination.value_or(linkPath);
    // The system reads a relative destination from the link's own folder.
    const QString target = QDir::isRelativePath(text) ? QDir(folderOf(linkPath)).filePath(text) : text;
    if (resolved(target) == resolved(*tool)) return InstallState::installed();
    return InstallState::installedElsewhere(text);
}

std::optional<InstallError> install(const QString& linkPath) {
    const std::optional<QString> tool = toolURL();
    if (!tool) return InstallError{QString::fromLatin1(notBundledMessage)};
    if (!isOutsideAppSandbox()) return copyCommandInstead(linkPath);

    // ln would put the link inside a folder standing at the link path, and still succeed.
    if (QFileInfo(linkPath).isDir() && !QFileInfo(linkPath).isSymLink())
        return InstallError{QStringLiteral("could not install: ") + linkPath + QStringLiteral(" is a folder")};

    // As the person first; any failure here goes on to the administrator step.
    const QString folder = folderOf(linkPath);
    const bool folderReady = QFileInfo(folder).isDir() || QDir().mkpath(folder);
    if (folderReady) {
        const bool cleared = !lexists(linkPath) || ::unlink(encoded(linkPath).constData()) == 0;
        if (cleared && ::symlink(encoded(*tool).constData(), encoded(linkPath).constData()) == 0) return std::nullopt;
    }
    return installWithAdministrator(*tool, linkPath);
}

std::optional<InstallError> installWithAdministrator(const QString& toolPath, const QString& linkPath) {
    const QString folder = folderOf(linkPath);
    PkexecOutcome outcome;
    if (!lexists(folder)) {
        outcome = pkexec(QStringLiteral("/usr/bin/mkdir"), {QStringLiteral("-p"), QStringLiteral("--"), folder});
        if (outcome.run == Run::ok && outcome.error) return outcome.error;
    }
    if (outcome.run == Run::ok)
        outcome =
            pkexec(QStringLiteral("/usr/bin/ln"), {QStringLiteral("-sfn"), QStringLiteral("--"), toolPath, linkPath});
    if (outcome.run != Run::ok) return copyCommandInstead(linkPath);
    return outcome.error;
}

std::optional<QString> copyableInstallCommand(const QString& linkPath) {
    const std::optional<QString> tool = pasteableToolPath();
    if (!tool || ShellQuote::hasControlCharacters(linkPath)) return std::nullopt;
    return QStringLiteral("sudo mkdir -p ") + ShellQuote::word(folderOf(linkPath)) +
           QStringLiteral(" && sudo ln -sf ") + ShellQuote::quoted(*tool) + QLatin1Char(' ') +
           ShellQuote::word(linkPath);
}

std::optional<QString> claudeAddCommand(const QString& linkPath) {
    const std::optional<QString> tool = pasteableToolPath();
    if (!tool || ShellQuote::hasControlCharacters(linkPath)) return std::nullopt;
    const QString path = installState(linkPath) == InstallState::installed() ? linkPath : *tool;
    return QStringLiteral("claude mcp add -s user orvel -- ") + ShellQuote::quoted(path) + QStringLiteral(" mcp");
}

bool isInApplicationsFolder() {
    std::optional<QString> app;
    {
        std::lock_guard<std::mutex> hold(overrides().mutex);
        app = overrides().app;
    }
    if (!app) {
        if (QCoreApplication::instance() == nullptr) return true;
        app = QCoreApplication::applicationFilePath();
    }
    const QString path = resolved(*app);
    QStringList temporary{QStringLiteral("/tmp"), QStringLiteral("/var/tmp")};
    const QString tmpdir = qEnvironmentVariable("TMPDIR");
    if (!tmpdir.isEmpty()) temporary << tmpdir;
    for (const QString& folder : temporary) {
        for (const QString& form : {QDir::cleanPath(folder), resolved(folder)}) {
            if (form.isEmpty() || form == QStringLiteral("/")) continue;
            if (path == form || path.startsWith(form + QLatin1Char('/'))) return false;
        }
    }
    // An AppImage runs from a mount that goes when the program ends.
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part.startsWith(QStringLiteral(".mount_"))) return false;
    return true;
}

QString locationWarning() {
    return QStringLiteral(
        "Run Orvel from where it is installed first. The add command and the orvel command both point "
        "at the app\u2019s location, and would stop working once the app moves.");
}

bool isOutsideAppSandbox() { return Sandbox::isOutsideAppSandbox(); }

const QSet<QString>& toolIdentifiers() {
    static const QSet<QString> identifiers{QStringLiteral("com.varnholt.orvel.orvel"), QStringLiteral("orvel")};
    return identifiers;
}

}  // namespace CommandLineTool

#include "common/FileRevealer.h"

#include "common/threads/GuardedSlot.h"
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <functional>
#include <sys/stat.h>

namespace {

GuardedSlot<std::shared_ptr<FileRevealer>>& revealerRegistry() {
    static GuardedSlot<std::shared_ptr<FileRevealer>> r;
    return r;
}

// The fallback when the file manager service does not answer: the folder opened with the
// desktop's handler. Only ever a folder: a file opened this way could be run (a .desktop entry,
// a script), so a path that is no folder opens the folder that holds it. The handler's own
// answer counts: xdg-open ends with a non-zero status when no program could open the folder.
void startHandler(const QString& argument, const std::function<void()>& fail) {
    const QString handler = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (handler.isEmpty()) return fail();
    // Not owned by anything that ends before the handler: a handler that waits for the program
    // it started keeps running, and its program with it, after the window has gone.
    auto* process = new QProcess;
    process->setProgram(handler);
    process->setArguments({argument});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::errorOccurred, process, [process, fail](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        fail();
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, process, [process, fail](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0) fail();
        process->deleteLater();
    });
    process->start();
}

std::function<void()> failing(const FileRevealer::Failed& failed) {
    return [failed] {
        if (failed) failed();
    };
}

void openFolderWithDesktop(const QString& path, const FileRevealer::Failed& failed) {
    const QFileInfo info(path);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    if (!QFileInfo(folder).isDir()) return failing(failed)();
    startHandler(folder, failing(failed));
}

// An absolute path's address, percent-encoded from its bytes.
QString addressOf(const QByteArray& absolutePath) {
    return QString::fromLatin1("file://" + absolutePath.toPercentEncoding("/"));
}

QByteArray absoluteBytes(const QByteArray& path) {
    if (path.startsWith('/')) return path;
    return QFile::encodeName(QDir::currentPath()) + '/' + path;
}

// As openFolderWithDesktop, for a folder named by its bytes. A name that text carries exactly
// goes as it is; any other goes as its file address, which the handler decodes to the bytes.
void openFolderBytesWithDesktop(const QByteArray& folder, const FileRevealer::Failed& failed) {
    struct stat info {};
    if (folder.isEmpty() || folder.contains('\0') || ::stat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return failing(failed)();
    const QString text = QFile::decodeName(folder);
    startHandler(QFile::encodeName(text) == folder ? text : addressOf(folder), failing(failed));
}

// Asks the file manager service; on any error the fallback runs instead.
void callFileManager(const QString& method, const QString& address, std::function<void()> fallback) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fallback();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), method);
    call << QStringList{address} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [fallback = std::move(fallback)](QDBusPendingCallWatcher* w) {
                         if (w->isError()) fallback();
                         w->deleteLater();
                     });
}

}  // namespace

void FileRevealer::revealFolder(const QString& folderPath) { revealFolderOrReport(folderPath, {}); }

void FileRevealer::revealFolderOrReport(const QString& folderPath, Failed failed) {
    if (folderPath.isEmpty()) {
        if (failed) failed();
        return;
    }
    callFileManager(QStringLiteral("ShowFolders"), QUrl::fromLocalFile(folderPath).toString(QUrl::FullyEncoded),
                    [folderPath, failed = std::move(failed)] { openFolderWithDesktop(folderPath, failed); });
}

void FileRevealer::revealFile(const QString& filePath) {
    if (filePath.isEmpty()) return;
    const QString folder = QFileInfo(filePath).absolutePath();
    callFileManager(QStringLiteral("ShowItems"), QUrl::fromLocalFile(filePath).toString(QUrl::FullyEncoded),
                    [folder] { openFolderWithDesktop(folder, {}); });
}

void FileRevealer::revealFileBytes(const QByteArray& filePath) {
    if (filePath.isEmpty() || filePath.contains('\0')) return;
    const QByteArray path = absoluteBytes(filePath);
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash == 0 ? QByteArray("/") : path.left(slash);
    callFileManager(QStringLiteral("ShowItems"), addressOf(path), [folder] { openFolderBytesWithDesktop(folder, {}); });
}

std::shared_ptr<FileRevealer> FileRevealer::shared() {
    return revealerRegistry().getOrMake([] { return std::make_shared<FileRevealer>(); });
}

void FileRevealer::install(std::shared_ptr<FileRevealer> revealer) { revealerRegistry().set(std::move(revealer)); }

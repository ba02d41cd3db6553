#include "common/FileRevealer.h"

#include "common/GuardedSlot.h"
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <functional>

namespace {

GuardedSlot<std::shared_ptr<FileRevealer>>& revealerRegistry() {
    static GuardedSlot<std::shared_ptr<FileRevealer>> r;
    return r;
}

// The fallback when the file manager service does not answer: the folder opened with the
// desktop's handler. Only ever a folder: a file opened this way could be run (a .desktop entry,
// a script), so a path that is no folder opens the folder that holds it. The handler's own
// answer counts: xdg-open ends with a non-zero status when no program could open the folder.
void openFolderWithDesktop(const QString& path, const FileRevealer::Failed& failed) {
    const QFileInfo info(path);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    const auto fail = [failed] {
        if (failed) failed();
    };
    if (!QFileInfo(folder).isDir()) return fail();
    const QString handler = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (handler.isEmpty()) return fail();
    // Not owned by anything that ends before the handler: a handler that waits for the program
    // it started keeps running, and its program with it, after the window has gone.
    auto* process = new QProcess;
    process->setProgram(handler);
    process->setArguments({folder});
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

// Asks the file manager service; on any error the fallback runs instead.
void callFileManager(const QString& method, const QString& path, std::function<void()> fallback) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fallback();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), method);
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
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
    callFileManager(QStringLiteral("ShowFolders"), folderPath,
                    [folderPath, failed = std::move(failed)] { openFolderWithDesktop(folderPath, failed); });
}

void FileRevealer::revealFile(const QString& filePath) {
    if (filePath.isEmpty()) return;
    const QString folder = QFileInfo(filePath).absolutePath();
    callFileManager(QStringLiteral("ShowItems"), filePath, [folder] { openFolderWithDesktop(folder, {}); });
}

std::shared_ptr<FileRevealer> FileRevealer::shared() {
    return revealerRegistry().getOrMake([] { return std::make_shared<FileRevealer>(); });
}

void FileRevealer::install(std::shared_ptr<FileRevealer> revealer) { revealerRegistry().set(std::move(revealer)); }

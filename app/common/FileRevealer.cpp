#include "common/FileRevealer.h"

#include "common/GuardedSlot.h"
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <functional>

namespace {

GuardedSlot<std::shared_ptr<FileRevealer>>& revealerRegistry() {
    static GuardedSlot<std::shared_ptr<FileRevealer>> r;
    return r;
}

// The fallback when the file manager service does not answer: the folder opened with the
// desktop's handler. Only ever a folder: a file opened this way could be run (a .desktop entry,
// a script), so a path that is no folder opens the folder that holds it.
void openFolderWithDesktop(const QString& path) {
    const QFileInfo info(path);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    if (!QFileInfo(folder).isDir()) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// Asks the file manager service; on any error the fallback runs instead.
void callFileManager(const QString& method, const QString& path, std::function<void()> fallback) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fallback();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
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

void FileRevealer::revealFolder(const QString& folderPath) {
    if (folderPath.isEmpty()) return;
    callFileManager(QStringLiteral("ShowFolders"), folderPath, [folderPath] { openFolderWithDesktop(folderPath); });
}

void FileRevealer::revealFile(const QString& filePath) {
    if (filePath.isEmpty()) return;
    const QString folder = QFileInfo(filePath).absolutePath();
    callFileManager(QStringLiteral("ShowItems"), filePath, [folder] { openFolderWithDesktop(folder); });
}

std::shared_ptr<FileRevealer> FileRevealer::shared() {
    return revealerRegistry().getOrMake([] { return std::make_shared<FileRevealer>(); });
}

void FileRevealer::install(std::shared_ptr<FileRevealer> revealer) {
    revealerRegistry().set(std::move(revealer));
}

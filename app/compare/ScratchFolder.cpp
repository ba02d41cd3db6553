#include "compare/ScratchFolder.h"

#include "common/Paths.h"
#include "common/PrivateFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CompareEngine {

namespace {

bool removeEntry(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        return QFile::remove(path);
    return QDir(path).removeRecursively();
}

}  // namespace

std::optional<QString> scratchFolder()
{
    const QString base =
        qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID") ? OrvelPaths::applicationSupport() : OrvelPaths::caches();
    if (base.isEmpty() || !OrvelPaths::ensureDir(base))
        return std::nullopt;
    const QString folder = base + QStringLiteral("/orvel-compare");
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    // Whatever is already there must be our own private folder, never a link or a stranger's.
    if (!PrivateFolders::isPrivateFolder(folder))
        return std::nullopt;
    return folder;
}

std::optional<QString> writeTemporaryText(const QString& text, const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
        || name.contains(QChar(0)))
        return std::nullopt;
    const auto scratch = scratchFolder();
    if (!scratch)
        return std::nullopt;
    const QString sub = *scratch + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (::mkdir(QFile::encodeName(sub).constData(), 0700) != 0)
        return std::nullopt;
    const QString path = sub + QLatin1Char('/') + name;
    const int fd = PrivateFolders::createFile(path);
    if (fd < 0) {
        QDir(sub).removeRecursively();
        return std::nullopt;
    }
    const QByteArray bytes = text.toUtf8();
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    bool written = true;
    while (left > 0) {
        const ssize_t put = ::write(fd, data, size_t(left));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            written = false;
            break;
        }
        data += put;
        left -= put;
    }
    if (::close(fd) != 0)
        written = false;
    if (!written) {
        QDir(sub).removeRecursively();
        return std::nullopt;
    }
    return path;
}

void removeTemporaryCopies(const QStringList& paths)
{
    const auto scratch = scratchFolder();
    if (!scratch)
        return;
    const QString resolvedScratch = QFileInfo(*scratch).canonicalFilePath();
    if (resolvedScratch.isEmpty())
        return;
    const QString prefix = resolvedScratch + QLatin1Char('/');
    for (const QString& path : paths) {
        const QString resolved = QFileInfo(path).canonicalFilePath();
        if (resolved.isEmpty() || !resolved.startsWith(prefix))
            continue;
        removeEntry(resolved);
    }
}

void purgeTemporaryCopies(double olderThanSeconds)
{
    const auto scratch = scratchFolder();
    if (!scratch)
        return;
    const QDir dir(*scratch);
    const QDateTime cutOff = QDateTime::currentDateTime().addMSecs(-qint64(olderThanSeconds * 1000.0));
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        struct stat st {};
        const QString path = entry.absoluteFilePath();
        bool old = true;
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
            const QDateTime modified =
                QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000);
            old = modified < cutOff;
        }
        if (old)
            removeEntry(path);
    }
}

}  // namespace CompareEngine

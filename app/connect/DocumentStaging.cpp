#include "connect/DocumentStaging.h"

#include "common/SafeFile.h"
#include "common/text/UuidText.h"

#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString stagingName = QStringLiteral("OrvelEditor");

// Empties the folder open at fd, sub-folders included; links are removed, never followed.
// Closes fd.
void emptyFolder(int fd, int depth) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names << QByteArray(entry->d_name);
    }
    for (const QByteArray& name : names) {
        if (::unlinkat(fd, name.constData(), 0) == 0) continue;
        if (errno != EISDIR && errno != EPERM) continue;
        // A folder: emptied first. Staging never makes one, so a short depth is enough.
        if (depth >= 16) continue;
        const int sub = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        emptyFolder(sub, depth + 1);
        ::unlinkat(fd, name.constData(), AT_REMOVEDIR);
    }
    ::closedir(dir);
}

}  // namespace

std::optional<QUrl> remoteDocumentStagingFolder() {
    const auto folder = SafeFile::privateScratchFolder(stagingName);
    if (!folder) return std::nullopt;
    return QUrl::fromLocalFile(*folder);
}

std::optional<QUrl> stagedFileURL(const DocumentIdentity& identity, StagedFileLabel label) {
    const auto folder = SafeFile::privateScratchFolder(stagingName);
    if (!folder) return std::nullopt;
    const QString name = identity.draftKey().left(16) + QLatin1Char('-') +
                         (label == StagedFileLabel::download ? QStringLiteral("download") : QStringLiteral("upload")) +
                         QLatin1Char('-') + uuidText(QUuid::createUuid()).left(8);
    return QUrl::fromLocalFile(*folder + QLatin1Char('/') + name);
}

void removeStagedFile(const QUrl& url) {
    if (!url.isLocalFile()) return;
    ::unlink(QFile::encodeName(url.toLocalFile()).constData());
}

void purgeRemoteDocumentStaging() {
    const auto folder = SafeFile::privateScratchFolder(stagingName);
    if (!folder) return;
    const int fd = ::open(QFile::encodeName(*folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    // The descriptor is the folder that passed the checks: a swap of the name after the check
    // cannot send the removals elsewhere. Checked once more through the descriptor itself.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        return;
    }
    emptyFolder(fd, 0);
}

/*
 * Locates, reads, replaces and deletes the file of unsent events, leaving the file handling itself
 * to SafeFile.
 */
#include "telemetry/analytics/AnalyticsPendingFile.h"

#include "common/Paths.h"
#include "common/SafeFile.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace AnalyticsPendingFile {

std::optional<QString> currentPath() {
    const QString caches = OrvelPaths::caches();
    // Without this check an empty folder name would yield a path directly under the root.
    if (caches.isEmpty()) return std::nullopt;
    return caches + QStringLiteral("/com.varnholt.orvel/VarnholtAnalyticsPending.json");
}

std::optional<QString> olderPath() {
    const QString caches = OrvelPaths::caches();
    if (caches.isEmpty()) return std::nullopt;
    return caches + QStringLiteral("/AnalyticsPendingEvents.json");
}

std::optional<QByteArray> read(const QString& path) {
    SafeFile::Read r = SafeFile::read(path, maxBytes, SafeFile::Links::refuse);
    // The reason for a failure is not passed on; a missing file and a refused one look alike to
    // the caller.
    if (!r.ok()) return std::nullopt;
    return std::move(r.bytes);
}

bool write(const QString& path, const QByteArray& bytes, QString* error) {
    // The folder comes first, as the replacement needs a place to be written. The error pointer
    // may be null.
    if (!OrvelPaths::ensurePrivateDir(QFileInfo(path).path())) {
        if (error) *error = QStringLiteral("could not create the folder");
        return false;
    }
    return SafeFile::replacePrivate(path, bytes, error);
}

void remove(const QString& path) {
    // Unlinks a link itself, never its target.
    ::unlink(QFile::encodeName(path).constData());
}

}  // namespace AnalyticsPendingFile

#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Where the analytics client keeps the events it could not send for the next launch, and the
// safe reads and writes of that file: regular files only, never through a link, never waiting
// on a FIFO, private modes.
namespace AnalyticsPendingFile {

// Reads larger than this are skipped and the file left.
inline constexpr qint64 maxBytes = 8LL * 1024 * 1024;

// Caches/com.varnholt.orvel/VarnholtAnalyticsPending.json; none without a caches folder.
std::optional<QString> currentPath();
// Caches/AnalyticsPendingEvents.json, the older file (only read and deleted).
std::optional<QString> olderPath();

// The whole file; none when it is missing, no regular file, a link, too large or unreadable.
std::optional<QByteArray> read(const QString& path);
// Replaces the file whole (0600, its folder 0700); a link in its place is replaced itself.
bool write(const QString& path, const QByteArray& bytes, QString* error);
// Errors ignored, a missing file included.
void remove(const QString& path);

}  // namespace AnalyticsPendingFile

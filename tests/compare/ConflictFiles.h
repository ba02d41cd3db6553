/*
 * Builds conflict text in git's marker layout and moves it to and from disk as raw bytes, so line
 * endings come back exactly as written.
 */
#pragma once

// Conflict files for the merge tests: marker text and whole-file reads and writes.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace conflictfiles {

// No line feed is added after either side, so a non-empty side must end with its own, or the next
// marker joins its last line.
inline QByteArray conflict(const QByteArray& ours, const QByteArray& theirs, const QByteArray& oursLabel = "HEAD",
                           const QByteArray& theirsLabel = "feature") {
    return "<<<<<<< " + oursLabel + "\n" + ours + "=======\n" + theirs + ">>>>>>> " + theirsLabel + "\n";
}

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace conflictfiles

#pragma once

#include <QByteArray>
#include <QString>

// The file work of the connection log and the session markers: this app's own data, private to
// the user, in folders where someone may have planted a link or a FIFO. Callable from any thread.
namespace PrivateFiles {

// Creates the folder with its parents, each new one at 0700. The folder itself must be a real
// folder, not a link to one; an existing one is tightened to 0700. False when it cannot be had.
bool makeFolder(const QString& folder);

// Replaces the file as a whole with a new one at 0600: written beside it, then renamed over it.
// A link in its place is replaced itself; what it points to is never touched.
bool replace(const QString& path, const QByteArray& bytes, QString* error = nullptr);

enum class Read { ok, missing, skipped, failed };
// Reads a whole regular file. Opened with O_NONBLOCK and O_NOFOLLOW and checked with fstat, so
// a link, FIFO, socket or device is never read from: it answers `skipped`, and the first skip of
// each path in the process is logged. A file larger than maxBytes (when not negative) is skipped
// too, before anything is read.
Read readRegular(const QString& path, QByteArray& bytes, qint64 maxBytes = -1);

// The same checks, but only the last maxBytes of a longer file are read, starting after the
// first line break inside them (the cut line is left out whole).
Read readRegularTail(const QString& path, QByteArray& bytes, qint64 maxBytes);

// Opens a regular file for appending (created at 0600), never through a link and never a FIFO
// or device; -1 when it cannot. The caller closes it.
int openForAppend(const QString& path);

}  // namespace PrivateFiles

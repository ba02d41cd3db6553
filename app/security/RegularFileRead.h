#pragma once

#include <QByteArray>
#include <QString>

// Reading a file that someone else names (a key file, known_hosts) without letting it block the
// reader: opened with O_NONBLOCK and checked with fstat after links are followed, so a FIFO,
// socket, device or folder is refused at once instead of read from. Callable from any thread.
namespace RegularFileRead {

enum class Failure { none, system, pathHasNul, notRegular, tooLarge };

struct Result {
    QByteArray bytes;
    Failure failure = Failure::none;
    int systemError = 0;  // errno for Failure::system

    bool ok() const { return failure == Failure::none; }
    // Why the read failed, in words: the system's own text, "not a regular file", or
    // tooLargeText; "" after a good read.
    QString reason(const QString& tooLargeText = QStringLiteral("too large")) const;
};

// The whole file, at most maxBytes of it (no bound when negative): a longer file fails as
// tooLarge without being read.
Result read(const QString& path, qint64 maxBytes = -1);

}  // namespace RegularFileRead

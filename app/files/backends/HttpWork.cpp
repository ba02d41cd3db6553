/*
 * Gives blocking HTTP work a thread pool of its own, turns a cancelled request into an ordinary
 * error reply, and moves finished downloads to their destination.
 */
#include "files/backends/HttpWork.h"

#include <QFile>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The process's file-creation mask, read without changing it (umask() would, for every thread).
mode_t processUmask() {
    // 022 stays in force when the status file cannot be opened or has no Umask line; a new file
    // then gets 0666 & ~022 = 0644.
    unsigned mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
        std::fclose(f);
    }
    return mode_t(mask);
}

}  // namespace

namespace HttpWork {

QThreadPool& pool() {
    // The pool is never deleted, so no destructor waits for its threads at process exit.
    static QThreadPool* p = [] {
        auto* made = new QThreadPool;
        made->setObjectName(QStringLiteral("orvel.http-work"));
        made->setMaxThreadCount(8);
        return made;
    }();
    return *p;
}

HttpReply sendAndWait(const HttpRequest& request) {
    QFuture<HttpReply> f = HttpClient::shared().send(request);
    f.waitForFinished();
    // A future without a result must not be asked for one, so this case is caught before result().
    if (f.isCanceled() || f.resultCount() == 0) {
        HttpReply r;
        r.error = HttpTransportError::cancelled;
        r.host = request.url.host();
        return r;
    }
    return f.result();
}

std::optional<QString> placeDownload(const QString& temporary, const QString& destination) {
    ::chmod(QFile::encodeName(temporary).constData(), 0666 & ~processUmask());
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(destination).constData()) == 0)
        return std::nullopt;
    // errno is read before the removal, which could overwrite it.
    const QString why = QString::fromLocal8Bit(std::strerror(errno));
    QFile::remove(temporary);
    return why;
}

}  // namespace HttpWork

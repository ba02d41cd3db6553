#pragma once

// Planted files for the readers' tests: a call that must not block on a FIFO, given a bounded
// wait, and the kind and mode of a path as lstat sees it.

#include <QFile>
#include <QString>
#include <QStringList>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace filestest {

// Runs the call on a thread of its own and waits up to 20 s for it. A reader stuck on one of
// the FIFOs is let go by opening their write ends, so a failing test still ends; false then.
inline bool finishesInTime(const std::function<void()>& call, const QStringList& fifos) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        for (const QString& fifo : fifos) {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }
    return false;
}

inline bool makeFifo(const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }

// The file type and permission bits of the path itself (a link is not followed); 0 when absent.
inline mode_t typeAndMode(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & (S_IFMT | 07777);
}

}  // namespace filestest

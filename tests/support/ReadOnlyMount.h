#pragma once

// Makes a folder (or a single file) read-only for everyone, root included, the way a read-only
// medium is: it is bind-mounted over itself and the mount is made read-only. The tests run as
// root, for whom a chmod changes nothing. The mount goes when the object does, on every path a
// test leaves by; where mounting is not allowed, isMounted() is false and error() says why.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

namespace orveltest {

class ReadOnlyMount {
public:
    explicit ReadOnlyMount(const QString& path) : path_(QFile::encodeName(path)) {
        if (::mount(path_.constData(), path_.constData(), nullptr, MS_BIND, nullptr) != 0) {
            error_ = errno;
            return;
        }
        mounted_ = true;
        if (::mount(nullptr, path_.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            error_ = errno;
            release();
        }
    }
    ~ReadOnlyMount() { release(); }
    ReadOnlyMount(const ReadOnlyMount&) = delete;
    ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

    bool isMounted() const { return mounted_; }
    QString error() const { return QString::fromLocal8Bit(std::strerror(error_)); }

    // Ends the mount; a file still open under it keeps it alive until closed, detached.
    void release() {
        if (!mounted_) return;
        if (::umount2(path_.constData(), 0) != 0) ::umount2(path_.constData(), MNT_DETACH);
        mounted_ = false;
    }

private:
    QByteArray path_;
    bool mounted_ = false;
    int error_ = 0;
};

}  // namespace orveltest

/*
 * Keeps one process-wide set of paths behind a mutex, cleaning each argument first so that
 * different spellings of a path match.
 */
#include "files/transfers/LocalDestinations.h"

#include <QDir>
#include <QSet>

#include <mutex>

namespace {

struct Reserved {
    std::mutex mutex;
    QSet<QString> paths;
};

Reserved& reserved() {
    static Reserved r;
    return r;
}

}  // namespace

namespace LocalDestinations {

bool reserve(const QString& path) {
    Reserved& r = reserved();
    std::lock_guard hold(r.mutex);
    const QString clean = QDir::cleanPath(path);
    // Test and insert share one lock, so of two threads reserving "/a/b" and "/a//b" only one gets
    // true.
    if (r.paths.contains(clean)) return false;
    r.paths.insert(clean);
    return true;
}

void release(const QString& path) {
    Reserved& r = reserved();
    std::lock_guard hold(r.mutex);
    r.paths.remove(QDir::cleanPath(path));
}

bool isReserved(const QString& path) {
    Reserved& r = reserved();
    std::lock_guard hold(r.mutex);
    return r.paths.contains(QDir::cleanPath(path));
}

}  // namespace LocalDestinations

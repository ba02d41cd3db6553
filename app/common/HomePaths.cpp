#include "common/HomePaths.h"

#include <QDir>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace {

// The home field of a password-database entry, looked up by uid or name; empty when none.
QString homePathsEntryHome(const char* name, uid_t uid) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    const int rc = name ? getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found)
                        : getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir) return {};
    return QString::fromLocal8Bit(found->pw_dir);
}

QString homePathsTrimmed(QString path) {
    while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    return path;
}

}  // namespace

namespace HomePaths {

QString realHomeFolder() {
    const QString home = homePathsEntryHome(nullptr, getuid());
    return homePathsTrimmed(home.isEmpty() ? QDir::homePath() : home);
}

QString expandingTilde(const QString& path) {
    if (!path.startsWith(u'~')) return path;
    if (path == QStringLiteral("~")) return realHomeFolder();
    if (path.startsWith(QStringLiteral("~/"))) {
        const QString home = realHomeFolder();
        const QString rest = path.mid(2);
        if (rest.isEmpty()) return home;
        return homePathsTrimmed((home == QStringLiteral("/") ? QString() : home) + u'/' + rest);
    }
    const qsizetype slash = path.indexOf(u'/');
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    if (user.contains(QChar(u'\0'))) return path;
    const QString home = homePathsEntryHome(user.toLocal8Bit().constData(), 0);
    if (home.isEmpty()) return path;
    return slash < 0 ? homePathsTrimmed(home) : homePathsTrimmed(home) + path.mid(slash);
}

}  // namespace HomePaths

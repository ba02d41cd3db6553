#include "common/HomePaths.h"
#include "common/HomePathsTesting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <optional>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

// The home field of a password-database entry, found by uid or by name; none when there is
// no entry or no home field. The buffer grows while the entry does not fit.
template <typename Lookup>
std::optional<QString> homeFieldOfEntry(Lookup&& lookup) {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(hint > 0 ? hint : 16384));
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        const int rc = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (size_t(1) << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
        return QFile::decodeName(found->pw_dir);
    }
}

// A folder path without trailing slashes, except the root itself.
QString withoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

// base joined with rest as path components; rest may hold further slashes.
QString joinedBelow(const QString& base, const QString& rest) {
    if (rest.isEmpty()) return base;
    const QString joined =
        base.endsWith(QLatin1Char('/')) ? QString(base + rest) : QString(base + QLatin1Char('/') + rest);
    return withoutTrailingSlash(joined);
}

std::optional<QString>& homeOverride() {
    static std::optional<QString> home;
    return home;
}

}  // namespace

void HomePaths::testing::setRealHomeFolder(const std::optional<QString>& folder) { homeOverride() = folder; }

QString realHomeFolder() {
    if (const std::optional<QString>& forced = homeOverride()) return withoutTrailingSlash(*forced);
    const uid_t uid = ::getuid();
    const auto home = homeFieldOfEntry([uid](passwd* entry, char* buf, size_t size, passwd** found) {
        return ::getpwuid_r(uid, entry, buf, size, found);
    });
    return withoutTrailingSlash(home ? *home : QDir::homePath());
}

QString expandingTilde(const QString& path) {
    if (!path.startsWith(QLatin1Char('~'))) return path;
    if (path.size() == 1) return realHomeFolder();
    if (path.at(1) == QLatin1Char('/')) return joinedBelow(realHomeFolder(), path.mid(2));

    // "~user" or "~user/rest": the other user's home folder from the user database.
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    if (user.contains(QChar(u'\0'))) return path;
    const QByteArray name = QFile::encodeName(user);
    const auto home = homeFieldOfEntry([&name](passwd* entry, char* buf, size_t size, passwd** found) {
        return ::getpwnam_r(name.constData(), entry, buf, size, found);
    });
    if (!home) return path;
    return joinedBelow(withoutTrailingSlash(*home), slash < 0 ? QString() : path.mid(slash + 1));
}

QString abbreviatingHome(const QString& path) { return abbreviatingHome(path, realHomeFolder()); }

QString abbreviatingHome(const QString& path, const QString& home) {
    if (home.isEmpty()) return path;
    if (path == home) return QStringLiteral("~");
    const QString prefix = home.endsWith(QLatin1Char('/')) ? home : home + QLatin1Char('/');
    if (path.startsWith(prefix)) return QStringLiteral("~/") + path.mid(prefix.size());
    return path;
}

QString dialogStartFolder(const QString& preferred) {
    if (!preferred.isEmpty() && QFileInfo(preferred).isDir()) return preferred;
    return QDir::homePath();
}

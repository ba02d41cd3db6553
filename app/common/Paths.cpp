/*
 * Builds the application's folder paths from the XDG variables and creates folders on request. The
 * path functions only compute text, reading the environment anew on each call, and touch no disk;
 * a caller must run ensureDir() or ensurePrivateDir() before writing there.
 */
#include "common/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <sys/stat.h>

namespace OrvelPaths {
namespace {

QString home() {
    const QByteArray h = qgetenv("HOME");
    return h.isEmpty() ? QDir::homePath() : QString::fromLocal8Bit(h);
}

// The XDG rule: an unset, empty or relative value is ignored.
QString xdg(const char* var, const char* fallbackUnderHome) {
    const QString v = QString::fromLocal8Bit(qgetenv(var));
    // An absolute value is cleaned, so "/data/" becomes "/data" and applicationSupport() gives
    // "/data/Orvel". A value such as "data" falls through to the folder under home.
    if (!v.isEmpty() && QDir::isAbsolutePath(v)) return QDir::cleanPath(v);
    return QDir::cleanPath(home() + QLatin1Char('/') + QLatin1String(fallbackUnderHome));
}

QString sub(const QString& base, const char* rel) {
    return QDir::cleanPath(base + QLatin1Char('/') + QLatin1String(rel));
}

}  // namespace

QString xdgDataHome() { return xdg("XDG_DATA_HOME", ".local/share"); }
QString xdgCacheHome() { return xdg("XDG_CACHE_HOME", ".cache"); }
QString xdgStateHome() { return xdg("XDG_STATE_HOME", ".local/state"); }
QString xdgConfigHome() { return xdg("XDG_CONFIG_HOME", ".config"); }

QString applicationSupport() { return sub(xdgDataHome(), "Orvel"); }
QString caches() { return sub(xdgCacheHome(), "Orvel"); }
QString logs() { return sub(xdgStateHome(), "Orvel/Logs"); }
QString connectionLogs() { return sub(logs(), "Connections"); }
QString defaultsSuite() { return sub(xdgConfigHome(), "Orvel"); }
QString groupContainer() { return sub(xdgDataHome(), "Orvel"); }

QString sessions() {
    const QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    // Tests the variables directly because home() would fall back to QDir::homePath() and hide
    // that neither is usable. A relative XDG_DATA_HOME counts as unset, as in xdg().
    if ((data.isEmpty() || !QDir::isAbsolutePath(data)) && qgetenv("HOME").isEmpty()) return {};
    return sub(applicationSupport(), "Sessions");
}

bool ensureDir(const QString& path) { return QDir().mkpath(path); }

bool ensurePrivateDir(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    if (clean.isEmpty()) return false;
    // The missing folders, top first, each made 0700 whatever the umask lets through.
    QStringList missing;
    // Climbs until a folder exists: with only "/h" present, "/h/a/b" yields "/h/a" and then
    // "/h/a/b". Prepending puts parents first, which mkdir needs.
    for (QString at = clean; !at.isEmpty() && !QFileInfo::exists(at); at = QFileInfo(at).path()) {
        missing.prepend(at);
        // The root is its own parent, so without this stop the climb could go on forever.
        if (at == QFileInfo(at).path()) break;
    }
    for (const QString& folder : missing) {
        const QByteArray name = QFile::encodeName(folder);
        // EEXIST is accepted because another process may have made the folder since the check.
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return false;
        ::chmod(name.constData(), 0700);
    }
    const QByteArray name = QFile::encodeName(clean);
    struct stat st {};
    // A plain file at the path is not counted as missing above, so it is refused here.
    if (::stat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // The mask includes the set-id and sticky bits, so 02700 also counts as different from 0700.
    if ((st.st_mode & 07777) != 0700) ::chmod(name.constData(), 0700);
    return true;
}

}  // namespace OrvelPaths

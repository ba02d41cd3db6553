#include "common/Paths.h"

#include <QDir>

namespace OrvelPaths {
namespace {

QString home() {
    const QByteArray h = qgetenv("HOME");
    return h.isEmpty() ? QDir::homePath() : QString::fromLocal8Bit(h);
}

// The XDG rule: an unset, empty or relative value is ignored.
QString xdg(const char* var, const char* fallbackUnderHome) {
    const QString v = QString::fromLocal8Bit(qgetenv(var));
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
    if ((data.isEmpty() || !QDir::isAbsolutePath(data)) && qgetenv("HOME").isEmpty()) return {};
    return sub(applicationSupport(), "Sessions");
}

bool ensureDir(const QString& path) { return QDir().mkpath(path); }

}  // namespace OrvelPaths

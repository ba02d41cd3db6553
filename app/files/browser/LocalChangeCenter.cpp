/*
 * Collects reports of changed folders and announces each folder once its reports have paused.
 * noteChange() turns the path into a key on the calling thread and posts it to the GUI thread,
 * where schedule() restarts that key's timer and fire() sends the signal.
 */
#include "files/browser/LocalChangeCenter.h"

#include "common/DebugLog.h"
#include "common/threads/MainThread.h"
#include "files/browser/ChangeCenterWait.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

LocalChangeCenter& LocalChangeCenter::shared() {
    static LocalChangeCenter* center = ChangeCenterWait::madeOnGuiThread(new LocalChangeCenter);
    return *center;
}

QString LocalChangeCenter::normalizedDirectory(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Walk up to the longest part that exists, resolve that, and append the rest.
    QString existing = absolute;
    QStringList rest;
    // Example: "/link" leads to "/data" and "/link/new/a" does not exist yet. The walk stops at
    // "/link" with rest "new", "a", and the key is "/data/new/a".
    while (!QFileInfo::exists(existing)) {
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) {
            existing = QStringLiteral("/");
            break;
        }
        rest.prepend(existing.mid(slash + 1));
        existing.truncate(slash);
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    // Covers a folder that disappears between the existence test and its resolution.
    if (resolved.isEmpty()) resolved = existing;
    if (rest.isEmpty()) return resolved;
    return QDir::cleanPath(resolved + QLatin1Char('/') + rest.join(QLatin1Char('/')));
}

void LocalChangeCenter::noteChange(const QString& path) {
    const QString directory = normalizedDirectory(path);
    MainThread::post([directory] { shared().schedule(directory); });
}

void LocalChangeCenter::schedule(const QString& directory) {
    ChangeCenterWait::restart(this, timers_, directory, debounceMs, [this, directory] { fire(directory); });
}

void LocalChangeCenter::fire(const QString& directory) {
    // Removed before the signal, so a report made by a listener starts a fresh timer. Deletion is
    // deferred because the timer may be the caller.
    if (QTimer* timer = timers_.take(directory)) timer->deleteLater();
    Q_EMIT localDidChange(directory);
    debugLog(LogCategory::app, [&]() -> QString { return QStringLiteral("local changed: ") + directory; });
}

#include "moc_LocalChangeCenter.cpp"

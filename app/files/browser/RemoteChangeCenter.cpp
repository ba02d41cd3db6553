/*
 * Gathers bursts of change reports into one signal per connection. A report is posted to the GUI
 * thread, replaces the connection's pending path and restarts its wait; when the wait ends, the
 * path goes out. Both hashes belong to the GUI thread and have no lock.
 */
#include "files/browser/RemoteChangeCenter.h"

#include "common/DebugLog.h"
#include "common/threads/MainThread.h"
#include "common/text/UuidText.h"
#include "files/browser/ChangeCenterWait.h"

#include <QTimer>

RemoteChangeCenter& RemoteChangeCenter::shared() {
    static RemoteChangeCenter* center = ChangeCenterWait::madeOnGuiThread(new RemoteChangeCenter);
    return *center;
}

void RemoteChangeCenter::noteChange(const QUuid& connectionID, const QString& path) {
    MainThread::post([connectionID, path] { shared().schedule(connectionID, path); });
}

void RemoteChangeCenter::schedule(const QUuid& connectionID, const QString& path) {
    pending_.insert(connectionID, path);
    ChangeCenterWait::restart(this, timers_, connectionID, debounceMs, [this, connectionID] { fire(connectionID); });
}

void RemoteChangeCenter::fire(const QUuid& connectionID) {
    if (!pending_.contains(connectionID)) return;
    // Taken out before the signal, so a slot that reports another change starts a fresh wait and
    // its path is kept.
    const QString path = pending_.take(connectionID);
    if (QTimer* timer = timers_.take(connectionID)) timer->deleteLater();
    Q_EMIT remoteDidChange(connectionID, path);
    debugLog(LogCategory::app, [&]() -> QString {
        return QStringLiteral("remote changed: ") + uuidText(connectionID) + QLatin1Char(' ') + path;
    });
}

#include "moc_RemoteChangeCenter.cpp"

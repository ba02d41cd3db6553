#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

class QTimer;

// Tells the views that something outside them (an automation verb) changed a connection's
// remote files. Reports come in bursts, so one signal goes out 600 ms after the last report for
// a connection, carrying the latest path. Lives on the GUI thread for the life of the process.
class RemoteChangeCenter : public QObject {
    Q_OBJECT
public:
    static constexpr int debounceMs = 600;

    // Made on first use, on the GUI thread (moved there when first used elsewhere).
    static RemoteChangeCenter& shared();

    // From any thread: hops to the GUI thread and schedules there.
    static void noteChange(const QUuid& connectionID, const QString& path);

    // GUI thread: starts or restarts the connection's wait; the latest path wins.
    void schedule(const QUuid& connectionID, const QString& path);
    // GUI thread: sends the connection's due signal, if one is due.
    void fire(const QUuid& connectionID);

Q_SIGNALS:
    void remoteDidChange(QUuid connectionID, QString path);

private:
    RemoteChangeCenter() = default;

    QHash<QUuid, QString> pending_;
    QHash<QUuid, QTimer*> timers_;
};

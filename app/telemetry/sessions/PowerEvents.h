#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

// Sleep, wake and power-off as logind announces them on the system bus (PrepareForSleep and
// PrepareForShutdown). Only signals from the bus name org.freedesktop.login1 count. While
// observing it holds one "delay" inhibitor for sleep and shutdown, so the handlers of
// willSleep and willPowerOff (connected directly) run before the machine goes down; the
// inhibitor is released once they returned and taken again on wake or a cancelled shutdown.
// Without a bus or logind nothing arrives and a failed inhibit is tolerated.
class PowerEvents : public QObject {
    Q_OBJECT
public:
    static constexpr const char* service = "org.freedesktop.login1";
    static constexpr const char* path = "/org/freedesktop/login1";
    static constexpr const char* interface = "org.freedesktop.login1.Manager";

    explicit PowerEvents(const QDBusConnection& bus = QDBusConnection::systemBus(), QObject* parent = nullptr);
    ~PowerEvents() override;

    // Whether the bus connection is up and the signals are subscribed.
    bool isObserving() const { return m_observing; }
    // Whether an inhibitor is held right now.
    bool holdsInhibitor() const { return m_inhibitor.isValid(); }

Q_SIGNALS:
    void willSleep();
    void didWake();
    void willPowerOff();
    // An inhibitor was taken or released (for watchers that wait on it).
    void inhibitorChanged(bool held);

private Q_SLOTS:
    void onPrepareForSleep(bool start);
    void onPrepareForShutdown(bool start);

private:
    void takeInhibitor();
    void releaseInhibitor();

    QDBusConnection m_bus;
    bool m_observing = false;
    bool m_inhibitPending = false;
    QDBusUnixFileDescriptor m_inhibitor;
};

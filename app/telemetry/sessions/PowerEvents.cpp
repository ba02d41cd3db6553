/*
 * Turns two logind signals into Qt signals and ties them to a file descriptor that delays sleep
 * and shutdown while it is open. The descriptor is requested asynchronously, so m_inhibitPending
 * covers the time until the reply and m_inhibitor the time after it.
 */
#include "telemetry/sessions/PowerEvents.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

PowerEvents::PowerEvents(const QDBusConnection& bus, QObject* parent) : QObject(parent), m_bus(bus) {
    if (!m_bus.isConnected()) return;
    const QString svc = QString::fromLatin1(service), p = QString::fromLatin1(path),
                  iface = QString::fromLatin1(interface);
    const bool sleep =
        m_bus.connect(svc, p, iface, QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    const bool shutdown =
        m_bus.connect(svc, p, iface, QStringLiteral("PrepareForShutdown"), this, SLOT(onPrepareForShutdown(bool)));
    // Both subscriptions must succeed; with only one, isObserving() is false and no inhibitor is
    // requested here.
    m_observing = sleep && shutdown;
    if (m_observing) takeInhibitor();
}

PowerEvents::~PowerEvents() {
    if (!m_bus.isConnected()) return;
    const QString svc = QString::fromLatin1(service), p = QString::fromLatin1(path),
                  iface = QString::fromLatin1(interface);
    m_bus.disconnect(svc, p, iface, QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    m_bus.disconnect(svc, p, iface, QStringLiteral("PrepareForShutdown"), this, SLOT(onPrepareForShutdown(bool)));
}

void PowerEvents::takeInhibitor() {
    // An inhibitor that is held or already requested is enough, so repeated calls do not stack up
    // descriptors.
    if (m_inhibitor.isValid() || m_inhibitPending) return;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                       QString::fromLatin1(interface), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:shutdown") << QStringLiteral("Orvel")
         << QStringLiteral("Recording how the session ends") << QStringLiteral("delay");
    m_inhibitPending = true;
    // The watcher is a child of this object and the connection has it as context, so a late reply
    // cannot reach a destroyed object.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        m_inhibitPending = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        // Without logind (or when it refuses) the events still arrive, just undelayed.
        if (reply.isError() || !reply.value().isValid()) return;
        // The stored copy keeps the descriptor open after the watcher and its reply are gone.
        m_inhibitor = reply.value();
        Q_EMIT inhibitorChanged(true);
    });
}

void PowerEvents::releaseInhibitor() {
    if (!m_inhibitor.isValid()) return;
    m_inhibitor = QDBusUnixFileDescriptor();  // closes our copy of the descriptor
    Q_EMIT inhibitorChanged(false);
}

void PowerEvents::onPrepareForSleep(bool start) {
    if (start) {
        // The emit must come before the release, since logind may proceed once the descriptor
        // closes. A handler on a queued connection would run too late for this.
        Q_EMIT willSleep();
        releaseInhibitor();
    } else {
        // This only sends the request; the reply arrives through the event loop, so didWake
        // handlers normally run before the new inhibitor is held.
        takeInhibitor();
        Q_EMIT didWake();
    }
}

void PowerEvents::onPrepareForShutdown(bool start) {
    if (start) {
        Q_EMIT willPowerOff();
        releaseInhibitor();
    } else {
        // A cancelled shutdown has no signal of its own; listeners see only inhibitorChanged(true)
        // once the new inhibitor arrives.
        takeInhibitor();
    }
}

#include "moc_PowerEvents.cpp"

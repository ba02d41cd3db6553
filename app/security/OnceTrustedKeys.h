#pragma once

#include <QHash>
#include <QString>
#include <QUuid>

#include <mutex>
#include <optional>

// The pins the person chose with Trust Once: one per connection, kept in memory for this run
// only, until the connection's tab closes. Nothing of it is ever written anywhere. Connector
// requests read it where the connection has no pin of its own; the GUI thread writes it.
class OnceTrustedKeys {
public:
    // The process-wide instance, made on first use.
    static OnceTrustedKeys& shared();

    OnceTrustedKeys() = default;
    OnceTrustedKeys(const OnceTrustedKeys&) = delete;
    OnceTrustedKeys& operator=(const OnceTrustedKeys&) = delete;

    // The pin trusted once for the connection, or none.
    std::optional<QString> pin(const QUuid& connectionID) const;
    // Stores the pin, replacing any earlier one of the connection.
    void setPin(const QString& pin, const QUuid& connectionID);
    // Forgets the connection's pin (closing its tab).
    void removePin(const QUuid& connectionID);

private:
    // Held only around the map; no other lock is taken under it.
    mutable std::mutex m_lock;
    QHash<QUuid, QString> m_pins;
};

#pragma once

#include "security/SecretBackend.h"

#include <QMutex>
#include <QString>

// Items in the Secret Service, reached through libsecret over the session bus. An item carries
// the string attributes service ("com.varnholt.orvel.credential"), account and synchronizable
// ("true"/"false", recorded only), the label "Orvel Credential" and the value as stored bytes.
// Lookups match service and account alone. Never unlocks and never prompts: a locked item reads
// as locked, a store into a locked collection fails. Without a reachable Secret Service every
// call answers unavailable; nothing is ever written anywhere else.
class LibsecretBackend final : public SecretBackend {
public:
    // Items are stored into the collection behind the "default" alias, or into the collection
    // at the given D-Bus object path.
    explicit LibsecretBackend(QString collectionPath = {});

    Lookup lookup(const QString& account) override;
    Status exists(const QString& account) override;
    Status store(const QString& account, bool synchronizable, const QByteArray& data) override;
    Status remove(const QString& account, std::optional<bool> synchronizable) override;

private:
    // One call at a time: libsecret's blocking calls each spin a private main loop.
    QMutex m_mutex;
    QString m_collectionPath;
};

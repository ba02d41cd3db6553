#pragma once

#include <QString>
#include <QStringList>

class QProcess;

#include <string>

// Test-only handling of the keyring peer: what `secret-tool` sees, locking a collection the way
// any other client would, and gnome-keyring's password calls to make and unlock a collection
// of our own without a prompt.
namespace keyringtools {

struct ItemView {
    QString label;
    QString secret;
    QString account;
    QString synchronizable;
};

// Every item of the service and account, as `secret-tool search --all` lists it.
QList<ItemView> search(const QString& account);

// org.freedesktop.Secret.Service.Lock on the collection, through dbus-send.
bool lockWithDbusSend(const QString& collectionPath);

// A collection made with a known password (no prompt), its unlock and removal.
QString createCollection(const QString& label, const QString& password);
bool unlockCollection(const QString& collectionPath, const QString& password);
bool deleteCollection(const QString& collectionPath);
// Whether the collection is locked, asked straight from the service.
bool isLocked(const QString& collectionPath);

// Watches the bus for anything that would put an unlock prompt in front of the person: the
// Secret Service's Unlock method and every call on a prompt object.
class PromptWatch {
public:
    PromptWatch();
    ~PromptWatch();
    bool started() const { return m_started; }
    // The calls seen since the start, one line each.
    QStringList stop();

private:
    QProcess* m_monitor;
    QString m_seen;
    bool m_started = false;
};

}  // namespace keyringtools

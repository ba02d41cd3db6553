#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QUuid>

#include <optional>

// Whether each record (a jump host, a workspace secret) has its item in the keychain's secret
// slot, asked on the core-call executor: painting reads this answer and never reaches D-Bus. An
// id not asked about yet reads as present to hasSecret, so nothing warns before the answer is
// known; answer() tells the two apart.
class SecretPresenceCache : public QObject {
    Q_OBJECT
public:
    explicit SecretPresenceCache(QObject* parent = nullptr);

    // Asks again about these ids (the others are forgotten); changed() follows the answer.
    void refresh(const QList<QUuid>& ids);

    // The last answer for the id; true while none is known.
    bool hasSecret(const QUuid& id) const;
    // The last answer for the id; none while it is not in.
    std::optional<bool> answer(const QUuid& id) const;
    // Tells every cache that asked about the id that its item was written or removed; those ask
    // again. GUI thread only.
    static void itemChanged(const QUuid& id);

    // Refreshes asked but not yet answered.
    int pending() const { return pending_; }

Q_SIGNALS:
    void changed();
    // Carried by the shared hub from itemChanged.
    void itemChangedSomewhere(const QUuid& id);

private:
    SecretPresenceCache(QObject* parent, bool isHub);
    // The cache that carries itemChanged to every other one; it asks nothing itself.
    static SecretPresenceCache& hub();

    QHash<QUuid, bool> present_;
    QList<QUuid> asked_;
    quint64 generation_ = 0;
    int pending_ = 0;
};

#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// One place where items of the product's keychain service are kept. An item is named by its
// account text and carries whether it was saved synchronizable; the service name, label and
// schema are the backend's fixed business. Implementations are safe from any thread and block
// until the answer is known. None ever asks the person to unlock anything.
class SecretBackend {
public:
    enum class Status {
        ok,
        notFound,     // no item of that account
        locked,       // the item or the collection it would go into is locked
        unavailable,  // no secret store can be reached
        failed,       // the store answered with an error
    };

    struct Lookup {
        Status status = Status::notFound;
        QByteArray data;  // the stored bytes when status is ok
    };

    virtual ~SecretBackend() = default;

    // The account's item, whatever its synchronizable attribute; when several exist, the one
    // changed last.
    virtual Lookup lookup(const QString& account) = 0;
    // Whether an item of the account exists, locked or not.
    virtual Status exists(const QString& account) = 0;
    // Stores the bytes as the account's item with that synchronizable attribute. An item with
    // the same account and attribute is replaced in place; on failure it is left as it was.
    virtual Status store(const QString& account, bool synchronizable, const QByteArray& data) = 0;
    // Removes the account's items: those with the given synchronizable attribute, or all of them
    // when none is given. ok also when there was nothing to remove.
    virtual Status remove(const QString& account, std::optional<bool> synchronizable) = 0;
};

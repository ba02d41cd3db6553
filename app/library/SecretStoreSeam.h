#pragma once

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

// The library's way to the secret store. Library operations that delete a record with secrets,
// or create one that carries a secret, reach the store only through this interface; the
// security area implements it and start-up registers that implementation.

// Which of an owner's items: the secret itself, the passphrase of its private key, or a third
// item of the same owner. The item's account is the owner's upper-case UUID text, alone or
// followed by ".passphrase" or ".primary".
enum class SecretSlot { secret, passphrase, primary };

// Where an item may live. The store only records the choice; reads and deletes find an item
// whichever scope it was saved with. Which scope an owner uses is the caller's rule:
// credentials of type sshKey and jump hosts that sign in with a private key save `thisDevice`
// (secret and passphrase alike), network clients and the automation server's own items too;
// every other owner saves `synced`.
enum class SecretScope { synced, thisDevice };

class SecretStoreSeam {
public:
    virtual ~SecretStoreSeam() = default;
    // Stores the text for the owner's slot, replacing what was there; false when nothing was
    // stored (the old item is then kept). Never falls back to storing the text anywhere else.
    virtual bool save(const QString& value, const QUuid& owner, SecretSlot slot, SecretScope scope) = 0;
    // The stored text, or none when it is missing, locked or unreadable.
    virtual std::optional<QString> read(const QUuid& owner, SecretSlot slot) = 0;
    // Removes the slot's items; true when none remains afterwards (a missing item is no error).
    virtual bool deleteItem(const QUuid& owner, SecretSlot slot) = 0;
};

namespace LibrarySecrets {

// Registers the store the library uses from now on; none puts back the default, which stores
// nothing and answers honestly: save and delete report false, read finds nothing.
void registerStore(std::shared_ptr<SecretStoreSeam> store);
// The registered store, or that default; never null. Safe from any thread.
std::shared_ptr<SecretStoreSeam> store();

}  // namespace LibrarySecrets

#pragma once

#include "library/SecretStoreSeam.h"

#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <utility>

class SecretBackend;

// The one place where secrets live: passwords, private keys, passphrases, tokens, workspace
// secret values. Each is an item of the service "com.varnholt.orvel.credential" in the Secret
// Service's default collection, labelled "Orvel Credential", holding the text as UTF-8, whose
// account is the owner's upper-case UUID text, alone or followed by ".passphrase" or ".primary".
// Every call blocks on D-Bus and may come from any thread; none raises an unlock prompt.
//
// The scope is the caller's choice and is only recorded on the item (nothing syncs here):
// credentials of type sshKey and jump hosts that sign in with a private key use `thisDevice`
// for both slots, as do network clients, the automation server's identity and token and the
// sign-in token cache; every other owner uses `synced`.
class KeychainStore {
public:
    using Slot = SecretSlot;
    using Scope = SecretScope;

    enum class ReadOutcomeKind { value, missing, locked };
    struct ReadOutcome {
        ReadOutcomeKind kind = ReadOutcomeKind::missing;
        QString value;  // set for `value`
        bool operator==(const ReadOutcome&) const = default;
    };

    static constexpr const char* service = "com.varnholt.orvel.credential";
    static constexpr const char* label = "Orvel Credential";
    // The suite key that says whether `synced` items are written synchronizable.
    static constexpr const char* syncPreferenceKey = "syncSecretsWithICloud";

    KeychainStore() = delete;

    static QString account(const QUuid& id, Slot slot);
    // The attributes that name the item: service and account.
    static QVariantMap baseQuery(const QUuid& id, Slot slot);

    // Stores the text for the slot. The new item is written first and only then the account's
    // item of the other scope removed, so a failed write keeps the old secret; false when
    // nothing could be stored (no Secret Service, a locked collection, an error). There is no
    // fall-back to anywhere else.
    static bool save(const QString& value, const QUuid& id, Slot slot, Scope scope);
    // The stored text; none when the item is missing, locked or not UTF-8 text.
    static std::optional<QString> read(const QUuid& id, Slot slot);
    // One lookup that tells a locked item from a missing one. There is no legacy keychain here:
    // asking it (dataProtection false) always gives `missing`.
    static ReadOutcome readItem(const QUuid& id, Slot slot, bool dataProtection);
    static bool existsInLegacyKeychain(const QUuid& id, Slot slot);
    // For a form that shows a stored secret and saves what it holds: the text, the empty text
    // when the store answers that no item is there, and none when it could not tell (locked,
    // unreachable, not UTF-8), so an empty field then says nothing about the stored item.
    static std::optional<QString> readForEditing(const QUuid& id, Slot slot);
    // Both items an editor shows for an owner: the secret and the passphrase.
    static std::pair<std::optional<QString>, std::optional<QString>> readSecretAndPassphraseForEditing(const QUuid& id);
    // Saves what such a form holds: a value is stored; an empty field removes the item (a missing
    // item is no failure) unless the item could not be read (`itemKnown` false), when it is left
    // alone. False when the store refused.
    static bool saveFromForm(const QString& value, const QUuid& id, Slot slot, Scope scope, bool itemKnown);
    // Whether an item is stored (locked or not); never reads the value.
    static bool exists(const QUuid& id, Slot slot);
    // Whether the store answers that no item is stored: false when it is locked, unreachable or
    // failing, as it cannot tell then. Never reads the value.
    static bool isMissing(const QUuid& id, Slot slot);
    // Removes the slot's items whatever their scope. Callers may ignore the answer (a missing
    // item is no error); it is false when an item could not be removed.
    static bool deleteItem(const QUuid& id, Slot slot);
    // Nothing to repair on this system: does nothing and logs nothing.
    static void upgradeAccessibility();

    // Whether a `synced` save writes a synchronizable item: the raw value under
    // "syncSecretsWithICloud" in the app-group suite decides when it is a Boolean; missing or
    // of another type means allowed.
    static bool synchronizingAllowed();

    // The backend every call uses: the Secret Service through libsecret unless replaced (unit
    // tests use the in-memory one). None puts back the Secret Service.
    static void setBackend(std::shared_ptr<SecretBackend> backend);
    static std::shared_ptr<SecretBackend> backend();

    // Registers this store as the library's secret store (start-up does this once).
    static void registerWithLibrary();
};

/*
 * Keeps secrets as backend items, each named by an account string built from the owner's UUID and
 * the slot. Every operation first takes its own shared pointer to the current backend, then works
 * without the lock that guards that pointer. Saving writes one copy and then removes its
 * counterpart with the opposite synchronizable flag; reading decodes strictly, so damaged bytes
 * never come out as altered text. A small adapter hands the save, read and delete calls to the
 * library's secret-store interface.
 */
#include "security/KeychainStore.h"

#include "common/DebugLog.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/text/UuidText.h"
#include "security/LibsecretBackend.h"
#include "security/SecretBackend.h"

#include <QMutex>
#include <QStringDecoder>

namespace {

QMutex backendMutex;
// Two saves of one account with different scopes, interleaved, would each remove the other's
// new item; within the process they take turns.
QMutex saveMutex;

// Callers must hold backendMutex, because the reference gives direct access to the shared pointer.
// The static is built on first use, so start-up order between source files does not matter.
std::shared_ptr<SecretBackend>& installed() {
    static std::shared_ptr<SecretBackend> backend;
    return backend;
}

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder returns a lazy result and converts only on assignment to a QString; with auto
    // here, hasError would be asked before any decoding. Stateless makes a cut-off sequence an
    // error too: the bytes 61 C3 give none, not "a".
    QString text = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

class KeychainSecretStore final : public SecretStoreSeam {
public:
    bool save(const QString& value, const QUuid& owner, SecretSlot slot, SecretScope scope) override {
        return KeychainStore::save(value, owner, slot, scope);
    }
    std::optional<QString> read(const QUuid& owner, SecretSlot slot) override {
        return KeychainStore::read(owner, slot);
    }
    bool deleteItem(const QUuid& owner, SecretSlot slot) override { return KeychainStore::deleteItem(owner, slot); }
};

}  // namespace

// These strings are the lookup keys of items already stored, so changing a suffix would leave
// existing secrets unreachable.
QString KeychainStore::account(const QUuid& id, Slot slot) {
    const QString base = uuidText(id);
    switch (slot) {
    case Slot::secret:
        return base;
    case Slot::passphrase:
        return base + QStringLiteral(".passphrase");
    case Slot::primary:
        return base + QStringLiteral(".primary");
    }
    return base;
}

QVariantMap KeychainStore::baseQuery(const QUuid& id, Slot slot) {
    return QVariantMap{{QStringLiteral("service"), QString::fromLatin1(service)},
                       {QStringLiteral("account"), account(id, slot)}};
}

bool KeychainStore::synchronizingAllowed() {
    const DefaultsSuite& suite = appGroupDefaults();
    const QString key = QString::fromLatin1(syncPreferenceKey);
    if (!suite.hasStoredValue(key)) return true;
    const QVariant stored = suite.object(key);
    // The type is checked before converting because toBool also accepts other types: a stored
    // integer 0 would turn into false, yet here it counts as allowed.
    if (stored.typeId() != QMetaType::Bool) return true;
    return stored.toBool();
}

bool KeychainStore::save(const QString& value, const QUuid& id, Slot slot, Scope scope) {
    // One pointer serves the whole save, so the write and the removal reach the same backend even
    // if setBackend runs in between.
    const auto store = backend();
    const QString name = account(id, slot);
    const QByteArray bytes = value.toUtf8();
    QMutexLocker turn(&saveMutex);

    // Write before removing anything: the Secret Service replaces an item with the same
    // attributes in place, so until the new text is stored the old one stays readable.
    bool synchronizable = scope == Scope::synced && synchronizingAllowed();
    SecretBackend::Status status = store->store(name, synchronizable, bytes);
    // Only a failed synchronizable write is retried, not a locked one. Clearing the flag also
    // steers the removal below: after a retry stored with false, the copy removed is the one
    // marked true.
    if (status == SecretBackend::Status::failed && synchronizable) {
        synchronizable = false;
        status = store->store(name, false, bytes);
    }
    if (status != SecretBackend::Status::ok) return false;
    // An item with the other attribute is a separate item: remove it so one copy remains. When
    // that fails the new item still wins, since reads take the item changed last.
    if (store->remove(name, !synchronizable) != SecretBackend::Status::ok) {
        debugLog(LogCategory::keychain, [&]() -> QString {
            return QStringLiteral("keychain: could not remove the older copy of the item %1").arg(name);
        });
    }
    return true;
}

KeychainStore::ReadOutcome KeychainStore::readItem(const QUuid& id, Slot slot, bool dataProtection) {
    if (!dataProtection) return {};
    const SecretBackend::Lookup found = backend()->lookup(account(id, slot));
    switch (found.status) {
    case SecretBackend::Status::ok:
        if (auto text = decodeUtf8(found.data)) return {ReadOutcomeKind::value, *text};
        // Bytes that are not UTF-8 are reported as missing, as are backend failures below; only a
        // lock is told apart.
        return {};
    case SecretBackend::Status::locked:
        return {ReadOutcomeKind::locked, {}};
    default:
        return {};
    }
}

std::optional<QString> KeychainStore::read(const QUuid& id, Slot slot) {
    const ReadOutcome outcome = readItem(id, slot, true);
    if (outcome.kind == ReadOutcomeKind::value) return outcome.value;
    // A locked item is not looked for elsewhere; a missing one has no legacy copy to move here.
    return std::nullopt;
}

std::optional<QString> KeychainStore::readForEditing(const QUuid& id, Slot slot) {
    // Asks the backend directly because readItem folds failures and undecodable bytes into
    // missing, which a form would take for an empty field it may delete on saving.
    const SecretBackend::Lookup found = backend()->lookup(account(id, slot));
    if (found.status == SecretBackend::Status::notFound) return QString();
    if (found.status != SecretBackend::Status::ok) return std::nullopt;
    return decodeUtf8(found.data);
}

std::pair<std::optional<QString>, std::optional<QString>>
KeychainStore::readSecretAndPassphraseForEditing(const QUuid& id) {
    return {readForEditing(id, Slot::secret), readForEditing(id, Slot::passphrase)};
}

bool KeychainStore::saveFromForm(const QString& value, const QUuid& id, Slot slot, Scope scope, bool itemKnown) {
    // A non-empty value is stored even when itemKnown is false, since it replaces whatever is
    // there.
    if (!value.isEmpty()) return save(value, id, slot, scope);
    if (!itemKnown) return true;
    return deleteItem(id, slot) || !exists(id, slot);
}

bool KeychainStore::existsInLegacyKeychain(const QUuid&, Slot) { return false; }

bool KeychainStore::exists(const QUuid& id, Slot slot) {
    return backend()->exists(account(id, slot)) == SecretBackend::Status::ok;
}

// Not the negation of exists: for a locked or failing store both return false.
bool KeychainStore::isMissing(const QUuid& id, Slot slot) {
    return backend()->exists(account(id, slot)) == SecretBackend::Status::notFound;
}

bool KeychainStore::deleteItem(const QUuid& id, Slot slot) {
    // Passing no flag covers both synchronizable variants, whereas save names the one to remove.
    return backend()->remove(account(id, slot), std::nullopt) == SecretBackend::Status::ok;
}

void KeychainStore::upgradeAccessibility() {}

void KeychainStore::setBackend(std::shared_ptr<SecretBackend> backend) {
    QMutexLocker lock(&backendMutex);
    installed() = std::move(backend);
}

std::shared_ptr<SecretBackend> KeychainStore::backend() {
    QMutexLocker lock(&backendMutex);
    // Created on first need and under the lock, so two threads cannot each install one; a null set
    // earlier leads here as well.
    if (!installed()) installed() = std::make_shared<LibsecretBackend>();
    return installed();
}

void KeychainStore::registerWithLibrary() { LibrarySecrets::registerStore(std::make_shared<KeychainSecretStore>()); }

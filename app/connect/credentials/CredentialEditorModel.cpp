/*
 * Carries a credential form from loading to saving in two stages: the library record first, then
 * the keychain slots on the executor. The record has to come first because its id names the slots,
 * and a refused record save stops before any secret is written. The texts last known to be in the
 * keychain are kept beside the form's fields, so a save can skip unchanged slots and a retry after
 * a keychain failure works on the same record. While secrets are being read or written, canConfirm
 * holds off another save.
 */
#include "connect/credentials/CredentialEditorModel.h"

#include "connect/forms/ConnectionFieldChecks.h"
#include "connect/CoreCallExecutor.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/LibraryRules.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"
#include "library/LibraryOrder.h"
#include "security/KeychainStore.h"

#include <QTimer>

#include <algorithm>

CredentialEditorModel::CredentialEditorModel(ModelContext* context, Credential* editing, Workspace* initialWorkspace,
                                             std::function<void(Credential*)> onSave, QObject* parent)
    : QObject(parent),
      context_(context),
      editing_(editing),
      wasEditing_(editing != nullptr),
      initialWorkspace_(initialWorkspace),
      onSave_(std::move(onSave)) {}

void CredentialEditorModel::setLabel(const QString& value) {
    if (label_ == value) return;
    label_ = value;
    Q_EMIT changed();
}

void CredentialEditorModel::setType(CredentialType value) {
    if (wasEditing_ || type_ == value) return;
    type_ = value;
    Q_EMIT changed();
}

void CredentialEditorModel::setIdentity(const QString& value) {
    if (identity_ == value) return;
    identity_ = value;
    Q_EMIT changed();
}

void CredentialEditorModel::setSecret(const QString& value) {
    if (secret_ == value) return;
    secret_ = value;
    Q_EMIT changed();
}

void CredentialEditorModel::setPassphrase(const QString& value) {
    if (passphrase_ == value) return;
    passphrase_ = value;
    Q_EMIT changed();
}

void CredentialEditorModel::setNotes(const QString& value) {
    if (notes_ == value) return;
    notes_ = value;
    Q_EMIT changed();
}

void CredentialEditorModel::toggleWorkspace(const QUuid& id) {
    // A workspace reached through a connection is shown as used whatever is chosen here, so
    // toggling it does nothing.
    if (usedWorkspaceIDs().contains(id)) return;
    // remove() returns false when the id was not in the set, and that is the case in which it is
    // added.
    if (!workspaceIDs_.remove(id)) workspaceIDs_.insert(id);
    Q_EMIT changed();
}

void CredentialEditorModel::clearKeychainError() {
    if (!keychainError_) return;
    keychainError_.reset();
    Q_EMIT keychainErrorChanged();
}

void CredentialEditorModel::clearStoreError() {
    if (!storeError_) return;
    storeError_.reset();
    Q_EMIT storeErrorChanged();
}

QList<Workspace*> CredentialEditorModel::allWorkspaces() const {
    QList<Workspace*> all = context_->fetch<Workspace>();
    LibraryOrder::sortByCreation(all);
    return all;
}

QSet<QUuid> CredentialEditorModel::usedWorkspaceIDs() const {
    QSet<QUuid> used;
    if (!editing_) return used;
    // Connections without a workspace are skipped, and several connections in one workspace give a
    // single entry.
    for (Connection* connection : editing_->connections())
        if (Workspace* w = connection->workspace()) used.insert(w->id());
    return used;
}

QString CredentialEditorModel::workspaceSummary() const {
    const QSet<QUuid> used = usedWorkspaceIDs();
    QStringList names;
    // Walking the sorted list, not the id sets, keeps the names in creation order and lists a
    // workspace once when it is both chosen and used.
    for (Workspace* w : allWorkspaces())
        if (workspaceIDs_.contains(w->id()) || used.contains(w->id())) names.append(w->name());
    return names.isEmpty() ? QStringLiteral("None") : names.join(QStringLiteral(", "));
}

bool CredentialEditorModel::canSave() const {
    // The identity has to pass its field check as well, so a filled label alone does not enable
    // saving.
    return !trimHorizontalWhitespace(label_).isEmpty() && ConnectionFieldChecks::identityProblem(identity_).isEmpty();
}

// Null until a first Create has been saved, and also once the record has been deleted, since both
// pointers are QPointers.
Credential* CredentialEditorModel::credential() const { return editing_ ? editing_.data() : created_.data(); }

void CredentialEditorModel::loadForEditing() {
    if (!wasEditing_) {
        // A new credential starts in the workspace the sheet was opened from. Nothing is read from
        // the keychain, so secretsLoaded_ keeps its initial true and secretsRead is not emitted.
        if (initialWorkspace_) workspaceIDs_ = {initialWorkspace_->id()};
        Q_EMIT changed();
        return;
    }
    if (!editing_) return;
    workspaceIDs_.clear();
    for (Workspace* w : editing_->workspaces()) workspaceIDs_.insert(w->id());
    // The fields are set directly, not through the setters: setType would ignore the value while
    // editing, and each of the others would emit its own changed().
    label_ = editing_->label();
    identity_ = editing_->identity();
    notes_ = editing_->notes();
    type_ = readCredentialType(editing_->typeRaw());

    // Saving before the stored secrets are back would find empty fields and delete the items:
    // confirm waits for the read.
    secretsLoaded_ = false;
    Q_EMIT changed();
    const QUuid id = editing_->id();
    auto reading = CoreCallExecutor::shared().submit(
        [id] { return KeychainStore::readSecretAndPassphraseForEditing(id); }, CoreCallPriority::userInitiated);
    using Stored = std::optional<QString>;
    CoreCallExecutor::deliver(reading, this, [this](std::pair<Stored, Stored> stored) {
        // An unreadable slot shows as an empty field, but its stored value stays none. That
        // difference tells writeSlot that the emptiness says nothing about the item.
        storedSecret_ = stored.first;
        storedPassphrase_ = stored.second;
        secret_ = stored.first.value_or(QString());
        passphrase_ = stored.second.value_or(QString());
        secretsLoaded_ = true;
        Q_EMIT changed();
        Q_EMIT secretsRead();
    });
}

bool CredentialEditorModel::writeSlot(const QUuid& id, SecretSlot slot, const QString& value,
                                      const std::optional<QString>& known, bool thisDevice) {
    // A new credential starts with both slots known to be empty, so a passphrase left blank
    // compares equal here and the keychain is not called for it.
    if (known && *known == value) return true;
    return KeychainStore::saveFromForm(value, id, slot, thisDevice ? SecretScope::thisDevice : SecretScope::synced,
                                       known.has_value());
}

void CredentialEditorModel::saveCredential() {
    if (!canConfirm()) return;
    // wasEditing_ remembers how the sheet was opened. Without this check a record deleted
    // meanwhile would leave credential() null, and the save would create a new one in its place.
    if (wasEditing_ && (!editing_ || editing_->isDeleted())) {
        storeError_ = QStringLiteral("The credential no longer exists.");
        Q_EMIT storeErrorChanged();
        Q_EMIT saveFailed();
        return;
    }
    const QString label = trimHorizontalWhitespace(label_);
    const QString identity = trimHorizontalWhitespace(identity_);
    const QString notes = trimHorizontalWhitespace(notes_);

    // After a failed keychain write the record a first Create made is the one to update.
    Credential* target = credential();
    Credential* made = nullptr;
    const auto error = context_->saveChange([&] {
        if (!target) {
            // The count is taken before the insert: with three credentials in the library the new
            // one is given 3.
            made = new Credential(label, type_, identity, notes, context_->count<Credential>());
            context_->insert(made);
        } else {
            target->setLabel(label);
            target->setIdentity(identity);
            target->setNotes(notes);
        }
        // Going through the existing workspaces drops the ids of those deleted since they were
        // chosen. The list then replaces the record's previous one.
        QList<Workspace*> chosen;
        for (Workspace* w : allWorkspaces())
            if (workspaceIDs_.contains(w->id())) chosen.append(w);
        (target ? target : made)->setWorkspaces(chosen);
    });
    if (error) {
        // The context is back where it was; a new record left it. Nothing goes to the keychain.
        storeError_ = error->message;
        Q_EMIT storeErrorChanged();
        Q_EMIT saveFailed();
        return;
    }
    // Remembered only after the store accepted it, so a refused Create leaves credential() null
    // and the next attempt creates the record again.
    if (made) created_ = made;
    Credential* saved = credential();

    // Set before the job is submitted, so that a second confirm during the keychain write returns
    // at the top.
    saving_ = true;
    Q_EMIT changed();
    const QUuid id = saved->id();
    const bool sshKey = type_ == CredentialType::sshKey;
    // The job works on copies, because the form's fields may change on the GUI thread while it
    // runs.
    const QString secret = secret_;
    const QString passphrase = passphrase_;
    const std::optional<QString> storedSecret = storedSecret_;
    const std::optional<QString> storedPassphrase = storedPassphrase_;
    auto writing = CoreCallExecutor::shared().submit(
        [id, sshKey, secret, passphrase, storedSecret, storedPassphrase] {
            // An SSH key's secret is saved for this device only, as its passphrase is; the secret
            // of any other type is saved as synced.
            const bool secretOK = writeSlot(id, SecretSlot::secret, secret, storedSecret, sshKey);
            // Only an SSH key owns a passphrase; another type leaves an existing item alone.
            const bool passphraseOK =
                !sshKey || writeSlot(id, SecretSlot::passphrase, passphrase, storedPassphrase, true);
            return std::pair(secretOK, passphraseOK);
        },
        CoreCallPriority::userInitiated);
    // The record may be deleted while the keychain is written; the pointer is then null and
    // finishSave leaves out onSave.
    QPointer<Credential> written(saved);
    CoreCallExecutor::deliver(writing, this, [this, written, secret, passphrase, sshKey](std::pair<bool, bool> ok) {
        saving_ = false;
        // What each slot holds now, for a further save from this sheet.
        if (ok.first) storedSecret_ = secret;
        if (sshKey && ok.second) storedPassphrase_ = passphrase;
        if (!ok.first || !ok.second) {
            keychainError_ = QString::fromUtf8(keychainFailureMessage);
            Q_EMIT changed();
            Q_EMIT keychainErrorChanged();
            Q_EMIT saveFailed();
            return;
        }
        Q_EMIT changed();
        finishSave(written);
    });
}

void CredentialEditorModel::finishSave(Credential* credential) {
    // onSave may delete this model. The callback is therefore called through a local copy, and no
    // member is touched afterwards unless the model still exists.
    QPointer<CredentialEditorModel> self(this);
    const auto onSave = onSave_;
    if (onSave && credential) onSave(credential);
    if (!self) return;
    secret_.clear();
    passphrase_.clear();
    Q_EMIT changed();
    Q_EMIT finished();
}

#include "moc_CredentialEditorModel.cpp"

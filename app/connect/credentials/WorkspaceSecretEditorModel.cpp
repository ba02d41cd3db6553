/*
 * Holds the form for one new or existing workspace secret and saves it in two steps: the record in
 * the context first, then the value in the keychain through the core-call executor. load() fills
 * the fields and, for an existing secret, lets the stored value arrive later; save() compares the
 * field with loadedValue_ to decide whether the keychain is touched at all. Each step has its own
 * error, storeError_ or keychainError_, and both failures emit saveFailed(). saving_ bars a second
 * save while a value is being written.
 */
#include "connect/credentials/WorkspaceSecretEditorModel.h"

#include "connect/CoreCallExecutor.h"
#include "connect/credentials/SecretClipboard.h"
#include "connect/credentials/SecretPresenceCache.h"
#include "library/LibraryRules.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "library/store/ModelContext.h"
#include "library/LibraryOrder.h"
#include "security/KeychainStore.h"

#include <QTimer>

#include <algorithm>

WorkspaceSecretEditorModel::WorkspaceSecretEditorModel(ModelContext* context, Workspace* workspace,
                                                       WorkspaceSecret* secret, bool choosesWorkspace, QObject* parent)
    : QObject(parent),
      context_(context),
      workspace_(workspace),
      editing_(secret),
      wasEditing_(secret != nullptr),
      choosesWorkspace_(choosesWorkspace),
      workspaceID_(defaultWorkspaceID()),
      copiedTimer_(new QTimer(this)) {
    copiedTimer_->setSingleShot(true);
    copiedTimer_->setInterval(copiedMarkMs);
    connect(copiedTimer_, &QTimer::timeout, this, [this] {
        valueCopied_ = false;
        Q_EMIT changed();
    });
}

void WorkspaceSecretEditorModel::setWorkspaceID(const QUuid& id) {
    if (workspaceID_ == id) return;
    workspaceID_ = id;
    Q_EMIT changed();
}

void WorkspaceSecretEditorModel::setName(const QString& value) {
    if (name_ == value) return;
    name_ = value;
    Q_EMIT changed();
}

void WorkspaceSecretEditorModel::setAgentReadable(bool value) {
    if (agentReadable_ == value) return;
    agentReadable_ = value;
    Q_EMIT changed();
}

void WorkspaceSecretEditorModel::setValue(const QString& value) {
    if (value_ == value) return;
    value_ = value;
    Q_EMIT changed();
}

void WorkspaceSecretEditorModel::clearKeychainError() {
    if (!keychainError_) return;
    keychainError_.reset();
    Q_EMIT keychainErrorChanged();
}

void WorkspaceSecretEditorModel::clearStoreError() {
    if (!storeError_) return;
    storeError_.reset();
    Q_EMIT storeErrorChanged();
}

QList<Workspace*> WorkspaceSecretEditorModel::workspaces() const {
    QList<Workspace*> all = context_->fetch<Workspace>();
    LibraryOrder::sortByCreation(all);
    return all;
}

// With a chooser, the picked id must still match a workspace in the context; otherwise there is no
// target and canSave() is false. Without one, workspaceID_ plays no part, and the workspace given
// at construction wins over the secret's own.
Workspace* WorkspaceSecretEditorModel::targetWorkspace() const {
    if (choosesWorkspace_) {
        for (Workspace* w : workspaces())
            if (w->id() == workspaceID_) return w;
        return nullptr;
    }
    if (workspace_) return workspace_.data();
    if (WorkspaceSecret* s = secret()) return s->workspace();
    return nullptr;
}

bool WorkspaceSecretEditorModel::canSave() const {
    return !trimHorizontalWhitespace(name_).isEmpty() && targetWorkspace() != nullptr;
}

WorkspaceSecret* WorkspaceSecretEditorModel::secret() const { return editing_ ? editing_.data() : created_.data(); }

void WorkspaceSecretEditorModel::load() {
    if (editing_ && editing_->workspace())
        workspaceID_ = editing_->workspace()->id();
    else if (workspace_)
        workspaceID_ = workspace_->id();
    else
        workspaceID_ = defaultWorkspaceID();
    if (!editing_) {
        Q_EMIT changed();
        return;
    }
    name_ = editing_->name();
    agentReadable_ = editing_->isAgentReadable();
    Q_EMIT changed();
    const QUuid id = editing_->id();
    // Each read takes a new number, so when two loads overlap only the later one fills the field.
    const quint64 generation = ++readGeneration_;
    // A read without a result counts as an empty value. If the field is then left empty it equals
    // loadedValue_, and save() leaves the keychain alone.
    auto reading = CoreCallExecutor::shared().submit(
        [id] { return KeychainStore::readForEditing(id, SecretSlot::secret).value_or(QString()); },
        CoreCallPriority::userInitiated);
    CoreCallExecutor::deliver(reading, this, [this, generation](const QString& stored) {
        if (generation != readGeneration_) return;
        // What the person typed before the answer came stays; saving then writes it.
        if (value_.isEmpty()) value_ = stored;
        // Set even when typed text was kept: with "abc" stored and "x" typed, the two differ,
        // which is how save() knows to write "x".
        loadedValue_ = stored;
        Q_EMIT changed();
        Q_EMIT valueLoaded();
    });
}

void WorkspaceSecretEditorModel::save() {
    Workspace* target = targetWorkspace();
    if (!target || !canSave() || saving_) return;
    // wasEditing_ still holds when editing_ has gone null. Without it, a secret deleted while its
    // form was open would pass for a new one and be created again.
    if (wasEditing_ && (!editing_ || editing_->isDeleted())) {
        storeError_ = QStringLiteral("The secret no longer exists.");
        Q_EMIT storeErrorChanged();
        Q_EMIT saveFailed();
        return;
    }
    const QString name = trimHorizontalWhitespace(name_);
    // After a failed value write the record a first Create made is the one to update.
    WorkspaceSecret* existing = secret();
    WorkspaceSecret* made = nullptr;
    const auto error = context_->saveChange([&] {
        if (existing) {
            // Decided before the record is changed: a variable that is empty or still equals the
            // suggestion is renewed after the edits, while one that differs is kept.
            const bool automatic =
                existing->envVar().isEmpty() || existing->envVar() == existing->suggestedEnvVarName();
            existing->setName(name);
            if (!existing->workspace() || existing->workspace()->id() != target->id()) existing->setWorkspace(target);
            if (automatic) existing->setEnvVar(existing->suggestedEnvVarName());
            existing->setIsAgentReadable(agentReadable_);
        } else {
            made = new WorkspaceSecret(name, QString(), QString(), target);
            context_->insert(made);
            made->setEnvVar(made->suggestedEnvVarName());
            made->setIsAgentReadable(agentReadable_);
        }
    });
    if (error) {
        // The context is back where it was; a new record left it. Nothing goes to the keychain.
        storeError_ = error->message;
        Q_EMIT storeErrorChanged();
        Q_EMIT saveFailed();
        return;
    }
    // Set only once the store has accepted the record, so secret() does not return one that has
    // left the context.
    if (made) created_ = made;
    // An unchanged value ends the save here, with no keychain write and no notice to the presence
    // caches.
    if (value_ == loadedValue_) {
        Q_EMIT finished();
        return;
    }
    saving_ = true;
    Q_EMIT changed();
    const QUuid id = secret()->id();
    const QString value = value_;
    auto writing = CoreCallExecutor::shared().submit(
        [id, value] {
            // An emptied field removes the item rather than storing an empty one, so a presence
            // lookup then finds nothing.
            if (value.isEmpty()) return KeychainStore::deleteItem(id, SecretSlot::secret);
            return KeychainStore::save(value, id, SecretSlot::secret, SecretScope::synced);
        },
        CoreCallPriority::userInitiated);
    CoreCallExecutor::deliver(writing, this, [this, id, value](bool ok) {
        // Lowered before any signal goes out, so a listener that calls save() again is not turned
        // away.
        saving_ = false;
        if (!ok) {
            // A value that stayed behind after the field was cleared is a failure too: the
            // person would otherwise believe it gone.
            keychainError_ = QString::fromUtf8(keychainFailureMessage);
            // The record is already saved at this point. loadedValue_ keeps its old value, so the
            // next save() sees the difference and tries the write again.
            Q_EMIT changed();
            Q_EMIT keychainErrorChanged();
            Q_EMIT saveFailed();
            return;
        }
        // Records the copy that was written, not value_, which may have changed meanwhile: if "a"
        // was written while the field became "ab", the next save() still writes "ab".
        loadedValue_ = value;
        // Sent only after the write has succeeded, because the caches respond by looking in the
        // keychain again.
        SecretPresenceCache::itemChanged(id);
        Q_EMIT changed();
        Q_EMIT finished();
    });
}

void WorkspaceSecretEditorModel::copyValue(QClipboard* clipboard) {
    if (value_.isEmpty()) return;
    copySecretToPasteboard(value_, clipboard);
    valueCopied_ = true;
    // Starting a running timer restarts it, so after a second copy the mark lasts its full time
    // again.
    copiedTimer_->start();
    Q_EMIT changed();
}

#include "moc_WorkspaceSecretEditorModel.cpp"

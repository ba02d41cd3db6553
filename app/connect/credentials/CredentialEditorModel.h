#pragma once

#include "library/records/LibraryEnums.h"
#include "library/SecretStoreSeam.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class Credential;
class ModelContext;
class Workspace;

// The state and rules of the sheet that creates or edits a stored login. The record (label,
// type, identity, notes, workspaces) goes to the library; the secret and an SSH key's passphrase
// go only to the keychain under the credential's id, written off the GUI thread after the record
// is saved. It lives here rather than beside the keychain because it runs on the core-call
// executor.
class CredentialEditorModel : public QObject {
    Q_OBJECT
public:
    CredentialEditorModel(ModelContext* context, Credential* editing, Workspace* initialWorkspace,
                          std::function<void(Credential*)> onSave, QObject* parent = nullptr);

    static constexpr const char* keychainFailureMessage =
        "The secret could not be saved to the keychain. The credential was kept; enter the secret and save again.";

    bool isCreating() const { return !wasEditing_; }
    QString label() const { return label_; }
    CredentialType type() const { return type_; }
    QString identity() const { return identity_; }
    QString secret() const { return secret_; }
    QString passphrase() const { return passphrase_; }
    QString notes() const { return notes_; }
    QSet<QUuid> workspaceIDs() const { return workspaceIDs_; }
    std::optional<QString> keychainError() const { return keychainError_; }
    // The store's message after a save it refused; the record changes were rolled back.
    std::optional<QString> storeError() const { return storeError_; }

    void setLabel(const QString& value);
    // Ignored while editing: a credential keeps the type it was made with.
    void setType(CredentialType value);
    void setIdentity(const QString& value);
    void setSecret(const QString& value);
    void setPassphrase(const QString& value);
    void setNotes(const QString& value);
    // Adds or removes a workspace the person may choose (not one reached through a connection).
    void toggleWorkspace(const QUuid& id);
    void clearKeychainError();
    void clearStoreError();

    // Every workspace, oldest first; the order of every workspace list of the sheet.
    QList<Workspace*> allWorkspaces() const;
    // The workspaces of the connections that use the edited credential.
    QSet<QUuid> usedWorkspaceIDs() const;
    // The names of the chosen and used workspaces joined with ", ", or "None".
    QString workspaceSummary() const;
    // The label is not blank.
    bool canSave() const;
    // The stored secrets have been read (at once when creating); saving waits for them, since
    // empty fields would otherwise delete what is stored.
    bool secretsLoaded() const { return secretsLoaded_; }
    bool isSaving() const { return saving_; }
    // Confirm is offered: canSave, the secrets read and no save running.
    bool canConfirm() const { return canSave() && secretsLoaded_ && !saving_; }

    // Fills the form from the edited credential and starts reading its secrets.
    void loadForEditing();
    // Saves the record, then writes the secrets; ends in `finished` or an error.
    void saveCredential();

    // The record this sheet edits: the one given, or the one a first Create made.
    Credential* credential() const;

    // Makes the keychain slot hold `value`, given what it is known to hold (`known`: the text
    // read, empty for no item, none when the read could not tell). An unchanged value is left
    // alone, and so is an empty field over an item that could not be read; an emptied field
    // removes the item. False when the keychain refused.
    static bool writeSlot(const QUuid& id, SecretSlot slot, const QString& value, const std::optional<QString>& known,
                          bool thisDevice);

Q_SIGNALS:
    // Any form field, the workspace choice or a derived value changed.
    void changed();
    void secretsRead();
    void keychainErrorChanged();
    void storeErrorChanged();
    // The secrets were written: onSave has run and the secret fields are empty; the sheet goes.
    void finished();
    // The save ended without success (store or keychain); the sheet stays.
    void saveFailed();

private:
    void finishSave(Credential* credential);

    ModelContext* context_;
    QPointer<Credential> editing_;
    bool wasEditing_;
    QPointer<Credential> created_;
    QPointer<Workspace> initialWorkspace_;
    std::function<void(Credential*)> onSave_;

    QString label_;
    CredentialType type_ = CredentialType::usernamePassword;
    QString identity_;
    QString secret_;
    QString passphrase_;
    QString notes_;
    QSet<QUuid> workspaceIDs_;
    std::optional<QString> keychainError_;
    std::optional<QString> storeError_;

    // What the keychain held when read (or last written), per slot; none when it could not tell.
    std::optional<QString> storedSecret_ = QString();
    std::optional<QString> storedPassphrase_ = QString();
    bool secretsLoaded_ = true;
    bool saving_ = false;
};

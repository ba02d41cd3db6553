#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <optional>

class ModelContext;
class QClipboard;
class QTimer;
class Workspace;
class WorkspaceSecret;

// The state and rules of the sheet that creates or edits one workspace secret. The record (name,
// workspace, environment-variable name, readable flag) goes to the library; the value only to the
// keychain under the secret's id, read and written on the core-call executor after the record is
// saved. It lives here rather than beside the keychain because it runs on that executor.
class WorkspaceSecretEditorModel : public QObject {
    Q_OBJECT
public:
    WorkspaceSecretEditorModel(ModelContext* context, Workspace* workspace, WorkspaceSecret* secret,
                               bool choosesWorkspace, QObject* parent = nullptr);

    static constexpr const char* keychainFailureMessage =
        "The value could not be saved to the keychain. The secret's name was kept; enter the value and save again.";
    static constexpr int copiedMarkMs = 1500;

    bool isCreating() const { return !wasEditing_; }
    bool choosesWorkspace() const { return choosesWorkspace_; }
    QUuid workspaceID() const { return workspaceID_; }
    QString name() const { return name_; }
    bool isAgentReadable() const { return agentReadable_; }
    QString value() const { return value_; }
    // What the keychain holds as far as this sheet knows: the last read or write.
    QString loadedValue() const { return loadedValue_; }
    bool valueCopied() const { return valueCopied_; }
    std::optional<QString> keychainError() const { return keychainError_; }
    // The store's message after a save it refused; the record changes were rolled back.
    std::optional<QString> storeError() const { return storeError_; }
    bool isSaving() const { return saving_; }

    void setWorkspaceID(const QUuid& id);
    void setName(const QString& value);
    void setAgentReadable(bool value);
    void setValue(const QString& value);
    void clearKeychainError();
    void clearStoreError();

    // Every workspace, oldest first: the chooser's entries.
    QList<Workspace*> workspaces() const;
    // The workspace a save files the secret under; none when the chooser names no workspace.
    Workspace* targetWorkspace() const;
    // A name that is not blank and a target workspace.
    bool canSave() const;
    // The record this sheet edits: the one given, or the one a first Create made.
    WorkspaceSecret* secret() const;

    // Each time the sheet is shown: the chooser's selection, and when editing the fields and the
    // read of the stored value.
    void load();
    // Saves the record, then writes or removes the value when it changed; ends in `finished` or
    // an error.
    void save();
    // Copies the field's text (saved or not) as a concealed clipboard value and marks the copy for
    // 1.5 s.
    void copyValue(QClipboard* clipboard);
    // The timer that ends the copied mark (tests fire it at once).
    QTimer* copiedTimer() const { return copiedTimer_; }

Q_SIGNALS:
    void changed();
    void valueLoaded();
    void keychainErrorChanged();
    void storeErrorChanged();
    // The save is complete; the sheet goes.
    void finished();
    // The save ended without success (store or keychain); the sheet stays.
    void saveFailed();

private:
    ModelContext* context_;
    QPointer<Workspace> workspace_;
    QPointer<WorkspaceSecret> editing_;
    bool wasEditing_;
    bool choosesWorkspace_;
    QPointer<WorkspaceSecret> created_;

    QUuid workspaceID_;
    QString name_;
    bool agentReadable_ = false;
    QString value_;
    QString loadedValue_;
    bool valueCopied_ = false;
    QTimer* copiedTimer_;
    std::optional<QString> keychainError_;
    std::optional<QString> storeError_;
    bool saving_ = false;
    // Reads started; an answer of an older one than the last is dropped.
    quint64 readGeneration_ = 0;
};

#pragma once

#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "security/ui/WorkspaceSecretEditor.h"

#include <QDialog>
#include <QMessageBox>
#include <QList>
#include <QPointer>

class ModelContext;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class SecretPresenceCache;
class WorkspaceSecretRow;

// The window-modal sheet of one workspace's secrets: a row per secret, by name, with add, edit,
// copy and delete. Whether each value is stored comes from a presence cache refreshed on the
// core-call executor, so neither drawing nor a menu waits on the keychain.
class WorkspaceSecretsSheet : public QDialog {
    Q_OBJECT
public:
    WorkspaceSecretsSheet(ModelContext* context, Workspace* workspace, QWidget* parent = nullptr);

    Workspace* workspace() const { return workspace_.data(); }
    // The workspace's secrets by name, case-insensitively; equal names keep their order.
    QList<WorkspaceSecret*> listedSecrets() const;
    QList<WorkspaceSecretRow*> rows() const { return rows_; }
    // "No secrets yet." while the list is empty.
    QLabel* emptyLabel() const { return empty_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* doneButton() const { return done_; }
    QScrollArea* scrollArea() const { return scroll_; }
    SecretPresenceCache* presence() const { return presence_; }

    // A row's menu ("Edit…", "Copy Value", "Delete…") and the list's ("Add Secret…"), made afresh.
    QMenu* rowMenu(WorkspaceSecret* secret);
    QMenu* listMenu();

    // The editor for a new secret or for one, the deletion's question, and the deletion itself.
    void addSecret();
    void editSecret(WorkspaceSecret* secret);
    void requestDelete(WorkspaceSecret* secret);
    void deleteSecret(WorkspaceSecret* secret);
    WorkspaceSecretEditor* editor() const { return editor_.data(); }
    WorkspaceSecret* pendingDelete() const { return pendingDelete_.data(); }
    QMessageBox* confirmation() const { return confirmation_.data(); }
    QMessageBox* alert() const { return alert_.data(); }

private:
    void rebuild();
    void refreshPresence();
    void present(WorkspaceSecretEditor* editor);

    ModelContext* context_;
    QPointer<Workspace> workspace_;
    SecretPresenceCache* presence_;
    QLabel* title_ = nullptr;
    QLabel* workspaceName_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    QLabel* empty_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* done_ = nullptr;
    QList<WorkspaceSecretRow*> rows_;
    QPointer<WorkspaceSecretEditor> editor_;
    QPointer<WorkspaceSecret> pendingDelete_;
    QPointer<QMessageBox> confirmation_;
    QPointer<QMessageBox> alert_;
};

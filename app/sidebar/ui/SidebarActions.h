#pragma once

#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "sidebar/ui/SidebarView.h"

#include <QObject>
#include <QPointer>

class ModelContext;
class QDialog;
class QMenu;
class QMessageBox;
class QWidget;
class UIState;

// The commands the sidebar runs itself: new workspaces and tags, the editors of a tag or
// workspace, a workspace's secrets and notes, and the deletions with their confirmations. A
// sheet or dialog is up exactly while its state is set; closing it any way clears the state.
class SidebarCommands : public QObject {
    Q_OBJECT
public:
    SidebarCommands(UIState* ui, ModelContext* context, QObject* parent = nullptr);

    // A sidebar whose commands are these; they live as long as it.
    static SidebarView* makeSidebar(UIState* ui, ModelContext* context, QWidget* parent = nullptr);

    // Answers the view's requests, and pops up its tag and list menus. "Manage Secrets…" is
    // offered only with a secrets sheet registered.
    void attach(SidebarView* view);
    // The widget the sheets and dialogs sit over.
    void setHost(QWidget* host) { host_ = host; }

    void newWorkspace();
    void newTag();
    void editTag(Tag* tag);
    void editWorkspace(Workspace* workspace);
    void manageSecrets(Workspace* workspace);
    void openWorkspaceNotes(Workspace* workspace);
    void selectCreatedTag(Tag* tag);
    void requestWorkspaceDeletion(Workspace* workspace);
    void requestTagDeletion(Tag* tag);
    void confirmWorkspaceDeletion();
    void confirmTagDeletion();
    // Deletes at once; false (with the warning up) when the save failed and was rolled back.
    bool deleteWorkspace(Workspace* workspace);

    QMenu* tagMenu(Tag* tag, QWidget* parent);
    QMenu* listMenu(QWidget* parent);

    Tag* editingTag() const { return editingTag_; }
    bool isCreatingTag() const { return isCreatingTag_; }
    Tag* tagPendingDeletion() const { return tagPendingDeletion_; }
    Workspace* editingWorkspace() const { return editingWorkspace_; }
    Workspace* secretsWorkspace() const { return secretsWorkspace_; }
    Workspace* workspacePendingDeletion() const { return workspacePendingDeletion_; }

    // The sheet, the confirmation and the warning of a failed deletion, while they are up.
    QDialog* sheet() const { return sheet_; }
    QMessageBox* confirmation() const { return confirmation_; }
    QMessageBox* warning() const { return warning_; }

    static QString tagDeletionTitle(const QString& name);
    static QString workspaceDeletionTitle(const QString& name);

private:
    void present(QDialog* sheet, std::function<void()> clear);
    void confirm(const QString& title, const QString& message, std::function<void()> onDelete,
                 std::function<void()> clear);
    void warnDeletionFailed(const QString& name, const QString& error);

    UIState* ui_;
    ModelContext* context_;
    QPointer<QWidget> host_;
    QPointer<Tag> editingTag_;
    bool isCreatingTag_ = false;
    QPointer<Tag> tagPendingDeletion_;
    QPointer<Workspace> editingWorkspace_;
    QPointer<Workspace> secretsWorkspace_;
    QPointer<Workspace> workspacePendingDeletion_;
    QPointer<QDialog> sheet_;
    QPointer<QMessageBox> confirmation_;
    QPointer<QMessageBox> warning_;
};

#pragma once

#include "security/ui/WorkspaceSecretEditor.h"

#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class LibraryHeader;
class ListSearchField;
class ModelContext;
class QLabel;
class QListView;
class QMenu;
class QPushButton;
class QStackedWidget;
class SearchEmptyView;
class SecretsListModel;
class Workspace;
class WorkspaceSecret;
class WorkspaceSecretEditor;
class WorkspaceSecretRow;

// What the editor sheet was opened for: a fresh id, the workspace handed to it and the secret
// to edit (none for a new one).
struct SecretEditorContext {
    QUuid id;
    QPointer<Workspace> workspace;
    QPointer<WorkspaceSecret> secret;
};

// The "Secrets" page: every workspace secret, grouped by workspace, with a search, the count
// readable by automation, and a way to make, edit, copy and delete one. It never reads a value
// itself; copying hands the secret to the concealed clipboard copy.
class SecretsView : public QWidget {
    Q_OBJECT
public:
    explicit SecretsView(ModelContext* context, QWidget* parent = nullptr);

    SecretsListModel* model() const { return model_; }
    LibraryHeader* header() const { return header_; }
    ListSearchField* searchField() const { return search_; }
    QPushButton* newButton() const { return newButton_; }
    QWidget* currentContent() const;
    QWidget* emptyState() const { return empty_; }
    QLabel* emptyTitle() const { return emptyTitle_; }
    QPushButton* emptyStateButton() const { return emptyButton_; }
    SearchEmptyView* noResults() const { return noResults_; }
    QListView* list() const { return list_; }
    QLabel* footerNote() const { return footer_; }
    // The list's rows top to bottom: section titles as they read, then secret names.
    QStringList shownTexts() const;
    WorkspaceSecretRow* rowOf(const QString& name) const;
    std::optional<QUuid> selectedSecretID() const;
    void select(const QUuid& id);

    WorkspaceSecretEditor* editor() const { return editor_; }
    std::optional<SecretEditorContext> editorContext() const { return editorContext_; }
    QMessageBox* confirmation() const { return confirmation_; }
    QMessageBox* alert() const { return alert_; }

    // The menu the list offers for the row with the id (none: empty space); the caller owns it.
    QMenu* menuFor(const std::optional<QUuid>& id);
    void newSecret();
    void edit(WorkspaceSecret* secret);
    void confirmDelete(WorkspaceSecret* secret);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void deletePending();
    void open(Workspace* workspace, WorkspaceSecret* secret);

    ModelContext* context_;
    SecretsListModel* model_;
    LibraryHeader* header_ = nullptr;
    ListSearchField* search_ = nullptr;
    QPushButton* newButton_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QWidget* empty_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QPushButton* emptyButton_ = nullptr;
    SearchEmptyView* noResults_ = nullptr;
    QListView* list_ = nullptr;
    QLabel* footer_ = nullptr;
    QPointer<WorkspaceSecretEditor> editor_;
    std::optional<SecretEditorContext> editorContext_;
    std::optional<QUuid> keptSelection_;
    QPointer<WorkspaceSecret> pendingDeletion_;
    QPointer<QMessageBox> confirmation_;
    QPointer<QMessageBox> alert_;
};

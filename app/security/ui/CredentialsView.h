#pragma once

#include "security/ui/CredentialEditorSheet.h"
#include "security/ui/UsagePopover.h"

#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class Connection;
class Credential;
class CredentialEditorSheet;
class CredentialRow;
class CredentialsListModel;
class LibraryHeader;
class ListSearchField;
class ModelContext;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class SearchEmptyView;
class UsagePopover;

// What the editor sheet was opened for: a fresh id each time, and the credential to edit (none
// for a new one).
struct CredentialEditorContext {
    QUuid id;
    QPointer<Credential> credential;
};

// The "Credentials" page: every stored login, oldest first, with a search, the connections
// using each, and a way to make, edit and delete one. It never reads a secret.
class CredentialsView : public QWidget {
    Q_OBJECT
public:
    explicit CredentialsView(ModelContext* context, QWidget* parent = nullptr);

    CredentialsListModel* model() const { return model_; }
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
    QList<CredentialRow*> rows() const;
    CredentialRow* rowOf(const QString& label) const;
    std::optional<QUuid> selectedCredentialID() const;

    CredentialEditorSheet* editor() const { return editor_; }
    std::optional<CredentialEditorContext> editorContext() const { return editorContext_; }
    QMessageBox* confirmation() const { return confirmation_; }
    QMessageBox* alert() const { return alert_; }
    UsagePopover* usagePopover() const { return popover_; }

    // The menu the list offers at the point (in the list's viewport); the caller owns it.
    QMenu* menuAt(const QPoint& pos);
    void newCredential();
    void edit(Credential* credential);
    void confirmDelete(Credential* credential);
    void showUsage(CredentialRow* row);

Q_SIGNALS:
    // A connection was chosen in a usage popover: the window selects it in its list.
    void connectionChosen(Connection* connection);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void refreshPresence();
    void deletePending();
    // The row's credential looked up in the full fetch.
    Credential* credentialAt(const QModelIndex& index) const;

    ModelContext* context_;
    CredentialsListModel* model_;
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
    QPointer<CredentialEditorSheet> editor_;
    std::optional<CredentialEditorContext> editorContext_;
    // The selection by id across the model's resets.
    std::optional<QUuid> keptSelection_;
    QPointer<Credential> pendingDeletion_;
    QPointer<QMessageBox> confirmation_;
    QPointer<QMessageBox> alert_;
    QPointer<UsagePopover> popover_;
};

#pragma once

#include "library/records/SSHTunnel.h"
#include "ssh/ui/TunnelEditorSheet.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

class LibraryHeader;
class ListSearchField;
class LiveQuery;
class ModelContext;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class SearchEmptyView;
class SecretPresenceCache;
class TunnelRow;

// The "SSH Tunnels" page: the library's jump hosts, oldest first, with a search, a way to make
// one, to edit one and to delete one after naming the connections routed through it.
class TunnelsView : public QWidget {
    Q_OBJECT
public:
    explicit TunnelsView(ModelContext* context, QWidget* parent = nullptr);

    QList<SSHTunnel*> tunnels() const;
    QList<SSHTunnel*> filteredTunnels() const;
    QString subtitle() const;
    static QString deletionMessage(const SSHTunnel* tunnel);
    static QString deletionTitle(const SSHTunnel* tunnel);

    void newTunnel();
    void edit(SSHTunnel* tunnel);
    void confirmDelete(SSHTunnel* tunnel);
    // Deletes the tunnel waiting for confirmation, if any.
    void deletePending();

    LibraryHeader* header() const { return header_; }
    ListSearchField* searchField() const { return search_; }
    QPushButton* newButton() const { return newButton_; }
    // The page shown: the empty state, the no-results view or the list.
    QWidget* currentContent() const;
    QWidget* emptyState() const { return empty_; }
    QPushButton* emptyStateButton() const { return emptyButton_; }
    QLabel* emptyStateText() const { return emptyText_; }
    SearchEmptyView* noResults() const { return noResults_; }
    QListWidget* list() const { return list_; }
    QList<TunnelRow*> rows() const;
    SecretPresenceCache* secretCache() const { return secrets_; }
    TunnelEditorSheet* editor() const { return editor_; }
    QMessageBox* confirmation() const { return confirmation_; }
    QMessageBox* alert() const { return alert_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void refreshSecrets();
    void showListMenu(const QPoint& pos);

    ModelContext* context_;
    LiveQuery* query_;
    SecretPresenceCache* secrets_;
    LibraryHeader* header_ = nullptr;
    ListSearchField* search_ = nullptr;
    QPushButton* newButton_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QWidget* empty_ = nullptr;
    QPushButton* emptyButton_ = nullptr;
    QLabel* emptyText_ = nullptr;
    SearchEmptyView* noResults_ = nullptr;
    QListWidget* list_ = nullptr;
    QPointer<TunnelEditorSheet> editor_;
    QPointer<SSHTunnel> pendingDeletion_;
    QPointer<QMessageBox> confirmation_;
    QPointer<QMessageBox> alert_;
};

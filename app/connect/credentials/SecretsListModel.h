#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QUuid>

class LiveQuery;
class ModelContext;
class SecretPresenceCache;
class Workspace;
class WorkspaceSecret;

// The secrets page's list: every workspace secret matching the search words, in one section per
// workspace (oldest workspace first, then "No Workspace"), names in localized order. Whether a
// value is stored comes from the presence cache; nothing here reads a value.
class SecretsListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        // True for a section's header row.
        IsHeaderRole,
    };

    struct Group {
        Workspace* workspace = nullptr;
        QList<WorkspaceSecret*> secrets;
    };

    explicit SecretsListModel(ModelContext* context, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QList<WorkspaceSecret*> secrets() const;
    QList<Workspace*> workspaces() const;
    QList<Group> groups() const { return groups_; }
    // Looked up in the full fetch, whatever the search.
    WorkspaceSecret* secret(const QUuid& id) const;
    // The secret of a list row; none for a header row.
    WorkspaceSecret* secretAt(int row) const;

    QString searchText() const { return search_; }
    void setSearchText(const QString& text);
    QString subtitle() const;
    bool isEmpty() const;
    bool showsNoResults() const;
    // The default workspace when it exists, else the oldest, else none.
    Workspace* preselectedWorkspace() const;
    SecretPresenceCache* presence() const { return presence_; }

    static QString sectionTitle(const Workspace* workspace);
    static QString deletionTitle(const WorkspaceSecret* secret);
    static QString deletionMessage();

Q_SIGNALS:
    void listChanged();

private:
    struct Row {
        Workspace* header = nullptr;
        WorkspaceSecret* secret = nullptr;
    };
    void rebuild();
    void refreshPresence();

    LiveQuery* secrets_;
    LiveQuery* workspaces_;
    SecretPresenceCache* presence_;
    QString search_;
    QList<Group> groups_;
    QList<Row> rows_;
    int matches_ = 0;
};

#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QUuid>

class Connection;
class Credential;
class LiveQuery;
class ModelContext;
class SecretPresenceCache;

// The credentials page's list: every stored login oldest first, the ones the search words
// match, and the texts its rows and header show. Whether a secret is stored comes from the
// presence cache, asked off the GUI thread; nothing here reads a secret.
class CredentialsListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        LabelRole,
        SubtitleRole,
        KindNameRole,
        SymbolRole,
        TintRole,
        // False only once the keychain answered that the secret item is missing.
        HasSecretRole,
        UsageCountRole,
        UsageButtonRole,
    };

    explicit CredentialsListModel(ModelContext* context, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Every credential, oldest first, and those the search words match, in that order.
    QList<Credential*> credentials() const;
    QList<Credential*> matching() const { return shown_; }
    Credential* credentialAt(int row) const;
    // Looked up in the full fetch, so a row's id finds its credential whatever the search.
    Credential* credential(const QUuid& id) const;

    QString searchText() const { return search_; }
    void setSearchText(const QString& text);
    bool hasSearchWords() const;

    QString subtitle() const;
    bool isEmpty() const;
    bool showsNoResults() const;
    SecretPresenceCache* presence() const { return presence_; }

    // A stored type naming no kind counts as a username and password.
    static QString kindName(const Credential* credential);
    static QString kindSymbol(const Credential* credential);
    // The connections using the credential by name (localized, case-insensitive, stable).
    static QList<Connection*> usageList(const Credential* credential);
    static QString rowSubtitle(const Credential* credential);
    // "N connection(s)" in the locale's number format.
    static QString usageButtonText(qsizetype count);
    static QString deletionTitle(const Credential* credential);
    static QString deletionMessage(const Credential* credential);

Q_SIGNALS:
    // The full fetch, the matches or a row's texts changed.
    void listChanged();

private:
    void rebuild();
    void refreshPresence();

    ModelContext* context_;
    LiveQuery* query_;
    SecretPresenceCache* presence_;
    QString search_;
    QList<Credential*> shown_;
};

/*
 * Feeds the credentials list from a live query, narrowed by the search words. A change in the
 * query, in the connections or in the search text leads to rebuild(), which swaps the shown rows
 * in one model reset and emits listChanged. Whether a secret exists takes a separate path: the
 * presence cache is asked about the ids of the full fetch, and its answers update just that role.
 * The rows are plain pointers taken from the query's results, so they have to be rebuilt whenever
 * those results change.
 */
#include "connect/credentials/CredentialsListModel.h"

#include "common/text/SearchTokens.h"
#include "connect/credentials/SecretPresenceCache.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "library/records/Credential.h"
#include "library/records/LibraryEnums.h"
#include "library/store/LiveQuery.h"
#include "library/store/ModelContext.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

CredentialsListModel::CredentialsListModel(ModelContext* context, QObject* parent)
    : QAbstractListModel(parent),
      context_(context),
      query_(new LiveQuery(context, QStringLiteral("Credential"), {{QStringLiteral("createdAt"), true}}, -1, {}, this)),
      presence_(new SecretPresenceCache(this)) {
    connect(query_, &LiveQuery::resultsChanged, this, [this] {
        rebuild();
        refreshPresence();
    });
    // Usage texts and the host search follow the connections.
    connect(context_, &ModelContext::didChange, this, [this](const QStringList& entities) {
        // Presence isn't asked again here: the set of ids comes from the query, whose own signal
        // does that.
        if (entities.contains(QStringLiteral("Connection")) || entities.contains(QStringLiteral("Credential")))
            rebuild();
    });
    connect(presence_, &SecretPresenceCache::changed, this, [this] {
        // An empty list has no last row; size minus one would give row -1 and an invalid index.
        if (!shown_.isEmpty()) Q_EMIT dataChanged(index(0), index(int(shown_.size()) - 1), {HasSecretRole});
        Q_EMIT listChanged();
    });
    // The handlers above answer later signals, so the first rows and the first presence request
    // are made by hand.
    rebuild();
    refreshPresence();
}

int CredentialsListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(shown_.size());
}

QVariant CredentialsListModel::data(const QModelIndex& index, int role) const {
    // An invalid index has row -1, which credentialAt() turns into null, so the next test covers
    // it too.
    const Credential* c = credentialAt(index.row());
    if (!c || index.parent().isValid()) return {};
    switch (role) {
    case Qt::DisplayRole:
    case LabelRole:
        return c->label();
    case IdRole:
        return QVariant::fromValue(c->id());
    case SubtitleRole:
        return rowSubtitle(c);
    case KindNameRole:
        return kindName(c);
    case SymbolRole:
        return kindSymbol(c);
    case TintRole:
        return c->tint();
    case HasSecretRole:
        return presence_->hasSecret(c->id());
    case UsageCountRole:
        return qlonglong(c->connections().size());
    case UsageButtonRole:
        return usageButtonText(c->connections().size());
    default:
        return {};
    }
}

QList<Credential*> CredentialsListModel::credentials() const { return query_->resultsAs<Credential>(); }

Credential* CredentialsListModel::credentialAt(int row) const {
    return row >= 0 && row < shown_.size() ? shown_.at(row) : nullptr;
}

Credential* CredentialsListModel::credential(const QUuid& id) const {
    for (Credential* c : credentials())
        if (c->id() == id) return c;
    return nullptr;
}

void CredentialsListModel::setSearchText(const QString& text) {
    if (text == search_) return;
    search_ = text;
    rebuild();
}

bool CredentialsListModel::hasSearchWords() const { return !searchTokens(search_).isEmpty(); }

bool CredentialsListModel::isEmpty() const { return query_->results().isEmpty(); }

// Tells a search without matches from a library without credentials: with no credentials stored
// this is false, even while search words are set.
bool CredentialsListModel::showsNoResults() const { return !isEmpty() && shown_.isEmpty(); }

QString CredentialsListModel::subtitle() const {
    const qsizetype count = query_->results().size();
    if (count == 0) return QString();
    const QString total =
        QString::number(count) + (count == 1 ? QStringLiteral(" credential") : QStringLiteral(" credentials"));
    // With 5 credentials of which 2 match, the text becomes "2 of 5 credentials". The noun follows
    // the total, so a single stored credential gives "0 of 1 credential" when it doesn't match.
    if (!hasSearchWords()) return total;
    return QString::number(shown_.size()) + QStringLiteral(" of ") + total;
}

void CredentialsListModel::rebuild() {
    const QStringList words = searchTokens(search_);
    QList<Credential*> kept;
    for (Credential* c : credentials()) {
        if (!words.isEmpty()) {
            // The words are held against the credential's own texts and against the name and host
            // of each connection using it, so typing a host finds the login used there.
            QStringList texts{c->label(), c->identity(), c->notes(), kindName(c)};
            for (const Connection* connection : c->connections()) {
                texts.append(connection->name());
                texts.append(connection->fields().host.value_or(QString()));
            }
            if (!matchesSearchTokens(words, texts)) continue;
        }
        kept.append(c);
    }
    // The new list is finished before the reset begins, so shown_ changes only between the two
    // calls, as views of a Qt model require.
    beginResetModel();
    shown_ = kept;
    endResetModel();
    Q_EMIT listChanged();
}

void CredentialsListModel::refreshPresence() {
    QList<QUuid> ids;
    // Asks about the full fetch and not just the matches, so a changed search needs no new
    // question to the keychain.
    for (const Credential* c : credentials()) ids.append(c->id());
    presence_->refresh(ids);
}

QString CredentialsListModel::kindName(const Credential* credential) {
    return title(readCredentialType(credential->typeRaw()));
}

QString CredentialsListModel::kindSymbol(const Credential* credential) {
    switch (readCredentialType(credential->typeRaw())) {
    case CredentialType::sshKey:
        return QStringLiteral("key.fill");
    case CredentialType::accessKeySecret:
        return QStringLiteral("key.horizontal.fill");
    case CredentialType::apiToken:
        return QStringLiteral("number");
    // Leaves the switch for the return below, which also serves a value that no case names.
    case CredentialType::usernamePassword:
        break;
    }
    return QStringLiteral("person.badge.key.fill");
}

QList<Connection*> CredentialsListModel::usageList(const Credential* credential) {
    QList<Connection*> list = credential->connections();
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names differing only in case, such as "db" and "DB", compare as equal; the stable sort then
    // keeps them in the order the credential gave.
    std::stable_sort(list.begin(), list.end(), [&](const Connection* a, const Connection* b) {
        return collator.compare(a->name(), b->name()) < 0;
    });
    return list;
}

QString CredentialsListModel::rowSubtitle(const Credential* credential) {
    // Empty parts are left out so that no separator stands alone. An identity "root" without
    // notes, used by alpha, beta and gamma, gives the kind name, "root" and "Used by alpha and 2
    // more", joined by middle dots.
    QStringList parts{kindName(credential)};
    if (!credential->identity().isEmpty()) parts.append(credential->identity());
    // One line: the notes' first line is all that shows.
    if (!credential->notes().isEmpty()) parts.append(credential->notes().section(QLatin1Char('\n'), 0, 0));
    const QList<Connection*> usage = usageList(credential);
    // A single connection named like the credential is not mentioned, since the line would only
    // repeat the row's label.
    if (usage.size() == 1 && usage.first()->name() != credential->label())
        parts.append(QStringLiteral("Used by ") + usage.first()->name());
    else if (usage.size() >= 2)
        parts.append(QStringLiteral("Used by ") + usage.first()->name() + QStringLiteral(" and ") +
                     QString::number(usage.size() - 1) + QStringLiteral(" more"));
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString CredentialsListModel::usageButtonText(qsizetype count) {
    return QLocale().toString(qlonglong(count)) +
           (count == 1 ? QStringLiteral(" connection") : QStringLiteral(" connections"));
}

QString CredentialsListModel::deletionTitle(const Credential* credential) {
    return QStringLiteral("Delete \u201C") + credential->label() + QStringLiteral("\u201D?");
}

QString CredentialsListModel::deletionMessage(const Credential* credential) {
    QStringList names;
    for (const Connection* connection : credential->connections()) names.append(connection->name());
    if (names.isEmpty()) return QStringLiteral("The keychain secret is removed. No connections use this credential.");
    // Plain character order here: upper case sorts before lower case.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.compare(b) < 0; });
    return QStringLiteral("The keychain secret is removed. Used by: ") + names.join(QStringLiteral(", ")) +
           QStringLiteral(". Those connections will need a new credential.");
}

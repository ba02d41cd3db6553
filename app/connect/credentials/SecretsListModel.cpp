/*
 * Turns the live queries for secrets and workspaces into a flat list of rows, in which a header
 * row precedes the secrets of its section. rebuild() is the one place that writes groups_, rows_
 * and matches_, so the three agree; it runs when either query's results change, when a record of
 * either kind changes in the context and when the search text changes. Presence is asked for
 * separately, and its answer reaches listeners through listChanged() alone.
 */
#include "connect/credentials/SecretsListModel.h"

#include "common/text/SearchTokens.h"
#include "connect/credentials/SecretPresenceCache.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "library/store/LiveQuery.h"
#include "library/store/ModelContext.h"

#include <QCollator>

#include <algorithm>

SecretsListModel::SecretsListModel(ModelContext* context, QObject* parent)
    : QAbstractListModel(parent),
      secrets_(new LiveQuery(context, QStringLiteral("WorkspaceSecret"), {}, -1, {}, this)),
      workspaces_(
          new LiveQuery(context, QStringLiteral("Workspace"), {{QStringLiteral("createdAt"), true}}, -1, {}, this)),
      presence_(new SecretPresenceCache(this)) {
    // New results may bring new ids, so presence is asked again here; the handlers that only
    // rebuild leave the set of ids as it was last asked.
    connect(secrets_, &LiveQuery::resultsChanged, this, [this] {
        rebuild();
        refreshPresence();
    });
    connect(workspaces_, &LiveQuery::resultsChanged, this, &SecretsListModel::rebuild);
    // Section titles follow a workspace's name; a secret may move between workspaces.
    connect(context, &ModelContext::didChange, this, [this](const QStringList& entities) {
        if (entities.contains(QStringLiteral("Workspace")) || entities.contains(QStringLiteral("WorkspaceSecret")))
            rebuild();
    });
    // An answer about presence alters no row, so it is passed on without a model reset, which
    // would clear a view's selection.
    connect(presence_, &SecretPresenceCache::changed, this, &SecretsListModel::listChanged);
    rebuild();
    refreshPresence();
}

int SecretsListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant SecretsListModel::data(const QModelIndex& index, int role) const {
    if (index.parent().isValid() || index.row() < 0 || index.row() >= rows_.size()) return {};
    const Row& row = rows_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.secret ? row.secret->name() : sectionTitle(row.header);
    case IdRole:
        return row.secret ? QVariant::fromValue(row.secret->id()) : QVariant();
    case IsHeaderRole:
        // The secret pointer alone decides: the "No Workspace" header has both pointers null, and
        // a secret's row carries its workspace in header as well.
        return row.secret == nullptr;
    default:
        return {};
    }
}

Qt::ItemFlags SecretsListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Section headers are not selectable.
    if (index.data(IsHeaderRole).toBool()) return Qt::ItemIsEnabled;
    return QAbstractListModel::flags(index);
}

QList<WorkspaceSecret*> SecretsListModel::secrets() const { return secrets_->resultsAs<WorkspaceSecret>(); }

QList<Workspace*> SecretsListModel::workspaces() const { return workspaces_->resultsAs<Workspace>(); }

WorkspaceSecret* SecretsListModel::secret(const QUuid& id) const {
    for (WorkspaceSecret* s : secrets())
        if (s->id() == id) return s;
    return nullptr;
}

WorkspaceSecret* SecretsListModel::secretAt(int row) const {
    return row >= 0 && row < rows_.size() ? rows_.at(row).secret : nullptr;
}

void SecretsListModel::setSearchText(const QString& text) {
    if (text == search_) return;
    search_ = text;
    rebuild();
}

bool SecretsListModel::isEmpty() const { return secrets_->results().isEmpty(); }

// Groups without secrets are never stored, so empty groups_ means no rows. A list without any
// secrets gives false here and is reported by isEmpty() instead.
bool SecretsListModel::showsNoResults() const { return !isEmpty() && groups_.isEmpty(); }

QString SecretsListModel::sectionTitle(const Workspace* workspace) {
    return workspace ? workspace->name() : QStringLiteral("No Workspace");
}

QString SecretsListModel::subtitle() const {
    const QList<WorkspaceSecret*> all = secrets();
    if (all.isEmpty()) return QString();
    QString text =
        all.size() == 1 ? QStringLiteral("1 secret") : QString::number(all.size()) + QStringLiteral(" secrets");
    // Counted over every secret: the search does not change it.
    const auto readable =
        std::count_if(all.begin(), all.end(), [](const WorkspaceSecret* s) { return s->isAgentReadable(); });
    text += readable == 0
                ? QStringLiteral(", none readable by automation")
                : QStringLiteral(", ") + QString::number(readable) + QStringLiteral(" readable by automation");
    // With 5 secrets, 2 of them readable and 3 matching, the text becomes "3 of 5 secrets, 2
    // readable by automation". Search text that yields no words adds no prefix.
    if (searchTokens(search_).isEmpty()) return text;
    return QString::number(matches_) + QStringLiteral(" of ") + text;
}

Workspace* SecretsListModel::preselectedWorkspace() const {
    const QList<Workspace*> all = workspaces();
    for (Workspace* w : all)
        if (w->id() == defaultWorkspaceID()) return w;
    return all.isEmpty() ? nullptr : all.first();
}

QString SecretsListModel::deletionTitle(const WorkspaceSecret* secret) {
    return QStringLiteral("Delete \u201C") + secret->name() + QStringLiteral("\u201D?");
}

QString SecretsListModel::deletionMessage() {
    return QStringLiteral("The token is removed from your keychain. This can\u2019t be undone.");
}

void SecretsListModel::rebuild() {
    const QStringList words = searchTokens(search_);
    QList<WorkspaceSecret*> matching;
    for (WorkspaceSecret* s : secrets()) {
        // The section title is searched too, so a secret can be found by its workspace's name, and
        // one without a workspace by "No Workspace". The word "readable" is added only for secrets
        // that automation may read.
        QStringList texts{s->name(), s->service(), s->envVar(), sectionTitle(s->workspace())};
        if (s->isAgentReadable()) texts.append(QStringLiteral("readable"));
        if (matchesSearchTokens(words, texts)) matching.append(s);
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Sorts its own copy of the list. The sort is stable, so names that compare equal, such as
    // "Token" and "token", keep the order of the fetch.
    const auto byName = [&](QList<WorkspaceSecret*> list) {
        std::stable_sort(list.begin(), list.end(), [&](const WorkspaceSecret* a, const WorkspaceSecret* b) {
            return collator.compare(a->name(), b->name()) < 0;
        });
        return list;
    };
    QList<Group> groups;
    const QList<Workspace*> order = workspaces();
    for (Workspace* w : order) {
        QList<WorkspaceSecret*> own;
        for (WorkspaceSecret* s : matching)
            if (s->workspace() && s->workspace()->id() == w->id()) own.append(s);
        // A workspace without a match gets no section, so each header row is followed by at least
        // one secret.
        if (!own.isEmpty()) groups.append({w, byName(own)});
    }
    QList<WorkspaceSecret*> loose;
    for (WorkspaceSecret* s : matching)
        if (!s->workspace()) loose.append(s);
    if (!loose.isEmpty()) groups.append({nullptr, byName(loose)});

    // The groups are worked out before the reset begins and swapped in within it, so a view never
    // reads half-filled rows; listChanged() follows once the new rows can be read.
    beginResetModel();
    groups_ = groups;
    matches_ = int(matching.size());
    rows_.clear();
    // Groups of 2, 1 and 1 secrets give 7 rows: headers at 0, 3 and 5, secrets at 1, 2, 4 and 6.
    for (const Group& g : std::as_const(groups_)) {
        rows_.append({g.workspace, nullptr});
        for (WorkspaceSecret* s : g.secrets) rows_.append({g.workspace, s});
    }
    endResetModel();
    Q_EMIT listChanged();
}

// Asks about every fetched secret, not just the matching ones, so a change of search needs no new
// keychain lookup.
void SecretsListModel::refreshPresence() {
    QList<QUuid> ids;
    for (const WorkspaceSecret* s : secrets()) ids.append(s->id());
    presence_->refresh(ids);
}

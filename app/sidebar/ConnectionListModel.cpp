/*
 * Turns the sidebar's inputs, the chosen pane and the search text into one flat list of header,
 * connection, credential and secret rows. Changing the inputs or the pane ends in rebuild(), which
 * makes fresh rows, resets the model when they differ and emits changed() either way. What is
 * shown follows effectivePane(), which can differ from the remembered pane_; rows, search prompt
 * and content choice all go by it. Rows hold handles to library objects that may be null, so
 * callers of the row accessors must expect a null result.
 */
#include "sidebar/ConnectionListModel.h"

#include "common/text/UuidText.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/archive/SampleLibrary.h"
#include "library/records/Tag.h"
#include "library/records/WorkspaceSecret.h"
#include "library/store/ModelContext.h"

#include <QLocale>
#include <QMimeData>

#include <algorithm>
#include <utility>

namespace {

// Lowers the field alone, so the needle has to arrive in lower case. An empty needle would match
// everything; the filters return before they get that far.
bool listModelContains(const QString& field, const QString& needle) { return field.toLower().contains(needle); }

}  // namespace

// Decides whether rebuild() resets the model, so a field added to Row belongs here too. Objects
// are compared by handle and id, not by content: renaming a connection without moving its row
// leaves the rows equal, and changed() is then the one sign of it.
bool ConnectionListModel::Row::operator==(const Row& other) const {
    return kind == other.kind && header == other.header && id == other.id && connection == other.connection &&
           credential == other.credential && credentialConnections == other.credentialConnections &&
           isAdded == other.isAdded && secret == other.secret;
}

ConnectionListModel::ConnectionListModel(QObject* parent) : QAbstractListModel(parent) {}

void ConnectionListModel::setInputs(const Inputs& inputs) {
    // Has to be worked out before inputs_ is overwritten. The first inputs never count as a move,
    // so a pane chosen before them survives.
    const bool selectionMoved = hasInputs_ && inputs.selection != inputs_.selection;
    inputs_ = inputs;
    hasInputs_ = true;
    // Another selection starts again at the full view instead of carrying over, say, the notes
    // pane. The signal goes out before rebuild(), so a slot that reads rows on paneChanged() still
    // sees the old ones; changed() marks the new ones.
    if (selectionMoved && pane_ != WorkspacePane::all) {
        pane_ = WorkspacePane::all;
        Q_EMIT paneChanged();
    }
    rebuild();
}

void ConnectionListModel::setPane(WorkspacePane pane) {
    if (pane_ == pane) return;
    pane_ = pane;
    Q_EMIT paneChanged();
    rebuild();
}

// Without an implied workspace the answer is the connections pane, whatever pane_ holds.
WorkspacePane ConnectionListModel::effectivePane() const {
    const Workspace* workspace = inputs_.impliedWorkspace;
    if (!workspace) return WorkspacePane::connections;
    // The whole workspace decides, never the search-filtered lists; pane_ itself is kept, so
    // the remembered pane comes back once the workspace has something to show in it.
    switch (pane_) {
    case WorkspacePane::credentials:
        return workspace->credentialUses().isEmpty() ? WorkspacePane::connections : WorkspacePane::credentials;
    case WorkspacePane::secrets:
        return workspace->secrets().isEmpty() ? WorkspacePane::connections : WorkspacePane::secrets;
    default:
        return pane_;
    }
}

// True means the request named the workspace now shown, even if its notes were already open. False
// changes nothing, so the same request can be tried again after later inputs.
bool ConnectionListModel::openPendingNotes(const std::optional<QUuid>& request) {
    if (!request) return false;
    const Workspace* workspace = inputs_.impliedWorkspace;
    if (!workspace || workspace->id() != *request) return false;
    if (pane_ != WorkspacePane::notes) {
        pane_ = WorkspacePane::notes;
        Q_EMIT paneChanged();
        rebuild();
    }
    return true;
}

// Sorts connections into buckets by their group's place in allCases, so groups come out in that
// fixed order while members keep the order of visibleConnections. Connections of groups B, A, B,
// with A listed first, give A with the second and B with the first and third.
QList<QPair<KindGroup, QList<Connection*>>> ConnectionListModel::connectionGroups() const {
    // Each connection's kind is read once: it is parsed from its stored text.
    const QList<KindGroup>& order = allCases<KindGroup>();
    QList<QList<Connection*>> byGroup(order.size());
    for (Connection* c : inputs_.visibleConnections) {
        const qsizetype at = order.indexOf(kindGroup(c->kind()));
        if (at >= 0) byGroup[at].append(c);
    }
    QList<QPair<KindGroup, QList<Connection*>>> groups;
    // Empty groups are left out, which keeps makeRows() from writing a header with nothing under
    // it.
    for (qsizetype i = 0; i < order.size(); ++i)
        if (!byGroup.at(i).isEmpty()) groups.append({order.at(i), byGroup.at(i)});
    return groups;
}

// A match on one connection's name keeps the whole use, with its other connections as well. The
// result therefore says which credentials match, not which connections do.
QList<Workspace::CredentialUse> ConnectionListModel::filteredCredentialUses() const {
    const Workspace* workspace = inputs_.impliedWorkspace;
    if (!workspace) return {};
    const QList<Workspace::CredentialUse> uses = workspace->credentialUses();
    if (inputs_.searchText.isEmpty()) return uses;
    const QString needle = inputs_.searchText.toLower();
    QList<Workspace::CredentialUse> kept;
    for (const Workspace::CredentialUse& use : uses) {
        const bool matches =
            listModelContains(use.credential->label(), needle) ||
            listModelContains(use.credential->identity(), needle) ||
            std::any_of(use.connections.cbegin(), use.connections.cend(),
                        [&needle](const Connection* c) { return listModelContains(c->name(), needle); });
        if (matches) kept.append(use);
    }
    return kept;
}

// Matches are appended in turn, so the order of sortedSecrets() holds with and without a search.
QList<WorkspaceSecret*> ConnectionListModel::filteredSecrets() const {
    const Workspace* workspace = inputs_.impliedWorkspace;
    if (!workspace) return {};
    const QList<WorkspaceSecret*> secrets = workspace->sortedSecrets();
    if (inputs_.searchText.isEmpty()) return secrets;
    const QString needle = inputs_.searchText.toLower();
    QList<WorkspaceSecret*> kept;
    for (WorkspaceSecret* s : secrets)
        if (listModelContains(s->name(), needle) || listModelContains(s->envVar(), needle) ||
            listModelContains(s->service(), needle))
            kept.append(s);
    return kept;
}

// Null for a library selection and also when the selected id is no longer among the workspaces.
// Unlike impliedWorkspace, this takes the selection itself to be a workspace.
Workspace* ConnectionListModel::directlySelectedWorkspace() const {
    const auto& selection = inputs_.selection;
    if (!selection || selection->itemCase() != SidebarItem::Case::workspace) return nullptr;
    for (Workspace* w : inputs_.workspaces)
        if (w->id() == selection->id()) return w;
    return nullptr;
}

// With 1200 visible connections, one of them connected, an English locale gives "1,200 connections
// · 1 active". With none connected the second part is dropped, and with none visible the text is
// empty.
QString ConnectionListModel::listSubtitle() const {
    const qsizetype n = inputs_.visibleConnections.size();
    if (n < 1) return QString();
    const qsizetype active =
        std::count_if(inputs_.visibleConnections.cbegin(), inputs_.visibleConnections.cend(),
                      [](const Connection* c) { return c->status() == ConnectionStatus::connected; });
    QString text =
        QLocale().toString(qint64(n)) + (n == 1 ? QStringLiteral(" connection") : QStringLiteral(" connections"));
    // The active count is never grouped.
    if (active >= 1) text += QStringLiteral(" \u00B7 ") + QString::number(active) + QStringLiteral(" active");
    return text;
}

bool ConnectionListModel::showsSearchField() const {
    // A search without hits must keep the field on screen, or there would be no place left to
    // clear the text.
    if (!inputs_.searchText.isEmpty()) return true;
    return !inputs_.visibleConnections.isEmpty() || !filteredCredentialUses().isEmpty() || !filteredSecrets().isEmpty();
}

QString ConnectionListModel::searchPrompt() const {
    // There is no default label, so a compiler that checks enum switches can point here when a
    // pane is added. The return after the switch covers a value outside the enum.
    switch (effectivePane()) {
    case WorkspacePane::all:
        return QStringLiteral("Search workspace");
    case WorkspacePane::connections:
        return QStringLiteral("Search connections");
    case WorkspacePane::credentials:
        return QStringLiteral("Search credentials");
    case WorkspacePane::secrets:
        return QStringLiteral("Search secrets");
    case WorkspacePane::notes:
        return QStringLiteral("Search notes");
    case WorkspacePane::files:
        return QStringLiteral("Search files");
    }
    return QStringLiteral("Search connections");
}

QString ConnectionListModel::title(WorkspacePane pane) {
    switch (pane) {
    case WorkspacePane::all:
        return QStringLiteral("All");
    case WorkspacePane::connections:
        return QStringLiteral("Connections");
    case WorkspacePane::credentials:
        return QStringLiteral("Credentials");
    case WorkspacePane::secrets:
        return QStringLiteral("Secrets");
    case WorkspacePane::notes:
        return QStringLiteral("Notes");
    case WorkspacePane::files:
        return QStringLiteral("Files");
    }
    return QString();
}

// Credentials and secrets get a segment just when the workspace has some, the same condition under
// which effectivePane() lets those panes show. The other four are there even when empty, so
// "Connections (0)" is possible.
QList<PaneSegment> ConnectionListModel::paneSegments() const {
    const Workspace* workspace = inputs_.impliedWorkspace;
    if (!workspace) return {};
    // Counts cover the whole workspace; the search text never changes them.
    const QUuid id = workspace->id();
    const auto connections =
        std::count_if(inputs_.connections.cbegin(), inputs_.connections.cend(),
                      [&id](const Connection* c) { return c->workspace() && c->workspace()->id() == id; });
    const auto credentials = workspace->credentialUses().size();
    const auto secrets = workspace->secrets().size();
    qsizetype notes = workspace->notes().size();
    // Files in the notes folder count as notes, but not unless the workspace has such a folder: 2
    // notes and 3 files give "Notes (5)". A total of zero shows the bare title.
    if (workspace->notesFolderPath()) notes += inputs_.notesFolderFileCount;
    const auto counted = [](WorkspacePane pane, qsizetype n) -> QString {
        return title(pane) + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
    };
    QList<PaneSegment> segments{{WorkspacePane::all, title(WorkspacePane::all)},
                                {WorkspacePane::connections, counted(WorkspacePane::connections, connections)}};
    if (credentials > 0)
        segments.append({WorkspacePane::credentials, counted(WorkspacePane::credentials, credentials)});
    if (secrets > 0) segments.append({WorkspacePane::secrets, counted(WorkspacePane::secrets, secrets)});
    segments.append(
        {WorkspacePane::notes, notes > 0 ? counted(WorkspacePane::notes, notes) : title(WorkspacePane::notes)});
    segments.append({WorkspacePane::files, title(WorkspacePane::files)});
    return segments;
}

// effectivePane() leaves the credentials and secrets panes when the workspace has nothing for
// them, so an empty filtered list in either is down to the search text.
ListContent ConnectionListModel::content() const {
    switch (effectivePane()) {
    case WorkspacePane::notes:
        return ListContent::notes;
    case WorkspacePane::files:
        return ListContent::files;
    case WorkspacePane::secrets:
        return filteredSecrets().isEmpty() ? ListContent::searchWithoutResults : ListContent::list;
    case WorkspacePane::credentials:
        return filteredCredentialUses().isEmpty() ? ListContent::searchWithoutResults : ListContent::list;
    case WorkspacePane::connections:
        // Gives emptyState with or without a search text; emptyState() then picks its search
        // variant itself.
        return inputs_.visibleConnections.isEmpty() ? ListContent::emptyState : ListContent::list;
    case WorkspacePane::all:
        if (!inputs_.visibleConnections.isEmpty() || !filteredCredentialUses().isEmpty() ||
            !filteredSecrets().isEmpty())
            return ListContent::list;
        return inputs_.searchText.isEmpty() ? ListContent::emptyState : ListContent::searchWithoutResults;
    }
    return ListContent::list;
}

// The order of the tests is the priority: a search text wins over the workspace, and the workspace
// over a library selection. When none applies, the state keeps its defaults.
ListEmptyState ConnectionListModel::emptyState() const {
    ListEmptyState state;
    if (!inputs_.searchText.isEmpty()) {
        state.kind = ListEmptyState::Kind::search;
        state.searchText = inputs_.searchText;
        state.hint = QStringLiteral("Try a different name, host, or path.");
        return state;
    }
    if (Workspace* workspace = inputs_.impliedWorkspace) {
        state.kind = ListEmptyState::Kind::workspace;
        state.workspace = workspace;
        // all_of is true for an empty list, so a store with no connections counts as empty just
        // like one that holds samples alone. A single connection of the person's own makes it
        // false.
        state.isStoreEmpty = std::all_of(inputs_.connections.cbegin(), inputs_.connections.cend(),
                                         [](const Connection* c) { return SampleLibrary::isSample(*c); });
        state.showsSamples = std::any_of(inputs_.workspaces.cbegin(), inputs_.workspaces.cend(),
                                         [](const Workspace* w) { return w->id() == SampleLibrary::workspaceID(); });
        return state;
    }
    if (inputs_.selection && inputs_.selection->itemCase() == SidebarItem::Case::library) {
        state.kind = ListEmptyState::Kind::library;
        // A library selection that carries no filter is read as the one for all connections.
        state.filter = inputs_.selection->filter().value_or(LibraryFilter::all);
    }
    return state;
}

QList<ConnectionListModel::Row> ConnectionListModel::makeRows() const {
    QList<Row> rows;
    const WorkspacePane pane = effectivePane();
    // Every connection shown and a header for each kind group: made at its size, not grown to it.
    if (pane == WorkspacePane::all || pane == WorkspacePane::connections)
        rows.reserve(inputs_.visibleConnections.size() + allCases<KindGroup>().size());
    // A header row sets no id and no object. rowOf(), data() and flags() rely on its kind to keep
    // it from being found or selected.
    const auto header = [&rows](const QString& title) {
        Row r;
        r.kind = RowKind::header;
        r.header = title.toUpper();
        rows.append(std::move(r));
    };
    const auto connectionRows = [&] {
        for (const auto& [group, members] : connectionGroups()) {
            // The leading :: is needed: inside the class, title means the static member that takes
            // a pane, which hides the free function for kind groups.
            header(::title(group));
            for (Connection* c : members) {
                Row r;
                r.kind = RowKind::connection;
                r.id = c->id();
                r.connection = c;
                rows.append(std::move(r));
            }
        }
    };
    // The header is wanted in the mixed view, where sections follow each other; a pane with one
    // kind of row goes without. The check for an empty list comes first, so no header stands
    // alone.
    const auto credentialRows = [&](bool withHeader) {
        const auto uses = filteredCredentialUses();
        if (uses.isEmpty()) return;
        if (withHeader) header(QStringLiteral("Credentials"));
        for (const Workspace::CredentialUse& use : uses) {
            Row r;
            r.kind = RowKind::credential;
            r.id = use.credential->id();
            r.credential = use.credential;
            for (Connection* c : use.connections) r.credentialConnections.append(c);
            r.isAdded = use.isAdded;
            rows.append(std::move(r));
        }
    };
    const auto secretRows = [&](bool withHeader) {
        const auto secrets = filteredSecrets();
        if (secrets.isEmpty()) return;
        if (withHeader) header(QStringLiteral("Secrets"));
        for (WorkspaceSecret* s : secrets) {
            Row r;
            r.kind = RowKind::secret;
            r.id = s->id();
            r.secret = s;
            rows.append(std::move(r));
        }
    };
    switch (pane) {
    case WorkspacePane::all:
        connectionRows();
        credentialRows(true);
        secretRows(true);
        break;
    case WorkspacePane::connections:
        connectionRows();
        break;
    case WorkspacePane::credentials:
        credentialRows(false);
        break;
    case WorkspacePane::secrets:
        secretRows(false);
        break;
    // These panes have no rows here; content() tells the view to show notes or files instead of a
    // list.
    case WorkspacePane::notes:
    case WorkspacePane::files:
        break;
    }
    return rows;
}

// A model reset makes attached views drop their selection and current item, so equal rows are left
// alone. changed() goes out regardless, because counts, prompt, subtitle or empty state can change
// while the rows stay the same.
void ConnectionListModel::rebuild() {
    QList<Row> rows = makeRows();
    if (rows != rows_) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    Q_EMIT changed();
}

// A list has no children: Qt expects 0 for a valid parent.
int ConnectionListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

// A row whose object is gone yields an empty value for its text, while its kind and id can still
// be read until the next rebuild.
QVariant ConnectionListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return QVariant();
    const Row& row = rows_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (row.kind) {
        case RowKind::header:
            return row.header;
        case RowKind::connection:
            return row.connection ? row.connection->name() : QVariant();
        case RowKind::credential:
            return row.credential ? row.credential->displayTitle() : QVariant();
        case RowKind::secret:
            return row.secret ? row.secret->name() : QVariant();
        }
        return QVariant();
    case RowKindRole:
        return int(row.kind);
    case ObjectIDRole:
        return row.kind == RowKind::header ? QVariant() : QVariant::fromValue(row.id);
    default:
        return QVariant();
    }
}

Qt::ItemFlags ConnectionListModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rows_.size()) return Qt::NoItemFlags;
    const RowKind kind = rows_.at(index.row()).kind;
    // Section headers are shown, never selected.
    if (kind == RowKind::header) return Qt::ItemIsEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Connections are the one kind that can be dragged, in line with mimeData(), which has nothing
    // to offer for other rows.
    if (kind == RowKind::connection) f |= Qt::ItemIsDragEnabled;
    return f;
}

QStringList ConnectionListModel::mimeTypes() const { return {QStringLiteral("text/plain")}; }

// Carries the id of the first connection among the indexes and ignores the rest. Ownership of the
// returned object passes to the caller, as usual in Qt; null means there is nothing to drag, and
// Qt's item views then start no drag.
QMimeData* ConnectionListModel::mimeData(const QModelIndexList& indexes) const {
    for (const QModelIndex& index : indexes) {
        const Connection* connection = connectionAt(index.row());
        if (!connection) continue;
        auto* data = new QMimeData;
        data->setText(uuidText(connection->id()));
        return data;
    }
    return nullptr;
}

// A row out of range reads as a header, the kind that cannot be selected, so check the range first
// where that difference matters.
ConnectionListModel::RowKind ConnectionListModel::rowKind(int row) const {
    return row >= 0 && row < rows_.size() ? rows_.at(row).kind : RowKind::header;
}

QUuid ConnectionListModel::idAt(int row) const { return row >= 0 && row < rows_.size() ? rows_.at(row).id : QUuid(); }

// A null id is turned away at the start, and headers are skipped because they stand for no object.
// The scan returns the first match, or -1 when the id is filtered out or belongs to another pane.
int ConnectionListModel::rowOf(const QUuid& id) const {
    if (id.isNull()) return -1;
    for (int i = 0; i < rows_.size(); ++i)
        if (rows_.at(i).kind != RowKind::header && rows_.at(i).id == id) return i;
    return -1;
}

// Also null for headers, credentials and secrets, as makeRows() fills this handle for connection
// rows alone. mimeData() uses that as its test of the kind.
Connection* ConnectionListModel::connectionAt(int row) const {
    return row >= 0 && row < rows_.size() ? rows_.at(row).connection.data() : nullptr;
}

// Builds the use anew from the row's handles instead of returning a stored one, so connections
// that have gone since the last rebuild are left out. If the credential itself has gone, there is
// no result.
std::optional<Workspace::CredentialUse> ConnectionListModel::credentialUseAt(int row) const {
    if (row < 0 || row >= rows_.size() || rows_.at(row).kind != RowKind::credential) return std::nullopt;
    const Row& r = rows_.at(row);
    if (!r.credential) return std::nullopt;
    Workspace::CredentialUse use{r.credential.data(), {}, r.isAdded};
    for (const auto& c : r.credentialConnections)
        if (c) use.connections.append(c.data());
    return use;
}

WorkspaceSecret* ConnectionListModel::secretAt(int row) const {
    return row >= 0 && row < rows_.size() ? rows_.at(row).secret.data() : nullptr;
}

QString ConnectionListModel::headerAt(int row) const {
    return row >= 0 && row < rows_.size() ? rows_.at(row).header : QString();
}

// An empty result stands for success and also for a null connection or context, where nothing is
// done. closeTab may be empty. A tab closed here is not opened again if the save then fails.
std::optional<StoreError> ConnectionListModel::deleteConnection(Connection* connection, ModelContext* context,
                                                                const std::function<void(const QUuid&)>& closeTab) {
    if (!connection || !context) return std::nullopt;
    // The tab goes first, so no tab and no session record is left pointing at the object.
    if (closeTab) closeTab(connection->id());
    // Only the connection leaves; its relationships follow the store's delete rules and its
    // credential stays. A failed save is rolled back, which brings the connection back.
    return context->saveChange([&] { context->remove(connection); });
}

#include "moc_ConnectionListModel.cpp"

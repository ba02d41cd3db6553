/*
 * Turns the window's inputs into a two-level tree of sections and rows. setInputs() stores the
 * inputs, has makeSections() build the rows, and either resets the model or announces changed
 * data, depending on whether the rows differ. An index carries its place in the tree in its
 * internal id, which rowAt() and sectionAt() decode for data(), flags() and the typed lookups.
 * Rows hold only a kind, an item and a guarded object pointer; names, badges and marks are worked
 * out from the object and inputs_ when asked for. Expansion state lives apart from the tree, in
 * the app-group defaults.
 */
#include "sidebar/SidebarModel.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "common/text/UuidText.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionKind.h"
#include "library/LibraryOrder.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"

#include <QMimeData>

// Mixes in the same two members that operator== compares, so equal identities hash alike. A new
// member in the comparison belongs here too.
size_t qHash(const SidebarRowIdentity& identity, size_t seed) noexcept {
    return qHashMulti(seed, identity.item, identity.isSelected);
}

namespace {

// Top-level items carry this as their internal id; rows carry their section's position.
constexpr quintptr kSectionMarker = ~quintptr(0);

// The switch has no default, which lets a compiler warn when a LibraryFilter is added without a
// symbol; the empty string at the end is reached only by a value outside the listed cases.
QString filterSymbol(LibraryFilter filter) {
    switch (filter) {
    case LibraryFilter::all:
        return QStringLiteral("square.grid.2x2");
    case LibraryFilter::databases:
        return QStringLiteral("cylinder.split.1x2");
    case LibraryFilter::servers:
        return QStringLiteral("terminal");
    case LibraryFilter::fileServers:
        return QStringLiteral("folder");
    case LibraryFilter::cloudStorage:
        return QStringLiteral("cloud");
    case LibraryFilter::sourceControl:
        return QStringLiteral("arrow.triangle.branch");
    case LibraryFilter::recent:
        return QStringLiteral("clock");
    }
    return {};
}

}  // namespace

SidebarModel::SidebarModel(QObject* parent) : QAbstractItemModel(parent) { registerExpansionKeys(); }

// This list drives the registration of the expansion keys, while makeSections() spells out the
// display order itself. A new section has to be added in both places, or it appears without a
// registered key.
const QList<SidebarModel::Section>& SidebarModel::allSections() {
    static const QList<Section> all = {Section::favorites, Section::workspaces, Section::library,
                                       Section::access,    Section::automation, Section::tags};
    return all;
}

QString SidebarModel::title(Section section) {
    switch (section) {
    case Section::favorites:
        return QStringLiteral("Favorites");
    case Section::workspaces:
        return QStringLiteral("Workspaces");
    case Section::library:
        return QStringLiteral("Library");
    case Section::access:
        return QStringLiteral("Access");
    case Section::automation:
        return QStringLiteral("Automation");
    case Section::tags:
        return QStringLiteral("Tags");
    }
    return {};
}

// The key is built from the displayed title: Section::favorites gives
// "sidebar.expanded.favorites". Rewording or translating a title therefore also changes the key,
// and the state stored under the old one is no longer found.
QString SidebarModel::expansionKey(Section section) {
    return QStringLiteral("sidebar.expanded.") + title(section).toLower();
}

void SidebarModel::registerExpansionKeys() {
    for (Section s : allSections())
        OrvelPreferences::shared().registerKey({expansionKey(s), true, PreferenceRead::local});
}

bool SidebarModel::isExpanded(Section section) const {
    // An invalid variant means nothing is stored for the key, and the section counts as expanded.
    // Testing it first matters because toBool() on an invalid variant would give false.
    const QVariant v = appGroupDefaults().object(expansionKey(section));
    return v.isValid() ? v.toBool() : true;
}

// The old state is read before the write, since afterwards both would be equal and the signal
// would never fire. The value is written even when unchanged, so a section open by default gets an
// explicit stored true.
void SidebarModel::setExpanded(Section section, bool expanded) {
    const bool before = isExpanded(section);
    appGroupDefaults().setBool(expansionKey(section), expanded);
    if (before != expanded) Q_EMIT expansionChanged(section, expanded);
}

// inputs_ has to be replaced before makeSections(), which reads it. The lists hold plain pointers
// that badge() and favorites() follow long after this call, so the objects must stay alive until
// the next inputs replace them.
void SidebarModel::setInputs(const Inputs& inputs) {
    inputs_ = inputs;
    const QList<SectionRows> next = makeSections();
    // Rows compare by kind, item and object, not by name or count. A reset makes attached views
    // drop their selection and expansion state, so it is kept for changes in the rows themselves,
    // such as a new tag or a reordered favourite.
    if (next != sections_) {
        beginResetModel();
        sections_ = next;
        endResetModel();
    } else {
        // Same rows: badges, echo marks and stars may still have changed.
        for (int s = 0; s < sections_.size(); ++s) {
            // A dataChanged range must lie under one parent, so the section header and its rows
            // are announced separately. An empty section gets no second signal, as its last row
            // would be -1.
            const QModelIndex section = index(s, 0);
            Q_EMIT dataChanged(section, section);
            const int n = int(sections_.at(s).rows.size());
            if (n > 0) Q_EMIT dataChanged(index(0, 0, section), index(n - 1, 0, section));
        }
    }
    // Sent on both paths and only after sections_ is settled, so a listener can query the tree at
    // once.
    Q_EMIT changed();
}

// Null entries are skipped. The sort by name decides the row order of the Favorites section, so
// renaming a favourite can change the rows and lead to a reset.
QList<Connection*> SidebarModel::favorites() const {
    QList<Connection*> out;
    for (Connection* c : inputs_.allConnections)
        if (c && c->isFavorite()) out.append(c);
    LibraryOrder::sort(out, [](const Connection* c) { return c->name(); });
    return out;
}

QList<SidebarModel::Section> SidebarModel::sections() const {
    QList<Section> out;
    for (const SectionRows& s : sections_) out.append(s.section);
    return out;
}

// Looks the selected id up among the current favourites. A connection that is no longer marked, or
// one that belongs to no workspace, gives no echo.
std::optional<QUuid> SidebarModel::echoedWorkspaceID() const {
    if (!inputs_.selection || inputs_.selection->itemCase() != SidebarItem::Case::favorite) return std::nullopt;
    for (Connection* c : favorites()) {
        if (c->id() != inputs_.selection->id()) continue;
        if (Workspace* w = c->workspace()) return w->id();
        return std::nullopt;
    }
    return std::nullopt;
}

// Favourites come here in store order because the input list is walked directly, unlike in
// favorites(), which sorts by name.
QList<QUuid> SidebarModel::watchedIDs() const {
    QList<QUuid> out;
    for (Workspace* w : inputs_.workspaces) out.append(w->id());
    for (Tag* t : inputs_.tags) out.append(t->id());
    for (Connection* c : inputs_.allConnections)
        if (c->isFavorite()) out.append(c->id());
    return out;
}

// Child indexes store a section's position in this list, not its enum value. Without favourites,
// Workspaces sits at position 0; with at least one, it moves to 1.
QList<SidebarModel::SectionRows> SidebarModel::makeSections() const {
    QList<SectionRows> out;
    const QList<Connection*> favs = favorites();
    if (!favs.isEmpty()) {
        SectionRows s{Section::favorites, {}};
        for (Connection* c : favs) s.rows.append({RowKind::favorite, SidebarItem::favorite(c->id()), c});
        out.append(s);
    }
    SectionRows workspaces{Section::workspaces, {}};
    for (Workspace* w : inputs_.workspaces)
        workspaces.rows.append({RowKind::workspace, SidebarItem::workspace(w->id()), w});
    // The action row closes the section and has no item, so it has no identity and cannot equal a
    // selection. It also keeps the section from being empty: with no workspaces, this is its one
    // row. The tags section ends the same way.
    workspaces.rows.append({RowKind::newWorkspace, std::nullopt, nullptr});
    out.append(workspaces);
    SectionRows library{Section::library, {}};
    for (LibraryFilter f : allCases<LibraryFilter>())
        library.rows.append({RowKind::filter, SidebarItem::library(f), nullptr});
    out.append(library);
    out.append({Section::access,
                {{RowKind::access, SidebarItem::accounts(), nullptr},
                 {RowKind::access, SidebarItem::secrets(), nullptr},
                 {RowKind::access, SidebarItem::tunnels(), nullptr}}});
    out.append({Section::automation,
                {{RowKind::automation, SidebarItem::automationLog(), nullptr},
                 {RowKind::automation, SidebarItem::automationRequests(), nullptr}}});
    SectionRows tags{Section::tags, {}};
    for (Tag* t : inputs_.tags) tags.rows.append({RowKind::tag, SidebarItem::tag(t->id()), t});
    tags.rows.append({RowKind::newTag, std::nullopt, nullptr});
    out.append(tags);
    return out;
}

// Returns null for a section header, an index of another model or a position beyond the current
// rows. The pointer leads into sections_, so it must not be kept across setInputs().
const SidebarModel::Row* SidebarModel::rowAt(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this || index.internalId() == kSectionMarker) return nullptr;
    const auto s = qsizetype(index.internalId());
    if (s >= sections_.size() || index.row() >= sections_.at(s).rows.size()) return nullptr;
    return &sections_.at(s).rows.at(index.row());
}

int SidebarModel::badge(const Row& row) const {
    switch (row.kind) {
    case RowKind::workspace: {
        // The guarded pointer turns null when the workspace is deleted, and the row then counts 0
        // until the next inputs remove it.
        const auto* w = qobject_cast<Workspace*>(row.object.data());
        return w ? int(w->connections().size()) : 0;
    }
    case RowKind::filter: {
        int n = 0;
        // Dereferencing is sound because makeSections() gives each filter row a library item. Each
        // filter is counted on its own over all connections, so badges of different filters may
        // include the same connection and need not add up.
        const LibraryFilter f = *row.item->filter();
        for (Connection* c : inputs_.allConnections)
            if (matches(f, c->kindRaw(), c->lastUsed())) ++n;
        return n;
    }
    case RowKind::access:
        switch (row.item->itemCase()) {
        case SidebarItem::Case::accounts:
            return int(inputs_.credentials.size());
        case SidebarItem::Case::secrets:
            return int(inputs_.secrets.size());
        case SidebarItem::Case::tunnels:
            return int(inputs_.tunnels.size());
        default:
            return 0;
        }
    case RowKind::automation:
        // Calling an empty std::function throws, so the callback is tested first. The log row
        // falls through to 0.
        if (row.item->itemCase() == SidebarItem::Case::automationRequests && inputs_.pendingRequests)
            return inputs_.pendingRequests();
        return 0;
    case RowKind::tag: {
        const auto* t = qobject_cast<Tag*>(row.object.data());
        if (!t) return 0;
        int n = 0;
        for (Connection* c : inputs_.allConnections)
            if (t->appliesTo(c)) ++n;
        return n;
    }
    default:
        return 0;
    }
}

// Answers section for whatever rowAt() cannot resolve, an invalid index included. Use sectionAt()
// to tell a real header from no item.
SidebarModel::RowKind SidebarModel::rowKind(const QModelIndex& index) const {
    const Row* row = rowAt(index);
    return row ? row->kind : RowKind::section;
}

std::optional<SidebarModel::Section> SidebarModel::sectionAt(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return std::nullopt;
    // A header's section position is its own row; a child's is its internal id. For example, row 2
    // with internal id 1 is the third row of the second section shown.
    const qsizetype s = index.internalId() == kSectionMarker ? index.row() : qsizetype(index.internalId());
    if (s < 0 || s >= sections_.size()) return std::nullopt;
    return sections_.at(s).section;
}

std::optional<SidebarItem> SidebarModel::itemAt(const QModelIndex& index) const {
    const Row* row = rowAt(index);
    return row ? row->item : std::nullopt;
}

std::optional<SidebarRowIdentity> SidebarModel::identityAt(const QModelIndex& index) const {
    const Row* row = rowAt(index);
    if (!row || !row->item) return std::nullopt;
    return SidebarRowIdentity{*row->item, inputs_.selection == row->item};
}

// Like favoriteAt() and tagAt() below, gives null both for a row of another kind and for a row
// whose object has been deleted since the last inputs.
Workspace* SidebarModel::workspaceAt(const QModelIndex& index) const {
    const Row* row = rowAt(index);
    return row && row->kind == RowKind::workspace ? qobject_cast<Workspace*>(row->object.data()) : nullptr;
}

Connection* SidebarModel::favoriteAt(const QModelIndex& index) const {
    const Row* row = rowAt(index);
    return row && row->kind == RowKind::favorite ? qobject_cast<Connection*>(row->object.data()) : nullptr;
}

Tag* SidebarModel::tagAt(const QModelIndex& index) const {
    const Row* row = rowAt(index);
    return row && row->kind == RowKind::tag ? qobject_cast<Tag*>(row->object.data()) : nullptr;
}

// Invalid when the section is not shown, as for Favorites without a favourite.
QModelIndex SidebarModel::indexOf(Section section) const {
    for (int s = 0; s < sections_.size(); ++s)
        if (sections_.at(s).section == section) return index(s, 0);
    return {};
}

QModelIndex SidebarModel::indexOf(const SidebarItem& item) const {
    for (int s = 0; s < sections_.size(); ++s)
        for (int r = 0; r < sections_.at(s).rows.size(); ++r)
            if (sections_.at(s).rows.at(r).item == item) return index(r, 0, index(s, 0));
    return {};
}

// Finds the first row of that kind, which is exact for the action rows because each occurs once.
// RowKind::section never matches, since headers are not stored as rows.
QModelIndex SidebarModel::indexOf(RowKind kind) const {
    for (int s = 0; s < sections_.size(); ++s)
        for (int r = 0; r < sections_.at(s).rows.size(); ++r)
            if (sections_.at(s).rows.at(r).kind == kind) return index(r, 0, index(s, 0));
    return {};
}

// A null argument returns no error, which looks the same to the caller as a successful save.
std::optional<StoreError> SidebarModel::removeFromFavorites(Connection* connection, ModelContext* context) {
    if (!connection || !context) return std::nullopt;
    connection->setIsFavorite(false);
    std::optional<StoreError> error = context->save();
    // The store never wrote it, so the mark comes back rather than lingering unsaved.
    if (error) context->rollback();
    return error;
}

// Top-level indexes carry kSectionMarker and children their section's position: row 3 under
// index(1, 0) gets internal id 1. A parent without the marker is itself a row, and rows have no
// children.
QModelIndex SidebarModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (!parent.isValid()) return row < sections_.size() ? createIndex(row, 0, kSectionMarker) : QModelIndex();
    if (parent.internalId() != kSectionMarker || parent.row() >= sections_.size()) return {};
    if (row >= sections_.at(parent.row()).rows.size()) return {};
    return createIndex(row, 0, quintptr(parent.row()));
}

// Must rebuild exactly what index() creates for a section, or Qt would see two different parents.
// A child with internal id 2 yields row 2 with the marker, equal to index(2, 0).
QModelIndex SidebarModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == kSectionMarker) return {};
    return createIndex(int(child.internalId()), 0, kSectionMarker);
}

int SidebarModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return int(sections_.size());
    if (parent.internalId() != kSectionMarker || parent.row() >= sections_.size()) return 0;
    return int(sections_.at(parent.row()).rows.size());
}

int SidebarModel::columnCount(const QModelIndex&) const { return 1; }

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.model() != this) return {};
    if (index.internalId() == kSectionMarker) {
        if (index.row() >= sections_.size()) return {};
        if (role == Qt::DisplayRole) return title(sections_.at(index.row()).section);
        if (role == RowKindRole) return int(RowKind::section);
        return {};
    }
    const Row* row = rowAt(index);
    if (!row) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        switch (row->kind) {
        case RowKind::favorite:
            // Names are read from the object at each request. A rename that leaves the rows equal
            // reaches the view through the dataChanged signals in setInputs().
            if (auto* c = qobject_cast<Connection*>(row->object.data())) return c->name();
            return {};
        case RowKind::workspace:
            if (auto* w = qobject_cast<Workspace*>(row->object.data())) return w->name();
            return {};
        case RowKind::tag:
            if (auto* t = qobject_cast<Tag*>(row->object.data())) return t->name();
            return {};
        case RowKind::filter:
            // The global qualifier is needed because the member title(Section) hides the free
            // function inside this class.
            return ::title(*row->item->filter());
        case RowKind::access:
            switch (row->item->itemCase()) {
            case SidebarItem::Case::accounts:
                return QStringLiteral("Credentials");
            case SidebarItem::Case::secrets:
                return QStringLiteral("Secrets");
            // Stands for the tunnels row, the one access item left after the two cases above.
            default:
                return QStringLiteral("SSH Tunnels");
            }
        case RowKind::automation:
            return row->item->itemCase() == SidebarItem::Case::automationLog ? QStringLiteral("Automation Log")
                                                                             : QStringLiteral("Automation Requests");
        case RowKind::newWorkspace:
            return QStringLiteral("New Workspace\u2026");
        case RowKind::newTag:
            return QStringLiteral("New Tag\u2026");
        case RowKind::section:
            return {};
        }
        return {};
    case RowKindRole:
        return int(row->kind);
    case BadgeRole:
        return badge(*row);
    case SymbolRole:
        switch (row->kind) {
        case RowKind::filter:
            return filterSymbol(*row->item->filter());
        case RowKind::access:
            switch (row->item->itemCase()) {
            case SidebarItem::Case::accounts:
                return QStringLiteral("person.badge.key");
            case SidebarItem::Case::secrets:
                return QStringLiteral("key");
            default:
                return QStringLiteral("point.3.connected.trianglepath.dotted");
            }
        case RowKind::automation:
            return row->item->itemCase() == SidebarItem::Case::automationLog ? QStringLiteral("sparkles")
                                                                             : QStringLiteral("tray.full");
        case RowKind::newWorkspace:
        case RowKind::newTag:
            return QStringLiteral("plus");
        default:
            return QString();
        }
    case IsEchoedRole: {
        // The cast gives null for a row with another type of object or none, so only workspace
        // rows can be echoed. Ids are compared, not pointers.
        const auto* w = qobject_cast<Workspace*>(row->object.data());
        const std::optional<QUuid> echoed = echoedWorkspaceID();
        return row->kind == RowKind::workspace && w && echoed && *echoed == w->id();
    }
    case IsCurrentConnectionRole: {
        const auto* c = qobject_cast<Connection*>(row->object.data());
        return row->kind == RowKind::favorite && c && inputs_.selectedConnectionID &&
               *inputs_.selectedConnectionID == c->id();
    }
    case IsSelectedRole:
        // Two empty optionals compare equal, so without has_value() the action rows would read as
        // selected whenever nothing is selected.
        return row->item.has_value() && inputs_.selection == row->item;
    default:
        return {};
    }
}

// Headers and action rows are enabled but not selectable, so they react to clicks without becoming
// the selection. Favourites can be dragged and workspaces accept drops.
Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    if (index.internalId() == kSectionMarker) return Qt::ItemIsEnabled;
    const Row* row = rowAt(index);
    if (!row) return Qt::NoItemFlags;
    switch (row->kind) {
    case RowKind::newWorkspace:
    case RowKind::newTag:
        return Qt::ItemIsEnabled;
    case RowKind::favorite:
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    case RowKind::workspace:
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    default:
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }
}

QStringList SidebarModel::mimeTypes() const { return {QStringLiteral("text/plain")}; }

// Only the first favourite among the indexes is carried, as the text holds a single id. The new
// object passes to the caller; without a favourite the result is null and Qt's item views start no
// drag.
QMimeData* SidebarModel::mimeData(const QModelIndexList& indexes) const {
    for (const QModelIndex& index : indexes) {
        const Connection* c = favoriteAt(index);
        if (!c) continue;
        auto* data = new QMimeData;
        data->setText(uuidText(c->id()));
        return data;
    }
    return nullptr;
}

#include "moc_SidebarModel.cpp"

/*
 * Merges a fresh tree of rows into the one being shown and tells the view only about the
 * differences. setRows starts sync at a root node that has no row of its own; sync pairs the
 * children of one node with the fresh rows by key, removes, inserts or updates them, then goes
 * down into each pair. The rest of the model translates between indexes and nodes: an index
 * carries its node's address, and a node knows its parent and its place. Those places must be
 * right whenever a signal goes out, so each insertion or removal is followed by renumbering before
 * its end call.
 */
#include "scm/ui/GitChangeRows.h"

#include "widgets/ui/UiStyle.h"

#include <QFont>
#include <QSet>

struct GitChangeRows::Node {
    GitChangeRow row;  // its children live in `children`
    // Not owning: the parent owns this node through its `children`. It is null for the root alone.
    Node* parent = nullptr;
    int position = 0;  // its row under the parent
    // Held by pointer so that nodes keep their addresses when the vector shifts or grows; the
    // indexes held by the view point at them.
    std::vector<std::unique_ptr<Node>> children;

    void renumber() {
        for (size_t i = 0; i < children.size(); ++i) children[i]->position = int(i);
    }
};

// The side is part of the key because a partly staged file can be listed twice among the same
// siblings, as "file:staged:a.txt" and "file:changes:a.txt". A note's text is left out, so a new
// wording updates the same row.
QString GitChangeRow::key() const {
    const QString side = staged ? QStringLiteral("staged") : QStringLiteral("changes");
    switch (kind) {
    case Kind::section:
        return QStringLiteral("section:") + side;
    case Kind::note:
        return QStringLiteral("note");
    case Kind::file:
        return QStringLiteral("file:") + side + QLatin1Char(':') + path;
    case Kind::folder:
        return QStringLiteral("folder:") + side + QLatin1Char(':') + path;
    }
    return {};
}

bool GitChangeRow::sameLook(const GitChangeRow& other) const {
    return kind == other.kind && path == other.path && staged == other.staged && text == other.text &&
           count == other.count && action == other.action && entry == other.entry && flat == other.flat;
}

GitChangeRows::GitChangeRows(QObject* parent) : QAbstractItemModel(parent), m_root(std::make_unique<Node>()) {}

GitChangeRows::~GitChangeRows() = default;

// Copies a whole subtree. The row's own child list is emptied because the nodes take its place.
// The new node's position stays 0 until the caller renumbers the siblings it joins.
std::unique_ptr<GitChangeRows::Node> GitChangeRows::makeNode(const GitChangeRow& row, Node* parent) {
    auto node = std::make_unique<Node>();
    node->row = row;
    node->row.children.clear();
    node->parent = parent;
    for (const GitChangeRow& child : row.children) node->children.push_back(makeNode(child, node.get()));
    node->renumber();
    return node;
}

void GitChangeRows::setRows(const QList<GitChangeRow>& rows) { sync(m_root.get(), rows); }

// Keys must be unique among siblings. With A, B, C shown and A, D, C wanted, B is removed, A
// matches at 0, D is inserted at 1 because C stands there, and C then matches at 2.
void GitChangeRows::sync(Node* parent, const QList<GitChangeRow>& fresh) {
    const QModelIndex parentIndex = indexOf(parent);
    auto& children = parent->children;
    QSet<QString> freshKeys;
    for (const GitChangeRow& row : fresh) freshKeys.insert(row.key());
    // Rows that are gone, in runs from the end.
    for (int i = int(children.size()) - 1; i >= 0;) {
        if (freshKeys.contains(children[size_t(i)]->row.key())) {
            --i;
            continue;
        }
        // Grows the run downwards so that neighbours leave in one removal. Of a, b, c, d with only
        // a staying, i is 3 and first becomes 1; rows 1 to 3 go at once and the scan resumes at 0.
        int first = i;
        while (first > 0 && !freshKeys.contains(children[size_t(first - 1)]->row.key())) --first;
        beginRemoveRows(parentIndex, first, i);
        children.erase(children.begin() + first, children.begin() + i + 1);
        parent->renumber();
        endRemoveRows();
        i = first - 1;
    }
    // The rows that stay keep their order in the new rows; should they not, they are made anew.
    QStringList kept;
    for (const auto& child : children) kept.append(child->row.key());
    QStringList wanted;
    const QSet<QString> keptKeys(kept.cbegin(), kept.cend());
    for (const GitChangeRow& row : fresh) {
        if (keptKeys.contains(row.key())) wanted.append(row.key());
    }
    // The loop below can insert but not move. If a, b are shown and b, a wanted, this level is
    // emptied and refilled, which costs these rows their selection and widgets.
    if (kept != wanted && !children.empty()) {
        beginRemoveRows(parentIndex, 0, int(children.size()) - 1);
        children.clear();
        endRemoveRows();
    }
    for (int i = 0; i < fresh.size(); ++i) {
        const GitChangeRow& row = fresh[i];
        // Kept rows are in the wanted order by now, so a different key in this slot means the
        // fresh row is new.
        if (size_t(i) < children.size() && children[size_t(i)]->row.key() == row.key()) {
            Node* node = children[size_t(i)].get();
            if (!node->row.sameLook(row)) {
                node->row = row;
                node->row.children.clear();
                const QModelIndex at = index(i, 0, parentIndex);
                Q_EMIT dataChanged(at, at);
            }
            // Runs even when the row looks the same, since sameLook leaves out the children: a
            // folder may keep its count while its files change.
            sync(node, row.children);
            continue;
        }
        beginInsertRows(parentIndex, i, i);
        children.insert(children.begin() + i, makeNode(row, parent));
        parent->renumber();
        endInsertRows();
    }
}

// The pointer leads into the model's own node and holds only until a later setRows removes that
// row.
const GitChangeRow* GitChangeRows::row(const QModelIndex& index) const {
    Node* node = nodeOf(index);
    return node == m_root.get() ? nullptr : &node->row;
}

GitChangeRows::Node* GitChangeRows::nodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : m_root.get();
}

QModelIndex GitChangeRows::indexOf(Node* node) const {
    if (!node || node == m_root.get()) return {};
    return createIndex(node->position, 0, node);
}

QModelIndex GitChangeRows::index(int row, int column, const QModelIndex& parent) const {
    Node* node = nodeOf(parent);
    if (column != 0 || row < 0 || size_t(row) >= node->children.size()) return {};
    return createIndex(row, 0, node->children[size_t(row)].get());
}

QModelIndex GitChangeRows::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    return indexOf(static_cast<Node*>(child.internalPointer())->parent);
}

int GitChangeRows::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    return int(nodeOf(parent)->children.size());
}

int GitChangeRows::columnCount(const QModelIndex&) const { return 1; }

// Only a note is painted from these roles. Other rows give no display text, as their content is
// shown by widgets laid over them; accessibility still gets a file's path or a title.
QVariant GitChangeRows::data(const QModelIndex& index, int role) const {
    const GitChangeRow* row = this->row(index);
    if (!row) return {};
    const bool note = row->kind == GitChangeRow::Kind::note;
    switch (role) {
    case pathRole:
        return row->kind == GitChangeRow::Kind::file || row->kind == GitChangeRow::Kind::folder ? QVariant(row->path)
                                                                                                : QVariant();
    case stagedRole:
        return row->kind == GitChangeRow::Kind::file || row->kind == GitChangeRow::Kind::folder ? QVariant(row->staged)
                                                                                                : QVariant();
    case kindRole:
        return int(row->kind);
    case Qt::AccessibleTextRole:
        return note ? QVariant() : QVariant(row->kind == GitChangeRow::Kind::file ? row->path : row->text);
    case Qt::DisplayRole:
        return note ? QVariant(row->text) : QVariant();
    case Qt::FontRole:
        return note ? QVariant(UiStyle::font(11)) : QVariant();
    case Qt::ForegroundRole:
        return note && m_noteColour.isValid() ? QVariant(m_noteColour) : QVariant();
    default:
        return {};
    }
}

Qt::ItemFlags GitChangeRows::flags(const QModelIndex& index) const {
    const GitChangeRow* row = this->row(index);
    if (!row) return Qt::NoItemFlags;
    if (row->kind == GitChangeRow::Kind::file || row->kind == GitChangeRow::Kind::folder)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return Qt::ItemIsEnabled;
}

#include "moc_GitChangeRows.cpp"

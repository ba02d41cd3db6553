#include "database/tab/DatabaseTabModel.h"
#include "database/tab/DatabaseTabTesting.h"
#include "database/tree/DatabaseTree.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "library/archive/SampleLibrary.h"

namespace {

// The last component of a path ("app.db" of "/data/app.db/"); "" for "".
QString tabSchemaLastComponent(QString path) {
    while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    if (path == QLatin1String("/")) return path;
    return path.mid(path.lastIndexOf(u'/') + 1);
}

bool tabSchemaInside(const QObject* node, const QObject* tree) {
    for (const QObject* o = node; o; o = o->parent())
        if (o == tree) return true;
    return false;
}

// Calls `done` once: when told to, or when the last holder lets go (the node it waited on was
// deleted first), so an attempt waiting on it always ends.
class TabSchemaFinish {
public:
    explicit TabSchemaFinish(std::function<void()> done) : done_(std::move(done)) {}
    ~TabSchemaFinish() { finish(); }
    void finish() {
        if (auto done = std::exchange(done_, nullptr)) done();
    }

private:
    std::function<void()> done_;
};

}  // namespace

DatabaseTree* DatabaseTabModel::buildTree(const std::shared_ptr<const SQLSession>& session, const QString& database) {
    const ConnectionFields fields = connection_ ? connection_->fields() : ConnectionFields{};
    std::optional<QString> rootTitle;
    if (engine_->usesDatabaseFile()) {
        const QString name = tabSchemaLastComponent(fields.path.value_or(QString()));
        if (!name.isEmpty()) rootTitle = name;
    }
    auto* tree = new DatabaseTree(*engine_, session, database, rootTitle, this);
    tree->setIsSample(SampleLibrary::isSample(connection_ ? std::optional(connection_->id()) : std::nullopt, fields));
    tree->buildRoots();
    if (connectionState_.dbTree()) oldTrees_.append(connectionState_.dbTree());
    connectionState_.setDbTree(tree);
    releaseOldTrees();
    return tree;
}

void DatabaseTabModel::releaseOldTrees() {
    QList<QPointer<DatabaseTree>> kept;
    for (const QPointer<DatabaseTree>& tree : std::as_const(oldTrees_)) {
        if (!tree) continue;
        if (selectedNode_ && tabSchemaInside(selectedNode_, tree))
            kept.append(tree);
        else
            tree->deleteLater();
    }
    oldTrees_ = kept;
}

void DatabaseTabModel::selectFirstTable(DatabaseTree* tree, std::function<void()> done) {
    auto finish = std::make_shared<TabSchemaFinish>(std::move(done));
    if (!tree || tree->roots().isEmpty()) return;
    DBNode* root = tree->roots().first();
    root->setExpanded(true);
    DBNode* tables = nullptr;
    for (DBNode* child : root->children().value_or(QList<DBNode*>{})) {
        if (child->kind() == DBNodeKind::ofSection(DBSection::tables)) {
            tables = child;
            break;
        }
    }
    if (!tables) return;
    tables->setExpanded(true);
    tree->loadChildrenIfNeeded(tables);
    const auto selectIn = [tab = QPointer<DatabaseTabModel>(this), finish](DBNode* section) {
        // A statement or page the person started once the session was ready owns the tab: opening
        // the first table over it would take its result, and the run's reply would be dropped.
        if (tab && !tab->running()) {
            const auto& children = section->children();
            if (children && !children->isEmpty()) {
                DBNode* first = children->first();
                tab->setSelectedID(first->id());
                tab->setSelectedNode(first);
                tab->setMode(DetailMode::content);
                tab->loadDetail();
                tab->releaseOldTrees();
            } else {
                // A probe to start from; what the person typed stays.
                if (tab->queryMode().query().isEmpty()) tab->queryMode().setQuery(QStringLiteral("SELECT 1"));
                tab->setMode(DetailMode::query);
            }
        }
        finish->finish();
    };
    if (!tables->isLoading()) {
        selectIn(tables);
        return;
    }
    // The section is the context: deleted first, the wait ends with it (finish lets go).
    auto wait = std::make_shared<QMetaObject::Connection>();
    *wait = QObject::connect(tables, &DBNode::loadingChanged, tables, [tables, selectIn, wait] {
        if (tables->isLoading()) return;
        QObject::disconnect(*wait);
        selectIn(tables);
    });
}

void DatabaseTabModel::selectionChanged(const std::optional<QUuid>& id) {
    if (search_.revealingSearchHit()) {
        // The reveal has shown its object already.
        search_.setRevealingSearchHit(false);
        return;
    }
    if (!id || !connectionState_.dbTree()) return;
    DBNode* found = node(*id, connectionState_.dbTree()->roots());
    if (!found) return;
    const std::optional<QString> path = objectPathOf(found);
    if (!path) return;
    const std::optional<QString> shown = objectPathOf(selectedNode_);
    if (!shown || *shown != *path) resetObjectState();
    setSelectedNode(found);
    loadDetail();
    releaseOldTrees();
}

DBNode* DatabaseTabModel::node(const QUuid& id, const QList<DBNode*>& nodes) {
    for (DBNode* n : nodes) {
        if (!n) continue;
        if (n->id() == id) return n;
        if (n->children())
            if (DBNode* inside = node(id, *n->children())) return inside;
    }
    return nullptr;
}

void DatabaseTabModel::resetObjectState() {
    if (hasStagedEdits()) {
        edits_.setPendingCellEdits({});
        edits_.setPendingInsertRows({});
        edits_.setPendingDeleteRows({});
    }
    edits_.setApplyError(std::nullopt);
    structure_.setPendingDDLOps({});
    structure_.setDdlError(std::nullopt);
    // A sheet or confirmation asked for on the old object must not come back on the new one.
    structure_.setDdlConfirm(std::nullopt);
    structure_.setEditingColumn(std::nullopt);
    structure_.setShowAddColumn(false);
    structure_.setShowAddIndex(false);
    structure_.setShowAddForeignKey(false);
    browser_.setPageOffset(0);
    browser_.setTotalRows(std::nullopt);
    browser_.setCountedObject(std::nullopt);
    browser_.setSortColumn(std::nullopt);
    browser_.setSortAscending(true);
    setResult(std::nullopt);
}

std::optional<QString> DatabaseTabModel::objectPathOf(DBNode* node) const {
    if (!node) return std::nullopt;
    if (const auto op = DatabaseTabTesting::operations().objectPath) return op(*this, node);
    return node->objectPath();
}

void DatabaseTabModel::loadDetail() {
    const std::optional<QString> path = objectPathOf(selectedNode_);
    if (!path) return;
    switch (mode_) {
    case DetailMode::structure:
        structure_.loadColumns(*path);
        structure_.loadStructureExtra(structure_.structureExtra());
        break;
    case DetailMode::content:
        browser_.browse(*path, false);
        break;
    case DetailMode::query:
        // Text in the editor is the person's: left alone, and nothing runs.
        if (queryMode_.query().isEmpty()) queryMode_.setQuery(browser_.pageStatement(*path));
        break;
    case DetailMode::history:
        queryMode_.loadHistory();
        break;
    }
}

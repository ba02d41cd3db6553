/*
 * Turns the flat result of a folder comparison into the rows of a collapsible tree and keeps the
 * state around it: filter, collapsed folders, selection and list height. Rows are never stored:
 * each request filters the items, builds a temporary tree and flattens it, so a change of state
 * needs only changed(). Selecting an item starts a byte-level comparison of its two files on a
 * worker, and the result comes back through CoreCallExecutor. A result counts only while its id is
 * still the selected one, so the selection must be set before a load starts.
 */
#include "compare/FolderComparisonModel.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/text/FileNameOrder.h"
#include "common/prefs/PreferencesHub.h"
#include "compare/CompareEditState.h"
#include "compare/CompareEngine.h"
#include "compare/FolderComparisonModelTesting.h"
#include "connect/CoreCallExecutor.h"

#include <QMutex>
#include <QtConcurrent/QtConcurrentRun>

#include <map>
#include <memory>

namespace {

// Guards the gate below, which a test sets on its own thread while load workers read it.
QMutex folderLoadGateMutex;
std::function<void(const QString&)> folderLoadGate;

// One folder level, built afresh by nodes(). The map owns the child folders, and files holds only
// the items directly at this level.
struct FolderTree {
    // Sorted once per level when the rows are emitted.
    std::map<QString, std::unique_ptr<FolderTree>> folders;
    QList<CompareItem> files;
};

// Derives a folder's status from every file beneath it, at any depth. One unreadable file outranks
// the rest; otherwise a single shared status is passed up, and any mixture is Changed, even
// Identical with OnlyLeft. An empty list would pass the first all() as Identical, but nodes()
// creates a folder only on the way to a file.
CompareStatus folderStatus(const FolderTree& folder) {
    QList<CompareStatus> statuses;
    std::function<void(const FolderTree&)> collect = [&](const FolderTree& f) {
        for (const CompareItem& item : f.files) statuses.append(item.status);
        for (const auto& [name, child] : f.folders) collect(*child);
    };
    collect(folder);
    const auto all = [&](CompareStatus status) {
        return std::all_of(statuses.cbegin(), statuses.cend(), [status](CompareStatus s) { return s == status; });
    };
    if (std::find(statuses.cbegin(), statuses.cend(), CompareStatus::Unreadable) != statuses.cend())
        return CompareStatus::Unreadable;
    if (all(CompareStatus::Identical)) return CompareStatus::Identical;
    if (all(CompareStatus::OnlyLeft)) return CompareStatus::OnlyLeft;
    if (all(CompareStatus::OnlyRight)) return CompareStatus::OnlyRight;
    return CompareStatus::Changed;
}

// Appends the rows depth first, subfolders before files at each level. For "src/ui/a.cpp" this
// gives "src/" at depth 0, "src/ui/" at depth 1 and the file at depth 2.
void emitRows(const FolderTree& folder, int depth, const QString& prefix, const QSet<QString>& collapsed,
              QList<CompareNode>& out) {
    QStringList names;
    for (const auto& [name, child] : folder.folders) names.append(name);
    const FileNameOrder order(FileNameOrder::Ties::byText);
    std::sort(names.begin(), names.end(), order);
    for (const QString& name : names) {
        const FolderTree& child = *folder.folders.at(name);
        const QString path = prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;
        // The trailing slash keeps a folder's id apart from that of a file with the same path, and
        // it is the form the collapsed set must hold.
        const QString id = path + QLatin1Char('/');
        // The status comes from the filtered tree, collapsed or not. A folder with one OnlyLeft
        // and one Identical file reads Only in A while identical files are hidden, and Changed
        // once they are shown.
        out.append({id, name, depth, std::nullopt, folderStatus(child), true});
        if (!collapsed.contains(id)) emitRows(child, depth + 1, path, collapsed, out);
    }
    QList<CompareItem> files = folder.files;
    // Files at one level share their folder prefix, so ordering by the whole path orders them by
    // name.
    std::sort(files.begin(), files.end(),
              [&](const CompareItem& a, const CompareItem& b) { return order(a.relativePath, b.relativePath); });
    for (const CompareItem& item : files) {
        const QString name =
            CompareEngine::shownPath(item.relativePath.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty));
        // The id stays the raw relative path, because selectedItem() matches on it; only the name
        // goes through shownPath.
        out.append({item.relativePath, name, depth, item, item.status, false});
    }
}

bool passesIdentical(const CompareItem& item, bool showIdentical) {
    return showIdentical || item.status != CompareStatus::Identical;
}

}  // namespace

void setFolderComparisonLoadGateForTesting(std::function<void(const QString&)> gate) {
    // The same lock is taken by the worker that copies the gate, so it never sees a half-assigned
    // function.
    QMutexLocker lock(&folderLoadGateMutex);
    folderLoadGate = std::move(gate);
}

size_t qHash(const CompareNode& node, size_t seed) noexcept {
    // A folder row has no item and contributes 0 in its place.
    return qHashMulti(seed, node.id, node.name, node.depth, node.item ? qHash(*node.item) : size_t(0), int(node.status),
                      node.hasChildren);
}

namespace FolderComparisonRows {

bool nameLess(const QString& a, const QString& b) { return FileNameOrder(FileNameOrder::Ties::byText)(a, b); }

QList<CompareItem> visibleItems(const QList<CompareItem>& items, const QString& exclude, bool showIdentical) {
    const QStringList patterns = CompareEngine::excludePatterns(exclude);
    QList<CompareItem> out;
    for (const CompareItem& item : items) {
        if (passesIdentical(item, showIdentical) && !CompareEngine::isExcluded(item.relativePath, patterns))
            out.append(item);
    }
    return out;
}

// Counts what the exclude patterns alone remove. An identical file already hidden by the toggle is
// not counted, so this and the size of visibleItems() add up to the items the toggle lets through.
int hiddenCount(const QList<CompareItem>& items, const QString& exclude, bool showIdentical) {
    const QStringList patterns = CompareEngine::excludePatterns(exclude);
    return int(std::count_if(items.cbegin(), items.cend(), [&](const CompareItem& item) {
        return passesIdentical(item, showIdentical) && CompareEngine::isExcluded(item.relativePath, patterns);
    }));
}

QList<CompareNode> nodes(const QList<CompareItem>& visible, const QSet<QString>& collapsed) {
    FolderTree root;
    for (const CompareItem& item : visible) {
        const QStringList pieces = item.relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        FolderTree* at = &root;
        // Stops before the last piece, which is the file name: "a/b/c.txt" walks into a, then b,
        // and a path without a slash stays at the root.
        for (qsizetype k = 0; k + 1 < pieces.size(); ++k) {
            auto& slot = at->folders[pieces[k]];
            if (!slot) slot = std::make_unique<FolderTree>();
            at = slot.get();
        }
        at->files.append(item);
    }
    QList<CompareNode> out;
    emitRows(root, 0, QString(), collapsed, out);
    return out;
}

QString summary(const CompareCounts& counts, int hidden) {
    QString text = QString::number(counts.changed) + QStringLiteral(" changed, ") + QString::number(counts.onlyLeft) +
                   QStringLiteral(" only in A, ") + QString::number(counts.onlyRight) + QStringLiteral(" only in B, ") +
                   QString::number(counts.identical) + QStringLiteral(" identical");
    // The excluded part appears from one upwards, as in "2 changed, 1 only in A, 0 only in B, 5
    // identical · 3 excluded".
    if (hidden >= 1) text += QStringLiteral(" \u00B7 ") + QString::number(hidden) + QStringLiteral(" excluded");
    return text;
}

std::pair<QString, QString> emptyMessage(const CompareCounts& counts, int hidden) {
    if (counts.changed + counts.onlyLeft + counts.onlyRight == 0)
        return {QStringLiteral("The folders are identical"),
                QString::number(counts.identical) +
                    (counts.identical == 1 ? QStringLiteral(" file") : QStringLiteral(" files")) +
                    QStringLiteral(" compared, byte for byte.")};
    return {QStringLiteral("Nothing to show"), QStringLiteral("Every difference is excluded by the filter (") +
                                                   QString::number(hidden) + QStringLiteral(" hidden).")};
}

QString statusTitle(CompareStatus status) {
    // Without a default label, a compiler that checks enum switches can point out a status added
    // later; a value outside the enum falls through to an empty string.
    switch (status) {
    case CompareStatus::Identical:
        return QStringLiteral("Identical");
    case CompareStatus::Changed:
        return QStringLiteral("Changed");
    case CompareStatus::OnlyLeft:
        return QStringLiteral("Only in A");
    case CompareStatus::OnlyRight:
        return QStringLiteral("Only in B");
    case CompareStatus::Unreadable:
        return QStringLiteral("Unreadable");
    }
    return {};
}

QString statusSymbol(CompareStatus status) {
    switch (status) {
    case CompareStatus::Identical:
        return QStringLiteral("equal");
    case CompareStatus::Changed:
        return QStringLiteral("pencil");
    case CompareStatus::OnlyLeft:
        return QStringLiteral("arrow.left");
    case CompareStatus::OnlyRight:
        return QStringLiteral("arrow.right");
    case CompareStatus::Unreadable:
        return QStringLiteral("exclamationmark.triangle");
    }
    return {};
}

// Leaves 200 for the rest of the view but never goes below 120: a view of 700 allows 500, one of
// 250 allows 120.
double maximumListHeight(double viewHeight) { return std::max(viewHeight - 200, 120.0); }

// Without a drag the height follows the rows, up to 320: 5 rows give 5 * 24 + 72 = 192, 11 rows
// would give 336 and are cut to 320. No rows count as one, and the resulting 96 is raised to 100.
// The view's maximum is applied last, so a dragged height is also cut when the view shrinks.
double listHeight(std::optional<double> dragged, int rowCount, double viewHeight) {
    const double wanted = dragged ? *dragged : std::min(std::max(rowCount, 1) * 24.0 + 72, 320.0);
    return std::min(maximumListHeight(viewHeight), std::max(wanted, 100.0));
}

// The maximum wins over the floor of 100 if a caller passes a smaller one.
double draggedHeight(double proposed, double maximum) { return std::min(maximum, std::max(proposed, 100.0)); }

}  // namespace FolderComparisonRows

FolderComparisonModel::FolderComparisonModel(CompareSession session, DefaultsSuite& suite,
                                             QPointer<CompareEditState> editState, QObject* parent)
    : QObject(parent), m_session(std::move(session)), m_suite(suite), m_editState(std::move(editState)) {
    // A session in any other mode leaves the items and counts as they were initialised.
    if (const auto* folder = std::get_if<FolderComparison>(&m_session.mode)) {
        m_items = folder->items;
        m_counts = folder->counts;
    }
    // exclude() reads the suite on each call, so passing the hub's signal on as changed() is
    // enough for views to pick up a new filter.
    connect(&PreferencesHub::instance(), &PreferencesHub::orvelPreferencesDidChange, this,
            &FolderComparisonModel::changed);
    connect(&PreferencesHub::instance(), &PreferencesHub::orvelPreferencesDidChangeExternally, this,
            &FolderComparisonModel::changed);
}

void FolderComparisonModel::setItems(const QList<CompareItem>& items, const CompareCounts& counts) {
    m_items = items;
    m_counts = counts;
    Q_EMIT changed();
    // The selection outlives the new items. If its item is still listed it is compared again; if
    // not, the shown comparison is cleared.
    loadComparison(m_selection);
}

void FolderComparisonModel::setShowIdentical(bool on) {
    if (on == m_showIdentical) return;
    m_showIdentical = on;
    Q_EMIT changed();
}

QString FolderComparisonModel::exclude() const {
    return m_suite.string(QString::fromLatin1(FolderComparisonRows::excludeKey)).value_or(QString());
}

// Emits nothing itself: changed() comes back through the hub connections made in the constructor.
void FolderComparisonModel::setExclude(const QString& text) {
    m_suite.setString(QString::fromLatin1(FolderComparisonRows::excludeKey), text);
    PreferencesHub::instance().postDidChange();
}

void FolderComparisonModel::toggleCollapsed(const QString& id) {
    // remove() reports whether the id was present, so one lookup decides between expanding and
    // collapsing. Ids are not pruned when items change, so a folder that returns is still
    // collapsed.
    if (!m_collapsed.remove(id)) m_collapsed.insert(id);
    Q_EMIT changed();
}

QList<CompareItem> FolderComparisonModel::visibleItems() const {
    return FolderComparisonRows::visibleItems(m_items, exclude(), m_showIdentical);
}

int FolderComparisonModel::hiddenCount() const {
    return FolderComparisonRows::hiddenCount(m_items, exclude(), m_showIdentical);
}

QList<CompareNode> FolderComparisonModel::nodes() const {
    return FolderComparisonRows::nodes(visibleItems(), m_collapsed);
}

// The counts are those handed in with the items; only the excluded number follows the current
// filter.
QString FolderComparisonModel::summary() const { return FolderComparisonRows::summary(m_counts, hiddenCount()); }

double FolderComparisonModel::listHeight(double viewHeight) const {
    // Builds the whole row list just to count it, so the cost grows with the number of items.
    return FolderComparisonRows::listHeight(m_dragged, int(nodes().size()), viewHeight);
}

void FolderComparisonModel::setListHeight(double proposed, double maximum) {
    m_dragged = FolderComparisonRows::draggedHeight(proposed, maximum);
    Q_EMIT changed();
}

// Searches all items, not the visible ones, so filtering out the selected file does not end its
// comparison. A folder's id matches no item and gives none.
std::optional<CompareItem> FolderComparisonModel::selectedItem() const {
    if (!m_selection) return std::nullopt;
    for (const CompareItem& item : m_items) {
        if (item.relativePath == *m_selection) return item;
    }
    return std::nullopt;
}

QString FolderComparisonModel::leftPath(const CompareItem& item) const {
    // Adds the separator only when it is missing, so a root of "/" does not produce a double
    // slash.
    return m_session.left + (m_session.left.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) +
           item.relativePath;
}

QString FolderComparisonModel::rightPath(const CompareItem& item) const {
    return m_session.right + (m_session.right.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) +
           item.relativePath;
}

void FolderComparisonModel::select(const std::optional<QString>& id) {
    if (id == m_selection) return;
    // The closure goes to the edit state, which may outlive this model, so it checks a guarded
    // pointer instead of relying on this.
    QPointer<FolderComparisonModel> self(this);
    const auto apply = [self, id] {
        if (!self) return;
        // Must come before loadComparison(), which finds its item through m_selection and not
        // through the id it is given.
        self->m_selection = id;
        Q_EMIT self->selectionChanged();
        self->loadComparison(id);
    };
    if (m_editState)
        m_editState->proceed(QStringLiteral("switching files"), apply);
    else
        apply();
    // A refused switch leaves the old selection; the view shows it again.
    if (m_selection != id) Q_EMIT selectionChanged();
}

void FolderComparisonModel::rescan() { Q_EMIT rescanRequested(); }

void FolderComparisonModel::loadComparison(const std::optional<QString>& id) {
    const auto item = selectedItem();
    if (!id || !item) {
        // Announces the clearing only if something was shown. When another file is selected
        // instead, the previous comparison stays in place until the new result arrives.
        if (m_selectedComparison) {
            m_selectedComparison.reset();
            Q_EMIT comparisonChanged();
        }
        return;
    }
    // A side is read only where the item has a size; the engine bounds every read.
    const std::optional<QString> left = item->leftSize ? std::optional<QString>(leftPath(*item)) : std::nullopt;
    // A file present only on the left has no right size, so that side is passed as absent.
    const std::optional<QString> right = item->rightSize ? std::optional<QString>(rightPath(*item)) : std::nullopt;
    const QString relativePath = item->relativePath;
    // The worker captures copies only and never touches the model, which may change or go away
    // meanwhile.
    const auto future = QtConcurrent::run([left, right, relativePath] {
        std::function<void(const QString&)> gate;
        {
            QMutexLocker lock(&folderLoadGateMutex);
            // Copied under the lock but called outside it, so a gate that blocks one load does not
            // hold up other workers or the setter.
            gate = folderLoadGate;
        }
        if (gate) gate(relativePath);
        return CompareEngine::compareFilePair(left, right);
    });
    CoreCallExecutor::deliver(future, this, [this, id](const FileComparison& comparison) {
        // Drops the result if the selection moved on during the load or the item has left the
        // list; loadDropped() is then the only signal.
        if (m_selection != id || !selectedItem()) {
            Q_EMIT loadDropped();
            return;
        }
        m_selectedComparison = comparison;
        Q_EMIT comparisonChanged();
    });
}

#include "moc_FolderComparisonModel.cpp"

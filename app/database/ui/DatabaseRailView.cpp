/*
 * Lists a database's node tree lazily as item-model rows, paints those rows and keeps a tree view,
 * the node objects and the tab's selection in step. The model caches which rows it has reported
 * for each node it was asked about and updates that cache only between the begin and end row
 * signals, so the view never sees rows change unannounced. Opening a row sets the node's flag; the
 * node's signal then queues the load, and the result comes back as a row change that replaces the
 * placeholder. The rail reapplies open state and selection after each insert or reset, since new
 * rows start closed and unselected in the view.
 */
#include "database/ui/DatabaseRailView.h"

#include "common/threads/QueuedCall.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/tree/DBNode.h"
#include "database/tree/DatabaseTree.h"
#include "database/ui/DatabaseSearchField.h"
#include "database/ui/DatabaseSearchResults.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QStackedWidget>
#include <QTextLayout>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

using Placeholder = DBNodeTreeModel::Placeholder;

// A placeholder row has no node of its own, so its index carries the owning node's address with
// this bit set. DBNode is a QObject, whose alignment leaves the lowest address bit zero, so the
// bit tells the two kinds of row apart. It must be masked off before the value is used as a
// pointer.
constexpr quintptr railPlaceholderBit = 1;

// Names not in the list, the empty one included, get the palette's secondary colour, so a row is
// still drawn with a usable tint.
QColor railTint(const QString& name, const QPalette& palette) {
    if (name == QLatin1String("orange")) return UiStyle::orange();
    if (name == QLatin1String("gray")) return UiStyle::grey();
    if (name == QLatin1String("blue")) return UiStyle::blue();
    if (name == QLatin1String("purple")) return UiStyle::purple();
    if (name == QLatin1String("green")) return UiStyle::green();
    if (name == QLatin1String("yellow")) return UiStyle::yellow();
    if (name == QLatin1String("teal")) return QColor(48, 176, 199);
    if (name == QLatin1String("pink")) return QColor(255, 45, 85);
    return UiStyle::secondary(palette);
}

QString railPlaceholderText(const DBNode& node, Placeholder p) {
    switch (p) {
    case Placeholder::loading:
        return QStringLiteral("Loading…");
    case Placeholder::empty:
        return QStringLiteral("Empty");
    case Placeholder::error:
        return node.loadError().value_or(QString());
    case Placeholder::none:
        break;
    }
    return {};
}

}  // namespace

// ---- the item model ----

DBNodeTreeModel::DBNodeTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

// Goes by the kind alone, not by whether children exist, so a table that has not been loaded can
// still be opened.
bool DBNodeTreeModel::isExpandable(const DBNode& node) {
    switch (node.kind().kind) {
    case DBNodeKind::database:
    case DBNodeKind::section:
    case DBNodeKind::folder:
    case DBNodeKind::table:
    case DBNodeKind::view:
        return true;
    default:
        return false;
    }
}

// Children win over state: a node with listed children shows them even while it reloads or after a
// reload failed. An empty list reads as "Empty" unless an error is set. A node with no list that
// is neither loading nor failed gives none, which means no rows at all.
DBNodeTreeModel::Placeholder DBNodeTreeModel::placeholderOf(const DBNode& node) {
    if (const auto& children = node.children()) {
        if (!children->isEmpty()) return Placeholder::none;
        return node.loadError() ? Placeholder::error : Placeholder::empty;
    }
    if (node.isLoading()) return Placeholder::loading;
    if (node.loadError()) return Placeholder::error;
    return Placeholder::none;
}

// Rebuilds everything from the given tree, or empties the model on null. It also runs for the same
// tree when its roots change, so the old connections are cut first; otherwise each pass would add
// another set.
void DBNodeTreeModel::setTree(DatabaseTree* tree) {
    beginResetModel();
    // Must come before watched_ is cleared, as that set is the only record of which nodes are
    // connected.
    for (DBNode* n : std::as_const(watched_)) disconnect(n, nullptr, this, nullptr);
    if (tree_) disconnect(tree_, nullptr, this, nullptr);
    watched_.clear();
    shapes_.clear();
    parents_.clear();
    tree_ = tree;
    roots_ = tree ? tree->roots() : QList<DBNode*>{};
    for (DBNode* root : std::as_const(roots_)) watch(root);
    if (tree) {
        connect(tree, &DatabaseTree::rootsChanged, this, [this] { setTree(tree_); });
        // Reset before the nodes go: a QObject's children die after its destroyed signal.
        connect(tree, &QObject::destroyed, this, [this] { setTree(nullptr); });
    }
    endResetModel();
}

// Reads the node as it is now and leaves the cache alone, so nodeChanged can compare it with what
// the view was told. Children are filled in only when there is no placeholder, so a shape is
// either one placeholder row or a list of nodes.
DBNodeTreeModel::Shape DBNodeTreeModel::liveShape(DBNode* node) const {
    Shape s;
    if (!node || !isExpandable(*node)) return s;
    s.placeholder = placeholderOf(*node);
    if (s.placeholder == Placeholder::none && node->children()) s.children = *node->children();
    return s;
}

// The first request for a node fixes the rows reported for it, records it as parent of each child
// and starts watching them. Later requests get the cached answer even if the node has moved on,
// until nodeChanged announces the difference. The reference points into the hash, so use it before
// anything else can add or remove a shape.
const DBNodeTreeModel::Shape& DBNodeTreeModel::shapeOf(DBNode* node) const {
    auto it = shapes_.find(node);
    if (it != shapes_.end()) return *it;
    Shape s = liveShape(node);
    for (DBNode* child : std::as_const(s.children)) {
        parents_.insert(child, node);
        watch(child);
    }
    watch(node);
    return *shapes_.insert(node, s);
}

void DBNodeTreeModel::watch(DBNode* node) const {
    // These connections go to lambdas, which Qt cannot check for duplicates, so the set is what
    // keeps a node from being connected twice.
    if (!node || watched_.contains(node)) return;
    watched_.insert(node);
    // Listing happens inside const calls such as rowCount, while connect needs a non-const
    // receiver.
    auto* self = const_cast<DBNodeTreeModel*>(this);
    connect(node, &DBNode::childrenChanged, self, [self, node] { self->nodeChanged(node); });
    connect(node, &DBNode::loadingChanged, self, [self, node] { self->nodeChanged(node); });
    connect(node, &DBNode::loadErrorChanged, self, [self, node] { self->nodeChanged(node); });
    connect(node, &DBNode::expandedChanged, self, [self, node] {
        const QModelIndex index = self->indexOf(node);
        if (index.isValid()) Q_EMIT self->nodeExpansionChanged(index, node->isExpanded());
        if (!node->isExpanded()) return;
        // Opening loads the children once; posted, so the opening itself finishes first.
        QPointer<DBNode> opened(node);
        queueCall(self, [self, opened] {
            if (opened && self->tree_) self->tree_->loadChildrenIfNeeded(opened);
        });
    });
    connect(node, &QObject::destroyed, self, [self, node] { self->forget(node); });
}

// Drops the cached record of a node and of everything listed below it. It disconnects the
// descendants but not the node itself: callers do that first, except when the node is being
// destroyed and its connections end anyway.
void DBNodeTreeModel::forget(DBNode* node) {
    watched_.remove(node);
    parents_.remove(node);
    const auto it = shapes_.find(node);
    if (it == shapes_.end()) return;
    // Copied out because the entry is erased before the recursion, which changes the same hash.
    const QList<DBNode*> children = it->children;
    shapes_.erase(it);
    for (DBNode* child : children) {
        disconnect(child, nullptr, this, nullptr);
        forget(child);
    }
}

// Turns any change of a node into row signals by comparing the cached shape with the live one. For
// example, when loading ends with three children, the old shape has one row, so row 0 is removed
// and rows 0 to 2 are inserted. The whole list is replaced even if just one child differs.
void DBNodeTreeModel::nodeChanged(DBNode* node) {
    const auto it = shapes_.find(node);
    if (it == shapes_.end()) return;  // never shown: it is read afresh when asked for
    const QModelIndex index = indexOf(node);
    // A copy, since the cached entry is overwritten below while the old children and row count are
    // still needed.
    const Shape old = *it;
    const Shape now = liveShape(node);
    if (!index.isValid()) {
        // Watched afresh if it is shown again.
        disconnect(node, nullptr, this, nullptr);
        forget(node);
        return;
    }
    if (old.children == now.children && old.placeholder == now.placeholder) {
        // The row stays but its text may differ, as when one load error follows another, so it has
        // to be redrawn.
        if (now.placeholder != Placeholder::none) {
            const QModelIndex line = this->index(0, 0, index);
            Q_EMIT dataChanged(line, line);
        }
        return;
    }
    if (old.rows() > 0) {
        beginRemoveRows(index, 0, old.rows() - 1);
        for (DBNode* child : old.children) {
            // A child that stays keeps its connections and its own cached rows, so the branch
            // below it need not be listed again when it is inserted back.
            if (now.children.contains(child)) continue;
            disconnect(child, nullptr, this, nullptr);
            forget(child);
        }
        // The empty shape must be in place before endRemoveRows, because views may ask for the row
        // count from within that signal. The same holds for the new shape and endInsertRows below.
        shapes_[node] = Shape{};
        endRemoveRows();
    }
    if (now.rows() > 0) {
        beginInsertRows(index, 0, now.rows() - 1);
        for (DBNode* child : now.children) {
            parents_.insert(child, node);
            watch(child);
        }
        shapes_[node] = now;
        endInsertRows();
    } else {
        // With no rows to show there is nothing to announce, but the cache still has to match the
        // node.
        shapes_[node] = now;
    }
}

// Gives -1 for a node that is neither a root nor in its recorded parent's list; indexOf turns that
// into an invalid index.
int DBNodeTreeModel::rowOf(DBNode* node) const {
    const auto p = parents_.find(node);
    if (p == parents_.end()) return int(roots_.indexOf(node));
    return int(shapeOf(*p).children.indexOf(node));
}

// Finds a node even in a branch the view has never opened. It climbs the QObject parents until it
// meets a root or a listed node, then lists each level on the way back down. The result is invalid
// if the chain does not reach a root, or if a parent does not currently list the node.
QModelIndex DBNodeTreeModel::indexOf(const DBNode* constNode) const {
    auto* node = const_cast<DBNode*>(constNode);
    if (!node) return {};
    if (roots_.contains(node)) return createIndex(int(roots_.indexOf(node)), 0, node);
    if (!parents_.contains(node)) {
        // Not listed yet: list its parent's rows, so a node found by id can be shown.
        auto* parentNode = qobject_cast<DBNode*>(node->parent());
        if (!parentNode || !indexOf(parentNode).isValid()) return {};
        shapeOf(parentNode);
        if (!parents_.contains(node)) return {};
    }
    const int row = rowOf(node);
    return row < 0 ? QModelIndex() : createIndex(row, 0, node);
}

// Null for an invalid index and for a placeholder row, so callers must check the result before
// using it.
DBNode* DBNodeTreeModel::nodeAt(const QModelIndex& index) {
    if (!index.isValid() || (index.internalId() & railPlaceholderBit)) return nullptr;
    return static_cast<DBNode*>(index.internalPointer());
}

// An invalid index also gives none: its empty value converts to 0, the first enumerator.
DBNodeTreeModel::Placeholder DBNodeTreeModel::placeholderAt(const QModelIndex& index) {
    return Placeholder(index.data(placeholderRole).toInt());
}

QModelIndex DBNodeTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (!parent.isValid()) return row < roots_.size() ? createIndex(row, 0, roots_.at(row)) : QModelIndex();
    DBNode* node = nodeAt(parent);
    if (!node) return {};
    const Shape& s = shapeOf(node);
    if (s.placeholder != Placeholder::none)
        return row == 0 ? createIndex(0, 0, quintptr(node) | railPlaceholderBit) : QModelIndex();
    return row < s.children.size() ? createIndex(row, 0, s.children.at(row)) : QModelIndex();
}

// The owner of a placeholder is read straight from its index. A node's parent comes from the
// record made on listing; roots have no such record and so get the invalid index.
QModelIndex DBNodeTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    if (child.internalId() & railPlaceholderBit)
        return indexOf(reinterpret_cast<DBNode*>(child.internalId() & ~railPlaceholderBit));
    DBNode* node = nodeAt(child);
    const auto p = parents_.find(node);
    return p == parents_.end() ? QModelIndex() : indexOf(*p);
}

// Asking for the count lists the node's rows but does not start a load; only opening the node does
// that.
int DBNodeTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return int(roots_.size());
    DBNode* node = nodeAt(parent);
    return node ? shapeOf(node).rows() : 0;
}

int DBNodeTreeModel::columnCount(const QModelIndex&) const { return 1; }

// Can be true while rowCount is 0. That is what gives a node not yet loaded its arrow, and without
// the arrow the person could not open it and trigger the load.
bool DBNodeTreeModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return !roots_.isEmpty();
    DBNode* node = nodeAt(parent);
    return node && isExpandable(*node);
}

QVariant DBNodeTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (index.internalId() & railPlaceholderBit) {
        const auto* owner = reinterpret_cast<DBNode*>(index.internalId() & ~railPlaceholderBit);
        // Taken from the cache rather than the live node, so the answer matches the row the view
        // was told about. A node without a cached shape gives none and so an empty text.
        const Placeholder p = shapes_.value(const_cast<DBNode*>(owner)).placeholder;
        switch (role) {
        case Qt::DisplayRole:
        case detailRole:
            return railPlaceholderText(*owner, p);
        case placeholderRole:
            return int(p);
        default:
            return {};
        }
    }
    const DBNode* node = nodeAt(index);
    switch (role) {
    case Qt::DisplayRole:
        return node->title();
    case Qt::ToolTipRole:
        return UiStyle::plainToolTip(node->detail() ? node->title() + u' ' + *node->detail() : node->title());
    case nodeRole:
        return QVariant::fromValue(static_cast<QObject*>(const_cast<DBNode*>(node)));
    case placeholderRole:
        return int(Placeholder::none);
    case detailRole:
        return node->detail() ? QVariant(*node->detail()) : QVariant();
    case symbolRole:
        return node->symbolName();
    case tintRole:
        return node->tint();
    default:
        return {};
    }
}

Qt::ItemFlags DBNodeTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Enabled but not selectable, so the line is not greyed out and yet cannot become the
    // selection.
    if (index.internalId() & railPlaceholderBit) return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (const DBNode* node = nodeAt(index); node && !isExpandable(*node)) f |= Qt::ItemNeverHasChildren;
    return f;
}

// ---- one row ----

QStringList DBNodeRow::errorLines(const QString& fullText, int width, int* linesLaidOut) {
    // Both sizeHint and paint call this, so the row's height and the drawn lines follow the same
    // wrapping rules.
    QStringList out;
    if (linesLaidOut) *linesLaidOut = 0;
    if (fullText.isEmpty()) return out;
    // A server's message can be huge, and this runs on every paint: only its start can be shown.
    qsizetype head = std::min<qsizetype>(fullText.size(), errorTextLimit);
    // The character at head is the first one dropped. If it is the second half of a surrogate
    // pair, the cut would leave a lone first half, so it moves back by one, from 4096 to 4095.
    if (head < fullText.size() && fullText.at(head).isLowSurrogate()) --head;
    const QString text = fullText.left(head);
    const QFont font = UiStyle::font(11);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QPair<int, int>> spans;
    // One line past those shown tells whether the last one shown is cut.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A very narrow view can make the computed width zero or negative, hence the floor of 1.
        line.setLineWidth(std::max(width, 1));
        spans.append({line.textStart(), line.textLength()});
        if (spans.size() > maxErrorLines) break;
    }
    layout.endLayout();
    if (linesLaidOut) *linesLaidOut = int(spans.size());
    const QFontMetricsF fm(font);
    for (int i = 0; i < spans.size() && i < maxErrorLines; ++i) {
        // With four lines laid out, the first two are returned as wrapped, and the third takes all
        // the text from its own start and is shortened with an ellipsis.
        if (i == maxErrorLines - 1 && spans.size() > maxErrorLines) {
            // The last line shown carries the rest, cut at its end.
            QString rest = text.mid(spans.at(i).first);
            rest.replace(u'\n', u' ');
            out.append(fm.elidedText(rest, Qt::ElideRight, width));
        } else {
            out.append(text.mid(spans.at(i).first, spans.at(i).second).trimmed());
        }
    }
    // Only a very wide row fits the whole start in fewer lines; it still shows that more follows.
    if (head < fullText.size() && spans.size() <= maxErrorLines && !out.isEmpty()) out.last().append(QChar(0x2026));
    return out;
}

QSize DBNodeRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The row height for everything but errors, which may need more: at least 22 pixels, more if
    // the title font is taller.
    const int base = std::max(22, int(QFontMetricsF(UiStyle::font(12.5)).height()) + 6);
    if (DBNodeTreeModel::placeholderAt(index) != Placeholder::error) return QSize(100, base);
    // The width the line gets: the view's, less the indentation of its depth.
    int depth = 0;
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) ++depth;
    const auto* view = qobject_cast<const QTreeView*>(option.widget);
    const int width = (view ? view->viewport()->width() - view->indentation() * depth : 200) - 8;
    const int lines = int(errorLines(index.data(DBNodeTreeModel::detailRole).toString(), width).size());
    return QSize(100, std::max(base, int(QFontMetricsF(UiStyle::font(11)).lineSpacing() * lines) + 6));
}

void DBNodeRow::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem o(option);
    initStyleOption(&o, index);
    // The style then draws just the row's background and selection, leaving the text to the code
    // below.
    o.text.clear();
    if (o.widget) o.widget->style()->drawControl(QStyle::CE_ItemViewItem, &o, p, o.widget);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = option.palette;
    const QRectF r = QRectF(option.rect).adjusted(2, 0, -6, 0);
    const QString text = index.data(Qt::DisplayRole).toString();
    switch (DBNodeTreeModel::placeholderAt(index)) {
    case Placeholder::loading: {
        const QRectF spin(r.left(), r.center().y() - 5, 10, 10);
        p->setPen(QPen(UiStyle::tertiary(pal), 1.5, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise. The negated start makes
        // the spinner turn clockwise as the angle grows, and the span of 270 degrees leaves a
        // quarter open.
        p->drawArc(spin, -spinnerAngle_ * 16, 270 * 16);
        p->setFont(UiStyle::font(11));
        p->setPen(UiStyle::tertiary(pal));
        p->drawText(r.adjusted(16, 0, 0, 0), Qt::AlignVCenter, text);
        break;
    }
    case Placeholder::empty:
        p->setFont(UiStyle::font(11));
        p->setPen(UiStyle::tertiary(pal));
        p->drawText(r, Qt::AlignVCenter, text);
        break;
    case Placeholder::error: {
        const QFont font = UiStyle::font(11);
        p->setFont(font);
        p->setPen(UiStyle::red());
        const qreal step = QFontMetricsF(font).lineSpacing();
        const QStringList lines = errorLines(text, int(r.width()));
        // Centres the block of lines in the row; with one short line it sits in the middle like
        // the other placeholders.
        qreal y = r.top() + (r.height() - step * lines.size()) / 2;
        for (const QString& line : lines) {
            p->drawText(QRectF(r.left(), y, r.width(), step), Qt::AlignVCenter, line);
            y += step;
        }
        break;
    }
    case Placeholder::none: {
        const QString symbol = index.data(DBNodeTreeModel::symbolRole).toString();
        const QColor tint = railTint(index.data(DBNodeTreeModel::tintRole).toString(), pal);
        SymbolCatalog::paint(p, QRectF(r.left(), r.center().y() - 5.5, 11, 11), symbol, tint);
        const QFont titleFont = UiStyle::font(12.5);
        const QFontMetricsF tm(titleFont);
        const qreal left = r.left() + 11 + 6;
        const QVariant detail = index.data(DBNodeTreeModel::detailRole);
        // The title is served first and the detail gets what is left. With 200 pixels of room, a
        // title of 150 leaves 200 - 150 - 6 = 44 for the detail; a title of 220 is cut to 200, the
        // rest is -6 and the detail is not drawn.
        const qreal titleWidth = std::min(tm.horizontalAdvance(text), r.right() - left);
        p->setFont(titleFont);
        p->setPen((option.state & QStyle::State_Selected) ? pal.color(QPalette::HighlightedText)
                                                          : pal.color(QPalette::Text));
        p->drawText(QRectF(left, r.top(), titleWidth, r.height()), Qt::AlignVCenter,
                    tm.elidedText(text, Qt::ElideRight, titleWidth));
        if (detail.isValid()) {
            const QFont detailFont = UiStyle::font(10.5);
            const QFontMetricsF dm(detailFont);
            const qreal room = r.right() - (left + titleWidth + 6);
            if (room > 0) {
                const QString shown = dm.elidedText(detail.toString(), Qt::ElideRight, room);
                const qreal w = dm.horizontalAdvance(shown);
                p->setFont(detailFont);
                p->setPen(UiStyle::tertiary(pal));
                p->drawText(QRectF(r.right() - w, r.top(), w, r.height()), Qt::AlignVCenter, shown);
            }
        }
        break;
    }
    }
    p->restore();
}

// ---- the rail ----

DatabaseRailView::DatabaseRailView(DatabaseTabModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget(this);
    outer->addWidget(content_);
    auto* v = new QVBoxLayout(content_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    field_ = new DatabaseSearchField(model, content_);
    v->addWidget(field_);
    pages_ = new QStackedWidget(content_);
    v->addWidget(pages_, 1);

    treeModel_ = new DBNodeTreeModel(this);
    rows_ = new DBNodeRow(this);
    view_ = new QTreeView(pages_);
    view_->setHeaderHidden(true);
    view_->setFrameShape(QFrame::NoFrame);
    // Error rows can be up to three lines high, so the view must ask for each row's height.
    view_->setUniformRowHeights(false);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setItemDelegate(rows_);
    view_->setModel(treeModel_);
    pages_->addWidget(view_);
    results_ = new DatabaseSearchResults(model, pages_);
    pages_->addWidget(results_);

    spinner_ = new QTimer(this);
    spinner_->setInterval(80);
    connect(spinner_, &QTimer::timeout, this, [this] {
        static int angle = 0;
        // Twelve steps of 30 degrees at 80 ms each make one turn in just under a second.
        angle = (angle + 30) % 360;
        rows_->setSpinnerAngle(angle);
        view_->viewport()->update();
    });

    // Opening and closing in the view and in the tree follow each other.
    connect(view_, &QTreeView::expanded, this, [](const QModelIndex& index) {
        if (DBNode* node = DBNodeTreeModel::nodeAt(index)) node->setExpanded(true);
    });
    connect(view_, &QTreeView::collapsed, this, [](const QModelIndex& index) {
        if (DBNode* node = DBNodeTreeModel::nodeAt(index)) node->setExpanded(false);
    });
    connect(treeModel_, &DBNodeTreeModel::nodeExpansionChanged, this, [this](const QModelIndex& index, bool expanded) {
        // The check ends the round trip: when the view itself opened the row, it already agrees
        // and is not told again.
        if (view_->isExpanded(index) != expanded) view_->setExpanded(index, expanded);
        // Nodes further down may be marked open while the view still holds them closed.
        if (expanded) applyExpansion(index);
    });
    connect(treeModel_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& parent, int first, int last) {
                for (int row = first; row <= last; ++row) {
                    const QModelIndex index = treeModel_->index(row, 0, parent);
                    DBNode* node = DBNodeTreeModel::nodeAt(index);
                    if (node && node->isExpanded()) {
                        view_->setExpanded(index, true);
                        applyExpansion(index);
                    }
                }
                updateSpinner();
                // A node listed only now may be the chosen one.
                if (model_) modelSelectionChanged(std::nullopt);
            });
    connect(treeModel_, &QAbstractItemModel::rowsRemoved, this, &DatabaseRailView::updateSpinner);
    connect(treeModel_, &QAbstractItemModel::modelReset, this, [this] {
        applyExpansion({});
        updateSpinner();
    });

    // The person's choice of row becomes the tab's selection.
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (syncing_ || !model_) return;
        if (DBNode* node = DBNodeTreeModel::nodeAt(current)) model_->setSelectedID(node->id());
    });

    if (!model_) {
        content_->hide();
        return;
    }
    DatabaseTabModel* m = model_;
    connect(&m->connectionState(), &DatabaseConnectionState::dbTreeChanged, this, &DatabaseRailView::bindTree);
    connect(&m->search(), &DatabaseSearchModel::searchTextChanged, this, &DatabaseRailView::refreshPage);
    // Reported after the change has settled, as a change of the selection is, whoever made it.
    connect(m, &DatabaseTabModel::selectedIDChanged, this, [this] {
        // The id is taken at the moment of the signal; the model is checked again in the queued
        // call, as it may be gone by then.
        const std::optional<QUuid> id = model_ ? model_->selectedID() : std::nullopt;
        queueCall(this, [this, id] {
            if (!model_) return;
            modelSelectionChanged(id);
            if (model_->search().revealingSearchHit()) {
                // The reveal has shown its object already: this report only ends it.
                model_->selectionChanged(id);
                return;
            }
            // A node the tab already shows needs no second load (the tab chose it itself).
            const DBNode* shown = model_->selectedNode();
            if (id && shown && shown->id() == *id) return;
            model_->selectionChanged(id);
        });
    });
    // The signals above report later changes only, so the present tree and search text are applied
    // once by hand.
    bindTree();
    refreshPage();
}

void DatabaseRailView::bindTree() {
    if (!model_) return;
    treeModel_->setTree(model_->connectionState().dbTree());
    content_->setVisible(model_->connectionState().dbTree() != nullptr);
    // Has to follow setTree, whose reset clears the view's current row.
    modelSelectionChanged(model_->selectedID());
}

void DatabaseRailView::refreshPage() {
    if (!model_) return;
    pages_->setCurrentWidget(model_->search().searchText().isEmpty() ? static_cast<QWidget*>(view_) : results_);
}

// Goes down only through nodes marked open, so closed branches are not listed just to restore the
// view. An invalid parent starts at the roots.
void DatabaseRailView::applyExpansion(const QModelIndex& parent) {
    const int rows = treeModel_->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = treeModel_->index(row, 0, parent);
        DBNode* node = DBNodeTreeModel::nodeAt(index);
        if (!node || !node->isExpanded()) continue;
        if (!view_->isExpanded(index)) view_->setExpanded(index, true);
        applyExpansion(index);
    }
}

// An empty argument means the tab's own selection, not "nothing selected"; the view is cleared
// only if that is empty too.
void DatabaseRailView::modelSelectionChanged(const std::optional<QUuid>& given) {
    if (!model_) return;
    const std::optional<QUuid> id = given ? given : model_->selectedID();
    QModelIndex target;
    if (id && model_->connectionState().dbTree())
        if (DBNode* node = DatabaseTabModel::node(*id, model_->connectionState().dbTree()->roots()))
            target = treeModel_->indexOf(node);
    if (!target.isValid() && id) return;  // not listed yet: chosen once its row appears
    // Avoids scrolling the view back each time rows are inserted while the right row is already
    // current.
    if (view_->currentIndex() == target) return;
    // The calls below emit currentChanged before they return, and its handler would otherwise
    // write the selection back to the tab.
    syncing_ = true;
    if (target.isValid()) {
        view_->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
        // QTreeView also opens closed ancestors here, and the expanded handler then marks their
        // nodes open.
        view_->scrollTo(target);
    } else {
        view_->selectionModel()->clear();
    }
    syncing_ = false;
}

// Runs the timer only while a loading line stands in an open branch, so an idle rail is not
// repainted. The walk skips closed rows and ends at the first loading line found.
void DatabaseRailView::updateSpinner() {
    bool loading = false;
    // A std::function because the lambda has to call itself by name.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        const int rows = treeModel_->rowCount(parent);
        for (int row = 0; row < rows && !loading; ++row) {
            const QModelIndex index = treeModel_->index(row, 0, parent);
            if (DBNodeTreeModel::placeholderAt(index) == Placeholder::loading)
                loading = true;
            else if (view_->isExpanded(index))
                walk(index);
        }
    };
    walk({});
    if (loading && !spinner_->isActive()) spinner_->start();
    if (!loading) spinner_->stop();
}

#include "moc_DatabaseRailView.cpp"

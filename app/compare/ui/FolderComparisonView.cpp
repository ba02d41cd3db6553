/*
 * Builds the folder comparison pane and keeps it in step with its FolderComparisonModel. Input
 * such as filter text, a picked row, a clicked chevron or a dragged handle goes to the model, and
 * the model's signals come back to refreshList, showSelection and refreshLower, which update the
 * table, the current row and the file comparison below. The table is a flat list of nodes taken
 * over at each reload, and a delegate draws indents and chevrons from the depth and fold roles so
 * that it looks like a tree. While the view itself moves the current row, m_syncing is set so that
 * the move is not reported as a user's choice.
 */
#include "compare/ui/FolderComparisonView.h"

#include "common/text/ByteCount.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/MonospaceFont.h"
#include "compare/ui/diff/SplitHandle.h"
#include "editor/syntax/SyntaxLanguage.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// FolderRowsModel answers these roles before it looks at the column, so an index in any column
// yields its row's id, depth and fold state. The click handlers below rely on that, as they take
// the id from whichever cell was hit.
enum FolderRowRole { IdRole = Qt::UserRole + 1, DepthRole, FolderRole, CollapsedRole };

QColor folderStatusColour(CompareStatus status, const QPalette& palette) {
    switch (status) {
    case CompareStatus::Identical:
        return UiStyle::secondary(palette);
    case CompareStatus::Changed:
        return UiStyle::orange();
    case CompareStatus::OnlyLeft:
        return UiStyle::red();
    case CompareStatus::OnlyRight:
        return UiStyle::green();
    case CompareStatus::Unreadable:
        return UiStyle::red();
    }
    // Reached just by a value that is none of the enumerators above. With no default label in the
    // switch, compilers that check enum switches can report a status added later.
    return UiStyle::secondary(palette);
}

// Where a folder row's chevron sits in the name cell.
QRect chevronRect(const QRect& cell, int depth) {
    // Painting and hit testing both use this rectangle, so the clickable area follows the drawn
    // chevron. At 16 pixels per level, a row of depth 2 in a cell starting at x = 100 has its
    // chevron at 100 + 4 + 32 = 136.
    return QRect(cell.left() + 4 + depth * FolderComparisonView::indentPerLevel, cell.top(), 12, cell.height());
}

// Indent, chevron or its space, the folder symbol, then the name shortened in the middle.
class FolderNameDelegate : public QStyledItemDelegate {
public:
    FolderNameDelegate(FolderComparisonModel* model, QObject* parent) : QStyledItemDelegate(parent), m_model(model) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem base = option;
        initStyleOption(&base, index);
        // Text and icon are emptied so that the style paints the cell's background and selection
        // alone; the content is drawn by hand over it.
        base.text.clear();
        base.icon = QIcon();
        QStyle* style = option.widget ? option.widget->style() : nullptr;
        if (style) style->drawControl(QStyle::CE_ItemViewItem, &base, painter, option.widget);
        const int depth = index.data(DepthRole).toInt();
        const bool folder = index.data(FolderRole).toBool();
        const QColor secondary = UiStyle::secondary(option.palette);
        QRect chevron = chevronRect(option.rect, depth);
        // QRect::right() is one less than the true edge, so this leaves a gap of 4 pixels: a
        // chevron at 136, 12 wide, has right() = 147 and gives x = 152. File rows start from the
        // same x, with the chevron's space left blank.
        int x = chevron.right() + 5;
        if (folder) {
            const QString symbol =
                index.data(CollapsedRole).toBool() ? QStringLiteral("chevron.right") : QStringLiteral("chevron.down");
            // The margins leave a 10 by 10 square: a row 24 high loses (24 - 10) / 2 = 7 at top
            // and bottom, and the 12 wide rectangle loses 1 at either side. Dividing by 2.0 keeps
            // the half pixel of odd heights.
            SymbolCatalog::paint(
                painter, QRectF(chevron).adjusted(1, (chevron.height() - 10) / 2.0, -1, -(chevron.height() - 10) / 2.0),
                symbol, secondary);
            const QRectF icon(x, option.rect.top() + (option.rect.height() - 11) / 2.0, 11, 11);
            SymbolCatalog::paint(painter, icon, QStringLiteral("folder.fill"), secondary);
            x += 15;
        }
        const QRect text(x, option.rect.top(), option.rect.right() - x - 2, option.rect.height());
        painter->save();
        // The rows model supplies a brush for identical rows in this column; without one the
        // palette's text colour is used.
        const QVariant colour = index.data(Qt::ForegroundRole);
        painter->setPen(colour.isValid() ? colour.value<QBrush>().color() : option.palette.color(QPalette::Text));
        painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeading,
                          option.fontMetrics.elidedText(index.data().toString(), Qt::ElideMiddle, text.width()));
        painter->restore();
    }

    // Folds or unfolds a folder when the button is released over its chevron, and returns true to
    // mark the event as handled. Other events, and releases elsewhere in the cell, take the
    // default path.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (event->type() == QEvent::MouseButtonRelease && index.data(FolderRole).toBool()) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (chevronRect(option.rect, index.data(DepthRole).toInt()).contains(mouse->position().toPoint())) {
                // Nothing reads the index after this call: if the model answers with its changed
                // signal, refreshList resets the rows and the index is stale.
                m_model->toggleCollapsed(index.data(IdRole).toString());
                return true;
            }
        }
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }

private:
    FolderComparisonModel* m_model;
};

}  // namespace

// The rows of the table as a flat list; the tree look comes from the name delegate.
class FolderRowsModel : public QAbstractTableModel {
public:
    explicit FolderRowsModel(FolderComparisonModel* model, QObject* parent)
        : QAbstractTableModel(parent), m_model(model) {}
    // Replacing the nodes between the two reset calls makes attached views drop their old indexes,
    // and the current row with them. Whoever calls this has to restore the selection, as
    // refreshList does through showSelection.
    void reload() {
        beginResetModel();
        m_nodes = m_model->nodes();
        endResetModel();
    }
    // A node's position in this list is its row number, which rowOf depends on.
    const QList<CompareNode>& nodes() const { return m_nodes; }

    // A valid parent has no rows and no columns, which tells the tree view that nothing nests.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_nodes.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 5; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        static const char* titles[] = {"", "Name", "Status", "A", "B"};
        // Section 0 is the narrow symbol column and has an empty title. The range check keeps a
        // stray section from reading past the array.
        return section >= 0 && section < 5 ? QString::fromLatin1(titles[section]) : QString();
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= m_nodes.size()) return {};
        const CompareNode& node = m_nodes[index.row()];
        const QPalette palette;
        switch (role) {
        case IdRole:
            return node.id;
        case DepthRole:
            return node.depth;
        case FolderRole:
            // Having children is what makes a row a folder for the delegate: it decides on the
            // chevron, the folder symbol and whether a click can fold it.
            return node.hasChildren;
        case CollapsedRole:
            // Asked of the model at each call, whereas the nodes are those of the last reload.
            return m_model->collapsedFolders().contains(node.id);
        default:
            break;
        }
        const int column = index.column();
        if (column == 0) {
            if (role == Qt::DecorationRole)
                return SymbolCatalog::icon(FolderComparisonRows::statusSymbol(node.status), 14,
                                           folderStatusColour(node.status, palette));
            if (role == Qt::ToolTipRole)
                return node.item && !node.item->reason.isEmpty()
                           ? FolderComparisonRows::statusTitle(node.status) + QStringLiteral(": ") + node.item->reason
                           : FolderComparisonRows::statusTitle(node.status);
            if (role == Qt::AccessibleTextRole) return FolderComparisonRows::statusTitle(node.status);
            return {};
        }
        if (column == 1) {
            if (role == Qt::DisplayRole) return node.name;
            // A node without an item shows its id less the last character, so an id of "src/"
            // would read "src". chopped(1) needs an id of at least one character.
            if (role == Qt::ToolTipRole) return node.item ? node.item->relativePath : node.id.chopped(1);
            // What the chevron does, for assistive technology.
            if (role == Qt::AccessibleTextRole && node.hasChildren)
                return QString((m_model->collapsedFolders().contains(node.id) ? QStringLiteral("Expand ")
                                                                              : QStringLiteral("Collapse ")) +
                               node.name);
            if (role == Qt::ForegroundRole && node.status == CompareStatus::Identical)
                return QBrush(UiStyle::secondary(palette));
            return {};
        }
        if (column == 2) {
            if (role == Qt::DisplayRole) return FolderComparisonRows::statusTitle(node.status);
            if (role == Qt::ForegroundRole) return QBrush(UiStyle::secondary(palette));
            return {};
        }
        // Serves both size columns: 3 reads the left size, 4 the right one. A row without an item,
        // or a side without a size, has no value and shows an empty cell, which keeps it apart
        // from a file of zero bytes.
        const std::optional<qint64> size =
            node.item ? (column == 3 ? node.item->leftSize : node.item->rightSize) : std::nullopt;
        if (role == Qt::DisplayRole) return size ? formatByteCount(*size) : QString();
        if (role == Qt::TextAlignmentRole) return int(Qt::AlignTrailing | Qt::AlignVCenter);
        if (role == Qt::FontRole) {
            QFont digits = monospaceFont();  // digits of one width
            digits.setPointSizeF(11 * 0.75);
            return digits;
        }
        return {};
    }

private:
    FolderComparisonModel* m_model;
    QList<CompareNode> m_nodes;
};

// Builds the model and the widgets, connects them, and ends with one refresh of each half so that
// the first state shows without waiting for a signal. The suite is held by reference and passed on
// to each inline comparison, so it must outlive the view.
FolderComparisonView::FolderComparisonView(CompareSession session, DefaultsSuite& suite,
                                           QPointer<CompareEditState> editState, QWidget* parent)
    : QWidget(parent),
      m_model(new FolderComparisonModel(std::move(session), suite, std::move(editState), this)),
      m_suite(suite) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_listPane = new QWidget(this);
    auto* list = new QVBoxLayout(m_listPane);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    auto* header = new QWidget(m_listPane);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(12);
    const QColor secondary = UiStyle::secondary(palette());
    m_summary = new QLabel(header);
    m_summary->setFont(UiStyle::font(11.5));
    m_summary->setTextFormat(Qt::PlainText);
    UiStyle::setTextColor(m_summary, secondary);
    row->addWidget(m_summary);
    row->addStretch(1);
    auto* funnel = new QLabel(header);
    funnel->setPixmap(
        SymbolCatalog::pixmap(QStringLiteral("line.3.horizontal.decrease"), 13, secondary, devicePixelRatioF()));
    row->addWidget(funnel);
    m_filter = new QLineEdit(header);
    m_filter->setAccessibleName(QStringLiteral("Exclude"));
    m_filter->setPlaceholderText(QStringLiteral("Exclude, e.g. *.log, build"));
    m_filter->setToolTip(QStringLiteral("Hide files and folders matching these patterns, separated by commas. Matched "
                                        "against each name and the whole path."));
    m_filter->setFixedWidth(210);
    m_filter->setText(m_model->exclude());
    // textEdited comes from typing and not from setText, so filling the field from the model, here
    // and in refreshList, does not call setExclude again.
    connect(m_filter, &QLineEdit::textEdited, m_model, &FolderComparisonModel::setExclude);
    row->addWidget(m_filter);
    m_showIdentical = new QCheckBox(QStringLiteral("Show identical"), header);
    connect(m_showIdentical, &QCheckBox::toggled, m_model, &FolderComparisonModel::setShowIdentical);
    row->addWidget(m_showIdentical);
    // refreshList uses m_export without a null check, so the pointer must be set before the first
    // refresh at the end of this constructor.
    row->addWidget(makeExportButton(header));
    list->addWidget(header);
    auto* divider = new Divider(Qt::Horizontal, m_listPane, Divider::Box::thin);
    list->addWidget(divider);

    m_rows = new FolderRowsModel(m_model, this);
    m_tree = new QTreeView(m_listPane);
    // Must come before the section sizes and the selection connection below, as it creates the
    // header's sections and the selection model. Setting another model later would replace the
    // selection model and lose that connection.
    m_tree->setModel(m_rows);
    // The tree view's own branch marks and expanding are off because the rows are flat; folding
    // goes through the delegate to the model.
    m_tree->setRootIsDecorated(false);
    m_tree->setItemsExpandable(false);
    m_tree->setUniformRowHeights(true);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setItemDelegateForColumn(1, new FolderNameDelegate(m_model, m_tree));
    QHeaderView* columns = m_tree->header();
    columns->setStretchLastSection(false);
    columns->setSectionResizeMode(0, QHeaderView::Fixed);
    columns->resizeSection(0, 22);
    columns->setSectionResizeMode(1, QHeaderView::Stretch);
    // Columns 2 to 4 start at 100 + 80 + 80 pixels, which with the 22 of the symbol column makes
    // 282; the name column stretches over the rest.
    columns->resizeSection(2, 100);
    columns->resizeSection(3, 80);
    columns->resizeSection(4, 80);
    columns->setMinimumSectionSize(22);
    list->addWidget(m_tree, 1);
    column->addWidget(m_listPane);

    m_handle = new SplitHandle(this);
    // The drag changes just the model's stored height, limited by what the view's present height
    // allows. The pane itself is resized in layOutList.
    connect(m_handle, &SplitHandle::dragged, m_model, [this](qreal height) {
        m_model->setListHeight(height, FolderComparisonRows::maximumListHeight(this->height()));
    });
    column->addWidget(m_handle);
    m_lower = new QWidget(this);
    auto* lower = new QVBoxLayout(m_lower);
    lower->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_lower, 1);

    connect(m_tree->selectionModel(), &QItemSelectionModel::currentRowChanged, m_model,
            [this](const QModelIndex& current) {
                // Row changes caused by a reload or by showSelection arrive with m_syncing set and
                // stop here. An invalid row stops too, so losing the current row does not touch
                // the model's selection.
                if (m_syncing || !current.isValid()) return;
                m_model->select(current.data(IdRole).toString());
            });
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = m_tree->indexAt(at);
        if (!index.isValid()) return;
        // A null menu means the row has none. popup returns while the menu is still open, so the
        // menu is left to delete itself on closing.
        if (QMenu* menu = contextMenu(index.data(IdRole).toString(), this)) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(m_tree->viewport()->mapToGlobal(at));
        }
    });
    connect(m_tree, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { primaryAction(index.data(IdRole).toString()); });
    // The list follows changed, and the lower pane follows the selection and the comparison.
    // selectionChanged has two receivers, called in the order of connection: the current row
    // first, then the lower pane.
    connect(m_model, &FolderComparisonModel::changed, this, &FolderComparisonView::refreshList);
    connect(m_model, &FolderComparisonModel::selectionChanged, this, &FolderComparisonView::showSelection);
    connect(m_model, &FolderComparisonModel::selectionChanged, this, &FolderComparisonView::refreshLower);
    connect(m_model, &FolderComparisonModel::comparisonChanged, this, &FolderComparisonView::refreshLower);
    refreshList();
    refreshLower();
}

int FolderComparisonView::rowOf(const QString& id) const {
    const QList<CompareNode>& nodes = m_rows->nodes();
    for (int k = 0; k < nodes.size(); ++k) {
        if (nodes[k].id == id) return k;
    }
    return -1;
}

void FolderComparisonView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOutList();
}

void FolderComparisonView::layOutList() {
    // The explicit this-> is needed, since the new variable is already in scope in its own
    // initializer and would hide the member function. The model turns the view's whole height into
    // the list's share; the pane is fixed to it and the lower part stretches over what is left.
    const int height = int(std::lround(m_model->listHeight(this->height())));
    m_listPane->setFixedHeight(height);
    m_handle->setPaneHeight(height);
}

// The order matters: the rows are reloaded before the selection is looked up among them, the table
// and the empty message then trade places, and the height is applied last.
void FolderComparisonView::refreshList() {
    m_summary->setText(m_model->summary());
    const QList<CompareItem> listed = m_model->visibleItems();
    // Export needs at least one listed item that is not identical. any_of gives false for an empty
    // list, so the button is disabled then as well.
    m_export->setEnabled(std::any_of(listed.cbegin(), listed.cend(),
                                     [](const CompareItem& item) { return item.status != CompareStatus::Identical; }));
    // setText moves the cursor to the end, so the field is left alone while it already agrees with
    // the model; otherwise typing in the middle would be disturbed.
    if (m_filter->text() != m_model->exclude()) m_filter->setText(m_model->exclude());
    {
        // Covers current-row changes that come out of the reset. The earlier value is put back
        // instead of false, so an enclosing stretch that set the flag keeps it.
        const bool was = std::exchange(m_syncing, true);
        m_rows->reload();
        m_syncing = was;
    }
    showSelection();
    const bool empty = m_model->visibleItems().isEmpty();
    m_tree->setVisible(!empty);
    if (empty) {
        const auto [title, message] = FolderComparisonRows::emptyMessage(m_model->counts(), m_model->hiddenCount());
        // A message with the same words stays in place, so repeated refreshes of an empty list do
        // not rebuild it. m_listMessage is a QPointer and turns null when its widget is deleted,
        // and deleting null does nothing.
        if (!m_listMessage || m_listMessage->titleLabel()->text() != title ||
            m_listMessage->messageLabel()->text() != message) {
            delete m_listMessage;
            m_listMessage = new EditorMessageView(QStringLiteral("equal.circle"), title, message,
                                                  UiStyle::secondary(palette()), nullptr, m_listPane);
            static_cast<QVBoxLayout*>(m_listPane->layout())->addWidget(m_listMessage, 1);
        }
    } else {
        delete m_listMessage;
    }
    layOutList();
}

void FolderComparisonView::showSelection() {
    const bool was = std::exchange(m_syncing, true);
    const int row = m_model->selection() ? rowOf(*m_model->selection()) : -1;
    // A selection without a row in the table clears the highlight here, while the model's own
    // selection is left as it is.
    if (row < 0)
        m_tree->selectionModel()->clear();
    else
        m_tree->selectionModel()->setCurrentIndex(m_rows->index(row, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_syncing = was;
}

// A selected file with its comparison ready is shown; one still waiting keeps the previous
// comparison on screen; otherwise the prompt to select a file appears. The prompt also stays while
// the very first comparison is awaited.
void FolderComparisonView::refreshLower() {
    const auto item = m_model->selectedItem();
    const auto& comparison = m_model->selectedComparison();
    QLayout* lower = m_lower->layout();
    if (item && comparison) {
        delete m_lowerMessage;
        // A new result for the file already shown goes into the existing view, which is rebuilt
        // just when the path changes.
        if (m_inline && m_inlinePath == item->relativePath) {
            m_inline->model()->setComparison(*comparison);
            return;
        }
        delete m_inline;
        FileComparisonSetup setup;
        setup.comparison = *comparison;
        setup.name = item->relativePath;
        setup.left = m_model->leftPath(*item);
        setup.right = m_model->rightPath(*item);
        setup.leftReadOnly = m_model->session().leftReadOnly;
        setup.rightReadOnly = m_model->session().rightReadOnly;
        // Section -1 is the part after the last slash: "src/main.cpp" gives "main.cpp", and a path
        // without a slash is passed whole.
        setup.language = SyntaxLanguage::detect(item->relativePath.section(QLatin1Char('/'), -1));
        setup.editState = m_model->editState();
        QPointer<FolderComparisonModel> model(m_model);
        // The rescan waits for the event loop, so that the save has returned before a new result
        // can update or replace the comparison view that called this. The QPointer check covers a
        // model destroyed in the meantime.
        setup.onSaved = [model] {
            QTimer::singleShot(0, model, [model] {
                if (model) model->rescan();
            });
        };
        m_inline = new FileComparisonView(std::move(setup), m_suite, m_lower);
        m_inlinePath = item->relativePath;
        lower->addWidget(m_inline);
        return;
    }
    // Until the selected file's comparison arrives, the previous one stays.
    if (item && m_inline) return;
    delete m_inline;
    m_inlinePath.clear();
    if (!m_lowerMessage) {
        m_lowerMessage = new EditorMessageView(
            QStringLiteral("arrow.up.doc"), QStringLiteral("Select a file"),
            QStringLiteral("Its differences show here. Double-click a file to open it in its own window."),
            UiStyle::secondary(palette()), nullptr, m_lower);
        lower->addWidget(m_lowerMessage);
    }
}

#include "moc_FolderComparisonView.cpp"

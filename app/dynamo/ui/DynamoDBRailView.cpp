/*
 * Shows a DynamoDB tab's tables in a searchable list, with the keys and indexes of the selected
 * table below them. The tab model holds the state: its signals lead to refreshHeader and
 * refreshRows, which rebuild what is shown, while a pick, a refresh click or typed search text is
 * handed to the model. Row 0 carries a real widget with the title and refresh button; the other
 * rows are plain items that the delegate paints. `applyingSelection_` is raised while the code
 * itself changes rows or selection, so that its own changes are not taken for a pick.
 */
#include "dynamo/ui/DynamoDBRailView.h"

#include "common/MonospaceFont.h"
#include "common/threads/QueuedCall.h"
#include "widgets/ui/ListSearchField.h"
#include "widgets/ui/StatusIndicator.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using RowKind = DynamoDBRailView::RowKind;

// Used for the header's margins and for painted rows alike, so the title and the row contents
// start at the same x.
constexpr int rowInset = 8;
constexpr int tableSymbolSize = 11;

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

// Strips spaces and tabs only; other white space, such as a line break, stays part of the term. "
// ord\t" gives start 2 and end 5, hence "ord"; a text of blanks alone gives an empty one.
QString trimBlanks(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start))) ++start;
    while (end > start && isBlank(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

// rowItem sets the role on each row it makes. An index without it would read as 0, the first kind,
// rather than fail.
RowKind kindOf(const QModelIndex& index) { return RowKind(index.data(DynamoDBRailView::kindRole).toInt()); }

// An empty badge or detail is not stored. Reading the unset role gives an empty string again,
// which the comparison in refreshRows depends on.
QStandardItem* rowItem(RowKind kind, const QString& text, const QString& badge = {}, const QString& detail = {}) {
    auto* item = new QStandardItem(text);
    item->setData(int(kind), DynamoDBRailView::kindRole);
    if (!badge.isEmpty()) item->setData(badge, DynamoDBRailView::badgeRole);
    if (!detail.isEmpty()) item->setData(detail, DynamoDBRailView::detailRole);
    item->setEditable(false);
    // Only table rows can be picked; the rest are read.
    item->setFlags(kind == RowKind::table ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled);
    return item;
}

}  // namespace

// A filter of blanks alone counts as none. The result keeps the order of `tables`.
QStringList DynamoDBRailView::visibleTables(const QStringList& tables, const QString& filter) {
    const QString term = trimBlanks(filter);
    if (term.isEmpty()) return tables;
    QStringList shown;
    for (const QString& table : tables)
        if (table.contains(term, Qt::CaseInsensitive)) shown.append(table);
    return shown;
}

// With 12 tables of which 3 match, this reads "Tables (3 of 12)". The untrimmed filter picks the
// form, so a single blank over 5 tables reads "Tables (5 of 5)".
QString DynamoDBRailView::title(const QStringList& tables, const QString& filter) {
    const QString total = QString::number(tables.size());
    if (filter.isEmpty()) return QStringLiteral("Tables (") + total + u')';
    return QStringLiteral("Tables (") + QString::number(visibleTables(tables, filter).size()) + QStringLiteral(" of ") +
           total + u')';
}

// Replaces one character by one blank, so the length stays the same. Control characters cover line
// feed and tab; the two separator categories cover U+2028 and U+2029, which would also break a
// drawn line.
QString DynamoDBRailView::oneLine(const QString& name) {
    QString line = name;
    for (QChar& c : line) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            c = u' ';
    }
    return line;
}

// The order matters in places: the list needs its model before its selection model is connected,
// and row 0 must exist before the header widget is set on it. `header_` starts without a parent
// and passes to the list with setIndexWidget.
DynamoDBRailView::DynamoDBRailView(DynamoDBTabModel* model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      search_(new ListSearchField(QStringLiteral("Find tables"), searchWidth, this)),
      list_(new QListView(this)),
      rows_(new QStandardItemModel(this)),
      header_(new QWidget),
      title_(new QLabel(header_)),
      refresh_(new QToolButton(header_)),
      busy_(new StatusGlyph(ConnectionStatus::connecting, header_)) {
    setObjectName(QStringLiteral("DynamoDBRailView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(10, 8, 10, 6);
    searchRow->addWidget(search_);
    searchRow->addStretch(1);
    column->addLayout(searchRow);

    list_->setModel(rows_);
    // The view does not take ownership of a delegate, so the list is also given as its parent.
    list_->setItemDelegate(new DynamoRailDelegate(list_));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setTextElideMode(Qt::ElideRight);
    list_->setWordWrap(false);
    list_->viewport()->setAutoFillBackground(false);
    column->addWidget(list_, 1);

    // The tables' header row: the title, then at the trailing edge the refresh button or, while
    // the names are being listed again, a small spinner in its place.
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(rowInset, 0, rowInset, 0);
    headerRow->setSpacing(4);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(UiStyle::font(11, QFont::DemiBold));
    UiStyle::setTextColor(title_, UiStyle::secondary(palette()));
    refresh_->setAutoRaise(true);
    refresh_->setFocusPolicy(Qt::NoFocus);
    refresh_->setIcon(SymbolCatalog::icon(QStringLiteral("arrow.clockwise"), 9.5, UiStyle::secondary(palette())));
    refresh_->setIconSize(QSize(10, 10));
    refresh_->setToolTip(
        UiStyle::plainToolTip(QStringLiteral("List the tables again. Does not re-read the selected table.")));
    headerRow->addWidget(title_);
    headerRow->addStretch(1);
    headerRow->addWidget(busy_, 0, Qt::AlignVCenter);
    headerRow->addWidget(refresh_, 0, Qt::AlignVCenter);
    rows_->appendRow(rowItem(RowKind::tablesHeader, QString()));
    // Done before the first refreshRows, which leaves row 0 alone and counts the rows it manages
    // from 1.
    list_->setIndexWidget(rows_->index(0, 0), header_);

    connect(refresh_, &QToolButton::clicked, this, [this] {
        if (!model_) return;
        // The call captures the model and not the rail, so it does not depend on this widget still
        // being there.
        queueCall(model_, [model = model_] {
            if (model) model->refreshTables();
        });
    });
    // Together with the tableFilterChanged handler this forms a loop from field to model and back;
    // it ends only where one of the setters stays silent about an unchanged value.
    connect(search_, &ListSearchField::textChanged, this, [this](const QString& text) {
        if (model_) model_->setTableFilter(text);
    });
    // setModel gives the view a new selection model, so connecting before it would listen to one
    // no longer in use.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected) { selectionChanged(selected); });

    if (model_) {
        search_->setText(model_->tableFilter());
        connect(model_, &DynamoDBTabModel::tableFilterChanged, this, [this] {
            search_->setText(model_->tableFilter());
            refreshHeader();
            refreshRows();
        });
        // Both parts depend on the table names: the header counts them and the rows list them.
        connect(model_, &DynamoDBTabModel::tablesChanged, this, [this] {
            refreshHeader();
            refreshRows();
        });
        connect(model_, &DynamoDBTabModel::isRefreshingTablesChanged, this, &DynamoDBRailView::refreshHeader);
        // A selection can change more than the highlight, as the key and index rows belong to the
        // selected table.
        connect(model_, &DynamoDBTabModel::selectedTableChanged, this, &DynamoDBRailView::refreshRows);
        connect(model_, &DynamoDBTabModel::tableInfoChanged, this, &DynamoDBRailView::refreshRows);
    }
    // The signals report changes only, so the state at construction is drawn here. Without a model
    // this leaves the title "Tables (0)" and the header row alone.
    refreshHeader();
    refreshRows();
}

// The spinner and the refresh button are never shown together, so a second refresh cannot be
// clicked while one is running.
void DynamoDBRailView::refreshHeader() {
    const QStringList tables = model_ ? model_->tables() : QStringList();
    title_->setText(title(tables, model_ ? model_->tableFilter() : QString()));
    const bool busy = model_ && model_->isRefreshingTables();
    busy_->setVisible(busy);
    refresh_->setVisible(!busy);
}

// Builds the full list of wanted rows, reads the present ones back from the items and replaces
// them only on a difference. For a selected table orders with keys id and ts and one global index,
// the rows after the header are: orders, Keys, id with PK, ts with SK, Indexes, and the index with
// GSI.
void DynamoDBRailView::refreshRows() {
    struct Row {
        RowKind kind;
        QString text;
        QString badge;
        QString detail;
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> wanted;
    if (model_) {
        // The filter narrows the table rows only. A selected table that it hides still has its
        // keys and indexes listed below.
        for (const QString& table : visibleTables(model_->tables(), model_->tableFilter()))
            wanted.push_back({RowKind::table, table, {}, {}});
        const std::optional<DynamoTableInfo>& info = model_->tableInfo();
        // A description shows only for the table it describes: a new selection hides the old one's.
        if (info && model_->selectedTable() && info->name == *model_->selectedTable()) {
            wanted.push_back({RowKind::sectionHeader, QStringLiteral("Keys"), {}, {}});
            for (const DynamoKey& key : info->keys)
                wanted.push_back({RowKind::key, key.name,
                                  key.role == DynamoKey::Role::partition ? QStringLiteral("PK") : QStringLiteral("SK"),
                                  key.type.value_or(QString())});
            // The Indexes heading appears only when there is an index to put under it.
            if (!info->indexes.empty()) {
                wanted.push_back({RowKind::sectionHeader, QStringLiteral("Indexes"), {}, {}});
                for (const DynamoIndex& index : info->indexes)
                    wanted.push_back({RowKind::index,
                                      index.name,
                                      index.isGlobal ? QStringLiteral("GSI") : QStringLiteral("LSI"),
                                      {}});
            }
        }
    }
    std::vector<Row> shown;
    // Starts at 1 because the header row is not part of `wanted`.
    for (int row = 1; row < rows_->rowCount(); ++row) {
        const QModelIndex index = rows_->index(row, 0);
        shown.push_back({kindOf(index), index.data().toString(), index.data(badgeRole).toString(),
                         index.data(detailRole).toString()});
    }
    // Unchanged rows stay, with the list's scroll position and hover.
    if (wanted != shown) {
        // Removing the selected row makes the view change its selection, and may move it to
        // another table; without the flag selectionChanged would send that to the model as a pick.
        applyingSelection_ = true;
        // Row 0, the tables' header, stays: its widget lives as long as the row.
        if (rows_->rowCount() > 1) rows_->removeRows(1, rows_->rowCount() - 1);
        for (const Row& row : wanted) rows_->appendRow(rowItem(row.kind, row.text, row.badge, row.detail));
        applyingSelection_ = false;
    }
    // Needed even when the rows are unchanged, as the selected table may be the only thing that
    // differs. It raises and lowers the flag itself, so it runs after the flag above is lowered.
    applySelection();
}

// Brings the list's selection in line with the model's, and clears it when no table is selected or
// the filter hides the selected one.
void DynamoDBRailView::applySelection() {
    QItemSelectionModel* selection = list_->selectionModel();
    QModelIndex chosen;
    if (model_ && model_->selectedTable())
        for (int row = 1; row < rows_->rowCount(); ++row) {
            const QModelIndex index = rows_->index(row, 0);
            // The kind is checked as well as the name, since a key or an index may be called the
            // same as the table.
            if (kindOf(index) == RowKind::table && index.data().toString() == *model_->selectedTable()) {
                chosen = index;
                break;
            }
        }
    applyingSelection_ = true;
    if (chosen.isValid())
        selection->setCurrentIndex(chosen, QItemSelectionModel::ClearAndSelect);
    else
        selection->clearSelection();
    applyingSelection_ = false;
}

// `selected` holds only what was newly selected, so a mere deselection passes through without
// effect. Clicking the table already selected changes nothing and does not arrive here.
void DynamoDBRailView::selectionChanged(const QItemSelection& selected) {
    if (applyingSelection_ || !model_) return;
    for (const QModelIndex& index : selected.indexes())
        if (kindOf(index) == RowKind::table) {
            // A task of the model's: it runs, and is not cancelled, when the rail goes away first.
            queueCall(model_, [model = model_, name = index.data().toString()] {
                if (model) model->selectTable(name);
            });
            return;
        }
}

// Painting and eliding must use the same font, so both ask here. The return after the switch
// serves a value outside the enumeration.
QFont DynamoRailDelegate::nameFont(DynamoDBRailView::RowKind kind) {
    switch (kind) {
    case RowKind::table:
        return UiStyle::font(12);
    case RowKind::sectionHeader:
    case RowKind::tablesHeader:
        return UiStyle::font(11, QFont::DemiBold);
    case RowKind::key:
    case RowKind::index:
        return UiStyle::font(11.5);
    }
    return UiStyle::font(12);
}

QFont DynamoRailDelegate::badgeFont() {
    QFont font = monospaceFont();
    // Gives 6.75 points, a fraction that needs setPointSizeF, as setPointSize takes whole numbers.
    font.setPointSizeF(9 * 0.75);
    font.setBold(true);
    return font;
}

// Breaks are replaced before measuring, so the elided text is the one drawn. Badge and detail can
// use up a narrow row and leave a negative width, which is raised to 0.
QString DynamoRailDelegate::shownName(const QString& name, const QFont& font, int width) {
    return QFontMetrics(font).elidedText(DynamoDBRailView::oneLine(name), Qt::ElideRight, std::max(0, width));
}

QSize DynamoRailDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // One line whatever the name holds: its breaks are drawn as blanks.
    const QSize base = QStyledItemDelegate::sizeHint(option, index);
    return {base.width(), DynamoDBRailView::rowHeight};
}

void DynamoRailDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const RowKind kind = kindOf(index);
    // Returns before painter->save(), so there is no state to restore; each later exit has to call
    // restore().
    if (kind == RowKind::tablesHeader) return;  // its widget draws it
    // The style draws only the row's background, hover and selection from this copy. Text is drawn
    // by hand below, within the area left for it.
    QStyleOptionViewItem panel = option;
    initStyleOption(&panel, index);
    panel.text.clear();
    // An option may come without a widget; the application's style then stands in.
    const QStyle* style = panel.widget ? panel.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, panel.widget);

    painter->save();
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QPalette& palette = option.palette;
    const QColor text = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
    // On a selected row the secondary colour becomes the highlight's text colour, to stay readable
    // on the highlight.
    const QColor secondary = selected ? text : UiStyle::secondary(palette);
    // `area` is the space still free: each part drawn below cuts its share off, and the name gets
    // what remains.
    QRect area = option.rect.adjusted(rowInset, 0, -rowInset, 0);
    const QString name = index.data().toString();

    if (kind == RowKind::sectionHeader) {
        painter->setFont(nameFont(kind));
        painter->setPen(secondary);
        painter->drawText(area, Qt::AlignVCenter | Qt::AlignLeft, shownName(name, nameFont(kind), area.width()));
        painter->restore();
        return;
    }
    if (kind == RowKind::table) {
        // The symbol is centred on the row: in one from y 0 with height 24, center().y() is 11, so
        // the box runs from 11 - 5.5 + 0.5 = 6 to 17.
        const QRectF symbol(area.left(), area.center().y() - tableSymbolSize / 2.0 + 0.5, tableSymbolSize,
                            tableSymbolSize);
        SymbolCatalog::paint(painter, symbol, QStringLiteral("tablecells"), secondary);
        // The name starts 11 + 7 = 18 pixels after the inset, so 26 from the row's left edge.
        area.setLeft(area.left() + tableSymbolSize + 7);
    } else {
        // Only key and index rows get here. The badge is measured in the font it is drawn in, so
        // names start right after their own badge rather than in a common column.
        const QString badge = index.data(DynamoDBRailView::badgeRole).toString();
        const QFont font = badgeFont();
        const int width = QFontMetrics(font).horizontalAdvance(badge);
        painter->setFont(font);
        painter->setPen(kind == RowKind::key && !selected ? UiStyle::blue() : secondary);
        painter->drawText(QRect(area.left(), area.top(), width, area.height()), Qt::AlignVCenter | Qt::AlignLeft,
                          badge);
        area.setLeft(area.left() + width + 6);
        const QString detail = index.data(DynamoDBRailView::detailRole).toString();
        if (kind == RowKind::key && !detail.isEmpty()) {
            const QFont detailFont = UiStyle::font(10);
            const int detailWidth = QFontMetrics(detailFont).horizontalAdvance(detail);
            painter->setFont(detailFont);
            painter->setPen(selected ? text : UiStyle::tertiary(palette));
            painter->drawText(QRect(area.right() - detailWidth, area.top(), detailWidth, area.height()),
                              Qt::AlignVCenter | Qt::AlignRight, detail);
            // Keeps the name clear of the type at the right. In a row 200 wide from x 0, `area`
            // runs from 8 to 191; a badge of 14 moves the left to 28, a detail of 6 is drawn from
            // 185 and the right becomes 181, leaving 154 for the name.
            area.setRight(area.right() - detailWidth - 4);
        }
    }
    const QFont font = nameFont(kind);
    painter->setFont(font);
    painter->setPen(text);
    painter->drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shownName(name, font, area.width()));
    painter->restore();
}

#include "moc_DynamoDBRailView.cpp"

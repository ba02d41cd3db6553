/*
 * Shows a table's columns above and its extras, such as indexes and foreign keys, below, and turns
 * clicks into calls on the structure model. The model holds the state: buttons write to it, its
 * change signals lead to refresh(), and refresh() reads the state back and redraws. Selection is
 * mirrored both ways between table and model, with syncingSelection_ stopping the echo. Sheets
 * follow the model's flags through syncSheets(), and closing one clears its flag. The model may be
 * destroyed before the widget, after which modelGone_ keeps handlers away from the dangling
 * reference.
 */
#include "database/ui/structure/StructureTab.h"

#include "database/tab/DatabaseTabModel.h"
#include "database/SchemaMetadata.h"
#include "database/ui/structure/ColumnSheets.h"
#include "database/ui/structure/DDLConfirmSheet.h"
#include "database/ui/grid/DataGridView.h"
#include "database/ui/grid/GridDelegate.h"
#include "database/ui/structure/IndexForeignKeySheets.h"
#include "database/ui/PaneStyle.h"
#include "library/records/Connection.h"
#include "widgets/ui/text/PlaceholderText.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

using Extra = DatabaseTab::StructureExtra;

constexpr int keySymbolPx = 9;
constexpr int nameGap = 4;

bool isPrimaryKey(const SQLColumn& column) { return column.key == QStringLiteral("PRI"); }

// The first of the longest texts, counted in characters.
QString longestText(const QList<SQLColumn>& columns, QString SQLColumn::*field) {
    // Length in characters stands in for pixel width, so the callers measure one text instead of
    // the whole list. An empty list gives an empty string, and the callers then get just their
    // padding.
    QString longest;
    for (const SQLColumn& c : columns)
        if ((c.*field).size() > longest.size()) longest = c.*field;
    return longest;
}

QToolButton* iconButton(const QString& symbol, const QString& help, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    // The icon takes the parent's text colour at this moment, and the help text doubles as the
    // accessible name since the button has no text.
    button->setIcon(SymbolCatalog::icon(symbol, 14, parent->palette().color(QPalette::WindowText)));
    button->setIconSize(QSize(14, 14));
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

QProgressBar* smallSpinner(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(32, 8);
    return bar;
}

// The Column cell: the name in 12-point monospace (cut in the middle), in the primary-key
// colour with an orange key after it for a primary-key column.
class ColumnNameDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString name = opt.text;
        // With the text gone the style draws just the background, selection and focus; the name is
        // painted below, shortened to leave room for the key.
        opt.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        const bool primary = index.data(Qt::UserRole).toBool();
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
        // A primary key reserves 4 + 9 = 13 pixels, so in a 100-pixel text area the name is cut to
        // 87 and the key still fits after it.
        const int symbolRoom = primary ? nameGap + keySymbolPx : 0;
        const QFont font = PaneStyle::monospaced(12);
        const QFontMetrics fm(font);
        const QString shown = fm.elidedText(name, Qt::ElideMiddle, std::max(0, text.width() - symbolRoom));
        painter->save();
        painter->setFont(font);
        const bool selected = opt.state & QStyle::State_Selected;
        // Selection wins over the primary-key colour, so the name uses the highlight's matching
        // text colour.
        painter->setPen(selected ? opt.palette.color(QPalette::HighlightedText)
                                 : (primary ? GridStyle::primaryKeyTextColor() : opt.palette.color(QPalette::Text)));
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, shown);
        if (primary) {
            // Placed after the shortened name, not at the cell's edge: text starting at 10 and 50
            // wide puts the key at 64, centred vertically.
            const QRectF key(text.left() + fm.horizontalAdvance(shown) + nameGap, text.center().y() - keySymbolPx / 2.0,
                             keySymbolPx, keySymbolPx);
            SymbolCatalog::paint(painter, key, QStringLiteral("key.fill"), UiStyle::orange());
        }
        painter->restore();
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() == QEvent::ToolTip && index.data(Qt::UserRole).toBool()) {
            const QFontMetrics fm(PaneStyle::monospaced(12));
            const QString name = index.data(Qt::DisplayRole).toString();
            // The key has no widget of its own, so its place is worked out from the cell. With the
            // cell at 0 and a 60-pixel name it starts at 68, and x from 66 to 79 gives its
            // tooltip.
            const int keyLeft =
                option.rect.left() + 4 + std::min(fm.horizontalAdvance(name), option.rect.width()) + nameGap;
            if (event->pos().x() >= keyLeft - 2 && event->pos().x() <= keyLeft + keySymbolPx + 2) {
                QToolTip::showText(event->globalPos(), QStringLiteral("Primary key"), view);
                return true;
            }
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
};

}  // namespace

void StructureColumnsModel::setColumns(const QList<SQLColumn>& columns) {
    // A reset drops the table's selection and current cell, and refresh() calls this for changes
    // that have nothing to do with columns, so equal lists must leave the model alone.
    if (columns == columns_) return;
    beginResetModel();
    columns_ = columns;
    endResetModel();
}

int StructureColumnsModel::rowCount(const QModelIndex& parent) const {
    // The model is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

int StructureColumnsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }

QVariant StructureColumnsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= columns_.size()) return {};
    const SQLColumn& c = columns_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case 0:
            return c.name;
        case 1:
            return c.type;
        case 2:
            return c.nullable ? QStringLiteral("YES") : QStringLiteral("NO");
        case 3:
            return c.key;
        case 4:
            return c.defaultValue;
        }
        return {};
    case Qt::ToolTipRole:
        switch (index.column()) {
        case 0:
            return UiStyle::plainToolTip(c.name);
        case 1:
            return UiStyle::plainToolTip(c.type);
        case 4:
            return c.defaultValue.isEmpty() ? QVariant() : QVariant(UiStyle::plainToolTip(c.defaultValue));
        }
        return {};
    case Qt::ForegroundRole:
        // The name's colour is left to ColumnNameDelegate, which picks it by key and selection.
        if (index.column() > 0) return UiStyle::secondary(QPalette());
        return {};
    case Qt::UserRole:
        // The flag the delegate reads to paint the key and to answer its tooltip; it is false in
        // the other columns.
        return index.column() == 0 && isPrimaryKey(c);
    }
    return {};
}

QVariant StructureColumnsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const QStringList titles{QStringLiteral("Column"), QStringLiteral("Type"), QStringLiteral("Nullable"),
                                    QStringLiteral("Key"), QStringLiteral("Default")};
    return titles.value(section);
}

ExtraSegment::ExtraSegment(const QString& title, QWidget* parent) : QToolButton(parent) {
    setText(title);
    setCheckable(true);
    setAutoRaise(true);
    setAccessibleName(title);
}

QSize ExtraSegment::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 16, fm.height() + 6};
}

// Paints the whole segment itself and never calls the base class, so just the checked state
// changes its look.
void ExtraSegment::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isChecked()) {
        QPainterPath shape;
        // The half-pixel inset keeps the smoothed edge inside the widget, where it isn't clipped.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        p.fillPath(shape, UiStyle::accent(palette()));
    }
    p.setPen(isChecked() ? QColor(Qt::white) : palette().color(QPalette::WindowText));
    p.drawText(rect(), Qt::AlignCenter, text());
}

// Limits by column, in the order StructureColumnsModel shows them: minimum, ideal, maximum, with 0
// for no maximum. The measured widths only move the ideal: a name width of 300 stays 300, 50
// becomes 140 and 900 becomes 440.
QList<StructureTab::ColumnWidth> StructureTab::columnWidths(int nameWidth, int typeWidth) {
    return {{120, std::clamp(nameWidth, 140, 440), 600},
            {80, std::clamp(typeWidth, 90, 160), 360},
            {56, 60, 90},
            {36, 40, 80},
            {90, 110, 0}};
}

// Measures in the font the delegate paints with and adds 36 pixels, so a 200-pixel name asks for
// 236, which columnWidths() then holds within 140 to 440.
int StructureTab::nameWidthFor(const QList<SQLColumn>& columns) {
    return QFontMetrics(PaneStyle::monospaced(12)).horizontalAdvance(longestText(columns, &SQLColumn::name)) + 20 + 16;
}

int StructureTab::typeWidthFor(const QList<SQLColumn>& columns) {
    return QFontMetrics(UiStyle::font(12.5)).horizontalAdvance(longestText(columns, &SQLColumn::type)) + 8 + 16;
}

// Builds three pages (placeholder, loading, split view), then connects the controls to the model
// and the model's signals to the view. The connections come after the widgets they use, and the
// closing refresh() fills in the state the model already has.
StructureTab::StructureTab(DatabaseTabModel& model, QWidget* parent)
    : QWidget(parent), model_(model), pages_(new QStackedWidget(this)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(pages_);

    placeholder_ = centeredPlaceholderText(QStringLiteral("Select a table to see its structure"), pages_);
    pages_->addWidget(placeholder_);

    loading_ = new QWidget(pages_);
    {
        auto* column = new QVBoxLayout(loading_);
        column->setSpacing(8);
        column->addStretch(1);
        column->addWidget(smallSpinner(loading_), 0, Qt::AlignHCenter);
        auto* text = UiStyle::plainLabel(QStringLiteral("Loading columns…"));
        text->setFont(UiStyle::font(12));
        UiStyle::setTextColor(text, UiStyle::secondary(text->palette()));
        column->addWidget(text, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }
    pages_->addWidget(loading_);

    split_ = new QSplitter(Qt::Vertical, pages_);
    split_->setChildrenCollapsible(false);
    pages_->addWidget(split_);

    // Upper pane: the columns, the toolbar and the staged changes.
    auto* columnsPane = new QWidget(split_);
    columnsPane->setMinimumHeight(160);
    auto* upper = new QVBoxLayout(columnsPane);
    upper->setContentsMargins(0, 0, 0, 0);
    upper->setSpacing(0);
    columnsStack_ = new QStackedWidget(columnsPane);
    table_ = new QTableView(columnsStack_);
    columnsModel_ = new StructureColumnsModel(table_);
    table_->setModel(columnsModel_);
    table_->setItemDelegateForColumn(0, new ColumnNameDelegate(table_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The last column fills what is left, which fits Default having no maximum in columnWidths().
    table_->horizontalHeader()->setStretchLastSection(true);
    // Lies below the smallest per-column minimum of 36, so the limits in columnWidths() are the
    // ones that take effect.
    table_->horizontalHeader()->setMinimumSectionSize(30);
    table_->setShowGrid(false);
    table_->setAlternatingRowColors(true);
    columnsStack_->addWidget(table_);
    emptyColumns_ = centeredPlaceholderText(QString(), columnsStack_);
    columnsStack_->addWidget(emptyColumns_);
    upper->addWidget(columnsStack_, 1);
    upper->addWidget(PaneStyle::divider());

    auto* toolbar = new QWidget(columnsPane);
    auto* tools = new QHBoxLayout(toolbar);
    tools->setContentsMargins(6, 6, 6, 6);
    tools->setSpacing(8);
    addColumn_ = iconButton(QStringLiteral("plus"), QStringLiteral("Add column"), toolbar);
    dropColumns_ = iconButton(QStringLiteral("minus"), QStringLiteral("Drop selected columns"), toolbar);
    editColumn_ = iconButton(QStringLiteral("pencil"),
                             QStringLiteral("Edit column (rename, type, nullability, default)"), toolbar);
    runningSpinner_ = smallSpinner(toolbar);
    error_ = new MiddleElidedLabel(toolbar);
    // Ignored lets the label shrink below its text, so a long error is shortened instead of
    // widening the pane.
    error_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    error_->setFont(UiStyle::font(11));
    { UiStyle::setTextColor(error_, UiStyle::red()); }
    for (QWidget* w : std::initializer_list<QWidget*>{addColumn_, dropColumns_, editColumn_, runningSpinner_})
        tools->addWidget(w, 0, Qt::AlignVCenter);
    tools->addWidget(error_, 1);
    tools->addStretch(1);
    upper->addWidget(toolbar);

    pendingDivider_ = PaneStyle::divider();
    upper->addWidget(pendingDivider_);
    pendingBar_ = new QWidget(columnsPane);
    pendingBar_->setAutoFillBackground(true);
    {
        QPalette pal = pendingBar_->palette();
        QColor tint = UiStyle::orange();
        const QColor base = pal.color(QPalette::Window);
        // Orange at 9% over the window colour.
        tint =
            QColor::fromRgbF(base.redF() * 0.91f + tint.redF() * 0.09f, base.greenF() * 0.91f + tint.greenF() * 0.09f,
                             base.blueF() * 0.91f + tint.blueF() * 0.09f);
        pal.setColor(QPalette::Window, tint);
        pendingBar_->setPalette(pal);
    }
    auto* bar = new QHBoxLayout(pendingBar_);
    bar->setContentsMargins(8, 5, 8, 5);
    bar->setSpacing(10);
    auto* hammer = new QLabel(pendingBar_);
    hammer->setPixmap(
        SymbolCatalog::pixmap(QStringLiteral("hammer.circle.fill"), 14, UiStyle::orange(), devicePixelRatioF()));
    bar->addWidget(hammer, 0, Qt::AlignVCenter);
    pendingSummary_ = new MiddleElidedLabel(pendingBar_);
    pendingSummary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    pendingSummary_->setFont(UiStyle::font(11.5));
    bar->addWidget(pendingSummary_, 1);
    discardAll_ = new QPushButton(QStringLiteral("Discard All"), pendingBar_);
    apply_ = new QPushButton(QStringLiteral("Apply…"), pendingBar_);
    for (QPushButton* b : {discardAll_, apply_}) {
        b->setAutoDefault(false);
        bar->addWidget(b, 0, Qt::AlignVCenter);
    }
    upper->addWidget(pendingBar_);
    split_->addWidget(columnsPane);

    // Lower pane: the extras.
    auto* extrasPane = new QWidget(split_);
    extrasPane->setMinimumHeight(130);
    auto* lower = new QVBoxLayout(extrasPane);
    lower->setContentsMargins(0, 0, 0, 0);
    lower->setSpacing(0);
    auto* extrasBar = new QWidget(extrasPane);
    auto* extrasRow = new QHBoxLayout(extrasBar);
    extrasRow->setContentsMargins(6, 6, 6, 6);
    extrasRow->setSpacing(8);
    segmentsRow_ = new QHBoxLayout;
    segmentsRow_->setSpacing(2);
    extrasRow->addLayout(segmentsRow_);
    segments_ = new QButtonGroup(this);
    segments_->setExclusive(true);
    extrasRow->addStretch(1);
    // The help text is empty because it depends on the shown kind; refreshExtrasBar() fills it in.
    addExtra_ = iconButton(QStringLiteral("plus"), QString(), extrasBar);
    dropExtra_ = iconButton(QStringLiteral("minus"), QStringLiteral("Drop selected"), extrasBar);
    extrasRow->addWidget(addExtra_);
    extrasRow->addWidget(dropExtra_);
    lower->addWidget(extrasBar);
    lower->addWidget(PaneStyle::divider());
    extrasStack_ = new QStackedWidget(extrasPane);
    extrasSpinner_ = new QWidget(extrasStack_);
    {
        auto* centre = new QVBoxLayout(extrasSpinner_);
        centre->addStretch(1);
        centre->addWidget(smallSpinner(extrasSpinner_), 0, Qt::AlignHCenter);
        centre->addStretch(1);
    }
    extrasMessage_ = centeredPlaceholderText(QString(), extrasStack_);
    extrasGrid_ = new DataGridView({}, extrasStack_);
    // A guarded pointer because model_ is a reference and can't be tested: the grid outlives the
    // model when the model goes first.
    QPointer<DatabaseTabModel> tab(&model_);
    connect(extrasGrid_->table(), &GridTableView::rowClicked, this, [tab](int row) {
        if (tab) tab->structure().setStructureExtraSelectedRow(row);
    });
    connect(extrasGrid_->table(), &GridTableView::multiRowSelectionChanged, this, [tab](bool multi) {
        if (tab) tab->structure().setStructureExtraMultiSelected(multi);
    });
    extrasStack_->addWidget(extrasSpinner_);
    extrasStack_->addWidget(extrasMessage_);
    extrasStack_->addWidget(extrasGrid_);
    lower->addWidget(extrasStack_, 1);
    split_->addWidget(extrasPane);
    split_->setStretchFactor(0, 1);
    split_->setStretchFactor(1, 1);
    split_->setSizes({340, 200});

    // Controls write the model.
    connect(addColumn_, &QToolButton::clicked, this, [this] { model_.structure().setShowAddColumn(true); });
    connect(dropColumns_, &QToolButton::clicked, this, [this] { model_.structure().dropSelectedColumns(); });
    connect(editColumn_, &QToolButton::clicked, this, [this] {
        // Checked again although refreshToolbar() disables the button, because the next line
        // dereferences the set's first element.
        if (model_.structure().structureSelection().size() != 1) return;
        const QString selected = *model_.structure().structureSelection().cbegin();
        // The selection holds names, so the column is looked up among those shown. If none
        // matches, found stays empty and no edit sheet opens.
        std::optional<SQLColumn> found;
        for (const SQLColumn& c : columnsModel_->columns())
            if (c.name == selected) {
                found = c;
                break;
            }
        model_.structure().setEditingColumn(found);
    });
    connect(discardAll_, &QPushButton::clicked, this, [this] {
        model_.structure().setPendingDDLOps({});
        if (model_.structure().ddlError()) model_.structure().setDdlError(std::nullopt);
    });
    connect(apply_, &QPushButton::clicked, this, [this] { model_.structure().reviewPendingDDL(); });
    connect(addExtra_, &QToolButton::clicked, this, [this] {
        // Triggers match neither branch: there is no sheet for adding them and refreshExtrasBar()
        // hides the button.
        if (model_.structure().structureExtra() == Extra::indexes)
            model_.structure().setShowAddIndex(true);
        else if (model_.structure().structureExtra() == Extra::foreignKeys)
            model_.structure().setShowAddForeignKey(true);
    });
    connect(dropExtra_, &QToolButton::clicked, this, [this] { model_.structure().dropSelectedExtra(); });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &StructureTab::pushSelection);
    connect(table_->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        // The person may widen or narrow a column only within its limits.
        const QList<ColumnWidth> widths = columnWidths(0, 0);
        if (section < 0 || section >= widths.size()) return;
        const ColumnWidth w = widths[section];
        int bounded = std::max(size, w.minimum);
        if (w.maximum > 0) bounded = std::min(bounded, w.maximum);
        // Emits sectionResized again, but then the size is within limits and nothing more happens:
        // Type dragged to 500 is set to 360, and the second call finds 360 unchanged.
        if (bounded != size) table_->horizontalHeader()->resizeSection(section, bounded);
    });

    // The model drives the view.
    const auto redraw = [this] { refresh(); };
    for (auto signal : {&DatabaseTabModel::selectedNodeChanged}) connect(&model_, signal, this, redraw);
    for (auto signal : {&DatabaseConnectionState::sessionChanged})
        connect(&model_.connectionState(), signal, this, redraw);
    for (auto signal : {&DatabaseStructureModel::columnsByObjectChanged, &DatabaseStructureModel::runningDDLChanged,
                        &DatabaseStructureModel::ddlErrorChanged, &DatabaseStructureModel::pendingDDLOpsChanged,
                        &DatabaseStructureModel::structureExtrasChanged, &DatabaseStructureModel::showAddColumnChanged,
                        &DatabaseStructureModel::editingColumnChanged, &DatabaseStructureModel::showAddIndexChanged,
                        &DatabaseStructureModel::showAddForeignKeyChanged, &DatabaseStructureModel::ddlConfirmChanged})
        connect(&model_.structure(), signal, this, redraw);
    // The extras row chosen only enables and explains Drop; the grid keeps its own selection.
    for (auto signal : {&DatabaseStructureModel::structureExtraSelectedRowChanged,
                        &DatabaseStructureModel::structureExtraMultiSelectedChanged})
        connect(&model_.structure(), signal, this, [this] {
            if (!modelGone_) refreshExtrasBar();
        });
    connect(&model_.structure(), &DatabaseStructureModel::structureSelectionChanged, this, [this] {
        // Pull first: refreshToolbar() counts the rows selected in the table, not the names in the
        // model.
        pullSelection();
        refreshToolbar();
    });
    connect(&model_.structure(), &DatabaseStructureModel::structureExtraChanged, this, &StructureTab::extraChanged);
    connect(&model_.connectionState(), &DatabaseConnectionState::metadataChanged, this, &StructureTab::watchMetadata);
    if (Connection* connection = model_.connection())
        accessWatch_ = connect(connection, &Connection::accessModeRawChanged, this, redraw);
    // QObject emits destroyed from its own destructor, when the derived model is already taken
    // apart, so modelDestroyed() must not call into it.
    connect(&model_, &QObject::destroyed, this, &StructureTab::modelDestroyed);
    // Metadata that exists already sends no metadataChanged, so it is hooked up here by hand.
    watchMetadata();
    refresh();
}

StructureTab::~StructureTab() { closeSheets(); }

void StructureTab::closeSheets() {
    // Sheets are the window's children; they go with the view that presented them, without
    // writing back to the model.
    for (QDialog* sheet : std::initializer_list<QDialog*>{addColumnSheet_, editColumnSheet_, addIndexSheet_,
                                                          addForeignKeySheet_, confirmSheet_})
        if (sheet) {
            // Cut before deletion, so that nothing the sheet emits on its way out reaches the
            // finished handler from presentSheet(). Deleting also clears the QPointer, so a second
            // call, from the destructor after modelDestroyed(), finds nothing to do.
            sheet->disconnect(this);
            delete sheet;
        }
}

void StructureTab::modelDestroyed() {
    // The owner may drop the tab model before this view; the connection and the metadata live
    // on, and the sheets hold the model too.
    modelGone_ = true;
    QObject::disconnect(accessWatch_);
    QObject::disconnect(metadataWatch_);
    closeSheets();
    pages_->setCurrentWidget(placeholder_);
    setEnabled(false);
}

bool StructureTab::readOnly() const {
    // Connection::accessMode reads a text that names no mode as read-only (and logs it); a
    // connection that is gone allows nothing either.
    const Connection* connection = model_.connection();
    return !connection || connection->accessMode() == ConnectionAccessMode::readOnly;
}

std::optional<QString> StructureTab::shownPath() const {
    const std::optional<DatabaseStructureModel::StructureTable> table = model_.structure().structureTable();
    return table ? std::optional(table->path) : std::nullopt;
}

StructureTab::Page StructureTab::page() const {
    // Derived from the visible page instead of being stored, so it can't disagree with what is on
    // screen.
    if (pages_->currentWidget() == placeholder_) return Page::placeholder;
    if (pages_->currentWidget() == loading_) return Page::loading;
    return Page::columns;
}

QWidget* StructureTab::extrasContent() const { return extrasStack_->currentWidget(); }

ExtraSegment* StructureTab::extraSegment(Extra extra) const {
    // segmentButtons_ runs parallel to segmentExtras_, so one index serves both; a kind the model
    // doesn't offer gives null.
    const qsizetype i = segmentExtras_.indexOf(extra);
    return i < 0 ? nullptr : segmentButtons_[i];
}

// Picks the page first, because syncSheets() asks page() at the end. refreshColumns() has to
// precede refreshToolbar(), which counts the rows it selects. A path without an entry in
// columnsByObject is still loading, while an entry with an empty list is a loaded table without
// columns.
void StructureTab::refresh() {
    if (modelGone_) return;
    const std::optional<QString> path = shownPath();
    if (!path)
        pages_->setCurrentWidget(placeholder_);
    else if (!model_.structure().columnsByObject().contains(*path))
        pages_->setCurrentWidget(loading_);
    else
        pages_->setCurrentWidget(split_);
    refreshColumns();
    refreshToolbar();
    refreshPending();
    refreshExtrasBar();
    refreshExtras();
    syncSheets();
}

void StructureTab::refreshColumns() {
    const std::optional<QString> path = shownPath();
    const QList<SQLColumn> columns = path ? model_.structure().columnsByObject().value(*path) : QList<SQLColumn>();
    // While this is set pushSelection() ignores the table, so swapping the columns can't overwrite
    // the selection kept in the model.
    syncingSelection_ = true;
    columnsModel_->setColumns(columns);
    syncingSelection_ = false;
    if (columns.isEmpty()) {
        emptyColumns_->setText(QStringLiteral("No columns for ") + path.value_or(QString()));
        columnsStack_->setCurrentWidget(emptyColumns_);
    } else {
        columnsStack_->setCurrentWidget(table_);
    }
    applyColumnWidths();
    // A selection made on another table names columns this one may not have; only names shown
    // here stay selected (a search jump selects its column once the table is shown).
    if (!columns.isEmpty()) {
        // Skipped for an empty list, so a selection made before the columns arrive survives the
        // loading.
        QSet<QString> kept;
        for (const SQLColumn& c : columns)
            if (model_.structure().structureSelection().contains(c.name)) kept.insert(c.name);
        // With id and total selected and a table of id and name, just id is kept. An unchanged set
        // isn't written back.
        if (kept != model_.structure().structureSelection()) model_.structure().setStructureSelection(kept);
    }
    pullSelection();
}

void StructureTab::applyColumnWidths() {
    // Measured again only when the shown columns change, so a width the person set stays.
    QString key = shownPath().value_or(QString());
    // The separator keeps neighbours apart: the texts ab and c give another key than a and bc.
    // Types count as well, so a changed type measures the table again.
    for (const SQLColumn& c : columnsModel_->columns()) key += QChar(0x1f) + c.name + QChar(0x1f) + c.type;
    if (key == widthsFor_) return;
    widthsFor_ = key;
    const QList<ColumnWidth> widths =
        columnWidths(nameWidthFor(columnsModel_->columns()), typeWidthFor(columnsModel_->columns()));
    // Each ideal lies within its column's limits, so the clamping handler on sectionResized leaves
    // these sizes alone.
    for (int i = 0; i < widths.size(); ++i) table_->horizontalHeader()->resizeSection(i, widths[i].ideal);
}

void StructureTab::pushSelection() {
    if (syncingSelection_ || modelGone_) return;
    // Names are stored, not row numbers, so the selection still fits after the columns are
    // reloaded in another order.
    QSet<QString> names;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows())
        names.insert(columnsModel_->columns().value(index.row()).name);
    model_.structure().setStructureSelection(names);
}

void StructureTab::pullSelection() {
    const QSet<QString>& wanted = model_.structure().structureSelection();
    QItemSelection selection;
    // Selects every cell of a row, because selectedRows(), which the toolbar and pushSelection()
    // rely on, returns just the rows selected across all columns.
    for (int row = 0; row < columnsModel_->rowCount(); ++row)
        if (wanted.contains(columnsModel_->columns()[row].name))
            selection.select(columnsModel_->index(row, 0), columnsModel_->index(row, columnsModel_->columnCount() - 1));
    syncingSelection_ = true;
    // ClearAndSelect replaces the old selection in one step, and the flag around it keeps the
    // change from being pushed back to the model.
    table_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    syncingSelection_ = false;
}

void StructureTab::refreshToolbar() {
    const bool writable = !readOnly();
    // The rows the person sees selected, not names that may belong to another table.
    const qsizetype selected =
        columnsStack_->currentWidget() == table_ ? table_->selectionModel()->selectedRows().size() : 0;
    addColumn_->setVisible(writable);
    dropColumns_->setVisible(writable);
    editColumn_->setVisible(writable);
    dropColumns_->setEnabled(selected > 0);
    editColumn_->setEnabled(selected == 1);
    runningSpinner_->setVisible(model_.structure().runningDDL());
    error_->setVisible(model_.structure().ddlError().has_value());
    error_->setFullText(model_.structure().ddlError().value_or(QString()));
}

void StructureTab::refreshPending() {
    const QList<DatabaseTabModel::PendingDDL>& ops = model_.structure().pendingDDLOps();
    pendingDivider_->setVisible(!ops.isEmpty());
    pendingBar_->setVisible(!ops.isEmpty());
    QStringList summaries, statements;
    for (const DatabaseTabModel::PendingDDL& op : ops) {
        summaries << op.summary;
        // Appends the operation's whole list, so the tooltip shows the statements of all staged
        // changes in order, joined by line breaks.
        statements << op.statements;
    }
    pendingSummary_->setFullText(summaries.join(QStringLiteral(" · ")));
    pendingSummary_->setToolTip(UiStyle::plainToolTip(statements.join(u'\n')));
    // Locked while statements run, so the staged list can't be dropped or applied a second time
    // from here meanwhile.
    discardAll_->setEnabled(!model_.structure().runningDDL());
    apply_->setEnabled(!model_.structure().runningDDL());
}

void StructureTab::refreshExtrasBar() {
    const QList<Extra> available = model_.structure().availableStructureExtras();
    // Buttons are rebuilt only when the offered kinds change. A segment's own click leads back
    // here through extraChanged(), and rebuilding then would delete the button still handling the
    // click.
    if (available != segmentExtras_) {
        for (ExtraSegment* b : std::as_const(segmentButtons_)) {
            segments_->removeButton(b);
            delete b;
        }
        segmentButtons_.clear();
        segmentExtras_ = available;
        for (const Extra extra : available) {
            auto* b = new ExtraSegment(DatabaseTab::rawText(extra), this);
            segments_->addButton(b);
            segmentsRow_->addWidget(b);
            segmentButtons_ << b;
            connect(b, &QToolButton::clicked, this, [this, extra] { model_.structure().setStructureExtra(extra); });
        }
    }
    const qsizetype current = segmentExtras_.indexOf(model_.structure().structureExtra());
    if (current >= 0) {
        segmentButtons_[current]->setChecked(true);
    } else if (QAbstractButton* checked = segments_->checkedButton()) {
        // An exclusive group doesn't let its checked button be unchecked, so exclusivity is lifted
        // for a moment when the current kind has no segment.
        segments_->setExclusive(false);
        checked->setChecked(false);
        segments_->setExclusive(true);
    }
    for (ExtraSegment* b : std::as_const(segmentButtons_)) b->update();

    const bool writable = !readOnly();
    const Extra extra = model_.structure().structureExtra();
    addExtra_->setVisible(writable && extra != Extra::triggers);
    const QString addHelp =
        QStringLiteral("Add ") + (extra == Extra::indexes ? QStringLiteral("index") : QStringLiteral("foreign key"));
    addExtra_->setToolTip(addHelp);
    addExtra_->setAccessibleName(addHelp);
    dropExtra_->setVisible(writable);
    const bool several = model_.structure().structureExtraMultiSelected();
    // Dropping needs one clear target, so several selected rows disable the button even when a row
    // number is set, and the tooltip says why.
    dropExtra_->setEnabled(model_.structure().structureExtraSelectedRow().has_value() && !several);
    dropExtra_->setToolTip(several ? QStringLiteral("Drop acts on one at a time. Select a single row.")
                                   : QStringLiteral("Drop selected"));
}

void StructureTab::refreshExtras() {
    const Extra extra = model_.structure().structureExtra();
    const std::optional<SQLSession::QueryResult> result = model_.structure().structureExtraResult(extra);
    if (!result) {
        extrasStack_->setCurrentWidget(extrasSpinner_);
        return;
    }
    // Tested before the rows, so a failed query shows its error and not the text for an empty
    // result.
    if (result->error) {
        extrasMessage_->setText(*result->error);
        extrasStack_->setCurrentWidget(extrasMessage_);
        return;
    }
    // Missing columns, missing rows and zero rows all read as nothing to show, and the check also
    // makes the dereferences below valid.
    if (!result->columns || !result->rows || result->rows->empty()) {
        extrasMessage_->setText(QStringLiteral("No ") + DatabaseTab::rawText(extra).toLower() +
                                QStringLiteral(" for this table"));
        extrasStack_->setCurrentWidget(extrasMessage_);
        return;
    }
    GridInputs in;
    in.columns = *result->columns;
    in.rows = GridRows(result->rows->cbegin(), result->rows->cend());
    in.absentText = QStringLiteral("NULL");
    extrasGrid_->setInputs(in);
    extrasStack_->setCurrentWidget(extrasGrid_);
}

void StructureTab::extraChanged() {
    if (modelGone_) return;
    // A row number belongs to the list it was clicked in: row 3 of the indexes says nothing about
    // the foreign keys. It is cleared before loading, so Drop can't act on a stale one.
    model_.structure().setStructureExtraSelectedRow(std::nullopt);
    model_.structure().setStructureExtraMultiSelected(false);
    model_.structure().loadStructureExtra(model_.structure().structureExtra());
    refresh();
}

void StructureTab::watchMetadata() {
    if (modelGone_) return;
    // The old metadata may live on, so its watch ends before the new one is set.
    QObject::disconnect(metadataWatch_);
    SchemaMetadata* metadata = model_.connectionState().metadata();
    const bool loaded = metadata && metadata->isLoaded();
    if (metadata)
        metadataWatch_ = connect(metadata, &SchemaMetadata::isLoadedChanged, this, [this] {
            // Asks the model for the metadata again instead of capturing the pointer, so the state
            // read is that of the metadata in use now.
            const bool now = model_.connectionState().metadata() && model_.connectionState().metadata()->isLoaded();
            if (now == metadataLoaded_) return;
            // Stored before loading, so a repeat of the signal with the same state stops at the
            // check above.
            metadataLoaded_ = now;
            model_.structure().loadStructureExtra(model_.structure().structureExtra());
        });
    // A new metadata counts as a change of the flag when its state differs.
    if (loaded != metadataLoaded_) {
        // Going from loaded metadata to one not yet loaded turns the flag from true to false and
        // loads the extra again; no metadata counts as not loaded.
        metadataLoaded_ = loaded;
        model_.structure().loadStructureExtra(model_.structure().structureExtra());
    }
}

namespace {

// Presents a sheet while `wanted`; a sheet closed in any way runs `dismissed` (which writes the
// model back) unless the view took it away itself.
template <typename Sheet, typename Make>
void presentSheet(QWidget* host, QPointer<Sheet>& sheet, bool wanted, bool replace, const Make& make,
                  const std::function<void()>& dismissed) {
    if (sheet && (!wanted || replace)) {
        Sheet* old = sheet;
        // The pointer is cleared before close(), so code that runs during closing sees no sheet.
        // Without its connection to the host, closing doesn't call dismissed, and the model keeps
        // its state.
        sheet = nullptr;
        old->disconnect(host);
        old->close();
        old->deleteLater();
    }
    if (!wanted || sheet) return;
    Sheet* made = make(host->window());
    // Stored before open(), so a refresh in between finds a sheet and doesn't make another.
    sheet = made;
    QObject::connect(made, &QDialog::finished, host, [made, dismissed] {
        // deleteLater() because the sheet is still emitting finished. dismissed then clears the
        // model's flag, whose signal brings syncSheets() back here with wanted false: the closed
        // sheet is taken off the pointer by the branch above, and a second deleteLater() on it has
        // no further effect.
        made->deleteLater();
        dismissed();
    });
    // open() returns at once, unlike exec(), so the model and this view keep working while the
    // sheet is up.
    made->open();
}

}  // namespace

void StructureTab::syncSheets() {
    if (modelGone_) return;
    // Sheets belong to the columns pane: none shows while it is not there.
    const bool shown = page() == Page::columns && isVisible();
    DatabaseTabModel* m = &model_;
    presentSheet(
        this, addColumnSheet_, shown && model_.structure().showAddColumn(), false,
        [m](QWidget* w) { return new AddColumnSheet(*m, w); }, [m] { m->structure().setShowAddColumn(false); });
    const std::optional<SQLColumn>& editing = model_.structure().editingColumn();
    // A sheet is replaced when the model names a different column than the one it was opened for,
    // because its original_ is fixed at construction.
    presentSheet(
        this, editColumnSheet_, shown && editing.has_value(),
        editColumnSheet_ && editing && editColumnSheet_->original() != *editing,
        [m, editing](QWidget* w) { return new EditColumnSheet(*m, *editing, w); },
        [m] { m->structure().setEditingColumn(std::nullopt); });
    presentSheet(
        this, addIndexSheet_, shown && model_.structure().showAddIndex(), false,
        [m](QWidget* w) { return new AddIndexSheet(*m, w); }, [m] { m->structure().setShowAddIndex(false); });
    presentSheet(
        this, addForeignKeySheet_, shown && model_.structure().showAddForeignKey(), false,
        [m](QWidget* w) { return new AddForeignKeySheet(*m, w); }, [m] { m->structure().setShowAddForeignKey(false); });
    const std::optional<DatabaseTab::DDLRequest>& request = model_.structure().ddlConfirm();
    // Requests are told apart by id, so a new request gets its own sheet even when its statements
    // are the same.
    presentSheet(
        this, confirmSheet_, shown && request.has_value(),
        confirmSheet_ && request && confirmSheet_->request().id != request->id,
        [m, request](QWidget* w) { return new DDLConfirmSheet(*m, *request, w); },
        [m] { m->structure().setDdlConfirm(std::nullopt); });
}

void StructureTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The flags may have been set while the tab was hidden, when no sheet could be shown.
    syncSheets();
}

void StructureTab::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // isVisible() is already false here, so this takes down the sheets that are open.
    syncSheets();
}

#include "moc_StructureTab.cpp"

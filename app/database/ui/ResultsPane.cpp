/*
 * Shows a tab model's current result as an error, a grid with a row inspector, a count of affected
 * rows, a loading page or a placeholder. Model signals call the update functions, which read the
 * model afresh and set the widgets; grid signals and buttons call model operations, so changes
 * come back as signals. The rows are cached in rows_, which has to be refreshed before the grid
 * takes its inputs. The data browser placement adds a footer and the empty-table card. The static
 * functions hold the rules and need no pane.
 */
#include "database/ui/ResultsPane.h"

#include "common/threads/GuardedSlot.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/session/SqlEngineSpec.h"
#include "database/tree/DBNode.h"
#include "database/ui/grid/CellValueDocuments.h"
#include "database/ui/PaneStyle.h"
#include "database/ui/grid/RowInspector.h"
#include "editor/document/EditorSession.h"
#include "library/records/Connection.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/text/PlaceholderText.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The pixmap is rendered once, with the tint and the pixel ratio the label has at this moment. The
// label is fixed to the symbol's size, so layouts neither stretch nor squeeze it.
QLabel* paneSymbolLabel(const QString& name, qreal size, const QColor& tint) {
    auto* label = new QLabel;
    label->setPixmap(SymbolCatalog::pixmap(name, size, tint, label->devicePixelRatioF()));
    label->setFixedSize(int(size), int(size));
    return label;
}

// A widget whose background is one colour, translucent colours laid over what is behind.
class PaneTintedPanel : public QWidget {
public:
    // The early return spares a repaint when the colour is unchanged, as updateEditsBar() sets the
    // tint on every call.
    void setTint(const QColor& tint) {
        if (tint == tint_) return;
        tint_ = tint;
        update();
    }
    QColor tint() const { return tint_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), tint_);
    }

private:
    QColor tint_ = Qt::transparent;
};

// The empty-table card: a rounded panel of the window colour at 90 %.
class EmptyTableCard : public QWidget {
protected:
    // The corners outside the rounded path stay unpainted and show the page behind. The window
    // colour is read from the palette at each paint, so it follows a palette change.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(path, UiStyle::withOpacity(palette().color(QPalette::Window), 0.9));
    }
};

// One holder for the whole process, created on first use, so that a lookup can be set before any
// pane exists and is shared by all of them.
GuardedSlot<ResultsPane::ShortcutLookup>& shortcutLookupHolder() {
    static GuardedSlot<ResultsPane::ShortcutLookup> holder;
    return holder;
}

// Reads the lookup once, while the button is being built; a lookup set later does not reach
// buttons that already exist. With no lookup, or no key for the action, the button gets an empty
// sequence, which means no shortcut.
void attachShortcut(QAbstractButton* button, const QString& action) {
    const ResultsPane::ShortcutLookup lookup = shortcutLookupHolder().get();
    const std::optional<QKeySequence> key = lookup ? lookup(action) : std::nullopt;
    button->setShortcut(key ? *key : QKeySequence());
}

bool paneIsBrowse(const DatabaseTabModel& model) { return model.mode() == DatabaseTabModel::DetailMode::content; }

// The path is what Refresh hands to the browser; without one, the button is disabled.
std::optional<QString> paneSelectedTablePath(const DatabaseTabModel& model) {
    return model.objectPathOf(model.selectedNode());
}

}  // namespace

// Call this before building panes: their buttons ask for keys only during construction.
void ResultsPane::setShortcutLookup(ShortcutLookup lookup) { shortcutLookupHolder().set(std::move(lookup)); }

// Builds the widgets first, then connects, then runs every update once. The connected functions
// use the widgets without testing most of them, so nothing may be connected before the build
// functions have run.
ResultsPane::ResultsPane(DatabaseTabModel* model, Placement placement, QWidget* parent)
    : QWidget(parent), model_(model), placement_(placement) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildBody();
    column->addWidget(resultsBody_, 1);
    buildEditsBar();
    column->addWidget(editsBar_);
    if (placement_ == Placement::dataBrowser) {
        footerDivider_ = PaneStyle::divider();
        column->addWidget(footerDivider_);
        buildFooter();
        column->addWidget(footer_);
    }

    if (model_) {
        // Qt calls slots in the order they were connected. rebuildRows() is therefore connected to
        // resultChanged and pendingInsertRowsChanged ahead of updateGrid(); the other way round,
        // the grid would take the rows of the previous result.
        DatabaseTabModel* m = model_;
        // The rows shown: the result's and the staged new ones.
        for (auto signal : {&DatabaseTabModel::resultChanged}) connect(m, signal, this, [this] { rebuildRows(); });
        for (auto signal : {&DatabaseEditsModel::pendingInsertRowsChanged})
            connect(&m->edits(), signal, this, [this] { rebuildRows(); });
        for (auto signal : {&DatabaseTabModel::resultChanged, &DatabaseTabModel::runningChanged})
            connect(m, signal, this, [this] { updateBody(); });
        // Everything inputsWithRows() reads should have its signal in one of these updateGrid()
        // groups. A new input without a signal here would show only after some unrelated change.
        for (auto signal : {&DatabaseTabModel::resultChanged, &DatabaseTabModel::modeChanged,
                            &DatabaseTabModel::selectedNodeChanged, &DatabaseTabModel::inspectingRowChanged,
                            &DatabaseTabModel::inspectingColumnChanged, &DatabaseTabModel::runningChanged})
            connect(m, signal, this, [this] { updateGrid(); });
        for (auto signal : {&DatabaseConnectionState::metadataChanged, &DatabaseConnectionState::sessionChanged})
            connect(&m->connectionState(), signal, this, [this] { updateGrid(); });
        for (auto signal : {&DatabaseQueryModel::queryResultsModeChanged, &DatabaseQueryModel::statementResultsChanged,
                            &DatabaseQueryModel::selectedResultIndexChanged})
            connect(&m->queryMode(), signal, this, [this] { updateGrid(); });
        for (auto signal : {&DatabaseBrowseModel::sortColumnChanged, &DatabaseBrowseModel::sortAscendingChanged,
                            &DatabaseBrowseModel::changedCellsChanged})
            connect(&m->browser(), signal, this, [this] { updateGrid(); });
        for (auto signal : {&DatabaseEditsModel::pendingInsertRowsChanged, &DatabaseEditsModel::pendingCellEditsChanged,
                            &DatabaseEditsModel::pendingDeleteRowsChanged})
            connect(&m->edits(), signal, this, [this] { updateGrid(); });
        for (auto signal : {&DatabaseTabModel::showRowInspectorChanged, &DatabaseTabModel::inspectingRowChanged})
            connect(m, signal, this, [this] { updateInspectorPlacement(); });
        for (auto signal : {&DatabaseTabModel::runningChanged, &DatabaseTabModel::resultChanged,
                            &DatabaseTabModel::modeChanged, &DatabaseTabModel::selectedNodeChanged})
            connect(m, signal, this, [this] { updateOverlay(); });
        for (auto signal : {&DatabaseConnectionState::metadataChanged})
            connect(&m->connectionState(), signal, this, [this] { updateOverlay(); });
        // A staged new row has to hide the empty-table card, and discarding the last one brings it
        // back, hence the overlay listens to the edits as well as to the result.
        for (auto signal : {&DatabaseEditsModel::pendingInsertRowsChanged, &DatabaseEditsModel::applyingEditsChanged})
            connect(&m->edits(), signal, this, [this] { updateOverlay(); });
        for (auto signal : {&DatabaseEditsModel::pendingCellEditsChanged, &DatabaseEditsModel::pendingInsertRowsChanged,
                            &DatabaseEditsModel::pendingDeleteRowsChanged, &DatabaseEditsModel::applyErrorChanged,
                            &DatabaseEditsModel::applyingEditsChanged})
            connect(&m->edits(), signal, this, [this] { updateEditsBar(); });
        for (auto signal : {&DatabaseTabModel::resultChanged, &DatabaseTabModel::runningChanged,
                            &DatabaseTabModel::selectedNodeChanged, &DatabaseTabModel::modeChanged})
            connect(m, signal, this, [this] { updateFooter(); });
        for (auto signal : {&DatabaseConnectionState::metadataChanged})
            connect(&m->connectionState(), signal, this, [this] { updateFooter(); });
        for (auto signal : {&DatabaseBrowseModel::pageOffsetChanged, &DatabaseBrowseModel::totalRowsChanged})
            connect(&m->browser(), signal, this, [this] { updateFooter(); });
        // The access mode decides through connectionWritable() whether the card and the footer
        // offer to insert a row, so a change has to refresh them without waiting for a new result.
        if (Connection* connection = m->connection()) {
            connect(connection, &Connection::accessModeRawChanged, this, [this] {
                updateGrid();
                updateOverlay();
                updateFooter();
            });
        }
    }
    // Signals report only later changes, so the state the model already has is read here. The
    // order matters as above: rows before grid.
    rebuildRows();
    updateBody();
    updateGrid();
    updateInspectorPlacement();
    updateOverlay();
    updateEditsBar();
    updateFooter();
}

// Until a session is set, openValue() returns without opening anything.
void ResultsPane::setEditorSession(EditorSession* session) {
    editorSession_ = session;
    updateGrid();
}

// --- Rules ----------------------------------------------------------------------------------

ResultsPane::Body ResultsPane::bodyFor(const DatabaseTabModel& model) {
    // A result is judged before running(), so one that is still there stays on screen during the
    // next run instead of giving way to the loading page. An error takes the whole body unless the
    // result is partial and has rows: an error after 200 rows gives the grid with a notice, the
    // same error with no rows gives the error page.
    if (const auto& r = model.result()) {
        if (r->error && !(r->partial && r->rows)) return Body::error;
        if (r->columns && r->rows) return Body::grid;
        // Columns rule this page out: a statement that returned columns is not reported as a
        // count, even if it also carries rowsAffected.
        if (r->rowsAffected && !r->columns && r->ok) return Body::affectedRows;
    }
    if (model.running()) return Body::loading;
    return Body::empty;
}

// Only exactly 1 is singular: 0 gives "0 rows affected" and 1 gives "1 row affected". The number
// has no group separators, unlike the one in the partial notice.
QString ResultsPane::affectedRowsText(qint64 count) {
    return QString::number(count) + QStringLiteral(" row") + (count == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(" affected");
}

// No value means no notice. Partial is tested before truncated, so a result that is both names the
// error rather than advising a LIMIT. The count follows the default locale, for example "1,000" in
// US English, and missing rows count as 0.
std::optional<QString> ResultsPane::partialNoticeText(const DatabaseTabModel& model) {
    const auto& r = model.result();
    if (!r || !(r->partial || r->truncated)) return std::nullopt;
    const QString n = QLocale().toString(qint64(r->rows ? r->rows->size() : 0));
    if (r->partial)
        return QStringLiteral("Showing the ") + n + QStringLiteral(" rows that arrived before the error: ") +
               r->error.value_or(QString());
    return QStringLiteral("Showing the first ") + n +
           QStringLiteral(" rows; more exist. Add a LIMIT or OFFSET to see others.");
}

// Needs an engine spec for the quoting rules and a selected node that has an object path;
// otherwise there is no name. A node without a schema passes an empty schema to the spec.
std::optional<QString> ResultsPane::quotedSelectedTable(const DatabaseTabModel& model) {
    const SQLEngineSpec* spec = model.spec();
    DBNode* node = model.selectedNode();
    if (!spec || !node || !model.objectPathOf(node)) return std::nullopt;
    // Schema and name quoted apart, as the node names them: a table named "a.b" is one name.
    const DBNodeContext& context = node->context();
    return spec->quoteTablePath(context.schema.value_or(QString()), context.table.value_or(QString()));
}

// No connection counts as not writable. This covers only the access mode; whether the current
// result can be edited is a separate question, answered by editTarget().
bool ResultsPane::connectionWritable(const DatabaseTabModel& model) {
    // accessMode() reads an unknown text as read-only and logs it.
    Connection* connection = model.connection();
    return connection && connection->accessMode() != ConnectionAccessMode::readOnly;
}

// Builds the inputs from a model alone, reading its rows anew on each call. The pane itself goes
// through inputsWithRows() with its cached rows. A null model gives no rows and the defaults.
GridInputs ResultsPane::gridInputs(DatabaseTabModel* model) {
    GridRows rows;
    if (model)
        for (auto& row : model->browser().displayedRows()) rows.append(std::move(row));
    return inputsWithRows(model, rows);
}

// Wires a grid to a model with no pane needed. The grid is the context of every connection, so
// they end with it; the model may go first, so each handler tests the weak pointer before using
// it. openValue may be empty, and requests to open a value are then ignored.
void ResultsPane::connectGrid(GridTableView* grid, DatabaseTabModel* model,
                              std::function<void(int row, const QString& column)> openValue) {
    QPointer<DatabaseTabModel> weak(model);
    QObject::connect(grid, &GridTableView::cellEdited, grid,
                     [weak](int row, const QString& column, const std::optional<QString>& value) {
                         if (weak) weak->edits().stageCellEdit(row, column, value);
                     });
    QObject::connect(grid, &GridTableView::insertRowRequested, grid, [weak] {
        if (weak) weak->edits().addNewRow();
    });
    QObject::connect(grid, &GridTableView::toggleDiscardRowRequested, grid, [weak](int row) {
        if (weak) weak->edits().toggleDiscard(row);
    });
    // The first call makes the pane take new inputs: check the model again between the calls.
    const auto inspect = [weak](int row) {
        if (weak) weak->setInspectingRow(row);
        if (weak) weak->setShowRowInspector(true);
    };
    // A plain click on a row opens the inspector just as the explicit request does. The clicked
    // column arrives by its own signal below and is stored separately from the row.
    QObject::connect(grid, &GridTableView::rowClicked, grid, inspect);
    QObject::connect(grid, &GridTableView::inspectRowRequested, grid, inspect);
    QObject::connect(grid, &GridTableView::cellClicked, grid, [weak](int, int column) {
        if (weak) weak->setInspectingColumn(column);
    });
    QObject::connect(grid, &GridTableView::openValueInTabRequested, grid,
                     [weak, openValue = std::move(openValue)](int row, const QString& column) {
                         if (weak && openValue) openValue(row, column);
                     });
    QObject::connect(grid, &GridTableView::multiRowSelectionChanged, grid, [weak](bool multiRow) {
        if (weak) weak->setResultMultiRowSelected(multiRow);
    });
    // The grid does not sort by itself here: the request goes to the browser, and the new order
    // comes back through its sort signals and the next result.
    QObject::connect(grid, &GridTableView::sortRequested, grid, [weak](const QString& column, bool ascending) {
        if (weak) weak->browser().setSort(column, ascending);
    });
    QObject::connect(grid, &GridTableView::followForeignKeyRequested, grid,
                     [weak](const QString& column, const std::optional<QString>& value) {
                         if (weak) weak->followForeignKey(column, value);
                     });
}

// Takes the rows from the caller so that the pane can pass the same shared list again. Everything
// else is computed from the model on each call. The result differs by mode: browsing takes keys,
// sort column, foreign keys and changed cells from the browser, while query mode has only what the
// edit target tells.
GridInputs ResultsPane::inputsWithRows(DatabaseTabModel* model, const GridRows& rows) {
    using Action = GridTableView::Action;
    GridInputs in;
    in.rows = rows;
    in.actions = Action::insertRow | Action::toggleDiscardRow | Action::inspectRow | Action::openValueInTab;
    // Holds an empty set from the start, because the loop below inserts through it. Rows that
    // never get in are the ones whose value cannot be selected again.
    in.valueTabRows = QSet<int>();
    in.absentText = QStringLiteral("NULL");
    if (!model) return in;

    const bool browse = paneIsBrowse(*model);
    const auto& result = model->result();
    // Columns are filled only from a result, so non-empty columns imply that there is one. The row
    // loop below relies on this when it reads result->rows without testing result.
    if (result && result->columns) in.columns = *result->columns;
    for (const QString& column : in.columns)
        if (model->isBinaryColumn(column)) in.binaryColumns.insert(column);
    in.quoting = model->spec();
    // Types are matched to columns by position, so a list of another length is left out whole: 4
    // types for 5 columns would put some of them on the wrong column.
    if (result && result->columnTypes && result->columnTypes->size() == in.columns.size())
        in.columnTypes = *result->columnTypes;
    // A value opens in a tab where the row's keys can select it again; whether they can does
    // not depend on the column.
    if (!in.columns.isEmpty() && result->rows)
        for (int row = 0; row < int(result->rows->size()); ++row)
            if (model->cellValueQuery(row, in.columns.first())) in.valueTabRows->insert(row);
    // Without an edit target the grid is read-only. In query mode the target is also the sole
    // source of key columns, so a result without one marks none.
    const std::optional<EditTarget> target = model->edits().editTarget();
    if (browse) {
        in.sqlTableName = quotedSelectedTable(*model);
        // Sorting and following foreign keys are offered only while browsing, as both act on the
        // selected table rather than on a query's text.
        in.actions |= Action::sort | Action::followForeignKey;
        in.sortColumn = model->browser().sortColumn();
        in.primaryKeyColumns = model->browser().primaryKeyColumnsOfSelection();
        in.foreignKeyTargets = model->foreignKeyTargets();
        in.changedCells = model->browser().changedCells();
    } else if (target) {
        in.primaryKeyColumns = QSet<QString>(target->keyColumns.begin(), target->keyColumns.end());
    }
    in.sortAscending = model->browser().sortAscending();
    in.isEditable = target.has_value();
    in.pendingEdits = model->edits().pendingCellEdits();
    // Staged new rows follow the result's rows, so the count of the latter is the index of the
    // first staged one: with 50 result rows and 2 staged, rows 50 and 51 are new. With no result
    // rows the staged ones start at 0.
    in.insertRowStart = result && result->rows ? int(result->rows->size()) : 0;
    in.discardedRows = model->edits().pendingDeleteRows();
    // The inspected row doubles as the grid's selected cell. If no column is known yet the first
    // is taken, so row 7 alone gives cell (7, 0); without a row there is no selected cell.
    if (const auto& row = model->inspectingRow())
        in.selectedCell = GridCell{*row, model->inspectingColumn().value_or(0)};
    return in;
}

// --- Building -------------------------------------------------------------------------------

void ResultsPane::buildBody() {
    // Creates one stack page for each Body value; updateBody() picks among them. The stack sits
    // inside a plain widget so that the empty-table card can be laid over it as a sibling.
    resultsBody_ = new QWidget;
    resultsBody_->setObjectName(QStringLiteral("resultsBody"));
    auto* layout = new QVBoxLayout(resultsBody_);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget;
    layout->addWidget(stack_);

    // Error.
    errorView_ = new QWidget;
    auto* errorColumn = new QVBoxLayout(errorView_);
    errorColumn->setSpacing(6);
    errorColumn->setContentsMargins(20, 0, 20, 0);
    errorColumn->addStretch(1);
    errorColumn->addWidget(paneSymbolLabel(QStringLiteral("xmark.octagon.fill"), 22, UiStyle::red()), 0,
                           Qt::AlignHCenter);
    errorText_ = UiStyle::plainLabel(QString());
    errorText_->setObjectName(QStringLiteral("queryErrorText"));
    errorText_->setFont(PaneStyle::monospaced(12));
    PaneStyle::setTextColor(errorText_, UiStyle::secondary(errorText_->palette()));
    errorText_->setAlignment(Qt::AlignCenter);
    errorText_->setWordWrap(true);
    // An error can hold one very long word or line; its width must not set the minimum width of
    // the pane.
    PaneStyle::letWidthIgnoreText(errorText_);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    errorColumn->addWidget(errorText_);
    errorColumn->addStretch(1);
    stack_->addWidget(errorView_);

    // Grid pane: the notice over the split of grid and inspector.
    gridPane_ = new QWidget;
    auto* gridColumn = new QVBoxLayout(gridPane_);
    gridColumn->setContentsMargins(0, 0, 0, 0);
    gridColumn->setSpacing(0);
    auto* notice = new PaneTintedPanel;
    notice->setTint(UiStyle::withOpacity(UiStyle::orange(), 0.08));
    partialNotice_ = notice;
    auto* noticeRow = new QHBoxLayout(partialNotice_);
    noticeRow->setContentsMargins(10, 5, 10, 5);
    noticeRow->setSpacing(6);
    noticeRow->addWidget(paneSymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 12, UiStyle::orange()));
    partialNoticeText_ = UiStyle::plainLabel(QString());
    partialNoticeText_->setFont(UiStyle::font(11));
    partialNoticeText_->setWordWrap(true);
    // Limits the notice to two lines plus 2 pixels, for example 30 pixels at a line spacing of 14.
    // The font has to be set before this, since the height is measured from it.
    partialNoticeText_->setMaximumHeight(partialNoticeText_->fontMetrics().lineSpacing() * 2 + 2);
    PaneStyle::setTextColor(partialNoticeText_, UiStyle::secondary(partialNoticeText_->palette()));
    noticeRow->addWidget(partialNoticeText_, 1);
    gridColumn->addWidget(partialNotice_);
    partialDivider_ = PaneStyle::divider();
    gridColumn->addWidget(partialDivider_);
    splitter_ = new QSplitter(Qt::Horizontal);
    // Neither side can be dragged down to nothing. The inspector keeps between 240 and 480 pixels,
    // and with the stretch factors below, extra width goes to the grid.
    splitter_->setChildrenCollapsible(false);
    grid_ = new DataGridView;
    connectGrid(grid_->table(), model_, [this](int row, const QString& column) { openValue(row, column); });
    grid_->setMinimumWidth(320);
    splitter_->addWidget(grid_);
    inspector_ = new RowInspector(model_);
    inspector_->setMinimumWidth(240);
    inspector_->setMaximumWidth(480);
    connect(inspector_, &RowInspector::openValueRequested, this, &ResultsPane::openValue);
    splitter_->addWidget(inspector_);
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);
    gridColumn->addWidget(splitter_, 1);
    stack_->addWidget(gridPane_);

    // Affected rows.
    affected_ = UiStyle::plainLabel(QString());
    affected_->setFont(UiStyle::font(12));
    affected_->setAlignment(Qt::AlignCenter);
    PaneStyle::setTextColor(affected_, UiStyle::secondary(affected_->palette()));
    stack_->addWidget(affected_);

    // Loading.
    loading_ = new QWidget;
    auto* loadingColumn = new QVBoxLayout(loading_);
    loadingColumn->setSpacing(8);
    loadingColumn->addStretch(1);
    auto* spinner = new QProgressBar;
    // An equal minimum and maximum of 0 turns the bar into Qt's busy indicator, with no
    // percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 6);
    loadingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* loadingText = UiStyle::plainLabel(QStringLiteral("Loading\u2026"));
    loadingText->setFont(UiStyle::font(12));
    PaneStyle::setTextColor(loadingText, UiStyle::secondary(loadingText->palette()));
    loadingColumn->addWidget(loadingText, 0, Qt::AlignHCenter);
    loadingColumn->addStretch(1);
    stack_->addWidget(loading_);

    placeholder_ = centeredPlaceholderText(QStringLiteral("Run a query to see results"));
    stack_->addWidget(placeholder_);

    // The empty-table card, laid over the body (data browser only).
    if (placement_ == Placement::dataBrowser) {
        // The card is a child of resultsBody_ but belongs to no layout, so nothing positions it
        // automatically: placeOverlay() does, called on updates and, through the event filter, on
        // each resize. In other placements it is not created, which is why both overlay functions
        // test for it.
        overlay_ = new EmptyTableCard;
        overlay_->setParent(resultsBody_);
        overlay_->setObjectName(QStringLiteral("emptyTableOverlay"));
        auto* card = new QVBoxLayout(overlay_);
        card->setContentsMargins(20, 20, 20, 20);
        card->setSpacing(8);
        card->addWidget(paneSymbolLabel(QStringLiteral("tablecells"), 26, UiStyle::tertiary(overlay_->palette())), 0,
                        Qt::AlignHCenter);
        auto* title = UiStyle::plainLabel(QStringLiteral("This table is empty"));
        title->setFont(UiStyle::font(13, QFont::DemiBold));
        PaneStyle::setTextColor(title, UiStyle::secondary(title->palette()));
        card->addWidget(title, 0, Qt::AlignHCenter);
        overlayInsert_ = new QPushButton(QStringLiteral("Insert Row"));
        connect(overlayInsert_, &QPushButton::clicked, this, [this] {
            if (model_) model_->edits().addNewRow();
        });
        card->addWidget(overlayInsert_, 0, Qt::AlignHCenter);
        overlay_->hide();
        resultsBody_->installEventFilter(this);
    }
}

void ResultsPane::buildEditsBar() {
    editsBar_ = new QWidget;
    editsBar_->setObjectName(QStringLiteral("pendingEditsBar"));
    auto* column = new QVBoxLayout(editsBar_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(PaneStyle::divider());
    auto* panel = new PaneTintedPanel;
    // updateEditsBar() finds the panel by this name and uses it without a null test, so the two
    // strings must stay equal. PaneTintedPanel has no Q_OBJECT, so the search sees it as any
    // QWidget and the name alone tells it apart.
    panel->setObjectName(QStringLiteral("pendingEditsPanel"));
    column->addWidget(panel);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(8, 5, 8, 5);
    row->setSpacing(10);
    editsIcon_ = new QLabel;
    editsIcon_->setFixedSize(14, 14);
    row->addWidget(editsIcon_);
    editsText_ = new MiddleElidedLabel;
    editsText_->setFont(UiStyle::font(11.5));
    row->addWidget(editsText_, 1);
    applyProgress_ = new QProgressBar;
    applyProgress_->setRange(0, 0);
    applyProgress_->setTextVisible(false);
    applyProgress_->setFixedSize(40, 6);
    row->addWidget(applyProgress_);
    discardAll_ = new QPushButton(QStringLiteral("Discard All"));
    // Clears all three kinds of staged change and the last error. The error has to go too, because
    // it alone keeps the bar visible.
    connect(discardAll_, &QPushButton::clicked, this, [this] {
        if (!model_) return;
        model_->edits().setPendingCellEdits({});
        model_->edits().setPendingInsertRows({});
        model_->edits().setPendingDeleteRows({});
        model_->edits().setApplyError(std::nullopt);
    });
    row->addWidget(discardAll_);
    apply_ = new QPushButton(QStringLiteral("Apply"));
    apply_->setDefault(true);
    attachShortcut(apply_, QStringLiteral("applyChanges"));
    connect(apply_, &QPushButton::clicked, this, [this] {
        if (model_) model_->edits().applyEdits();
    });
    row->addWidget(apply_);
    for (QPushButton* b : {discardAll_, apply_}) b->setFont(UiStyle::font(11));
}

// The status text and the button row share one grid cell. The text is thus centred on the whole
// footer, whatever the widths of the buttons on either side.
void ResultsPane::buildFooter() {
    footer_ = new QWidget;
    footer_->setObjectName(QStringLiteral("browseFooter"));
    auto* grid = new QGridLayout(footer_);
    grid->setContentsMargins(6, 6, 6, 6);
    footerStatus_ = UiStyle::plainLabel(QString());
    footerStatus_->setFont(UiStyle::font(11));
    PaneStyle::setTextColor(footerStatus_, UiStyle::secondary(footerStatus_->palette()));
    grid->addWidget(footerStatus_, 0, 0, Qt::AlignCenter);
    auto* front = new QHBoxLayout;
    front->setContentsMargins(0, 0, 0, 0);
    footerInsert_ = new QToolButton;
    footerInsert_->setIcon(SymbolCatalog::icon(QStringLiteral("plus"), 14, palette().color(QPalette::ButtonText)));
    footerInsert_->setToolTip(QStringLiteral("Insert row"));
    footerInsert_->setAutoRaise(true);
    attachShortcut(footerInsert_, QStringLiteral("insertRow"));
    connect(footerInsert_, &QToolButton::clicked, this, [this] {
        if (model_) model_->edits().addNewRow();
    });
    front->addWidget(footerInsert_);
    front->addStretch(1);
    refresh_ = new QToolButton;
    refresh_->setText(QStringLiteral("Refresh"));
    refresh_->setIcon(
        SymbolCatalog::icon(QStringLiteral("arrow.clockwise"), 14, palette().color(QPalette::ButtonText)));
    refresh_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    refresh_->setAutoRaise(true);
    // Comes after setText(), which in Qt replaces a button's shortcut with the one its text
    // defines, or with none. In the other order the key would be lost.
    attachShortcut(refresh_, QStringLiteral("refreshData"));
    connect(refresh_, &QToolButton::clicked, this, [this] {
        if (!model_) return;
        // The path is looked up at the click, so Refresh loads the table selected now. With no
        // table selected the click does nothing.
        if (const auto path = paneSelectedTablePath(*model_)) model_->browser().browse(*path, false);
    });
    front->addWidget(refresh_);
    grid->addLayout(front, 0, 0);
}

// --- Updating -------------------------------------------------------------------------------

void ResultsPane::rebuildRows() {
    // Runs only when the result or the staged new rows change. Other grid updates reuse the list,
    // so a change that alters the displayed rows must come through here first. Without a model the
    // list stays empty.
    rows_.clear();
    if (!model_) return;
    for (auto& row : model_->browser().displayedRows()) rows_.append(std::move(row));
}

void ResultsPane::updateBody() {
    if (!model_) return;
    // The cases below rest on bodyFor(): error and affectedRows are returned only for an existing
    // result that has that very field, so r and rowsAffected are dereferenced without another
    // test.
    body_ = bodyFor(*model_);
    const auto& r = model_->result();
    switch (body_) {
    case Body::error:
        errorText_->setText(r->error.value_or(QString()));
        stack_->setCurrentWidget(errorView_);
        break;
    case Body::grid: {
        const std::optional<QString> notice = partialNoticeText(*model_);
        // The notice and its divider go together; a divider left alone would draw a line above a
        // complete result.
        partialNotice_->setVisible(notice.has_value());
        partialDivider_->setVisible(notice.has_value());
        partialNoticeText_->setText(notice.value_or(QString()));
        stack_->setCurrentWidget(gridPane_);
        break;
    }
    case Body::affectedRows:
        affected_->setText(affectedRowsText(*r->rowsAffected));
        stack_->setCurrentWidget(affected_);
        break;
    case Body::loading:
        stack_->setCurrentWidget(loading_);
        break;
    case Body::empty:
        stack_->setCurrentWidget(placeholder_);
        break;
    }
}

void ResultsPane::updateGrid() {
    // The same shared rows as last time, so an unchanged grid compares in one step.
    grid_->setInputs(inputsWithRows(model_, rows_));
}

void ResultsPane::updateInspectorPlacement() {
    // Both are needed: with the inspector switched on but no row chosen, it stays hidden, and
    // choosing a row brings it up.
    const bool shown = model_ && model_->showRowInspector() && model_->inspectingRow().has_value();
    // Returns only if the inspector's state already matches. Both tests are relative to the
    // splitter or to the widget's own flag, so they also hold while the pane itself is off screen,
    // when isVisible() would be false for everything.
    if (inspector_->isVisibleTo(splitter_) == shown && inspector_->isHidden() != shown) return;
    inspector_->setVisible(shown);
}

void ResultsPane::updateOverlay() {
    if (!overlay_) return;
    bool shown = false;
    if (model_ && !model_->running()) {
        const auto& r = model_->result();
        // The card stands for a finished result with columns but no rows. An error, a run in
        // progress or one staged new row keeps it away; in the last case it would cover the row
        // being typed.
        shown = r && !r->error && r->columns && (!r->rows || r->rows->empty()) &&
                model_->edits().pendingInsertRows().isEmpty();
    }
    if (shown) {
        // The button's visibility changes the card's size hint, so it is settled before the card
        // is measured and placed. The card is shown last, already in position and above the stack.
        overlayInsert_->setVisible(connectionWritable(*model_) && model_->edits().editTarget().has_value());
        overlay_->adjustSize();
        placeOverlay();
        overlay_->raise();
    }
    overlay_->setVisible(shown);
}

void ResultsPane::placeOverlay() {
    if (!overlay_) return;
    const QSize size = overlay_->sizeHint();
    // Centres the card: in a body of 800 by 600, a card of 200 by 120 lands at (300, 240). In a
    // body smaller than the card the offset turns negative and the card is cut on both sides.
    overlay_->setGeometry(
        QRect(QPoint((resultsBody_->width() - size.width()) / 2, (resultsBody_->height() - size.height()) / 2), size));
}

bool ResultsPane::eventFilter(QObject* watched, QEvent* event) {
    // The body already has its new size when the resize event arrives. The event is passed on, so
    // the body's own layout still handles it.
    if (watched == resultsBody_ && event->type() == QEvent::Resize) placeOverlay();
    return QWidget::eventFilter(watched, event);
}

void ResultsPane::updateEditsBar() {
    if (!model_) {
        editsBar_->hide();
        return;
    }
    // The bar shows for staged changes or for an error. The error wins the icon, the text and the
    // tint, although the changes that failed may still be staged.
    const bool staged = model_->hasStagedEdits();
    const std::optional<QString>& error = model_->edits().applyError();
    editsBar_->setVisible(staged || error);
    auto* panel = editsBar_->findChild<PaneTintedPanel*>(QStringLiteral("pendingEditsPanel"));
    panel->setTint(error ? QColor(Qt::transparent) : UiStyle::withOpacity(UiStyle::orange(), 0.09));
    editsIcon_->setPixmap(
        SymbolCatalog::pixmap(error ? QStringLiteral("xmark.octagon.fill") : QStringLiteral("pencil.circle.fill"), 14,
                              error ? UiStyle::red() : UiStyle::orange(), editsIcon_->devicePixelRatioF()));
    if (error) {
        editsText_->setFullText(*error);
        PaneStyle::setTextColor(editsText_, UiStyle::red());
    } else {
        editsText_->setFullText(model_->edits().stagedChangesSummary());
        editsText_->setToolTip(QString());
        PaneStyle::setTextColor(editsText_, palette().color(QPalette::WindowText));
    }
    // Both buttons are off during an apply, so the staged changes can be neither sent twice nor
    // cleared midway; a disabled button ignores its shortcut too. With an error and nothing
    // staged, only Discard All remains enabled, and it dismisses the error.
    const bool applying = model_->edits().applyingEdits();
    applyProgress_->setVisible(applying);
    discardAll_->setEnabled(!applying);
    apply_->setEnabled(!applying && staged);
}

// Gives the whole text, not the shortened form the label may be drawing.
QString ResultsPane::pendingEditsText() const { return editsText_->fullText(); }
QLabel* ResultsPane::pendingEditsLabel() const { return editsText_; }

void ResultsPane::updateFooter() {
    // The footer exists only in the data browser placement.
    if (!footer_ || !model_) return;
    footerStatus_->setText(model_->browser().pageLabel().value_or(QString()));
    // A connection that cannot be written to hides the button. On a writable one without an edit
    // target the button stays visible but disabled, and its tooltip gives the reason if the model
    // has one.
    footerInsert_->setVisible(connectionWritable(*model_));
    footerInsert_->setEnabled(model_->edits().editTarget().has_value());
    footerInsert_->setToolTip(model_->edits().readOnlyReason().value_or(QStringLiteral("Insert row")));
    // Off during a run, so that a second load is not started from here while one is going on.
    refresh_->setEnabled(!model_->running() && paneSelectedTablePath(*model_).has_value());
}

// The one way out for both the grid and the inspector. It needs the model for the value and the
// session to open it in; without either, the request is dropped.
void ResultsPane::openValue(int row, const QString& column) {
    if (!model_ || !editorSession_) return;
    openValueInTab(model_, editorSession_, row, column);
}

#include "moc_ResultsPane.cpp"

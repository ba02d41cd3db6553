/*
 * Shows a DynamoDB tab's table as one of three pages, connecting, failed or ready, and gives its
 * place to a document editor while a document is active. User actions go to the model as calls;
 * the model signals a change, and a refresh method reads the model afresh and resets its widgets.
 * Requests to delete, create or open an item are relayed from the table content to the outer view,
 * which holds the document session and the delete question. The ready page is filled at the first
 * ready phase, so the refresh methods check for its widgets first. Model and UI state sit in
 * QPointers, so handlers test them before use.
 */
#include "dynamo/ui/DynamoDBView.h"

#include "connect/FailureTitle.h"
#include "database/ui/grid/DataGridView.h"
#include "dynamo/DynamoItemEvents.h"
#include "dynamo/ui/DynamoConfirmations.h"
#include "dynamo/ui/DynamoDocumentOpening.h"
#include "dynamo/ui/DynamoInspector.h"
#include "dynamo/ui/DynamoReadBar.h"
#include "dynamo/ui/DynamoStatusBar.h"
#include "editor/document/EditorSession.h"
#include "library/records/Connection.h"
#include "shell/UIState.h"
#include "widgets/ui/Divider.h"
#include "widgets/ui/DocumentViewSlots.h"
#include "widgets/ui/text/PlaceholderText.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Widths in Qt's device-independent pixels. The item area and the inspector each have their own
// minimum inside the splitter; the ideal width is just the inspector's starting share, and the
// user can drag it between 240 and 460.
constexpr int kReadyMinimumWidth = 420;
constexpr int kItemAreaMinimumWidth = 320;
constexpr int kInspectorMinimumWidth = 240;
constexpr int kInspectorIdealWidth = 300;
constexpr int kInspectorMaximumWidth = 460;

QLabel* symbolLabel(const QString& symbol, qreal size, const QColor& tint, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(SymbolCatalog::pixmap(symbol, size, tint, parent ? parent->devicePixelRatioF() : 1.0));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Plain text is forced because QLabel otherwise guesses the format, and a server message or key
// name containing something like <b> would be drawn as markup instead of as written.
QLabel* textLabel(const QString& text, qreal points, QFont::Weight weight, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(UiStyle::font(points, weight));
    UiStyle::setTextColor(label, colour);
    return label;
}

// Empty until the table is described, so a caller cannot tell "no keys known yet" from the result
// alone.
QStringList tableKeyNames(const DynamoDBTabModel& model) {
    QStringList names;
    if (model.tableInfo())
        for (const DynamoKey& k : model.tableInfo()->keys) names.append(k.name);
    return names;
}

}  // namespace

// All three pages join the stack here, but the ready one is an empty shell until showPhase has it
// filled. The two calls at the end cover what the signals cannot: a model that was already
// connected, or already had a write waiting, before this widget existed. They come last because
// showPhase needs every page in place.
DynamoTableContent::DynamoTableContent(DynamoDBTabModel& model, UIState* ui, QWidget* parent)
    : QWidget(parent), model_(&model), ui_(ui) {
    setObjectName(QStringLiteral("dynamoTableContent"));
    phases_ = new QStackedLayout(this);
    phases_->addWidget(makeConnecting());
    phases_->addWidget(makeFailure());
    ready_ = new QWidget;
    ready_->setObjectName(QStringLiteral("readyLayout"));
    phases_->addWidget(ready_);
    connect(&model, &DynamoDBTabModel::phaseChanged, this, &DynamoTableContent::showPhase);
    connect(&model, &DynamoDBTabModel::pendingWriteChanged, this, &DynamoTableContent::askToRunWrite);
    showPhase();
    askToRunWrite();
}

QWidget* DynamoTableContent::makeConnecting() {
    connecting_ = new QWidget;
    auto* column = new QVBoxLayout(connecting_);
    column->setSpacing(8);
    column->addStretch(1);
    auto* spinner = new QProgressBar(connecting_);
    // An empty range makes QProgressBar run as a busy indicator with no percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    connectingText_ = textLabel(QStringLiteral("Connecting\u2026"), 12, QFont::Normal,
                                UiStyle::secondary(connecting_->palette()), connecting_);
    column->addWidget(connectingText_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return connecting_;
}

// Both labels start empty; showPhase fills them before it brings this page to the front.
QWidget* DynamoTableContent::makeFailure() {
    failed_ = new QWidget;
    auto* column = new QVBoxLayout(failed_);
    column->setSpacing(8);
    column->addStretch(1);
    column->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle"), 28, UiStyle::orange(), failed_), 0,
                      Qt::AlignHCenter);
    heading_ = textLabel(QString(), 15, QFont::DemiBold, palette().color(QPalette::WindowText), failed_);
    heading_->setAlignment(Qt::AlignCenter);
    column->addWidget(heading_, 0, Qt::AlignHCenter);
    failure_ = textLabel(QString(), 12, QFont::Normal, UiStyle::secondary(failed_->palette()), failed_);
    failure_->setAlignment(Qt::AlignCenter);
    // Server messages can be long: they wrap at 520 pixels at most, and stay selectable so that
    // the user can copy them.
    failure_->setWordWrap(true);
    failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failure_->setMaximumWidth(520);
    auto* padded = new QHBoxLayout;
    padded->setContentsMargins(40, 0, 40, 0);
    padded->addWidget(failure_, 0, Qt::AlignHCenter);
    column->addLayout(padded);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 6, 0, 0);
    buttons->setSpacing(10);
    buttons->addStretch(1);
    editConnection_ = new QPushButton(QStringLiteral("Edit Connection\u2026"), failed_);
    tryAgain_ = new QPushButton(QStringLiteral("Try Again"), failed_);
    tryAgain_->setDefault(true);
    buttons->addWidget(editConnection_);
    buttons->addWidget(tryAgain_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);
    // The connection is read at the click, not when the button is made, so the editor gets the
    // model's current one. The UI state may be null from the start, as the constructor takes it as
    // a pointer; the button then does nothing.
    connect(editConnection_, &QPushButton::clicked, this, [this] {
        if (ui_ && model_) ui_->setEditingConnection(model_->connection());
    });
    // No page is switched here: the change of phase that follows a retry comes back through
    // showPhase.
    connect(tryAgain_, &QPushButton::clicked, this, [this] {
        if (model_) model_->retry();
    });
    return failed_;
}

QWidget* DynamoTableContent::makeManyRows() {
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("manyRowsPane"));
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 6, 10, 6);
    header->addWidget(
        textLabel(QStringLiteral("Item"), 11, QFont::DemiBold, UiStyle::secondary(pane->palette()), pane));
    header->addStretch(1);
    auto* close = new QToolButton(pane);
    close->setObjectName(QStringLiteral("manyRowsClose"));
    close->setAutoRaise(true);
    close->setIcon(SymbolCatalog::icon(QStringLiteral("xmark.circle.fill"), 13, UiStyle::secondary(pane->palette())));
    header->addWidget(close);
    column->addLayout(header);
    column->addWidget(new Divider(Qt::Horizontal, pane));
    auto* message = new QVBoxLayout;
    message->setContentsMargins(18, 0, 18, 0);
    message->setSpacing(7);
    message->addStretch(1);
    message->addWidget(
        symbolLabel(QStringLiteral("square.on.square.dashed"), 21, UiStyle::tertiary(pane->palette()), pane), 0,
        Qt::AlignHCenter);
    QLabel* title = textLabel(QStringLiteral("More than one row is selected"), 12, QFont::Medium,
                              pane->palette().color(QPalette::WindowText), pane);
    title->setAlignment(Qt::AlignCenter);
    message->addWidget(title);
    QLabel* note = textLabel(QStringLiteral("This shows one item at a time. Click a single row to see it."), 11,
                             QFont::Normal, UiStyle::secondary(pane->palette()), pane);
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    message->addWidget(note);
    message->addStretch(1);
    column->addLayout(message, 1);
    // Closing clears the inspected item, and refreshInspector then hides the whole column. The
    // handler leaves the grid's selection alone.
    connect(close, &QToolButton::clicked, this, [this] {
        if (model_) model_->setInspecting(std::nullopt);
    });
    return pane;
}

// Fills the shell made in the constructor. It must run once per content, since a second run would
// add another layout and connect every signal twice; showPhase guards this by testing split_.
// Widgets come first, then the connections, then one call of each refresh method to show the model
// as it already stands.
QWidget* DynamoTableContent::makeReady() {
    ready_->setMinimumWidth(kReadyMinimumWidth);
    auto* column = new QVBoxLayout(ready_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    readRow_ = new QWidget(ready_);
    readRow_->setObjectName(QStringLiteral("dynamoReadRow"));
    auto* readLayout = new QHBoxLayout(readRow_);
    readLayout->setContentsMargins(8, 6, 8, 6);
    readLayout->setSpacing(8);
    readBar_ = new DynamoReadBar(model_, readRow_);
    readLayout->addWidget(readBar_, 1);
    column->addWidget(readRow_);
    column->addWidget(new Divider(Qt::Horizontal, ready_));

    split_ = new QSplitter(Qt::Horizontal, ready_);
    // Without this a drag could squeeze either side to nothing, past its minimum width.
    split_->setChildrenCollapsible(false);
    itemArea_ = new QStackedWidget(split_);
    itemArea_->setMinimumWidth(kItemAreaMinimumWidth);
    errorPage_ = new QWidget;
    auto* errorColumn = new QVBoxLayout(errorPage_);
    errorColumn->setSpacing(8);
    errorColumn->addStretch(1);
    errorColumn->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle"), 22, UiStyle::orange(), errorPage_),
                           0, Qt::AlignHCenter);
    errorText_ = textLabel(QString(), 11.5, QFont::Normal, UiStyle::secondary(errorPage_->palette()), errorPage_);
    errorText_->setAlignment(Qt::AlignCenter);
    errorText_->setWordWrap(true);
    auto* errorPadded = new QHBoxLayout;
    errorPadded->setContentsMargins(40, 0, 40, 0);
    errorPadded->addWidget(errorText_);
    errorColumn->addLayout(errorPadded);
    errorColumn->addStretch(1);
    itemArea_->addWidget(errorPage_);
    placeholder_ = centeredPlaceholderText(QString());
    itemArea_->addWidget(placeholder_);
    grid_ = new DataGridView;
    itemArea_->addWidget(grid_);
    split_->addWidget(itemArea_);

    inspectorColumn_ = new QStackedWidget(split_);
    inspectorColumn_->setObjectName(QStringLiteral("dynamoInspectorColumn"));
    inspectorColumn_->setMinimumWidth(kInspectorMinimumWidth);
    inspectorColumn_->setMaximumWidth(kInspectorMaximumWidth);
    inspector_ = new DynamoInspector(model_);
    inspectorColumn_->addWidget(inspector_);
    manyRows_ = makeManyRows();
    inspectorColumn_->addWidget(manyRows_);
    split_->addWidget(inspectorColumn_);
    // Extra width from a larger window goes to the item area; the inspector keeps the width it was
    // given.
    split_->setStretchFactor(0, 1);
    split_->setStretchFactor(1, 0);
    // QSplitter treats these as proportions when they do not add up to its real width: 640 to 300
    // here, within the limits set above.
    split_->setSizes({kItemAreaMinimumWidth * 2, kInspectorIdealWidth});
    column->addWidget(split_, 1);

    column->addWidget(new Divider(Qt::Horizontal, ready_));
    auto* statusRow = new QWidget(ready_);
    auto* statusLayout = new QHBoxLayout(statusRow);
    statusLayout->setContentsMargins(10, 6, 10, 6);
    statusLayout->setSpacing(10);
    statusBar_ = new DynamoStatusBar(model_, statusRow);
    statusLayout->addWidget(statusBar_, 1);
    column->addWidget(statusRow);

    GridTableView* table = grid_->table();
    connect(table, &GridTableView::cellEdited, this,
            [this](int row, const QString& column, const std::optional<QString>& text) {
                if (model_) model_->updateCell(row, column, text);
            });
    // The grid's row number is used directly as an index into the model's items, so it is checked
    // against them as they are now: with 3 items, rows 0 to 2 pass, while -1 and 3 are ignored.
    connect(table, &GridTableView::rowClicked, this, [this](int row) {
        if (!model_ || row < 0 || std::size_t(row) >= model_->items().size()) return;
        model_->setInspecting(model_->items()[std::size_t(row)]);
    });
    // The signal carries the item itself instead of its row number. The receiver looks the row up
    // again by value, so a list that has shifted in between cannot lead to a different item.
    connect(table, &GridTableView::openValueInTabRequested, this, [this](int row, const QString& column) {
        if (!model_ || row < 0 || std::size_t(row) >= model_->items().size()) return;
        Q_EMIT openAttributeRequested(model_->items()[std::size_t(row)], column);
    });
    // Signal to signal: the content decides nothing here. The outer view asks the question, so
    // that the question does not depend on this widget, which goes away when a document comes to
    // the front.
    connect(table, &GridTableView::deleteRowRequested, this, &DynamoTableContent::deleteRequested);
    connect(table, &GridTableView::newRowRequested, this, &DynamoTableContent::newItemRequested);
    // Set only on a real change, so a grid that reports the same state twice causes no second
    // write to the model.
    connect(table, &GridTableView::multiRowSelectionChanged, this, [this](bool many) {
        if (model_ && model_->manyRowsSelected() != many) model_->setManyRowsSelected(many);
    });
    connect(inspector_, &DynamoInspector::openItemRequested, this, &DynamoTableContent::openItemRequested);
    connect(inspector_, &DynamoInspector::openAttributeRequested, this, &DynamoTableContent::openAttributeRequested);

    DynamoDBTabModel* m = model_;
    // These are the signals for everything refreshItemArea and placeholderText read. If either
    // starts to depend on another property, add its signal here, or the area will keep showing the
    // old state. The braced list compiles only while all its signals have the same signature.
    for (auto changed :
         {&DynamoDBTabModel::queryErrorChanged, &DynamoDBTabModel::loadErrorChanged,
          &DynamoDBTabModel::selectedTableChanged, &DynamoDBTabModel::itemsChanged, &DynamoDBTabModel::isLoadingChanged,
          &DynamoDBTabModel::modeChanged, &DynamoDBTabModel::partitionValueChanged, &DynamoDBTabModel::indexNameChanged,
          &DynamoDBTabModel::tableInfoChanged})
        connect(m, changed, this, &DynamoTableContent::refreshItemArea);
    // The table description is among these because key columns, editability and locked cells
    // derive from it, even when the rows stay the same.
    for (auto changed :
         {&DynamoDBTabModel::itemsChanged, &DynamoDBTabModel::columnsChanged, &DynamoDBTabModel::tableInfoChanged})
        connect(m, changed, this, &DynamoTableContent::refreshGrid);
    connect(m, &DynamoDBTabModel::tableInfoChanged, this, &DynamoTableContent::refreshReadRow);
    connect(m, &DynamoDBTabModel::inspectingChanged, this, &DynamoTableContent::refreshInspector);
    connect(m, &DynamoDBTabModel::manyRowsSelectedChanged, this, &DynamoTableContent::refreshInspector);
    // The signals report later changes only, so the first state is drawn by hand.
    refreshReadRow();
    refreshGrid();
    refreshItemArea();
    refreshInspector();
    return ready_;
}

// Derived from the stack itself instead of a stored copy of the phase, so it tells what is on
// screen.
DynamoTableContent::Page DynamoTableContent::page() const {
    const QWidget* shown = phases_->currentWidget();
    if (shown == failed_) return Page::failed;
    if (shown == ready_) return Page::ready;
    return Page::connecting;
}

// Before the ready page is built there is no item area and the answer is error, so read this
// together with page().
DynamoTableContent::ItemArea DynamoTableContent::itemArea() const {
    if (!itemArea_ || itemArea_->currentWidget() == errorPage_) return ItemArea::error;
    return itemArea_->currentWidget() == grid_ ? ItemArea::grid : ItemArea::placeholder;
}

// Qt sends a show event each time the widget reappears, for instance after its window was
// minimised. The flag limits start-up to the first one, and is set before the call is posted so
// that two quick shows cannot post it twice. With this object as context, the posted call is
// dropped if the content is destroyed first.
void DynamoTableContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (startedUp_) return;
    startedUp_ = true;
    // The appearance task, posted so the content is on screen first. Whether an attempt starts is
    // the model's decision: it ignores one while connected or connecting.
    QTimer::singleShot(0, this, [this] {
        if (model_) model_->connect(ConnectTrigger::open);
    });
}

void DynamoTableContent::retire() {
    // A question of the table goes with it, which clears the pending write.
    if (writeQuestion_) writeQuestion_->reject();
    // deleteLater acts only once control is back in the event loop, so the widget is hidden now to
    // leave the screen at once. It is not deleted directly because the request that opened the
    // document may have come from its own grid or inspector, whose signal is then still being
    // handled.
    hide();
    deleteLater();
}

// Idle shares the connecting page, so a new content reads "Connecting…" even before its posted
// start-up has run.
void DynamoTableContent::showPhase() {
    if (!model_) return;
    const DynamoDBTabModel::Phase& phase = model_->phase();
    switch (phase.kind) {
    case DynamoDBTabModel::Phase::Kind::idle:
    case DynamoDBTabModel::Phase::Kind::connecting:
        phases_->setCurrentWidget(connecting_);
        break;
    case DynamoDBTabModel::Phase::Kind::failed: {
        // The title depends on the kind of connection; if the connection is gone, the DynamoDB
        // wording is used.
        const ConnectionKind kind = model_->connection() ? model_->connection()->kind() : ConnectionKind::dynamodb;
        heading_->setText(failureTitle(phase.failure, kind).title);
        failure_->setText(phase.failure);
        phases_->setCurrentWidget(failed_);
        break;
    }
    case DynamoDBTabModel::Phase::Kind::ready:
        // Built on the first success and kept: going from ready to failed and back to ready shows
        // the same widgets again, with the splitter where the user left it.
        if (!split_) makeReady();
        phases_->setCurrentWidget(ready_);
        break;
    }
}

// Visibility follows the table description, so the row disappears again whenever the model drops
// it.
void DynamoTableContent::refreshReadRow() {
    if (model_ && readRow_) readRow_->setVisible(model_->tableInfo().has_value());
}

// For example, "UnknownOperationException: x" becomes "This endpoint does not support PartiQL
// statements." with the original text on the next line. The match is case-sensitive and at the
// start of the text; anything else is returned unchanged. The wordings carry no full stop, because
// it is added when the lines are joined.
QString DynamoTableContent::shownError(const QString& error) {
    // What the server's code means, in words; the code itself stays below as the detail.
    static const std::pair<QLatin1String, QLatin1String> meanings[] = {
        {QLatin1String("UnknownOperationException"),
         QLatin1String("This endpoint does not support PartiQL statements")},
    };
    for (const auto& [code, words] : meanings)
        if (error.startsWith(code)) return words + QStringLiteral(".\n") + error;
    return error;
}

// The cases run from the most basic lack onwards: no table, then nothing left to enter, then a
// missing key value. In query mode without a usable value, an active partition key called userId
// gives "Enter a userId value and press Query"; if the key is not known, the word "key" stands in
// its place.
QString DynamoTableContent::placeholderText(const DynamoDBTabModel& model) {
    if (!model.selectedTable()) return QStringLiteral("Select a table");
    if (model.mode() != DynamoDBTabModel::ReadMode::query || model.canQuery())
        return QStringLiteral("Nothing read yet");
    const DynamoDBTabModel::ActiveKeys keys = model.activeKeys();
    return QStringLiteral("Enter a ") + (keys.partition ? keys.partition->name : QStringLiteral("key")) +
           QStringLiteral(" value and press Query");
}

// The order sets the priority. A query error wins over a load error, and either one covers rows
// already read, though the grid keeps them underneath. The grid also shows while a read is running
// with no rows yet, so the placeholder does not flash up between a request and its first items.
void DynamoTableContent::refreshItemArea() {
    if (!model_ || !itemArea_) return;
    if (const std::optional<QString>& error = model_->queryError() ? model_->queryError() : model_->loadError()) {
        errorText_->setText(shownError(*error));
        itemArea_->setCurrentWidget(errorPage_);
        return;
    }
    if (model_->selectedTable() && (!model_->items().empty() || model_->isLoading())) {
        itemArea_->setCurrentWidget(grid_);
        return;
    }
    placeholder_->setText(placeholderText(*model_));
    itemArea_->setCurrentWidget(placeholder_);
}

// Builds a complete snapshot without touching the widget. Row r must stay item r: clicks, edits
// and deletions come back with the grid's row number, which is used as an index into the model's
// items, so sorting or skipping rows here would send them to the wrong item.
GridInputs DynamoTableContent::gridInputs(const DynamoDBTabModel& model) {
    GridInputs in;
    in.columns = model.columns();
    in.actions =
        GridTableView::Action::newRow | GridTableView::Action::deleteRow | GridTableView::Action::openValueInTab;
    const QStringList keys = tableKeyNames(model);
    in.primaryKeyColumns = QSet<QString>(keys.begin(), keys.end());
    // Nothing is editable until the table's keys are known.
    in.isEditable = model.tableInfo().has_value();
    in.absentText = QStringLiteral("MISSING");
    const std::vector<DynamoItem>& items = model.items();
    in.rows.reserve(qsizetype(items.size()));
    for (std::size_t r = 0; r < items.size(); ++r) {
        const DynamoItem& item = items[r];
        GridRow row;
        row.reserve(std::size_t(in.columns.size()));
        for (const QString& column : in.columns) {
            const GridCellKey cell{int(r), column};
            // An attribute the item lacks and one that holds DynamoDB's null are kept apart. With
            // columns id and note, an item with only an id yields an empty optional for note,
            // which is drawn as MISSING; an item whose note is null yields that value's summary,
            // and the cell is also listed as a typed null.
            const auto it = item.find(column);
            if (it == item.end()) {
                row.push_back(std::nullopt);
            } else {
                row.push_back(it->second.summary());
                if (it->second.kind() == DynamoValue::Kind::null) in.typedNullCells.insert(cell);
            }
            // Locks matter only in an editable grid, so the model is not asked about each cell
            // otherwise.
            if (in.isEditable && !model.canEditCell(int(r), column)) in.lockedCells.insert(cell);
        }
        in.rows.append(std::move(row));
    }
    return in;
}

void DynamoTableContent::refreshGrid() {
    if (model_ && grid_) grid_->setInputs(gridInputs(*model_));
}

// Two separate questions: which page the column holds, and whether it is there at all. With
// several rows selected but no item inspected, the note is the current page and still stays out of
// sight.
void DynamoTableContent::refreshInspector() {
    if (!model_ || !inspectorColumn_) return;
    inspectorColumn_->setCurrentWidget(model_->manyRowsSelected() ? manyRows_ : static_cast<QWidget*>(inspector_));
    inspectorColumn_->setVisible(model_->inspecting().has_value());
}

// The signal may also mean that the pending write was cleared, hence the test for one. A question
// already open is left in place, not replaced; the QPointer becomes null when its box is
// destroyed, which lets the next one open.
void DynamoTableContent::askToRunWrite() {
    if (!model_ || !model_->pendingWrite() || writeQuestion_) return;
    writeQuestion_ = DynamoConfirmations::askToRunWrite(this, model_);
}

// The callback lets the document pane ask for a new placement when its state changes. placeBody
// needs the column, which is created in the body, so the first placement is the explicit call at
// the end, below the strip and divider.
DynamoDBView::DynamoDBView(DynamoDBTabModel& model, UIState& ui, QWidget* parent)
    : QWidget(parent), model_(&model), ui_(&ui), documents_(model.connection(), ui, this, [this] { placeBody(); }) {
    setObjectName(QStringLiteral("dynamoDetail"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    strip_ = documents_.tabStrip(this, browserTitle(), browserSymbol());
    column_->addWidget(strip_);
    column_->addWidget(new Divider(Qt::Horizontal, this));

    // Items saved from documents come back into the rows; the model ignores other tables, and the
    // announcement rule ignores other connections and announcements that name none.
    connect(
        &DynamoItemEvents::shared(), &DynamoItemEvents::itemDidChange, this,
        [this](const std::optional<QUuid>& connectionID, const QString& table, const DynamoItem& item, bool created) {
            // The sender is shared between views, so this view is given as the connection's
            // context, which ends the connection when the view is destroyed.
            if (model_) DynamoItemEvents::applyTo(*model_, connectionID, table, item, created);
        });
    placeBody();
}

QString DynamoDBView::browserTitle() const {
    return model_ && model_->connection() ? model_->connection()->displayName() : QString();
}

// Falls back to the DynamoDB symbol when there is no connection, whereas the title falls back to
// empty text.
QString DynamoDBView::browserSymbol() const {
    const Connection* connection = model_ ? model_->connection() : nullptr;
    return symbolName(connection ? connection->kind() : ConnectionKind::dynamodb);
}

// Can be called repeatedly: with a document in front the pane does the placing, and with the table
// already there nothing changes. content_ is a plain pointer that does not clear itself, so it has
// to be null again after a content is taken away, or the table would not be rebuilt.
void DynamoDBView::placeBody() {
    if (!model_) return;
    if (documents_.place(column_, content_)) return;
    if (!content_) {
        // A new content is a new appearance: it connects when first shown.
        content_ = new DynamoTableContent(*model_, ui_);
        connect(content_, &DynamoTableContent::deleteRequested, this, &DynamoDBView::askToDelete);
        connect(content_, &DynamoTableContent::newItemRequested, this, &DynamoDBView::openNewItem);
        connect(content_, &DynamoTableContent::openItemRequested, this, &DynamoDBView::openItemDocument);
        connect(content_, &DynamoTableContent::openAttributeRequested, this, &DynamoDBView::openAttributeDocument);
        column_->addWidget(content_, 1);
        // Under a visible view this sends the show event, and with it start-up, straight away;
        // under a view not yet shown, the event waits until the view appears.
        content_->show();
    }
}

// A newer request replaces the open question, which is rejected and so deletes nothing. The
// question gets this view as its parent, not the table content, so it can stay open while a
// document is in front.
void DynamoDBView::askToDelete(int row) {
    if (!model_) return;
    if (deleteQuestion_) deleteQuestion_->reject();
    deleteQuestion_ = DynamoConfirmations::askToDelete(this, model_, row);
}

// Does nothing without a document session or when the model offers no backend for a new item.
void DynamoDBView::openNewItem() {
    if (!model_ || !documents_.session()) return;
    if (const std::optional<DynamoValueDocumentBackend> backend = model_->newItemBackend())
        DynamoDocumentOpening::open(*documents_.session(), *backend);
}

void DynamoDBView::openItemDocument(const DynamoItem& item) { openDocument(item, std::nullopt); }

void DynamoDBView::openAttributeDocument(const DynamoItem& item, const QString& attribute) {
    openDocument(item, attribute);
}

// Compares whole items, not just keys, from the top: looking for b in [a, b, b] gives 1, and an
// empty list gives none.
std::optional<int> DynamoDBView::rowOf(const std::vector<DynamoItem>& rows, const DynamoItem& item) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i] == item) return int(i);
    return std::nullopt;
}

// Shared by both requests; no attribute means the whole item. Because the comparison covers every
// attribute, an item inspected as {id: 1, n: 1} finds no row once the row has become {id: 1, n:
// 2}.
void DynamoDBView::openDocument(const DynamoItem& item, const std::optional<QString>& attribute) {
    if (!model_ || !documents_.session()) return;
    // The item as it was shown: when no row holds it any more, nothing opens.
    const std::optional<int> row = rowOf(model_->items(), item);
    if (!row) return;
    // The model may decline to give a backend for this row or attribute, in which case no document
    // opens.
    if (const std::optional<DynamoValueDocumentBackend> backend = model_->documentBackend(*row, attribute))
        DynamoDocumentOpening::open(*documents_.session(), *backend);
}

#include "moc_DynamoDBView.cpp"

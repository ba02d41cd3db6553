/*
 * Lays out the lower half of the query mode, with a header, a stack of placeholder, messages and
 * results, and a status line, and puts it under the editor in a splitter. The model holds the
 * results, the selected index and the mode; buttons, keys and menu entries change the model, and
 * its signals bring the change back through the refresh methods. These read the model afresh each
 * time, so they can run in any order once the widgets and actions exist. The shortcut store
 * supplies the keys and the key shown in the placeholder.
 */
#include "database/ui/QueryResultsFrame.h"

#include "database/ui/grid/BrowsePager.h"
#include "database/ui/MessagesPane.h"
#include "database/ui/PaneStyle.h"
#include "database/ui/grid/ResultExportMenu.h"
#include "database/ui/ResultsPane.h"
#include "database/ui/SQLQueryEditor.h"
#include "library/records/Connection.h"
#include "shell/ShortcutStore.h"
#include "common/MonospaceFont.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QAction>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

using QueryResultsMode = DatabaseTabModel::QueryResultsMode;

namespace {

// Counted in characters as the reader sees them; it keeps a long server error from stretching the
// result menu.
constexpr int frameErrorEntryLimit = 60;

// The text's first `limit` characters (grapheme clusters, so no pair is split) and "…" when
// it is longer; the whole text otherwise.
QString frameCutText(const QString& text, int limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype cut = -1;
    // The cut is noted at the limit, but the text is shortened only when one more character
    // follows. With a limit of 3, "abc" comes back whole and "abcd" as "abc…". The loop ends
    // there, so a very long text is not scanned to its end.
    while (finder.toNextBoundary() >= 0) {
        ++count;
        if (count == limit) cut = finder.position();
        if (count > limit) return text.left(cut) + QStringLiteral("…");
    }
    return text;
}

// A font whose digits all take one width, so the switcher's label keeps its size as the counts
// change: the system font when its digits already do, else the monospaced one.
QFont frameDigitFont(const QFont& base) {
    const QFontMetrics metrics(base);
    const int width = metrics.horizontalAdvance(u'0');
    // One digit of another width than "0" is enough to choose the monospaced font, which then
    // takes over the base font's size.
    for (char16_t d = u'1'; d <= u'9'; ++d)
        if (metrics.horizontalAdvance(QChar(d)) != width) {
            QFont fixed = monospaceFont();
            fixed.setPointSizeF(base.pointSizeF());
            return fixed;
        }
    return base;
}

// Menu and button texts read "&" as a mnemonic marker; a server's text keeps its own.
QString frameMenuText(const QString& text) {
    QString escaped = text;
    // "R&D" becomes "R&&D", which Qt draws as "R&D" instead of underlining the D.
    escaped.replace(u'&', QStringLiteral("&&"));
    return escaped;
}

}  // namespace

// The index counts from 0 and the text from 1, so index 1 of three results gives "Result 2 of 3 —
// " and its summary. An index outside the list gives an empty summary; the switcher that carries
// this label is hidden below two results.
QString QueryResultsFrame::resultSetLabel(const DatabaseTabModel& model) {
    const auto& results = model.queryMode().statementResults();
    const int index = model.queryMode().selectedResultIndex();
    const QString summary = index >= 0 && index < results.size() ? results.at(index).shortSummary() : QString();
    return QStringLiteral("Result ") + QString::number(index + 1) + QStringLiteral(" of ") +
           QString::number(results.size()) + QStringLiteral(" — ") + summary;
}

// A failed statement is named by the beginning of its error instead of its summary, so failures
// can be told apart in the menu.
QString QueryResultsFrame::resultSetEntryTitle(int index, const DatabaseTabModel::StatementResult& statement) {
    const QString tail =
        statement.result.error ? frameCutText(*statement.result.error, frameErrorEntryLimit) : statement.shortSummary();
    return QStringLiteral("Result ") + QString::number(index + 1) + QStringLiteral(" — ") + tail;
}

// The order matters: the header and the placeholder are built with shortcuts_, so it is set in the
// initializer list; the two step actions are made before applyShortcuts gives them keys; and the
// refreshes come last, when the widgets they touch exist. Without a store of its own the frame
// uses the shared one.
QueryResultsFrame::QueryResultsFrame(DatabaseTabModel& model, QWidget* parent, ShortcutStore* shortcuts)
    : QWidget(parent), model_(&model), shortcuts_(shortcuts ? *shortcuts : ShortcutStore::shared()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(PaneStyle::divider());

    content_ = new QStackedWidget(this);
    content_->addWidget(buildPlaceholder());
    messages_ = new MessagesPane(model, content_);
    content_->addWidget(messages_);
    results_ = new ResultsPane(&model, ResultsPane::Placement::queryMode, content_);
    content_->addWidget(results_);
    layout->addWidget(content_, 1);

    layout->addWidget(PaneStyle::divider());
    status_ = new QueryStatusLine(model, this);
    layout->addWidget(status_);

    // The toggle and the result keys answer with the focus anywhere in the frame (the query pane
    // adds them to itself too), not from elsewhere in the window or from another pane.
    addAction(switch_->toggleAction());
    // The pairs hold the addresses of the members, so one loop creates both actions and stores
    // them; the step is captured by value and outlives the loop.
    for (auto [action, step] : {std::pair{&previousAction_, -1}, std::pair{&nextAction_, 1}}) {
        *action = new QAction(this);
        (*action)->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(*action, &QAction::triggered, this, [this, step] { stepResult(step); });
        addAction(*action);
    }

    // The mode, the selection and the list of results each affect the header, and the mode and the
    // list also choose the page, so all three signals run both refreshes.
    for (auto signal : {&DatabaseQueryModel::statementResultsChanged, &DatabaseQueryModel::selectedResultIndexChanged,
                        &DatabaseQueryModel::queryResultsModeChanged}) {
        connect(&model.queryMode(), signal, this, &QueryResultsFrame::refreshHeader);
        connect(&model.queryMode(), signal, this, &QueryResultsFrame::refreshContent);
    }
    // The export button depends on the result on show, which has a signal of its own.
    connect(&model, &DatabaseTabModel::resultChanged, this, &QueryResultsFrame::refreshHeader);
    connect(&model, &DatabaseTabModel::resultChanged, this, &QueryResultsFrame::refreshContent);
    connect(&model, &DatabaseTabModel::runningShownChanged, this, &QueryResultsFrame::refreshPlaceholder);
    // The tips offered depend on whether the connection may write.
    if (Connection* connection = model.connection())
        connect(connection, &Connection::accessModeRawChanged, this, &QueryResultsFrame::refreshPlaceholder);
    // A key changed in the store takes effect here without the frame being built again.
    connect(&shortcuts_, &ShortcutStore::customChanged, this, &QueryResultsFrame::applyShortcuts);
    applyShortcuts();
    refreshHeader();
    refreshContent();
}

void QueryResultsFrame::setEditorSession(EditorSession* session) { results_->setEditorSession(session); }

// The stretch puts the switch at the left and the export button and switcher at the right. Nothing
// is filled in here; refreshHeader sets the texts, the visibility and the enabled states.
QWidget* QueryResultsFrame::buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(10);

    switch_ = new ResultsMessagesSwitch(*model_, header, &shortcuts_);
    row->addWidget(switch_);
    row->addStretch(1);

    export_ = new ResultExportMenu(header);
    row->addWidget(export_);

    switcher_ = new QWidget(header);
    auto* parts = new QHBoxLayout(switcher_);
    parts->setContentsMargins(0, 0, 0, 0);
    parts->setSpacing(10);
    resultSetButton_ = new QToolButton(switcher_);
    // The button has no action of its own, so a click anywhere on it opens the menu.
    resultSetButton_->setPopupMode(QToolButton::InstantPopup);
    resultSetButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    resultSetButton_->setFont(frameDigitFont(resultSetButton_->font()));
    resultSetMenu_ = new QMenu(resultSetButton_);
    resultSetButton_->setMenu(resultSetMenu_);
    // Built when it opens: a step between results costs nothing, and an entry is never deleted
    // while its own trigger is being delivered.
    connect(resultSetMenu_, &QMenu::aboutToShow, this, &QueryResultsFrame::refreshResultSetMenu);
    parts->addWidget(resultSetButton_);

    const QColor tint = palette().color(QPalette::ButtonText);
    previous_ = new QToolButton(switcher_);
    previous_->setIcon(SymbolCatalog::icon(QStringLiteral("chevron.left"), 12, tint));
    previous_->setToolTip(QStringLiteral("Previous result set"));
    previous_->setAutoRaise(true);
    // The arrows and the shortcut actions share stepResult, and refreshHeader disables both at the
    // ends of the list.
    connect(previous_, &QToolButton::clicked, this, [this] { stepResult(-1); });
    parts->addWidget(previous_);
    next_ = new QToolButton(switcher_);
    next_->setIcon(SymbolCatalog::icon(QStringLiteral("chevron.right"), 12, tint));
    next_->setToolTip(QStringLiteral("Next result set"));
    next_->setAutoRaise(true);
    connect(next_, &QToolButton::clicked, this, [this] { stepResult(1); });
    parts->addWidget(next_);

    errorMark_ = new QLabel(switcher_);
    errorMark_->setPixmap(SymbolCatalog::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 11, UiStyle::red(),
                                                devicePixelRatioF()));
    parts->addWidget(errorMark_);
    row->addWidget(switcher_);
    return header;
}

// Puts two blocks in one column, the spinner and the idle hint, of which refreshPlaceholder shows
// one at a time. The stretches above and below keep the visible one in the middle.
QWidget* QueryResultsFrame::buildPlaceholder() {
    placeholder_ = new QWidget(this);
    auto* column = new QVBoxLayout(placeholder_);
    column->setSpacing(9);
    column->addStretch(1);

    running_ = new QWidget(placeholder_);
    auto* runningColumn = new QVBoxLayout(running_);
    runningColumn->setContentsMargins(0, 0, 0, 0);
    runningColumn->setSpacing(9);
    auto* spinner = new QProgressBar(running_);
    // An empty range makes the progress bar a busy indicator, as a running query has no known
    // share done.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 16);
    runningColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    QLabel* runningText = UiStyle::plainLabel(QStringLiteral("Running…"));
    runningText->setFont(UiStyle::font(12));
    PaneStyle::setTextColor(runningText, UiStyle::secondary(palette()));
    runningColumn->addWidget(runningText, 0, Qt::AlignHCenter);
    column->addWidget(running_);

    idle_ = new QWidget(placeholder_);
    auto* idleColumn = new QVBoxLayout(idle_);
    idleColumn->setContentsMargins(0, 0, 0, 0);
    idleColumn->setSpacing(9);
    auto* runLine = new QWidget(idle_);
    auto* runRow = new QHBoxLayout(runLine);
    runRow->setContentsMargins(0, 0, 0, 0);
    runRow->setSpacing(7);
    keyCap_ = UiStyle::plainLabel(QString());
    keyCap_->setParent(runLine);
    keyCap_->setFont(UiStyle::font(11.5, QFont::Medium));
    const QColor secondary = UiStyle::secondary(palette());
    const QColor fill = UiStyle::withOpacity(palette().color(QPalette::Text), 0.08);
    // HexArgb writes the alpha value into the colour; the default form of name leaves it out, and
    // the faint fill would become solid.
    keyCap_->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; border-radius: 4.5px; "
                                          "padding: 2px 6px; }")
                               .arg(secondary.name(QColor::HexArgb), fill.name(QColor::HexArgb)));
    runRow->addWidget(keyCap_);
    placeholderText_ = UiStyle::plainLabel(QStringLiteral("Run a query to see results"));
    placeholderText_->setParent(runLine);
    placeholderText_->setFont(UiStyle::font(12.5));
    PaneStyle::setTextColor(placeholderText_, secondary);
    runRow->addWidget(placeholderText_);
    idleColumn->addWidget(runLine, 0, Qt::AlignHCenter);

    tip_ = UiStyle::plainLabel(QString());
    tip_->setParent(idle_);
    tip_->setFont(UiStyle::font(11));
    tip_->setWordWrap(true);
    tip_->setAlignment(Qt::AlignHCenter);
    tip_->setContentsMargins(24, 0, 24, 0);
    PaneStyle::setTextColor(tip_, UiStyle::tertiary(palette()));
    idleColumn->addWidget(tip_);
    column->addWidget(idle_);
    column->addStretch(1);
    // Fills in the key, the tip and the visibility, so it has to follow the creation of both
    // blocks.
    refreshPlaceholder();
    return placeholder_;
}

// An action without a usable key gets an empty sequence, which also takes away the key it had
// before. The placeholder names the run key, so it is refreshed along with the actions.
void QueryResultsFrame::applyShortcuts() {
    const auto sequence = [this](ShortcutAction action) {
        return ShortcutStore::keyEquivalent(shortcuts_.shortcut(action)).value_or(QKeySequence());
    };
    previousAction_->setShortcut(sequence(ShortcutAction::previousResultSet));
    nextAction_->setShortcut(sequence(ShortcutAction::nextResultSet));
    refreshPlaceholder();
}

void QueryResultsFrame::refreshHeader() {
    if (!model_) return;
    const auto& results = model_->queryMode().statementResults();
    const bool resultsMode = model_->queryMode().queryResultsMode() == QueryResultsMode::results;
    const auto& result = model_->result();
    // Nothing can be exported from the messages side, before a result has arrived, or from one
    // without columns.
    export_->setVisible(resultsMode && result && result->columns);
    // isVisibleTo(this) leaves out whether the frame itself is on screen. isVisible would be false
    // while the frame is hidden, and the contents would then be missing when it is shown.
    if (export_->isVisibleTo(this)) export_->setContents(exportMenuContents(*model_, false));

    const int count = int(results.size());
    const int index = model_->queryMode().selectedResultIndex();
    switcher_->setVisible(resultsMode && count >= 2);
    resultSetButton_->setText(frameMenuText(resultSetLabel(*model_)));
    // With three results, index 0 allows just next, index 1 both, and index 2 just previous. With
    // no results and an index of -1 both are off.
    previous_->setEnabled(index >= 1);
    next_->setEnabled(index < count - 1);
    // The actions follow the buttons, so these lines must come after the buttons and the switcher
    // are set. Without them the keys would still step between results on the messages side, where
    // the switcher is hidden.
    previousAction_->setEnabled(switcher_->isVisibleTo(this) && previous_->isEnabled());
    nextAction_->setEnabled(switcher_->isVisibleTo(this) && next_->isEnabled());
    // The range is tested before results.at, because the index can lie outside the list, for
    // instance when there are no results.
    errorMark_->setVisible(index >= 0 && index < count && results.at(index).result.error.has_value());
}

void QueryResultsFrame::stepResult(int step) {
    // The sum is not limited here; the disabled buttons and actions are what keep a step within
    // the list.
    if (model_) model_->selectResult(model_->queryMode().selectedResultIndex() + step);
}

void QueryResultsFrame::refreshResultSetMenu() {
    // The menu owns its entries, so clearing deletes those of the last opening together with their
    // connections.
    resultSetMenu_->clear();
    if (!model_) return;
    const auto& results = model_->queryMode().statementResults();
    const int selected = model_->queryMode().selectedResultIndex();
    const QColor tint = palette().color(QPalette::Text);
    for (int i = 0; i < results.size(); ++i) {
        const auto& statement = results.at(i);
        QAction* entry = resultSetMenu_->addAction(frameMenuText(resultSetEntryTitle(i, statement)));
        QString symbol;
        // The checkmark wins over the error sign, so a selected result that failed shows no
        // triangle in the menu; the header's error mark tells it instead.
        if (i == selected)
            symbol = QStringLiteral("checkmark");
        else if (statement.result.error)
            symbol = QStringLiteral("exclamationmark.triangle");
        // The symbol's name rides along as the entry's data.
        if (!symbol.isEmpty()) {
            entry->setIcon(SymbolCatalog::icon(symbol, 12, tint));
            entry->setData(symbol);
        }
        // The index is captured by value and refers to the results as they were when the menu
        // opened.
        connect(entry, &QAction::triggered, this, [this, i] {
            if (model_) model_->selectResult(i);
        });
    }
}

// No results means the placeholder in either mode, so the messages side does not start as a blank
// page.
void QueryResultsFrame::refreshContent() {
    if (!model_) return;
    if (model_->queryMode().statementResults().isEmpty())
        content_->setCurrentWidget(placeholder_);
    else if (model_->queryMode().queryResultsMode() == QueryResultsMode::messages)
        content_->setCurrentWidget(messages_);
    else
        content_->setCurrentWidget(results_);
}

void QueryResultsFrame::refreshPlaceholder() {
    if (!model_ || !idle_) return;
    const bool running = model_->runningShown();
    running_->setVisible(running);
    idle_->setVisible(!running);
    const KeyShortcut run = shortcuts_.shortcut(ShortcutAction::runQuery);
    // Without a key for running, the cap is hidden and the sentence beside it stands alone.
    const bool hasKey = ShortcutStore::keyEquivalent(run).has_value();
    keyCap_->setText(hasKey ? ShortcutStore::displayText(run) : QString());
    keyCap_->setVisible(hasKey);
    // The tip is asked for again at each refresh, which is how a change of the connection's access
    // mode reaches it.
    tip_->setText(model_->queryMode().currentTip());
}

// The splitter comes first because the editor and the frame are created as its children.
QueryPane::QueryPane(DatabaseTabModel& model, QWidget* parent, ShortcutStore* shortcuts)
    : QWidget(parent),
      splitter_(new QSplitter(Qt::Vertical, this)),
      editor_(new SQLQueryEditor(model, splitter_)),
      frame_(new QueryResultsFrame(model, splitter_, shortcuts)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter_);
    splitter_->addWidget(editor_);
    splitter_->addWidget(frame_);
    // Neither half can be dragged down to nothing, so the editor and the results stay reachable.
    splitter_->setChildrenCollapsible(false);
    // Extra height goes to the results: with factors 0 and 1 the editor keeps its height when the
    // pane grows.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    // The frame's own action objects are added to the pane as well, so their keys also answer
    // while the focus is in the editor, which lies outside the frame. Being the same objects, they
    // keep the keys and enabled states the frame gives them.
    addAction(frame_->resultsSwitch()->toggleAction());
    addAction(frame_->previousResultAction());
    addAction(frame_->nextResultAction());
}

void QueryPane::setEditorSession(EditorSession* session) { frame_->setEditorSession(session); }

#include "moc_QueryResultsFrame.cpp"

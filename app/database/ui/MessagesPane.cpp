/*
 * Shows the outcome of a query run in three widgets: a scrolling list with one row per statement,
 * a switch between results and messages, and a one-line status. All three read the same query
 * model and refresh on its signals; only the switch writes to it, by setting the results mode. The
 * wording and the failure count come from the QueryMessagesText functions, which keep no state.
 * The list is costly to build, so it is marked stale while hidden and rebuilt when it is next
 * shown or asked for its rows.
 */
#include "database/ui/MessagesPane.h"

#include "database/ui/PaneStyle.h"
#include "shell/ShortcutStore.h"
#include "widgets/ui/UiStyle.h"

#include <QAction>
#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

using QueryResultsMode = DatabaseTabModel::QueryResultsMode;

namespace {

QLabel* messagesLabel(const QString& text, const QFont& font, const QColor& color) {
    QLabel* label = UiStyle::plainLabel(text);
    label->setFont(font);
    PaneStyle::setTextColor(label, color);
    return label;
}

}  // namespace

namespace QueryMessagesText {

// A statement counts as failed when its error is present, whatever the error's text.
int failedStatementCount(const QList<DatabaseTabModel::StatementResult>& results) {
    return int(
        std::count_if(results.cbegin(), results.cend(), [](const auto& r) { return r.result.error.has_value(); }));
}

// The count appears only on the messages segment and only from one failure up: 2 gives "Messages
// (2 failed)", 0 gives plain "Messages".
QString segmentTitle(QueryResultsMode mode, int failedCount) {
    if (mode == QueryResultsMode::results) return QStringLiteral("Results");
    if (failedCount < 1) return QStringLiteral("Messages");
    return QStringLiteral("Messages (") + QString::number(failedCount) + QStringLiteral(" failed)");
}

// The order of the checks sets the priority: a shown run hides older results, and no results at
// all gives "Ready". After that, messages mode sums up the whole run, while results mode shows the
// selected statement's own line.
QString statusText(const DatabaseTabModel& model) {
    if (model.runningShown()) return QStringLiteral("Running…");
    const auto& results = model.queryMode().statementResults();
    if (results.isEmpty()) return QStringLiteral("Ready");
    if (model.queryMode().queryResultsMode() == QueryResultsMode::messages) {
        const int total = int(results.size());
        const int failed = failedStatementCount(results);
        // A lone failure is worded without numbers; with three statements and one failure the next
        // case gives "1 of 3 statements failed".
        if (failed >= 1 && total == 1) return QStringLiteral("Statement failed");
        if (failed >= 1)
            return QString::number(failed) + QStringLiteral(" of ") + QString::number(total) +
                   QStringLiteral(" statements failed");
        return QString::number(total) + QStringLiteral(" statement") + (total == 1 ? QString() : QStringLiteral("s")) +
               QStringLiteral(" succeeded");
    }
    const int index = model.queryMode().selectedResultIndex();
    // The selected index may not match the current results; the line is then empty rather than
    // read out of range.
    if (index < 0 || index >= results.size()) return QString();
    return results.at(index).messageLine();
}

// Looks at the whole run, not at the selected statement, so one failure marks the status as failed
// even while a successful statement's line is shown. A run in progress is not marked by the
// results before it.
bool statusIsFailure(const DatabaseTabModel& model) {
    return !model.runningShown() && failedStatementCount(model.queryMode().statementResults()) >= 1;
}

}  // namespace QueryMessagesText

MessagesPane::MessagesPane(DatabaseTabModel& model, QWidget* parent) : QScrollArea(parent), model_(&model) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar that is present at all times keeps the width fixed, so messages do not wrap
    // anew when the list grows past the pane.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(&model.queryMode(), &DatabaseQueryModel::statementResultsChanged, this, &MessagesPane::resultsChanged);
    rebuild();
}

// Several changes while the pane is hidden cost one rebuild, made by showEvent or builtRows.
void MessagesPane::resultsChanged() {
    stale_ = true;
    if (isVisible()) rebuild();
}

void MessagesPane::showEvent(QShowEvent* event) {
    // Done before the base class handles the event, so the pane does not appear with old rows.
    if (stale_) rebuild();
    QScrollArea::showEvent(event);
}

// Callers of the row accessors get current rows even while the pane is hidden. The const_cast
// permits that late build from const methods; the layout returned is replaced by the next rebuild,
// so it must not be kept.
QVBoxLayout* MessagesPane::builtRows() const {
    if (stale_) const_cast<MessagesPane*>(this)->rebuild();
    return rowsLayout_;
}

// The layout ends with a stretch, which is not a row.
int MessagesPane::rowCount() const { return builtRows()->count() - 1; }

namespace {

QLabel* messagesRowLabel(QVBoxLayout* layout, int row, int column) {
    // Excludes the closing stretch: three statements make four layout items, and rows 0 to 2 are
    // valid. Callers pass columns 0 to 2, in the order in which rebuild adds the labels.
    if (row < 0 || row >= layout->count() - 1) return nullptr;
    QWidget* line = layout->itemAt(row)->widget();
    auto* h = line ? qobject_cast<QHBoxLayout*>(line->layout()) : nullptr;
    return h ? qobject_cast<QLabel*>(h->itemAt(column)->widget()) : nullptr;
}

}  // namespace

QLabel* MessagesPane::numberLabel(int row) const { return messagesRowLabel(builtRows(), row, 0); }
QLabel* MessagesPane::messageLabel(int row) const { return messagesRowLabel(builtRows(), row, 1); }
QLabel* MessagesPane::lineLabel(int row) const { return messagesRowLabel(builtRows(), row, 2); }

void MessagesPane::rebuild() {
    stale_ = false;
    // The rows go into a fresh container that is not on screen and is handed over once: adding
    // them one by one to the shown one relays it out per row, which stalls a run of thousands.
    auto* rows = new QWidget;
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(10, 10, 10, 10);
    rowsLayout->setSpacing(7);
    const QPalette& palette = this->palette();
    // Stands in when there is no model, so the reference below has a list to bind to and the pane
    // comes out empty.
    static const QList<DatabaseTabModel::StatementResult> none;
    const auto& results = model_ ? model_->queryMode().statementResults() : none;
    for (int i = 0; i < results.size(); ++i) {
        const auto& statement = results.at(i);
        auto* line = new QWidget(rows);
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);

        QLabel* number = messagesLabel(QString::number(i + 1), PaneStyle::monospaced(11), UiStyle::tertiary(palette));
        // The fixed width lines up the messages of different rows.
        number->setFixedWidth(22);
        number->setAlignment(Qt::AlignRight | Qt::AlignTop);
        h->addWidget(number, 0, Qt::AlignTop);

        const bool failed = statement.result.error.has_value();
        QLabel* message = messagesLabel(statement.messageLine(), PaneStyle::monospaced(12),
                                        failed ? UiStyle::red() : palette.color(QPalette::Text));
        message->setWordWrap(true);
        message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // With a Minimum vertical policy the layout treats the size hint as the least height, so
        // wrapped text is not squeezed.
        message->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        h->addWidget(message, 0, Qt::AlignTop);

        QLabel* lineNumber =
            messagesLabel(QStringLiteral("(Line ") + QString::number(statement.line) + QStringLiteral(")"),
                          UiStyle::font(11), UiStyle::tertiary(palette));
        h->addWidget(lineNumber, 0, Qt::AlignTop);
        h->addStretch(1);
        rowsLayout->addWidget(line);
    }
    // Takes up the spare height so that a few rows stay at the top. rowCount and messagesRowLabel
    // count on this item being there, even in an empty list.
    rowsLayout->addStretch(1);
    rows_ = rows;
    rowsLayout_ = rowsLayout;
    setWidget(rows);  // deletes the previous container
}

ResultsMessagesSwitch::ResultsMessagesSwitch(DatabaseTabModel& model, QWidget* parent, ShortcutStore* shortcuts)
    : QWidget(parent),
      model_(&model),
      shortcuts_(shortcuts ? *shortcuts : ShortcutStore::shared()),
      group_(new QButtonGroup(this)),
      results_(new QToolButton(this)),
      messages_(new QToolButton(this)),
      toggle_(new QAction(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QToolButton* segment : {results_, messages_}) {
        segment->setCheckable(true);
        segment->setAutoRaise(false);
        segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
        layout->addWidget(segment);
    }
    group_->setExclusive(true);
    // The ids are the enum values themselves, which lets the click handler cast an id straight
    // back to a mode.
    group_->addButton(results_, int(QueryResultsMode::results));
    group_->addButton(messages_, int(QueryResultsMode::messages));
    // idClicked comes from clicks and not from setChecked, so refresh can move the check without
    // writing to the model again.
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        if (model_) model_->queryMode().setQueryResultsMode(QueryResultsMode(id));
    });

    // The invisible toggle: an action, so its shortcut needs no focus on the switch.
    toggle_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(toggle_);
    connect(toggle_, &QAction::triggered, this, [this] {
        if (!model_) return;
        model_->queryMode().setQueryResultsMode(model_->queryMode().queryResultsMode() == QueryResultsMode::results
                                                    ? QueryResultsMode::messages
                                                    : QueryResultsMode::results);
    });
    applyShortcut();
    connect(&shortcuts_, &ShortcutStore::customChanged, this, &ResultsMessagesSwitch::applyShortcut);

    connect(&model.queryMode(), &DatabaseQueryModel::queryResultsModeChanged, this, &ResultsMessagesSwitch::refresh);
    connect(&model.queryMode(), &DatabaseQueryModel::statementResultsChanged, this, &ResultsMessagesSwitch::refresh);
    refresh();
}

void ResultsMessagesSwitch::applyShortcut() {
    const auto sequence = ShortcutStore::keyEquivalent(shortcuts_.shortcut(ShortcutAction::toggleResultsMessages));
    // With no key assigned, the empty sequence removes the shortcut set before.
    toggle_->setShortcut(sequence.value_or(QKeySequence()));
}

void ResultsMessagesSwitch::refresh() {
    if (!model_) return;
    const int failed = QueryMessagesText::failedStatementCount(model_->queryMode().statementResults());
    results_->setText(QueryMessagesText::segmentTitle(QueryResultsMode::results, failed));
    messages_->setText(QueryMessagesText::segmentTitle(QueryResultsMode::messages, failed));
    QToolButton* current = model_->queryMode().queryResultsMode() == QueryResultsMode::results ? results_ : messages_;
    // The exclusive group unchecks the other segment.
    if (!current->isChecked()) current->setChecked(true);
}

QueryStatusLine::QueryStatusLine(DatabaseTabModel& model, QWidget* parent)
    : QWidget(parent), model_(&model), label_(UiStyle::plainLabel(QString())) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6 + 8, 6, 6 + 8, 6);
    label_->setParent(this);
    label_->setFont(UiStyle::font(11));
    label_->setAlignment(Qt::AlignCenter);
    // Keeps room for one line of text, so the status does not collapse when it is empty.
    label_->setMinimumHeight(label_->fontMetrics().height());
    // Ignoring the text's width lets the layout alone decide how wide the label is; otherwise a
    // long message could widen the pane it is meant to be cut to.
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(label_);
    connect(&model, &DatabaseTabModel::runningShownChanged, this, &QueryStatusLine::refresh);
    // These signals share one pointer type, which is what allows them in a single list. Each can
    // change the text: the results, the selected statement and the mode all feed statusText.
    for (auto signal : {&DatabaseQueryModel::statementResultsChanged, &DatabaseQueryModel::selectedResultIndexChanged,
                        &DatabaseQueryModel::queryResultsModeChanged})
        connect(&model.queryMode(), signal, this, &QueryStatusLine::refresh);
    refresh();
}

void QueryStatusLine::refresh() {
    if (!model_) return;
    text_ = QueryMessagesText::statusText(*model_);
    const QColor colour = QueryMessagesText::statusIsFailure(*model_) ? UiStyle::red() : UiStyle::secondary(palette());
    // colour_ is invalid after a palette or font change, so it differs from any real colour and
    // the label is coloured again.
    if (colour != colour_) {
        colour_ = colour;
        PaneStyle::setTextColor(label_, colour);
    }
    // One line, cut at its tail.
    QString oneLine = text_;
    oneLine.replace(u'\n', u' ');
    const int width = qMax(0, label_->width());
    // The cut depends on the text and the width, so equal values need no new one. This also keeps
    // repeated resizes from setting the label each time.
    if (oneLine == cutLine_ && width == cutWidth_) return;
    label_->setText(label_->fontMetrics().elidedText(oneLine, Qt::ElideRight, width));
    cutLine_ = std::move(oneLine);
    cutWidth_ = width;
}

void QueryStatusLine::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The text is cut for one width, so a new width needs a new cut from the full text_.
    refresh();
}

void QueryStatusLine::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        // The colour and the cut are made again in the new palette and font.
        colour_ = QColor();
        // No measured width is below 0, so -1 forces a new cut even if the text and the width stay
        // the same.
        cutWidth_ = -1;
        refresh();
    }
}

#include "moc_MessagesPane.cpp"

/*
 * Gathers the export menu's inputs from the tab's current result and runs the paging bar of the
 * data browser. Clicks go to the browse model, and the signals of the models and preferences lead
 * back to update methods that read the current state again. The statement is split into coloured
 * spans, then written as escaped rich text cut to the label's width. Binary cells that show only a
 * placeholder get a reader that fetches the whole value during an export.
 */
#include "database/ui/grid/BrowsePager.h"

#include "common/prefs/PreferencesHub.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/session/SqlEngine.h"
#include "database/session/SqlEngineSpec.h"
#include "database/ui/PaneStyle.h"
#include "database/ui/ResultsPane.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionKind.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QRegularExpression& browseStatementPattern() {
    // The quoted literal comes first, so digits and keywords inside quotes belong to it; a doubled
    // quote does not end it, and 'it''s 5' is one match. The word boundaries keep the 1 of col1
    // from matching as a number and ORDERS from matching as ORDER. The group numbers decide the
    // kind in statementSpans, so the order of the groups matters there.
    static const QRegularExpression pattern(QStringLiteral(
        "('(?:[^']|'')*')|(\\b\\d+(?:\\.\\d+)?\\b)|(\\b(?i:SELECT|TOP|FROM|WHERE|AND|OR|NOT|LIKE|IN|IS|NULL|LIMIT|"
        "OFFSET|ORDER|GROUP|BY|ASC|DESC|FETCH|FIRST|NEXT|ROWS|ROW|ONLY)\\b)"));
    return pattern;
}

std::optional<QString> exportDatabaseType(const QString& kindRaw) {
    // A stored kind naming no kind reads as PostgreSQL.
    const std::optional<SQLEngine> engine = SQLEngine::forKind(readKind(kindRaw));
    if (!engine) return std::nullopt;
    return engine->rawValue();
}

bool isBinaryPlaceholderText(const QString& text) {
    // Looks only at the two ends, so ordinary text could match too; the caller therefore also asks
    // that the column is binary.
    return text.startsWith(QLatin1String("[binary, ")) && text.endsWith(QLatin1String(" bytes]"));
}

// The binary columns, and a reader of the placeholders' whole values when every one of them can be
// read back by the row's key. The statements are built here, on the GUI thread; the reader runs
// them on the export's worker, which may wait for the core.
void addBinaryReader(const DatabaseTabModel& model, ResultExportMenu::Contents& contents) {
    bool any = false;
    for (const QString& column : contents.columns) {
        // One flag per column, in column order, so the same index serves columns, cells and flags.
        // The flags stay set even when no reader can be made below.
        contents.binaryColumns.push_back(model.isBinaryColumn(column));
        any = any || contents.binaryColumns.back();
    }
    const std::shared_ptr<const SQLSession> session = model.connectionState().session();
    if (!any || !session) return;
    QHash<quint64, QString> statements;
    for (size_t r = 0; r < contents.rows.size(); ++r) {
        const SQLQueryResult::Row& row = contents.rows[r];
        for (size_t c = 0; c < row.size() && c < contents.binaryColumns.size(); ++c) {
            // Null cells and values already shown whole need no fetch, so they get no statement.
            if (!contents.binaryColumns[c] || !row[c] || !isBinaryPlaceholderText(*row[c])) continue;
            const std::optional<QString> statement = model.cellValueQuery(int(r), contents.columns.at(qsizetype(c)));
            // All or nothing: one placeholder that cannot be read back leaves fullValue unset, and
            // the statements gathered so far are dropped.
            if (!statement) return;
            // Row and column share one key, the row in the upper 32 bits: row 3, column 2 gives 3
            // * 4294967296 + 2 = 12884901890. The lookup in the reader must pack them the same
            // way.
            statements.insert((quint64(r) << 32) | quint64(c), *statement);
        }
    }
    if (statements.isEmpty()) return;
    // Captures the session pointer and its own copy of the statements, not the model, so it can
    // run later on another thread while the tab moves on. The shared pointer keeps the session
    // alive for as long as the reader exists.
    contents.fullValue = [session, statements](size_t row, size_t column) -> std::optional<QByteArray> {
        const auto it = statements.constFind((quint64(row) << 32) | quint64(column));
        if (it == statements.constEnd()) return std::nullopt;
        QFuture<SQLSession::ValueFetch> fetch = session->valueBytes(*it);
        fetch.waitForFinished();
        const SQLSession::ValueFetch value = fetch.result();
        // A failed fetch gives the same empty answer as a cell without a statement, so the caller
        // cannot tell them apart.
        if (value.kind != SQLSession::ValueFetch::Kind::bytes) return std::nullopt;
        return value.data;
    };
}

}  // namespace

ResultExportMenu::Contents exportMenuContents(const DatabaseTabModel& model, bool forBrowse) {
    ResultExportMenu::Contents contents;
    const auto& result = model.result();
    // Each part of a result is optional on its own; a missing one leaves its list empty.
    if (result && result->columns) contents.columns = *result->columns;
    if (result && result->rows) contents.rows = *result->rows;
    if (result && result->columnTypes) contents.columnTypes = *result->columnTypes;
    const SQLEngineSpec* spec = model.spec();
    const std::optional<QString> path = forBrowse ? model.objectPathOf(model.selectedNode()) : std::nullopt;
    if (path && spec) contents.tableName = ResultsPane::quotedSelectedTable(model);
    if (spec) {
        QStringList quoted;
        for (const QString& column : contents.columns) quoted.append(spec->quoteIdentifier(column));
        contents.quotedColumns = quoted;
    }
    Connection* connection = model.connection();
    // The suffix belongs to the second branch only, as + binds tighter than the conditional. A
    // browsed table suggests its path alone, while a query on a connection named Sales suggests
    // "Sales results".
    contents.suggestedName = path ? *path : (connection ? connection->name() : QString()) + QStringLiteral(" results");
    if (connection) contents.databaseType = exportDatabaseType(connection->kindRaw());
    contents.spec = spec;
    // Must come after columns and rows are filled, because it walks both.
    addBinaryReader(model, contents);
    return contents;
}

const QList<int>& BrowsePager::pageSizeChoices() {
    // The picker's item index is the index into this list, both when a size is chosen and when the
    // picker is set from the model.
    static const QList<int> choices = {100, 500, 1000, 2000, 5000};
    return choices;
}

QList<BrowsePager::Span> BrowsePager::statementSpans(const QString& statement) {
    QList<Span> spans;
    QRegularExpressionMatchIterator it = browseStatementPattern().globalMatch(statement);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        for (int group = 1; group <= 3; ++group) {
            // A group that took no part in the match starts at -1, and exactly one of the three
            // takes part. "LIMIT 100" gives a keyword at 0 of length 5 and a number at 6 of length
            // 3.
            if (match.capturedStart(group) < 0) continue;
            spans.append(Span{match.capturedStart(group), match.capturedLength(group),
                              group == 1   ? Span::Kind::literal
                              : group == 2 ? Span::Kind::number
                                           : Span::Kind::keyword});
            break;
        }
    }
    return spans;
}

QString BrowsePager::highlightedBrowseSQL(const QString& statement, std::optional<qsizetype> visible) {
    // Clamped, so a count beyond the statement shows all of it and adds no ellipsis.
    const qsizetype end = visible ? qBound<qsizetype>(0, *visible, statement.size()) : statement.size();
    auto colour = [](Span::Kind kind) {
        switch (kind) {
        case Span::Kind::literal:
            return UiStyle::red().name();
        case Span::Kind::number:
            return UiStyle::green().name();
        case Span::Kind::keyword:
            return UiStyle::blue().name();
        }
        return QString();
    };
    QString html;
    qsizetype at = 0;
    // Relies on the spans being in order and not overlapping. They are matched on the whole
    // statement, so a literal cut in the middle keeps its colour. "LIMIT 100" with 7 visible
    // characters gives LIMIT, a space, the digit 1 in the number colour, then the ellipsis.
    for (const Span& span : statementSpans(statement)) {
        if (span.start >= end) break;
        // Without escaping, a comparison such as a < b could be read as markup by the label.
        html += statement.mid(at, span.start - at).toHtmlEscaped();
        const qsizetype stop = qMin(span.start + span.length, end);
        // Only the colour goes through arg(); the statement is joined on afterwards, so a %1
        // inside it stays as written.
        html += QStringLiteral("<span style=\"color:%1\">").arg(colour(span.kind)) +
                statement.mid(span.start, stop - span.start).toHtmlEscaped() + QStringLiteral("</span>");
        at = stop;
    }
    if (at < end) html += statement.mid(at, end - at).toHtmlEscaped();
    if (end < statement.size()) html += QChar(0x2026);
    // White space as written, on one line.
    return QStringLiteral("<span style=\"white-space:pre\">") + html + QStringLiteral("</span>");
}

BrowsePager::BrowsePager(DatabaseTabModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("browsePagerBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(10);

    statement_ = new QLabel;
    statement_->setTextFormat(Qt::RichText);
    statement_->setFont(PaneStyle::monospaced(11));
    PaneStyle::setTextColor(statement_, UiStyle::secondary(statement_->palette()));
    statement_->setMinimumWidth(40);
    // Ignored keeps a long statement from widening the bar: the label takes the width left over by
    // the other controls, and updateStatement cuts the text to that.
    statement_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(statement_, 1);

    export_ = new ResultExportMenu;
    row->addWidget(export_);

    picker_ = new QComboBox;
    picker_->setToolTip(QStringLiteral("Rows per page"));
    picker_->setFont(UiStyle::font(11));
    const QLocale locale;
    for (int size : pageSizeChoices()) picker_->addItem(locale.toString(qint64(size)) + QStringLiteral(" rows"), size);
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated fires only on the user's choice, not on setCurrentIndex, so updatePicker cannot
    // set the page size by way of this handler.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        if (model_ && index >= 0 && index < pageSizeChoices().size())
            model_->browser().setPageSize(pageSizeChoices().at(index));
        // Reads the size back from the model, so the picker shows what is in force even if the
        // choice was not taken.
        updatePicker();
        updateButtons();
    });
    row->addWidget(picker_);

    previous_ = new QToolButton;
    previous_->setAutoRaise(true);
    previous_->setIcon(
        SymbolCatalog::icon(QStringLiteral("chevron.left"), 12, this->palette().color(QPalette::ButtonText)));
    previous_->setToolTip(QStringLiteral("Previous page"));
    connect(previous_, &QToolButton::clicked, this, [this] {
        if (model_) model_->browser().previousPage();
    });
    row->addWidget(previous_);
    next_ = new QToolButton;
    next_->setAutoRaise(true);
    next_->setIcon(
        SymbolCatalog::icon(QStringLiteral("chevron.right"), 12, this->palette().color(QPalette::ButtonText)));
    next_->setToolTip(QStringLiteral("Next page"));
    connect(next_, &QToolButton::clicked, this, [this] {
        if (model_) model_->browser().nextPage();
    });
    row->addWidget(next_);

    // The bar is built without a model as well; the handlers test model_ each time because the
    // QPointer turns null when the model is destroyed.
    if (model_) {
        connect(&model_->browser(), &DatabaseBrowseModel::browseQueryChanged, this, [this] { updateStatement(); });
        for (auto signal : {&DatabaseTabModel::resultChanged, &DatabaseTabModel::selectedNodeChanged})
            connect(model_, signal, this, [this] { updateExport(); });
        for (auto signal : {&DatabaseBrowseModel::pageOffsetChanged, &DatabaseBrowseModel::totalRowsChanged})
            connect(&model_->browser(), signal, this, [this] { updateButtons(); });
        // Running matters here because it disables the previous button.
        for (auto signal : {&DatabaseTabModel::runningChanged, &DatabaseTabModel::resultChanged})
            connect(model_, signal, this, [this] { updateButtons(); });
        connect(&model_->browser(), &DatabaseBrowseModel::pageOffsetChanged, this, [this] { updatePicker(); });
    }
    // The page size is a preference: another window may change it.
    for (auto signal :
         {&PreferencesHub::orvelPreferencesDidChange, &PreferencesHub::orvelPreferencesDidChangeExternally})
        connect(&PreferencesHub::instance(), signal, this, [this] {
            updatePicker();
            updateButtons();
        });
    // Signals report only later changes, so the first state is read here, after all the controls
    // these methods use have been made.
    updateStatement();
    updateExport();
    updateButtons();
    updatePicker();
}

void BrowsePager::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The cut depends on the label's width, so it is worked out again.
    updateStatement();
}

void BrowsePager::updateStatement() {
    const QString statement = model_ ? model_->browser().browseQuery() : QString();
    // The rich text is cut at the end to fit, on one line.
    const QString line = QString(statement).replace(u'\n', u' ');
    const QFontMetrics metrics(statement_->font());
    const int width = qMax(statement_->width(), 40);
    std::optional<qsizetype> visible;
    if (metrics.horizontalAdvance(line) > width) {
        const QString elided = metrics.elidedText(line, Qt::ElideRight, width);
        // The elided text ends in its own ellipsis: 20 characters mean 19 of the statement.
        // highlightedBrowseSQL adds the ellipsis back when it cuts.
        visible = qMax<qsizetype>(0, elided.size() - 1);  // without its ellipsis
    }
    const QString html = highlightedBrowseSQL(line, visible);
    // Skips the work when a resize leaves the cut unchanged. The tooltip is compared too, because
    // statements that differ only past the cut can give the same rich text.
    if (html == shownStatement_ && statement_->toolTip() == UiStyle::plainToolTip(statement)) return;
    shownStatement_ = html;
    statement_->setText(html);
    statement_->setToolTip(statement.isEmpty() ? QString() : UiStyle::plainToolTip(statement));
}

void BrowsePager::updateExport() {
    // The menu holds a snapshot of the result, so it has to be filled again on each change of
    // result or selected node.
    if (model_) export_->setContents(exportMenuContents(*model_, true));
}

void BrowsePager::updateButtons() {
    if (!model_) return;
    previous_->setEnabled(model_->browser().pageOffset() >= 1 && !model_->running());
    next_->setEnabled(model_->browser().canPageForward());
}

void BrowsePager::updatePicker() {
    const int size = model_ ? model_->browser().pageSize() : 1000;
    // A size that is not among the choices gives -1, which leaves the picker with no current item.
    const int index = int(pageSizeChoices().indexOf(size));
    if (picker_->currentIndex() != index) picker_->setCurrentIndex(index);
}

BrowseTablePage::BrowseTablePage(DatabaseTabModel* model, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("browseTablePage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    pager_ = new BrowsePager(model);
    column->addWidget(pager_);
    column->addWidget(PaneStyle::divider());
    results_ = new ResultsPane(model, ResultsPane::Placement::dataBrowser);
    // The stretch gives the spare height to the results, so the bar stays at its own height.
    // Adding the widgets to the layout also makes this page their parent and owner.
    column->addWidget(results_, 1);
}

void BrowseTablePage::setEditorSession(EditorSession* session) { results_->setEditorSession(session); }

#include "moc_BrowsePager.cpp"

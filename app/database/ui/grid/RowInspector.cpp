/*
 * Builds the widgets that show one result row as a vertical list of fields, or a centred message
 * when there is no single row to show. The constructor sets up both pages once and connects the
 * tab model's change signals to rebuild(), which redraws from scratch instead of patching what is
 * there. rebuild() checks the selection and the row's range, then hands over to showEmpty() or
 * buildFields(). While the panel is hidden inside a parent, changes just set dirty_, and
 * showEvent() does the delayed work. The Field entries point at widgets owned by the scroll area's
 * content, so list and content are always replaced together.
 */
#include "database/ui/grid/RowInspector.h"

#include "database/tab/DatabaseTabModel.h"
#include "database/spatial/Geometry.h"
#include "database/ui/PaneStyle.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

// A null model is accepted: nothing is connected except the close button, rebuild() returns at
// once, and the panel stays on the empty page with blank texts, because the first page added to
// the stack is the current one.
RowInspector::RowInspector(DatabaseTabModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("rowInspector"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 6, 10, 6);
    title_ = UiStyle::plainLabel(QStringLiteral("Row"));
    title_->setFont(UiStyle::font(11, QFont::DemiBold));
    PaneStyle::setTextColor(title_, UiStyle::secondary(title_->palette()));
    header->addWidget(title_);
    header->addStretch(1);
    close_ = new QToolButton;
    close_->setAutoRaise(true);
    close_->setIcon(SymbolCatalog::icon(QStringLiteral("xmark.circle.fill"), 12, UiStyle::secondary(palette())));
    close_->setToolTip(QStringLiteral("Close"));
    // Closing does not hide the panel here; it changes the model's flag. model_ is a QPointer, so
    // a click after the model is destroyed does nothing.
    connect(close_, &QToolButton::clicked, this, [this] {
        if (model_) model_->setShowRowInspector(false);
    });
    header->addWidget(close_);
    column->addLayout(header);
    column->addWidget(PaneStyle::divider());

    body_ = new QStackedWidget;
    column->addWidget(body_, 1);

    emptyState_ = new QWidget;
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setContentsMargins(18, 0, 18, 0);
    empty->setSpacing(7);
    // This stretch and the one after the message share the spare height, which keeps symbol, title
    // and message centred vertically.
    empty->addStretch(1);
    emptySymbol_ = new QLabel;
    emptySymbol_->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptySymbol_);
    emptyTitle_ = UiStyle::plainLabel(QString());
    emptyTitle_->setFont(UiStyle::font(12, QFont::Medium));
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyTitle_->setWordWrap(true);
    empty->addWidget(emptyTitle_);
    emptyMessage_ = UiStyle::plainLabel(QString());
    emptyMessage_->setFont(UiStyle::font(11));
    emptyMessage_->setAlignment(Qt::AlignCenter);
    emptyMessage_->setWordWrap(true);
    PaneStyle::setTextColor(emptyMessage_, UiStyle::secondary(emptyMessage_->palette()));
    empty->addWidget(emptyMessage_);
    empty->addStretch(1);
    body_->addWidget(emptyState_);

    scroll_ = new QScrollArea;
    // The content follows the viewport's width, so long values wrap. With the horizontal bar
    // switched off, anything wider could not be scrolled to.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body_->addWidget(scroll_);

    if (model_) {
        // The braces form one initializer list, so the signals in a list must share a class and a
        // signature; one with other parameters needs its own connect.
        for (auto signal : {&DatabaseTabModel::inspectingRowChanged, &DatabaseTabModel::resultMultiRowSelectedChanged,
                            &DatabaseTabModel::resultChanged, &DatabaseTabModel::modeChanged,
                            &DatabaseTabModel::selectedNodeChanged, &DatabaseTabModel::runningChanged})
            connect(model_, signal, this, [this] { rebuild(); });
        for (auto signal : {&DatabaseConnectionState::metadataChanged, &DatabaseConnectionState::sessionChanged})
            connect(&model_->connectionState(), signal, this, [this] { rebuild(); });
        for (auto signal :
             {&DatabaseQueryModel::statementResultsChanged, &DatabaseQueryModel::selectedResultIndexChanged,
              &DatabaseQueryModel::queryResultsModeChanged})
            connect(&model_->queryMode(), signal, this, [this] { rebuild(); });
        // Staged edits live outside the result, yet they decide the number of rows, the values
        // shown and the staged notice, so each kind of change must redraw.
        for (auto signal : {&DatabaseEditsModel::pendingCellEditsChanged, &DatabaseEditsModel::pendingInsertRowsChanged,
                            &DatabaseEditsModel::pendingDeleteRowsChanged})
            connect(&model_->edits(), signal, this, [this] { rebuild(); });
    }
    // With a parent this just sets dirty_, as the panel is not visible yet; without one it draws
    // right away.
    rebuild();
}

// The preferred width is a constant, so a row with long values does not ask for a wider panel than
// a row with short ones.
QSize RowInspector::sizeHint() const { return QSize(280, QWidget::sizeHint().height()); }

// The cheap tests come first, so the geometry parse sees texts of at most 200 UTF-16 units.
// "[binary, 5120 bytes]" passes on its prefix and suffix alone; the part between is not checked.
// NULL never opens in a tab.
bool RowInspector::valueOpensInTab(const std::optional<QString>& value) {
    if (!value) return false;
    if (value->startsWith(QLatin1String("[binary, ")) && value->endsWith(QLatin1String(" bytes]"))) return true;
    if (value->size() > 200) return true;
    return Geometry::fromHex(value->toStdString()).has_value();
}

QString RowInspector::title() const { return title_->text(); }

// The widget already counts as visible when this event arrives, so rebuild() gets past its hidden
// check and clears dirty_.
void RowInspector::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (dirty_) rebuild();
}

void RowInspector::rebuild() {
    // Once the model is gone, whatever was drawn last stays.
    if (!model_) return;
    // A hidden panel catches up when it is shown.
    if (!isVisible() && parentWidget()) {
        // Any number of changes while hidden costs one rebuild at the next show. Until then
        // state(), fields() and title() describe the previous drawing.
        dirty_ = true;
        return;
    }
    dirty_ = false;
    const std::optional<int>& row = model_->inspectingRow();
    const bool multi = model_->resultMultiRowSelected();
    // Rows count from 0 in the model and from 1 in the title: index 0 reads "Row 1". Widening
    // before the addition keeps the largest int from overflowing.
    title_->setText(multi || !row ? QStringLiteral("Row") : QStringLiteral("Row ") + QString::number(qint64(*row) + 1));
    const auto& result = model_->result();
    // Staged inserts are numbered after the result's rows: 10 result rows and 2 inserts make 0 to
    // 11 valid.
    const qsizetype shownRows =
        qsizetype(result && result->rows ? result->rows->size() : 0) + model_->edits().pendingInsertRows().size();
    // Tested before the row itself, so a multiple selection wins even while an inspected row is
    // set.
    if (multi) {
        showEmpty(QStringLiteral("square.on.square.dashed"), QStringLiteral("More than one row is selected"),
                  QStringLiteral("This shows one row at a time. Click a single row to see it."));
        state_ = State::multipleRows;
        return;
    }
    // The inspected index can outlast the rows it pointed into, for instance after a shorter
    // result arrives. buildFields() indexes without checking again and relies on this test.
    if (!row || *row < 0 || *row >= shownRows) {
        showEmpty(QStringLiteral("cursorarrow.rays"), QStringLiteral("No row selected"),
                  QStringLiteral("Click a row in the results to read it here."));
        state_ = State::noRow;
        return;
    }
    state_ = State::fields;
    buildFields(*row);
    body_->setCurrentWidget(scroll_);
}

// The field list and the notice pointer are cleared along with the widgets they point to, so the
// accessors never hand out labels of a discarded row.
void RowInspector::showEmpty(const QString& symbol, const QString& title, const QString& message) {
    fields_.clear();
    stagedNotice_ = nullptr;
    // takeWidget() passes ownership back, so the old content must be deleted here. Deletion is
    // deferred because a rebuild can run while a button inside that content is still handling its
    // click.
    if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
    emptySymbol_->setPixmap(
        SymbolCatalog::pixmap(symbol, 21, UiStyle::tertiary(palette()), emptySymbol_->devicePixelRatioF()));
    emptyTitle_->setText(title);
    emptyMessage_->setText(message);
    body_->setCurrentWidget(emptyState_);
}

// Requires a row within the result's rows plus the staged inserts.
void RowInspector::buildFields(int row) {
    fields_.clear();
    stagedNotice_ = nullptr;
    if (QWidget* old = scroll_->takeWidget()) old->deleteLater();

    const auto& result = model_->result();
    const QStringList columns = result && result->columns ? *result->columns : QStringList();
    const int resultRows = result && result->rows ? int(result->rows->size()) : 0;
    // The one row, without copying the others.
    SQLSession::QueryResult::Row cells;
    if (row < resultRows) {
        cells = (*result->rows)[size_t(row)];
    } else {
        // With 10 result rows, row 11 reads staged insert 1. Its list type differs from a result
        // row's, so the values are copied into the common form that the loop below reads.
        const QList<std::optional<QString>>& added = model_->edits().pendingInsertRows().at(row - resultRows);
        cells.assign(added.begin(), added.end());
    }
    // Key columns come from the browsed table in content mode and otherwise from the edit target.
    // Without a target no column is marked as a key, and foreign keys are looked up in content
    // mode only.
    const bool browse = model_->mode() == DatabaseTabModel::DetailMode::content;
    QSet<QString> keys;
    if (browse) {
        keys = model_->browser().primaryKeyColumnsOfSelection();
    } else if (const auto target = model_->edits().editTarget()) {
        keys = QSet<QString>(target->keyColumns.begin(), target->keyColumns.end());
    }
    const QHash<QString, QString> foreignKeys = browse ? model_->foreignKeyTargets() : QHash<QString, QString>();
    const auto& edits = model_->edits().pendingCellEdits();

    auto* content = new QWidget;
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);

    const bool inserted = row >= resultRows;
    // An inserted row shows the insert notice without its index being looked up among the deletes.
    if (inserted || model_->edits().pendingDeleteRows().contains(row)) {
        stagedNotice_ = UiStyle::plainLabel(inserted ? QStringLiteral("Staged for insert, not applied yet")
                                                     : QStringLiteral("Staged for delete, not applied yet"));
        stagedNotice_->setFont(UiStyle::font(10.5, QFont::Medium));
        PaneStyle::setTextColor(stagedNotice_, inserted ? UiStyle::green() : UiStyle::red());
        stagedNotice_->setContentsMargins(10, 6, 10, 6);
        list->addWidget(stagedNotice_);
        list->addWidget(PaneStyle::divider());
    }

    for (int i = 0; i < columns.size(); ++i) {
        const QString& name = columns.at(i);
        // Staged edits are found by row and column name, not by column position.
        const GridCellKey key{row, name};
        const auto staged = edits.constFind(key);
        const bool hasStaged = staged != edits.constEnd();
        // A staged value replaces the fetched one. A row with fewer cells than columns reads as
        // NULL for the rest: 3 cells under 4 columns leave the last one NULL.
        const std::optional<QString> value =
            hasStaged ? *staged : (size_t(i) < cells.size() ? cells[size_t(i)] : std::nullopt);

        Field field;
        field.column = name;
        auto* box = new QWidget;
        auto* fieldColumn = new QVBoxLayout(box);
        fieldColumn->setContentsMargins(10, 7, 10, 7);
        fieldColumn->setSpacing(3);
        auto* header = new QHBoxLayout;
        header->setSpacing(4);
        const bool isKey = keys.contains(name);
        field.badge = UiStyle::plainLabel(QString());
        field.badge->setFont(PaneStyle::monospaced(8.5, QFont::Bold));
        // The primary key takes precedence: a column that is also a foreign key shows "PK" and
        // gets no reference tooltip.
        if (isKey) {
            field.badge->setText(QStringLiteral("PK"));
            PaneStyle::setTextColor(field.badge, UiStyle::blue());
        } else if (foreignKeys.contains(name)) {
            field.badge->setText(QStringLiteral("FK"));
            field.badge->setToolTip(UiStyle::plainToolTip(QStringLiteral("References ") + foreignKeys.value(name)));
            PaneStyle::setTextColor(field.badge, UiStyle::green());
        }
        field.badge->setVisible(!field.badge->text().isEmpty());
        header->addWidget(field.badge);
        field.name = UiStyle::plainLabel(name);
        field.name->setFont(PaneStyle::monospaced(10, QFont::DemiBold));
        PaneStyle::setTextColor(field.name, isKey ? UiStyle::blue() : UiStyle::secondary(field.name->palette()));
        header->addWidget(field.name);
        header->addStretch(1);
        if (hasStaged) {
            header->addSpacing(4);
            field.edited = UiStyle::plainLabel(QStringLiteral("edited"));
            field.edited->setFont(PaneStyle::monospaced(8.5, QFont::Bold));
            PaneStyle::setTextColor(field.edited, UiStyle::orange());
            header->addWidget(field.edited);
        }
        // The button needs both a value worth opening and a query from the model for this cell, so
        // a long value without such a query gets none.
        if (valueOpensInTab(value) && model_->cellValueQuery(row, name)) {
            header->addSpacing(4);
            field.open = new QToolButton;
            field.open->setAutoRaise(true);
            field.open->setIcon(
                SymbolCatalog::icon(QStringLiteral("arrow.up.forward.square"), 10, UiStyle::secondary(palette())));
            field.open->setToolTip(UiStyle::plainToolTip(
                QStringLiteral("Open ") + name +
                QStringLiteral(" in a tab. The viewer is chosen from the bytes: an image opens as an image, JSON as "
                               "highlighted text, spatial data as a map.")));
            // Row and name are captured by value because the click comes long after this loop has
            // ended.
            connect(field.open, &QToolButton::clicked, this, [this, row, name] {
                if (model_) Q_EMIT openValueRequested(row, name);
            });
            header->addWidget(field.open);
        }
        fieldColumn->addLayout(header);

        if (value) {
            // Characters are counted as code points, so a cut never splits a surrogate pair.
            qsizetype keep = 0;
            qsizetype length = 0;
            // The scan runs to the end even past the limit, since the notice needs the total. For
            // 2,500 emoji of two units each, length ends at 2500 and keep at 4000, the offset just
            // after character 2000. An unpaired surrogate counts as one character.
            for (qsizetype at = 0; at < value->size(); ++length) {
                at += value->at(at).isHighSurrogate() && at + 1 < value->size() && value->at(at + 1).isLowSurrogate()
                          ? 2
                          : 1;
                if (length < shownCharacters) keep = at;
            }
            field.value = UiStyle::plainLabel(length > shownCharacters ? value->left(keep) : *value);
            field.value->setFont(PaneStyle::monospaced(12.5));
            field.value->setWordWrap(true);
            PaneStyle::letWidthIgnoreText(field.value);
            field.value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            fieldColumn->addWidget(field.value);
            if (length > shownCharacters) {
                const QLocale locale;
                field.cutNotice = UiStyle::plainLabel(
                    QStringLiteral("First ") + locale.toString(qint64(shownCharacters)) + QStringLiteral(" of ") +
                    locale.toString(qint64(length)) + QStringLiteral(" characters. Open in a tab for all of it."));
                field.cutNotice->setFont(UiStyle::font(10.5));
                field.cutNotice->setWordWrap(true);
                PaneStyle::setTextColor(field.cutNotice, UiStyle::tertiary(field.cutNotice->palette()));
                fieldColumn->addWidget(field.cutNotice);
            }
        } else {
            // The dimmer colour tells a missing value from a text that happens to read "NULL"; an
            // empty string gives a blank label instead.
            field.value = UiStyle::plainLabel(QStringLiteral("NULL"));
            field.value->setFont(PaneStyle::monospaced(12.5));
            PaneStyle::setTextColor(field.value, UiStyle::tertiary(field.value->palette()));
            fieldColumn->addWidget(field.value);
        }
        list->addWidget(box);
        // Dividers go between fields, not after the last: three columns get two.
        if (i + 1 < columns.size()) list->addWidget(PaneStyle::divider());
        fields_.append(field);
    }
    // Takes up the spare height, so a row with few fields stays at the top.
    list->addStretch(1);
    // The finished content goes in last and the scroll area becomes its owner, until the next
    // rebuild takes it out again.
    scroll_->setWidget(content);
}

#include "moc_RowInspector.cpp"

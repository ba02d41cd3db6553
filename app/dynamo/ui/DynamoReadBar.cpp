/*
 * Mirrors the model's read state in the header controls and passes the person's input back to the
 * model. The constructor builds the widgets for all three modes at once, and refresh then decides
 * which of them are visible, enabled or ticked. Handlers write only to the model, whose change
 * signals bring control back to refresh. The index picker is filled separately by refreshIndexes,
 * which has to run before refresh so that the chosen index can be found in the list.
 */
#include "dynamo/ui/DynamoReadBar.h"

#include "dynamo/ui/PartiQLField.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace {

using Mode = DynamoDBTabModel::ReadMode;

// Plain text, because refresh puts the table's own key names here and they must not be read as
// markup.
QLabel* keyLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSizeF(11 * 0.75);
    label->setFont(f);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, UiStyle::blue());
    label->setPalette(palette);
    return label;
}

QLineEdit* keyField(const QString& prompt, int maxWidth, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(prompt);
    field->setMaximumWidth(maxWidth);
    return field;
}

// Writes the model's text into the field only when it differs, so typing keeps its caret.
void showText(QLineEdit* field, const QString& text) {
    if (field->text() != text) field->setText(text);
}

}  // namespace

const QList<int>& DynamoReadBar::pageSizes() {
    static const QList<int> sizes{25, 50, 100, 250, 500};
    return sizes;
}

// For a table named Orders the text reads: e.g. SELECT * FROM "Orders" WHERE …, and with no table
// selected the word Table takes the name's place.
QString DynamoReadBar::statementPlaceholder(const std::optional<QString>& table) {
    return QStringLiteral("e.g. SELECT * FROM \"") + table.value_or(QStringLiteral("Table")) +
           QStringLiteral("\" WHERE \u2026");
}

// Members are initialised in the order the class declares them, so queryRow_ and statementRow_
// must stay declared ahead of the widgets that take them as parents.
DynamoReadBar::DynamoReadBar(DynamoDBTabModel* model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      modes_(new QWidget(this)),
      modeGroup_(new QButtonGroup(this)),
      queryRow_(new QWidget(this)),
      partitionName_(keyLabel(queryRow_)),
      partitionField_(keyField(QStringLiteral("value"), 150, queryRow_)),
      sortName_(keyLabel(queryRow_)),
      sortField_(keyField(QStringLiteral("optional"), 130, queryRow_)),
      index_(new QComboBox(queryRow_)),
      query_(new QPushButton(QStringLiteral("Query"), queryRow_)),
      scan_(new QPushButton(QStringLiteral("Scan from Start"), this)),
      statementRow_(new QWidget(this)),
      statement_(new PartiQLField(statementRow_)),
      run_(new QPushButton(QStringLiteral("Run"), statementRow_)),
      back_(new QPushButton(QStringLiteral("Back to table"), statementRow_)),
      pageSize_(new QToolButton(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    auto* modeRow = new QHBoxLayout(modes_);
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(0);
    modeGroup_->setExclusive(true);
    for (Mode m : {Mode::query, Mode::scan, Mode::partiQL}) {
        auto* button = new QToolButton(modes_);
        button->setText(DynamoDBTabModel::readModeText(m));
        button->setCheckable(true);
        // The mode's integer value is the button's id, by which modeButton and refresh find it
        // again.
        modeGroup_->addButton(button, int(m));
        modeRow->addWidget(button);
        connect(button, &QToolButton::clicked, this, [this, m] {
            if (model_) model_->setMode(m);
        });
    }
    row->addWidget(modes_);

    auto* queryLayout = new QHBoxLayout(queryRow_);
    queryLayout->setContentsMargins(0, 0, 0, 0);
    queryLayout->setSpacing(8);
    index_->setToolTip(UiStyle::plainToolTip(
        QStringLiteral("Query a secondary index instead of the table. Its key is different from the table's.")));
    for (QWidget* w : {static_cast<QWidget*>(partitionName_), static_cast<QWidget*>(partitionField_),
                       static_cast<QWidget*>(sortName_), static_cast<QWidget*>(sortField_),
                       static_cast<QWidget*>(index_), static_cast<QWidget*>(query_)})
        queryLayout->addWidget(w);
    row->addWidget(queryRow_);
    row->addWidget(scan_);

    auto* statementLayout = new QHBoxLayout(statementRow_);
    statementLayout->setContentsMargins(0, 0, 0, 0);
    statementLayout->setSpacing(8);
    statement_->setFixedHeight(24);
    back_->setFlat(true);
    back_->setFont(UiStyle::font(11));
    statementLayout->addWidget(statement_, 1);
    statementLayout->addWidget(run_);
    statementLayout->addWidget(back_);
    row->addWidget(statementRow_, 1);

    pageSize_->setAutoRaise(true);
    pageSize_->setPopupMode(QToolButton::InstantPopup);
    pageSize_->setToolTip(UiStyle::plainToolTip(
        QStringLiteral("How many items each read fetches. A larger page reads, and bills, more at once.")));
    auto* menu = new QMenu(pageSize_);
    for (int size : pageSizes()) {
        QAction* choice = menu->addAction(QString::number(size) + QStringLiteral(" items"));
        choice->setCheckable(true);
        choice->setData(size);
        connect(choice, &QAction::triggered, this, [this, size] {
            // Choosing a size reads nothing: the next read asks for it.
            if (model_ && model_->pageSize() != size) model_->setPageSize(size);
            // Clicking a checkable entry toggles it, so choosing the size already in use would
            // untick it. The model is not written in that case and sends no signal, so the tick is
            // put back here.
            refresh();
        });
    }
    pageSize_->setMenu(menu);
    row->addWidget(pageSize_);
    row->addStretch(1);

    // Shared by Query, Scan and Return in either key field. No mode is passed along: what gets
    // read follows from the model's own state.
    const auto read = [this] {
        if (model_) model_->readFromStart();
    };
    // textEdited fires for typing but not for setText, so refresh can write the field without the
    // text coming back as an edit.
    connect(partitionField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (model_) model_->setPartitionValue(text);
    });
    connect(sortField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (model_) model_->setSortValue(text);
    });
    connect(partitionField_, &QLineEdit::returnPressed, this, read);
    connect(sortField_, &QLineEdit::returnPressed, this, read);
    connect(query_, &QPushButton::clicked, this, read);
    connect(scan_, &QPushButton::clicked, this, read);
    // Only a choice of the person's empties the key fields, never the picker's first filling.
    connect(index_, &QComboBox::activated, this, [this](int at) {
        if (!model_) return;
        // Entry 0 is the table itself and is stored as no index name. With the entries Table,
        // byDate and byUser, choosing position 2 stores byUser.
        model_->setIndexName(at <= 0 ? std::nullopt : std::optional<QString>(index_->itemText(at)));
        // The values were typed for the previous choice's keys, and the new choice may have other
        // ones.
        model_->setPartitionValue(QString());
        model_->setSortValue(QString());
    });
    // The statement both ways, the tables and columns to complete, and Return as Run.
    statement_->bindTo(model_);
    connect(run_, &QPushButton::clicked, this, [this] {
        if (model_) model_->runStatement();
    });
    connect(back_, &QPushButton::clicked, this, [this] {
        if (!model_ || !model_->selectedTable()) return;
        // With no rows, selecting the same table reads it again.
        const QString table = *model_->selectedTable();
        // The name was copied out first, so it does not refer into the model while these two calls
        // change it.
        model_->setItems({});
        model_->selectTable(table);
    });

    // These signals share one type, so a single loop can connect them all to the same full
    // refresh.
    for (auto changed : {&DynamoDBTabModel::modeChanged, &DynamoDBTabModel::indexNameChanged,
                         &DynamoDBTabModel::partitionValueChanged, &DynamoDBTabModel::sortValueChanged,
                         &DynamoDBTabModel::isLoadingChanged, &DynamoDBTabModel::isQueryingChanged,
                         &DynamoDBTabModel::statementChanged, &DynamoDBTabModel::showingStatementChanged,
                         &DynamoDBTabModel::pageSizeChanged, &DynamoDBTabModel::selectedTableChanged})
        connect(model_, changed, this, &DynamoReadBar::refresh);
    // Refilling the picker loses its selection, which the refresh that follows restores from the
    // model.
    connect(model_, &DynamoDBTabModel::tableInfoChanged, this, [this] {
        refreshIndexes();
        refresh();
    });
    // Shows the state the model already has, for which no signal will come.
    refreshIndexes();
    refresh();
}

QToolButton* DynamoReadBar::modeButton(Mode mode) const {
    return qobject_cast<QToolButton*>(modeGroup_->button(int(mode)));
}

void DynamoReadBar::refreshIndexes() {
    if (!model_) return;
    // Clearing and filling move the current index. The blocker keeps that from whoever listens to
    // the picker through indexPicker().
    QSignalBlocker quiet(index_);
    index_->clear();
    // The table always comes first, so position 0 means no secondary index both here and in the
    // handler for a choice. Without table info it is the only entry.
    index_->addItem(QStringLiteral("Table"));
    if (const std::optional<DynamoTableInfo>& info = model_->tableInfo())
        for (const DynamoIndex& i : info->indexes) index_->addItem(i.name);
}

void DynamoReadBar::refresh() {
    if (!model_) return;
    const Mode mode = model_->mode();
    const std::optional<DynamoTableInfo>& info = model_->tableInfo();
    // False while the table info is still absent too, so the Query button stays hidden until a
    // partition key is known.
    const bool keyed = info && info->partitionKey();
    modeButton(Mode::query)->setVisible(keyed);
    if (QAbstractButton* current = modeGroup_->button(int(mode))) current->setChecked(true);
    modes_->setToolTip(UiStyle::plainToolTip(
        keyed ? QStringLiteral("Query reads one partition. Scan examines the table and is billed for everything it "
                               "touches. PartiQL runs a statement.")
              : QStringLiteral("This table has no partition key, so it can only be scanned, or read with PartiQL.")));

    const DynamoDBTabModel::ActiveKeys keys = model_->activeKeys();
    // Query mode alone is not enough: without a partition key there is nothing to type, and the
    // row stays hidden.
    queryRow_->setVisible(mode == Mode::query && keys.partition);
    if (keys.partition) partitionName_->setText(keys.partition->name);
    showText(partitionField_, model_->partitionValue());
    // The sort label and field come and go together, as a table or index may have a partition key
    // only.
    sortName_->setVisible(keys.sort.has_value());
    sortField_->setVisible(keys.sort.has_value());
    if (keys.sort) sortName_->setText(keys.sort->name);
    showText(sortField_, model_->sortValue());
    // With no secondary index there is nothing to choose, so the picker is hidden.
    index_->setVisible(info && !info->indexes.empty());
    {
        QSignalBlocker quiet(index_);
        // findText gives -1 for a name that is not in the list. That becomes 0, since setting -1
        // would leave the picker blank.
        const int at = model_->indexName() ? index_->findText(*model_->indexName()) : 0;
        index_->setCurrentIndex(at < 0 ? 0 : at);
    }
    query_->setEnabled(model_->canQuery() && !model_->isLoading());

    // One text serves the scan tooltip and the page size button, so both name the same number.
    const QString size = QString::number(model_->pageSize());
    scan_->setVisible(mode == Mode::scan);
    scan_->setEnabled(!model_->isLoading());
    scan_->setToolTip(UiStyle::plainToolTip(QStringLiteral("Examines the table from the start, ") + size +
                                            QStringLiteral(" items at a time. Billed for every item it touches.")));

    statementRow_->setVisible(mode == Mode::partiQL);
    // The field ignores a text equal to its own, so this call leaves the caret alone when the
    // refresh was caused by typing.
    statement_->setText(model_->statement());
    statement_->setPlaceholderText(statementPlaceholder(model_->selectedTable()));
    // An empty statement cannot be run, nor can a second one while the first is in progress.
    run_->setEnabled(!model_->isQuerying() && !model_->statement().isEmpty());
    // The button sits in the statement row, so it also needs PartiQL mode to be seen.
    back_->setVisible(model_->showingStatement());

    pageSize_->setVisible(mode != Mode::partiQL);
    pageSize_->setText(size + QStringLiteral(" per page"));
    // A size outside pageSizes leaves every entry unticked, while the button's text still names
    // it.
    for (QAction* choice : pageSize_->menu()->actions())
        choice->setChecked(choice->data().toInt() == model_->pageSize());
}

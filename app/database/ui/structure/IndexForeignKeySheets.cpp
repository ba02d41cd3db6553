/*
 * Builds the dialogs that add an index or a foreign key to the shown table, with a live preview of
 * the statement. Column lists are typed as one text and split by DatabaseTab::columnNameList for
 * the preview and the checks, while confirm() hands the raw texts to the structure model. Field
 * changes and a new node selection lead to refresh(), which rebuilds title, preview, button and
 * height from the current state. The two differ in when they allow confirming: the index sheet
 * needs a name and at least one column, the foreign-key sheet a finished statement.
 */
#include "database/ui/structure/IndexForeignKeySheets.h"

#include "database/tab/DatabaseTabModel.h"
#include "database/session/SqlEngineSpec.h"
#include "widgets/ui/FormRows.h"
#include "widgets/ui/UiStyle.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Returned without a parent; body()->addLayout() takes ownership of it.
QFormLayout* sheetForm() {
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return form;
}

}  // namespace

AddIndexSheet::AddIndexSheet(DatabaseTabModel& model, QWidget* parent)
    : StructureSheet(model, 440, true, QStringLiteral("Create Index"), parent),
      name_(new FormTextRow(QStringLiteral("Name"), QString(), QString(), TechnicalInput::identifier, this)),
      columns_(new FormTextRow(QStringLiteral("Columns"), QString(), QStringLiteral("col1, col2"),
                               TechnicalInput::freeText, this)),
      unique_(new QCheckBox(QStringLiteral("Unique"), this)),
      preview_(new StatementText(QString(), this)) {
    QFormLayout* form = sheetForm();
    name_->addTo(form);
    columns_->addTo(form);
    form->addRow(QString(), unique_);
    body()->addLayout(form);
    body()->addWidget(preview_);
    addButtonRow();
    for (FormTextRow* field : {name_, columns_}) connect(field, &QLineEdit::textChanged, this, &AddIndexSheet::refresh);
    connect(unique_, &QCheckBox::toggled, this, &AddIndexSheet::refresh);
    connect(&model_, &DatabaseTabModel::selectedNodeChanged, this, &AddIndexSheet::refresh);
    connect(confirmButton(), &QPushButton::clicked, this, &AddIndexSheet::confirm);
    // Brings the empty sheet into its first state: preview hidden, Create Index disabled.
    refresh();
}

std::optional<QString> AddIndexSheet::previewSQL() const {
    // A list of commas and spaces names no column: the model refuses it, so nothing shows.
    const QStringList columns = DatabaseTab::columnNameList(columns_->text());
    // Checked before the engine is asked, so the spec isn't handed an empty name or column list.
    if (name_->text().isEmpty() || columns.isEmpty()) return std::nullopt;
    const SQLEngineSpec* spec = model_.spec();
    const std::optional<DatabaseStructureModel::StructureTable> table = model_.structure().structureTable();
    if (!spec || !table) return std::nullopt;
    return spec->createIndexStatement(table->schema, table->name, name_->text(), columns, unique_->isChecked());
}

void AddIndexSheet::refresh() {
    const std::optional<DatabaseStructureModel::StructureTable> table = model_.structure().structureTable();
    setTitle(QStringLiteral("Add Index to ") + (table ? table->path : QString()));
    const std::optional<QString> sql = previewSQL();
    // The text is emptied along with hiding, so no statement from an earlier state stays behind in
    // the label.
    preview_->setText(sql.value_or(QString()));
    preview_->setVisible(sql.has_value());
    // Not tied to the preview: the model's refusal tells an engine without indexes.
    confirmButton()->setEnabled(!name_->text().isEmpty() && !DatabaseTab::columnNameList(columns_->text()).isEmpty());
    fitHeight();
}

void AddIndexSheet::confirm() {
    // The column text goes over as typed, not as the split list.
    model_.structure().addIndex(name_->text(), columns_->text(), unique_->isChecked());
    // Last, because finished makes the tab clear showAddIndex.
    accept();
}

AddForeignKeySheet::AddForeignKeySheet(DatabaseTabModel& model, QWidget* parent)
    : StructureSheet(model, 460, true, QStringLiteral("Add Foreign Key"), parent),
      name_(new FormTextRow(QStringLiteral("Name"), QString(), QString(), TechnicalInput::identifier, this)),
      columns_(new FormTextRow(QStringLiteral("Columns"), QString(), QStringLiteral("col1, col2"),
                               TechnicalInput::freeText, this)),
      referencedTable_(
          new FormTextRow(QStringLiteral("References Table"), QString(), QString(), TechnicalInput::identifier, this)),
      referencedColumns_(new FormTextRow(QStringLiteral("References Columns"), QString(), QStringLiteral("id"),
                                         TechnicalInput::freeText, this)),
      preview_(new StatementText(QString(), this)),
      unsupported_(
          noteLabel(QStringLiteral("Foreign key creation isn't supported on this engine."), UiStyle::orange(), this)) {
    QFormLayout* form = sheetForm();
    // The order in this list is the order of the rows on the form.
    for (FormTextRow* field : {name_, columns_, referencedTable_, referencedColumns_}) {
        field->addTo(form);
        connect(field, &QLineEdit::textChanged, this, &AddForeignKeySheet::refresh);
    }
    body()->addLayout(form);
    body()->addWidget(preview_);
    body()->addWidget(unsupported_);
    addButtonRow();
    connect(&model_, &DatabaseTabModel::selectedNodeChanged, this, &AddForeignKeySheet::refresh);
    connect(confirmButton(), &QPushButton::clicked, this, &AddForeignKeySheet::confirm);
    refresh();
}

std::optional<QString> AddForeignKeySheet::previewSQL() const {
    const QStringList from = DatabaseTab::columnNameList(columns_->text());
    const QStringList to = DatabaseTab::columnNameList(referencedColumns_->text());
    // A constraint needs all four parts, and a referenced-columns text that splits into nothing
    // counts as missing.
    if (name_->text().isEmpty() || referencedTable_->text().isEmpty() || from.isEmpty() || to.isEmpty())
        return std::nullopt;
    const SQLEngineSpec* spec = model_.spec();
    const std::optional<DatabaseStructureModel::StructureTable> table = model_.structure().structureTable();
    if (!spec || !table) return std::nullopt;
    return spec->addForeignKeyStatement(table->schema, table->name, name_->text(), from, referencedTable_->text(), to);
}

bool AddForeignKeySheet::engineCanAddForeignKeys() const {
    const SQLEngineSpec* spec = model_.spec();
    // The sample asks for a constraint n from column c of table t to column c of table r. Nothing
    // is run: what counts is whether a statement comes back, and a missing spec counts as no.
    return spec && spec->addForeignKeyStatement(QString(), QStringLiteral("t"), QStringLiteral("n"),
                                                {QStringLiteral("c")}, QStringLiteral("r"), {QStringLiteral("c")});
}

void AddForeignKeySheet::refresh() {
    const std::optional<DatabaseStructureModel::StructureTable> table = model_.structure().structureTable();
    setTitle(QStringLiteral("Add Foreign Key to ") + (table ? table->path : QString()));
    const std::optional<QString> sql = previewSQL();
    preview_->setText(sql.value_or(QString()));
    preview_->setVisible(sql.has_value());
    // previewSQL() is also empty while fields are incomplete, so the probe decides whether the
    // engine is the cause. With just a name typed, an engine that answers the sample shows no note
    // and one that doesn't shows it. An empty name keeps a freshly opened sheet free of it.
    unsupported_->setVisible(!sql && !name_->text().isEmpty() && !engineCanAddForeignKeys());
    // Tied to the preview here, unlike the index sheet, so an engine without foreign keys can't be
    // confirmed.
    confirmButton()->setEnabled(sql.has_value());
    fitHeight();
}

void AddForeignKeySheet::confirm() {
    model_.structure().addForeignKey(name_->text(), columns_->text(), referencedTable_->text(),
                                     referencedColumns_->text());
    accept();
}

#include "moc_IndexForeignKeySheets.cpp"

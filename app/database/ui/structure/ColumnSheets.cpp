/*
 * Builds the two dialogs that gather a column's name, type, nullability and default and preview
 * the SQL the engine spec would write for them. Typing, toggling or selecting another node runs
 * refresh(), which asks a const preview method for the SQL, shows the result and sets the confirm
 * button. confirm() passes the field values to the structure model and then accepts the dialog;
 * the previewed text stays behind. The table is read from the model at each preview, so the target
 * follows the selection, while the edit dialog keeps its own copy of the column it was opened for.
 */
#include "database/ui/structure/ColumnSheets.h"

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

// The form comes back without a parent, so the caller has to add it to a layout, which then owns
// it.
QFormLayout* columnForm(FormTextRow* name, FormTextRow* type, QCheckBox* nullable, FormTextRow* defaultValue) {
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    name->addTo(form);
    type->addTo(form);
    // The empty label keeps the check box in the field column, level with the text rows.
    form->addRow(QString(), nullable);
    defaultValue->addTo(form);
    return form;
}

// An empty field means no default and becomes nullopt; other text goes on untrimmed, so '0' stays
// '0' and a single space stays a space.
std::optional<QString> typedDefault(const QString& text) { return text.isEmpty() ? std::nullopt : std::optional(text); }

}  // namespace

AddColumnSheet::AddColumnSheet(DatabaseTabModel& model, QWidget* parent)
    : StructureSheet(model, 440, true, QStringLiteral("Add Column"), parent),
      name_(new FormTextRow(QStringLiteral("Name"), QString(), QString(), TechnicalInput::identifier, this)),
      type_(new FormTextRow(QStringLiteral("Type"), QString(), QStringLiteral("varchar(255), int, …"),
                            TechnicalInput::freeText, this)),
      nullable_(new QCheckBox(QStringLiteral("Allows NULL"), this)),
      default_(new FormTextRow(QStringLiteral("Default (SQL expression)"), QString(), QStringLiteral("optional"),
                               TechnicalInput::freeText, this)),
      preview_(new StatementText(QString(), this)) {
    // Set before the toggled signal is connected, so refresh() doesn't run until the sheet is
    // complete.
    nullable_->setChecked(true);
    body()->addLayout(columnForm(name_, type_, nullable_, default_));
    body()->addWidget(preview_);
    // Appends to the same body layout, so it has to follow the form and the preview or they would
    // land below the buttons.
    addButtonRow();
    for (FormTextRow* field : {name_, type_, default_})
        connect(field, &QLineEdit::textChanged, this, &AddColumnSheet::refresh);
    connect(nullable_, &QCheckBox::toggled, this, &AddColumnSheet::refresh);
    connect(&model_, &DatabaseTabModel::selectedNodeChanged, this, &AddColumnSheet::refresh);
    connect(confirmButton(), &QPushButton::clicked, this, &AddColumnSheet::confirm);
    refresh();
}

std::optional<QString> AddColumnSheet::previewSQL() const {
    if (name_->text().isEmpty() || type_->text().isEmpty()) return std::nullopt;
    const SQLEngineSpec* spec = model_.spec();
    const std::optional<DatabaseStructureModel::StructureTable> table = model_.structure().structureTable();
    if (!spec || !table) return std::nullopt;
    return spec->addColumnStatement(table->schema, table->name, name_->text(), type_->text(), nullable_->isChecked(),
                                    typedDefault(default_->text()));
}

void AddColumnSheet::refresh() {
    const std::optional<DatabaseStructureModel::StructureTable> table = model_.structure().structureTable();
    setTitle(QStringLiteral("Add Column to ") + (table ? table->path : QString()));
    const std::optional<QString> sql = previewSQL();
    preview_->setText(sql.value_or(QString()));
    preview_->setVisible(sql.has_value());
    // Not tied to the preview: with a name and a type the model decides (and may stage nothing).
    confirmButton()->setEnabled(!name_->text().isEmpty() && !type_->text().isEmpty());
    // Comes last because showing, hiding or rewrapping the preview changes the height needed.
    fitHeight();
}

void AddColumnSheet::confirm() {
    model_.structure().addColumn(name_->text(), type_->text(), nullable_->isChecked(), default_->text());
    // Closing emits finished, on which the tab clears showAddColumn, so the model gets the values
    // first.
    accept();
}

EditColumnSheet::EditColumnSheet(DatabaseTabModel& model, const SQLColumn& original, QWidget* parent)
    : StructureSheet(model, 460, true, QStringLiteral("Apply"), parent),
      original_(original),
      name_(new FormTextRow(QStringLiteral("Name"), original.name, QString(), TechnicalInput::identifier, this)),
      type_(new FormTextRow(QStringLiteral("Type"), original.type, QString(), TechnicalInput::freeText, this)),
      nullable_(new QCheckBox(QStringLiteral("Allows NULL"), this)),
      default_(new FormTextRow(QStringLiteral("Default (SQL expression)"), original.defaultValue,
                               QStringLiteral("none"), TechnicalInput::freeText, this)),
      outcome_(new QWidget(this)),
      outcomeRows_(new QVBoxLayout(outcome_)) {
    nullable_->setChecked(original.nullable);
    setTitle(QStringLiteral("Edit Column ") + original.name);
    outcomeRows_->setContentsMargins(0, 0, 0, 0);
    outcomeRows_->setSpacing(3);
    body()->addLayout(columnForm(name_, type_, nullable_, default_));
    body()->addWidget(outcome_);
    addButtonRow();
    for (FormTextRow* field : {name_, type_, default_})
        connect(field, &QLineEdit::textChanged, this, &EditColumnSheet::refresh);
    connect(nullable_, &QCheckBox::toggled, this, &EditColumnSheet::refresh);
    connect(&model_, &DatabaseTabModel::selectedNodeChanged, this, &EditColumnSheet::refresh);
    connect(confirmButton(), &QPushButton::clicked, this, &EditColumnSheet::confirm);
    refresh();
}

std::optional<QStringList> EditColumnSheet::previewStatements() const {
    const SQLEngineSpec* spec = model_.spec();
    const std::optional<DatabaseStructureModel::StructureTable> table = model_.structure().structureTable();
    // An empty list, not nullopt: refresh() reads nullopt as the engine's refusal, and here no
    // engine was asked.
    if (!spec || !table) return QStringList();
    // Carries all four values, changed or not; finding the differences from original_ is left to
    // the engine spec.
    const SQLColumnChange wanted{name_->text(), type_->text(), nullable_->isChecked(), typedDefault(default_->text())};
    return spec->alterColumnStatements(table->schema, table->name, original_, wanted);
}

QStringList EditColumnSheet::shownTexts() const {
    QStringList out;
    for (int i = 0; i < outcomeRows_->count(); ++i) {
        const QWidget* shown = outcomeRows_->itemAt(i)->widget();
        if (const auto* statement = qobject_cast<const StatementText*>(shown))
            out << statement->text();
        else if (const auto* note = qobject_cast<const QLabel*>(shown))
            out << note->text();
    }
    return out;
}

void EditColumnSheet::refresh() {
    // takeAt() only detaches an item, so the widget and the item are both deleted here, the widget
    // first because it is reached through the item. An empty layout gives null, which ends the
    // loop.
    while (QLayoutItem* item = outcomeRows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const std::optional<QStringList> statements = previewStatements();
    if (!statements) {
        outcomeRows_->addWidget(noteLabel(
            QStringLiteral("This engine can't alter that combination in place (a table rebuild is required)."),
            UiStyle::orange(), outcome_));
    } else if (statements->isEmpty()) {
        outcomeRows_->addWidget(noteLabel(QStringLiteral("No changes"), UiStyle::secondary(palette()), outcome_));
    } else {
        for (const QString& sql : *statements) outcomeRows_->addWidget(new StatementText(sql, outcome_));
    }
    // Both nullopt and an empty list disable Apply, since neither leaves anything to stage.
    confirmButton()->setEnabled(statements && !statements->isEmpty());
    fitHeight();
}

void EditColumnSheet::confirm() {
    // The model asks the engine again for editingColumn (this sheet's column) and stages the
    // statements, or leaves the refusal in ddlError.
    model_.structure().editColumn(name_->text(), type_->text(), nullable_->isChecked(), default_->text());
    // Must follow editColumn(): closing makes the tab clear editingColumn, which the model still
    // needs above.
    accept();
}

#include "moc_ColumnSheets.cpp"

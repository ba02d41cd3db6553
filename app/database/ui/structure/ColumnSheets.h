#pragma once

#include "database/session/SqlSession.h"
#include "database/ui/structure/StructureSheet.h"

#include <QStringList>

#include <optional>

class FormTextRow;
class QCheckBox;

// Adds one column to the shown table: previews the engine's statement while the person types;
// "Add Column" stages it on the tab model. Runs nothing.
class AddColumnSheet : public StructureSheet {
    Q_OBJECT
public:
    explicit AddColumnSheet(DatabaseTabModel& model, QWidget* parent = nullptr);

    // The statement of the column as typed; none without a name, a type, an engine or a table.
    std::optional<QString> previewSQL() const;

    FormTextRow* nameField() const { return name_; }
    FormTextRow* typeField() const { return type_; }
    QCheckBox* nullableToggle() const { return nullable_; }
    FormTextRow* defaultField() const { return default_; }
    // The preview, hidden while there is none.
    StatementText* previewLabel() const { return preview_; }

private:
    void refresh();
    void confirm();

    FormTextRow* name_;
    FormTextRow* type_;
    QCheckBox* nullable_;
    FormTextRow* default_;
    StatementText* preview_;
};

// Changes the name, type, nullability and default of one column: shows the statements the
// engine writes for what differs; "Apply" stages them as "Edit <old name>".
class EditColumnSheet : public StructureSheet {
    Q_OBJECT
public:
    EditColumnSheet(DatabaseTabModel& model, const SQLColumn& original, QWidget* parent = nullptr);

    const SQLColumn& original() const { return original_; }
    // The statements for the edit; empty: nothing differs; none: the engine can't do it in place.
    std::optional<QStringList> previewStatements() const;

    FormTextRow* nameField() const { return name_; }
    FormTextRow* typeField() const { return type_; }
    QCheckBox* nullableToggle() const { return nullable_; }
    FormTextRow* defaultField() const { return default_; }
    // What shows under the form: the statements, "No changes" or the refusal.
    QStringList shownTexts() const;

private:
    void refresh();
    void confirm();

    SQLColumn original_;
    FormTextRow* name_;
    FormTextRow* type_;
    QCheckBox* nullable_;
    FormTextRow* default_;
    QWidget* outcome_;
    QVBoxLayout* outcomeRows_;
};

#pragma once

#include "database/ui/structure/StructureSheet.h"

#include <optional>

class FormTextRow;
class QCheckBox;

// Adds an index to the shown table: previews the engine's CREATE INDEX while the person types;
// "Create Index" hands the typed texts to the tab model, which stages or refuses. Runs nothing.
class AddIndexSheet : public StructureSheet {
    Q_OBJECT
public:
    explicit AddIndexSheet(DatabaseTabModel& model, QWidget* parent = nullptr);

    std::optional<QString> previewSQL() const;

    FormTextRow* nameField() const { return name_; }
    FormTextRow* columnsField() const { return columns_; }
    QCheckBox* uniqueToggle() const { return unique_; }
    StatementText* previewLabel() const { return preview_; }

private:
    void refresh();
    void confirm();

    FormTextRow* name_;
    FormTextRow* columns_;
    QCheckBox* unique_;
    StatementText* preview_;
};

// Adds a foreign-key constraint to the shown table; "Add Foreign Key" needs a preview.
class AddForeignKeySheet : public StructureSheet {
    Q_OBJECT
public:
    explicit AddForeignKeySheet(DatabaseTabModel& model, QWidget* parent = nullptr);

    std::optional<QString> previewSQL() const;
    // Whether the engine writes foreign keys at all, asked with a fixed sample.
    bool engineCanAddForeignKeys() const;

    FormTextRow* nameField() const { return name_; }
    FormTextRow* columnsField() const { return columns_; }
    FormTextRow* referencedTableField() const { return referencedTable_; }
    FormTextRow* referencedColumnsField() const { return referencedColumns_; }
    StatementText* previewLabel() const { return preview_; }
    QLabel* unsupportedLabel() const { return unsupported_; }

private:
    void refresh();
    void confirm();

    FormTextRow* name_;
    FormTextRow* columns_;
    FormTextRow* referencedTable_;
    FormTextRow* referencedColumns_;
    StatementText* preview_;
    QLabel* unsupported_;
};

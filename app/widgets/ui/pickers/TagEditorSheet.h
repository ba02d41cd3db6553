#pragma once

#include <QDialog>

class EditorSheetChrome;
class FormTextRow;
class ModelContext;
class PaletteColorPicker;
class QLabel;
class QPushButton;
class Tag;
class TagChipLabel;
class TagEditorModel;

// The window-modal sheet that makes a tag (no tag given) or changes one: a live preview, the
// name and the colour row. onSave hears the saved tag; a failed save is shown in the sheet,
// which stays open.
class TagEditorSheet : public QDialog {
    Q_OBJECT
public:
    TagEditorSheet(ModelContext* context, Tag* tag, QWidget* parent = nullptr);

    TagEditorModel* model() const { return model_; }
    EditorSheetChrome* chrome() const { return chrome_; }
    TagChipLabel* preview() const { return preview_; }
    FormTextRow* nameField() const { return nameField_; }
    PaletteColorPicker* colorPicker() const { return colorPicker_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* confirmButton() const { return confirm_; }
    QLabel* errorLabel() const { return error_; }

    // Saves; closes the sheet only when the save went through, after telling of the saved tag.
    void save();

Q_SIGNALS:
    void saved(Tag* tag);

private:
    void refresh();

    TagEditorModel* model_;
    EditorSheetChrome* chrome_ = nullptr;
    TagChipLabel* preview_ = nullptr;
    FormTextRow* nameField_ = nullptr;
    PaletteColorPicker* colorPicker_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* confirm_ = nullptr;
};

#pragma once

#include "sidebar/WorkspaceEditorModel.h"
#include "widgets/ui/pickers/IconPickerPopover.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class EditorSheetChrome;
class ModelContext;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TagPicker;
class Workspace;

// The window-modal sheet that makes a workspace (none given) or changes one. `created` tells of a
// new workspace once it is saved and, when it has a root folder, once the scan of that folder
// ended; a failed save is shown in the sheet, which stays open.
class WorkspaceEditorSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int width = 440;

    WorkspaceEditorSheet(ModelContext* context, Workspace* workspace, QWidget* parent = nullptr);

    WorkspaceEditorModel* model() const { return model_; }
    // The folder panel; a modal directory chooser unless replaced.
    void setFolderPanel(WorkspaceEditorModel::FolderPanel panel) { panel_ = std::move(panel); }

    EditorSheetChrome* chrome() const { return chrome_; }
    QToolButton* iconButton() const { return iconButton_; }
    QLineEdit* nameField() const { return nameField_; }
    TagPicker* tagPicker() const { return tagPicker_; }
    QLineEdit* rootField() const { return rootField_; }
    QToolButton* rootClearButton() const { return rootClear_; }
    QPushButton* rootChooseButton() const { return rootChoose_; }
    QLabel* rootFailure() const { return rootFailure_; }
    QLabel* rootHelp() const { return rootHelp_; }
    QLineEdit* notesField() const { return notesField_; }
    QToolButton* notesClearButton() const { return notesClear_; }
    QPushButton* notesChooseButton() const { return notesChoose_; }
    QLabel* notesFailure() const { return notesFailure_; }
    QLabel* defaultNote() const { return defaultNote_; }
    QLabel* errorLabel() const { return error_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* confirmButton() const { return confirm_; }
    // The icon popup and the scan sheet while they are open.
    IconPickerPopover* iconPicker() const { return picker_; }
    QDialog* scanSheet() const { return scan_; }

    void save();
    void showIconPicker();

Q_SIGNALS:
    void created(Workspace* workspace);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void fitHeight();
    void openScan();
    void finishScan(const QUuid& id);

    WorkspaceEditorModel* model_;
    WorkspaceEditorModel::FolderPanel panel_;
    EditorSheetChrome* chrome_ = nullptr;
    QToolButton* iconButton_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    TagPicker* tagPicker_ = nullptr;
    QLineEdit* rootField_ = nullptr;
    QToolButton* rootClear_ = nullptr;
    QPushButton* rootChoose_ = nullptr;
    QLabel* rootFailure_ = nullptr;
    QLabel* rootHelp_ = nullptr;
    QLineEdit* notesField_ = nullptr;
    QToolButton* notesClear_ = nullptr;
    QPushButton* notesChoose_ = nullptr;
    QLabel* notesFailure_ = nullptr;
    QLabel* defaultNote_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPointer<IconPickerPopover> picker_;
    QPointer<QDialog> scan_;
};

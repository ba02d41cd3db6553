#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

class EditorSheetChrome;
class FormTextRow;
class ModelContext;
class QCheckBox;
class QComboBox;
class QPushButton;
class QToolButton;
class RevealableSecureField;
class Workspace;
class WorkspaceSecret;
class WorkspaceSecretEditorModel;

// The window-modal sheet that creates or edits one workspace secret over its model: the
// workspace (when it chooses one), the name, the value with its copy button and the readable
// flag. The value goes only to the keychain; the sheet closes once the save is complete.
class WorkspaceSecretEditor : public QDialog {
    Q_OBJECT
public:
    WorkspaceSecretEditor(ModelContext* context, Workspace* workspace, WorkspaceSecret* secret, bool choosesWorkspace,
                          QWidget* parent = nullptr);
    ~WorkspaceSecretEditor() override;

    WorkspaceSecretEditorModel* model() const { return model_; }
    EditorSheetChrome* chrome() const { return chrome_; }
    // None unless the sheet chooses the workspace.
    QComboBox* workspacePicker() const { return workspace_; }
    FormTextRow* nameField() const { return name_; }
    RevealableSecureField* valueField() const { return value_; }
    QToolButton* copyButton() const { return copy_; }
    QCheckBox* readableBox() const { return readable_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* confirmButton() const { return confirm_; }
    // The alert on screen, if any.
    QMessageBox* alert() const { return alert_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildForm();
    void syncFromModel();
    void showAlert(const QString& title, const QString& text, bool keychain);

    WorkspaceSecretEditorModel* model_;
    EditorSheetChrome* chrome_ = nullptr;
    QComboBox* workspace_ = nullptr;
    FormTextRow* name_ = nullptr;
    RevealableSecureField* value_ = nullptr;
    QToolButton* copy_ = nullptr;
    QCheckBox* readable_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPointer<QMessageBox> alert_;
    bool syncing_ = false;
    // The copy button's look last set: none, copied or not.
    int shownCopied_ = -1;
};

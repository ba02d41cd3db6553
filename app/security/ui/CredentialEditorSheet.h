#pragma once

#include "library/records/LibraryEnums.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include <functional>
#include <optional>

class Credential;
class CredentialEditorModel;
class EditorSheetChrome;
class FormTextRow;
class ModelContext;
class QComboBox;
class QFormLayout;
class QLabel;

class QPlainTextEdit;
class QPushButton;
class QToolButton;
class RevealableSecureField;
class SSHKeyFieldView;
class Workspace;

// The window-modal sheet that creates a stored login or edits one, over its model: name and
// type, the type's identity and secret rows, the workspaces it is shown in, and notes. Secrets
// go only to the keychain; `saved` tells of the saved credential before the sheet closes.
class CredentialEditorSheet : public QDialog {
    Q_OBJECT
public:
    CredentialEditorSheet(ModelContext* context, Credential* editing, Workspace* initialWorkspace,
                          QWidget* parent = nullptr);
    ~CredentialEditorSheet() override;

    CredentialEditorModel* model() const { return model_; }
    EditorSheetChrome* chrome() const { return chrome_; }
    FormTextRow* nameField() const { return name_; }
    QComboBox* typePicker() const { return type_; }
    // The identity row of the current type; none for an API token.
    FormTextRow* identityField() const;
    // The secure field of the current type other than an SSH key; none for an SSH key.
    RevealableSecureField* secretField() const;
    SSHKeyFieldView* keyField() const { return key_; }
    RevealableSecureField* passphraseField() const { return passphrase_; }
    QToolButton* workspacesButton() const { return workspaces_; }
    QPlainTextEdit* notesField() const { return notes_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* confirmButton() const { return confirm_; }
    // The alert on screen, if any.
    QMessageBox* alert() const { return alert_; }

Q_SIGNALS:
    // The credential was saved; the sheet is still open.
    void saved(Credential* credential);

private:
    void buildForm();
    void showRowsOfType();
    void syncFromModel();
    void showAlert(const QString& title, const QString& text, std::function<void()> onClose);
    void rebuildWorkspaceMenu();

    CredentialEditorModel* model_;
    EditorSheetChrome* chrome_ = nullptr;
    QFormLayout* form_ = nullptr;
    FormTextRow* name_ = nullptr;
    QComboBox* type_ = nullptr;
    // "Username" (two types, each its own prompt) and "Access Key ID", both over the identity.
    FormTextRow* username_ = nullptr;
    FormTextRow* accessKeyID_ = nullptr;
    // "Password", "Secret Access Key" and "Token", all over the one secret.
    RevealableSecureField* password_ = nullptr;
    RevealableSecureField* secretAccessKey_ = nullptr;
    RevealableSecureField* token_ = nullptr;
    SSHKeyFieldView* key_ = nullptr;
    RevealableSecureField* passphrase_ = nullptr;
    QToolButton* workspaces_ = nullptr;
    QPlainTextEdit* notes_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPointer<QMessageBox> alert_;
    bool syncing_ = false;
    // The type whose rows are shown; none before the first sync.
    std::optional<CredentialType> shownType_;
};

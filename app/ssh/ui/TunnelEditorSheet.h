#pragma once

#include "connect/ssh/SSHTunnelPool.h"
#include "library/records/SSHTunnel.h"
#include "security/TrustChallenge.h"
#include "security/ui/TrustSheet.h"

#include <QMessageBox>

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class EditorSheetChrome;
class FormTextRow;
class ModelContext;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class RevealableSecureField;
class SSHKeyFieldView;

// The window-modal sheet that creates a reusable SSH jump host (no tunnel given) or edits one:
// name, server and port, login, password or private key with its passphrase, and the pinned
// host key. Secrets go only to the keychain, under the tunnel's id; Test checks the login on the
// jump host and asks the person to trust an unknown or changed key. onSave hears the saved
// tunnel before the sheet closes.
class TunnelEditorSheet : public QDialog {
    Q_OBJECT
public:
    enum class Auth { password, privateKey };

    TunnelEditorSheet(ModelContext* context, SSHTunnel* editing, QWidget* parent = nullptr);
    ~TunnelEditorSheet() override;

    // The port as typed: trimmed; empty is 22; else a decimal 1 to 65535 with one optional "+".
    // None for anything else.
    static std::optional<int> readPort(const QString& text);
    static constexpr const char* portMessage = "Enter a port from 1 to 65535.";

    // Name, host and username are not blank and the port reads.
    bool canSave() const;
    // The stored secrets were read into the form (at once for a new tunnel).
    bool secretsLoaded() const { return secretsLoaded_; }
    bool isTesting() const { return testing_; }
    bool isSaving() const { return saving_; }

    void test();
    void save();

    QString secret() const { return secret_; }
    QString passphrase() const { return passphrase_; }
    QString pinnedHostKey() const { return pinnedHostKey_; }
    std::optional<QString> trustOncePin() const { return trustOncePin_; }
    Auth auth() const { return auth_; }
    // The tunnel this sheet created, kept after a failed keychain write.
    SSHTunnel* createdTunnel() const { return created_; }

    EditorSheetChrome* chrome() const { return chrome_; }
    FormTextRow* nameField() const { return name_; }
    QLineEdit* hostField() const { return host_; }
    QLineEdit* portField() const { return port_; }
    QLabel* portError() const { return portError_; }
    FormTextRow* usernameField() const { return username_; }
    QComboBox* authPicker() const { return authPicker_; }
    RevealableSecureField* passwordField() const { return password_; }
    SSHKeyFieldView* keyField() const { return key_; }
    RevealableSecureField* passphraseField() const { return passphraseField_; }
    QPushButton* testButton() const { return test_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* confirmButton() const { return confirm_; }
    QProgressBar* progress() const { return progress_; }
    // The alert on screen, if any.
    QMessageBox* alert() const { return alert_; }
    TrustSheet* trustSheet() const { return trust_; }

Q_SIGNALS:
    void secretsRead();
    void testApplied();
    // The keychain step ended, well or not; a failed store save emits it too.
    void saveFinished(bool saved);

Q_SIGNALS:
    // The tunnel was saved; the sheet closes after.
    void saved(SSHTunnel* tunnel);

private:
    void buildForm();
    void setAuth(Auth auth);
    void setSecret(const QString& secret);
    void refresh();
    void showAlert(const QString& title, const QString& text);
    void applyTestResult(const SSHTunnelPool::Result& result, bool ranWithOncePin);
    void finishSave(SSHTunnel* tunnel);

    ModelContext* context_;
    QPointer<SSHTunnel> editing_;
    bool wasEditing_;
    QPointer<SSHTunnel> created_;

    Auth auth_ = Auth::password;
    QString secret_;
    QString passphrase_;
    QString pinnedHostKey_;
    std::optional<QString> trustOncePin_;
    bool secretsLoaded_ = true;
    // Whether each stored slot was read (or is absent); an unread one is never deleted.
    bool secretKnown_ = true;
    bool passphraseKnown_ = true;
    bool testing_ = false;
    bool saving_ = false;
    bool syncing_ = false;

    EditorSheetChrome* chrome_ = nullptr;
    FormTextRow* name_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLabel* portError_ = nullptr;
    FormTextRow* username_ = nullptr;
    QComboBox* authPicker_ = nullptr;
    RevealableSecureField* password_ = nullptr;
    SSHKeyFieldView* key_ = nullptr;
    RevealableSecureField* passphraseField_ = nullptr;
    QWidget* passwordRow_ = nullptr;
    QWidget* keyRows_ = nullptr;
    QPushButton* test_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPointer<QMessageBox> alert_;
    QPointer<TrustSheet> trust_;
};

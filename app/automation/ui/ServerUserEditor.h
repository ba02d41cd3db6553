#pragma once

#include "library/records/ServerUser.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <optional>

class ModelContext;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The sheet in which the person edits one network client: its name, whether it is enabled, its
// four rights, and its token revealed, copied or regenerated. The name, the flag and the first
// two rights go straight into the client object and "Done" saves them; the last two rights are
// lists on this computer, written when toggled. Keychain calls run on workers. GUI thread.
class ServerUserEditor : public QDialog {
    Q_OBJECT
public:
    static inline const QString failedTokenText =
        QStringLiteral("The new token could not be saved; the old one is gone.");

    ServerUserEditor(ServerUser* user, ModelContext* context, QWidget* parent = nullptr);

    ServerUser* user() const { return user_; }
    bool revealed() const { return revealed_; }
    std::optional<QString> revealedToken() const { return revealedToken_; }
    bool canUpload() const { return canUpload_; }
    bool canUseWeb() const { return canUseWeb_; }

    QLineEdit* nameField() const { return name_; }
    QCheckBox* enabledSwitch() const { return enabled_; }
    QCheckBox* readSecretsSwitch() const { return readSecrets_; }
    QCheckBox* writeLibrarySwitch() const { return writeLibrary_; }
    QCheckBox* uploadSwitch() const { return upload_; }
    QCheckBox* webSwitch() const { return web_; }
    QLabel* tokenLabel() const { return token_; }
    QPushButton* revealButton() const { return reveal_; }
    QPushButton* copyButton() const { return copy_; }
    QPushButton* regenerateButton() const { return regenerate_; }
    QPushButton* doneButton() const { return done_; }
    // Why the last "Done" could not save, shown above the buttons.
    QLabel* errorLabel() const { return error_; }

    void toggleReveal();
    void copyToken();
    void regenerate();
    // Saves the edits and closes; a failed save is shown and the edits are taken back.
    void finish();

Q_SIGNALS:
    void tokenChanged();
    // A copy reached the clipboard.
    void copied();

private:
    void showUser();
    void refreshToken();

    QPointer<ServerUser> user_;
    ModelContext* context_;
    bool revealed_ = false;
    std::optional<QString> revealedToken_;
    bool canUpload_ = false;
    bool canUseWeb_ = false;
    QLineEdit* name_ = nullptr;
    QCheckBox* enabled_ = nullptr;
    QCheckBox* readSecrets_ = nullptr;
    QCheckBox* writeLibrary_ = nullptr;
    QCheckBox* upload_ = nullptr;
    QCheckBox* web_ = nullptr;
    QLabel* token_ = nullptr;
    QPushButton* reveal_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* regenerate_ = nullptr;
    QPushButton* done_ = nullptr;
    QLabel* error_ = nullptr;
};

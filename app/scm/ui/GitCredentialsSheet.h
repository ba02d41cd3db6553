#pragma once

#include <QWidget>

class GitTabModel;
class QLabel;
class QLineEdit;
class QPushButton;
class RevealableSecureField;

// The remote credentials form: the user name remembered for HTTPS remotes and
// the access token kept in the secret store. Save stores both and asks to
// close; a token the store did not take keeps the form open and says so.
class GitCredentialsSheet : public QWidget {
    Q_OBJECT
public:
    explicit GitCredentialsSheet(GitTabModel* model, QWidget* parent = nullptr);

    QLineEdit* userField() const { return user_; }
    RevealableSecureField* tokenField() const { return token_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* saveButton() const { return save_; }
    QLabel* failureText() const { return failure_; }

Q_SIGNALS:
    void cancelled();
    void saved();

private:
    void save();

    GitTabModel* model_;
    QLineEdit* user_ = nullptr;
    RevealableSecureField* token_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;
    QLabel* failure_ = nullptr;
};

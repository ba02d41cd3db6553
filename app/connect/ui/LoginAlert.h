#pragma once

#include "connect/ssh/AskedLogin.h"
#include "connect/ui/SignInAlertFrame.h"

#include <functional>

class QLineEdit;

// The small modal alert that asks for the login of a connection that asks each time: "Sign In"
// and "Cancel". Nothing typed into it is kept by the alert.
class LoginAlert final : public SignInAlertFrame {
    Q_OBJECT
public:
    explicit LoginAlert(const AskedLogin::Prompt& prompt, QWidget* parent = nullptr);

    QLineEdit* userField() const { return user_; }
    QLineEdit* passwordField() const { return password_; }
    QPushButton* signInButton() const { return firstButton(); }

private:
    QLineEdit* user_;
    QLineEdit* password_;
};

// Shows LoginAlert for the asked login, over the active window.
class LoginAlertPresenter final : public AskedLogin::Presenter {
public:
    // The one start-up registers.
    static LoginAlertPresenter& shared();

    AskedLogin::Outcome presentAlert(const AskedLogin::Prompt& prompt, std::chrono::milliseconds limit) override;
};

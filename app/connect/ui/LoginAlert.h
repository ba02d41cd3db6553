#pragma once

#include "connect/AskedLogin.h"

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// The small modal alert that asks for the login of a connection that asks each time: "Sign In"
// (answers 1000) and "Cancel". Nothing typed into it is kept by the alert.
class LoginAlert final : public QDialog {
    Q_OBJECT
public:
    explicit LoginAlert(const AskedLogin::Prompt& prompt, QWidget* parent = nullptr);

    QLabel* messageLabel() const { return message_; }
    QLabel* informativeLabel() const { return informative_; }
    QLineEdit* userField() const { return user_; }
    QLineEdit* passwordField() const { return password_; }
    QPushButton* signInButton() const { return signIn_; }
    QPushButton* cancelButton() const { return cancel_; }
    QWidget* accessory() const { return accessory_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* message_;
    QLabel* informative_;
    QWidget* accessory_;
    QLineEdit* user_;
    QLineEdit* password_;
    QPushButton* signIn_;
    QPushButton* cancel_;
};

// Shows LoginAlert for the asked login, over the window the parent source names (the active
// window unless given).
class LoginAlertPresenter final : public AskedLogin::Presenter {
public:
    using ParentSource = std::function<QWidget*()>;

    // The one start-up registers.
    static LoginAlertPresenter& shared();

    explicit LoginAlertPresenter(ParentSource parent = {});
    AskedLogin::Outcome presentAlert(const AskedLogin::Prompt& prompt, std::chrono::milliseconds limit) override;

private:
    ParentSource parent_;
};

#include "connect/ui/LoginAlert.h"

#include "connect/ui/ModalTimeout.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>

LoginAlert::LoginAlert(const AskedLogin::Prompt& prompt, QWidget* parent)
    : SignInAlertFrame(AskedLogin::alertMessage(prompt), AskedLogin::alertInformative(prompt),
                       QStringLiteral("Sign In"), QSize(280, 100), parent) {
    // From the top: label, field, label, field.
    addAccessoryLabel(QStringLiteral("Username"), 6);
    user_ = new QLineEdit(prompt.user, accessory());
    user_->setGeometry(0, 24, 280, 24);
    user_->setAccessibleName(QStringLiteral("Username"));
    user_->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    addAccessoryLabel(QStringLiteral("Password"), 56);
    password_ = new QLineEdit(accessory());
    password_->setGeometry(0, 74, 280, 24);
    password_->setEchoMode(QLineEdit::Password);
    password_->setAccessibleName(QStringLiteral("Password"));
    password_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    setTabOrder(user_, password_);

    (prompt.user.isEmpty() ? user_ : password_)->setFocus();
}

LoginAlertPresenter& LoginAlertPresenter::shared() {
    static LoginAlertPresenter presenter;
    return presenter;
}

AskedLogin::Outcome LoginAlertPresenter::presentAlert(const AskedLogin::Prompt& prompt,
                                                      std::chrono::milliseconds limit) {
    QWidget* parent = QApplication::activeWindow();
    // The alert may be destroyed with its parent while its loop runs; then it counts as cancelled.
    QPointer<LoginAlert> alert = new LoginAlert(prompt, parent);
    scheduleModalStop(alert, limit);
    const int response = alert->exec();
    if (!alert) return AskedLogin::Outcome::unavailable(QString::fromUtf16(AskedLogin::cancelledText));
    const AskedLogin::Outcome outcome =
        AskedLogin::outcomeOfAlert(response, alert->userField()->text(), alert->passwordField()->text());
    delete alert.data();
    return outcome;
}

#include "moc_LoginAlert.cpp"

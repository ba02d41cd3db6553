#include "connect/ui/LoginAlert.h"

#include "connect/ui/ModalTimeout.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A 12-pixel label of the accessory, placed by its top edge.
QLabel* accessoryLabel(const QString& text, int top, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    label->setGeometry(0, top, 280, 18);
    return label;
}

}  // namespace

LoginAlert::LoginAlert(const AskedLogin::Prompt& prompt, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Orvel"));
    setWindowModality(Qt::ApplicationModal);

    message_ = new QLabel(AskedLogin::alertMessage(prompt), this);
    QFont bold = message_->font();
    bold.setBold(true);
    message_->setFont(bold);
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    informative_ = new QLabel(AskedLogin::alertInformative(prompt), this);
    informative_->setWordWrap(true);
    informative_->setTextFormat(Qt::PlainText);

    // 280 by 100, laid out as the rows stand from the top: label, field, label, field.
    accessory_ = new QWidget(this);
    accessory_->setFixedSize(280, 100);
    accessoryLabel(QStringLiteral("Username"), 6, accessory_);
    user_ = new QLineEdit(prompt.user, accessory_);
    user_->setGeometry(0, 24, 280, 24);
    user_->setAccessibleName(QStringLiteral("Username"));
    user_->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    accessoryLabel(QStringLiteral("Password"), 56, accessory_);
    password_ = new QLineEdit(accessory_);
    password_->setGeometry(0, 74, 280, 24);
    password_->setEchoMode(QLineEdit::Password);
    password_->setAccessibleName(QStringLiteral("Password"));
    password_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    setTabOrder(user_, password_);

    signIn_ = new QPushButton(QStringLiteral("Sign In"), this);
    signIn_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    connect(signIn_, &QPushButton::clicked, this, [this] { done(AskedLogin::firstButtonResponse); });
    connect(cancel_, &QPushButton::clicked, this, [this] { done(AskedLogin::firstButtonResponse + 1); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel_);
    buttons->addWidget(signIn_);
    auto* column = new QVBoxLayout(this);
    column->addWidget(message_);
    column->addWidget(informative_);
    column->addWidget(accessory_);
    column->addLayout(buttons);
    column->setSizeConstraint(QLayout::SetFixedSize);

    (prompt.user.isEmpty() ? user_ : password_)->setFocus();
}

void LoginAlert::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    raise();
    activateWindow();
}

LoginAlertPresenter& LoginAlertPresenter::shared() {
    static LoginAlertPresenter presenter;
    return presenter;
}

LoginAlertPresenter::LoginAlertPresenter(ParentSource parent) : parent_(std::move(parent)) {}

AskedLogin::Outcome LoginAlertPresenter::presentAlert(const AskedLogin::Prompt& prompt, std::chrono::milliseconds limit) {
    QWidget* parent = parent_ ? parent_() : QApplication::activeWindow();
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

#include "connect/ui/SignInAlertFrame.h"

#include "connect/ssh/AskedLogin.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

SignInAlertFrame::SignInAlertFrame(const QString& message, const QString& informative, const QString& firstButton,
                                   QSize accessorySize, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Orvel"));
    setWindowModality(Qt::ApplicationModal);

    message_ = new QLabel(message, this);
    QFont bold = message_->font();
    bold.setBold(true);
    message_->setFont(bold);
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    informative_ = new QLabel(informative, this);
    informative_->setWordWrap(true);
    informative_->setTextFormat(Qt::PlainText);
    accessory_ = new QWidget(this);
    accessory_->setFixedSize(accessorySize);

    first_ = new QPushButton(firstButton, this);
    first_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    connect(first_, &QPushButton::clicked, this, [this] { done(AskedLogin::firstButtonResponse); });
    connect(cancel_, &QPushButton::clicked, this, [this] { done(AskedLogin::firstButtonResponse + 1); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel_);
    buttons->addWidget(first_);
    auto* column = new QVBoxLayout(this);
    column->addWidget(message_);
    column->addWidget(informative_);
    column->addWidget(accessory_);
    column->addLayout(buttons);
    column->setSizeConstraint(QLayout::SetFixedSize);
}

QLabel* SignInAlertFrame::addAccessoryLabel(const QString& text, int top) {
    auto* label = new QLabel(text, accessory_);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    label->setGeometry(0, top, accessory_->width(), 18);
    return label;
}

void SignInAlertFrame::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    raise();
    activateWindow();
}

#include "moc_SignInAlertFrame.cpp"

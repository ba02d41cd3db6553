#include "connect/ui/InteractiveAlert.h"

#include "connect/AskedLogin.h"
#include "connect/ui/ModalTimeout.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int rowHeight = 46;
constexpr int accessoryWidth = 320;

}  // namespace

InteractiveAlert::InteractiveAlert(const InteractiveAuthRequest& request, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Orvel"));
    setWindowModality(Qt::ApplicationModal);

    // The server writes these texts: plain text only, never markup.
    message_ = new QLabel(InteractiveAuth::alertMessage(request), this);
    QFont bold = message_->font();
    bold.setBold(true);
    message_->setFont(bold);
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    informative_ = new QLabel(InteractiveAuth::alertInformative(request), this);
    informative_->setWordWrap(true);
    informative_->setTextFormat(Qt::PlainText);

    accessory_ = new QWidget(this);
    accessory_->setFixedSize(accessoryWidth, rowHeight * int(request.prompts.size()));
    for (int i = 0; i < request.prompts.size(); ++i) {
        const int top = rowHeight * i;
        auto* label = new QLabel(InteractiveAuth::promptLabel(request.prompts.at(i)), accessory_);
        label->setTextFormat(Qt::PlainText);
        QFont font = label->font();
        font.setPixelSize(12);
        label->setFont(font);
        label->setGeometry(0, top + 4, accessoryWidth, 18);
        auto* field = new QLineEdit(accessory_);
        field->setGeometry(0, top + 22, accessoryWidth, 24);
        if (!request.prompts.at(i).echo) {
            field->setEchoMode(QLineEdit::Password);
            field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        }
        if (!fields_.isEmpty()) setTabOrder(fields_.last(), field);
        labels_.append(label);
        fields_.append(field);
    }

    continue_ = new QPushButton(QStringLiteral("Continue"), this);
    continue_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    connect(continue_, &QPushButton::clicked, this, [this] { done(AskedLogin::firstButtonResponse); });
    connect(cancel_, &QPushButton::clicked, this, [this] { done(AskedLogin::firstButtonResponse + 1); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel_);
    buttons->addWidget(continue_);
    auto* column = new QVBoxLayout(this);
    column->addWidget(message_);
    column->addWidget(informative_);
    column->addWidget(accessory_);
    column->addLayout(buttons);
    column->setSizeConstraint(QLayout::SetFixedSize);

    if (!fields_.isEmpty()) fields_.first()->setFocus();
}

QStringList InteractiveAlert::answers() const {
    QStringList texts;
    for (const QLineEdit* field : fields_) texts << field->text();
    return texts;
}

void InteractiveAlert::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    raise();
    activateWindow();
}

InteractiveAlertPresenter& InteractiveAlertPresenter::shared() {
    static InteractiveAlertPresenter presenter;
    return presenter;
}

InteractiveAlertPresenter::InteractiveAlertPresenter(ParentSource parent) : parent_(std::move(parent)) {}

InteractiveAuthAnswer InteractiveAlertPresenter::presentAlert(const InteractiveAuthRequest& request,
                                                              std::chrono::milliseconds limit) {
    QWidget* parent = parent_ ? parent_() : QApplication::activeWindow();
    QPointer<InteractiveAlert> alert = new InteractiveAlert(request, parent);
    scheduleModalStop(alert, limit);
    const int response = alert->exec();
    if (!alert) return InteractiveAuthAnswer::cancel();
    const InteractiveAuthAnswer answer = InteractiveAuth::answerOfAlert(response, alert->answers());
    delete alert.data();
    return answer;
}

#include "connect/ui/InteractiveAlert.h"

#include "connect/ui/ModalTimeout.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace {

constexpr int interactiveRowHeight = 46;

}  // namespace

InteractiveAlert::InteractiveAlert(const InteractiveAuthRequest& request, QWidget* parent)
    : SignInAlertFrame(InteractiveAuth::alertMessage(request), InteractiveAuth::alertInformative(request),
                       QStringLiteral("Continue"), QSize(320, interactiveRowHeight * int(request.prompts.size())),
                       parent) {
    for (int i = 0; i < request.prompts.size(); ++i) {
        const int top = interactiveRowHeight * i;
        labels_.append(addAccessoryLabel(InteractiveAuth::promptLabel(request.prompts.at(i)), top + 4));
        auto* field = new QLineEdit(accessory());
        field->setGeometry(0, top + 22, accessory()->width(), 24);
        if (!request.prompts.at(i).echo) {
            field->setEchoMode(QLineEdit::Password);
            field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        }
        if (!fields_.isEmpty()) setTabOrder(fields_.last(), field);
        fields_.append(field);
    }
    if (!fields_.isEmpty()) fields_.first()->setFocus();
}

QStringList InteractiveAlert::answers() const {
    QStringList texts;
    for (const QLineEdit* field : fields_) texts << field->text();
    return texts;
}

InteractiveAlertPresenter& InteractiveAlertPresenter::shared() {
    static InteractiveAlertPresenter presenter;
    return presenter;
}

InteractiveAlertPresenter::InteractiveAlertPresenter(ParentSource parent) : parent_(std::move(parent)) {}

InteractiveAuthAnswer InteractiveAlertPresenter::presentAlert(const InteractiveAuthRequest& request,
                                                              std::chrono::milliseconds limit) {
    QWidget* parent = parent_ ? parent_() : QApplication::activeWindow();
    // The alert may be destroyed with its parent while its loop runs; then it counts as cancelled.
    QPointer<InteractiveAlert> alert = new InteractiveAlert(request, parent);
    scheduleModalStop(alert, limit);
    const int response = alert->exec();
    if (!alert) return InteractiveAuthAnswer::cancel();
    const InteractiveAuthAnswer answer = InteractiveAuth::answerOfAlert(response, alert->answers());
    delete alert.data();
    return answer;
}

#pragma once

#include "connect/ssh/InteractiveAuth.h"
#include "connect/ui/SignInAlertFrame.h"

#include <QList>

#include <functional>

class QLineEdit;

// The modal alert that shows an SSH server's keyboard-interactive questions: one label and one
// field per question, in the server's order; "Continue" and "Cancel".
class InteractiveAlert final : public SignInAlertFrame {
    Q_OBJECT
public:
    explicit InteractiveAlert(const InteractiveAuthRequest& request, QWidget* parent = nullptr);

    const QList<QLabel*>& promptLabels() const { return labels_; }
    const QList<QLineEdit*>& fields() const { return fields_; }
    QPushButton* continueButton() const { return firstButton(); }
    // Every field's text as typed, in question order.
    QStringList answers() const;

private:
    QList<QLabel*> labels_;
    QList<QLineEdit*> fields_;
};

// Shows InteractiveAlert for the core's questions, over the active window.
class InteractiveAlertPresenter final : public InteractivePresenter {
public:
    // The one start-up registers.
    static InteractiveAlertPresenter& shared();

    InteractiveAuthAnswer presentAlert(const InteractiveAuthRequest& request, std::chrono::milliseconds limit) override;
};

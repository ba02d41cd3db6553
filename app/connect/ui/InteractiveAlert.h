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

// Shows InteractiveAlert for the core's questions, over the window the parent source names (the
// active window unless given).
class InteractiveAlertPresenter final : public InteractivePresenter {
public:
    using ParentSource = std::function<QWidget*()>;

    // The one start-up registers.
    static InteractiveAlertPresenter& shared();

    explicit InteractiveAlertPresenter(ParentSource parent = {});
    InteractiveAuthAnswer presentAlert(const InteractiveAuthRequest& request, std::chrono::milliseconds limit) override;

private:
    ParentSource parent_;
};

#pragma once

#include "connect/InteractiveAuth.h"

#include <QDialog>
#include <QList>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// The modal alert that shows an SSH server's keyboard-interactive questions: one label and one
// field per question, in the server's order; "Continue" (answers 1000) and "Cancel".
class InteractiveAlert final : public QDialog {
    Q_OBJECT
public:
    explicit InteractiveAlert(const InteractiveAuthRequest& request, QWidget* parent = nullptr);

    QLabel* messageLabel() const { return message_; }
    QLabel* informativeLabel() const { return informative_; }
    QWidget* accessory() const { return accessory_; }
    const QList<QLabel*>& promptLabels() const { return labels_; }
    const QList<QLineEdit*>& fields() const { return fields_; }
    QPushButton* continueButton() const { return continue_; }
    QPushButton* cancelButton() const { return cancel_; }
    QStringList answers() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* message_;
    QLabel* informative_;
    QWidget* accessory_;
    QList<QLabel*> labels_;
    QList<QLineEdit*> fields_;
    QPushButton* continue_;
    QPushButton* cancel_;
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

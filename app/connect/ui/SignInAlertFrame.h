#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// What both sign-in alerts share: a bold message, an informative text, an accessory of a fixed
// size for the fields, and two buttons, the first answering 1000 (the default) and "Cancel"
// 1001. The texts may come from a server, so they are shown as plain text only. When shown the
// alert comes to the front.
class SignInAlertFrame : public QDialog {
    Q_OBJECT
public:
    QLabel* messageLabel() const { return message_; }
    QLabel* informativeLabel() const { return informative_; }
    QWidget* accessory() const { return accessory_; }
    QPushButton* firstButton() const { return first_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    SignInAlertFrame(const QString& message, const QString& informative, const QString& firstButton,
                     QSize accessorySize, QWidget* parent);
    void showEvent(QShowEvent* event) override;
    // A 12-pixel label of the accessory, at the given top edge and full width.
    QLabel* addAccessoryLabel(const QString& text, int top);

private:
    QLabel* message_;
    QLabel* informative_;
    QWidget* accessory_;
    QPushButton* first_;
    QPushButton* cancel_;
};

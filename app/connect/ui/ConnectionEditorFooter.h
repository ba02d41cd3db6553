#pragma once

#include "security/ui/TrustSheet.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class ConnectionForm;
class ConnectionTestRunner;
class QLabel;
class QProgressBar;
class QPushButton;

// The connection editor's footer: Test Connection with its progress or the kind's availability
// note, Cancel (Escape), Add or Save (Return) and, for a new connection, the save that also
// opens it. It also puts a test's answer before the person: the result alert, or the trust
// prompt for a new or changed server identity, whose answers go to the test runner.
class ConnectionEditorFooter : public QWidget {
    Q_OBJECT
public:
    ConnectionEditorFooter(ConnectionForm* form, ConnectionTestRunner* runner, QWidget* parent = nullptr);

    QPushButton* testButton() const { return test_; }
    QProgressBar* progress() const { return progress_; }
    QLabel* availabilityLabel() const { return availability_; }
    QLabel* saveErrorLabel() const { return saveError_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* confirmButton() const { return confirm_; }
    // None while editing an existing connection.
    QPushButton* openButton() const { return open_; }
    // The alert or prompt on screen, if any.
    QMessageBox* alert() const { return alert_; }
    TrustSheet* trustSheet() const { return trust_; }

    // The open button's title as shown; buttonText gives it as the button's text.
    static QString openTitle(bool localFolder);
    static QString buttonText(const QString& title);

Q_SIGNALS:
    void cancelRequested();

private:
    void refresh();
    void showResult();
    void showTrustPrompt();

    ConnectionForm* form_;
    ConnectionTestRunner* runner_;
    QPushButton* test_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* availability_ = nullptr;
    QLabel* saveError_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPushButton* open_ = nullptr;
    QPointer<QMessageBox> alert_;
    QPointer<TrustSheet> trust_;
};

#pragma once

#include "connect/FailureTitle.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/session/SqlSession.h"
#include "security/ui/TrustSheet.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QTimer;
class UIState;

// What a database tab shows while it is not ready: the connecting view, the failure view, and
// the two prompts that can come over either (the TLS fall-back alert and the jump host's trust
// sheet). Each only reads the tab model and calls its operations.
namespace ConnectionBanners {

// The counter line under "Connecting to …": none without a start; a single space (keeping the
// line's height) while at most one whole second has passed; else "4s of 10s".
std::optional<QString> connectElapsedText(const std::optional<QDateTime>& startedAt, const QDateTime& now,
                                          qint64 timeoutSeconds);

// The failure title of a message for the tab's connection (its kind, postgres for an unknown one).
FailureTitle failureTitleFor(const DatabaseTabModel& model, const QString& message);

QString tlsAlertTitle(SQLSession::TLSFailure kind, const QString& connectionName);
QString tlsAlertMessage(SQLSession::TLSFailure kind);
// The once and the for-the-connection buttons' titles.
QString tlsOnceTitle(SQLSession::TLSFailure kind);
QString tlsSaveTitle(SQLSession::TLSFailure kind);

// The message of the failure the trust sheet's Cancel leaves.
QString bastionNotTrustedMessage();

}  // namespace ConnectionBanners

// A spinner, "Connecting to <name>…", the seconds counter and Cancel (also Escape). The counter
// ticks once a second while the view is visible and reads the timeout preference at each tick.
class ConnectingView : public QWidget {
    Q_OBJECT
public:
    explicit ConnectingView(DatabaseTabModel& model, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    // Hidden while the model has no start.
    QLabel* counterLabel() const { return counter_; }
    QPushButton* cancelButton() const { return cancel_; }
    bool isTicking() const;
    // Redraws the counter now.
    void tick();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void cancelAttempt();

    QPointer<DatabaseTabModel> model_;
    QLabel* title_ = nullptr;
    QLabel* counter_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QTimer* timer_ = nullptr;
};

// The symbol, the failure's title, the message as the model gave it, and the two ways on. The
// button the settings are more likely to fix stands second and prominent.
class FailureView : public QWidget {
    Q_OBJECT
public:
    FailureView(DatabaseTabModel& model, UIState* ui, QWidget* parent = nullptr);

    // Takes the model's current failure message.
    void refresh();

    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }
    QPushButton* editButton() const { return edit_; }
    QPushButton* tryAgainButton() const { return tryAgain_; }
    // The two buttons in their shown order.
    QList<QPushButton*> buttonsInOrder() const;

private:
    void placeButtons(bool settingsFirst);

    QPointer<DatabaseTabModel> model_;
    QPointer<UIState> ui_;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QWidget* buttonRow_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* tryAgain_ = nullptr;
};

// Raises the TLS fall-back alert while the model offers one and the trust sheet while its jump
// host's key waits for a decision, window-modal over `host`. Made with the database content and
// gone with it, closing what it raised.
class ConnectionPrompts : public QObject {
    Q_OBJECT
public:
    ConnectionPrompts(DatabaseTabModel& model, QWidget* host);
    ~ConnectionPrompts() override;

    QMessageBox* tlsAlert() const { return alert_; }
    TrustSheet* trustSheet() const { return sheet_; }

private:
    void syncAlert();
    void syncSheet();

    QPointer<DatabaseTabModel> model_;
    QPointer<QWidget> host_;
    QPointer<QMessageBox> alert_;
    QUuid alertOffer_;
    QPointer<TrustSheet> sheet_;
};

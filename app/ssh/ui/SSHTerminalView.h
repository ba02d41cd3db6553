#pragma once

#include "ssh/SSHTerminalModel.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class TerminalHost;
#include "security/ui/TrustSheet.h"

// The SSH tab: the session's terminal, an overlay while connecting or after the session ended,
// a status bar with Reconnect, and the host-key trust sheet. Everything shown is read from the
// model; every action calls it.
class SSHTerminalView : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal dimmedOpacity = 0.25;

    explicit SSHTerminalView(SSHTerminalModel* model, QWidget* parent = nullptr);
    ~SSHTerminalView() override;

    SSHTerminalModel* model() const { return model_; }
    TerminalHost* host() const { return host_; }

    // The width the ended or failed message wraps at.
    static constexpr int endedMessageWidth = 420;
    QLabel* endedMessageLabel() const { return endedMessage_; }

    // What the person sees, for tests and accessibility.
    QString overlayText() const;  // empty without an overlay
    QString statusText() const;
    QColor dotColor() const;
    QString targetText() const;       // the full text, before eliding
    QString shownTargetText() const;  // as drawn at the label's width
    bool isOverlayShown() const;
    bool isEndedOverlay() const;
    // How much of the terminal shows: dimmedOpacity under the veil, else 1.
    qreal terminalOpacity() const;
    QPushButton* overlayReconnectButton() const { return overlayReconnect_; }
    QPushButton* barReconnectButton() const { return barReconnect_; }
    QLabel* symbolLabel() const { return symbol_; }
    TrustSheet* trustSheet() const { return sheet_; }
    // The question about an imported startup command, shown above the status bar.
    QWidget* startupQuestion() const { return startupBar_; }
    QLabel* startupQuestionText() const { return startupText_; }
    QPushButton* startupRunButton() const { return startupRun_; }
    QPushButton* startupSkipButton() const { return startupSkip_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void refreshTarget();
    void refreshTrust();
    void refreshStartupQuestion();
    void start();

    QPointer<SSHTerminalModel> model_;
    TerminalHost* host_ = nullptr;
    // Over the terminal while it is not connected.
    QWidget* dim_ = nullptr;

    QWidget* overlay_ = nullptr;
    QStackedWidget* overlayPages_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QLabel* connectingLabel_ = nullptr;
    QLabel* symbol_ = nullptr;
    QLabel* endedMessage_ = nullptr;
    QPushButton* overlayReconnect_ = nullptr;

    QWidget* dot_ = nullptr;
    QLabel* target_ = nullptr;
    QString targetFull_;
    QLabel* status_ = nullptr;
    QPushButton* barReconnect_ = nullptr;
    QColor dotColor_;

    QPointer<TrustSheet> sheet_;

    QWidget* startupBar_ = nullptr;
    QLabel* startupText_ = nullptr;
    QPushButton* startupRun_ = nullptr;
    QPushButton* startupSkip_ = nullptr;
};

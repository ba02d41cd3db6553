#pragma once

#include "automation/endpoints/ExternalAgentAccess.h"

#include <QPointer>
#include <QWidget>

class WelcomeBottomBar;
class WelcomeCloseButton;
class WelcomeSkipButton;
class WelcomeState;

// The welcome window's content: the current step's screen with Skip and the close button over
// it, and the bottom bar with Back and the primary button. It owns the window's WelcomeState.
class WelcomeRootView : public QWidget {
    Q_OBJECT
public:
    WelcomeRootView(WelcomeState* state, const QString& linkPath, QWidget* parent = nullptr);

    WelcomeState* state() const { return state_; }
    QWidget* screen() const { return screen_; }
    WelcomeBottomBar* bottomBar() const { return bar_; }
    WelcomeSkipButton* skipButton() const { return skip_; }
    WelcomeCloseButton* closeButton() const { return close_; }

    // "Start using Orvel" on the last step, else "Continue".
    static QString primaryTitle(const WelcomeState& state);

    // The primary button: on the last step the chosen level, the event and the finish; on the
    // e-mail step the state's submit; else the next step.
    void advance();
    void skip();

Q_SIGNALS:
    // On the last step, before finishRequested: the level the person starts with.
    void accessChosen(ExternalAgentAccess::Level level);
    void finishRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showStep();
    void followPrimary();

    WelcomeState* state_ = nullptr;
    QString linkPath_;
    QWidget* area_ = nullptr;
    QWidget* screen_ = nullptr;
    WelcomeBottomBar* bar_ = nullptr;
    WelcomeSkipButton* skip_ = nullptr;
    WelcomeCloseButton* close_ = nullptr;
    bool appeared_ = false;
};

// The welcome window itself: frameless, 720 x 560, dragged by its background, with its own
// close button. Closing it by any path records the welcome as seen, after the close.
class WelcomeWindowFrame : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeWindowFrame(WelcomeRootView* root);
    WelcomeRootView* rootView() const { return root_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    WelcomeRootView* root_ = nullptr;
};

// The one welcome window of the process. GUI thread only.
namespace WelcomeWindow {

inline constexpr const char* seenKey = "hasSeenWelcome";

// Shows the welcome window, or brings the open one forward with its step and choices.
void present();
// At the main window's first appearance: the window while the welcome was never seen, else the
// software updater.
void presentIfNeeded();
// The flow's end: seen, then the window closes.
void finish();
// "hasSeenWelcome", its diagnostic line and the updater's once-per-launch start.
void markSeen();
// The open window, or none.
WelcomeWindowFrame* openWindow();

}  // namespace WelcomeWindow

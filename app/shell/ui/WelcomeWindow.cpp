/*
 * Builds and runs the multi-step welcome flow, from the first show until its closing is recorded
 * in the preferences. present() creates the state, the root view around it and the frame around
 * that, so destroying the frame frees all three. Button presses and the state's signals meet in
 * the root view, which swaps screens on stepChanged and reports the end through accessChosen and
 * finishRequested. Preferences, updater, analytics and access functions come from services(),
 * resolved anew at each call, while controller() tracks the open frame.
 */
#include "shell/ui/WelcomeWindow.h"

#include "automation/endpoints/CommandLineTool.h"
#include "common/DebugLog.h"
#include "common/prefs/OrvelPreferences.h"
#include "common/threads/QueuedCall.h"
#include "shell/SoftwareUpdateController.h"
#include "shell/ui/OrvelBanner.h"
#include "shell/ui/WelcomeAgentAccessScreen.h"
#include "shell/ui/WelcomeComponents.h"
#include "shell/ui/WelcomePalette.h"
#include "shell/ui/WelcomeScreens.h"
#include "shell/ui/WelcomeWindowTesting.h"
#include "shell/welcome/WelcomeState.h"
#include "telemetry/analytics/AnalyticsService.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace {

constexpr QSize windowSize(720, 560);

// The references must stay valid for as long as a Resolved is used; both functions are callable
// once services() returns it.
struct Resolved {
    OrvelPreferences& preferences;
    SoftwareUpdateController& updates;
    AnalyticsService* analytics;
    std::function<ExternalAgentAccess::Level()> currentLevel;
    std::function<void(ExternalAgentAccess::Level)> apply;
    QString linkPath;
};

std::optional<WelcomeWindow::testing::Services>& overrides() {
    static std::optional<WelcomeWindow::testing::Services> services;
    return services;
}

// Each override falls back separately, except analytics, which follows preferences: with
// preferences given and no analytics, the result is null, not the shared service; without
// preferences, a given analytics is ignored.
Resolved services() {
    const WelcomeWindow::testing::Services given = overrides().value_or(WelcomeWindow::testing::Services{});
    Resolved r{given.preferences ? *given.preferences : OrvelPreferences::shared(),
               given.updates ? *given.updates : SoftwareUpdateController::shared(),
               given.preferences ? given.analytics : AnalyticsService::shared().get(),
               given.currentLevel,
               given.apply,
               given.linkPath.isEmpty() ? QString::fromLatin1(CommandLineTool::defaultLinkPath) : given.linkPath};
    if (!r.currentLevel) r.currentLevel = [] { return ExternalAgentAccess::current(); };
    if (!r.apply) r.apply = [](ExternalAgentAccess::Level level) { ExternalAgentAccess::apply(level); };
    return r;
}

// A QPointer turns null by itself when the frame is destroyed, so present() can't raise a dead
// window.
QPointer<WelcomeWindowFrame>& controller() {
    static QPointer<WelcomeWindowFrame> open;
    return open;
}

QWidget* makeScreen(int step, WelcomeState* state, const QString& linkPath) {
    switch (step) {
    case 1:
        return new WelcomeScreen1;
    case 2:
        return new WelcomeScreen2Email(state);
    case 3:
        return new WelcomeScreen3Features;
    case 4:
        return new WelcomeScreen4FirstConnection;
    default:
        break;
    }
    // Any step outside 1 to 4 lands here, so showStep gets a widget for every number.
    return new WelcomeScreenAgentAccess(state, linkPath);
}

}  // namespace

// ---- root view

WelcomeRootView::WelcomeRootView(WelcomeState* state, const QString& linkPath, QWidget* parent)
    : QWidget(parent), state_(state), linkPath_(linkPath) {
    state_->setParent(this);
    setFixedSize(windowSize);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    area_ = new QWidget(this);
    // The banners inside draw edge to edge.
    setWelcomeFullBleed(area_, true);
    auto* grid = new QGridLayout(area_);
    grid->setContentsMargins(0, 0, 0, 0);
    skip_ = new WelcomeSkipButton(state_, area_);
    close_ = new WelcomeCloseButton(area_);
    // Skip, close and the current screen share cell 0,0 and overlap; alignment places the buttons,
    // and raise() in showStep keeps them on top.
    grid->addWidget(skip_, 0, 0, Qt::AlignTop | Qt::AlignRight);
    grid->addWidget(close_, 0, 0, Qt::AlignTop | Qt::AlignLeft);
    stack->addWidget(area_, 1);
    bar_ = new WelcomeBottomBar(state_, primaryTitle(*state_), true, this);
    stack->addWidget(bar_);

    connect(bar_, &WelcomeBottomBar::primaryClicked, this, &WelcomeRootView::advance);
    connect(skip_, &WelcomeSkipButton::skipClicked, this, &WelcomeRootView::skip);
    // The new screen is in place before its event is sent. The first step doesn't pass through
    // here, so showEvent sends its event.
    connect(state_, &WelcomeState::stepChanged, this, [this] {
        showStep();
        state_->send(QStringLiteral("WelcomeStepShown"), {{QStringLiteral("Step"), QString::number(state_->step())}});
    });
    connect(state_, &WelcomeState::emailChanged, this, &WelcomeRootView::followPrimary);
    // Comes last because showStep uses skip_, close_ and bar_, which must exist by then.
    showStep();
}

QString WelcomeRootView::primaryTitle(const WelcomeState& state) {
    return state.step() == state.steps().last() ? QStringLiteral("Start using Orvel") : QStringLiteral("Continue");
}

void WelcomeRootView::showStep() {
    // The screen is replaced at once, with no transition; the old one may be the sender (Return
    // in the e-mail field), so it goes once its event is done.
    if (screen_) {
        area_->layout()->removeWidget(screen_);
        screen_->hide();
        screen_->deleteLater();
    }
    screen_ = makeScreen(state_->step(), state_, linkPath_);
    screen_->setParent(area_);
    static_cast<QGridLayout*>(area_->layout())->addWidget(screen_, 0, 0);
    screen_->show();
    for (OrvelBanner* banner : screen_->findChildren<OrvelBanner*>()) banner->refreshLayout();
    // A newly parented widget stacks above its siblings, so without these calls each new screen
    // would cover the buttons.
    skip_->raise();
    close_->raise();
    followPrimary();
}

void WelcomeRootView::followPrimary() {
    bar_->setPrimaryTitle(primaryTitle(*state_));
    // Only step 2 can disable the button; emailChanged brings a fresh check after each edit.
    bar_->setPrimaryEnabled(state_->step() != 2 || state_->emailIsAcceptable());
}

void WelcomeRootView::advance() {
    // Order matters here: present() ties accessChosen to applying the level and finishRequested to
    // finish(), which closes the window.
    if (state_->step() == state_->steps().last()) {
        // Applied even when the preselected level was left as it was.
        Q_EMIT accessChosen(welcomeAccessLevel(state_->agentAccess()));
        state_->send(QStringLiteral("WelcomeGetStartedTapped"));
        Q_EMIT finishRequested();
        return;
    }
    // The step isn't moved here; that is left to the state. The address is checked again because
    // advance() is public and can be called without the button.
    if (state_->step() == 2) {
        if (state_->emailIsAcceptable()) state_->submitEmail();
        return;
    }
    state_->moveStep(1);
}

void WelcomeRootView::skip() {
    // Sent before the step changes, or FromStep would name the destination: skipping from step 2
    // reports 2.
    state_->send(QStringLiteral("WelcomeSkipTapped"), {{QStringLiteral("FromStep"), QString::number(state_->step())}});
    state_->goToStep(state_->steps().last());
}

void WelcomeRootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events can recur, for instance after minimising, but the start is reported once per
    // view.
    if (appeared_) return;
    appeared_ = true;
    state_->send(QStringLiteral("WelcomeStarted"));
    state_->send(QStringLiteral("WelcomeStepShown"), {{QStringLiteral("Step"), QString::number(state_->step())}});
}

// ---- window

WelcomeWindowFrame::WelcomeWindowFrame(WelcomeRootView* root) : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
    // The frame has no parent, so this is what frees it after an accepted close.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("welcome"));
    setFixedSize(windowSize);
    WelcomeCloseButton::markWelcomeWindow(this);
    root_ = root;
    root_->setParent(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(root_);
}

void WelcomeWindowFrame::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (!event->isAccepted()) return;
    // After the close has been handled, whatever closed it.
    QPointer<WelcomeWindowFrame> closed(this);
    // Queued on qApp because the window may already be destroyed when the call runs.
    queueCall(qApp, [closed] {
        WelcomeWindow::markSeen();
        // If another window was opened meanwhile, controller() no longer matches and is kept.
        if (controller() == closed) controller() = nullptr;
    });
}

void WelcomeWindowFrame::mousePressEvent(QMouseEvent* event) {
    // No title bar: the background moves the window.
    if (event->button() == Qt::LeftButton && windowHandle()) {
        windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

// ---- the one window

namespace WelcomeWindow {

void present() {
    if (WelcomeWindowFrame* open = controller()) {
        open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    const Resolved s = services();
    auto* state = new WelcomeState(WelcomeState::read(s.preferences, welcomeAccessOf(s.currentLevel())), s.preferences,
                                   s.analytics);
    auto* root = new WelcomeRootView(state, s.linkPath);
    auto* window = new WelcomeWindowFrame(root);
    // Copied out because s ends with this function, while the connection lives on with the window.
    const auto apply = s.apply;
    QObject::connect(root, &WelcomeRootView::accessChosen, window,
                     [apply](ExternalAgentAccess::Level level) { apply(level); });
    QObject::connect(root, &WelcomeRootView::finishRequested, window, &WelcomeWindow::finish);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // On an available area of 1920 x 1080 at the origin, the centre is (959, 539) and the
        // window's top left becomes (600, 260).
        QRect frame(QPoint(), windowSize);
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    controller() = window;
    window->show();
    window->raise();
    window->activateWindow();
    debugLog(s.preferences, LogCategory::app, []() -> QString { return QStringLiteral("welcome: presented"); });
}

void presentIfNeeded() {
    const Resolved s = services();
    // Synced: seen on another machine of the same account counts.
    if (!s.preferences.readBool(QString::fromLatin1(seenKey))) {
        present();
        return;
    }
    // While the welcome is unseen, the updater's start waits for markSeen().
    s.updates.startIfNeeded();
}

// Runs twice when the flow ends through finish(): directly, then from the call closeEvent queues.
// Anything added here must bear repeating.
void markSeen() {
    const Resolved s = services();
    s.preferences.setBool(true, QString::fromLatin1(seenKey));
    debugLog(s.preferences, LogCategory::app, []() -> QString { return QStringLiteral("welcome: marked as seen"); });
    s.updates.startIfNeeded();
}

void finish() {
    markSeen();
    if (WelcomeWindowFrame* open = controller()) open->close();
    // Cleared without waiting for the queued call, so a present() right after builds a new window
    // instead of raising the closed one.
    controller() = nullptr;
}

WelcomeWindowFrame* openWindow() { return controller(); }

}  // namespace WelcomeWindow

// An open window keeps the state, link path and apply function it was built with; markSeen() picks
// up the change at its next call.
void WelcomeWindow::testing::setServices(std::optional<Services> services) { overrides() = std::move(services); }

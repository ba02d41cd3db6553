/*
 * Builds the main window and keeps it in step with the window state: tab bar on top, then a rail
 * chosen by the active connection beside the detail area. State signals lead to refreshRail(), and
 * a change of detail view or terminal size leads to fitMinimumToView(). The first real show marks
 * the window open and runs the start task, and a real hide ends the window session. The start
 * steps sit in a process-wide slot guarded by a mutex, with a default used while none is
 * registered.
 */
#include "window/ContentView.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "library/records/Connection.h"
#include "shell/RailRules.h"
#include "shell/SoftwareUpdateController.h"
#include "shell/UIState.h"
#include "window/ConnectionTabBar.h"
#include "window/DetailArea.h"
#include "window/FocusTracker.h"
#include "window/menus/MenuSeparatorTidy.h"
#include "widgets/ui/RailResizeHandle.h"
#include "window/SheetPresenter.h"
#include "widgets/ui/UiStyle.h"
#include "ssh/ui/TerminalWidget.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QMenuBar>
#include <QMutex>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace {

// Until start-up registers its own: no purge, and the welcome step over the shared preferences
// and updater, without a welcome window.
class DefaultStartSteps final : public ContentView::StartSteps {
public:
    void purgeScratch(int) override {}
    void presentWelcomeIfNeeded() override {
        ContentView::presentWelcomeIfNeeded(
            OrvelPreferences::shared().readBool(QStringLiteral("hasSeenWelcome"), false),
            SoftwareUpdateController::shared(), {});
    }
};

struct ContentStartSteps {
    QMutex mutex;
    std::shared_ptr<ContentView::StartSteps> steps;
};

ContentStartSteps& contentStartSteps() {
    // Built on first use, so steps can be registered at any point of start-up without depending on
    // the order of static initialisation.
    static ContentStartSteps registered;
    return registered;
}

}  // namespace

void ContentView::registerStartSteps(std::shared_ptr<StartSteps> steps) {
    QMutexLocker hold(&contentStartSteps().mutex);
    // Registering null is allowed: the next startSteps() puts the default back.
    contentStartSteps().steps = std::move(steps);
}

// Hands out a shared pointer, so the caller's steps stay alive if others are registered meanwhile,
// and the lock is not held while they run.
std::shared_ptr<ContentView::StartSteps> ContentView::startSteps() {
    QMutexLocker hold(&contentStartSteps().mutex);
    std::shared_ptr<StartSteps>& steps = contentStartSteps().steps;
    if (!steps) steps = std::make_shared<DefaultStartSteps>();
    return steps;
}

void ContentView::presentWelcomeIfNeeded(bool hasSeenWelcome, SoftwareUpdateController& updates,
                                         const std::function<void()>& presentWelcome) {
    // While the welcome has not been seen the updater is not started, even if there is no welcome
    // to present. The default steps pass an empty function, so for them an unseen welcome means
    // nothing happens here.
    if (!hasSeenWelcome) {
        if (presentWelcome) presentWelcome();
        return;
    }
    updates.startIfNeeded();
}

ContentView::ContentView(UIState& ui, ModelContext* context, DefaultsSuite& suite, const ViewRegistry& registry,
                         QWidget* parent)
    : QMainWindow(parent), ui_(ui), context_(context), suite_(suite), registry_(registry) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Orvel"));
    setMinimumSize(minimumWindowSize);
    resize(defaultWindowSize);

    auto* fileMenu = menuBar()->addMenu(tr("&File"));
    auto* quit = fileMenu->addAction(tr("Quit Orvel"));
    // Explicit: desktops without a quit binding in their theme would leave it without a key.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    // Quit closes this window, so it takes the same path through hideEvent() as the window's close
    // button.
    connect(quit, &QAction::triggered, this, &QWidget::close);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("content"));
    auto* stack = new QVBoxLayout(central);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    tabBar_ = new ConnectionTabBar(ui_, central);
    stack->addWidget(tabBar_);
    auto* divider = new QWidget(central);
    divider->setObjectName(QStringLiteral("tabBarDivider"));
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette line = divider->palette();
    line.setColor(QPalette::Window, UiStyle::separator(line));
    divider->setPalette(line);
    stack->addWidget(divider);
    auto* rowWidget = new QWidget(central);
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    railHolder_ = new QWidget(rowWidget);
    railHolder_->setObjectName(QStringLiteral("railHolder"));
    auto* railLayout = new QVBoxLayout(railHolder_);
    railLayout->setContentsMargins(0, 0, 0, 0);
    railLayout->setSpacing(0);
    row->addWidget(railHolder_);
    detail_ = new DetailArea(ui_, context_, suite_, registry_, rowWidget);
    row->addWidget(detail_, 1);
    stack->addWidget(rowWidget, 1);
    setCentralWidget(central);

    connect(detail_, &DetailArea::viewChanged, this, &ContentView::fitMinimumToView);
    connect(&ui_, &UIState::isSidebarVisibleChanged, this, &ContentView::refreshRail);
    connect(&ui_, &UIState::activeConnectionIDChanged, this, &ContentView::refreshRail);
    connect(&ui_, &UIState::openConnectionsChanged, this, &ContentView::refreshRail);
    connect(&RailRules::PhaseSignals::shared(), &RailRules::PhaseSignals::phaseChanged, this,
            &ContentView::refreshRail);
    // Every change of the selection is saved with the tabs.
    connect(&ui_, &UIState::selectionChanged, this, [this] { ui_.persistSession(); });
    refreshRail();

    sheets_ = new SheetPresenter(ui_, this, context_, registry_, this);
    // The menus read the active tab of the key window through this window.
    FocusTracker::shared();
}

ContentView::~ContentView() = default;

UIState* ContentView::tabFocusState() const { return &ui_; }

// Works out the wanted rail, compares it with the one in place, and rebuilds the view and its
// resize handle only on a difference. One user action can emit several of the connected signals,
// so repeated calls must be cheap and must not replace a live rail.
void ContentView::refreshRail() {
    using View = ViewRegistry::View;
    std::optional<View> kind;
    Connection* active = ui_.activeConnection();
    if (ui_.isSidebarVisible() && RailRules::showsRail(ui_)) {
        if (!active)
            kind = View::sidebar;
        else if (active->kind() == ConnectionKind::dynamodb)
            kind = View::dynamoRail;
        else
            kind = View::databaseRail;
    }
    const std::optional<QUuid> connection = active ? std::optional<QUuid>(active->id()) : std::nullopt;
    const QString key =
        QString::fromLatin1(RailRules::usesSchemaRail(ui_) ? RailRules::schemaWidthKey : RailRules::libraryWidthKey);
    // The view kind alone is not enough: two database connections share a kind but need separate
    // views, and the handle is bound to its width key. The last test retries when a rail is wanted
    // but no view was made the time before.
    if (kind == railKind_ && connection == railConnection_ && key == railKey_ && (railView_ || !kind)) return;
    railKind_ = kind;
    railConnection_ = connection;
    railKey_ = key;

    auto* row = static_cast<QHBoxLayout*>(railHolder_->parentWidget()->layout());
    if (railView_) {
        railHolder_->layout()->removeWidget(railView_);
        railView_->hide();
        railView_->deleteLater();
        railView_ = nullptr;
    }
    if (handle_) {
        row->removeWidget(handle_);
        handle_->hide();
        handle_->deleteLater();
        handle_ = nullptr;
    }
    // With no rail wanted the holder is hidden too, so the detail area gets the full width.
    if (!kind) {
        railHolder_->hide();
        return;
    }
    ViewRegistry::ViewContext context;
    context.ui = &ui_;
    context.context = context_;
    context.suite = &suite_;
    context.connection = active;
    // The model must match the chosen view: the DynamoDB rail gets the dynamo model, the other
    // connection rail the database model. The sidebar has no active connection and gets none.
    if (active) context.model = *kind == View::dynamoRail ? ui_.dynamoModel(*active) : ui_.databaseModel(*active);
    railView_ = registry_.makeView(*kind, context);
    if (railView_) {
        railView_->setParent(railHolder_);
        railHolder_->layout()->addWidget(railView_);
        // As the detail area's view: before the window is first shown, it appears with it.
        if (railHolder_->isVisible()) railView_->show();
    }
    const auto applyWidth = [this](double width) { railHolder_->setFixedWidth(int(std::lround(width))); };
    // The rules and the handle each declare these widths. Changing one side alone stops the build
    // here, so the stored width and the dragged width keep the same limits.
    static_assert(RailRules::defaultWidth == RailResizeHandle::railDefaultWidth &&
                  RailRules::minimumWidth == RailResizeHandle::railMinimumWidth &&
                  RailRules::maximumWidth == RailResizeHandle::railMaximumWidth);
    applyWidth(RailRules::storedWidth(suite_, key));
    // isHidden() is true after an explicit hide, such as the one above when no rail was wanted. A
    // holder that is merely waiting for its window to appear is left alone.
    if (railHolder_->isHidden()) railHolder_->show();
    handle_ = new RailResizeHandle(suite_, key, railHolder_->parentWidget());
    connect(handle_, &RailResizeHandle::railWidthChanged, this, applyWidth);
    row->insertWidget(row->indexOf(railHolder_) + 1, handle_);
}

// Lowers the window's minimum size while a terminal is shown, so that it can shrink to a small
// grid, and restores the usual minimum for other views. It runs on a change of view and, through
// the event filter, when the terminal's viewport is resized or shown.
void ContentView::fitMinimumToView() {
    QWidget* view = detail_->currentView();
    auto* terminal = detail_->currentKind() == ViewRegistry::View::sshTerminal && view
                         ? view->findChild<TerminalWidget*>()
                         : nullptr;
    QWidget* viewport = terminal ? terminal->viewport() : nullptr;
    // The filter moves only when the viewport changes, so it watches the current terminal and no
    // earlier one.
    if (viewport != terminalViewport_) {
        if (terminalViewport_) terminalViewport_->removeEventFilter(this);
        terminalViewport_ = viewport;
        if (viewport) viewport->installEventFilter(this);
    }
    QSize minimum = minimumWindowSize;
    // The terminal takes every pixel the window gains or loses, so what lies around it is the
    // window's size less its viewport's; until it is laid out the usual minimum holds.
    if (viewport && viewport->isVisible() && !viewport->size().isEmpty()) {
        // In a window of 1200 by 800 with a viewport of 900 by 650, what lies around is 300 by
        // 150. If the smallest grid needed 400 by 200, the minimum would come to 700 by 350.
        const QSize around = size() - viewport->size();
        const QSize grid = TerminalWidget::viewportForGrid(terminalMinimumGrid.width(), terminalMinimumGrid.height(),
                                                           TerminalWidget::defaultPointSize);
        // The cap comes last, so a terminal can lower the minimum but never raise it above the
        // usual one.
        minimum = (around + grid).expandedTo(minimumSizeHint()).boundedTo(minimumWindowSize);
    }
    // A new minimum can resize the window and so the viewport, which leads back here; setting it
    // only on a difference ends that loop.
    if (minimumSize() != minimum) setMinimumSize(minimum);
}

bool ContentView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == terminalViewport_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        fitMinimumToView();
    // The filter just observes: the event still reaches the viewport.
    return QMainWindow::eventFilter(watched, event);
}

void ContentView::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Restoring from the taskbar is no new appearance.
    if (event->spontaneous() || shown_) return;
    // shown_ pairs each start with one end. Show, minimise, restore and close run the start task
    // once and end the session once, as minimising and restoring arrive as spontaneous events.
    shown_ = true;
    ui_.setIsMainWindowOpen(true);
    runStartTask();
}

void ContentView::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    if (event->spontaneous() || !shown_) return;
    shown_ = false;
    // The stored session keeps the tabs for the next launch.
    ui_.setIsMainWindowOpen(false);
    ui_.endWindowSession();
}

void ContentView::runStartTask() {
    MenuSeparatorTidy::install();
    // The pool thread's lambda holds its own reference, so the steps outlive this call.
    // purgeScratch() runs off the window's thread, possibly while presentWelcomeIfNeeded() runs on
    // the same object, so an implementation must not touch widgets there and must guard whatever
    // the two share.
    const std::shared_ptr<StartSteps> steps = startSteps();
    // Detached and not awaited: the purge reports nothing.
    (void)QtConcurrent::run([steps] { steps->purgeScratch(scratchPurgeAgeSeconds); });
    steps->presentWelcomeIfNeeded();
}

#include "moc_ContentView.cpp"

// The app as a person starts and uses it: OrvelApp::run on a library file written first (two
// workspaces, connections of which one is DuckDB in a build without its driver), driven with
// mouse and key events on the real widgets. Each step is checked on what is shown and on the
// window's state. With ORVEL_SCREENSHOT_DIR set, the screen is saved after each step.

#include "automation/approvals/AgentAuditEntry.h"
#include "automation/approvals/AuditLog.h"
#include "automation/ui/log/AutomationLogView.h"
#include "automation/ui/AutomationRequestsView.h"
#include "common/prefs/OrvelPreferences.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionKind.h"
#include "library/LibrarySchema.h"
#include "library/OrvelStore.h"
#include "library/records/SidebarItem.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "shell/SessionState.h"
#include "shell/TabModels.h"
#include "shell/UIState.h"
#include "window/AboutWindow.h"
#include "window/ConnectionTabBar.h"
#include "window/ConnectionTabLabel.h"
#include "window/ContentView.h"
#include "window/DetailArea.h"
#include "window/OrvelApp.h"
#include "window/SheetPresenter.h"
#include "sidebar/ui/SidebarView.h"
#include "support/WelcomeSeen.h"
#include "support/TestEnv.h"
#include "uistate_support.h"
#include "telemetry/activity/ActivityEvent.h"
#include "telemetry/ui/ActivityWindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include "support/QtestEntry.h"

namespace tst_app_drive {

namespace {

constexpr int appDriveWait = 20000;

QString shotDir() { return qEnvironmentVariable("ORVEL_SCREENSHOT_DIR"); }

}  // namespace

class AppDriveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // The build's core has the DuckDB driver; the app runs as a build without it.
        QVERIFY(SQLDriverNames::installProcessProvider([] { return ::strdup("postgres,mysql,sqlite"); }));
        QVERIFY(!availability(ConnectionKind::duckdb).isAvailable);
        orveltest::markWelcomeSeen();
        writeLibrary();
        // Editor sessions are stand-ins; a test gives one an unsaved document, as an edited query
        // would.
        TabModelFactories factories;
        factories.editorSession = []() -> std::unique_ptr<EditorSessionModel> {
            return std::make_unique<uistatetest::RecordingEditorSession>(std::make_shared<QStringList>());
        };
        TabModels::registerFactories(factories);
    }

    void theWindowWorksAsAPersonUsesIt() {
        QTimer::singleShot(0, this, [this] {
            steps();
            // Whatever happened, the run ends, with status 2 unless the steps ended it.
            if (!closed_) QApplication::exit(2);
        });
        QCOMPARE(OrvelApp::run(*qApp), 0);
        QVERIFY(stepsDone_);
    }

    // The launch after "Quit Anyway" shows the tabs, the front tab and the selection it left.
    // SIGTERM then ends it without asking, even with an unsaved document.
    void theNextLaunchRestoresTheSameTabs() {
        QVERIFY(!savedTabs_.isEmpty());
        bool checked = false;
        bool asked = false;
        QTimer::singleShot(0, this, [&] {
            checked = restoredAsSaved(savedTabs_, savedFront_, savedSelection_);
            if (!checked) return QApplication::exit(2);
            ContentView* window = mainWindow();
            UIState& ui = *window->tabFocusState();
            static_cast<uistatetest::RecordingEditorSession*>(ui.editorSession(*ui.openConnections().first()))
                ->documents = {{QStringLiteral("query-1"), true}};
            QCOMPARE(ui.unsavedDocumentCount(), 1);
            // An alert would be a question: note it, and end the run with a failing status.
            auto* watch = new QTimer(window);
            connect(watch, &QTimer::timeout, this, [&asked] {
                if (!qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) return;
                asked = true;
                QApplication::exit(2);
            });
            watch->start(20);
            ::kill(::getpid(), SIGTERM);
        });
        QCOMPARE(OrvelApp::run(*qApp), 0);
        QVERIFY(checked);
        QVERIFY(!asked);
    }

    // A stored session naming two connections: both tabs, its front tab and its selection.
    void aStoredSessionOfTwoConnectionsComesBack() {
        QList<QUuid> two;
        std::optional<SidebarItem> selection;
        {
            SchemaRegistry& models = SchemaRegistry::shared();
            OrvelSchemaV1::registerLibraryModels(models);
            OrvelStore::OpenedStore store = OrvelStore::openChain();
            QVERIFY(store.container && !store.container->isInMemory());
            ModelContext* context = store.container->mainContext();
            two = {byName(context, QStringLiteral("metrics"))->id(), byName(context, QStringLiteral("orders"))->id()};
            for (Workspace* w : context->fetch<Workspace>())
                if (w->name() == QLatin1String("Home Lab")) selection = SidebarItem::workspace(w->id());
        }
        QVERIFY(selection);
        SessionState stored;
        stored.selection = selection;
        stored.openConnectionIDs = two;
        stored.activeConnectionID = two.last();
        stored.save();
        bool checked = false;
        QTimer::singleShot(0, this, [&] {
            checked = restoredAsSaved(two, two.last(), selection);
            if (ContentView* w = mainWindow()) w->close();
            QApplication::exit(checked ? 0 : 2);
        });
        QCOMPARE(OrvelApp::run(*qApp), 0);
        QVERIFY(checked);
    }

private:
    // The window shows exactly these tabs in this order, this one in front, and this selection.
    bool restoredAsSaved(const QList<QUuid>& tabs, const std::optional<QUuid>& front,
                         const std::optional<SidebarItem>& selection) {
        ContentView* window = nullptr;
        if (!QTest::qWaitFor([&] { return (window = mainWindow()) && window->isVisible(); }, appDriveWait))
            return false;
        UIState& ui = *window->tabFocusState();
        QList<QUuid> open;
        for (Connection* c : ui.openConnections()) open << c->id();
        const bool shown = QTest::qWaitFor(
            [&] { return front && window->tabBar()->tab(*front) && window->tabBar()->tab(*front)->selected(); },
            appDriveWait);
        shot(QStringLiteral("restored"));
        if (open != tabs || ui.activeConnectionID() != front || ui.selection() != selection || !shown) {
            qWarning("restored %lld tabs, front matches: %d, selection matches: %d, shown: %d", qlonglong(open.size()),
                     ui.activeConnectionID() == front, ui.selection() == selection, shown);
            return false;
        }
        return true;
    }

    // Opens the menu titled title from the bar with a click, saves a shot of it open, then
    // chooses item (or closes the menu with Escape when item is empty).
    void fromMenuBar(ContentView* window, const QString& title, const QString& item) {
        QMenuBar* bar = window->menuBar();
        QAction* top = nullptr;
        for (QAction* a : bar->actions())
            if (a->text().remove(QLatin1Char('&')) == title) top = a;
        QVERIFY(top && top->menu());
        bool done = false;
        QTimer::singleShot(0, this, [&] {
            QMenu* menu = top->menu();
            QVERIFY(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == menu; }, appDriveWait));
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            shot(QStringLiteral("menu-") + title.toLower());
            if (item.isEmpty()) {
                QTest::keyClick(menu, Qt::Key_Escape);
                if (QApplication::activePopupWidget())
                    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
            } else {
                QAction* chosen = nullptr;
                for (QAction* a : menu->actions())
                    if (a->text() == item) chosen = a;
                QVERIFY(chosen);
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
            }
            done = true;
        });
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
        QVERIFY(QTest::qWaitFor([&] { return done && !QApplication::activePopupWidget(); }, appDriveWait));
        // Escape leaves the bar highlighted for the keyboard; a second one gives the keys back.
        // Under X11 on a loaded machine the bar can keep the focus through the window manager's
        // round trips; the drive then takes it back itself, as a click into the window would.
        (void)QTest::qWaitFor(
            [&] {
                if (QApplication::focusWidget() == bar) QTest::keyClick(bar, Qt::Key_Escape);
                return QApplication::focusWidget() != bar;
            },
            2000);
        if (QApplication::focusWidget() == bar) bar->clearFocus();
        QVERIFY(QApplication::focusWidget() != bar);
    }

    // Ctrl+Q, then the alert's button named answer; returns the alert's informative text.
    QString quitAnswering(ContentView* window, const QString& answer) {
        window->activateWindow();
        [&] { QVERIFY(QTest::qWaitForWindowActive(window)); }();
        QString informative;
        bool answered = false;
        QTimer::singleShot(0, this, [&] {
            QMessageBox* alert = nullptr;
            QVERIFY(QTest::qWaitFor(
                [&] { return (alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())); }, appDriveWait));
            QVERIFY(QTest::qWaitForWindowExposed(alert));
            QCOMPARE(alert->text(), QStringLiteral("Quit Orvel?"));
            informative = alert->informativeText();
            shot(QStringLiteral("quit-alert"));
            for (QAbstractButton* b : alert->buttons())
                if (b->text() == answer) {
                    answered = true;
                    QTest::mouseClick(b, Qt::LeftButton);
                }
        });
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        [&] { QVERIFY(QTest::qWaitFor([&] { return answered; }, appDriveWait)); }();
        return informative;
    }

    void writeLibrary() {
        SchemaRegistry& models = SchemaRegistry::shared();
        OrvelSchemaV1::registerLibraryModels(models);
        AgentAuditEntry::registerModel(models);
        ActivityEvent::registerModel(models);
        OrvelStore::OpenedStore store = OrvelStore::openChain();
        QVERIFY(store.container && !store.container->isInMemory());
        ModelContext* context = store.container->mainContext();
        auto* work = new Workspace(QUuid::createUuid(), QStringLiteral("Work"), true, 0);
        auto* home = new Workspace(QUuid::createUuid(), QStringLiteral("Home Lab"), false, 1);
        context->insert(work);
        context->insert(home);
        // Six tabs that open without a credential, and DuckDB.
        const QStringList names = {QStringLiteral("orders"),  QStringLiteral("billing"), QStringLiteral("audit"),
                                   QStringLiteral("metrics"), QStringLiteral("archive"), QStringLiteral("scratch")};
        for (int i = 0; i < names.size(); ++i) {
            auto* c = new Connection(QUuid::createUuid(), names[i], QString(), ConnectionKind::sqlite, false, QString(),
                                     i % 2 ? home : work, nullptr);
            context->insert(c);
        }
        context->insert(new Connection(QUuid::createUuid(), QStringLiteral("ducks"), QString(), ConnectionKind::duckdb,
                                       false, QString(), work, nullptr));
        QVERIFY(!context->save());
        store.container.reset();
    }

    static ContentView* mainWindow() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* view = qobject_cast<ContentView*>(w); view && view->objectName() == QLatin1String("main"))
                return view;
        return nullptr;
    }

    void shot(const QString& name) {
        const QString dir = shotDir();
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        QApplication::processEvents();
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        QVERIFY(screen.save(
            QDir(dir).filePath(QStringLiteral("%1-%2.png").arg(++shots_, 2, 10, QLatin1Char('0')).arg(name))));
    }

    Connection* byName(ModelContext* context, const QString& name) {
        for (Connection* c : context->fetch<Connection>())
            if (c->name() == name) return c;
        return nullptr;
    }

    void steps() {
        ContentView* window = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (window = mainWindow()) && window->isVisible(); }, appDriveWait));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        UIState& ui = *window->tabFocusState();
        ModelContext* context = window->modelContext();
        QVERIFY(context);
        ConnectionTabBar* bar = window->tabBar();
        QVERIFY(ui.isMainWindowOpen());
        QCOMPARE(window->size(), ContentView::defaultWindowSize);

        // A write to a peer that closed fails with EPIPE instead of ending the process.
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ::close(pair[1]);
        errno = 0;
        QCOMPARE(::write(pair[0], "x", 1), ssize_t(-1));
        QCOMPARE(errno, EPIPE);
        ::close(pair[0]);

        // Home shows the page of the selection, with the library sidebar beside it.
        QVERIFY(!ui.activeConnectionID());
        QVERIFY(bar->homeTab()->selected());
        QCOMPARE(window->detailArea()->currentKind(), DetailArea::viewFor(ui));
        QCOMPARE(window->detailArea()->currentKind(), ViewRegistry::View::connectionList);
        QVERIFY(window->detailArea()->currentView()->isVisible());
        QCOMPARE(window->railKind(), std::optional(ViewRegistry::View::sidebar));
        QVERIFY(window->railHolder()->isVisible());
        QVERIFY(qobject_cast<SidebarView*>(window->railView()));
        shot(QStringLiteral("home"));

        // The sidebar button hides the rail and shows it again.
        QTest::mouseClick(bar->sidebarButton(), Qt::LeftButton);
        QVERIFY(!ui.isSidebarVisible());
        QVERIFY(QTest::qWaitFor([&] { return !window->railHolder()->isVisible(); }, appDriveWait));
        QVERIFY(!window->railHandle());
        shot(QStringLiteral("sidebar-hidden"));
        QTest::mouseClick(bar->sidebarButton(), Qt::LeftButton);
        QVERIFY(ui.isSidebarVisible());
        QVERIFY(QTest::qWaitFor([&] { return window->railHolder()->isVisible(); }, appDriveWait));

        // View › Hide Sidebar, then its shortcut brings the rail back.
        QMenuBar* menus = window->menuBar();
        QStringList titles;
        for (QAction* a : menus->actions()) titles << a->text();
        QCOMPARE(titles, (QStringList{"&File", "&Edit", "&View", "&Window", "&Help"}));
        auto* toggle = window->findChild<QAction*>(QStringLiteral("toggleSidebar"));
        QVERIFY(toggle);
        QCOMPARE(toggle->text(), QStringLiteral("Hide Sidebar"));
        fromMenuBar(window, QStringLiteral("View"), QStringLiteral("Hide Sidebar"));
        QVERIFY(QTest::qWaitFor([&] { return !window->railHolder()->isVisible(); }, appDriveWait));
        QCOMPARE(toggle->text(), QStringLiteral("Show Sidebar"));
        QTest::keyClick(window, Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(QTest::qWaitFor([&] { return window->railHolder()->isVisible(); }, appDriveWait));

        // Ctrl+Alt+Y opens the Activity window.
        QTest::keyClick(window, Qt::Key_Y, Qt::ControlModifier | Qt::AltModifier);
        ActivityWindow* activity = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* a = qobject_cast<ActivityWindow*>(w); a && a->isVisible()) activity = a;
                return activity != nullptr;
            },
            appDriveWait));
        shot(QStringLiteral("activity"));
        activity->close();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));

        // Ctrl+Alt+L shows the automation log in the detail area; a command recorded while it is
        // shown appears in it without opening it again.
        const std::optional<SidebarItem> beforeLog = ui.selection();
        QTest::keyClick(window, Qt::Key_L, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return window->detailArea()->currentKind() == ViewRegistry::View::automationLog &&
                       qobject_cast<AutomationLogView*>(window->detailArea()->currentView());
            },
            appDriveWait));
        auto* log = qobject_cast<AutomationLogView*>(window->detailArea()->currentView());
        QVERIFY(log->isVisible());
        const qsizetype logged = log->rows().size();
        AuditLog::insert(new AgentAuditEntry(AgentSource::mcp, QStringLiteral("drive-bot"), QStringLiteral("query"),
                                             QStringLiteral("orders"), QString(), QString(), 0, 0, 12, true,
                                             QStringLiteral("ok")),
                         context);
        QVERIFY(QTest::qWaitFor([&] { return log->rows().size() == logged + 1; }, appDriveWait));
        QCOMPARE(log->rows().first()->data().caller, QStringLiteral("drive-bot"));
        QCOMPARE(window->detailArea()->currentView(), static_cast<QWidget*>(log));
        shot(QStringLiteral("automation-log"));

        // Ctrl+Alt+R shows the automation requests, read from the shared queues.
        QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return window->detailArea()->currentKind() == ViewRegistry::View::automationRequests &&
                       qobject_cast<AutomationRequestsView*>(window->detailArea()->currentView());
            },
            appDriveWait));
        auto* inbox = qobject_cast<AutomationRequestsView*>(window->detailArea()->currentView());
        QVERIFY(inbox->isVisible());
        QCOMPARE(inbox->subtitle(), QStringLiteral("Nothing waiting on you"));
        shot(QStringLiteral("automation-requests"));
        ui.setSelection(beforeLog);
        QVERIFY(QTest::qWaitFor(
            [&] {
                const ViewRegistry::View shown = window->detailArea()->currentKind();
                return shown != ViewRegistry::View::automationLog && shown != ViewRegistry::View::automationRequests;
            },
            appDriveWait));

        // Tabs are opened through the state (the list column comes later).
        const QStringList names = {QStringLiteral("orders"),  QStringLiteral("billing"), QStringLiteral("audit"),
                                   QStringLiteral("metrics"), QStringLiteral("archive"), QStringLiteral("scratch")};
        QList<Connection*> tabs;
        for (const QString& name : names) {
            Connection* c = byName(context, name);
            QVERIFY(c);
            ui.openConnection(*c);
            tabs.append(c);
        }
        QCOMPARE(ui.openConnections(), tabs);
        QCOMPARE(ui.activeConnectionID(), std::optional(tabs.last()->id()));
        window->resize(1600, 800);
        QVERIFY(QTest::qWaitFor([&] { return bar->tabLayout().visible.size() == 6 && bar->tab(tabs[0]->id()); },
                                appDriveWait));
        QCOMPARE(window->detailArea()->currentKind(), ViewRegistry::View::databaseDetail);
        shot(QStringLiteral("six-tabs"));

        // A press on a tab brings it to the front and switches the detail area.
        QWidget* before = window->detailArea()->currentView();
        QTest::mousePress(bar->tab(tabs[1]->id()), Qt::LeftButton, {}, QPoint(6, 10));
        QTest::mouseRelease(bar->tab(tabs[1]->id()), Qt::LeftButton, {}, QPoint(6, 10));
        QCOMPARE(ui.activeConnectionID(), std::optional(tabs[1]->id()));
        QVERIFY(QTest::qWaitFor([&] { return window->detailArea()->currentView() != before; }, appDriveWait));
        QVERIFY(QTest::qWaitFor([&] { return bar->tab(tabs[1]->id()) && bar->tab(tabs[1]->id())->selected(); },
                                appDriveWait));
        QCOMPARE(window->railKind(), std::optional(ViewRegistry::View::databaseRail));
        shot(QStringLiteral("second-tab"));

        // At the minimum width two tabs move to the overflow menu.
        window->resize(ContentView::minimumWindowSize);
        QVERIFY(QTest::qWaitFor([&] { return bar->width() == 900 && bar->overflowButton(); }, appDriveWait));
        QVERIFY(QTest::qWaitFor([&] { return bar->tabLayout().overflow.size() == 2; }, appDriveWait));
        QCOMPARE(bar->tabLayout().overflow, (QList<QUuid>{tabs[4]->id(), tabs[5]->id()}));
        QCOMPARE(bar->overflowButton()->toolTip(), QStringLiteral("2 more open tabs"));
        shot(QStringLiteral("minimum-width"));

        // Picking one from the menu brings it in front.
        bool picked = false;
        QTimer::singleShot(0, this, [&] {
            QVERIFY(
                QTest::qWaitFor([&] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }, appDriveWait));
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu->isVisible());
            shot(QStringLiteral("overflow-menu"));
            QAction* scratch = nullptr;
            for (QAction* a : menu->actions())
                if (a->text().startsWith(QStringLiteral("scratch"))) scratch = a;
            QVERIFY(scratch);
            QCOMPARE(scratch->property("secondaryText").toString(), QStringLiteral("Home Lab"));
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(scratch).center());
            picked = true;
        });
        QTest::mouseClick(bar->overflowButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return picked; }, appDriveWait));
        QCOMPARE(ui.activeConnectionID(), std::optional(tabs[5]->id()));
        QVERIFY(QTest::qWaitFor([&] { return bar->tab(tabs[5]->id()) && bar->tab(tabs[5]->id())->selected(); },
                                appDriveWait));
        QCOMPARE(bar->tabLayout().overflow, (QList<QUuid>{tabs[3]->id(), tabs[4]->id()}));
        shot(QStringLiteral("picked-from-menu"));

        // The close button of the tab in front closes it.
        ConnectionTabLabel* label = bar->tabLabel(tabs[5]->id());
        QVERIFY(label && label->closeButton()->isVisible());
        QTest::mouseClick(label->closeButton(), Qt::LeftButton);
        QVERIFY(!ui.openConnections().contains(tabs[5]));
        QVERIFY(QTest::qWaitFor([&] { return !bar->tab(tabs[5]->id()); }, appDriveWait));
        shot(QStringLiteral("tab-closed"));

        // DuckDB cannot open in this build: the alert says so until OK.
        Connection* duck = byName(context, QStringLiteral("ducks"));
        QVERIFY(duck);
        ui.openConnection(*duck);
        QVERIFY(QTest::qWaitFor([&] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
                                appDriveWait));
        auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QCOMPARE(alert->text(), QStringLiteral("Can't Open DuckDB Here"));
        QCOMPARE(alert->windowModality(), Qt::WindowModal);
        QCOMPARE(alert->parentWidget(), window);
        QVERIFY(QTest::qWaitForWindowExposed(alert));
        shot(QStringLiteral("duckdb-alert"));
        QTest::mouseClick(alert->buttons().first(), Qt::LeftButton);
        QVERIFY(
            QTest::qWaitFor([&] { return window->sheets()->current() == SheetPresenter::Sheet::none; }, appDriveWait));
        QVERIFY(!ui.unsupportedConnectKind());
        QVERIFY(!ui.openConnections().contains(duck));
        shot(QStringLiteral("alert-dismissed"));

        // Every menu of the bar opens; About Orvel twice gives one About window.
        for (const QString& title : {QStringLiteral("File"), QStringLiteral("Edit"), QStringLiteral("Window")})
            fromMenuBar(window, title, QString());
        fromMenuBar(window, QStringLiteral("Help"), QStringLiteral("About Orvel"));
        AboutWindow* about = sharedAboutWindowController().window();
        QVERIFY(about);
        QVERIFY(QTest::qWaitForWindowExposed(about));
        QCOMPARE(about->windowTitle(), QStringLiteral("About Orvel"));
        // The shipped acknowledgements are listed, and the build's maker address has its button.
        QVERIFY(about->creditsLabel());
        QVERIFY(about->creditsLabel()->text().contains(QLatin1String("libssh")));
        QVERIFY(about->websiteButton());
        QCOMPARE(about->websiteButton()->text(), QStringLiteral("Visit the Orvel Website"));
        shot(QStringLiteral("about"));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        fromMenuBar(window, QStringLiteral("Help"), QStringLiteral("About Orvel"));
        int abouts = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<AboutWindow*>(w)) ++abouts;
        QCOMPARE(abouts, 1);
        QVERIFY(about->isVisible());
        about->close();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));

        // An edited query in the first tab: Ctrl+Q asks; Cancel keeps everything running.
        // The tab's view has made its session already: the edit goes into that one.
        static_cast<uistatetest::RecordingEditorSession*>(ui.editorSession(*tabs[0]))->documents = {
            {QStringLiteral("query-1"), true}};
        QCOMPARE(ui.unsavedDocumentCount(), 1);
        for (Connection* c : ui.openConnections()) savedTabs_ << c->id();
        savedFront_ = ui.activeConnectionID();
        savedSelection_ = ui.selection();
        QCOMPARE(quitAnswering(window, QStringLiteral("Cancel")),
                 QStringLiteral("1 document has unsaved changes. Unsaved changes are kept as recovery drafts, but "
                                "nothing is written to the server until you save."));
        QCoreApplication::processEvents();
        QVERIFY(window->isVisible());
        QCOMPARE(mainWindow(), window);
        QCOMPARE(ui.unsavedDocumentCount(), 1);

        // "Quit Anyway" ends the run.
        stepsDone_ = true;
        closed_ = true;
        quitAnswering(window, QStringLiteral("Quit Anyway"));
    }

    int shots_ = 0;
    QList<QUuid> savedTabs_;
    std::optional<QUuid> savedFront_;
    std::optional<SidebarItem> savedSelection_;
    bool stepsDone_ = false;
    bool closed_ = false;
};

ORVEL_QTEST_ENTRY(shell_app_drive) { return orveltest::runQtestInHome<AppDriveTest>(argc, argv); }

}  // namespace tst_app_drive

#include "tst_app_drive.moc"

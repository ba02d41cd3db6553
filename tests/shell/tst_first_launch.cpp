// The very first launch, in an empty home with the test keyring as the Secret Service: the
// window opens on Home with the library's default workspace and no tab.

#include "library/OrvelStore.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"
#include "shell/UIState.h"
#include "window/ConnectionTabBar.h"
#include "window/ContentView.h"
#include "window/DetailArea.h"
#include "window/OrvelApp.h"
#include "common/prefs/OrvelPreferences.h"
#include "shell/ui/WelcomeComponents.h"
#include "shell/ui/WelcomeWindow.h"
#include "shell/welcome/WelcomeState.h"
#include "sidebar/ui/SidebarView.h"
#include "support/Peers.h"
#include "support/TestEnv.h"
#include "main_window_support.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenuBar>
#include <QTimer>
#include <QtTest>
#include "support/QtestEntry.h"

namespace tst_first_launch {

// Drives two complete application runs in one home, one after the other, and checks what each
// brings up. Qt Test calls the slots in declaration order, and the second launch relies on the
// preference that the first one's welcome steps leave behind. Each launch queues a zero timer and
// then blocks in OrvelApp::run, so the checks execute inside the application's own event loop.
// They report back through the exit status and a local flag, which the slot tests once run
// returns.
class FirstLaunchTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        orveltest::useTestKeyring();
        // The first launch is later judged by the size of the store file, so the run has to use a
        // library on disk. A failure in initTestCase makes Qt Test skip the launches altogether.
        QVERIFY(!OrvelStore::isEphemeralRun());
        QVERIFY(!QFileInfo::exists(OrvelStore::storeURL()));
    }

    void aFirstLaunchShowsHomeWithTheDefaultWorkspaceAndNoTab() {
        bool checked = false;
        // Queued before run is entered, because run does not return until the loop ends. Capturing
        // locals by reference works since this slot's frame stays alive throughout.
        QTimer::singleShot(0, this, [&] {
            checkHome();
            // A failed QVERIFY inside checkHome returns only from that helper, so the failure is
            // read back here. It then turns into status 2, which the comparison with 0 after run
            // also rejects.
            checked = !QTest::currentTestFailed();
            QApplication::exit(checked ? 0 : 2);
        });
        QCOMPARE(OrvelApp::run(*qApp), 0);
        QVERIFY(checked);
        // The library is a file in the new home.
        QVERIFY(QFileInfo(OrvelStore::storeURL()).size() > 0);
    }

    // Runs after the first launch in the same home: the welcome was seen, so none opens.
    void aSecondLaunchShowsNoWelcome() {
        // This needs the flag left by the earlier slot, so this slot cannot be run alone in an
        // empty home.
        QVERIFY(OrvelPreferences::shared().readBool(QStringLiteral("hasSeenWelcome")));
        bool checked = false;
        QTimer::singleShot(0, this, [&] {
            QVERIFY(orveltest::shownMainWindow());
            QVERIFY(!WelcomeWindow::openWindow());
            checked = !QTest::currentTestFailed();
            QApplication::exit(checked ? 0 : 2);
        });
        QCOMPARE(OrvelApp::run(*qApp), 0);
        QVERIFY(checked);
    }

private:
    void checkHome() {
        ContentView* window = orveltest::shownMainWindow();
        QVERIFY(window);
        UIState& ui = *window->tabFocusState();
        QVERIFY(ui.openConnections().isEmpty());
        QVERIFY(!ui.activeConnectionID());
        QVERIFY(window->tabBar()->homeTab()->selected());
        QCOMPARE(window->detailArea()->currentKind(), ViewRegistry::View::connectionList);
        QVERIFY(qobject_cast<SidebarView*>(window->railView()));
        QList<Workspace*> defaults;
        for (Workspace* w : window->modelContext()->fetch<Workspace>())
            if (w->isDefault()) defaults << w;
        QCOMPARE(defaults.size(), 1);
        checkWelcome(window);
    }

    // The welcome window opens in front of the main window; "Start using Orvel" finishes it, and
    // the Help menu opens it again.
    void checkWelcome(ContentView* window) {
        QTRY_VERIFY(WelcomeWindow::openWindow() && WelcomeWindow::openWindow()->isVisible());
        WelcomeWindowFrame* welcome = WelcomeWindow::openWindow();
        QTRY_COMPARE(QApplication::activeWindow(), welcome);
        QCOMPARE(welcome->size(), QSize(720, 560));
        // Skipping leads to the page whose primary button carries the finishing text checked
        // below.
        welcome->rootView()->skipButton()->click();
        WelcomePrimaryButton* start = welcome->rootView()->bottomBar()->primaryButton();
        QCOMPARE(start->text(), QStringLiteral("Start using Orvel"));
        start->click();
        QVERIFY(!WelcomeWindow::openWindow());
        QVERIFY(OrvelPreferences::shared().defaults().boolValue(QStringLiteral("hasSeenWelcome")));
        QAction* item = nullptr;
        // Menu bar entries without a submenu are passed over, since menu() is null for them.
        for (QAction* menu : window->menuBar()->actions())
            if (menu->menu())
                for (QAction* a : menu->menu()->actions())
                    if (a->text() == QStringLiteral("Welcome to Orvel")) item = a;
        QVERIFY(item);
        QVERIFY(item->isEnabled());
        item->trigger();
        QVERIFY(WelcomeWindow::openWindow());
        // Although the earlier pass was skipped to its end, the reopened welcome starts at step 1
        // again.
        QCOMPARE(WelcomeWindow::openWindow()->rootView()->state()->step(), 1);
        WelcomeWindow::openWindow()->close();
        QTRY_VERIFY(!WelcomeWindow::openWindow());
    }
};

ORVEL_QTEST_ENTRY(shell_first_launch) { return orveltest::runQtestInHome<FirstLaunchTest>(argc, argv); }

}  // namespace tst_first_launch

#include "tst_first_launch.moc"

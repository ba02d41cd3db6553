// The very first launch, in an empty home with the test keyring as the Secret Service: the
// window opens on Home with the library's default workspace and no tab.

#include "library/OrvelStore.h"
#include "library/Workspace.h"
#include "library/store/ModelContext.h"
#include "shell/UIState.h"
#include "window/ConnectionTabBar.h"
#include "window/ContentView.h"
#include "window/DetailArea.h"
#include "window/OrvelApp.h"
#include "sidebar/ui/SidebarView.h"
#include "support/Peers.h"
#include "support/TestEnv.h"
#include "main_window_support.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QtTest>
#include "support/QtestEntry.h"

namespace tst_first_launch {

class FirstLaunchTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        orveltest::useTestKeyring();
        QVERIFY(!OrvelStore::isEphemeralRun());
        QVERIFY(!QFileInfo::exists(OrvelStore::storeURL()));
    }

    void aFirstLaunchShowsHomeWithTheDefaultWorkspaceAndNoTab() {
        bool checked = false;
        QTimer::singleShot(0, this, [&] {
            checkHome();
            checked = !QTest::currentTestFailed();
            QApplication::exit(checked ? 0 : 2);
        });
        QCOMPARE(OrvelApp::run(*qApp), 0);
        QVERIFY(checked);
        // The library is a file in the new home.
        QVERIFY(QFileInfo(OrvelStore::storeURL()).size() > 0);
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
    }
};

ORVEL_QTEST_ENTRY(shell_first_launch) { return orveltest::runQtestInHome<FirstLaunchTest>(argc, argv); }

}  // namespace tst_first_launch

#include "tst_first_launch.moc"

#include "common/prefs/OrvelPreferences.h"
#include "library/OrvelStore.h"
#include "shell/UIState.h"
#include "window/ContentView.h"
#include "window/OrvelApp.h"
#include "support/TestEnv.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QTimer>
#include <QtTest>
#include "support/QtestEntry.h"

namespace tst_mainwindow {

class MainWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The app opens its main window and the process's loop ends with status 0 when it closes.
    void runEndsCleanlyWhenTheWindowCloses() {
        QTimer::singleShot(0, [] {
            QWidget* main = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("main") && w->isVisible()) main = w;
            // Without a window nothing would end the loop: end it with a status the check below fails on.
            if (!main) return QApplication::exit(2);
            QTimer::singleShot(50, main, &QWidget::close);
        });
        QCOMPARE(OrvelApp::run(*qApp), 0);
#ifdef ORVEL_TEST_ON_DISK
        // The local library is a file that outlives the run.
        QVERIFY(!OrvelStore::isEphemeralRun());
        QVERIFY(QFileInfo(OrvelStore::storeURL()).size() > 0);
#endif
    }

    void quitActionClosesTheWindow() {
        UIState ui;
        ContentView w(ui, nullptr, OrvelPreferences::shared().defaults());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QAction* quit = nullptr;
        for (QAction* menu : w.menuBar()->actions())
            for (QAction* a : menu->menu()->actions())
                if (a->shortcut() == QKeySequence(QStringLiteral("Ctrl+Q"))) quit = a;
        QVERIFY(quit);
        quit->trigger();
        QVERIFY(!w.isVisible());
    }
};

ORVEL_QTEST_ENTRY(shell_mainwindow) {
    orveltest::isolateHome();
#ifndef ORVEL_TEST_ON_DISK
    qputenv("ORVEL_EPHEMERAL_STORE", "");
#endif
    QApplication app(argc, argv);
    MainWindowTest t;
    const int rc = QTest::qExec(&t, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

}  // namespace tst_mainwindow

#include "tst_mainwindow.moc"

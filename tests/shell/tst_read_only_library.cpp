// The app started for real on a library whose folder cannot be written (a read-only mount, so
// root is held to it too): the window shows the library that is there, says in its banner that
// it is open read-only and why, refuses a deletion in plain words with the connection still
// listed, and a second launch reaches it through the lock it keeps in the cache folder. The
// store's files are the same bytes afterwards.

#include "../library/store_support.h"
#include "library/records/Connection.h"
#include "library/OrvelStore.h"
#include "library/records/SidebarItem.h"
#include "shell/UIState.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"
#include "sidebar/ConnectionListModel.h"
#include "sidebar/ui/ConnectionListView.h"
#include "sidebar/ui/RecoveryBanners.h"
#include "window/ContentView.h"
#include "window/InstanceBeacon.h"
#include "window/OrvelApp.h"
#include "support/ReadOnlyMount.h"
#include "support/TestEnv.h"
#include "main_window_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <memory>
#include "support/QtestEntry.h"

namespace tst_read_only_library {

namespace {

QList<QByteArray> storeBytes(const QString& path) {
    QList<QByteArray> out;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile f(path + QLatin1String(suffix));
        out.append(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
    }
    return out;
}

}  // namespace

class ReadOnlyLibraryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY(!OrvelStore::isEphemeralRun());
        // An earlier launch left a library with a connection in the default workspace and a
        // second workspace.
        const QString path = OrvelStore::storeURL();
        StoreError error;
        auto container = ModelContainer::open(storetest::fullSchema(), StoreConfiguration::file(path), &error);
        QVERIFY2(container, qPrintable(error.description()));
        ModelContext* context = container->mainContext();
        QVERIFY(!OrvelStore::ensureDefaultWorkspace(context));
        context->insert(new Connection(QUuid::createUuid(), QStringLiteral("db1"), QString(), ConnectionKind::postgres,
                                       false, QString(), OrvelStore::defaultWorkspace(context), nullptr));
        context->insert(new Workspace(QUuid::createUuid(), QStringLiteral("Servers"), false, 2));
        QVERIFY(!context->save());
    }

    void aReadOnlyFolderShowsTheLibraryAndRefusesChanges() {
        const QString path = OrvelStore::storeURL();
        const QStringList files = QDir(OrvelStore::storeFolder()).entryList(QDir::Files);
        const QList<QByteArray> bytes = storeBytes(path);
        {
            orveltest::ReadOnlyMount readOnly(OrvelStore::storeFolder());
            if (!readOnly.isMounted())
                QSKIP(qPrintable(QStringLiteral("no read-only mount here: ") + readOnly.error()));
            bool checked = false;
            QTimer::singleShot(0, this, [&] {
                checkWindow();
                checked = !QTest::currentTestFailed();
                QApplication::exit(checked ? 0 : 2);
            });
            QCOMPARE(OrvelApp::run(*qApp), 0);
            QVERIFY(checked);
        }
        QCOMPARE(QDir(OrvelStore::storeFolder()).entryList(QDir::Files), files);
        QVERIFY(storeBytes(path) == bytes);
    }

private:
    void checkWindow() {
        ContentView* window = orveltest::shownMainWindow();
        QVERIFY(window);

        // The banner says what happened and why.
        StoreRecoveryBanner* banner = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                banner = window->findChild<StoreRecoveryBanner*>();
                return banner && banner->isVisible();
            },
            10000));
        QCOMPARE(banner->titleLabel()->text(), QStringLiteral("Your library is open read-only"));
        QCOMPARE(banner->detailLabel()->text(),
                 QStringLiteral("The library folder cannot be written, so your workspaces and connections are shown as "
                                "they are and no change can be saved. Make the folder writable and relaunch to make "
                                "changes. (") +
                     OrvelStore::storeFolder() + QStringLiteral(": Read-only file system)"));

        // The library is there: both workspaces, and the connection in the list.
        ModelContext* context = window->modelContext();
        QStringList workspaces;
        for (Workspace* w : context->fetch<Workspace>()) workspaces << w->name();
        QCOMPARE(workspaces, QStringList({QStringLiteral("Default Workspace"), QStringLiteral("Servers")}));
        // The default workspace picked in the sidebar lists its connection.
        window->tabFocusState()->setSelection(SidebarItem::workspace(OrvelStore::defaultWorkspace(context)->id()));
        ConnectionListView* list = nullptr;
        Connection* db1 = nullptr;
        auto listed = [&] {
            db1 = nullptr;
            for (ConnectionListView* v : window->findChildren<ConnectionListView*>()) {
                if (!v->isVisible()) continue;
                for (int row = 0; row < v->listModel()->rowCount(); ++row)
                    if (Connection* c = v->listModel()->connectionAt(row); c && c->name() == QStringLiteral("db1")) {
                        list = v;
                        db1 = c;
                    }
            }
            return db1 != nullptr;
        };
        QVERIFY(QTest::qWaitFor(listed, 10000));

        // A deletion is refused in plain words; the connection stays.
        list->deleteConnection(db1);
        QMessageBox* alert = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                alert = list->findChild<QMessageBox*>(QStringLiteral("deleteFailed"));
                return alert && alert->isVisible();
            },
            5000));
        QCOMPARE(alert->text(), QStringLiteral("Couldn't Delete Connection"));
        QCOMPARE(alert->informativeText(), QStringLiteral("the library is open read-only, so changes cannot be saved"));
        alert->accept();
        QVERIFY(!context->hasChanges());
        QVERIFY(listed());

        // A second launch finds the library held and reaches this window to raise it.
        const OrvelStore::InstanceLock second = OrvelStore::lockLibrary();
        QVERIFY(!second.file);
        QVERIFY(second.heldElsewhere);
        QVERIFY(
            second.beaconPath.startsWith(QDir::cleanPath(qEnvironmentVariable("XDG_CACHE_HOME")) + QLatin1Char('/')));
        QFuture<bool> asked =
            QtConcurrent::run([path = second.beaconPath] { return InstanceBeacon::askToRaise(path, 10000); });
        QVERIFY(QTest::qWaitFor([&] { return asked.isFinished(); }, 15000));
        QVERIFY(asked.result());
    }
};

ORVEL_QTEST_ENTRY(shell_read_only_library) {
    orveltest::isolateHome();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // No keyring is reached from here.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvel-test-bus");
    QApplication app(argc, argv);
    ReadOnlyLibraryTest t;
    const int rc = QTest::qExec(&t, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

}  // namespace tst_read_only_library

#include "tst_read_only_library.moc"

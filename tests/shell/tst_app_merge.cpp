// The app started for real on a library file holding two default workspaces (as a second
// machine's copy of the library would bring): the start-up merge leaves the older one, which the
// sidebar shows once with the younger one's connection in it, and the default workspace's own
// steps run after the merge (the orphaned connection lands in the workspace that stays).

#include "../library/store_support.h"
#include "library/records/Connection.h"
#include "library/OrvelStore.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"
#include "sidebar/SidebarModel.h"
#include "sidebar/ui/SidebarView.h"
#include "window/ContentView.h"
#include "window/OrvelApp.h"
#include "support/TestEnv.h"
#include "main_window_support.h"

#include <QApplication>
#include <QTimer>
#include <QtTest>

#include "support/QtestEntry.h"

namespace tst_app_merge {

namespace {

// Every row text of the sidebar's tree.
QStringList rowTexts(const QAbstractItemModel* model, const QModelIndex& parent = QModelIndex()) {
    // Walks depth-first, each row before its children, and keeps duplicates, so a caller can count
    // how often a text is shown.
    QStringList out;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        out << index.data(Qt::DisplayRole).toString();
        out << rowTexts(model, index);
    }
    return out;
}

}  // namespace

// Qt Test runs initTestCase() first, which writes the library; the test slot then starts the app
// on it. keptId_ carries the expected survivor from one to the other.
class AppMergeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        const QString path = OrvelStore::storeURL();
        StoreError error;
        auto container = ModelContainer::open(storetest::fullSchema(), StoreConfiguration::file(path), &error);
        QVERIFY2(container, qPrintable(error.description()));
        ModelContext* context = container->mainContext();
        // Both dates lie in the past: the older workspace is ten days old, the younger nine.
        const QDateTime t = QDateTime::currentDateTimeUtc().addDays(-10);
        auto* older = new Workspace(QUuid::createUuid(), QStringLiteral("Default Workspace"), true, 3);
        older->setCreatedAt(t);
        auto* younger = new Workspace(QUuid::createUuid(), QStringLiteral("Default Workspace"), true, 3);
        younger->setCreatedAt(t.addDays(1));
        // The younger goes in first, so a merge that kept the first inserted instead of the older
        // would fail the id check in checkWindow().
        context->insert(younger);
        context->insert(older);
        context->insert(new Connection(QUuid::createUuid(), QStringLiteral("from-the-copy"), QString(),
                                       ConnectionKind::postgres, false, QString(), younger, nullptr));
        context->insert(new Connection(QUuid::createUuid(), QStringLiteral("orphan"), QString(),
                                       ConnectionKind::postgres, false, QString(), nullptr, nullptr));
        // save() gives back an error, so a false value means success.
        QVERIFY(!context->save());
        keptId_ = older->id();
    }

    void theSidebarShowsOneDefaultWorkspace() {
        bool checked = false;
        // The timer can fire only once run() spins the event loop. Capturing by reference holds
        // because run() blocks this function until exit() is called.
        QTimer::singleShot(0, this, [&] {
            checkWindow();
            // A failed QVERIFY only returns from checkWindow(), so the test's state is asked here
            // and turned into exit status 2.
            checked = !QTest::currentTestFailed();
            QApplication::exit(checked ? 0 : 2);
        });
        QCOMPARE(OrvelApp::run(*qApp), 0);
        // Catches a run that ended with status 0 before the timer's checks took place.
        QVERIFY(checked);
    }

private:
    void checkWindow() {
        ContentView* window = orveltest::shownMainWindow();
        QVERIFY(window);
        ModelContext* context = window->modelContext();
        const QList<Workspace*> workspaces = context->fetch<Workspace>();
        QCOMPARE(workspaces.size(), 1);
        QCOMPARE(workspaces.first()->id(), keptId_);
        QStringList names;
        for (Connection* c : workspaces.first()->connections()) names << c->name();
        // Sorted so that the order in which the workspace yields its connections does not matter.
        names.sort();
        QCOMPARE(names, QStringList({QStringLiteral("from-the-copy"), QStringLiteral("orphan")}));
        // The merge and the adoption of the orphan must already be saved, not just pending in the
        // context.
        QVERIFY(!context->hasChanges());

        auto* sidebar = qobject_cast<SidebarView*>(window->railView());
        QVERIFY(sidebar);
        QVERIFY(QTest::qWaitFor(
            [&] { return rowTexts(sidebar->model()).contains(QStringLiteral("Default Workspace")); }, 10000));
        // The wait above is also satisfied by two such rows, so the exact count is checked
        // separately.
        QCOMPARE(rowTexts(sidebar->model()).count(QStringLiteral("Default Workspace")), 1);
    }

    QUuid keptId_;
};

ORVEL_QTEST_ENTRY(shell_app_merge) {
    // Comes before anything asks for the store's path, so that the library is written under the
    // isolated home.
    orveltest::isolateHome();
    // QApplication reads the platform when constructed, so this must precede it; a value set by
    // the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // No keyring is reached from here.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvel-test-bus");
    QApplication app(argc, argv);
    AppMergeTest t;
    // The result is held so that the home is cleaned up after a failure too.
    const int rc = QTest::qExec(&t, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

}  // namespace tst_app_merge

#include "tst_app_merge.moc"

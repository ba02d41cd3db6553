// The workspace scan sheet as a person reaches it: the app started through OrvelApp::run, File ›
// New Workspace…, a name and a root folder chosen in the editor, Create; the scan sheet comes up
// over the editor, scans the project (a git repository on main and a .env with a database URL
// and a loose secret) and offers the repository and the database ticked; the secret is ticked and
// unticked again; Add puts the two into the new workspace, whose list then shows them.
#include "library/records/Workspace.h"
#include "security/MemorySecretBackend.h"
#include "shell/UIState.h"
#include "sidebar/ConnectionListModel.h"
#include "sidebar/ui/ConnectionListView.h"
#include "sidebar/ui/WorkspaceEditorSheet.h"
#include "support/AppDrive.h"
#include "window/OrvelApp.h"
#include "window/SheetPresenter.h"
#include "workspace/ui/WorkspaceScanSheet.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "support/QtestEntry.h"

namespace tst_scan_sheet_drive {

namespace {

constexpr int driveWait = 60000;

// Creates missing parent folders first, so a path such as proj/.git/HEAD works in an empty
// directory. True means the file opened and write accepted all the bytes; the file is closed when
// f goes out of scope, so its content is on disk once the call returns.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Finds an entry by visible titles. The mnemonic ampersand is stripped from a copy of the menu's
// title, so "&File" matches "File", while the entry's own text has to match exactly. Null when no
// menu or entry fits, which the caller checks before triggering it.
QAction* menuItem(QMenuBar* bar, const QString& menuTitle, const QString& text) {
    for (QAction* top : bar->actions()) {
        if (top->text().remove(QLatin1Char('&')) != menuTitle || !top->menu()) continue;
        for (QAction* a : top->menu()->actions())
            if (a->text() == text) return a;
    }
    return nullptr;
}

}  // namespace

// The test runner calls initTestCase first, which fills project_ with the folder to be scanned.
// The test slot then runs the whole app and drives it from steps(), which sets stepsDone_ on its
// last line.
class ScanSheetDriveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // Set before the library is opened and before the app starts, so both run with the
        // in-memory backend.
        KeychainStore::setBackend(std::make_shared<MemorySecretBackend>());
        OrvelStore::OpenedStore store = orveltest::openDriveLibrary();
        QVERIFY(store.container && !store.container->isInMemory());
        // The test's own container is released here, before OrvelApp::run starts the app.
        store.container.reset();
        QVERIFY(dir_.isValid());
        // Symbolic links are resolved because the chosen root is later compared with this path
        // character by character. The temporary directory is resolved before "/proj" is appended,
        // since canonicalPath gives an empty string for a path that does not exist yet.
        project_ = QDir(dir_.path()).canonicalPath() + "/proj";
        QVERIFY(writeFile(project_ + "/.git/HEAD", "ref: refs/heads/main\n"));
        // The first line yields the database and the second the loose secret. With the repository
        // above, that makes the three items the sheet reports.
        QVERIFY(
            writeFile(project_ + "/.env", "DATABASE_URL=postgres://app:pw@db:5433/shop\nSTRIPE_SECRET_KEY=abcdef\n"));
    }

    void aNewWorkspaceGetsWhatItsFolderScanFound() {
        bool done = false;
        // The timer fires once the app's event loop runs, because run() blocks until exit() is
        // called. Capturing locals by reference works since run() returns before they go out of
        // scope.
        QTimer::singleShot(0, this, [&] {
            // A failing QVERIFY returns from steps() alone. The lines after it still run, so the
            // app quits on a failure too; done then says the timer fired, and stepsDone_ that no
            // check stopped the steps early.
            steps();
            done = true;
            if (ContentView* w = orveltest::driveMainWindow()) w->close();
            QApplication::exit(0);
        });
        QCOMPARE(OrvelApp::run(*qApp), 0);
        QVERIFY(done);
        QVERIFY(stepsDone_);
    }

private:
    void steps() {
        ContentView* window = nullptr;
        QVERIFY(
            QTest::qWaitFor([&] { return (window = orveltest::driveMainWindow()) && window->isVisible(); }, driveWait));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->resize(1500, 900);
        auto* bar = window->findChild<QMenuBar*>();
        QVERIFY(bar);
        QAction* newWorkspace = menuItem(bar, QStringLiteral("File"), QStringLiteral("New Workspace…"));
        QVERIFY(newWorkspace && newWorkspace->isEnabled());
        newWorkspace->trigger();
        WorkspaceEditorSheet* editor = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The cast gives null for no dialog or one of another type, so polling goes on
                // until the editor itself is up.
                editor = qobject_cast<WorkspaceEditorSheet*>(window->sheets()->currentDialog());
                return editor && editor->isVisible();
            },
            driveWait));
        QTest::keyClicks(editor->nameField(), QStringLiteral("Shop"));
        // The folder panel stands in for the system's directory chooser.
        editor->setFolderPanel([this](const FolderPanelRequest&) { return std::optional<QString>(project_); });
        QTest::mouseClick(editor->rootChooseButton(), Qt::LeftButton);
        QCOMPARE(editor->rootField()->text(), project_);
        QVERIFY(editor->confirmButton()->isEnabled());
        QTest::mouseClick(editor->confirmButton(), Qt::LeftButton);

        // The scan sheet over the editor, after the workspace was saved.
        WorkspaceScanSheet* scan = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] { return (scan = qobject_cast<WorkspaceScanSheet*>(editor->scanSheet())) && scan->isVisible(); },
            driveWait));
        QCOMPARE(scan->parentWidget(), editor);
        QVERIFY(QTest::qWaitFor([&] { return scan->state()->result().has_value(); }, driveWait));
        // Events posted while the result came in are delivered here, before the sheet's texts are
        // read.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(scan->headerSentence()->text(),
                 QStringLiteral("Found 3 items under proj. Choose what to add to “Shop”."));
        // Three were found but two are ticked: the secret starts out unticked.
        QCOMPARE(scan->footerText()->text(), QStringLiteral("2 selected"));
        QCOMPARE(scan->addButton()->text(), QStringLiteral("Add 2 items"));
        // The loose secret is chosen and left out again by clicking its row.
        QCOMPARE(scan->state()->secretFindings().size(), 1);
        const QUuid secret = scan->state()->secretFindings().first().id;
        // Looks the row up afresh on each call, by finding id and not by pointer, because a click
        // may replace the row widgets and leave an old pointer dangling.
        const auto secretRow = [&]() -> QPushButton* {
            for (QPushButton* row : scan->findingList()->findChildren<QPushButton*>(QStringLiteral("findingRow")))
                if (row->property("findingId").toUuid() == secret && row->isVisible()) return row;
            return nullptr;
        };
        QVERIFY(secretRow());
        QTest::mouseClick(secretRow(), Qt::LeftButton);
        QCOMPARE(scan->addButton()->text(), QStringLiteral("Add 3 items"));
        // Objects waiting for deleteLater are destroyed now. Inside this nested call they could
        // otherwise linger, and the search below might meet a row that is on its way out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(QTest::qWaitFor([&] { return secretRow() != nullptr; }, driveWait));
        QTest::mouseClick(secretRow(), Qt::LeftButton);
        QCOMPARE(scan->addButton()->text(), QStringLiteral("Add 2 items"));
        // Closing may destroy the sheets while the wait below still polls them. A QPointer turns
        // null then, so a destroyed sheet and a hidden one both count as closed.
        QPointer<WorkspaceScanSheet> scanAlive(scan);
        QPointer<WorkspaceEditorSheet> editorAlive(editor);
        QTest::mouseClick(scan->addButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return (!scanAlive || !scanAlive->isVisible()) && (!editorAlive || !editorAlive->isVisible()) &&
                       window->sheets()->current() == SheetPresenter::Sheet::none;
            },
            driveWait));

        // The new workspace holds the repository and the database, selected in the sidebar, its
        // list showing both.
        Workspace* made = nullptr;
        for (Workspace* w : window->modelContext()->fetch<Workspace>())
            if (w->name() == QStringLiteral("Shop")) made = w;
        QVERIFY(made);
        QCOMPARE(made->rootFolderPath(), std::optional(project_));
        QStringList kinds;
        for (Connection* c : window->modelContext()->fetch<Connection>()) {
            // Checked for every connection in the context, so one that landed outside the new
            // workspace fails the test as well.
            QCOMPARE(c->workspace(), made);
            kinds << displayName(c->kind());
        }
        kinds.sort();
        QStringList expected{displayName(ConnectionKind::gitRepository), displayName(ConnectionKind::postgres)};
        // Both sides are sorted, so neither the fetch order nor the wording of the display names
        // matters.
        expected.sort();
        QCOMPARE(kinds, expected);
        QCOMPARE(window->tabFocusState()->selection(), std::optional(SidebarItem::workspace(made->id())));
        auto* list = window->findChild<ConnectionListView*>();
        QVERIFY(list);
        QStringList listed;
        const bool bothListed = QTest::qWaitFor(
            [&] {
                // Emptied on each poll; otherwise names from earlier polls would pile up and the
                // comparison could not succeed.
                listed.clear();
                for (int row = 0; row < list->listModel()->rowCount(); ++row)
                    if (Connection* c = list->listModel()->connectionAt(row)) listed << displayName(c->kind());
                listed.sort();
                return listed == expected;
            },
            driveWait);
        QVERIFY2(bothListed, qPrintable(listed.join(u',')));
        stepsDone_ = true;
    }

    QTemporaryDir dir_;
    QString project_;
    bool stepsDone_ = false;
};

ORVEL_QTEST_ENTRY(workspace_scan_sheet_drive) { return orveltest::runQtestInHome<ScanSheetDriveTest>(argc, argv); }

}  // namespace tst_scan_sheet_drive

#include "tst_scan_sheet_drive.moc"

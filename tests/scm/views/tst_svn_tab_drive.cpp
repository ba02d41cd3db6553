// A Subversion tab reached as a person reaches it: through OrvelApp::run and its own
// registration, a working-copy connection of the library opens its view in the main window's
// detail area, lists the changed file ticked for the commit and commits it with Ctrl+Return.
// Then a conflict from a second copy: "Resolve Conflicts…" from the file's row opens its merge
// window, and the saved merge is read back by the tab.

#include "automation/approvals/AgentAuditEntry.h"
#include "compare/ui/merge/MergeView.h"
#include "compare/ui/merge/MergeWindow.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "library/LibrarySchema.h"
#include "library/OrvelStore.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "scm/SVNEngine.h"
#include "scm/SVNTabModel.h"
#include "scm/ui/SVNChangesList.h"
#include "scm/ui/SVNCommitBox.h"
#include "scm/ui/SVNWorkingCopyView.h"
#include "security/KeychainStore.h"
#include "security/MemorySecretBackend.h"
#include "shell/UIState.h"
#include "support/AppDrive.h"
#include "support/WelcomeSeen.h"
#include "support/TestEnv.h"
#include "telemetry/activity/ActivityEvent.h"
#include "window/ContentView.h"
#include "window/DetailArea.h"
#include "window/OrvelApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include "support/QtestEntry.h"

namespace tst_svn_tab_drive {

namespace {

// Milliseconds, and an upper limit only: qWaitFor returns as soon as its condition holds.
constexpr int driveWait = 60000;

// Returns null while no top-level ContentView named "main" exists, so steps() can poll it during
// start-up.
ContentView* mainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* view = qobject_cast<ContentView*>(w); view && view->objectName() == QLatin1String("main"))
            return view;
    return nullptr;
}

// The real svn, to its end; its standard output.
QByteArray svn(const QStringList& args, const QString& folder, bool* ok = nullptr) {
    QProcess p;
    p.setWorkingDirectory(folder);
    // With --non-interactive and the closed input below, svn can't stop at a question. That
    // matters because the wait has no time limit.
    p.start(SVNEngine::findTool().value_or(QStringLiteral("svn")), args + QStringList{"--non-interactive"});
    p.closeWriteChannel();
    // A tool that fails to start, crashes or exits with a non-zero code gives false here. Callers
    // that pass no ok pointer see only the output.
    const bool ended = p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok) *ok = ended;
    return p.readAllStandardOutput();
}

// False also on a short write. The file is closed when f goes out of scope, so svn, started
// afterwards, reads the full text.
bool writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// A file that can't be opened reads as empty, the same as an empty one, so callers compare against
// text they expect.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class SVNTabDriveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        orveltest::markWelcomeSeen();
        QVERIFY(dir_.isValid());
        // Set before OrvelApp::run, so the in-memory backend is already in place when the app
        // starts.
        KeychainStore::setBackend(std::make_shared<MemorySecretBackend>());
        const QString base = QDir(dir_.path()).canonicalPath();
        bool ok = false;
        QProcess::execute(QStringLiteral("svnadmin"), {QStringLiteral("create"), base + "/repo"});
        url_ = "file://" + base + "/repo";
        wc_ = base + "/wc";
        other_ = base + "/other";
        svn({"checkout", "-q", url_, wc_}, base, &ok);
        QVERIFY(ok);
        QVERIFY(writeFile(wc_ + "/notes.txt", "one\n"));
        svn({"add", "-q", "notes.txt"}, wc_, &ok);
        QVERIFY(ok);
        svn({"commit", "-q", "-m", "first"}, wc_, &ok);
        QVERIFY(ok);
        // Edited after the commit, so the working copy holds exactly one change when the app
        // opens: the "1 changed" and "Commit 1 File" that steps() looks for.
        QVERIFY(writeFile(wc_ + "/notes.txt", "two\n"));
        writeLibrary();
    }

    void theSubversionTabIsRealInTheWindow() {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("symbol catalogue: no drawing")));
        bool done = false;
        // Queued before the app starts, so it fires once the event loop inside OrvelApp::run is
        // turning. A failed QVERIFY returns from steps() alone, so the lines after it still close
        // the window and end the loop; otherwise a failure would leave run() waiting.
        QTimer::singleShot(0, this, [&] {
            steps();
            done = true;
            if (ContentView* w = mainWindow()) w->close();
            QApplication::exit(0);
        });
        QCOMPARE(OrvelApp::run(*qApp), 0);
        QVERIFY(done);
        // done shows only that the timer fired. stepsDone_ is set on the last line of steps(), so
        // it also proves that no check cut the steps short.
        QVERIFY(stepsDone_);
    }

private:
    // Has to happen before OrvelApp::run, since the window is expected to find this connection in
    // its library. The id is kept because steps() looks the record up again in the window's own
    // context.
    void writeLibrary() {
        const std::optional<QUuid> id =
            orveltest::storeLocalConnection(ConnectionKind::svnWorkingCopy, QStringLiteral("notes copy"), wc_);
        QVERIFY(id);
        copyID_ = *id;
    }

    void steps() {
        ContentView* window = nullptr;
        // The assignment inside the condition keeps the window found by the last poll, so it is
        // non-null once the wait succeeds.
        QVERIFY(QTest::qWaitFor([&] { return (window = mainWindow()) && window->isVisible(); }, driveWait));
        UIState& ui = *window->tabFocusState();
        ModelContext* context = window->modelContext();
        QVERIFY(context);
        Connection* copy = nullptr;
        // The record is taken from the window's context and not from the one that wrote it, so
        // openConnection gets an object belonging to the running app.
        for (Connection* c : context->fetch<Connection>())
            if (c->id() == copyID_) copy = c;
        QVERIFY(copy);
        ui.openConnection(*copy);
        QVERIFY(QTest::qWaitFor(
            [&] { return window->detailArea()->currentKind() == ViewRegistry::View::svnWorkingCopy; }, driveWait));
        auto* view = qobject_cast<SVNWorkingCopyView*>(window->detailArea()->currentView());
        QVERIFY(view);
        QVERIFY(view->isVisible());
        // Compares pointers: the view must show the very model that UIState returns for this
        // connection, not a second one with equal contents.
        QCOMPARE(static_cast<TabModel*>(view->model()), ui.svnModel(*copy));
        // The list and its labels are read only after the changes page is the current one, which
        // marks the end of the first load.
        QVERIFY(QTest::qWaitFor([&] { return view->content()->currentWidget() == view->changesSplit(); }, driveWait));
        SVNTabModel* model = view->model();
        SVNChangesList* list = view->changesList();
        QCOMPARE(list->countLabel()->text(), QStringLiteral("1 changed"));
        QWidget* row = list->rowWidget(QStringLiteral("notes.txt"));
        QVERIFY(row);
        QVERIFY(row->findChild<QCheckBox*>(QStringLiteral("include"))->isChecked());

        SVNCommitBox* box = list->commitBox();
        // A real click gives the editor its focus, so the typing and Ctrl+Return below take the
        // same route as a person's input.
        QTest::mouseClick(box->editor()->viewport(), Qt::LeftButton);
        QVERIFY(box->editor()->hasFocus());
        QTest::keyClicks(box->editor(), QStringLiteral("Second"));
        QCOMPARE(box->commitButton()->text(), QStringLiteral("Commit 1 File"));
        QVERIFY(box->commitButton()->isEnabled());
        QTest::keyClick(box->editor(), Qt::Key_Return, Qt::ControlModifier);
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         // Asks the repository rather than the tab. The range HEAD:1 runs from
                         // newest to oldest and the limit is 1, so after this commit it yields r2
                         // with the message "Second"; before it, r1 with "first".
                         return svn({"log", "-l", "1", "-q", "--xml", "-r", "HEAD:1"}, wc_).isEmpty() == false &&
                                svn({"log", "-l", "1", "-r", "HEAD:1"}, wc_).contains("Second");
                     },
                     driveWait),
                 qPrintable(model->actionError().value_or(QStringLiteral("no error"))));
        // The repository can show the revision before the tab has reloaded, so the list needs a
        // wait of its own.
        QVERIFY(QTest::qWaitFor([&] { return list->countLabel()->text() == QStringLiteral("0 changed"); }, driveWait));
        QVERIFY(view->reportTitle()->text().startsWith(QStringLiteral("Committed revision ")));
        mergeSteps(view);
        // A failed check in mergeSteps returns only from that method. Without this test stepsDone_
        // would be set all the same.
        if (QTest::currentTestFailed()) return;
        stepsDone_ = true;
    }

    // Builds a conflict from two copies at r2, where the file reads "two". The second copy commits
    // "theirs" as r3, the first changes the same line to "ours", and its update then can't merge
    // the two.
    void mergeSteps(SVNWorkingCopyView* view) {
        bool ok = false;
        svn({"checkout", "-q", url_, other_}, wc_, &ok);
        QVERIFY(ok);
        QVERIFY(writeFile(other_ + "/notes.txt", "theirs\n"));
        svn({"commit", "-q", "-m", "theirs"}, other_, &ok);
        QVERIFY(ok);
        QVERIFY(writeFile(wc_ + "/notes.txt", "ours\n"));
        // Postponing leaves the conflict markers in the file and the entry marked as conflicted,
        // which is the state the tab has to offer a merge for.
        svn({"update", "-q", "--accept", "postpone"}, wc_, &ok);
        QVERIFY(ok);
        const QString file = wc_ + "/notes.txt";
        // The conflicting line is the only one in the file, so the marker stands at its very
        // start.
        QVERIFY(readFile(file).startsWith("<<<<<<< .mine"));

        SVNTabModel* model = view->model();
        model->refresh();
        SVNChangesList* list = view->changesList();
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The order of these tests matters. Entries are searched only once loading has
                // ended and the row exists, because the result of find_if is dereferenced
                // directly.
                return !model->loading() && list->rowOf(QStringLiteral("notes.txt")) &&
                       SVNChangesList::isConflicted(
                           *std::find_if(model->entries().begin(), model->entries().end(),
                                         [](const SVNStatusEntry& e) { return e.path == QLatin1String("notes.txt"); }));
            },
            driveWait));
        QTreeWidgetItem* item = list->rowOf(QStringLiteral("notes.txt"));
        // The row is scrolled into view first, as visualItemRect gives a position in the viewport
        // and the menu request below uses its centre.
        list->list()->scrollToItem(item);
        Q_EMIT list->list()->customContextMenuRequested(list->list()->visualItemRect(item).center());
        QVERIFY(QTest::qWaitFor([&] { return list->shownMenu() && list->shownMenu()->isVisible(); }, driveWait));
        QMenu* menu = list->shownMenu();
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Resolve Conflicts…"));
        menu->actions().first()->trigger();
        menu->close();
        QCOMPARE(MergeWindow::openControllers().size(), 1);
        MergeWindowFrame* merge = MergeWindow::openControllers().first()->window();
        QVERIFY(QTest::qWaitForWindowExposed(merge));
        // Qt keeps the "[*]" placeholder for the modified mark in windowTitle(), so it is taken
        // out before comparing.
        QCOMPARE(merge->windowTitle().remove(QStringLiteral("[*]")), QStringLiteral("Merge: notes.txt"));
        QTest::mouseClick(merge->view()->button(QStringLiteral("Use Yours")), Qt::LeftButton);
        // Saved: the markers are gone and the tab reads the working copy again.
        QSignalSpy loads(model, &SVNTabModel::loadingChanged);
        // The spy above is created before this click, so load signals sent while saving are
        // counted too.
        QTest::mouseClick(merge->view()->button(QStringLiteral("Save")), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return MergeWindow::openControllers().isEmpty(); }, driveWait));
        // "Use Yours" must keep the text of this working copy, "ours", and not the "theirs" that
        // came in with r3.
        QCOMPARE(readFile(file), QByteArray("ours\n"));
        // One reload changes the loading state twice, on and off. Waiting for !loading() alone
        // could succeed before the reload had begun.
        QVERIFY(QTest::qWaitFor([&] { return loads.size() >= 2 && !model->loading(); }, driveWait));
    }

    QTemporaryDir dir_;
    QString url_;
    QString wc_;
    QString other_;
    QUuid copyID_;
    bool stepsDone_ = false;
};

ORVEL_QTEST_ENTRY(scm_svn_tab_drive) { return orveltest::runQtestInHome<SVNTabDriveTest>(argc, argv); }

}  // namespace tst_svn_tab_drive

#include "tst_svn_tab_drive.moc"

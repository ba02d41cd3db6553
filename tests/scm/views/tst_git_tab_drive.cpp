// A git tab reached as a person reaches it: through OrvelApp::run and its own registration, a
// git connection of the library opens its repository view in the main window's detail area,
// lists the changed file, stages it with the row's button and commits it with Ctrl+Return. Then
// a real merge conflict: "Resolve Conflicts…" opens the file's merge window, quitting asks about
// the unsaved merge, and the saved merge is read back by the tab. Then the history side: a
// commit tagged from its row's menu, and a file's blame opened from the commit's file list. Last,
// the header's more-actions menu offers the git difftool and mergetool setup, whose question
// writes nothing on Cancel. Before the conflict, the header makes a branch from "New Branch…",
// switches branches from its menu and saves a user name through "Remote Credentials…".

#include "../GitTestRepo.h"

#include "automation/approvals/AgentAuditEntry.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/text/UuidText.h"
#include "common/CommandLineToolPathTesting.h"
#include "compare/merge/MergeSession.h"
#include "compare/ui/diff/DiffTextView.h"
#include "compare/ui/merge/MergeEditSheet.h"
#include "compare/ui/merge/MergeView.h"
#include "compare/ui/merge/MergeWindow.h"
#include "compare/ui/merge/ThreeWayMergeView.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "library/LibrarySchema.h"
#include "library/OrvelStore.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "scm/GitIdentityTesting.h"
#include "scm/GitTabModel.h"
#include "scm/GitToolSetupTesting.h"
#include "scm/ui/GitBranchSheets.h"
#include "scm/ui/GitChangesList.h"
#include "scm/ui/GitCredentialsSheet.h"
#include "scm/ui/GitHeaderBar.h"
#include "scm/ui/GitCommitPanel.h"
#include "scm/ui/GitBlameSheet.h"
#include "scm/ui/GitHistoryView.h"
#include "scm/ui/GitRepositoryView.h"
#include "scm/ui/GitTagsSheet.h"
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
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>
#include "support/QtestEntry.h"

namespace tst_git_tab_drive {

namespace {

// Milliseconds, and an upper bound only: each wait ends as soon as its condition holds, so a large
// value costs time only when something has failed.
constexpr int driveWait = 60000;

}  // namespace

// One long drive split into stages that share a single repository and a single running app. Each
// stage starts from what the previous one left: the first commit empties the changes list, the
// branch stage ends on main, and the merge stage adds the commits and the resolved file that the
// history stage follows. The order of the calls in steps() is therefore part of the test. Results
// are mostly checked twice, once in the widgets and once by asking git or reading the disk.
class GitTabDriveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Everything here has to stand before the app starts, because the test slot only launches it
    // and then looks at what it finds: a repository with one commit, one edited file, a git
    // identity and a library record pointing at the repository.
    void initTestCase() {
        orveltest::markWelcomeSeen();
        QVERIFY(dir_.isValid());
        // Set before the app runs, so that the credentials sheet saved later works on this backend
        // and not on the machine's own keychain.
        KeychainStore::setBackend(std::make_shared<MemorySecretBackend>());
        GitIdentityTesting::setHome(GitIdentityTesting::Home{dir_.path(), std::nullopt});
        // The repository gets its own folder below the temporary one. The .gitconfig and the
        // scripts written beside it later would otherwise turn up as untracked files and break the
        // "1 changed" count.
        repo_ = dir_.filePath(QStringLiteral("repo"));
        QVERIFY(QDir().mkpath(repo_));
        // The branch is named outright because git's default name depends on configuration, and
        // the header is later compared with "main".
        QVERIFY(gittest::git(repo_, QStringLiteral("init -q -b main")));
        QVERIFY(gittest::writeFile(repo_ + QStringLiteral("/notes.txt"), "one\n"));
        QVERIFY(gittest::git(repo_, QStringLiteral("add notes.txt")));
        QVERIFY(gittest::git(repo_, QStringLiteral("commit -q -m first")));
        // Written after the commit and not added, which leaves exactly one unstaged change for the
        // tab to list.
        QVERIFY(gittest::writeFile(repo_ + QStringLiteral("/notes.txt"), "two\n"));
        // The home set above is this folder, so this is the identity a commit made in the tab
        // should carry. steps() looks for "Drive Person" as the author.
        QVERIFY(gittest::writeFile(dir_.filePath(QStringLiteral(".gitconfig")),
                                   "[user]\n\tname = Drive Person\n\temail = drive@example.org\n"));
        writeLibrary();
    }
    // The home is a static setting that outlives this object, so it is put back to none.
    void cleanupTestCase() { GitIdentityTesting::setHome(std::nullopt); }

    void theGitTabIsRealInTheWindow() {
        // Every symbol the tab draws has its drawing.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("symbol catalogue: no drawing")));
        // The three checks below answer different questions. A failed QVERIFY inside steps()
        // merely returns from it, so stepsReturned can hold for a drive that stopped halfway;
        // stepsDone_ is set on the last line of steps() and shows that the end was reached.
        const orveltest::DriveRun run = orveltest::runDrive(this, [this] { steps(); });
        QCOMPARE(run.status, 0);
        QVERIFY(run.stepsReturned);
        QVERIFY(stepsDone_);
    }

private:
    void writeLibrary() {
        // The id is all that is kept of the record. steps() uses it to find the connection again
        // in the window's own context.
        const std::optional<QUuid> id =
            orveltest::storeLocalConnection(ConnectionKind::gitRepository, QStringLiteral("notes repo"), repo_);
        QVERIFY(id);
        repoID_ = *id;
    }

    // Runs inside the live app. Nearly every action here finishes later, through the event loop,
    // so each one is followed by a wait for its visible result before the next begins.
    void steps() {
        ContentView* window = orveltest::shownDriveMainWindow(driveWait);
        QVERIFY(window);
        UIState& ui = *window->tabFocusState();
        ModelContext* context = window->modelContext();
        QVERIFY(context);
        Connection* repo = nullptr;
        // Looked up in the window's context, since openConnection() takes a Connection object and
        // only its id was carried over from the setup.
        for (Connection* c : context->fetch<Connection>())
            if (c->id() == repoID_) repo = c;
        QVERIFY(repo);
        ui.openConnection(*repo);
        // The view is swapped in some time after the request, so the kind is awaited first; the
        // cast below would otherwise meet whatever view was there before.
        QVERIFY(QTest::qWaitFor(
            [&] { return window->detailArea()->currentKind() == ViewRegistry::View::gitRepository; }, driveWait));
        auto* view = qobject_cast<GitRepositoryView*>(window->detailArea()->currentView());
        QVERIFY(view);
        QVERIFY(view->isVisible());
        // The view existing does not mean the repository has been read. The list and its count are
        // only worth reading once the content has turned to changes.
        QVERIFY(QTest::qWaitFor([&] { return view->content() == GitRepositoryView::Content::changes; }, driveWait));

        GitChangesList* list = view->changesList();
        QCOMPARE(list->countLabel()->text(), QStringLiteral("1 changed"));
        // At most one hit is asked for and the search is not recursive, so this finds a top-level
        // row. A size of 1 means the file is listed, not that it is listed only once.
        const QModelIndexList hits = list->rows()->match(list->rows()->index(0, 0), GitChangesList::pathRole,
                                                         QStringLiteral("notes.txt"), 1, Qt::MatchExactly);
        QCOMPARE(hits.size(), 1);
        QWidget* row = list->list()->indexWidget(hits.first());
        QVERIFY(row);
        // The button is searched for inside this file's row widget, so the click cannot land on
        // the button of another row.
        QTest::mouseClick(row->findChild<QToolButton*>(QStringLiteral("gitStageButton")), Qt::LeftButton);
        // Both halves are needed: the entry must have moved to the staged side, and the reload
        // must be over before the commit panel is used.
        QVERIFY(QTest::qWaitFor([&] { return view->model()->stagedEntries().size() == 1 && !view->model()->loading(); },
                                driveWait));

        GitCommitPanel* panel = list->commitPanel();
        // Clicked into, as a person does before typing.
        QTest::mouseClick(panel->messageEditor()->viewport(), Qt::LeftButton);
        QVERIFY(panel->messageEditor()->hasFocus());
        QTest::keyClicks(panel->messageEditor(), QStringLiteral("Second"));
        QVERIFY(panel->commitButton()->isEnabled());
        // The button's label counts the staged files, here the single one staged above.
        QCOMPARE(panel->commitButton()->text(), QStringLiteral("Commit 1 File"));
        QTest::keyClick(panel->messageEditor(), Qt::Key_Return, Qt::ControlModifier);
        // Git itself is asked, not the tab. The format gives subject and author, so success reads
        // "Second|Drive Person", which also proves that the identity from the .gitconfig was used.
        // On failure the message shows the tab's error, the latest commit and the focused widget,
        // which tells a refused commit from a key press that went astray.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return gittest::gitOut(repo_, {QStringLiteral("log"), QStringLiteral("-1"),
                                                        QStringLiteral("--format=%s|%an")}) ==
                                QStringLiteral("Second|Drive Person\n");
                     },
                     driveWait),
                 qPrintable(view->model()->actionError().value_or(QStringLiteral("no error")) + QStringLiteral(" / ") +
                            gittest::gitOut(repo_, {QStringLiteral("log"), QStringLiteral("-1"),
                                                    QStringLiteral("--format=%s|%an")}) +
                            QStringLiteral(" / focus ") +
                            (QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                         : QStringLiteral("none"))));
        // Git has the commit before the tab has read the tree again, so the list is given time to
        // catch up before the branch stage starts.
        QVERIFY(QTest::qWaitFor([&] { return list->countLabel()->text() == QStringLiteral("0 changed"); }, driveWait));
        branchSteps(view);
        mergeSteps(window, view);
        // A failed check in a helper returns from that helper alone. Without this question the
        // history stage would go on with a repository left in the middle of a merge.
        if (QTest::currentTestFailed()) return;
        historySteps(view);
        if (QTest::currentTestFailed()) return;
        toolSetupSteps(view);
        stepsDone_ = true;
    }

    // Proves that nothing was written by giving the app a git that leaves a trace whenever it is
    // run. After Cancel the trace file must not exist.
    void toolSetupSteps(GitRepositoryView* view) {
        const QString tool = dir_.filePath(QStringLiteral("app/orvel"));
        const QString record = dir_.filePath(QStringLiteral("git-record"));
        QVERIFY(QDir().mkpath(dir_.filePath(QStringLiteral("app"))));
        QVERIFY(gittest::writeFile(tool, "#!/bin/sh\n"));
        QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString git = dir_.filePath(QStringLiteral("git"));
        // The script appends its arguments to the record, so the file comes into being with the
        // first call. It needs the execute permission set below to be runnable at all.
        QVERIFY(gittest::writeFile(git, "#!/bin/sh\necho \"$@\" >> '" + record.toUtf8() + "'\n"));
        QVERIFY(QFile::setPermissions(git, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The folder no-link is never created, so no link exists at this path, and the question is
        // expected to name the tool file itself.
        GitToolSetupTesting::setLinkPath(dir_.filePath(QStringLiteral("no-link/orvel")));
        GitToolSetupTesting::setGitProgram(git);
        CommandLineToolPath::testing::setToolPath(tool);

        QTest::mouseClick(view->moreActionsButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return view->moreActionsMenu() && view->moreActionsMenu()->isVisible(); },
                                driveWait));
        QAction* entry = view->moreActionsMenu()->findChild<QAction*>(QStringLiteral("gitUseOrvelForGitTools"));
        QVERIFY(entry);
        QCOMPARE(entry->text(), QStringLiteral("Use Orvel for git difftool and mergetool…"));
        // Unlike the close of the main window in mergeSteps(), this call has to return while the
        // question is still to be answered, as the answer is given further down in the same
        // function.
        entry->trigger();
        view->moreActionsMenu()->close();
        QMessageBox* box = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())); },
                                driveWait));
        QCOMPARE(box->text(), QStringLiteral("Use Orvel for git difftool and mergetool?"));
        // The tool's path is expected in single quotes, while $MERGED stays as it is written: git
        // fills in the conflicted file when it runs the command.
        QVERIFY(box->informativeText().contains(QStringLiteral("mergetool.orvel.cmd = '") + tool +
                                                QStringLiteral(R"(' merge "$MERGED" --wait)")));
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QStringLiteral("Cancel")) QTest::mouseClick(b, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return QApplication::activeModalWidget() == nullptr; }, driveWait));
        // There is no condition to wait for when nothing should happen, so the event loop simply
        // runs a little longer, giving a late call of git the time to leave its record.
        QTest::qWait(100);
        QVERIFY(!QFile::exists(record));
        // These overrides are static and would reach past this stage, so all three are taken back.
        GitToolSetupTesting::setGitProgram(std::nullopt);
        GitToolSetupTesting::setLinkPath(std::nullopt);
        CommandLineToolPath::testing::setToolPath(std::nullopt);
    }

    // Asks git for the branch so that the header and the model are compared with a second source.
    // The output ends in a line break, hence the trimming.
    QString currentBranch() {
        return gittest::gitOut(repo_,
                               {QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")})
            .trimmed();
    }
    // Reads the menu as it is at the moment of the call, so a branch made a step earlier can be
    // found. The text must match exactly; without a match the result is null, which the callers
    // check before triggering.
    QAction* branchEntry(GitRepositoryView* view, const QString& text) {
        for (QAction* a : view->headerBar()->branchMenu()->actions())
            if (a->text() == text) return a;
        return nullptr;
    }

    // The header: a branch made from "New Branch…", the branch menu switching between branches,
    // and the remote credentials sheet.
    void branchSteps(GitRepositoryView* view) {
        GitTabModel* model = view->model();
        GitHeaderBar* bar = view->headerBar();
        QVERIFY(bar->controls()->isVisible());
        QCOMPARE(bar->branchButton()->text(), QStringLiteral("main"));
        QAction* create = branchEntry(view, QStringLiteral("New Branch…"));
        QVERIFY(create);
        create->trigger();
        QDialog* sheet = nullptr;
        // The condition also stores the sheet, so the pointer used afterwards is the one that was
        // seen visible.
        QVERIFY(QTest::qWaitFor(
            [&] { return (sheet = view->sheet(GitRepositoryView::Sheet::newBranch)) && sheet->isVisible(); },
            driveWait));
        auto* form = sheet->findChild<GitNewBranchSheet*>();
        QVERIFY(form);
        QTest::keyClicks(form->nameField(), QStringLiteral("drive/x"));
        QTest::keyClick(form->nameField(), Qt::Key_Return);
        // Git switches first and the tab follows after its reload, so all three signs are awaited
        // together. Checking git alone would let the next step run against a header still showing
        // main.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return currentBranch() == QStringLiteral("drive/x") && !model->loading() &&
                       bar->branchButton()->text() == QStringLiteral("drive/x");
            },
            driveWait));
        QCOMPARE(model->actionError(), std::nullopt);

        // The drive stands on drive/x here, so main, drive/x, main makes three real switches. The
        // last one matters beyond this loop: mergeSteps() branches off the current branch and
        // expects it to be main.
        for (const QString& name : {QStringLiteral("main"), QStringLiteral("drive/x"), QStringLiteral("main")}) {
            // Searched for again on every round, so that no action is kept from before the last
            // reload.
            QAction* entry = branchEntry(view, name);
            QVERIFY(entry);
            entry->trigger();
            QVERIFY(QTest::qWaitFor(
                [&] { return currentBranch() == name && model->branch() == name && !model->loading(); }, driveWait));
            QCOMPARE(bar->branchButton()->text(), name);
        }

        QTest::mouseClick(view->moreActionsButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return view->moreActionsMenu() && view->moreActionsMenu()->isVisible(); },
                                driveWait));
        QAction* credentials = view->moreActionsMenu()->findChild<QAction*>(QStringLiteral("gitRemoteCredentials"));
        QVERIFY(credentials);
        credentials->trigger();
        view->moreActionsMenu()->close();
        QVERIFY(QTest::qWaitFor(
            [&] { return (sheet = view->sheet(GitRepositoryView::Sheet::credentials)) && sheet->isVisible(); },
            driveWait));
        auto* credentialsForm = sheet->findChild<GitCredentialsSheet*>();
        QVERIFY(credentialsForm);
        // Nothing has been saved for this connection yet, so the field must start empty; the text
        // typed next is then the whole value.
        QCOMPARE(credentialsForm->userField()->text(), QString());
        QTest::keyClicks(credentialsForm->userField(), QStringLiteral("drive"));
        QTest::mouseClick(credentialsForm->saveButton(), Qt::LeftButton);
        // The sheet going away is the sign that saving is done, and only then is the stored value
        // read.
        QVERIFY(QTest::qWaitFor([&] { return !view->sheet(GitRepositoryView::Sheet::credentials); }, driveWait));
        // The key ends in the connection's id, so the user name belongs to this connection and not
        // to every repository.
        QCOMPARE(appGroupDefaults().string(QStringLiteral("gitRemoteUser.") + uuidText(repoID_)),
                 QStringLiteral("drive"));
    }

    // The conflict is made with git directly, behind the tab's back, and then resolved entirely
    // through the app's windows.
    void mergeSteps(ContentView* window, GitRepositoryView* view) {
        // Both branches change the same line.
        QVERIFY(gittest::git(repo_, QStringLiteral("checkout -q -b other")));
        QVERIFY(gittest::writeFile(repo_ + QStringLiteral("/notes.txt"), "theirs\n"));
        QVERIFY(gittest::commitAll(repo_, QStringLiteral("theirs")));
        QVERIFY(gittest::git(repo_, QStringLiteral("checkout -q main")));
        QVERIFY(gittest::writeFile(repo_ + QStringLiteral("/notes.txt"), "ours\n"));
        QVERIFY(gittest::commitAll(repo_, QStringLiteral("ours")));
        // The merge is required to fail: git reports a conflict through its exit status and leaves
        // the markers in the file, with our side first under HEAD.
        QVERIFY(!gittest::git(repo_, QStringLiteral("merge -q other")));
        const QString file = repo_ + QStringLiteral("/notes.txt");
        QVERIFY(gittest::readFile(file).startsWith("<<<<<<< HEAD\n"));

        GitTabModel* model = view->model();
        model->reload();
        GitChangesList* list = view->changesList();
        QModelIndex row;
        // A path can be listed on the staged and the unstaged side, and the row may sit below a
        // group, so all hits are searched recursively and the unstaged one is taken. The index is
        // fetched anew on each poll because a plain QModelIndex does not survive a model reset; it
        // is used below before the event loop runs again.
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const QModelIndex& hit :
                     list->rows()->match(list->rows()->index(0, 0), GitChangesList::pathRole,
                                         QStringLiteral("notes.txt"), -1, Qt::MatchExactly | Qt::MatchRecursive))
                    if (!hit.data(GitChangesList::stagedRole).toBool()) row = hit;
                return row.isValid() && !model->loading();
            },
            driveWait));
        // The row is scrolled into view first, because visualRect() gives viewport coordinates and
        // is only useful for a row that is laid out there.
        list->list()->scrollTo(row);
        Q_EMIT list->list()->customContextMenuRequested(list->list()->visualRect(row).center());
        QVERIFY(QTest::qWaitFor([&] { return list->shownMenu() && list->shownMenu()->isVisible(); }, driveWait));
        QMenu* menu = list->shownMenu();
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Resolve Conflicts…"));
        menu->actions().first()->trigger();
        menu->close();
        QVERIFY(QTest::qWaitFor([] { return MergeWindow::openControllers().size() == 1; }, driveWait));
        MergeWindowFrame* merge = MergeWindow::openControllers().first()->window();
        QVERIFY(QTest::qWaitForWindowExposed(merge));
        // Qt keeps the "[*]" placeholder for the modified mark in the title text, so it is cut out
        // before comparing.
        QCOMPARE(merge->windowTitle().remove(QStringLiteral("[*]")), QStringLiteral("Merge: notes.txt"));
        QCOMPARE(merge->view()->session()->file(), file);
        // Its panes show yours and theirs beside the unresolved result; "Edit…" opens the sheet.
        const auto& panes = merge->view()->panes()->panes();
        QVERIFY(panes[0]->toPlainText().contains(QStringLiteral("ours")));
        QVERIFY(panes[1]->toPlainText().contains(QStringLiteral("Unresolved")));
        QVERIFY(panes[2]->toPlainText().contains(QStringLiteral("theirs")));
        QTest::mouseClick(merge->view()->button(QStringLiteral("Edit…")), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return merge->view()->editSheet() && merge->view()->editSheet()->isVisible(); },
                                driveWait));
        // Only one line differs between the branches, so there is one conflict. Cancel leaves it
        // unresolved, which keeps "Use Yours" below as the step that decides it.
        QCOMPARE(merge->view()->editSheet()->windowTitle(), QStringLiteral("Edit conflict 1 of 1"));
        QTest::mouseClick(merge->view()->editSheet()->button(QStringLiteral("Cancel")), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !merge->view()->editSheet(); }, driveWait));
        // This choice is also what makes the merge unsaved; without it, closing the main window
        // would have nothing to ask about.
        QTest::mouseClick(merge->view()->button(QStringLiteral("Use Yours")), Qt::LeftButton);

        // Closing the main window asks about the unsaved merge; Cancel keeps everything running.
        QString asked;
        // The answer is scheduled before the close because close() does not return until the
        // question has been answered. The timer fires in the event loop of the question, notes its
        // text and clicks Cancel, so the text is already there when the next line compares it.
        QTimer::singleShot(0, this, [&] {
            QMessageBox* box = nullptr;
            if (!QTest::qWaitFor([&] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())); },
                                 driveWait))
                return;
            asked = box->text();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == QStringLiteral("Cancel")) QTest::mouseClick(b, Qt::LeftButton);
        });
        window->close();
        QCOMPARE(asked, QStringLiteral("Quit with a merge not saved?"));
        QVERIFY(window->isVisible());
        QVERIFY(merge->isVisible());

        // Saved: the markers are gone and the tab reads the tree again.
        QSignalSpy loads(model, &GitTabModel::loadingChanged);
        QTest::mouseClick(merge->view()->button(QStringLiteral("Save")), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return MergeWindow::openControllers().isEmpty(); }, driveWait));
        // The file holds our line alone, which shows that "Use Yours" reached the disk and that no
        // marker was left behind.
        QCOMPARE(gittest::readFile(file), QByteArray("ours\n"));
        QVERIFY(QTest::qWaitFor([&] { return loads.size() >= 2 && !model->loading(); }, driveWait));
    }

    // The row's menu as a right click opens it, and the item with this text chosen.
    static bool chooseFromMenu(GitHistoryView* h, QListView* list, int row, const QString& item) {
        const QModelIndex index = list->model()->index(row, 0);
        list->scrollTo(index);
        Q_EMIT list->customContextMenuRequested(list->visualRect(index).center());
        if (!QTest::qWaitFor([&] { return h->shownMenu() && h->shownMenu()->isVisible(); }, driveWait)) return false;
        QMenu* menu = h->shownMenu();
        for (QAction* a : menu->actions())
            if (a->text() == item) {
                a->trigger();
                menu->close();
                return true;
            }
        return false;
    }

    void historySteps(GitRepositoryView* view) {
        GitTabModel* model = view->model();
        model->chooseMode(GitTabModel::Mode::history);
        QVERIFY(QTest::qWaitFor([&] { return view->content() == GitRepositoryView::Content::history; }, driveWait));
        GitHistoryView* h = view->historyView();
        QVERIFY(h->isVisible());
        // Two rows are the least this stage needs, as it tags row 1 and then opens row 0.
        QVERIFY(QTest::qWaitFor([&] { return h->commitRows()->rowCount() >= 2; }, driveWait));

        // The second commit tagged from its own row's menu.
        const QString second = h->commitRows()->index(1, 0).data(GitHistoryView::hashRole).toString();
        QVERIFY(chooseFromMenu(h, h->commitList(), 1, QStringLiteral("Tag This Commit…")));
        QDialog* sheet = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] { return (sheet = view->sheet(GitRepositoryView::Sheet::tags)) && sheet->isVisible(); }, driveWait));
        auto* tags = sheet->findChild<GitTagsSheet*>();
        QVERIFY(tags);
        QCOMPARE(tags->taggingLabel()->text(), QStringLiteral("tagging ") + second.left(7));
        QTest::mouseClick(tags->nameField(), Qt::LeftButton);
        QTest::keyClicks(tags->nameField(), QStringLiteral("drive-tag"));
        QTest::mouseClick(tags->createButton(), Qt::LeftButton);
        // No tag was made earlier in this repository, so exactly one row must appear.
        QVERIFY(QTest::qWaitFor([&] { return tags->rows()->rowCount() == 1; }, driveWait));
        // The suffix makes git follow the tag to its commit, so the comparison holds for a plain
        // tag as well as for an annotated one.
        QCOMPARE(gittest::gitOut(repo_, {QStringLiteral("rev-parse"), QStringLiteral("drive-tag^{commit}")}).trimmed(),
                 second);
        QTest::mouseClick(tags->doneButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !view->sheet(GitRepositoryView::Sheet::tags); }, driveWait));

        // The newest commit's file list, and the blame of its file.
        const QModelIndex newest = h->commitRows()->index(0, 0);
        // visualRect() counts from the viewport's corner, so the click goes to the viewport and
        // not to the list around it.
        QTest::mouseClick(h->commitList()->viewport(), Qt::LeftButton, {},
                          h->commitList()->visualRect(newest).center());
        // Files and diff arrive after the click; an empty placeholder shows that the diff no
        // longer displays a message in place of text.
        QVERIFY(QTest::qWaitFor([&] { return h->fileRows()->rowCount() > 0 && h->diff()->placeholder().isEmpty(); },
                                driveWait));
        // Taken from the row itself, so the blame is compared with the file the list really
        // showed.
        const QString file = h->fileRows()->index(0, 0).data(GitHistoryView::pathRole).toString();
        QVERIFY(chooseFromMenu(h, h->fileList(), 0, QStringLiteral("Blame…")));
        QVERIFY(QTest::qWaitFor(
            [&] { return (sheet = view->sheet(GitRepositoryView::Sheet::blame)) && sheet->isVisible(); }, driveWait));
        auto* blame = sheet->findChild<GitBlameSheet*>();
        QVERIFY(blame);
        // The sheet can be visible before the blame has been read, so its rows get a wait of their
        // own.
        QVERIFY(QTest::qWaitFor([&] { return blame->rows()->rowCount() > 0; }, driveWait));
        QCOMPARE(model->history().blamePath(), file);
        QTest::mouseClick(blame->doneButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !view->sheet(GitRepositoryView::Sheet::blame); }, driveWait));
    }

    // Holds the repository, the .gitconfig and the scripts of the tool stage, and removes them all
    // when the test object is destroyed.
    QTemporaryDir dir_;
    QString repo_;
    QUuid repoID_;
    // Set at the very end of steps() and nowhere else, so false after the run means that the drive
    // stopped early.
    bool stepsDone_ = false;
};

ORVEL_QTEST_ENTRY(scm_git_tab_drive) { return orveltest::runQtestInHome<GitTabDriveTest>(argc, argv); }

}  // namespace tst_git_tab_drive

#include "tst_git_tab_drive.moc"

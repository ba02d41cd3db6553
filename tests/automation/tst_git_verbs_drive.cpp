// The Git tab verbs through the real endpoints of the app started as OrvelApp::run starts it:
// `orvel ui.git.state` on the control socket answers the report of the tab the main window
// shows, `orvel ui.git.stage` and `ui.git.commit` change what its changes list shows, and the
// official MCP client's Git tools pass the gate and run on a real repository.
#include "window_verbs_drive.h"

#include "../scm/GitTestRepo.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "scm/GitTabModel.h"
#include "security/MemorySecretBackend.h"
#include "shell/UIState.h"
#include "window/ContentView.h"
#include "window/OrvelApp.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>
#include "support/QtestEntry.h"

namespace tst_git_verbs_drive {

using namespace window_verbs_drive;

// initTestCase leaves a repository with one commit and two pending changes, and steps() uses those
// changes up in turn: new.txt through the control socket, then a.txt through the MCP tools. The
// checks therefore depend on their order.
class GitVerbsDriveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // The backend is swapped before anything in this run can ask KeychainStore for a secret.
        KeychainStore::setBackend(std::make_shared<MemorySecretBackend>());
        port_ = enableEndpoints();
        repo_ = QDir::home().filePath(QStringLiteral("repo"));
        QVERIFY(QDir().mkpath(repo_));
        QVERIFY(gittest::git(repo_, QStringLiteral("init -q -b main")));
        QVERIFY(gittest::writeFile(repo_ + QStringLiteral("/a.txt"), "one\n"));
        // This must stay the only commit and main the only branch, since the log and branch checks
        // in steps() expect exactly one of each.
        QVERIFY(gittest::commitAll(repo_, QStringLiteral("first")));
        // Written after the commit, this leaves a.txt modified and new.txt untracked, so both
        // kinds of pending change are present.
        QVERIFY(gittest::writeFile(repo_ + QStringLiteral("/a.txt"), "two\n"));
        QVERIFY(gittest::writeFile(repo_ + QStringLiteral("/new.txt"), "new\n"));
        // Git refuses to commit without an identity. Setting it in the repository's own config
        // covers the commits made later through the verbs and tools.
        QVERIFY(gittest::git(repo_, QStringLiteral("config user.name Ann")));
        QVERIFY(gittest::git(repo_, QStringLiteral("config user.email ann@example.invalid")));
        // Stored last, so the folder is already a complete repository when the app comes to open
        // it.
        QVERIFY(orveltest::storeLocalConnection(ConnectionKind::gitRepository, QStringLiteral("repo"), repo_));
    }

    // Status 0 and a returned script are not enough, because a failed check leaves steps() early.
    // stepsDone_ is set on its last line only.
    void theGitVerbsAnswerThroughTheRealEndpoints() {
        const orveltest::DriveRun run = orveltest::runDrive(this, [this] { steps(); });
        QCOMPARE(run.status, 0);
        QVERIFY(run.stepsReturned);
        QVERIFY(stepsDone_);
    }

private:
    // Reads first, writes afterwards: the agent's status, log and branch calls need the untouched
    // repository with its single commit.
    void steps() {
        ContentView* window = orveltest::shownDriveMainWindow(driveWait);
        QVERIFY(window);
        QVERIFY(QTest::qWaitFor(socketUp, driveWait));
        UIState& ui = *window->tabFocusState();

        Json reply =
            orvel(tool_, {QStringLiteral("ui.tab.open"), QStringLiteral("--connection"), QStringLiteral("repo")});
        QVERIFY2(reply.value("ok", false), reply.dump().c_str());
        QCOMPARE(ui.openConnections().size(), 1);
        // The model comes from the window's own state, so comparing a reply with it compares the
        // verb with what the user would see.
        auto* model = qobject_cast<GitTabModel*>(ui.gitModel(*ui.openConnections().first()));
        QVERIFY(model);

        // With open, the report waits for the tab's load; it is the model the window shows.
        reply = orvel(tool_, {QStringLiteral("ui.git.state"), QStringLiteral("--connection"), QStringLiteral("repo"),
                              QStringLiteral("--open"), QStringLiteral("true")});
        QVERIFY2(reply.value("ok", false), reply.dump().c_str());
        QVERIFY(model->loaded());
        QCOMPARE(QString::fromStdString(reply.value("tab", "")), QStringLiteral("repo"));
        QCOMPARE(QString::fromStdString(reply.value("branch", "")), model->branch());
        QCOMPARE(reply.value("active", false), true);
        QCOMPARE(reply.at("changes").size(), size_t(model->unstagedEntries().size()));
        QCOMPARE(QString::fromStdString(reply.at("changes")[0].value("path", "")), QStringLiteral("a.txt"));
        // With nothing selected, both sides fall back to an empty string, so the check holds with
        // or without a selection.
        QCOMPARE(QString::fromStdString(reply.value("selected", "")), model->selection().value_or(QString()));

        // An agent on this computer: the Git tools pass the gate on the real repository.
        QVERIFY(QTest::qWaitFor([&] { return !mcpToken().isEmpty(); }, driveWait));
        const Json connection = {{"connection", "repo"}};
        // Five calls go out in one batch and the results are read by position below. The two
        // branch calls differ: without a branch argument the tool lists, and with main it asks for
        // a switch to the branch already checked out.
        const Json seen = mcpCalls(
            port_, mcpToken(),
            Json::array({{{"name", "orvel_git_status"}, {"arguments", connection}},
                         {{"name", "orvel_git_log"}, {"arguments", connection}},
                         {{"name", "orvel_git_branch"}, {"arguments", connection}},
                         {{"name", "orvel_git_branch"}, {"arguments", {{"connection", "repo"}, {"branch", "main"}}}},
                         {{"name", "orvel_git_push"}, {"arguments", connection}}}));
        QVERIFY2(seen.is_object() && !seen.contains("error") && seen["results"].size() == 5, seen.dump().c_str());
        for (const Json& result : seen["results"]) {
            // A reply without an error field yields an empty string and passes. So does a failure
            // for another reason, as the push needs; only the gate's own wording fails here.
            const std::string error = result["reply"].value("error", "");
            QVERIFY2(error.find("only available on the local socket") == std::string::npos, seen.dump().c_str());
        }
        const Json& status = seen["results"][0]["reply"];
        QVERIFY2(status.value("ok", false) && status.value("tab", "") == "repo", seen.dump().c_str());
        const Json& log = seen["results"][1]["reply"];
        QVERIFY2(log.value("ok", false) && log.at("commits").size() == 1, seen.dump().c_str());
        // The tool's hash is held against git's own answer. trimmed() drops the newline that
        // rev-parse prints.
        QCOMPARE(QString::fromStdString(log.at("commits")[0].value("hash", "")),
                 gittest::gitOut(repo_, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).trimmed());
        const Json& branches = seen["results"][2]["reply"];
        QVERIFY2(branches.value("ok", false) && branches.at("branches") == Json::array({"main"}), seen.dump().c_str());
        // init created main and nothing has switched since, so the request has nothing to do and
        // says so in a note.
        QVERIFY2(seen["results"][3]["reply"].value("note", "") == "already on that branch", seen.dump().c_str());
        // No remote to push to: the core's refusal, past the gate.
        QVERIFY2(!seen["results"][4]["reply"].value("ok", true), seen.dump().c_str());

        // Staging and committing on the control socket show in the window's changes list.
        const auto listedIn = [](const QList<GitEngine::StatusEntry>& entries, const QString& path) {
            // Matches on the path alone. Whether a file counts as staged is decided by the list
            // passed in: stagedEntries after the stage, entries after the commit.
            return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.path == path; });
        };
        reply = orvel(tool_, {QStringLiteral("ui.git.stage"), QStringLiteral("--connection"), QStringLiteral("repo"),
                              QStringLiteral("--path"), QStringLiteral("new.txt")});
        QVERIFY2(reply.value("ok", false), reply.dump().c_str());
        QVERIFY(listedIn(model->stagedEntries(), QStringLiteral("new.txt")));
        reply = orvel(tool_, {QStringLiteral("ui.git.commit"), QStringLiteral("--connection"), QStringLiteral("repo"),
                              QStringLiteral("--message"), QStringLiteral("m")});
        // a.txt is still modified at this point but not staged, so an exact match on new.txt shows
        // that the commit took only what was staged.
        QVERIFY2(reply.value("ok", false) && reply.at("committed") == Json::array({"new.txt"}), reply.dump().c_str());
        // Only new.txt must be gone. a.txt has to stay pending, as the agent's calls below work on
        // it.
        QVERIFY(!listedIn(model->entries(), QStringLiteral("new.txt")));
        // Asks git itself for the subject of the newest commit, so the result does not rest on the
        // app's own report.
        QCOMPARE(gittest::gitOut(repo_, {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%s")})
                     .trimmed(),
                 QStringLiteral("m"));

        // The agent stages a hunk, unstages, stages the file, reads the staged diff and commits.
        const Json changes = mcpCalls(
            port_, mcpToken(),
            Json::array({{{"name", "orvel_git_stage"},
                          {"arguments", {{"connection", "repo"}, {"path", "a.txt"}, {"index", 0}}}},
                         {{"name", "orvel_git_unstage"}, {"arguments", {{"connection", "repo"}, {"path", "a.txt"}}}},
                         {{"name", "orvel_git_stage"}, {"arguments", {{"connection", "repo"}, {"path", "a.txt"}}}},
                         {{"name", "orvel_git_diff"}, {"arguments", {{"connection", "repo"}, {"side", "staged"}}}},
                         {{"name", "orvel_git_commit"},
                          {"arguments", {{"connection", "repo"}, {"message", "from the agent"}}}}}));
        QVERIFY2(changes.is_object() && !changes.contains("error") && changes["results"].size() == 5,
                 changes.dump().c_str());
        // Each call builds on the one before: the unstage needs the staged hunk, and the diff and
        // the commit need the file staged again. One failure would make the later results
        // meaningless.
        for (const Json& result : changes["results"])
            QVERIFY2(result["reply"].value("ok", false), changes.dump().c_str());
        // a.txt went from one to two, a single changed line and so a single hunk, numbered 0. The
        // default of -1 makes a missing count fail while 0 left over passes.
        QVERIFY2(changes["results"][0]["reply"].value("hunksRemaining", -1) >= 0, changes.dump().c_str());
        // The diff ran before the commit in the batch, so a.txt was still staged when it was read.
        QVERIFY2(changes["results"][3]["reply"].at("files") == Json::array({"a.txt"}), changes.dump().c_str());
        QVERIFY2(changes["results"][4]["reply"].at("committed") == Json::array({"a.txt"}), changes.dump().c_str());
        // new.txt went with the first commit and a.txt with the second, which leaves nothing to
        // list.
        QVERIFY(model->entries().isEmpty());
        QCOMPARE(gittest::gitOut(repo_, {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%s")})
                     .trimmed(),
                 QStringLiteral("from the agent"));
        stepsDone_ = true;
    }

    const QString tool_ = QStringLiteral(ORVEL_CLI_BINARY);
    // Set from enableEndpoints and passed to each mcpCalls batch; the command line tool is not
    // given it.
    int port_ = 0;
    QString repo_;
    bool stepsDone_ = false;
};

ORVEL_QTEST_ENTRY(automation_git_verbs_drive) { return orveltest::runQtestInHome<GitVerbsDriveTest>(argc, argv); }

}  // namespace tst_git_verbs_drive

#include "tst_git_verbs_drive.moc"

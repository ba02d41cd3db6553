// The Subversion tab verbs through the real endpoints of the app started as OrvelApp::run
// starts it: `orvel ui.svn.commit` on the control socket commits and the window's tab shows the
// new revision, and the official MCP client's Subversion tools pass the gate and get the same
// replies.
#include "window_verbs_drive.h"

#include "../scm/SVNTestTools.h"
#include "automation/verbs/window/UIVerbs.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "scm/SVNEngine.h"
#include "scm/SVNTabModel.h"
#include "security/MemorySecretBackend.h"
#include "shell/UIState.h"
#include "window/ContentView.h"
#include "window/OrvelApp.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QtTest>
#include "support/QtestEntry.h"

namespace tst_svn_verbs_drive {

using namespace window_verbs_drive;
using svn_test_tools::runTool;

// Drives one working copy through three clients of the same running app: the window's own model,
// the command line on the control socket, and an MCP client on the port. initTestCase builds the
// repository before the app starts, and steps() then runs against the live window. Each change
// goes in through an endpoint and is checked both in that endpoint's reply and, for most steps, in
// the SVNTabModel behind the open tab. The steps depend on their order, because the expected
// revision numbers 1, 2, 3 and 4 count the commits made so far.
class SvnVerbsDriveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // Set before any endpoint or connection is touched, so secrets go to memory for the whole
        // run.
        KeychainStore::setBackend(std::make_shared<MemorySecretBackend>());
        port_ = enableEndpoints();
        const std::optional<QString> svn = SVNEngine::findTool();
        QVERIFY(svn);
        const QString repo = QDir::home().filePath(QStringLiteral("repo"));
        wc_ = QDir::home().filePath(QStringLiteral("wc"));
        QCOMPARE(runTool(QStringLiteral("svnadmin"), {QStringLiteral("create"), repo}), 0);
        QCOMPARE(
            runTool(*svn, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("file://") + repo, wc_}),
            0);
        write(QStringLiteral("a.c"), "one\n");
        QCOMPARE(runTool(*svn, {QStringLiteral("add"), QStringLiteral("-q"), QStringLiteral("a.c")}, wc_), 0);
        QCOMPARE(
            runTool(*svn,
                    {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("start")},
                    wc_),
            0);
        // A commit moves only the committed file to revision 1 and leaves the checked-out folder
        // at 0. The update brings the folder to 1 as well, which is the revision steps() expects
        // from the model first.
        QCOMPARE(runTool(*svn, {QStringLiteral("update"), QStringLiteral("-q")}, wc_), 0);
        // This edit stays uncommitted: it is the one change that status, diff and the first commit
        // in steps() find.
        write(QStringLiteral("a.c"), "two\n");
        QVERIFY(orveltest::storeLocalConnection(ConnectionKind::svnWorkingCopy, QStringLiteral("copy"), wc_));
    }

    void theSvnVerbsAnswerThroughTheRealEndpoints() {
        const orveltest::DriveRun run = orveltest::runDrive(this, [this] { steps(); });
        QCOMPARE(run.status, 0);
        QVERIFY(run.stepsReturned);
        // A failed QVERIFY or QCOMPARE inside steps() only returns from it. The flag is set on its
        // last line, so it proves that no check ended the steps early.
        QVERIFY(stepsDone_);
    }

private:
    // Replaces the whole content of the file. wc_ must be set first, and a failed open returns
    // from here only, not from the caller.
    void write(const QString& name, const QByteArray& text) {
        QFile f(wc_ + u'/' + name);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    void steps() {
        ContentView* window = orveltest::shownDriveMainWindow(driveWait);
        QVERIFY(window);
        QVERIFY(QTest::qWaitFor(socketUp, driveWait));
        UIState& ui = *window->tabFocusState();

        Json reply =
            orvel(tool_, {QStringLiteral("ui.tab.open"), QStringLiteral("--connection"), QStringLiteral("copy")});
        QVERIFY2(reply.value("ok", false), reply.dump().c_str());
        QCOMPARE(ui.openConnections().size(), 1);
        // The cast gives null when the connection's model is of another type, so the next check
        // also proves that the tab is a Subversion one.
        auto* model = qobject_cast<SVNTabModel*>(ui.svnModel(*ui.openConnections().first()));
        QVERIFY(model);

        // An agent on this computer: status and diff pass the gate.
        QVERIFY(QTest::qWaitFor([&] { return !mcpToken().isEmpty(); }, driveWait));
        const Json connection = {{"connection", "copy"}, {"refresh", true}};
        const Json seen =
            mcpCalls(port_, mcpToken(),
                     Json::array({{{"name", "orvel_svn_status"}, {"arguments", connection}},
                                  {{"name", "orvel_svn_diff"}, {"arguments", {{"connection", "copy"}}}}}));
        // The conditions run left to right: the reply must be an object without an error before
        // its results are indexed, as indexing a const value needs the key to exist.
        QVERIFY2(seen.is_object() && !seen.contains("error") && seen["results"].size() == 2, seen.dump().c_str());
        const Json& status = seen["results"][0]["reply"];
        QVERIFY2(status.value("ok", false) && status.value("tab", "") == "copy", seen.dump().c_str());
        QVERIFY2(status.at("committable") == Json::array({"a.c"}), seen.dump().c_str());
        const Json& diff = seen["results"][1]["reply"];
        QVERIFY2(diff.value("ok", false) && diff.at("files") == Json::array({"a.c"}), seen.dump().c_str());
        // With no info loaded the comparison gets -1, so it fails with a readable number instead
        // of reading an empty value.
        QCOMPARE(model->info() ? model->info()->revision : -1, qint64(1));

        // The same read on the control socket answers as the agent's did.
        reply = orvel(tool_, {QStringLiteral("ui.svn.state"), QStringLiteral("--connection"), QStringLiteral("copy")});
        QVERIFY2(reply.value("ok", false), reply.dump().c_str());
        // Both endpoints must describe the same uncommitted change, so this has to run before the
        // commit below clears the entries.
        QCOMPARE(reply.at("entries"), status.at("entries"));

        // A commit on the control socket: the window's tab shows the new revision.
        reply = orvel(tool_, {QStringLiteral("ui.svn.commit"), QStringLiteral("--connection"), QStringLiteral("copy"),
                              QStringLiteral("--message"), QStringLiteral("from the socket")});
        // The default 0 is no expected revision, so a reply without the field fails too. Setup
        // made revision 1, hence 2 here.
        QVERIFY2(reply.value("ok", false) && reply.value("committedRevision", 0) == 2, reply.dump().c_str());
        // a.c was the only change, so an empty list shows that the tab was refreshed after the
        // commit and not just the reply filled in.
        QVERIFY(model->entries().isEmpty());
        QVERIFY(model->report());
        QCOMPARE(model->report()->title, QStringLiteral("Committed revision 2"));

        // The agent's commit after another change.
        write(QStringLiteral("a.c"), "three\n");
        const Json commit = mcpCalls(
            port_, mcpToken(),
            Json::array({{{"name", "orvel_svn_commit"},
                          {"arguments", {{"connection", "copy"}, {"message", "from the agent"}, {"refresh", true}}}}}));
        QVERIFY2(commit.is_object() && commit["results"].size() == 1, commit.dump().c_str());
        QVERIFY2(commit["results"][0]["reply"].value("committedRevision", 0) == 3, commit.dump().c_str());
        QCOMPARE(model->report()->title, QStringLiteral("Committed revision 3"));

        // An agent's force: the tool declares no such argument, so it is never forwarded and the
        // verb runs as it would without it; nothing an agent sends can force a change.
        write(QStringLiteral("a.c"), "four\n");
        const Json forced = mcpCalls(
            port_, mcpToken(),
            Json::array({{{"name", "orvel_svn_commit"},
                          {"arguments",
                           {{"connection", "copy"}, {"message", "forced"}, {"force", true}, {"refresh", true}}}}}));
        QVERIFY2(forced.is_object() && forced["results"].size() == 1, forced.dump().c_str());
        const Json& forcedReply = forced["results"][0]["reply"];
        // The default is true, so a result that lacks the isError field counts as a failure.
        QVERIFY2(!forced["results"][0].value("isError", true), forced.dump().c_str());
        // A reply without an error gives an empty string and passes. This line singles out a
        // refusal by the gate, and the next one proves that the commit went through as revision 4.
        QVERIFY2(forcedReply.value("error", "") != UIVerbs::gateRefusal().toStdString(), forced.dump().c_str());
        QVERIFY2(forcedReply.value("committedRevision", 0) == 4, forced.dump().c_str());
        stepsDone_ = true;
    }

    const QString tool_ = QStringLiteral(ORVEL_CLI_BINARY);
    int port_ = 0;
    QString wc_;
    bool stepsDone_ = false;
};

ORVEL_QTEST_ENTRY(automation_svn_verbs_drive) { return orveltest::runQtestInHome<SvnVerbsDriveTest>(argc, argv); }

}  // namespace tst_svn_verbs_drive

#include "tst_svn_verbs_drive.moc"

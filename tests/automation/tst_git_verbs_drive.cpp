// The Git tab verbs through the real endpoints of the app started as OrvelApp::run starts it:
// `orvel ui.git.state` on the control socket answers the report of the tab the main window
// shows, and the official MCP client's Git tools pass the gate on a real repository.
#include "window_verbs_drive.h"

#include "../scm/GitTestRepo.h"
#include "library/Connection.h"
#include "library/ConnectionFields.h"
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

class GitVerbsDriveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        KeychainStore::setBackend(std::make_shared<MemorySecretBackend>());
        port_ = enableEndpoints();
        repo_ = QDir::home().filePath(QStringLiteral("repo"));
        QVERIFY(QDir().mkpath(repo_));
        QVERIFY(gittest::git(repo_, QStringLiteral("init -q -b main")));
        QVERIFY(gittest::writeFile(repo_ + QStringLiteral("/a.txt"), "one\n"));
        QVERIFY(gittest::commitAll(repo_, QStringLiteral("first")));
        QVERIFY(gittest::writeFile(repo_ + QStringLiteral("/a.txt"), "two\n"));
        OrvelStore::OpenedStore store = orveltest::openDriveLibrary();
        QVERIFY(store.container && !store.container->isInMemory());
        ModelContext* context = store.container->mainContext();
        auto* c = new Connection(QUuid::createUuid(), QStringLiteral("repo"), QString(), ConnectionKind::gitRepository,
                                 false, QString(), nullptr, nullptr);
        ConnectionFields fields;
        fields.path = repo_;
        c->setFields(fields);
        context->insert(c);
        QVERIFY(!context->save());
        store.container.reset();
    }

    void theGitVerbsAnswerThroughTheRealEndpoints() {
        bool done = false;
        QTimer::singleShot(0, this, [&] {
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
        QVERIFY(QTest::qWaitFor(socketUp, driveWait));
        UIState& ui = *window->tabFocusState();

        Json reply =
            orvel(tool_, {QStringLiteral("ui.tab.open"), QStringLiteral("--connection"), QStringLiteral("repo")});
        QVERIFY2(reply.value("ok", false), reply.dump().c_str());
        QCOMPARE(ui.openConnections().size(), 1);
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
        QCOMPARE(QString::fromStdString(reply.value("selected", "")), model->selection().value_or(QString()));

        // An agent on this computer: the Git tools pass the gate on the real repository.
        QVERIFY(QTest::qWaitFor([&] { return !mcpToken().isEmpty(); }, driveWait));
        const Json connection = {{"connection", "repo"}};
        const Json seen = mcpCalls(
            port_, mcpToken(),
            Json::array({{{"name", "orvel_git_status"}, {"arguments", connection}},
                         {{"name", "orvel_git_log"}, {"arguments", connection}},
                         {{"name", "orvel_git_branch"}, {"arguments", connection}},
                         {{"name", "orvel_git_branch"}, {"arguments", {{"connection", "repo"}, {"branch", "main"}}}},
                         {{"name", "orvel_git_push"}, {"arguments", connection}}}));
        QVERIFY2(seen.is_object() && !seen.contains("error") && seen["results"].size() == 5, seen.dump().c_str());
        for (const Json& result : seen["results"]) {
            const std::string error = result["reply"].value("error", "");
            QVERIFY2(error.find("only available on the local socket") == std::string::npos, seen.dump().c_str());
        }
        const Json& status = seen["results"][0]["reply"];
        QVERIFY2(status.value("ok", false) && status.value("tab", "") == "repo", seen.dump().c_str());
        const Json& log = seen["results"][1]["reply"];
        QVERIFY2(log.value("ok", false) && log.at("commits").size() == 1, seen.dump().c_str());
        QCOMPARE(QString::fromStdString(log.at("commits")[0].value("hash", "")),
                 gittest::gitOut(repo_, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).trimmed());
        const Json& branches = seen["results"][2]["reply"];
        QVERIFY2(branches.value("ok", false) && branches.at("branches") == Json::array({"main"}), seen.dump().c_str());
        QVERIFY2(seen["results"][3]["reply"].value("note", "") == "already on that branch", seen.dump().c_str());
        // No remote to push to: the core's refusal, past the gate.
        QVERIFY2(!seen["results"][4]["reply"].value("ok", true), seen.dump().c_str());
        stepsDone_ = true;
    }

    const QString tool_ = QStringLiteral(ORVEL_CLI_BINARY);
    int port_ = 0;
    QString repo_;
    bool stepsDone_ = false;
};

ORVEL_QTEST_ENTRY(automation_git_verbs_drive) { return orveltest::runQtestInHome<GitVerbsDriveTest>(argc, argv); }

}  // namespace tst_git_verbs_drive

#include "tst_git_verbs_drive.moc"

// The window verbs through the real endpoints of the app started as OrvelApp::run starts it:
// `orvel` on the control socket opens a tab in the main window and reads it back, the audit entry
// names the socket's client, the official MCP client passes the gate for a Git verb only, and ten
// socket clients at once all answer while the window keeps painting.
#include "window_verbs_drive.h"

#include "automation/approvals/AgentAuditEntry.h"
#include "library/records/Connection.h"
#include "security/MemorySecretBackend.h"
#include "shell/UIState.h"
#include "window/ContentView.h"
#include "window/OrvelApp.h"

#include <QApplication>
#include <QTimer>
#include <QtTest>
#include "support/QtestEntry.h"

namespace tst_window_verbs_drive {

using namespace window_verbs_drive;

class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

class WindowVerbsDriveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        KeychainStore::setBackend(std::make_shared<MemorySecretBackend>());
        port_ = enableEndpoints();
        OrvelStore::OpenedStore store = orveltest::openDriveLibrary();
        QVERIFY(store.container && !store.container->isInMemory());
        ModelContext* context = store.container->mainContext();
        context->insert(new Connection(QUuid::createUuid(), QStringLiteral("db"), QString(), ConnectionKind::sqlite,
                                       false, QString(), nullptr, nullptr));
        QVERIFY(!context->save());
        store.container.reset();
    }

    void theWindowVerbsAnswerThroughTheRealEndpoints() {
        const orveltest::DriveRun run = orveltest::runDrive(this, [this] { steps(); });
        QCOMPARE(run.status, 0);
        QVERIFY(run.stepsReturned);
        QVERIFY(stepsDone_);
    }

private:
    void steps() {
        ContentView* window = orveltest::shownDriveMainWindow(driveWait);
        QVERIFY(window);
        QVERIFY(QTest::qWaitFor(socketUp, driveWait));
        UIState& ui = *window->tabFocusState();

        Json reply =
            orvel(tool_, {QStringLiteral("ui.tab.open"), QStringLiteral("--connection"), QStringLiteral("db")});
        QVERIFY2(reply.value("ok", false), reply.dump().c_str());
        QCOMPARE(ui.openConnections().size(), 1);
        QCOMPARE(ui.activeConnection()->name(), QStringLiteral("db"));
        reply = orvel(tool_, {QStringLiteral("ui.state")});
        QCOMPARE(QString::fromStdString(reply.value("activeTab", "")), QStringLiteral("db"));
        QCOMPARE(reply.at("tabs").size(), 1u);

        // The entry names the socket's client, never a stand-in.
        ModelContext* context = window->modelContext();
        QVERIFY(context);
        QString caller;
        for (const AgentAuditEntry* e : context->fetch<AgentAuditEntry>())
            if (e->command() == QLatin1String("ui.tab.open")) caller = e->caller();
        QVERIFY2(!caller.isEmpty() && caller != QLatin1String("local socket"), qPrintable(caller));
        QVERIFY2(caller.contains(QLatin1String("orvel")), qPrintable(caller));

        // An agent on this computer: a Git tool passes the gate (its verbs are not built yet).
        QVERIFY(QTest::qWaitFor([&] { return !mcpToken().isEmpty(); }, driveWait));
        const Json seen = mcpCalls(
            port_, mcpToken(), Json::array({{{"name", "orvel_git_status"}, {"arguments", {{"connection", "db"}}}}}));
        QVERIFY2(seen.is_object() && !seen.contains("error") && seen["results"].size() == 1, seen.dump().c_str());
        const std::string gitError = seen["results"][0]["reply"].value("error", "");
        QVERIFY2(gitError.find("only available on the local socket") == std::string::npos, seen.dump().c_str());

        // Ten clients at once: all answer, and the window paints afterwards.
        PaintCounter counter;
        window->installEventFilter(&counter);
        std::vector<std::future<QByteArray>> clients;
        for (int i = 0; i < 10; ++i) {
            const QStringList args = i % 2 == 0 ? QStringList{tool_, QStringLiteral("ui.state")}
                                                : QStringList{tool_, QStringLiteral("ui.tab.select"),
                                                              QStringLiteral("--connection"), QStringLiteral("db")};
            clients.push_back(
                std::async(std::launch::async, [args] { return socket_client_tools::runWithInput(args, {}); }));
        }
        QVERIFY(QTest::qWaitFor(
            [&] {
                allowAskingPrograms();
                for (auto& c : clients)
                    if (c.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) return false;
                return true;
            },
            180000));
        for (auto& c : clients) {
            const Json answer = parsedJson(c.get().trimmed());
            QVERIFY2(answer.value("ok", false), answer.dump().c_str());
        }
        window->update();
        QVERIFY(QTest::qWaitFor([&] { return counter.paints > 0; }, driveWait));
        window->removeEventFilter(&counter);
        stepsDone_ = true;
    }

    const QString tool_ = QStringLiteral(ORVEL_CLI_BINARY);
    int port_ = 0;
    bool stepsDone_ = false;
};

ORVEL_QTEST_ENTRY(automation_window_verbs_drive) { return orveltest::runQtestInHome<WindowVerbsDriveTest>(argc, argv); }

}  // namespace tst_window_verbs_drive

#include "tst_window_verbs_drive.moc"

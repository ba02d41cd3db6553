// The app as root, the way the run command starts it on a fresh machine: without the test
// environment's sandbox switch, Settings > Automation opens without starting the web engine, the
// first web verb starts it (with the sandbox off) against the webpages peer, and the process lives
// on; an engine that cannot start is a verb's error. A profile's stored sites are counted from its
// files while the engine is not running.
#include "../library/store_support.h"
#include "automation/endpoints/AutomationKeepAwake.h"
#include "automation/endpoints/CLISocketController.h"
#include "automation/approvals/ClientGate.h"
#include "automation/control/ControlService.h"
#include "automation/verbs/WebVerbs.h"
#include "automation/endpoints/mcp/MCPCaller.h"
#include "automation/endpoints/mcp/MCPController.h"
#include "automation/endpoints/mcp/MCPSettings.h"
#include "automation/ui/ServerPane.h"
#include "automation/ui/WebPageSection.h"
#include "automation/ui/WebEngineLoader.h"
#include "automation/ui/WebSession.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/Paths.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "security/KeychainStore.h"
#include "support/LoopbackPort.h"
#include "support/Peers.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>
#include <unistd.h>
#include "support/QtestEntry.h"

namespace web_root_test {

namespace web_root_test {

using Json = nlohmann::json;

DefaultsSuite& suite() { return appGroupDefaults(); }

// Children of this process that run the engine's helper program.
int engineHelpers() {
    int count = 0;
    const QString self = QString::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0) continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 2 || fields[1] != self.toLatin1()) continue;
        if (line.contains("QtWebEngine")) ++count;
    }
    return count;
}

class WebRootTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ModelContainer> container_;
    std::unique_ptr<ControlService> service_;
    std::unique_ptr<MCPSettings> settings_;
    AutomationKeepAwake keepAwake_;
    std::unique_ptr<ClientGate> gate_;
    std::unique_ptr<CLISocketController> socket_;
    std::unique_ptr<MCPController> mcp_;
    QString base_;

    Json navigate(const QString& url) {
        QByteArray reply;
        std::atomic_bool done = false;
        const ControlCaller caller = makeMCPCaller(QStringLiteral("agent"), false, std::nullopt);
        const QByteArray request =
            QByteArray::fromStdString(Json{{"cmd", "web.navigate"}, {"url", url.toStdString()}}.dump());
        std::thread endpoint([&] {
            reply = service_->handle(request, caller, std::nullopt);
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done.load(); }, 120000)) qFatal("the endpoint never answered");
        endpoint.join();
        return Json::parse(reply.constBegin(), reply.constEnd(), nullptr, false);
    }

private Q_SLOTS:
    void initTestCase() {
        orveltest::useTestKeyring();
        KeychainStore::setBackend(nullptr);
        base_ = QStringLiteral("http://127.0.0.1:%1/").arg(orveltest::requirePeer("webpages").port());
        container_ = storetest::open(storetest::tempStorePath(QStringLiteral("web-root")));
        QVERIFY(container_);
        service_ = std::make_unique<ControlService>(container_->mainContext());
        WebVerbs::install(*service_);
        WebPage::registerShared([]() -> WebPage* { return WebEngineLoader::sharedPage(); });
        QVERIFY(suite().setBool(QStringLiteral("mcp.web.allowsPrivateHosts"), true));
        settings_ = std::make_unique<MCPSettings>(&suite());
        settings_->setPort(orveltest::quietLoopbackPort());
        gate_ = std::make_unique<ClientGate>(suite());
        ClientGate* gate = gate_.get();
        socket_ = std::make_unique<CLISocketController>(
            [gate](ModelContainer* container) {
                CLIServer::Options options;
                options.gate = gate;
                return CLIServer::make(container, options);
            },
            &suite(), &keepAwake_);
        mcp_ = std::make_unique<MCPController>(settings_.get(), &keepAwake_);
        socket_->setContainer(container_.get());
        mcp_->setContainer(container_.get());
    }

    void cleanupTestCase() {
        WebPage::registerShared(nullptr);
        mcp_->stop();
        QThreadPool::globalInstance()->waitForDone();
        mcp_.reset();
        socket_.reset();
        gate_.reset();
        settings_.reset();
        service_.reset();
        container_.reset();
    }

    // First, while nothing has started the engine: its helper program is missing.
    void anEngineThatCannotStartIsTheVerbsError() {
        qputenv("QTWEBENGINEPROCESS_PATH", "/nonexistent/QtWebEngineProcess");
        const Json reply = navigate(base_);
        qunsetenv("QTWEBENGINEPROCESS_PATH");
        QVERIFY2(reply["ok"] == Json(false), reply.dump().c_str());
        QCOMPARE(QString::fromStdString(reply.value("error", std::string())),
                 QStringLiteral(
                     "the web engine cannot start: its helper program /nonexistent/QtWebEngineProcess is missing"));
        QCOMPARE(engineHelpers(), 0);
    }

    // A profile's stored sites, counted from its files by a page that never starts the engine.
    void storedSitesAreCountedWithoutTheEngine() {
        WebSession::Options o;
        o.storageName = QStringLiteral("counted-from-disk");
        WebSession page(o);
        const QString storage = OrvelPaths::applicationSupport() + QStringLiteral("/WebData/counted-from-disk");
        QVERIFY(QDir().mkpath(storage));
        // The engine's own cookie table, as it keeps it: two cookies of one site, one of another.
        const QString file = storage + QStringLiteral("/Cookies");
        QVERIFY(QProcess::execute(QStringLiteral("sqlite3"),
                                  {file, QStringLiteral("CREATE TABLE cookies(host_key TEXT, name TEXT);"
                                                        "INSERT INTO cookies VALUES('.a.example.com','x'),"
                                                        "('b.example.com','y'),('other.org','z');")}) == 0);
        std::optional<int> counted;
        page.storedDataRecordCount([&](int n) { counted = n; });
        QTRY_VERIFY_WITH_TIMEOUT(counted.has_value(), 20000);
        QCOMPARE(*counted, 2);
        // A link planted in the file's place is not followed.
        QVERIFY(QFile::rename(file, storage + QStringLiteral("/real")));
        QVERIFY(QFile::link(storage + QStringLiteral("/real"), file));
        counted.reset();
        page.storedDataRecordCount([&](int n) { counted = n; });
        QTRY_VERIFY_WITH_TIMEOUT(counted.has_value(), 20000);
        QCOMPARE(*counted, 0);
        QCOMPARE(engineHelpers(), 0);
    }

    void thePaneOpensAndAWebVerbRunsAsRoot() {
        if (::geteuid() != 0) QSKIP("the engine's sandbox refuses only root");
        QVERIFY(qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"));
        auto pane = std::make_unique<ServerPane>(ServerPane::Services{
            &suite(), settings_.get(), socket_.get(), mcp_.get(), gate_.get(), QString(), nullptr, QString()});
        QSignalSpy loaded(pane.get(), &ServerPane::loadsFinished);
        pane->resize(800, 1800);
        pane->show();
        QVERIFY(loaded.wait(60000));
        QCOMPARE(pane->webPageSection()->statusLabel()->text(), QStringLiteral("nothing stored"));
        QCOMPARE(engineHelpers(), 0);

        const Json reply = navigate(base_ + QStringLiteral("form.html"));
        QVERIFY2(reply["ok"] == Json(true), reply.dump().c_str());
        QVERIFY(engineHelpers() > 0);
        // Still here, and the pane still answers.
        pane->hide();
        pane->show();
        QTRY_COMPARE_WITH_TIMEOUT(pane->webPageSection()->statusLabel()->text(), QStringLiteral("nothing stored"),
                                  20000);
    }
};

}  // namespace web_root_test

ORVEL_QTEST_ENTRY(automation_web_root) {
    orveltest::isolateHome();
    // As the app is started outside the tests: no switch that turns the engine's sandbox off.
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // Nor the shared graphics context: the engine's module makes it when it loads, as in the app.
    QApplication app(argc, argv);
    // Start-up's step: the filtering proxy and the engine's flags.
    if (!WebEngineLoader::prepareEngine()) return 1;
    web_root_test::WebRootTest t;
    const int rc = QTest::qExec(&t, argc, argv);
    QThreadPool::globalInstance()->waitForDone();
    orveltest::cleanupHome();
    return rc;
}

}  // namespace web_root_test

#include "web_root_test.moc"

// The hidden web page the way the app starts it: a program that does not link the web engine
// and makes no shared graphics context before its application object. The first use of the page
// loads the engine's module, which then opens a page of the webpages peer through the filtering
// proxy and reads it.
#include "automation/ui/WebEngineLoader.h"
#include "automation/web/WebPage.h"
#include "common/prefs/DefaultsSuite.h"
#include "support/Peers.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QFile>
#include <QOpenGLContext>
#include <QTimer>
#include <QtTest>
#include "support/QtestEntry.h"

namespace web_engine_module_test {

bool engineMapped() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngine");
}

class WebEngineModuleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void thePageLoadsTheEngineOnFirstUseAndOpensAPage() {
        // Nothing of the engine before the page's first use.
        QVERIFY(!engineMapped());
        QVERIFY(!QOpenGLContext::globalShareContext());
        QVERIFY(WebEngineLoader::prepareEngine());
        QVERIFY(!engineMapped());

        QVERIFY(appGroupDefaults().setBool(QStringLiteral("mcp.web.allowsPrivateHosts"), true));
        WebPage* page = WebEngineLoader::sharedPage();
        QVERIFY(page);
        QVERIFY2(WebEngineLoader::loadProblem().isEmpty(), qPrintable(WebEngineLoader::loadProblem()));
        QVERIFY(engineMapped());
        QVERIFY(QOpenGLContext::globalShareContext());
        // The one page: asked again, the same.
        QCOMPARE(WebEngineLoader::sharedPage(), page);

        const QString url =
            QStringLiteral("http://127.0.0.1:%1/cookies").arg(orveltest::requirePeer("webpages").port());
        std::optional<WebPage::Outcome> out;
        page->navigate(url, false, [&](const WebPage::Outcome& o) { out = o; });
        QVERIFY(QTest::qWaitFor([&] { return out.has_value(); }, 90000));
        QVERIFY2(out->page, out->failure ? qPrintable(out->failure->text) : "");
        QCOMPARE(out->page->title, QStringLiteral("Cookies"));
        QVERIFY2(out->page->snapshot.contains(QStringLiteral("sent:")), qPrintable(out->page->snapshot));
        QCOMPARE(page->currentUrl(), url);
    }
};

ORVEL_QTEST_ENTRY(automation_web_engine_module) {
    orveltest::isolateHome();
    QApplication app(argc, argv);
    web_engine_module_test::WebEngineModuleTest t;
    const int rc = QTest::qExec(&t, argc, argv);
    // The page goes as the application quits, as in the app.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    orveltest::cleanupHome();
    return rc;
}

}  // namespace web_engine_module_test

#include "web_engine_module_test.moc"

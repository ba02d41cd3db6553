// The web engine the app's hidden page runs on starts headless here (offscreen, as root in CI
// with its sandbox off), loads a page and answers its script.
#include "support/TestEnv.h"

#include <QApplication>
#include <QWebEnginePage>
#include <QtTest>
#include "support/QtestEntry.h"

namespace tst_webengine {

class WebEngineTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aPageLoadsAndRunsItsScript() {
        QWebEnginePage page;
        QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
        page.setHtml(QStringLiteral("<html><body><script>var answer = 6 * 7;</script></body></html>"));
        QVERIFY(loaded.wait(60000));
        QCOMPARE(loaded.first().first().toBool(), true);

        QVariant result;
        bool done = false;
        page.runJavaScript(QStringLiteral("answer + document.body.childElementCount"), [&](const QVariant& v) {
            result = v;
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
        QCOMPARE(result.toInt(), 43);
    }
};

ORVEL_QTEST_ENTRY(shell_webengine) {
    orveltest::isolateHome();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    WebEngineTest t;
    const int rc = QTest::qExec(&t, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

}  // namespace tst_webengine

#include "tst_webengine.moc"

// The hidden web page in the real engine, offscreen, with all its traffic through the filtering
// proxy, over the webpages peer: what it refuses, how it waits, what it records.
#include "automation/WebFilterProxy.h"
#include "automation/ui/WebSession.h"
#include "support/Peers.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QFile>
#include <QTcpServer>
#include <QtTest>

namespace web_session_test {

WebFilterProxy* gProxy = nullptr;

class WebSessionTest : public QObject {
    Q_OBJECT

    QString base_;
    int port_ = 0;
    bool allowSetting_ = false;

    WebSession::Options options(int timeoutSeconds = 30) {
        WebSession::Options o;
        o.persistent = false;
        o.proxy = gProxy;
        o.loadTimeoutSeconds = timeoutSeconds;
        o.allowsPrivateHostsSetting = [this] { return allowSetting_; };
        return o;
    }

    static WebSession::Outcome wait(const std::function<void(WebSession::Done)>& start, int ms = 60000) {
        std::optional<WebSession::Outcome> out;
        start([&](const WebSession::Outcome& o) { out = o; });
        if (!QTest::qWaitFor([&] { return out.has_value(); }, ms)) return {std::nullopt, WebSession::Failure{WebSession::FailureKind::script, QStringLiteral("no answer")}};
        return *out;
    }

    static QByteArray peerLog() {
        QFile f(QString::fromLocal8Bit(qgetenv("ORVEL_PEERS_DIR")) + QStringLiteral("/webpages/server.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase() {
        const auto peer = orveltest::requirePeer("webpages");
        port_ = peer.port();
        base_ = QStringLiteral("http://127.0.0.1:%1/").arg(port_);
    }

    void onlyHttpAndHttpsWithAHost() {
        WebSession s(options());
        for (const char* url : {"ftp://x", "http:///a", "file:///etc/passwd"}) {
            const auto o = wait([&](auto d) { s.navigate(QString::fromLatin1(url), false, d); });
            QVERIFY(o.failure);
            QCOMPARE(o.failure->kind, WebSession::FailureKind::refused);
            QVERIFY2(o.failure->text.startsWith(QStringLiteral("only http and https URLs can be opened; got ")),
                     qPrintable(o.failure->text));
        }
    }

    void privateHostsFollowTheSettingAndTheClient() {
        WebSession s(options());
        const QString url = base_ + QStringLiteral("blank.html");
        allowSetting_ = false;
        auto o = wait([&](auto d) { s.navigate(url, false, d); });
        QVERIFY(o.failure);
        QVERIFY(o.failure->text.endsWith(QStringLiteral(" The person can allow local addresses in Settings > Automation.")));
        allowSetting_ = true;
        o = wait([&](auto d) { s.navigate(url, true, d); });
        QVERIFY(o.failure);
        QVERIFY(o.failure->text.endsWith(QStringLiteral(" A client on another machine is always held to that.")));
        o = wait([&](auto d) { s.navigate(url, false, d); });
        QVERIFY2(o.page, o.failure ? qPrintable(o.failure->text) : "");
        QCOMPARE(o.page->title, QStringLiteral("Blank"));
        QCOMPARE(o.page->url, url);
        allowSetting_ = false;
    }

    // A public-looking name that resolves to loopback never reaches the peer, and neither does a
    // sub-resource a public page asks for while a network client drives it.
    void namesAreJudgedByWhatTheyResolveTo() {
        WebSession s(options());
        allowSetting_ = false;
        const QString marker = QStringLiteral("blank.html?name-%1").arg(QDateTime::currentMSecsSinceEpoch());
        wait([&](auto d) { s.navigate(QStringLiteral("http://public.test:%1/").arg(port_) + marker, false, d); });
        QTest::qWait(300);
        QVERIFY(!peerLog().contains(marker.toLatin1()));

        allowSetting_ = true;
        const QString img = QStringLiteral("img-%1").arg(QDateTime::currentMSecsSinceEpoch());
        const auto o = wait([&](auto d) { s.navigate(base_ + QStringLiteral("rebind.html?") + img, false, d); });
        QVERIFY2(o.page, o.failure ? qPrintable(o.failure->text) : "");
        QCOMPARE(o.page->snapshot, QStringLiteral("- button \"Show\" [ref=e1]"));
        // A network client's click makes the page ask for an image on a name that resolves to loopback.
        const auto clicked = wait([&](auto d) { s.click(QStringLiteral("e1"), true, d); });
        QVERIFY(clicked.page);
        QTest::qWait(500);
        const QByteArray imgPath = QByteArray("/x.png?").append(img.toLatin1());
        QVERIFY(!peerLog().contains(imgPath));
        QVERIFY(gProxy->refusals().contains(QStringLiteral("rebind.test:%1").arg(port_)));
        allowSetting_ = false;
    }

    void closeWhileWaitingAndALoadThatNeverEnds() {
        QTcpServer silent;  // accepts and never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        allowSetting_ = true;
        const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort());
        {
            WebSession s(options());
            std::optional<WebSession::Outcome> out;
            s.navigate(url, false, [&](const WebSession::Outcome& o) { out = o; });
            QTest::qWait(500);
            s.close();
            QVERIFY(QTest::qWaitFor([&] { return out.has_value(); }, 10000));
            QVERIFY(out->failure);
            QCOMPARE(out->failure->text, QStringLiteral("the page was closed"));
        }
        {
            WebSession s(options(2));
            const auto o = wait([&](auto d) { s.navigate(url, false, d); });
            QVERIFY(o.failure);
            QCOMPARE(o.failure->kind, WebSession::FailureKind::timeout);
            QCOMPARE(o.failure->text, QStringLiteral("the page did not finish loading within 2 seconds"));
        }
        allowSetting_ = false;
    }

    void consoleDialogsAndBack() {
        WebSession s(options());
        const auto fresh = wait([&](auto d) { s.back(false, d); });
        QVERIFY(fresh.failure);
        QCOMPARE(fresh.failure->kind, WebSession::FailureKind::action);
        QCOMPARE(fresh.failure->text, QStringLiteral("there is no page to go back to"));

        for (int i = 0; i < 301; ++i) s.appendConsole(QStringLiteral("log"), QString::number(i));
        QCOMPARE(s.console().size(), 300);
        QCOMPARE(s.console().first().text, QStringLiteral("1"));
        QCOMPARE(s.console().last().text, QStringLiteral("300"));

        allowSetting_ = true;
        QVERIFY(wait([&](auto d) { s.navigate(base_ + QStringLiteral("dialogs.html"), false, d); }).page);
        QStringList dialogs;
        for (const auto& m : s.console())
            if (m.level == QLatin1String("dialog")) dialogs << m.text;
        QCOMPARE(dialogs, (QStringList{QStringLiteral("alert: hello"), QStringLiteral("confirm (answered OK): sure?"),
                                      QStringLiteral("prompt (cancelled): name?")}));
        const auto state = wait([&](auto d) { s.snapshot(false, d); });
        QVERIFY(state.page);
        QVERIFY2(state.page->snapshot.contains(QStringLiteral("confirmed true")), qPrintable(state.page->snapshot));
        allowSetting_ = false;
    }
};

}  // namespace web_session_test

int main(int argc, char** argv) {
    orveltest::isolateHome();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    WebFilterProxy proxy;
    if (!proxy.start()) return 1;
    proxy.setResolverOverrides({{QStringLiteral("public.test"), {QHostAddress(QStringLiteral("127.0.0.1"))}},
                                {QStringLiteral("rebind.test"), {QHostAddress(QStringLiteral("127.0.0.1"))}}});
    // The engine starts with the first page, so its flags are set before any test runs.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            proxy.chromiumFlags() + " --disable-gpu --host-resolver-rules=\"MAP public.test 127.0.0.1, MAP rebind.test 127.0.0.1\"");
    web_session_test::gProxy = &proxy;
    web_session_test::WebSessionTest t;
    const int rc = QTest::qExec(&t, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

#include "web_session_test.moc"

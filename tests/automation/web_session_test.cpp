// The hidden web page in the real engine, offscreen, with all its traffic through the filtering
// proxy, over the webpages peer: what it refuses, how it waits, what it records.
#include "automation/web/WebFilterProxy.h"
#include "automation/ui/WebSession.h"
#include "common/Paths.h"
#include "support/Peers.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QtTest>
#include "support/QtestEntry.h"

namespace web_session_test {

namespace web_session_test {

// The tests run a WebSession against the local peer: they start an operation with a callback and
// run the event loop until its outcome arrives, through wait() or by hand where operations
// overlap. One filtering proxy serves the whole process; the entry point starts it, sets the
// engine's flags from it and stores it here before a session exists. The sessions read
// allowSetting_ through a callback, so tests that turn it on turn it off at their end. The same
// program also has a child mode that opens one URL and prints the result, which the restart test
// launches twice.
WebFilterProxy* gProxy = nullptr;

// Qt Test runs the private slots in the order they are declared, on one object, so allowSetting_
// and the shared proxy's state carry over from one test to the next.
class WebSessionTest : public QObject {
    Q_OBJECT

    QString base_;
    int port_ = 0;
    // Stands for the person's setting about local addresses. Sessions ask for it through a lambda,
    // so a change also reaches a session that already exists.
    bool allowSetting_ = false;

    // The default session keeps nothing on disk and uses the shared proxy. Tests of stored data
    // switch persistent on and give a storage name of their own.
    WebSession::Options options(int timeoutSeconds = 30) {
        WebSession::Options o;
        o.persistent = false;
        o.proxy = gProxy;
        o.loadTimeoutSeconds = timeoutSeconds;
        o.allowsPrivateHostsSetting = [this] { return allowSetting_; };
        return o;
    }

    // A session whose proxy lets every host through, standing in for sites on the internet: only
    // the page's own policy (navigations, redirects, the request interceptor) is left to judge.
    WebSession::Options openInternet(int timeoutSeconds = 30) {
        WebSession::Options o = options(timeoutSeconds);
        o.proxyFollowsPolicy = false;
        // This opens the shared proxy at once, when the options are made, and nothing here closes
        // it again. A test that calls openInternet() has to set it back to false itself.
        gProxy->setPrivateHostsAllowed(true);
        return o;
    }

    // The time in milliseconds makes the text differ between runs, for example
    // redirect-1700000000000, so a search of the peer's log cannot match an earlier run's request.
    static QString marker(const char* name) {
        return QStringLiteral("%1-%2").arg(QLatin1String(name)).arg(QDateTime::currentMSecsSinceEpoch());
    }

    static QStringList consoleTexts(const WebSession& s, const QString& level) {
        QStringList out;
        for (const auto& m : s.console())
            if (m.level == level) out << m.text;
        return out;
    }

    // Hands start a callback to pass on to the operation, then runs the event loop until that
    // callback has stored an outcome. Running the loop matters, since a blocking wait would also
    // stop the engine's answers from being delivered. If the time runs out the result is a script
    // failure reading "no answer", so the caller's checks on page or failure still work.
    static WebSession::Outcome wait(const std::function<void(WebSession::Done)>& start, int ms = 60000) {
        std::optional<WebSession::Outcome> out;
        start([&](const WebSession::Outcome& o) { out = o; });
        if (!QTest::qWaitFor([&] { return out.has_value(); }, ms))
            return {std::nullopt, WebSession::Failure{WebSession::FailureKind::script, QStringLiteral("no answer")}};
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
        // The peer is on loopback and so counts as private: pages under base_ open only while
        // allowSetting_ is on and the client is local.
        base_ = QStringLiteral("http://127.0.0.1:%1/").arg(port_);
    }

    void onlyHttpAndHttpsWithAHost() {
        WebSession s(options());
        // One wrong scheme, one http URL with an empty host and one local file. The three are
        // turned down as refused, a kind apart from a navigation that was tried and failed.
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
        // The three steps use one session and one URL: setting off, setting on with a network
        // client, setting on with a local one. Only the last opens the page, and each refusal ends
        // with its own explanation.
        allowSetting_ = false;
        auto o = wait([&](auto d) { s.navigate(url, false, d); });
        QVERIFY(o.failure);
        QVERIFY(o.failure->text.endsWith(
            QStringLiteral(" The person can allow local addresses in Settings > Automation.")));
        allowSetting_ = true;
        // The second argument marks the caller as a client on another machine. The setting does
        // not loosen the rule for it.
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
        // The outcome is dropped on purpose; what counts is whether the request shows up in the
        // peer's log.
        wait([&](auto d) { s.navigate(QStringLiteral("http://public.test:%1/").arg(port_) + marker, false, d); });
        // Gives a request that had slipped through time to be logged before the log is read.
        QTest::qWait(300);
        QVERIFY(!peerLog().contains(marker.toLatin1()));

        // The page itself is opened by a local client with the setting on, so the later refusal
        // concerns the image alone.
        allowSetting_ = true;
        const QString img = QStringLiteral("img-%1").arg(QDateTime::currentMSecsSinceEpoch());
        const auto o = wait([&](auto d) { s.navigate(base_ + QStringLiteral("rebind.html?") + img, false, d); });
        QVERIFY2(o.page, o.failure ? qPrintable(o.failure->text) : "");
        // The snapshot gives the button the reference e1, which is what the click below uses.
        QCOMPARE(o.page->snapshot, QStringLiteral("- button \"Show\" [ref=e1]"));
        // A network client's click makes the page ask for an image on a name that resolves to loopback.
        const auto clicked = wait([&](auto d) { s.click(QStringLiteral("e1"), true, d); });
        // The click itself succeeds; a refused image does not turn it into a failure.
        QVERIFY(clicked.page);
        QTest::qWait(500);
        const QByteArray imgPath = QByteArray("/x.png?").append(img.toLatin1());
        QVERIFY(!peerLog().contains(imgPath));
        // The recorded refusal shows that the page really asked for the image. Without this check,
        // the missing log entry could also mean that the click did nothing.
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
            // Half a second lets the load get under way, so close() meets a waiting operation.
            QTest::qWait(500);
            s.close();
            // Closing has to answer the pending callback; a dropped one would leave the caller
            // waiting forever.
            QVERIFY(QTest::qWaitFor([&] { return out.has_value(); }, 10000));
            QVERIFY(out->failure);
            QCOMPARE(out->failure->text, QStringLiteral("the page was closed"));
        }
        {
            // A limit of 2 seconds keeps the test short, and the number comes back in the failure
            // text.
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
        // A new session has no history, so going back fails as an action and not as a navigation.
        const auto fresh = wait([&](auto d) { s.back(false, d); });
        QVERIFY(fresh.failure);
        QCOMPARE(fresh.failure->kind, WebSession::FailureKind::action);
        QCOMPARE(fresh.failure->text, QStringLiteral("there is no page to go back to"));

        // The console keeps 300 entries. Of the 301 added here, numbered 0 to 300, the oldest
        // falls out, which leaves 1 first and 300 last.
        for (int i = 0; i < 301; ++i) s.appendConsole(QStringLiteral("log"), QString::number(i));
        QCOMPARE(s.console().size(), 300);
        QCOMPARE(s.console().first().text, QStringLiteral("1"));
        QCOMPARE(s.console().last().text, QStringLiteral("300"));

        allowSetting_ = true;
        // The console is already full at this point, so the dialogs are recorded by pushing out
        // older entries.
        QVERIFY(wait([&](auto d) { s.navigate(base_ + QStringLiteral("dialogs.html"), false, d); }).page);
        QStringList dialogs;
        for (const auto& m : s.console())
            if (m.level == QLatin1String("dialog")) dialogs << m.text;
        // The list fixes both the order and the answers: an alert is noted, a confirm is answered
        // OK and a prompt is cancelled.
        QCOMPARE(dialogs, (QStringList{QStringLiteral("alert: hello"), QStringLiteral("confirm (answered OK): sure?"),
                                       QStringLiteral("prompt (cancelled): name?")}));
        const auto state = wait([&](auto d) { s.snapshot(false, d); });
        QVERIFY(state.page);
        // The page writes down what confirm() returned, which shows that the OK reached its script
        // and not just the console.
        QVERIFY2(state.page->snapshot.contains(QStringLiteral("confirmed true")), qPrintable(state.page->snapshot));
        allowSetting_ = false;
    }

    void redirectToAPrivateAddressIsCancelled() {
        allowSetting_ = false;
        // The proxy lets everything through here, so it is the page's own policy that has to stop
        // the redirect. The limit of 10 seconds is the yardstick for the elapsed time below.
        WebSession s(openInternet(10));
        const QString tag = marker("redirect");
        const QString target = base_ + QStringLiteral("blank.html?") + tag;
        // The target is percent-encoded so that its own colon, slashes and question mark stay
        // inside the to parameter.
        const QString url = QStringLiteral("http://public.test:%1/redirect?to=").arg(port_) +
                            QString::fromLatin1(QUrl::toPercentEncoding(target));
        QElapsedTimer took;
        took.start();
        const auto o = wait([&](auto d) { s.navigate(url, false, d); });
        // Comes before the checks, because a failing QVERIFY returns from the test and would leave
        // the shared proxy open for those that follow.
        gProxy->setPrivateHostsAllowed(false);
        QVERIFY(o.failure);
        QCOMPARE(o.failure->kind, WebSession::FailureKind::navigation);
        // A cancelled redirect has to be reported when it happens. With a limit of 10 seconds, an
        // answer in under 8 cannot be the time-out.
        QVERIFY2(took.elapsed() < 8000, "the caller waited for the time-out");
        QVERIFY2(consoleTexts(s, QStringLiteral("warn"))
                     .contains(QStringLiteral("blocked navigation to private address ") + target),
                 qPrintable(consoleTexts(s, QStringLiteral("warn")).join(u'|')));
        // The first request did arrive, so the redirect was really served and the block happened
        // on the second step.
        QVERIFY(peerLog().contains(QByteArray("/redirect?to=")));
        // The first request holds the target in encoded form, with %3F for the question mark. The
        // plain form searched for here would appear only if the target itself had been fetched.
        QVERIFY(!peerLog().contains(QByteArray("blank.html?").append(tag.toLatin1())));
    }

    void aSecondNavigateTakesThePlaceOfTheFirst() {
        QTcpServer silent;  // the first load never ends by itself
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        allowSetting_ = true;
        WebSession s(options(10));
        std::optional<WebSession::Outcome> first;
        std::optional<WebSession::Outcome> second;
        s.navigate(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()), false,
                   [&](const auto& o) { first = o; });
        // Waits until the first load is running, so the second navigate really interrupts it.
        QVERIFY(QTest::qWaitFor([&] { return s.isLoading(); }, 5000));
        const QString url = base_ + QStringLiteral("blank.html?") + marker("second");
        s.navigate(url, false, [&](const auto& o) { second = o; });
        QVERIFY(QTest::qWaitFor([&] { return first && second; }, 15000));
        // Both callbacks get the second page: the first caller is not given a failure but the page
        // that took its load's place.
        for (const auto* o : {&*first, &*second}) {
            QVERIFY2(o->page, o->failure ? qPrintable(o->failure->text) : "");
            QCOMPARE(o->page->url, url);
            QCOMPARE(o->page->title, QStringLiteral("Blank"));
        }
        // The abandoned load must not show up as an error in the console.
        QVERIFY(consoleTexts(s, QStringLiteral("error")).isEmpty());
        allowSetting_ = false;
    }

    void aPageThatNeverSettlesIsReadAfterFiveSeconds() {
        allowSetting_ = true;
        WebSession s(options());
        QElapsedTimer took;
        took.start();
        const auto o = wait([&](auto d) { s.navigate(base_ + QStringLiteral("mutating.html"), false, d); });
        QVERIFY2(o.page, o.failure ? qPrintable(o.failure->text) : "");
        // The lower bound sits a little under five seconds to allow for timer slack. The upper one
        // leaves room for loading but stays far below the 30 second load limit, so passing it
        // would mean the wait for quiet did not end by itself.
        QVERIFY2(took.elapsed() >= 4800 && took.elapsed() < 12000, qPrintable(QString::number(took.elapsed())));
        // The tick has moved on from its first text to a time.
        QVERIFY2(o.page->snapshot.contains(QRegularExpression(QStringLiteral("\\d{13}"))),
                 qPrintable(o.page->snapshot));
        allowSetting_ = false;
    }

    void newWindowsOpenInTheOnePageThroughThePolicy() {
        allowSetting_ = true;
        {
            WebSession s(options());
            const QString tag = marker("popup");
            // Only the question mark is encoded, as %3F, so that it reaches the popup page as part
            // of the to value.
            QVERIFY(wait([&](auto d) {
                        s.navigate(base_ + QStringLiteral("popup.html?to=blank.html%3F") + tag, false, d);
                    }).page);
            QVERIFY(wait([&](auto d) { s.click(QStringLiteral("e1"), false, d); }).page);
            // The click's answer may come before the new window's address starts loading.
            const QString target = base_ + QStringLiteral("blank.html?") + tag;
            QTRY_COMPARE_WITH_TIMEOUT(s.currentUrl(), target, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(!s.isLoading(), 10000);
            const auto o = wait([&](auto d) { s.snapshot(false, d); });
            QVERIFY2(o.page, o.failure ? qPrintable(o.failure->text) : "");
            QCOMPARE(o.page->title, QStringLiteral("Blank"));
            // The new window must not leave a second engine page behind; its address opens in the
            // session's single one.
            QCOMPARE(s.findChildren<QWebEnginePage*>().size(), 1);
        }
        allowSetting_ = false;
        {
            // The second half starts on a public-looking name with the setting off and the proxy
            // open, so the page's policy alone judges the new window's loopback address.
            WebSession s(openInternet());
            const QString tag = marker("popup-private");
            const QString target = base_ + QStringLiteral("blank.html?") + tag;
            const QString page = QStringLiteral("http://public.test:%1/popup.html?to=").arg(port_) +
                                 QString::fromLatin1(QUrl::toPercentEncoding(target));
            const auto opened = wait([&](auto d) { s.navigate(page, false, d); });
            QVERIFY2(opened.page, opened.failure ? qPrintable(opened.failure->text) : "");
            // The answer to the click is not checked; the console, the log and the current address
            // show what became of the new window.
            wait([&](auto d) { s.click(QStringLiteral("e1"), false, d); });
            QTest::qWait(300);
            // The shared proxy is closed again before the checks, since a failing one returns at
            // once.
            gProxy->setPrivateHostsAllowed(false);
            QVERIFY2(consoleTexts(s, QStringLiteral("warn"))
                         .contains(QStringLiteral("blocked navigation to private address ") + target),
                     qPrintable(consoleTexts(s, QStringLiteral("warn")).join(u'|')));
            // (The tag is also in the popup page's own address, percent-encoded.)
            QVERIFY(!peerLog().contains(QByteArray("blank.html?").append(tag.toLatin1())));
            // The refused address has not replaced the page that asked for it.
            QVERIFY(s.currentUrl().contains(QStringLiteral("popup.html")));
        }
    }

    // Issued in the same turn, in either order: the network client's operation runs on its own,
    // held to public addresses, and never rides on the local one's allowance.
    void aNetworkAndALocalOperationRunOneAfterTheOther() {
        allowSetting_ = true;
        for (const bool networkFirst : {true, false}) {
            // Each order gets a new session, so the second round does not inherit a page or queue
            // from the first.
            WebSession s(options());
            const QString net = base_ + QStringLiteral("blank.html?") + marker("net");
            const QString local = base_ + QStringLiteral("blank.html?") + marker("local");
            std::optional<WebSession::Outcome> byNetwork;
            std::optional<WebSession::Outcome> byLocal;
            // Neither lambda waits, so both operations are handed over before the event loop runs
            // again.
            const auto fromNetwork = [&] { s.navigate(net, true, [&](const auto& o) { byNetwork = o; }); };
            const auto fromLocal = [&] { s.navigate(local, false, [&](const auto& o) { byLocal = o; }); };
            if (networkFirst) {
                fromNetwork();
                fromLocal();
            } else {
                fromLocal();
                fromNetwork();
            }
            QVERIFY(QTest::qWaitFor([&] { return byNetwork && byLocal; }, 30000));
            // The network client is refused although the setting is on and a local operation sits
            // next to it in the queue.
            QVERIFY(byNetwork->failure);
            QVERIFY(byNetwork->failure->text.endsWith(
                QStringLiteral(" A client on another machine is always held to that.")));
            QVERIFY2(byLocal->page, byLocal->failure ? qPrintable(byLocal->failure->text) : "");
            QCOMPARE(byLocal->page->url, local);
            // The query is the marker alone, such as net-1700000000000, so its absence shows that
            // the refused address was not fetched.
            QVERIFY(!peerLog().contains(QUrl(net).query().toLatin1()));
        }
        allowSetting_ = false;
    }

    void storedDataIsCountedBySiteAndCleared() {
        allowSetting_ = true;
        WebSession::Options o = options();
        o.persistent = true;
        o.storageName = QStringLiteral("cookie-count-test");
        WebSession s(o);
        // Turns the callback into a plain number. A count that does not arrive within 10 seconds
        // gives -1, which cannot be mistaken for a real one.
        const auto count = [&] {
            std::optional<int> n;
            s.storedDataRecordCount([&](int c) { n = c; });
            return QTest::qWaitFor([&] { return n.has_value(); }, 10000) ? *n : -1;
        };
        QCOMPARE(count(), 0);
        // The same peer under two host names. It gets two cookies under the first and one under
        // the second, so the expected count is 2 sites and not 3 cookies.
        const QString site1 = base_;
        const QString site2 = QStringLiteral("http://public.test:%1/").arg(port_);
        QVERIFY(wait([&](auto d) { s.navigate(site1 + QStringLiteral("cookies?set=one=1"), false, d); }).page);
        QVERIFY(wait([&](auto d) { s.navigate(site1 + QStringLiteral("cookies?set=two=2"), false, d); }).page);
        QVERIFY(wait([&](auto d) { s.navigate(site2 + QStringLiteral("cookies?set=three=3"), false, d); }).page);
        // Reads the cookies back through the peer, so the count below rests on cookies that were
        // really stored and sent.
        const auto sent = wait([&](auto d) { s.navigate(site1 + QStringLiteral("cookies"), false, d); });
        QVERIFY(sent.page);
        QVERIFY2(sent.page->snapshot.contains(QStringLiteral("one=1")), qPrintable(sent.page->snapshot));
        // The count is asked for again until it is 2, as it may trail the page loads.
        QTRY_COMPARE_WITH_TIMEOUT(count(), 2, 5000);

        bool cleared = false;
        s.clearStoredData([&] { cleared = true; });
        QVERIFY(QTest::qWaitFor([&] { return cleared; }, 10000));
        // Clearing also drops the open page, which leaves the session without an address.
        QCOMPARE(s.currentUrl(), QString());
        QCOMPARE(count(), 0);
        for (const QString& site : {site1, site2}) {
            const auto after = wait([&](auto d) { s.navigate(site + QStringLiteral("cookies"), false, d); });
            QVERIFY2(after.page, after.failure ? qPrintable(after.failure->text) : "");
            // The peer's page shows cookies as name=value, so a snapshot without an equals sign
            // means that none was sent.
            QVERIFY2(!after.page->snapshot.contains(QStringLiteral("=")), qPrintable(after.page->snapshot));
        }
        allowSetting_ = false;
    }

    // Closing while a call into the page is out ends that operation, and the next one runs.
    void closeWhileACallIsOutEndsIt() {
        allowSetting_ = true;
        WebSession s(options());
        QVERIFY(wait([&](auto d) { s.navigate(base_ + QStringLiteral("blank.html"), false, d); }).page);
        QTest::qWait(100);  // the queue is idle: the snapshot's call goes out at once
        std::optional<WebSession::Outcome> reading;
        s.snapshot(false, [&](const auto& o) { reading = o; });
        // Follows in the same turn, before the event loop can deliver the snapshot's answer.
        s.close();
        QVERIFY(QTest::qWaitFor([&] { return reading.has_value(); }, 10000));
        QVERIFY(reading->failure);
        // The session stays usable after close(). A queue still held by the ended operation would
        // show up here as "no answer".
        const auto next = wait([&](auto d) { s.navigate(base_ + QStringLiteral("blank.html"), false, d); }, 20000);
        QVERIFY2(next.page, next.failure ? qPrintable(next.failure->text) : "");
        allowSetting_ = false;
    }

    // A link planted where the page keeps its data is removed by clearing, never what it points at.
    void clearingRemovesAPlantedLinkNotItsTarget() {
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString kept = elsewhere.filePath(QStringLiteral("keep.txt"));
        QFile file(kept);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("mine");
        file.close();
        WebSession::Options o = options();
        o.persistent = true;
        o.storageName = QStringLiteral("planted-link");
        // A persistent page has two places, one for data and one for caches, and a link is planted
        // at both.
        const QStringList places{OrvelPaths::applicationSupport() + QStringLiteral("/WebData/planted-link"),
                                 OrvelPaths::caches() + QStringLiteral("/WebData/planted-link")};
        for (const QString& place : places) {
            // Creates just the parent folder, because the last part of the path has to be free for
            // the link.
            QVERIFY(QDir().mkpath(QFileInfo(place).path()));
            QVERIFY(QFile::link(elsewhere.path(), place));
        }
        WebSession s(o);
        bool cleared = false;
        s.clearStoredData([&] { cleared = true; });
        QVERIFY(QTest::qWaitFor([&] { return cleared; }, 10000));
        QVERIFY(QFile::exists(kept));
        // Passes both when nothing is left at the place and when a real folder has been made
        // there; what must be gone is the link.
        for (const QString& place : places) QVERIFY(!QFileInfo(place).isSymLink());
    }

    // Two runs of this program in one home: the second sends the cookie the first was given.
    void theProfileSurvivesARestart() {
        const QString tag = marker("kept");
        const auto run = [&](const QString& url) -> QString {
            QProcess child;
            // Starts this same executable again. The first argument picks this test entry, which
            // then finds --web-child and the URL as its own two arguments.
            child.start(QCoreApplication::applicationFilePath(),
                        {QString::fromLatin1(orveltest::currentQtestEntry()), QStringLiteral("--web-child"), url});
            // Longer than the 60 seconds the child gives its own load, so a slow page is normally
            // reported by the child and not cut off here.
            if (!child.waitForFinished(90000)) return QStringLiteral("child did not finish");
            return QString::fromUtf8(child.readAllStandardOutput()) + QString::fromUtf8(child.readAllStandardError());
        };
        const QString setOut = run(base_ + QStringLiteral("cookies?set=kept=") + tag);
        QVERIFY2(setOut.contains(QStringLiteral("title: Cookies")), qPrintable(setOut));
        const QString sentOut = run(base_ + QStringLiteral("cookies"));
        // The tag is new for each run of the test, so a cookie from elsewhere cannot satisfy this.
        QVERIFY2(sentOut.contains(QStringLiteral("sent: kept=") + tag), qPrintable(sentOut));
    }
};

}  // namespace web_session_test

namespace web_session_test {

// One run of the product's persistent page in the home the parent made: opens the URL and prints
// what it read.
int runChild(const QString& url) {
    // Persistence, storage name and time limit stay at their defaults, unlike in the tests' own
    // options(). Private hosts are allowed because the peer is on loopback. The result is 0 for a
    // page, 1 for a failure and 2 when no answer came.
    WebSession::Options o;
    o.proxy = gProxy;
    o.allowsPrivateHostsSetting = [] { return true; };
    std::optional<WebSession::Outcome> out;
    {
        // The inner scope destroys the session before the wait below, which is what makes the
        // profile write out its cookies. The outcome is declared outside so that it can still be
        // printed afterwards.
        WebSession s(o);
        s.navigate(url, false, [&](const WebSession::Outcome& r) { out = r; });
        if (!QTest::qWaitFor([&] { return out.has_value(); }, 60000)) return 2;
    }
    // The profile hands its cookies to the disk as it is torn down, partly through posted work;
    // let that run before the process ends.
    QTest::qWait(500);
    if (!out->page) {
        // Goes to standard output like a good result, so the parent can show it when its check
        // fails.
        std::fprintf(stdout, "failed: %s\n", qPrintable(out->failure->text));
        return 1;
    }
    std::fprintf(stdout, "title: %s\n%s\n", qPrintable(out->page->title), qPrintable(out->page->snapshot));
    return 0;
}

}  // namespace web_session_test

ORVEL_QTEST_ENTRY(automation_web_session) {
    const bool child = argc == 3 && qstrcmp(argv[1], "--web-child") == 0;
    // A child has to stay in the home it was given; a fresh one would hide the cookies left by the
    // run before it.
    if (!child) orveltest::isolateHome();
    // Qt wants this attribute set before the application object is made, and the web engine relies
    // on it.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    WebFilterProxy proxy;
    if (!proxy.start()) return 1;
    // Both names lead to loopback for the proxy's own check. The resolver rules in the flags below
    // say the same to the engine.
    proxy.setResolverOverrides({{QStringLiteral("public.test"), {QHostAddress(QStringLiteral("127.0.0.1"))}},
                                {QStringLiteral("rebind.test"), {QHostAddress(QStringLiteral("127.0.0.1"))}}});
    // The engine starts with the first page, so its flags are set before any test runs.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            proxy.chromiumFlags() +
                " --disable-gpu --host-resolver-rules=\"MAP public.test 127.0.0.1, MAP rebind.test 127.0.0.1\"");
    web_session_test::gProxy = &proxy;
    // The child leaves before cleanupHome(), so the home is still there for the next child and is
    // removed by the parent at the end.
    if (child) return web_session_test::runChild(QString::fromLocal8Bit(argv[2]));
    web_session_test::WebSessionTest t;
    const int rc = QTest::qExec(&t, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

}  // namespace web_session_test

#include "web_session_test.moc"

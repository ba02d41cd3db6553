/*
 * Drives the sign-in event handler with JSON strings and checks its answers, the stored token
 * cache and the sign-in panel. Cache events are answered from the secret store on a worker thread,
 * while page and code events answer at once and their panel work shows up later on the GUI thread,
 * so tests wait or drain the queue before looking. Each test gets a new presenter whose browser,
 * clipboard and cancel calls are replaced by recorders held in the test object. The entry point
 * isolates the home directory before anything else runs.
 */
#include "common/threads/MainThread.h"
#include "connect/credentials/EntraAuth.h"
#include "connect/ui/EntraSignInPresenter.h"
#include "connect/ui/EntraSignInPresenterTesting.h"
#include "connect/ui/EntraSignInView.h"
#include "security/KeychainStore.h"
#include "support/Peers.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <cstdlib>
#include <future>
#include <optional>
#include "support/QtestEntry.h"

namespace tst_entra_auth {

namespace {

// The core calls the handler on its own thread; these run it there and take the answer.
std::optional<std::string> answerOf(char* raw) {
    // A null answer means the event was refused. It is kept apart from "{}", which means the event
    // was accepted with nothing to return.
    if (!raw) return std::nullopt;
    std::string out(raw);
    // The caller owns the returned buffer and releases it with free, not delete, once the text has
    // been copied.
    std::free(raw);
    return out;
}

// Blocks the GUI thread in get() without running its event loop, so the handler has to answer
// without waiting for GUI work. Anything it queues for the panel runs only after this returns,
// when a test next processes events.
std::optional<std::string> offGui(const std::string& event) {
    return std::async(std::launch::async,
                      [event] {
                          // The handler takes a mutable char*, so it gets a private copy that
                          // lives until the answer has been read.
                          std::string copy = event;
                          return answerOf(orvelEntraHandleEvent(copy.data()));
                      })
        .get();
}

// Calls the handler directly on the test's own thread, which is the GUI thread, to reach the cases
// it refuses there.
std::optional<std::string> onGui(const std::string& event) {
    std::string copy = event;
    return answerOf(orvelEntraHandleEvent(copy.data()));
}

// How many secret store items the fixed cache id has, as the Secret Service itself lists them.
int storedItems() {
    // Asking an outside tool keeps the count independent of KeychainStore, so a duplicate left by
    // a store that should have replaced an item would show as 2.
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"),
                QString::fromLatin1(KeychainStore::service), QStringLiteral("account"),
                KeychainStore::account(EntraAuth::cacheItemID(), SecretSlot::secret)});
    // A tool that fails to start or runs past a minute gives -1, which matches no expected count,
    // so a broken setup cannot pass as an empty store.
    if (!tool.waitForFinished(60000)) return -1;
    // Both streams are joined so the count does not depend on which one carries the item headings.
    const QString out = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
    return out.count(QStringLiteral("[/"));
}

// A missing root or label yields "(none)" instead of a crash, so the comparison fails with a
// readable value.
QString labelText(QWidget* root, const char* name) {
    auto* label = root ? root->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
    return label ? label->text() : QStringLiteral("(none)");
}

}  // namespace

class EntraAuthTest : public QObject {
    Q_OBJECT
private:
    QList<QUrl> opened;
    QStringList copied;
    // Counts requests to cancel the sign-in, whether they come from the Cancel button or from
    // closing the panel.
    int cancels = 0;
    std::unique_ptr<EntraSignInPresenter> presenter;

    // Everything queued for the GUI thread before now has run.
    void settle() {
        // Tests that expect nothing to happen need this: without it they could check before the
        // queued work had a chance to run. It relies on posted calls running in order, so the flag
        // is set after earlier ones.
        bool reached = false;
        QVERIFY(MainThread::post([&] { reached = true; }));
        QTRY_VERIFY_WITH_TIMEOUT(reached, 30000);
    }

private Q_SLOTS:
    void initTestCase() { orveltest::useTestKeyring(); }

    void init() {
        opened.clear();
        copied.clear();
        cancels = 0;
        // The recorders go in before the presenter exists, so none of its calls can reach a real
        // browser. The copy recorder also fills the clipboard, which lets a test read the code
        // back from there.
        EntraSignInPresenterTesting::setServices(
            EntraSignInPresenterTesting::Services{[this](const QUrl& u) { opened << u; },
                                                  [this](const QString& t) {
                                                      copied << t;
                                                      QGuiApplication::clipboard()->setText(t);
                                                  },
                                                  [this] { ++cancels; }});
        presenter = std::make_unique<EntraSignInPresenter>();
        EntraAuth::setPanel(presenter.get());
    }

    void cleanup() {
        // The presenter goes first, while the recorders are still installed. The check at the end
        // shows that its destruction also unregisters it as the current panel.
        presenter.reset();
        EntraSignInPresenterTesting::setServices(std::nullopt);
        QCOMPARE(EntraAuth::panel(), nullptr);
    }

    void cacheEventsUseTheSecretStore() {
        // Starts from no item, whatever an earlier run stored. Loading then answers with empty
        // data, not with null.
        KeychainStore::deleteItem(EntraAuth::cacheItemID(), SecretSlot::secret);
        QCOMPARE(offGui("{\"event\":\"cacheLoad\"}").value_or("null"), std::string("{\"data\":\"\"}"));
        QCOMPARE(offGui("{\"data\":\"QUJD\",\"event\":\"cacheStore\"}").value_or("null"), std::string("{}"));
        QCOMPARE(offGui("{\"event\":\"cacheLoad\"}").value_or("null"), std::string("{\"data\":\"QUJD\"}"));
        QCOMPARE(storedItems(), 1);
        // A new cache replaces the item in place.
        QCOMPARE(offGui("{\"data\":\"REVG\",\"event\":\"cacheStore\"}").value_or("null"), std::string("{}"));
        QCOMPARE(offGui("{\"event\":\"cacheLoad\"}").value_or("null"), std::string("{\"data\":\"REVG\"}"));
        QCOMPARE(storedItems(), 1);
        // An empty cache deletes the item.
        QCOMPARE(offGui("{\"data\":\"\",\"event\":\"cacheStore\"}").value_or("null"), std::string("{}"));
        QCOMPARE(storedItems(), 0);
        QCOMPARE(offGui("{\"event\":\"cacheLoad\"}").value_or("null"), std::string("{\"data\":\"\"}"));
    }

    void refusedEventsAnswerNull() {
        // A null event is refused as well, before any parsing could touch it.
        QVERIFY(!answerOf(orvelEntraHandleEvent(nullptr)));
        // Cache events would block the GUI thread on D-Bus.
        QVERIFY(!onGui("{\"event\":\"cacheLoad\"}"));
        QVERIFY(!onGui("{\"data\":\"WFla\",\"event\":\"cacheStore\"}"));
        // Shows that the refused store wrote nothing. It needs the slot to be empty beforehand,
        // which the previous test ensures by ending with an empty cache.
        QVERIFY(!KeychainStore::exists(EntraAuth::cacheItemID(), SecretSlot::secret));
        // Covers text that is not JSON, a non-object, a missing event, wrongly typed fields and an
        // unknown name. A url of type number is refused with null, while a string that is merely
        // not https is accepted and ignored, as a later test shows.
        for (const char* bad : {"not json", "[]", "{}", "{\"event\":5}", "{\"event\":\"openURL\",\"url\":7}",
                                "{\"event\":\"somethingNew\"}"})
            QVERIFY2(!offGui(bad), bad);
    }

    void openUrlOpensTheBrowserAndShowsThePanel() {
        const std::string page = "https://login.microsoftonline.com/organizations/oauth2/v2.0/authorize?client_id=x";
        QCOMPARE(
            offGui("{\"account\":\"a@b.example\",\"event\":\"openURL\",\"url\":\"" + page + "\"}").value_or("null"),
            std::string("{}"));
        // The answer arrives before the panel does, so its appearance has to be waited for.
        QTRY_VERIFY_WITH_TIMEOUT(presenter->panel() && presenter->panel()->isVisible(), 30000);
        QCOMPARE(opened, QList<QUrl>{QUrl(QString::fromStdString(page))});
        QDialog* panel = presenter->panel();
        QCOMPARE(panel->windowTitle(), QStringLiteral("Sign in to Microsoft"));
        QVERIFY(panel->windowFlags().testFlag(Qt::Tool));
        QVERIFY(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(presenter->view()->width(), 380);
        QCOMPARE(labelText(panel, "headline"), QStringLiteral("Finish signing in as a@b.example in your browser."));
        QCOMPARE(labelText(panel, "note"),
                 QStringLiteral("Orvel is waiting for Microsoft to confirm the sign-in. Close this to cancel."));
        // The page was opened once by the event itself; this click opens it again, making two.
        panel->findChild<QPushButton*>(QStringLiteral("openAgain"))->click();
        QCOMPARE(opened.size(), 2);

        // A second page replaces the panel without cancelling the sign-in.
        QPointer<QDialog> first = panel;
        offGui("{\"account\":\"a@b.example\",\"event\":\"openURL\",\"url\":\"" + page + "&again=1\"}");
        QTRY_VERIFY_WITH_TIMEOUT(presenter->panel() && presenter->panel() != first.data(), 30000);
        // The QPointer turns null only when the old dialog is destroyed. Waiting for that means a
        // cancel sent during its teardown would already be counted in the next check.
        QTRY_VERIFY_WITH_TIMEOUT(!first, 30000);
        QCOMPARE(cancels, 0);
        offGui("{\"event\":\"done\"}");
        QTRY_VERIFY_WITH_TIMEOUT(!presenter->panel(), 30000);
        QCOMPARE(cancels, 0);
    }

    void onlyHttpsPagesAreOpenedOrShown() {
        for (const std::string& url : std::vector<std::string>{"http://evil.example/", "file:///etc/passwd",
                                                               "javascript:alert(1)", "https://", "not a url"})
            QCOMPARE(
                offGui("{\"account\":\"a@b.example\",\"event\":\"openURL\",\"url\":\"" + url + "\"}").value_or("null"),
                std::string("{}"));
        // All five events have been answered by now, so whatever they queued runs here and the
        // checks below are not merely early.
        settle();
        QVERIFY(!presenter->panel());
        QVERIFY(opened.isEmpty());
        // Asked directly, the presenter refuses such a page as well.
        presenter->openBrowser(QUrl(QStringLiteral("http://evil.example/")));
        presenter->present(
            EntraSignInStep::browser(QStringLiteral("a@b.example"), QUrl(QStringLiteral("http://evil.example/"))));
        QVERIFY(opened.isEmpty());
        QVERIFY(!presenter->panel());
    }

    void closingThePanelCancelsOnce() {
        offGui("{\"account\":\"a@b.example\",\"event\":\"openURL\",\"url\":\"https://login.microsoftonline.com/x\"}");
        QTRY_VERIFY_WITH_TIMEOUT(presenter->panel() && presenter->panel()->isVisible(), 30000);
        // The Cancel button only asks the core to stop; the panel stays for "done".
        presenter->panel()->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
        QCOMPARE(cancels, 1);
        QVERIFY(presenter->panel());
        // Closing counts as its own request, taking the count from 1 to 2, and removes the panel
        // at once. The later "done" finds no panel and must not add a third.
        presenter->panel()->close();
        QCOMPARE(cancels, 2);
        QVERIFY(!presenter->panel());
        offGui("{\"event\":\"done\"}");
        settle();
        QCOMPARE(cancels, 2);
    }

    void deviceCodeShowsTheCode() {
        offGui(
            "{\"account\":\"a@b.example\",\"event\":\"deviceCode\",\"message\":\"ignored\",\"userCode\":\"ABCD-1234\"}");
        QTRY_VERIFY_WITH_TIMEOUT(presenter->panel() && presenter->panel()->isVisible(), 30000);
        QDialog* panel = presenter->panel();
        QCOMPARE(labelText(panel, "headline"), QStringLiteral("Sign in as a@b.example"));
        QCOMPARE(labelText(panel, "note"),
                 QStringLiteral("On this or any other device, open microsoft.com and enter:"));
        QCOMPARE(labelText(panel, "code"), QStringLiteral("ABCD-1234"));
        // The event carried no verificationURL, so the step uses the fixed page.
        QCOMPARE(presenter->view()->step().url, EntraAuth::deviceLoginPage());
        QVERIFY(opened.isEmpty());  // the page is not opened by itself

        // A page that is not https falls back to the fixed page; an https one is shown by host.
        offGui(
            "{\"account\":\"a@b.example\",\"event\":\"deviceCode\",\"userCode\":\"X\",\"verificationURL\":\"http://evil.example/d\"}");
        QTRY_VERIFY_WITH_TIMEOUT(presenter->panel() != panel, 30000);
        QCOMPARE(presenter->view()->step().url, EntraAuth::deviceLoginPage());
        offGui(
            "{\"account\":\"a@b.example\",\"event\":\"deviceCode\",\"userCode\":\"ABCD-1234\",\"verificationURL\":\"https://microsoft.com/devicelogin\"}");
        // A panel is already showing, so waiting for one to exist would prove nothing; draining
        // the queue makes sure the new step has replaced it.
        settle();
        QCOMPARE(labelText(presenter->panel(), "note"),
                 QStringLiteral("On this or any other device, open microsoft.com and enter:"));

        auto* copy = presenter->panel()->findChild<QPushButton*>(QStringLiteral("copyAndOpen"));
        QVERIFY(copy->isDefault());
        QCOMPARE(copy->text(), QStringLiteral("Copy Code and Open Page"));
        // One click copies the code, changes the button text and opens the page given by the last
        // event, all before click() returns. It does not cancel, as the sign-in goes on in the
        // browser.
        copy->click();
        QCOMPARE(copied, QStringList{QStringLiteral("ABCD-1234")});
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("ABCD-1234"));
        QCOMPARE(copy->text(), QStringLiteral("Copied"));
        QVERIFY(presenter->view()->copied());
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://microsoft.com/devicelogin"))});
        QCOMPARE(cancels, 0);
    }

    void withoutAPanelNothingIsShown() {
        // Unregisters the presenter while it stays alive, so the event is still answered but has
        // nowhere to be shown, and the browser is not opened either.
        EntraAuth::setPanel(nullptr);
        QCOMPARE(
            offGui(
                "{\"account\":\"a@b.example\",\"event\":\"openURL\",\"url\":\"https://login.microsoftonline.com/x\"}")
                .value_or("null"),
            std::string("{}"));
        settle();
        QVERIFY(!presenter->panel());
        QVERIFY(opened.isEmpty());
    }

    void signOutForgetsEverySignIn() {
        QCOMPARE(offGui("{\"data\":\"QUJD\",\"event\":\"cacheStore\"}").value_or("null"), std::string("{}"));
        QCOMPARE(storedItems(), 1);
        // Sign-out finishes asynchronously. The wait keeps the event loop running, and result() is
        // read only once the future is finished, so it cannot block.
        QFuture<bool> done = EntraAuth::signOut();
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 60000);
        QVERIFY(done.result());
        QCOMPARE(storedItems(), 0);
        QCOMPARE(offGui("{\"event\":\"cacheLoad\"}").value_or("null"), std::string("{\"data\":\"\"}"));
    }
};

ORVEL_QTEST_ENTRY(connect_entra_auth) {
    // Comes before QApplication so that paths resolved during its start already point into the
    // isolated home. The test result is kept in rc so that cleanup still runs after failures.
    orveltest::isolateHome();
    QApplication app(argc, argv);
    EntraAuthTest t;
    const int rc = QTest::qExec(&t, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

}  // namespace tst_entra_auth

#include "tst_entra_auth.moc"

/*
 * Drives the login question of a connection from end to end: resolve() runs on a worker, the alert
 * appears on the GUI thread, and a scripted answerer types into it and clicks. The tests wait with
 * QTRY macros because those keep the event loop running, without which the alert could not show.
 * They compare the outcome, the number of alerts seen and the last user name kept in the
 * preferences. Presenter, alert limit and preferences are shared by the whole process, so most
 * tests use a fresh connection id and cleanup() resets the limit.
 */
#include "common/prefs/OrvelPreferences.h"
#include "common/text/UuidText.h"
#include "connect/ssh/AskedLogin.h"
#include "connect/engines/ConnectorRequest.h"
#include "connect/CoreCallExecutor.h"
#include "connect/ui/LoginAlert.h"
#include "support/TestEnv.h"
#include "AlertAnswerer.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include "support/QtestEntry.h"

namespace AskedLogin {
// Lets QCOMPARE print an Outcome when it fails. QtTest finds the function by the namespace of the
// argument, so it has to live in AskedLogin and not in the test's namespace. The caller owns the
// returned text.
char* toString(const Outcome& o) {
    return QTest::toString(o.isLogin() ? QStringLiteral("login(%1, %2)").arg(o.user, o.password)
                                       : QStringLiteral("unavailable(%1)").arg(o.message));
}

}  // namespace AskedLogin

namespace tst_asked_login {

using AskedLogin::Outcome;

namespace {

// An upper bound, not a delay: the wait ends as soon as the future has finished.
constexpr int resultWaitMs = 60000;

// The default id is made anew at each call, so a request starts with nothing remembered or stored
// for it. Passing nullopt gives a connection that was never saved.
ConnectorRequest asking(const QString& name, std::optional<QString> host, std::optional<int> port,
                        std::optional<QUuid> id = QUuid::createUuid()) {
    ConnectorRequest r;
    r.connectionName = name;
    r.fields.host = std::move(host);
    r.fields.port = port;
    r.connectionID = id;
    r.asksForLogin = true;
    return r;
}

// On the GUI thread resolve() refuses to ask, so the tests that expect an alert go through here.
// The request is copied into the job and may go out of scope before it runs. A caller name marks
// the job as automation.
QFuture<Outcome> resolveOnWorker(const ConnectorRequest& r, std::optional<QString> caller = std::nullopt) {
    return CoreCallExecutor::shared().submit([r] { return AskedLogin::resolve(r); }, CoreCallPriority::userInitiated,
                                             std::move(caller));
}

// Reads the preference directly instead of asking AskedLogin, so the stored key and its spelling
// are checked as well.
std::optional<QString> storedLastUser(const QUuid& id) {
    return OrvelPreferences::shared().readString(QStringLiteral("askedLogin.lastUser.") + uuidText(id), true);
}

// Counts over all connections, for the cases where a wrongly stored name might sit under a key the
// test does not know.
int storedLastUsers() {
    int n = 0;
    for (const QString& key : OrvelPreferences::shared().defaults().storedKeys())
        if (key.startsWith(QLatin1String("askedLogin.lastUser."))) ++n;
    return n;
}

// The user field may be prefilled, and typed keys would be added to that text, so it is emptied
// first. Going through key and mouse events tests the fields and the button as a person uses them.
void signIn(LoginAlert* alert, const QString& user, const QString& password) {
    alert->userField()->clear();
    QTest::keyClicks(alert->userField(), user);
    QTest::keyClicks(alert->passwordField(), password);
    QTest::mouseClick(alert->signInButton(), Qt::LeftButton);
}

void cancel(LoginAlert* alert) { QTest::mouseClick(alert->cancelButton(), Qt::LeftButton); }

// The same text is expected for the Cancel button and for an alert that ran out of time.
const QString cancelled = QString::fromUtf16(AskedLogin::cancelledText);

}  // namespace

class AskedLoginTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { AskedLogin::setPresenter(&LoginAlertPresenter::shared()); }
    // QtTest runs this after each test and each data row, also when one has failed, so the
    // one-second limit of unansweredAlertStopsItself() cannot cut short a later alert.
    void cleanup() { AskedLogin::setAlertLimit(std::chrono::seconds(180)); }

    void twoJobsShareOneAlert_data() {
        QTest::addColumn<bool>("signIn");
        QTest::newRow("Sign In") << true;
        QTest::newRow("Cancel") << false;
    }
    // Two jobs for one connection must end with the same outcome from a single alert, whether it
    // is signed in or cancelled.
    void twoJobsShareOneAlert() {
        QFETCH(bool, signIn);
        const ConnectorRequest r = asking(QStringLiteral("Prod"), QStringLiteral("db"), 5432);
        const QUuid id = *r.connectionID;
        // The alert is answered only once the second job waits for it.
        AlertAnswerer<LoginAlert> answerer(
            [&](LoginAlert* alert) {
                // The fetched bool hides the helper of the same name, which is why the call below
                // is qualified.
                if (signIn)
                    tst_asked_login::signIn(alert, QStringLiteral("bob"), QStringLiteral("pw"));
                else
                    cancel(alert);
            },
            [&] { return AskedLogin::waitingFor(id) == 1; });
        const QFuture<Outcome> first = resolveOnWorker(r);
        const QFuture<Outcome> second = resolveOnWorker(r);
        QTRY_VERIFY_WITH_TIMEOUT(first.isFinished() && second.isFinished(), resultWaitMs);
        const Outcome want =
            signIn ? Outcome::login(QStringLiteral("bob"), QStringLiteral("pw")) : Outcome::unavailable(cancelled);
        QCOMPARE(first.result(), want);
        QCOMPARE(second.result(), want);
        // Equal outcomes alone would not show the sharing, since a second alert would have been
        // answered the same way.
        QCOMPARE(answerer.seen(), 1);
        // A cancelled alert leaves no user name behind.
        QCOMPARE(storedLastUser(id), signIn ? std::optional<QString>(QStringLiteral("bob")) : std::nullopt);
    }

    void automationAndGuiThreadAreRefusedWithoutAlert_data() {
        // The shown column is the name expected inside the quotes: the connection's name, else the
        // host field as typed with its user part, else "this connection".
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<QString>>("host");
        QTest::addColumn<QString>("shown");
        QTest::newRow("named") << QStringLiteral("Prod \"db\"") << std::optional<QString>(QStringLiteral("h"))
                               << QStringLiteral("Prod \"db\"");
        QTest::newRow("host only") << QString() << std::optional<QString>(QStringLiteral("u@h"))
                                   << QStringLiteral("u@h");
        QTest::newRow("neither") << QString() << std::optional<QString>() << QStringLiteral("this connection");
    }
    void automationAndGuiThreadAreRefusedWithoutAlert() {
        QFETCH(QString, name);
        QFETCH(std::optional<QString>, host);
        QFETCH(QString, shown);
        // No alert should come. If one did, it would be cancelled, so the test fails on the count
        // below and does not hang on an open dialog.
        AlertAnswerer<LoginAlert> answerer([](LoginAlert* alert) { cancel(alert); });
        const ConnectorRequest r = asking(name, host, 22);
        // The caller name is what makes this job automation; the same request without one would
        // have brought up the alert.
        const QFuture<Outcome> tagged = resolveOnWorker(r, QStringLiteral("agent-1"));
        QTRY_VERIFY_WITH_TIMEOUT(tagged.isFinished(), resultWaitMs);
        QCOMPARE(tagged.result(),
                 Outcome::unavailable(QStringLiteral("\u201C") + shown +
                                      QStringLiteral("\u201D asks for a username and password each time it connects, "
                                                     "and automation cannot answer that. Ask the person to open it in "
                                                     "Orvel, or to attach a saved credential to it.")));
        // On the GUI thread the answer comes at once, with no loop run.
        QCOMPARE(AskedLogin::resolve(r), Outcome::unavailable(QStringLiteral(
                                             "Orvel could not ask for a login here. Open the connection again.")));
        // Covers both refusals above, the tagged job and the call on the GUI thread.
        QCOMPARE(answerer.seen(), 0);
        QCOMPARE(storedLastUser(*r.connectionID), std::nullopt);
    }

    void alertShowsThePlaceAndPrefillsTheUser_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<QString>>("host");
        QTest::addColumn<std::optional<int>>("port");
        QTest::addColumn<QString>("lastUser");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("informative");
        QTest::addColumn<QString>("user");
        const QString sentence = QStringLiteral("Orvel keeps this login until it quits. It is not saved.");
        // The title keeps the host field as typed, while the line below splits it: ops goes to the
        // user field, and the place is db.example.com with the port.
        QTest::newRow("user in host") << QString() << std::optional<QString>(QStringLiteral("ops@db.example.com"))
                                      << std::optional<int>(5432) << QString()
                                      << QStringLiteral("Sign in to \u201Cops@db.example.com\u201D")
                                      << QStringLiteral("db.example.com:5432\n") + sentence << QStringLiteral("ops");
        // A port with no host names no place, so 22 is not shown and the text is the sentence
        // alone.
        QTest::newRow("nothing to name") << QString() << std::optional<QString>() << std::optional<int>(22) << QString()
                                         << QStringLiteral("Sign in to \u201Cthis connection\u201D") << sentence
                                         << QString();
        // Both sources offer a user, x from the host and alice from the preferences, and the
        // stored one wins. With no port, the place is just "db".
        QTest::newRow("stored user wins")
            << QStringLiteral("Prod") << std::optional<QString>(QStringLiteral("x@db")) << std::optional<int>()
            << QStringLiteral("alice") << QStringLiteral("Sign in to \u201CProd\u201D")
            << QStringLiteral("db\n") + sentence << QStringLiteral("alice");
        // "ops@" leaves an empty host once the user is split off: the place line goes, but the
        // user is still prefilled.
        QTest::newRow("host is only a user")
            << QString() << std::optional<QString>(QStringLiteral("ops@")) << std::optional<int>(22) << QString()
            << QStringLiteral("Sign in to \u201Cops@\u201D") << sentence << QStringLiteral("ops");
    }
    void alertShowsThePlaceAndPrefillsTheUser() {
        QFETCH(QString, name);
        QFETCH(std::optional<QString>, host);
        QFETCH(std::optional<int>, port);
        QFETCH(QString, lastUser);
        QFETCH(QString, message);
        QFETCH(QString, informative);
        QFETCH(QString, user);
        const ConnectorRequest r = asking(name, host, port);
        // Stored under the key that a successful sign-in would have written. The id is new for
        // each row, so the rows do not see each other's users.
        if (!lastUser.isEmpty())
            OrvelPreferences::shared().setString(
                lastUser, QStringLiteral("askedLogin.lastUser.") + uuidText(*r.connectionID), true);
        // Everything is copied out while the alert is open, because cancelling ends it. The two
        // widget pointers are kept only to be compared with each other and must not be
        // dereferenced afterwards.
        QString seenMessage, seenInformative, seenUser;
        QSize accessory;
        bool passwordFocused = false;
        QWidget* focused = nullptr;
        QWidget* userField = nullptr;
        AlertAnswerer<LoginAlert> answerer([&](LoginAlert* alert) {
            seenMessage = alert->messageLabel()->text();
            seenInformative = alert->informativeLabel()->text();
            seenUser = alert->userField()->text();
            accessory = alert->accessory()->size();
            focused = alert->focusWidget();
            userField = alert->userField();
            passwordFocused = focused == alert->passwordField();
            cancel(alert);
        });
        const QFuture<Outcome> done = resolveOnWorker(r);
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), resultWaitMs);
        QCOMPARE(done.result(), Outcome::unavailable(cancelled));
        QCOMPARE(seenMessage, message);
        QCOMPARE(seenInformative, informative);
        QCOMPARE(seenUser, user);
        QCOMPARE(accessory, QSize(280, 100));
        // The password is asked first once the user is known.
        QCOMPARE(passwordFocused, !user.isEmpty());
        if (user.isEmpty()) QCOMPARE(focused, userField);
    }

    // A user of blanks is empty once trimmed, so signing in with it is an answer but no login. It
    // must leave nothing in memory or in the preferences.
    void blankUserIsNeitherRememberedNorStored() {
        const ConnectorRequest r = asking(QStringLiteral("Prod"), QStringLiteral("db"), 5432);
        const int storedBefore = storedLastUsers();
        // The first alert gets the blank user. A second is expected, as nothing was remembered,
        // and is cancelled to end the test.
        int step = 0;
        AlertAnswerer<LoginAlert> answerer([&](LoginAlert* alert) {
            if (step++ == 0)
                signIn(alert, QStringLiteral(" \t "), QStringLiteral("pw"));
            else
                cancel(alert);
        });
        QFuture<Outcome> done = resolveOnWorker(r);
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), resultWaitMs);
        QCOMPARE(done.result(), Outcome::unavailable(
                                    QStringLiteral("No username was entered. Open the connection again to sign in.")));
        // Compared with the count from before, since other tests in this run have stored users of
        // their own.
        QCOMPARE(storedLastUsers(), storedBefore);
        // Nothing remembered: the next connect asks again.
        done = resolveOnWorker(r);
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), resultWaitMs);
        // Proves the second connect asked again; a remembered blank login would have left this at
        // 1.
        QCOMPARE(answerer.seen(), 2);
    }

    // Blanks around a user name are slips, but in a password they may be meant. The user "  bob",
    // tab becomes "bob", while the password keeps its outer blanks, quote and backslash. The
    // stored name is the trimmed one.
    void userIsTrimmedOfBlanksAndPasswordKeptAsTyped() {
        const ConnectorRequest r = asking(QStringLiteral("Prod"), QStringLiteral("db"), 5432);
        AlertAnswerer<LoginAlert> answerer(
            [](LoginAlert* alert) { signIn(alert, QStringLiteral("  bob\t"), QStringLiteral(" p\"\\ss ")); });
        const QFuture<Outcome> done = resolveOnWorker(r);
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), resultWaitMs);
        QCOMPARE(done.result(), Outcome::login(QStringLiteral("bob"), QStringLiteral(" p\"\\ss ")));
        QCOMPARE(storedLastUser(*r.connectionID), std::optional<QString>(QStringLiteral("bob")));
    }

    void unansweredAlertStopsItself() {
        AskedLogin::setAlertLimit(std::chrono::seconds(1));
        // Has no answer to give: it just counts the alert, which is left to its time limit.
        AlertAnswerer<LoginAlert> watcher(nullptr);
        const ConnectorRequest r = asking(QStringLiteral("Prod"), QStringLiteral("db"), 5432);
        const QFuture<Outcome> done = resolveOnWorker(r);
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), resultWaitMs);
        QCOMPARE(done.result(), Outcome::unavailable(cancelled));
        QCOMPARE(watcher.seen(), 1);
        // The alert has to be gone from the screen too; a modal window left open would block the
        // tests that follow.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    // With no id there is nothing to remember a login under, so two connects bring two alerts even
    // though the first was answered in full. No user name is stored either.
    void unsavedConnectionAsksEachTime() {
        const ConnectorRequest r = asking(QStringLiteral("New"), QStringLiteral("db"), 5432, std::nullopt);
        const int storedBefore = storedLastUsers();
        AlertAnswerer<LoginAlert> answerer(
            [](LoginAlert* alert) { signIn(alert, QStringLiteral("carol"), QStringLiteral("pw")); });
        for (int round = 0; round < 2; ++round) {
            const QFuture<Outcome> done = resolveOnWorker(r);
            QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), resultWaitMs);
            QCOMPARE(done.result(), Outcome::login(QStringLiteral("carol"), QStringLiteral("pw")));
        }
        QCOMPARE(answerer.seen(), 2);
        QCOMPARE(storedLastUsers(), storedBefore);
    }

    // Goes through the life of a remembered login: asked once, reused while failures have other
    // causes, dropped on a rejection, then asked again.
    void rememberedLoginIsForgottenOnlyWhenRejected() {
        const ConnectorRequest r = asking(QStringLiteral("Prod"), QStringLiteral("db"), 5432);
        const QUuid id = *r.connectionID;
        // Overwritten by each alert, so at the end it holds what the second one showed.
        QString prefilled;
        AlertAnswerer<LoginAlert> answerer([&](LoginAlert* alert) {
            prefilled = alert->userField()->text();
            if (answererRound++ == 0)
                signIn(alert, QStringLiteral("bob"), QStringLiteral("pw"));
            else
                cancel(alert);
        });
        const Outcome bob = Outcome::login(QStringLiteral("bob"), QStringLiteral("pw"));
        QFuture<Outcome> done = resolveOnWorker(r);
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), resultWaitMs);
        QCOMPARE(done.result(), bob);

        // A failure that is no rejected login keeps it; another connection's rejection too.
        AskedLogin::forgetIfRejected(id, QStringLiteral("dial tcp 10.0.0.1:5432: i/o timeout"), std::nullopt);
        // The rejection wording is real here but the id is another connection's, so bob's login
        // must survive it; the call with no id must not touch it either.
        AskedLogin::forgetIfRejected(QUuid::createUuid(), QStringLiteral("password authentication failed"),
                                     std::nullopt);
        AskedLogin::forgetIfRejected(std::nullopt, QStringLiteral("password authentication failed"), std::nullopt);
        done = resolveOnWorker(r);
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), resultWaitMs);
        QCOMPARE(done.result(), bob);
        // The login came back with no new alert, so it was still remembered.
        QCOMPARE(answerer.seen(), 1);

        // Now both the id and the wording fit, and the login is dropped. The next connect has to
        // ask, and the answerer cancels that second alert.
        AskedLogin::forgetIfRejected(id, QStringLiteral("password authentication failed for user bob"), std::nullopt);
        done = resolveOnWorker(r);
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), resultWaitMs);
        QCOMPARE(done.result(), Outcome::unavailable(cancelled));
        QCOMPARE(answerer.seen(), 2);
        // Forgetting drops the password but not the stored user name, so a mistyped password does
        // not cost the user name as well.
        QCOMPARE(prefilled, QStringLiteral("bob"));
    }

    // Message and hint are searched as one text. The number rows mark the edge of the rule for
    // codes; the phrases are wordings that have to count by themselves, in the case a server would
    // send them.
    void looksLikeRejectedLogin_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<std::optional<QString>>("hint");
        QTest::addColumn<bool>("rejected");
        const std::optional<QString> none;
        QTest::newRow("530 and words") << QStringLiteral("530 Login incorrect.") << none << true;
        // The same number that counts in "530 Login incorrect." does not count as the last thing
        // in the text.
        QTest::newRow("530 at the end") << QStringLiteral("code 530") << none << false;
        QTest::newRow("status 401") << QStringLiteral("status 401") << none << true;
        QTest::newRow("timeout") << QStringLiteral("timeout") << none << false;
        // The message says nothing of a login, so the hint alone has to settle it.
        QTest::newRow("in the hint") << QStringLiteral("failed")
                                     << std::optional<QString>(QStringLiteral("Check the username and password."))
                                     << true;
        // Together they read "code 530 x", so 530 is now followed by a blank and counts, unlike in
        // the row where it ends the text.
        QTest::newRow("message and hint join with a blank")
            << QStringLiteral("code 530") << std::optional<QString>(QStringLiteral("x")) << true;
        const char* const phrases[] = {
            "Sign in failed",
            "ssh: unable to authenticate, attempted methods [none password]",
            "Too many authentication failures",
            "no supported methods remain",
            "Permission denied (publickey).",
            "FATAL: password authentication failed for user \"bob\"",
            "Access denied for user 'bob'@'h'",
            "ORA-01017: invalid username/password; logon denied",
            "invalid username/password",
            "authentication failed",
            "Login incorrect",
            "401 Unauthorized",
            "Logon failure: unknown user",
            "STATUS_LOGON_FAILURE",
            "The sign-in was refused",
            "The server rejected the username or password",
            "check the username and password",
        };
        // Each phrase names its own row, so a failure shows the wording that was missed.
        for (const char* p : phrases) QTest::newRow(p) << QString::fromUtf8(p) << none << true;
    }
    void looksLikeRejectedLogin() {
        QFETCH(QString, message);
        QFETCH(std::optional<QString>, hint);
        QFETCH(bool, rejected);
        QCOMPARE(AskedLogin::looksLikeRejectedLogin(message, hint), rejected);
    }

private:
    // Alerts answered so far in rememberedLoginIsForgottenOnlyWhenRejected(). QtTest uses one
    // object for all tests and nothing resets this, so a second test using it would not start at
    // 0.
    int answererRound = 0;
};

// The home is moved before the application and the first use of the preferences, so user names
// stored by the tests go to the test's own folder. The result is held in rc so that the folder can
// be cleaned up before returning.
ORVEL_QTEST_ENTRY(connect_asked_login) {
    orveltest::isolateHome();
    QApplication app(argc, argv);
    AskedLoginTest t;
    const int rc = QTest::qExec(&t, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

}  // namespace tst_asked_login

#include "tst_asked_login.moc"

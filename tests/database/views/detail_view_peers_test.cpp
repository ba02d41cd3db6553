// The database detail view offscreen against real servers: the failure views of a wrong
// password, a closed port, a server that never answers and a cancelled attempt; the TLS
// fall-back alert against PostgreSQL without TLS and with an unverifiable certificate; the
// header's badges, Stop and Run keys; and a remote change re-reading the shown page.
#include "../PeerSessions.h"
#include "../SessionAwait.h"
#include "common/prefs/OrvelPreferences.h"
#include "connect/ssh/AskedLogin.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/ui/ConnectionBanners.h"
#include "database/ui/DatabaseDetailView.h"
#include "database/ui/StatusBadges.h"
#include "files/browser/RemoteChangeCenter.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "shell/ShortcutStore.h"
#include "shell/UIState.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "widgets/ui/UiStyle.h"
#include "../../library/store_support.h"

#include <QApplication>
#include <QWindow>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace detail_view_peers_test {

using orveltest::await;
using orveltest::waitUntil;
using Model = DatabaseTabModel;
using Phase = DatabaseTab::Phase;
using Mode = DatabaseTab::DetailMode;

// Answers every asked login with the set user and password.
struct FixedLogin : AskedLogin::Presenter {
    // Read at the time of each prompt, so a test can change the password between two attempts.
    QString user, password;
    // Answers at once, without looking at the prompt or the time allowed, so no login window
    // appears.
    AskedLogin::Outcome presentAlert(const AskedLogin::Prompt&, std::chrono::milliseconds) override {
        return AskedLogin::Outcome::login(user, password);
    }
};

// Each test gets its own fixture, but the preferences, the shortcuts and the login presenter are
// shared by the whole program. That is why they are set on entry and the last two are put back on
// leaving.
class DetailOnPeers : public ::testing::Test {
protected:
    void SetUp() override {
        // The starting value for every test. The failure test lowers and raises it for single
        // cases, and setting it here keeps that from reaching the next test.
        ASSERT_TRUE(OrvelPreferences::shared().setInteger(30, QStringLiteral("testConnectionTimeout")));
        AskedLogin::setPresenter(&login);
        // Also done in TearDown(), because one test binds Run to other keys in the shared store.
        ShortcutStore::shared().resetAll();
    }
    void TearDown() override {
        // The presenter is a member of this fixture, so it is withdrawn before the fixture is
        // destroyed.
        AskedLogin::setPresenter(nullptr);
        ShortcutStore::shared().resetAll();
    }
    // A connection named "Staging" that asks for its login (answered with the peer's user and
    // the given password, the peer's own when empty).
    std::unique_ptr<Connection> connectionTo(const QString& host, int port, const QString& tls,
                                             const QString& database = QStringLiteral("orvel")) {
        auto c = std::make_unique<Connection>(QUuid::createUuid(), QStringLiteral("Staging"), QString(),
                                              ConnectionKind::postgres, false, QString(), nullptr, nullptr);
        ConnectionFields f;
        f.host = host;
        f.port = port;
        f.database = database;
        f.databaseTLS = tls;
        // No user or password is put in the record. The attempt has to ask for them, and that
        // request ends in FixedLogin.
        f.asksForLogin = true;
        c->setFields(f);
        return c;
    }
    // The user is always the peer's. The password is filled in only when empty, so a test can set
    // a wrong one beforehand. Once filled it stays in login until a test clears it.
    std::unique_ptr<Connection> connectionTo(const orveltest::Peer& peer, const QString& tls,
                                             const QString& database = QStringLiteral("orvel")) {
        login.user = QString::fromStdString(peer.get("user"));
        if (login.password.isEmpty()) login.password = QString::fromStdString(peer.get("password"));
        return connectionTo(QString::fromStdString(peer.get("host")), peer.port(), tls, database);
    }
    std::unique_ptr<DatabaseDetailView> shownView(Model& m) {
        auto view = std::make_unique<DatabaseDetailView>(m, ui, ShortcutStore::shared());
        view->resize(900, 600);
        view->show();
        // The window must be exposed before it can be activated, and the simulated keys of the
        // tests depend on an active window. Activation is only requested here, so tests that send
        // keys to the view wait for it themselves.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->activateWindow();
        view->windowHandle()->requestActivate();
        return view;
    }
    // Both conditions count: the phase is what the view shows, and the number of attempts tells
    // whether work is still going on behind it. A true result does not mean success, so callers
    // check the phase next.
    static bool settled(Model& m) {
        return waitUntil([&] {
            return m.connectionState().attemptsInFlight() == 0 &&
                   m.connectionState().phase().kind != Phase::Kind::connecting;
        });
    }
    static QMessageBox* alertOf(DatabaseDetailView& view) {
        QMessageBox* box = nullptr;
        // The condition fetches the alert again on each poll, since it does not exist until the
        // attempt has come to that point. If none ever appears, the result is null.
        waitUntil([&] { return (box = view.content()->prompts()->tlsAlert()) && box->isVisible(); }, 60000);
        return box;
    }
    // Looked up by object name, which leaves the visible text free to be checked on its own.
    static QPushButton* button(QMessageBox* box, const char* name) {
        return box->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // Starts the new attempt and returns without waiting for its outcome.
    static void tryAgain(DatabaseDetailView& view) {
        QTest::mouseClick(view.content()->failureView()->tryAgainButton(), Qt::LeftButton);
    }

    // As members of the fixture, both outlive the models and views, which are local to the tests.
    UIState ui;
    FixedLogin login;
};

// Each failure gets its title and message, and the likely fix as the second, prominent button.
TEST_F(DetailOnPeers, FailureViewsOfEachKindOfFailure) {
    const auto postgres = orveltest::requirePeer("postgres");
    // The closed port and the silent listener are held for the whole loop, so their port numbers
    // keep behaving the same way in every case that uses them.
    const orveltest::RefusingPort closed;
    const orveltest::SilentListener silent;
    const QString loopback = QStringLiteral("127.0.0.1");

    struct PhaseCase {
        const char* name;
        const char* title;
        const char* messageStart;  // empty: not checked
        // True when editing the connection is the likely cure. It decides both the order of the
        // two buttons and which one is the default.
        bool settingsProblem;
    };
    // The last two cases connect to the same silent listener and differ in what ends the attempt:
    // the timeout in one, the Escape key in the other.
    const PhaseCase cases[] = {
        {"wrong password", "Sign-in rejected", "", true},
        {"closed port", "Server unreachable", "", false},
        {"silent socket", "Server didn't answer", "No answer from 127.0.0.1:", false},
        {"escape", "Cancelled", "Cancelled while connecting to ", false},
    };
    for (const PhaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        std::unique_ptr<Connection> connection;
        // connectionTo() does not overwrite a password that is already set, so the wrong one from
        // an earlier case has to go first.
        login.password.clear();
        if (name == QLatin1String("wrong password")) {
            login.password = QStringLiteral("not-the-password");
            connection = connectionTo(postgres, QStringLiteral("require"));
        } else if (name == QLatin1String("closed port")) {
            connection = connectionTo(loopback, closed.port(), QStringLiteral("disable"));
        } else {
            // With 2 the silent server is given up on quickly. With 60 the timeout is far enough
            // away that the Escape key is what ends the attempt.
            ASSERT_TRUE(OrvelPreferences::shared().setInteger(name == QLatin1String("escape") ? 60 : 2,
                                                              QStringLiteral("testConnectionTimeout")));
            connection = connectionTo(loopback, silent.port(), QStringLiteral("disable"));
        }
        // Declared after the connection and before the view, so that destruction runs from the
        // view through the model to the connection.
        Model m(*connection);
        auto view = shownView(m);
        if (name == QLatin1String("escape")) {
            // The key is sent only once a connect is pending, because before that there is nothing
            // to cancel. The window must also be active to receive it.
            ASSERT_TRUE(waitUntil([&] { return m.connectionState().pendingConnect() != nullptr; }, 60000));
            ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
            EXPECT_TRUE(view->content()->connectingView()->isVisible());
            QTest::keyClick(view.get(), Qt::Key_Escape);
        }
        ASSERT_TRUE(settled(m));
        ASSERT_EQ(m.connectionState().phase().kind, Phase::Kind::failed);
        FailureView* failure = view->content()->failureView();
        ASSERT_TRUE(failure->isVisible());
        EXPECT_EQ(failure->titleLabel()->text(), QString::fromLatin1(c.title))
            << m.connectionState().phase().message.toStdString();
        // The label repeats the message of the phase unchanged. For the cases with an empty start,
        // this is the check that covers the text.
        EXPECT_EQ(failure->messageLabel()->text(), m.connectionState().phase().message);
        // Every string starts with the empty one, so cases without a fixed message pass here.
        EXPECT_TRUE(failure->messageLabel()->text().startsWith(QString::fromLatin1(c.messageStart)));
        const QList<QPushButton*> order = failure->buttonsInOrder();
        ASSERT_EQ(order.size(), 2);
        QPushButton* edit = failure->editButton();
        QPushButton* retry = failure->tryAgainButton();
        EXPECT_EQ(edit->text(), QStringLiteral("Edit Connection\u2026"));
        EXPECT_EQ(retry->text(), QStringLiteral("Try Again"));
        // The suggested button comes last. A wrong password gives Try Again and then Edit, while a
        // closed port gives Edit and then Try Again.
        EXPECT_EQ(order, c.settingsProblem ? (QList<QPushButton*>{retry, edit}) : (QList<QPushButton*>{edit, retry}));
        EXPECT_EQ(edit->isDefault(), c.settingsProblem);
        EXPECT_EQ(retry->isDefault(), !c.settingsProblem);

        if (name == QLatin1String("wrong password")) {
            QTest::mouseClick(edit, Qt::LeftButton);
            // The Edit button only records in the shared UI state which connection is to be
            // edited, so no window has to be dealt with.
            EXPECT_EQ(ui.editingConnection(), connection.get());
            // The connection is destroyed at the end of this round, and the UI state outlives it,
            // so the pointer is cleared.
            ui.setEditingConnection(nullptr);
        }
        if (name == QLatin1String("closed port")) {
            // Try Again is a fresh attempt, which fails the same way.
            QList<Phase> phases;
            // Connected after the first failure, so the list holds only the phases of the retry.
            QObject::connect(&m.connectionState(), &DatabaseConnectionState::phaseChanged, view.get(),
                             [&] { phases.append(m.connectionState().phase()); });
            tryAgain(*view);
            // Two changes are expected, first to connecting and then to failed. Looking at the
            // final phase alone could not tell a new attempt from the old failure.
            ASSERT_TRUE(waitUntil([&] { return phases.size() >= 2; }));
            EXPECT_EQ(phases.first(), Phase::connecting());
            EXPECT_EQ(phases.last().kind, Phase::Kind::failed);
        }
        // The view goes first and the model is then left to finish any attempt, before both it and
        // the connection are destroyed.
        view.reset();
        ASSERT_TRUE(settled(m));
    }
}

// Require against a server without TLS: Return and Escape both keep the failure; the once
// answer connects in the clear and the badge says so.
TEST_F(DetailOnPeers, TlsAlertForAServerWithoutEncryption) {
    const auto plain = orveltest::requirePeer("postgres-plain");
    auto connection = connectionTo(plain, QStringLiteral("require"));
    Model m(*connection);
    auto view = shownView(m);

    // Each round needs an alert of its own. The first comes from the initial attempt, and the
    // retry at the end of a round raises the next one, so a third alert is waiting after the loop.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        QMessageBox* box = alertOf(*view);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), QStringLiteral("Staging does not offer encryption"));
        EXPECT_TRUE(box->informativeText().startsWith(QStringLiteral("The connection is set to Require encryption")));
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        QPushButton* once = button(box, "tlsOnce");
        QPushButton* save = button(box, "tlsSave");
        QPushButton* cancel = button(box, "tlsCancel");
        ASSERT_TRUE(once && save && cancel);
        EXPECT_EQ(once->text(), QStringLiteral("Connect Unencrypted Once"));
        EXPECT_EQ(save->text(), QStringLiteral("Use Prefer for This Connection"));
        EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
        // Positions are taken relative to the box, so this checks the order as seen on screen,
        // from left to right: once, save, cancel.
        EXPECT_LT(once->mapTo(box, QPoint()).x(), save->mapTo(box, QPoint()).x());
        EXPECT_LT(save->mapTo(box, QPoint()).x(), cancel->mapTo(box, QPoint()).x());
        // Return presses the default button, so it has to be Cancel for the key to leave the
        // connection unencrypted only by choice.
        EXPECT_EQ(box->defaultButton(), cancel);
        // The alert can be up while the attempt is still being wound up. Waiting here makes the
        // phase stored next the final one.
        ASSERT_TRUE(settled(m));
        const Phase before = m.connectionState().phase();
        QTest::keyClick(box, key);
        EXPECT_TRUE(waitUntil([&] { return !view->content()->prompts()->tlsAlert(); }, 10000));
        // Declining clears the offer but changes neither the phase nor the saved encryption
        // setting, and no session is opened.
        EXPECT_FALSE(m.connectionState().tlsFallbackOffer());
        EXPECT_EQ(m.connectionState().phase(), before);
        EXPECT_FALSE(m.connectionState().session());
        EXPECT_EQ(connection->fields().databaseTLS, QStringLiteral("require"));
        tryAgain(*view);
    }

    // This alert was raised by the retry at the end of the loop's second round.
    QMessageBox* box = alertOf(*view);
    ASSERT_TRUE(box);
    QTest::mouseClick(button(box, "tlsOnce"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return m.connectionState().phase() == Phase::ready(); }))
        << m.connectionState().phase().message.toStdString();
    StatusBadges* badges = view->content()->statusBadges();
    ASSERT_TRUE(badges);
    // The badge is waited for separately, as it may appear a little after the phase turns ready.
    ASSERT_TRUE(waitUntil([&] { return !badges->encryptionBadge()->isHidden(); }));
    EXPECT_EQ(StatusBadges::badgeTitle(badges->encryptionBadge()), QStringLiteral("Unencrypted"));
    EXPECT_EQ(
        badges->encryptionBadge()->toolTip(),
        UiStyle::plainToolTip(QStringLiteral("Nothing on this connection is encrypted. Choose Require or Verify in "
                                             "the connection's Encryption setting.")));
    // Once only: the saved setting is untouched.
    EXPECT_EQ(connection->fields().databaseTLS, QStringLiteral("require"));
    m.disconnect();
}

// Verify with no CA file against the peer's test CA (in no system store): the alert names this
// computer, and "Use Require for This Connection" saves require and connects encrypted.
TEST_F(DetailOnPeers, TlsAlertForAnUnverifiableCertificateSavesRequire) {
    const auto postgres = orveltest::requirePeer("postgres");
    // The connection is kept in a store on disk, so that the test can open the file again at the
    // end and see what was really saved.
    const QString path = storetest::tempStorePath(QStringLiteral("detail-tls"));
    auto container = storetest::open(path);
    ModelContext* context = container->mainContext();
    auto owned = connectionTo(postgres, QStringLiteral("verify-full"));
    // The context takes over the object on insert, so the unique pointer lets go of it. The plain
    // pointer stays usable as long as the container lives, which is until the end of the test.
    Connection* connection = owned.release();
    context->insert(connection);
    // save() gives back something that tests as true on failure, so false is the good outcome
    // here.
    ASSERT_FALSE(context->save());

    Model m(*connection);
    auto view = shownView(m);
    QMessageBox* box = alertOf(*view);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("The server's certificate could not be verified"));
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("a CA this computer trusts")));
    EXPECT_FALSE(box->informativeText().contains(QStringLiteral("Mac")));
    EXPECT_EQ(button(box, "tlsOnce")->text(), QStringLiteral("Connect Without Verifying Once"));
    QPushButton* save = button(box, "tlsSave");
    EXPECT_EQ(save->text(), QStringLiteral("Use Require for This Connection"));
    // One click does two things: it stores the weaker setting and starts a new attempt with it.
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return m.connectionState().phase() == Phase::ready(); }))
        << m.connectionState().phase().message.toStdString();
    StatusBadges* badges = view->content()->statusBadges();
    ASSERT_TRUE(waitUntil([&] { return !badges->encryptionBadge()->isHidden(); }));
    EXPECT_EQ(StatusBadges::badgeTitle(badges->encryptionBadge()), QStringLiteral("Encrypted"));
    m.disconnect();
    view.reset();

    // A second container reads the file afresh. Checking the first one would only show the object
    // in memory, changed or not.
    auto reopened = storetest::open(path);
    // Remains empty if the connection is not found, and the comparison below then fails.
    std::optional<QString> stored;
    // Matched by id, since the second container creates its own object for the same record.
    for (Connection* c : reopened->mainContext()->fetch<Connection>())
        if (c->id() == connection->id()) stored = c->fields().databaseTLS;
    EXPECT_EQ(stored, QStringLiteral("require"));
}

// The transaction badge follows BEGIN and COMMIT, Stop ends a long statement and leaves the
// session open, and Run answers its own keys and Ctrl+Shift+E, once each.
TEST_F(DetailOnPeers, HeaderFollowsRunsOnTheServer) {
    const auto postgres = orveltest::requirePeer("postgres");
    auto connection = connectionTo(postgres, QStringLiteral("require"));
    Model m(*connection);
    auto view = shownView(m);
    ASSERT_TRUE(settled(m));
    ASSERT_EQ(m.connectionState().phase(), Phase::ready()) << m.connectionState().phase().message.toStdString();
    StatusBadges* badges = view->content()->statusBadges();
    ASSERT_TRUE(badges);
    // Run is there only in the query mode.
    m.setMode(Mode::content);
    // The buttons are asked with isHidden(), which reflects whether they were hidden themselves
    // and not whether a parent is.
    EXPECT_TRUE(badges->runButton()->isHidden());
    m.setMode(Mode::query);
    ASSERT_FALSE(badges->runButton()->isHidden());
    // Only the view is a window: none of its parts ever shows as one of its own.
    const QWidgetList windows = QApplication::topLevelWidgets();
    // Counts the visible top-level widgets. A badge or button without a parent would be a window
    // of its own and raise the count above one.
    EXPECT_EQ(std::count_if(windows.begin(), windows.end(), [](const QWidget* w) { return w->isVisible(); }), 1);
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    // Run is disabled while anything runs, the first page of a table other tests made included.
    const auto runAndWait = [&](const QString& sql, const std::function<void()>& trigger) {
        if (!waitUntil([&] { return !m.running(); })) return false;
        m.queryMode().setQuery(sql);
        // Old results are cleared before the run starts. Otherwise the single result of the
        // previous run would satisfy the wait below before the new statement had begun.
        m.queryMode().setStatementResults({});
        trigger();
        // Both parts are needed: right after the trigger nothing may be running yet, and the
        // result count shows that the statement really went through. More than one result also
        // fails.
        return waitUntil([&] { return !m.running() && m.queryMode().statementResults().size() == 1; });
    };

    // BEGIN is sent with the mouse and COMMIT with the keys, so both ways of starting a run are
    // covered along with the badge.
    ASSERT_TRUE(runAndWait(QStringLiteral("BEGIN"), [&] { QTest::mouseClick(badges->runButton(), Qt::LeftButton); }));
    EXPECT_TRUE(m.connectionState().inTransaction());
    EXPECT_FALSE(badges->transactionBadge()->isHidden());
    EXPECT_EQ(StatusBadges::badgeTitle(badges->transactionBadge()), QStringLiteral("Transaction open"));
    ASSERT_TRUE(runAndWait(QStringLiteral("COMMIT"),
                           [&] { QTest::keyClick(view.get(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier); }));
    EXPECT_FALSE(m.connectionState().inTransaction());
    EXPECT_TRUE(badges->transactionBadge()->isHidden());

    // Stop during a long statement: the run ends early, on the same session.
    const std::shared_ptr<const SQLSession> session = m.connectionState().session();
    // A second session sees when the statement runs on the server; its alias tells it from the
    // statements of tests running alongside.
    const auto watcher = orveltest::openPeerSession(SQLEngine::postgres, "postgres");
    ASSERT_TRUE(watcher);
    // Carries the process id, for example stop_probe_4321 for process 4321, so test programs
    // running at the same time do not find each other's statement.
    const QString probe = QStringLiteral("stop_probe_%1").arg(getpid());
    // Asks the server's activity view for an active statement containing the alias. The watcher's
    // own query contains the same text, so its backend is excluded by pid, or the count would
    // never be zero.
    const auto sleepRunsOnServer = [&] {
        const auto r =
            await(watcher->query(QStringLiteral("select count(*) from pg_stat_activity where state = 'active' "
                                                "and pid <> pg_backend_pid() and query like '%%1%'")
                                     .arg(probe)),
                  10000);
        // The count arrives as text. A failed query, no rows or a null value all read as "not
        // running yet", and the wait goes on.
        return r && r->rows && !r->rows->empty() &&
               r->rows->front().front().value_or(QStringLiteral("0")) != QStringLiteral("0");
    };
    // The sleep is longer than the 20 seconds allowed for stopping, so a Stop without effect does
    // not pass simply because the statement finished soon.
    m.queryMode().setQuery(QStringLiteral("select pg_sleep(30) as ") + probe);
    m.queryMode().setStatementResults({});
    // Started with Ctrl+Return here, another of the keys that Run answers to.
    QTest::keyClick(view.get(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return m.running(); }));
    // The running state shows once the statement has lasted a moment.
    ASSERT_TRUE(waitUntil([&] { return !badges->stopButton()->isHidden(); }));
    EXPECT_FALSE(badges->spinner()->isHidden());
    // A second run cannot be started while this one is under way.
    EXPECT_FALSE(badges->runButton()->isEnabled());
    // Stop only once the statement runs on the server: a cancel sent earlier finds nothing to stop.
    ASSERT_TRUE(waitUntil(sleepRunsOnServer, 20000));
    // Timed from the click, so a slow start of the statement does not eat into the stop's time.
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(badges->stopButton(), Qt::LeftButton);
    // The click only asks for the cancel. The run counts as going on until the server has
    // answered, which needs the event loop.
    EXPECT_TRUE(m.running());
    ASSERT_TRUE(waitUntil([&] { return !m.running(); }, 20000));
    EXPECT_LT(clock.elapsed(), 20000);
    // A stopped statement still leaves one result, and that result carries an error. A sleep that
    // had run to its end would have none, so this tells the two apart.
    ASSERT_EQ(m.queryMode().statementResults().size(), 1);
    EXPECT_TRUE(m.queryMode().statementResults().first().result.error.has_value());
    EXPECT_TRUE(badges->stopButton()->isHidden());
    // The same session object shows that Stop cancelled the statement and did not drop the
    // connection and open a new one.
    EXPECT_EQ(m.connectionState().session(), session);
    // A further query proves that the session is still usable after the cancel and not merely
    // still there.
    ASSERT_TRUE(
        runAndWait(QStringLiteral("select 41 + 1"), [&] { QTest::mouseClick(badges->runButton(), Qt::LeftButton); }));
    EXPECT_FALSE(m.queryMode().statementResults().first().result.error)
        << m.queryMode().statementResults().first().result.error->toStdString();
    EXPECT_EQ(m.connectionState().session(), session);

    // Run on Ctrl+Shift+E itself: those keys still run, through exactly one action.
    ShortcutStore::shared().setShortcut(KeyShortcut{QStringLiteral("e"), true, false, false, true},
                                        ShortcutAction::runQuery);
    // The button's caption contains the current keys, so it has to follow the new binding while
    // the view is open.
    EXPECT_EQ(badges->runButton()->text(),
              QStringLiteral("Run ") +
                  ShortcutStore::displayText(ShortcutStore::shared().shortcut(ShortcutAction::runQuery)));
    // These keys now serve both as the chosen binding and as the fixed extra one. Qt treats keys
    // claimed by two active shortcuts as ambiguous and triggers neither, so a second action on
    // them would leave the run waiting until it timed out.
    ASSERT_TRUE(runAndWait(QStringLiteral("select 2"),
                           [&] { QTest::keyClick(view.get(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier); }));
    m.disconnect();
}

// A change of the tab's connection re-reads the shown page; one of another connection does not.
TEST_F(DetailOnPeers, RemoteChangeReReadsTheShownPage) {
    // Declared first, so it is destroyed last, after the view and the model that use the database
    // are gone.
    orveltest::ScratchDatabase scratch(SQLEngine::postgres, "postgres", QStringLiteral("orvel_detail"),
                                       QStringLiteral("prefer"));
    ASSERT_TRUE(scratch.db);
    // alpha is the only table created, and the tab is expected to show it on its own after
    // connecting. One row now and a second one later make a fresh read visible in the row count.
    scratch.run({"CREATE TABLE alpha (n integer)", "INSERT INTO alpha VALUES (1)"});
    const auto postgres = orveltest::requirePeer("postgres");
    auto connection = connectionTo(postgres, QStringLiteral("require"), scratch.name);
    Model m(*connection);
    auto view = shownView(m);
    ASSERT_TRUE(settled(m));
    ASSERT_EQ(m.connectionState().phase(), Phase::ready()) << m.connectionState().phase().message.toStdString();
    ASSERT_EQ(m.mode(), Mode::content);
    // The first page has to be complete before the second row is inserted, or that row could
    // already be part of it.
    ASSERT_TRUE(
        waitUntil([&] { return !m.running() && m.result() && m.result()->rows && m.result()->rows->size() == 1; }));

    // Inserted through the scratch database's own session, so the tab does not learn of it by
    // itself.
    scratch.run({"INSERT INTO alpha VALUES (2)"});
    // Taken before the signal is sent. An unchanged number afterwards means that no new read was
    // started.
    const int generation = m.browser().browseGeneration();
    // A newly made id belongs to no open tab, so this change must be ignored.
    Q_EMIT RemoteChangeCenter::shared().remoteDidChange(QUuid::createUuid(), QStringLiteral("/"));
    // Gives queued work a chance to run, so that the checks below do not pass merely because
    // nothing has been delivered yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(m.browser().browseGeneration(), generation);
    EXPECT_EQ(m.result()->rows->size(), 1u);
    Q_EMIT RemoteChangeCenter::shared().remoteDidChange(connection->id(), QStringLiteral("/"));
    // The row count going from 1 to 2 shows that the page was read again from the server, without
    // any action in the view.
    EXPECT_TRUE(waitUntil([&] { return m.result() && m.result()->rows && m.result()->rows->size() == 2; }));
    m.disconnect();
}

}  // namespace detail_view_peers_test

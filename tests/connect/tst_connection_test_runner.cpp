// The connection editor's test as a person runs it, offscreen: fields typed, Test Connection
// clicked, the alert or the trust prompt read and answered, against the postgres and sshd peers
// with credential passwords in the test keyring.

#include "EditorTestSupport.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "connect/ssh/AskedLogin.h"
#include "connect/engines/ConnectionTestRunner.h"
#include "connect/credentials/CredentialSections.h"
#include "connect/engines/LocalFolderConnectorEngine.h"
#include "database/session/SQLConnectorEngine.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/OrvelStore.h"
#include "library/records/SSHTunnel.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "security/KeychainStore.h"
#include "security/KnownHosts.h"
#include "security/ui/CredentialPicker.h"
#include "security/ui/TrustSheet.h"
#include "ssh/SSHConnectorEngine.h"
#include "support/JournalSink.h"
#include "support/Peers.h"
#include "support/ShownTexts.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include "support/QtestEntry.h"

namespace tst_connection_test_runner {

using namespace editortest;

namespace {

// "<type> <base64>" of a public key file as its pin.
QString pinOf(const std::string& path) {
    // The file holds one line such as "ssh-ed25519 AAAA... comment". simplified() folds runs of
    // blanks and drops the line end, so part 0 is the type and part 1 the base64. The pin is the
    // SHA-256 of the decoded bytes, in lower-case hex.
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QList<QByteArray> parts = f.readAll().simplified().split(' ');
    // An unreadable or malformed file gives an empty pin. Callers that compare the size with 64
    // stop there, before any prompt is compared with it.
    if (parts.size() < 2) return {};
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromBase64(parts[1]), QCryptographicHash::Sha256).toHex());
}

// Answers an asked login as a person who cancels it.
class CancellingPresenter : public AskedLogin::Presenter {
public:
    // Returns at once with the cancelled text as the problem. Nothing is shown, and neither the
    // prompt nor the time limit is looked at.
    AskedLogin::Outcome presentAlert(const AskedLogin::Prompt&, std::chrono::milliseconds) override {
        ++asked;
        return AskedLogin::Outcome::unavailable(QString::fromUtf16(AskedLogin::cancelledText));
    }
    // Atomic, so the count may be raised on a different thread from the one that reads it.
    std::atomic_int asked{0};
};

// Waits for the line in the journal, keeping what it read.
bool logs(orveltest::JournalSink& journal, QStringList& logged, const QString& line) {
    // The event loop keeps running between polls, for up to ten seconds. The match is on a whole
    // line, and the list belongs to the caller, so a line found by an earlier call still counts in
    // a later one.
    return QTest::qWaitFor(
        [&] {
            logged += journal.messages();
            return logged.contains(line);
        },
        10000);
}

}  // namespace

// Each test stores its records and passwords first, opens a sheet, fills it, clicks Test
// Connection and then waits for either an alert or a trust prompt. What the engine was given is
// read from CountingEngine, what was reported from analytics_, and what was really saved from a
// second container on storePath_.
class ConnectionTestRunnerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ModelContainer> container_;
    // Borrowed from container_ and set again by init for each test.
    ModelContext* context_ = nullptr;
    // Kept so that a test can open the same store a second time and see what reached the disk, not
    // the objects still in memory.
    QString storePath_;
    // Works on context_, so it has to go before container_ does. Its place after container_ gives
    // that order on destruction, and cleanup does the same by hand.
    std::unique_ptr<ConnectionEditorSheet> sheet_;
    // Shared with AnalyticsSeam while a test runs; the tests read the recorded events from here.
    std::shared_ptr<RecordingAnalytics> analytics_;
    QTemporaryDir dir_;
    QString knownHosts_;

    // With no connection to edit the sheet makes a new one. The returned pointer is good until the
    // next open or cleanup, since sheet_ owns the sheet. A window that is not exposed only gives a
    // warning here; the clicks that follow would show the trouble.
    ConnectionEditorSheet* open(ConnectionKind kind, Connection* editing = nullptr) {
        sheet_ = std::make_unique<ConnectionEditorSheet>(context_, editing, kind, ConnectionForm::HandOver{});
        sheet_->show();
        if (!QTest::qWaitForWindowExposed(sheet_.get(), waitMs)) qWarning("sheet not exposed");
        return sheet_.get();
    }

    // A credential in the store with its password in the keyring.
    Credential* credential(const QString& label, const QString& user, const QString& password) {
        // QVERIFY expands to a plain return and cannot be used in a function that returns a value,
        // so failures here are warnings. The test then fails later, at the login.
        auto* c = new Credential(label, CredentialType::usernamePassword, user, QString(), -1);
        context_->insert(c);
        // save() gives something that tests true when it fails, which is why the tests write
        // QVERIFY(!context_->save()).
        if (context_->save()) qWarning("credential not saved");
        // The password is filed under the credential's own id, so the record must exist first. The
        // store itself gets an empty text in the password's place.
        if (!KeychainStore::save(password, c->id(), SecretSlot::secret, SecretScope::thisDevice))
            qWarning("password not stored");
        return c;
    }

    // Opens the picker, types the search and takes the highlighted row with Return.
    static void pickCredential(ConnectionEditorSheet* sheet, const QString& search) {
        // A failing QVERIFY leaves only this helper. The test is marked failed, but its next lines
        // still run.
        auto* picker = sheet->findChild<CredentialPicker*>(QStringLiteral("credentialPicker"));
        QVERIFY(picker);
        QTest::mouseClick(picker, Qt::LeftButton);
        // The picker may need some turns of the event loop to open and build its search field, and
        // keys typed before that would have nowhere to go.
        QTRY_VERIFY(picker->isOpen() && picker->searchField());
        QTest::keyClicks(picker->searchField(), search);
        // Return takes whichever row is highlighted, so the search text must single out the wanted
        // credential. The tests type it in lower case, for example "peer login" for the label
        // "Peer login".
        QTest::keyClick(picker->searchField(), Qt::Key_Return);
        QVERIFY(!picker->isOpen());
    }

    // The host is typed exactly as given, blanks included, so a caller can check what the form
    // makes of it.
    void fillPostgres(ConnectionEditorSheet* sheet, const QString& host, const QString& search) {
        const auto pg = orveltest::requirePeer("postgres");
        typeInto(field(sheet, "host"), host);
        typeInto(field(sheet, "port"), QString::number(pg.port()));
        // The database goes straight into the form; only the host, the port and the credential are
        // entered through the widgets.
        sheet->form()->setDatabase(QString::fromStdString(pg.get("database")));
        pickCredential(sheet, search);
    }

    // Fills in the target host only. A test that goes through a jump host sets the tunnel on the
    // form or on the stored connection.
    void fillSSH(ConnectionEditorSheet* sheet, const QString& search) {
        const auto sshd = orveltest::requirePeer("sshd");
        typeInto(field(sheet, "host"), QStringLiteral("127.0.0.1"));
        typeInto(field(sheet, "port"), QString::number(sshd.port()));
        pickCredential(sheet, search);
    }

    static void clickTest(ConnectionEditorSheet* sheet) {
        // A click on a disabled button does nothing in Qt. Without this check the failure would
        // only show as a timeout in a later wait.
        QVERIFY(sheet->footer()->testButton()->isEnabled());
        QTest::mouseClick(sheet->footer()->testButton(), Qt::LeftButton);
    }

    TrustSheet* waitPrompt(ConnectionEditorSheet* sheet) {
        // Waits until the prompt is visible and not merely created, because its buttons are
        // clicked next. A null result means that none came within waitMs.
        if (!QTest::qWaitFor(
                [&] { return sheet->footer()->trustSheet() && sheet->footer()->trustSheet()->isVisible(); }, waitMs))
            return nullptr;
        return sheet->footer()->trustSheet();
    }

    static void setLogging(bool on) {
        // Trust lines are looked for in the journal with both switches on: the general one and the
        // one for the trust category. The defaults are shared by all tests in the process, so
        // cleanup turns them off again.
        DefaultsSuite& suite = OrvelPreferences::shared().defaults();
        if (on) {
            suite.setBool(QStringLiteral("debugLogging"), true);
            suite.setBool(LogCategories::switchKey(LogCategory::trust), true);
        } else {
            // Removing the keys brings back the defaults; writing false would leave a stored
            // choice behind.
            suite.remove(QStringLiteral("debugLogging"));
            suite.remove(LogCategories::switchKey(LogCategory::trust));
        }
    }

private Q_SLOTS:
    void initTestCase() {
        // Comes first, so that no password saved by a test can land in another keyring.
        orveltest::useTestKeyring();
        QVERIFY(dir_.isValid());
        SQLConnectorEngine::registerEngines();
        SSHConnectorEngine::registerEngine();
        LocalFolderConnectorEngine::registerEngine();
        // wrap is told only the kind, so the engines are registered before it. From here on the
        // tests can count the engine runs of these three kinds and look at the last request.
        CountingEngine::wrap(ConnectionKind::postgres);
        CountingEngine::wrap(ConnectionKind::sqlite);
        CountingEngine::wrap(ConnectionKind::ssh);
        knownHosts_ = dir_.filePath(QStringLiteral("known_hosts"));
    }

    void init() {
        static int counter = 0;
        // init runs before each data row as well as each test, so the rising number gives every
        // run its own store. In a full run the three postgres rows get runner-1, runner-2 and
        // runner-3.
        storePath_ = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/runner-%1.store").arg(++counter);
        container_ = storetest::open(storePath_);
        context_ = container_->mainContext();
        // As with save(), a result that tests true means failure.
        QVERIFY(!OrvelStore::ensureDefaultWorkspace(context_));
        analytics_ = std::make_shared<RecordingAnalytics>();
        AnalyticsSeam::install(analytics_);
        QFile hosts(knownHosts_);
        // Truncating leaves an existing but empty file, so a host key accepted in one test cannot
        // spare the next one its prompt.
        QVERIFY(hosts.open(QIODevice::WriteOnly | QIODevice::Truncate));
        hosts.close();
        KnownHosts::setPathOverride(knownHosts_);
    }

    void cleanup() {
        // Runs after a failed test too, so an open sheet or prompt may still be there. The sheet
        // goes first because it holds context_, which belongs to the container.
        sheet_.reset();
        container_.reset();
        AnalyticsSeam::install(nullptr);
        KnownHosts::setPathOverride(std::nullopt);
        // The presenter is a local variable of the test that set it, so the pointer must not stay
        // installed for the next test.
        AskedLogin::setPresenter(nullptr);
        setLogging(false);
    }

    // The postgres peer: the right password, a wrong one, and a host typed with blanks around it
    // (tested as the save would store it).
    void postgresResultIsShownAndCountedOnce_data() {
        // rightPassword decides which password goes into the keyring, and outcome is the value
        // expected in the analytics event.
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("rightPassword");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("right password") << "127.0.0.1" << true << true << "ok";
        QTest::newRow("wrong password") << "127.0.0.1" << false << false << "failed";
        QTest::newRow("host with blanks") << " 127.0.0.1\t" << true << true << "ok";
    }
    void postgresResultIsShownAndCountedOnce() {
        QFETCH(QString, host);
        QFETCH(bool, rightPassword);
        QFETCH(bool, succeeds);
        QFETCH(QString, outcome);
        const auto pg = orveltest::requirePeer("postgres");
        const QString password = QString::fromStdString(pg.get("password"));
        // The wrong password is the right one with a suffix, so it differs from it whatever the
        // peer uses.
        credential(QStringLiteral("Peer login"), QString::fromStdString(pg.get("user")),
                   rightPassword ? password : password + QStringLiteral("-wrong"));
        ConnectionEditorSheet* sheet = open(ConnectionKind::postgres);
        fillPostgres(sheet, host, QStringLiteral("peer login"));
        // The engine count runs on across tests, so only the difference means anything.
        const qsizetype before = CountingEngine::count();
        clickTest(sheet);
        // Checked before any wait. The click itself must put the form into its testing state and
        // disable the button, or a second click could start another run.
        QVERIFY(sheet->form()->isTesting());
        QVERIFY(sheet->footer()->progress()->isVisible());
        QVERIFY(!sheet->footer()->testButton()->isEnabled());

        // Waits for the alert, reads its title, text and buttons, and closes it. An empty result
        // means that no alert came.
        const auto shown = answerAlert(sheet);
        QVERIFY(shown);
        QCOMPARE(CountingEngine::count(), before + 1);
        // The blanks must be gone in the request itself, not only in what is saved later.
        QCOMPARE(CountingEngine::last().fields.host, std::optional<QString>(QStringLiteral("127.0.0.1")));
        QVERIFY(!sheet->form()->isTesting());
        QVERIFY(sheet->footer()->testButton()->isEnabled());
        const std::optional<ConnectionTestResult> result = sheet->form()->testResult();
        QVERIFY(result);
        QCOMPARE(result->success, succeeds);
        QCOMPARE(shown->buttons, QStringList{QStringLiteral("OK")});
        if (succeeds) {
            QCOMPARE(shown->title, QStringLiteral("Connection Succeeded"));
            QVERIFY2(result->message.startsWith(QStringLiteral("Connected to PostgreSQL")),
                     qPrintable(result->message));
            QCOMPARE(shown->text, result->message);
        } else {
            QCOMPARE(shown->title, QStringLiteral("Connection Failed"));
            QVERIFY(result->hint && !result->hint->isEmpty());
            // Message and hint are shown as two paragraphs with an empty line between them. A
            // success shows the message alone.
            QCOMPARE(shown->text, result->message + QStringLiteral("\n\n") + *result->hint);
        }
        const QList<AnalyticsParameters> tested = analytics_->named(QStringLiteral("ConnectionTested"));
        // One click gives one event, for a failed login as for a good one.
        QCOMPARE(tested.size(), 1);
        QCOMPARE(tested.first().value(QStringLiteral("Outcome")), outcome);
        if (!succeeds)
            QCOMPARE(tested.first().value(QStringLiteral("ErrorClass")), QStringLiteral("auth-failed"));
        else
            QVERIFY(!tested.first().contains(QStringLiteral("ErrorClass")));
    }

    // A blank host stops a postgres test at once; sqlite needs no host and starts one.
    void blankHostIsCaughtBeforeTheEngine() {
        // Only the host is filled in. The missing credential and database play no part, because
        // the host is checked before an engine is started.
        ConnectionEditorSheet* sheet = open(ConnectionKind::postgres);
        typeInto(field(sheet, "host"), QStringLiteral("   "));
        const qsizetype before = CountingEngine::count();
        clickTest(sheet);
        // At once: no event loop turn needed.
        QVERIFY(!sheet->form()->isTesting());
        // The result is set although no engine ran, so the alert takes the same path as an
        // engine's answer.
        QVERIFY(sheet->form()->isShowingTestResult());
        const auto shown = answerAlert(sheet, 5000);
        QVERIFY(shown);
        QCOMPARE(shown->title, QStringLiteral("Connection Failed"));
        QCOMPARE(shown->text,
                 QStringLiteral("No host entered.\n\nEnter the server's host name or IP address in the Host "
                                "field, then test again."));
        // Leaves time for an engine that was wrongly started to be counted; without the wait the
        // next line could pass too early.
        QTest::qWait(200);
        QCOMPARE(CountingEngine::count(), before);
        // A test stopped by the form is not reported, as no connection was tried.
        QVERIFY(analytics_->named(QStringLiteral("ConnectionTested")).isEmpty());

        // The same sheet is switched over with the host still blank, so what differs is the kind
        // and the path that goes with it.
        sheet->form()->setKind(ConnectionKind::sqlite);
        sheet->form()->setHost(QStringLiteral("   "));
        sheet->form()->setPath(dir_.filePath(QStringLiteral("blank-host.sqlite")));
        clickTest(sheet);
        QVERIFY(sheet->form()->isTesting());
        // Only the arrival of an alert matters here, not whether it tells of success.
        QVERIFY(answerAlert(sheet));
        QCOMPARE(CountingEngine::count(), before + 1);
        QCOMPARE(analytics_->named(QStringLiteral("ConnectionTested")).size(), 1);
    }

    // An unknown host key: the prompt, no alert, nothing counted. Trust Once passes this one
    // test only; Cancel declines and shows nothing.
    void trustOnceAppliesToOneTest() {
        const auto sshd = orveltest::requirePeer("sshd");
        const QString pin = pinOf(sshd.get("host_ed25519"));
        // A SHA-256 is 32 bytes, which makes 64 hex digits. This also catches the empty pin of a
        // key file that could not be read.
        QCOMPARE(pin.size(), 64);
        credential(QStringLiteral("Box login"), QString::fromStdString(sshd.get("user")),
                   QString::fromStdString(sshd.get("password")));
        // Set up, with logging on, before the first click, so that the trust lines are written
        // while the journal is listening.
        orveltest::JournalSink journal;
        setLogging(true);
        ConnectionEditorSheet* sheet = open(ConnectionKind::ssh);
        fillSSH(sheet, QStringLiteral("box"));
        clickTest(sheet);
        TrustSheet* prompt = waitPrompt(sheet);
        QVERIFY(prompt);
        // While the prompt is open the test counts as stopped without a result: no spinner, no
        // alert and no event.
        QVERIFY(!sheet->form()->isTesting());
        QVERIFY(!sheet->footer()->alert());
        QCOMPARE(sheet->form()->testResult(), std::nullopt);
        QVERIFY(analytics_->named(QStringLiteral("ConnectionTested")).isEmpty());
        // Taken as a copy, because the form drops its prompt once it is answered and the subject
        // is needed for the log lines below.
        const TrustChallenge challenge = *sheet->form()->trustPrompt();
        QCOMPARE(challenge.fingerprintSHA256, pin);
        QVERIFY(prompt->trustOnceButton());

        QTest::mouseClick(prompt->trustOnceButton(), Qt::LeftButton);
        const auto shown = answerAlert(sheet);
        QVERIFY(shown);
        QCOMPARE(shown->title, QStringLiteral("Connection Succeeded"));
        // The accepted key travels in the request of the repeated run, while the form keeps no
        // pin. That difference is what makes it hold for once only.
        QCOMPARE(CountingEngine::last().fields.pinnedCertSHA256, std::optional<QString>(pin));
        QCOMPARE(sheet->form()->pinnedCertSHA256(), std::nullopt);
        // One event for two engine runs: the run that ended in the prompt is not counted.
        QCOMPARE(analytics_->named(QStringLiteral("ConnectionTested")).size(), 1);
        QStringList logged;
        QVERIFY2(logs(journal, logged,
                      QStringLiteral("trust once ") + challenge.subject + QStringLiteral(" sshHostKey sha256=") + pin),
                 qPrintable(logged.join(QLatin1Char('|'))));

        // Nothing was stored: the next test asks again. Cancel declines without an alert.
        clickTest(sheet);
        prompt = waitPrompt(sheet);
        QVERIFY(prompt);
        QTest::mouseClick(prompt->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!sheet->form()->trustPrompt());
        // Gives an unwanted alert time to appear before its absence is checked.
        QTest::qWait(300);
        QVERIFY(!sheet->footer()->alert());
        QVERIFY(!sheet->form()->isShowingTestResult());
        // Still the one event from the trusted run; declining adds none.
        QCOMPARE(analytics_->named(QStringLiteral("ConnectionTested")).size(), 1);
        QVERIFY2(logs(journal, logged,
                      QStringLiteral("trust declined ") + challenge.subject + QStringLiteral(" sshHostKey")),
                 qPrintable(logged.join(QLatin1Char('|'))));
        QCOMPARE(sheet->form()->pinnedCertSHA256(), std::nullopt);
    }

    // Always Trust pins the key in the form: the next test passes without a prompt, and a
    // cancelled sheet leaves the stored connection as it was.
    void alwaysTrustPinsOnlyTheForm() {
        const auto sshd = orveltest::requirePeer("sshd");
        const QString pin = pinOf(sshd.get("host_ed25519"));
        Credential* login = credential(QStringLiteral("Box login"), QString::fromStdString(sshd.get("user")),
                                       QString::fromStdString(sshd.get("password")));
        auto* stored = new Connection(QUuid::createUuid(), QStringLiteral("Box"), QString(), ConnectionKind::ssh, false,
                                      QString(), nullptr, nullptr);
        context_->insert(stored);
        // The stored fields hold host and port and no pin, so the first test is bound to ask.
        stored->setFieldsJSON(QStringLiteral("{\"host\":\"127.0.0.1\",\"port\":%1}").arg(sshd.port()));
        stored->setCredential(login);
        // Saved before the sheet opens, so the file holds the connection without a pin for the
        // comparison at the end.
        QVERIFY(!context_->save());
        const QString fieldsBefore = stored->fieldsJSON();

        orveltest::JournalSink journal;
        setLogging(true);
        ConnectionEditorSheet* sheet = open(ConnectionKind::ssh, stored);
        // The sheet takes the credential over from the stored connection, so nothing has to be
        // picked.
        QCOMPARE(sheet->form()->credentialID(), std::optional<QUuid>(login->id()));
        clickTest(sheet);
        TrustSheet* prompt = waitPrompt(sheet);
        QVERIFY(prompt);
        const TrustChallenge challenge = *sheet->form()->trustPrompt();
        QTest::mouseClick(prompt->trustButton(), Qt::LeftButton);
        // The pin is in the form as soon as the click returns, before the repeated test has
        // answered.
        QCOMPARE(sheet->form()->pinnedCertSHA256(), std::optional<QString>(pin));
        auto shown = answerAlert(sheet);
        QVERIFY(shown);
        QCOMPARE(shown->title, QStringLiteral("Connection Succeeded"));
        QStringList logged;
        QVERIFY2(logs(journal, logged,
                      QStringLiteral("pin ") + challenge.subject + QStringLiteral(" sshHostKey sha256=") + pin),
                 qPrintable(logged.join(QLatin1Char('|'))));
        // An edited connection's test carries no id and no name.
        QCOMPARE(CountingEngine::last().connectionID, std::nullopt);
        QCOMPARE(CountingEngine::last().connectionName, QString());

        clickTest(sheet);
        shown = answerAlert(sheet);
        QVERIFY(shown);
        QCOMPARE(shown->title, QStringLiteral("Connection Succeeded"));
        // The pin now in the form matches the host's key, so this run goes straight to its alert.
        QVERIFY(!sheet->footer()->trustSheet());
        // One event for each of the two runs that finished; the run that asked for trust adds
        // none.
        QCOMPARE(analytics_->named(QStringLiteral("ConnectionTested")).size(), 2);

        QTest::mouseClick(sheet->footer()->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!sheet->isVisible());
        QCOMPARE(stored->fieldsJSON(), fieldsBefore);
        // A second container reads the file afresh. The object in memory being unchanged would not
        // prove that nothing was written.
        auto reopened = storetest::open(storePath_);
        for (Connection* c : reopened->mainContext()->fetch<Connection>())
            if (c->id() == stored->id()) QCOMPARE(c->fields().pinnedCertSHA256, std::nullopt);
    }

    // A jump host's key is the tunnel's: Trust Once passes it for one test, Always Trust saves it
    // on the tunnel record. Neither touches the target's pin, whose own prompt then follows.
    void jumpHostKeyIsTrustedOnTheTunnel() {
        const auto sshd = orveltest::requirePeer("sshd");
        const auto jump = orveltest::requirePeer("sshd-jump");
        const QString targetPin = pinOf(sshd.get("host_ed25519"));
        const QString jumpPin = pinOf(jump.get("host_ed25519"));
        QCOMPARE(jumpPin.size(), 64);
        QVERIFY(jumpPin != targetPin);
        Credential* login = credential(QStringLiteral("Box login"), QString::fromStdString(sshd.get("user")),
                                       QString::fromStdString(sshd.get("password")));
        auto* tunnel = new SSHTunnel(QStringLiteral("bastion"), QStringLiteral("127.0.0.1"), jump.port(),
                                     QString::fromStdString(jump.get("user")), SSHTunnelAuth::password, 0);
        context_->insert(tunnel);
        auto* stored = new Connection(QUuid::createUuid(), QStringLiteral("Box"), QString(), ConnectionKind::ssh, false,
                                      QString(), nullptr, nullptr);
        context_->insert(stored);
        stored->setFieldsJSON(QStringLiteral("{\"host\":\"127.0.0.1\",\"port\":%1}").arg(sshd.port()));
        stored->setCredential(login);
        stored->setTunnel(tunnel);
        QVERIFY(!context_->save());
        // The tunnel logs in with its own password, filed under the tunnel's id. The target uses
        // the credential made above.
        QVERIFY(KeychainStore::save(QString::fromStdString(jump.get("password")), tunnel->id(), SecretSlot::secret,
                                    SecretScope::thisDevice));

        ConnectionEditorSheet* sheet = open(ConnectionKind::ssh, stored);
        QCOMPARE(sheet->form()->tunnelID(), std::optional<QUuid>(tunnel->id()));
        // Starts a test and returns its prompt only if it shows the expected key. The lambda
        // returns a value, so it warns and gives null where QVERIFY would not compile, and the
        // caller checks the result.
        auto promptFor = [&](const QString& pin) -> TrustSheet* {
            clickTest(sheet);
            TrustSheet* prompt = waitPrompt(sheet);
            if (!prompt || !sheet->form()->trustPrompt() || sheet->form()->trustPrompt()->fingerprintSHA256 != pin) {
                qWarning("expected the prompt for %s, got %s", qPrintable(pin),
                         sheet->form()->trustPrompt() ? qPrintable(sheet->form()->trustPrompt()->fingerprintSHA256)
                                                      : "none");
                return nullptr;
            }
            return prompt;
        };
        // Answers the prompt with the button and waits for the next one (the target's).
        auto answerThenTarget = [&](QAbstractButton* button) -> bool {
            QTest::mouseClick(button, Qt::LeftButton);
            // An alert ends the wait too, so a failed connection is noticed without sitting out
            // waitMs. Should the answered prompt still be there, the wait ends at once and the
            // comparison with the target's pin gives false.
            if (!QTest::qWaitFor([&] { return sheet->form()->trustPrompt().has_value() || sheet->footer()->alert(); },
                                 waitMs))
                return false;
            return sheet->form()->trustPrompt() && sheet->form()->trustPrompt()->fingerprintSHA256 == targetPin;
        };

        TrustSheet* prompt = promptFor(jumpPin);
        QVERIFY(prompt);
        QVERIFY(prompt->trustOnceButton());
        QVERIFY(answerThenTarget(prompt->trustOnceButton()));
        // The last run got past the jump host with its key on the request's tunnel, and stopped at
        // the target, whose pin is still empty.
        QCOMPARE(CountingEngine::last().tunnel->pinnedHostKey, jumpPin);
        QCOMPARE(CountingEngine::last().fields.pinnedCertSHA256, std::nullopt);
        QCOMPARE(sheet->form()->pinnedCertSHA256(), std::nullopt);
        // Trust Once must leave the tunnel's record alone, or the next test would not ask for the
        // jump host again.
        QCOMPARE(tunnel->pinnedHostKeySHA256(), QString());
        QTest::mouseClick(waitPrompt(sheet)->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!sheet->form()->trustPrompt());

        // Once was once: the jump host asks again; Always Trust keeps it on the tunnel.
        prompt = promptFor(jumpPin);
        QVERIFY(prompt);
        QVERIFY(answerThenTarget(prompt->trustButton()));
        // Already on the record while the target's prompt is still open, so it does not depend on
        // how that one is answered.
        QCOMPARE(tunnel->pinnedHostKeySHA256(), jumpPin);
        QCOMPARE(sheet->form()->pinnedCertSHA256(), std::nullopt);
        // With the jump host settled on the tunnel, this answer concerns the target and goes into
        // the form.
        QTest::mouseClick(waitPrompt(sheet)->trustButton(), Qt::LeftButton);
        QCOMPARE(sheet->form()->pinnedCertSHA256(), std::optional<QString>(targetPin));
        const auto shown = answerAlert(sheet);
        QVERIFY(shown);
        QCOMPARE(shown->title, QStringLiteral("Connection Succeeded"));

        // The tunnel's pin is in the library already; the target's waits for Save.
        QTest::mouseClick(sheet->footer()->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!sheet->isVisible());
        auto reopened = storetest::open(storePath_);
        // Cancelling the sheet drops the form's pin but not the tunnel's, which was saved when the
        // prompt was answered.
        for (SSHTunnel* t : reopened->mainContext()->fetch<SSHTunnel>())
            if (t->id() == tunnel->id()) QCOMPARE(t->pinnedHostKeySHA256(), jumpPin);
        for (Connection* c : reopened->mainContext()->fetch<Connection>())
            if (c->id() == stored->id()) QCOMPARE(c->fields().pinnedCertSHA256, std::nullopt);
    }

    // The tunnel left the library while its key waited for an answer: Always Trust says the key
    // was not saved and pins nothing, neither on the form nor on another tunnel.
    void jumpHostKeyOfAGoneTunnelIsNotPinned() {
        const auto sshd = orveltest::requirePeer("sshd");
        const auto jump = orveltest::requirePeer("sshd-jump");
        credential(QStringLiteral("Box login"), QString::fromStdString(sshd.get("user")),
                   QString::fromStdString(sshd.get("password")));
        auto* tunnel = new SSHTunnel(QStringLiteral("bastion"), QStringLiteral("127.0.0.1"), jump.port(),
                                     QString::fromStdString(jump.get("user")), SSHTunnelAuth::password, 0);
        // Same address, port and user as the first tunnel. Only the id tells them apart, so a key
        // saved by matching the host would end up here and be caught.
        auto* other = new SSHTunnel(QStringLiteral("other"), QStringLiteral("127.0.0.1"), jump.port(),
                                    QString::fromStdString(jump.get("user")), SSHTunnelAuth::password, 0);
        context_->insert(tunnel);
        context_->insert(other);
        QVERIFY(!context_->save());
        // Only the first tunnel gets a password, as the test connects through that one alone.
        QVERIFY(KeychainStore::save(QString::fromStdString(jump.get("password")), tunnel->id(), SecretSlot::secret,
                                    SecretScope::thisDevice));

        ConnectionEditorSheet* sheet = open(ConnectionKind::ssh);
        fillSSH(sheet, QStringLiteral("box"));
        sheet->form()->setTunnelID(tunnel->id());
        clickTest(sheet);
        TrustSheet* prompt = waitPrompt(sheet);
        QVERIFY(prompt);
        QCOMPARE(sheet->form()->trustPrompt()->fingerprintSHA256, pinOf(jump.get("host_ed25519")));
        // Gone, and the form now names another tunnel.
        context_->remove(tunnel);
        // The removal is saved while the prompt is open. From here the test uses only the other
        // tunnel, since the removed record may no longer be read.
        QVERIFY(!context_->save());
        // The challenge on screen was raised for the first tunnel, so the answer must not follow
        // the form's new choice.
        sheet->form()->setTunnelID(other->id());
        QTest::mouseClick(prompt->trustButton(), Qt::LeftButton);
        // The answer ends in an alert and not in a repeated test, as the key could not be kept
        // where it belongs.
        const auto shown = answerAlert(sheet);
        QVERIFY(shown);
        QCOMPARE(shown->title, QStringLiteral("Connection Failed"));
        QCOMPARE(shown->text, QStringLiteral("The host key could not be saved: the tunnel is not in the library."));
        QCOMPARE(sheet->form()->pinnedCertSHA256(), std::nullopt);
        QCOMPARE(other->pinnedHostKeySHA256(), QString());
    }

    // "Ask When Connecting": the test asks for a login; the cancelled prompt reaches the engine
    // as the request's problem and the engine's answer is shown.
    void askedLoginCancelledReachesTheEngine() {
        // Lives on this test's stack; AskedLogin is given only its address.
        CancellingPresenter presenter;
        AskedLogin::setPresenter(&presenter);
        const auto pg = orveltest::requirePeer("postgres");
        ConnectionEditorSheet* sheet = open(ConnectionKind::postgres);
        typeInto(field(sheet, "host"), QStringLiteral("127.0.0.1"));
        typeInto(field(sheet, "port"), QString::number(pg.port()));
        pickCredential(sheet, QStringLiteral("ask"));
        // The search "ask" must have picked the built-in entry, which has a fixed id and no
        // credential in the store.
        QCOMPARE(sheet->form()->credentialID(), std::optional<QUuid>(askWhenConnectingID()));
        clickTest(sheet);
        const auto shown = answerAlert(sheet);
        QVERIFY(shown);
        // Exactly one prompt for one test. A cancelled login is not asked for again.
        QCOMPARE(presenter.asked.load(), 1);
        const ConnectorRequest seen = CountingEngine::last();
        QVERIFY(seen.asksForLogin);
        // The engine runs although the login was cancelled. It is given the reason and decides
        // itself what to answer.
        QCOMPARE(seen.askedLoginProblem, std::optional<QString>(QString::fromUtf16(AskedLogin::cancelledText)));
        QCOMPARE(shown->title, QStringLiteral("Connection Failed"));
        // The alert may add a hint after the message, so only the beginning is compared.
        QVERIFY(shown->text.startsWith(sheet->form()->testResult()->message));
    }

    // The whole sheet as a person fills it: typed host and port, a picked credential, a passing
    // test, Add & Connect; the store read afresh holds it all.
    void wholeSheetAddAndConnect() {
        const auto pg = orveltest::requirePeer("postgres");
        Credential* login = credential(QStringLiteral("Warehouse admin"), QString::fromStdString(pg.get("user")),
                                       QString::fromStdString(pg.get("password")));
        ConnectionEditorSheet* sheet = open(ConnectionKind::postgres);
        // Set by the signal, and so also the sign that the sheet has handed its connection over.
        Connection* opened = nullptr;
        connect(sheet, &ConnectionEditorSheet::openRequested, this, [&](Connection* c) { opened = c; });
        QLineEdit* name = nullptr;
        // The name field is found by its accessible name, so changing that text breaks this
        // lookup.
        for (QLineEdit* e : sheet->findChildren<QLineEdit*>())
            if (e->accessibleName() == QStringLiteral("Name")) name = e;
        QVERIFY(name);
        typeInto(name, QStringLiteral("Warehouse"));
        fillPostgres(sheet, QStringLiteral("127.0.0.1"), QStringLiteral("warehouse"));
        QCOMPARE(sheet->form()->credentialID(), std::optional<QUuid>(login->id()));
        clickTest(sheet);
        const auto shown = answerAlert(sheet);
        QVERIFY(shown);
        QCOMPARE(shown->title, QStringLiteral("Connection Succeeded"));
        QPushButton* addAndConnect = sheet->footer()->openButton();
        QVERIFY(addAndConnect);
        // In Qt a single & in a button's text marks the shortcut letter, so the comparison uses
        // the text as a person sees it.
        QCOMPARE(orveltest::shownText(addAndConnect->text()), QStringLiteral("Add & Connect"));
        QTest::mouseClick(addAndConnect, Qt::LeftButton);
        QTRY_VERIFY(opened);
        QCOMPARE(opened->name(), QStringLiteral("Warehouse"));

        // Must stay alive as long as saved is used, because that record belongs to this container.
        auto reopened = storetest::open(storePath_);
        Connection* saved = nullptr;
        for (Connection* c : reopened->mainContext()->fetch<Connection>())
            if (c->id() == opened->id()) saved = c;
        QVERIFY(saved);
        QCOMPARE(saved->name(), QStringLiteral("Warehouse"));
        QVERIFY(saved->credential());
        // Compared by id: the credential read here is a different object from login, which lives
        // in the first container.
        QCOMPARE(saved->credential()->id(), login->id());
        const ConnectionFields f = saved->fields();
        QCOMPARE(f.host, std::optional<QString>(QStringLiteral("127.0.0.1")));
        // Typed as text and stored as a number, so this also covers the conversion.
        QCOMPARE(f.port, std::optional<int>(pg.port()));
        QCOMPARE(f.database, std::optional<QString>(QString::fromStdString(pg.get("database"))));
    }
};

ORVEL_QTEST_ENTRY(connect_editor_test_runner) {
    // The macro supplies argc and argv to this body, and the test's result is handed back to it.
    return orveltest::runQtestInHome<ConnectionTestRunnerTest>(argc, argv);
}

}  // namespace tst_connection_test_runner

#include "tst_connection_test_runner.moc"

// A database tab connecting to real servers: PostgreSQL with its test CA (and through the sshd
// jump host), MariaDB with and without TLS, the shipped catalogs loading the Tables section,
// the TLS fall-back offers and the server-side read-only session.
#include "PeerSessions.h"
#include "SessionAwait.h"
#include "common/prefs/OrvelPreferences.h"
#include "connect/ssh/AskedLogin.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/tab/DatabaseTabTesting.h"
#include "database/SchemaMetadata.h"
#include "database/session/SqlSession.h"
#include "database/tree/DatabaseTree.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "library/records/SSHTunnel.h"
#include "connect/FailureTitle.h"
#include "library/records/Credential.h"
#include "security/KeychainStore.h"
#include "security/KnownHosts.h"
#include "security/MemorySecretBackend.h"
#include "connect/CoreCallExecutor.h"
#include "connect/ssh/SSHTunnelPool.h"
#include "support/ConnectionLogLines.h"
#include "support/Peers.h"
#include "support/SshdSessions.h"
#include "telemetry/analytics/AnalyticsSeam.h"
#include "qx.h"
#include "../library/store_support.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>

namespace tab_connect_peers_test {

using orveltest::await;
using orveltest::waitUntil;
using Model = DatabaseTabModel;
using Phase = DatabaseTab::Phase;
using Session = std::shared_ptr<const SQLSession>;

// Records how the tab classified each attempt: the error class of a failed one and the TLS state
// of a successful one. The mutex lets events arrive from another thread while a test reads the
// failures.
class PeerTabSeam : public AnalyticsSeam {
public:
    bool isActive() const override { return true; }
    void send(const QString& name, const AnalyticsParameters& parameters) override {
        std::lock_guard hold(mutex);
        if (name == QLatin1String("ConnectionFailed")) failures.append(parameters.value("ErrorClass"));
        if (name == QLatin1String("Connected")) connected.append(parameters.value("TLS"));
    }
    // Hands out a copy made under the lock, so the caller can compare it while further events
    // arrive.
    QStringList failed() {
        std::lock_guard hold(mutex);
        return failures;
    }
    std::mutex mutex;
    // Entries keep their order of arrival, and the tests compare whole lists, so an event sent
    // twice fails them as well.
    QStringList failures, connected;
};

// Answers every asked login with the peer's user and password.
struct PeerLogin : AskedLogin::Presenter {
    QString user, password;
    int asked = 0;
    // Answers at once and ignores both the prompt and the time limit, so no attempt waits for a
    // person. The user and password have to be set before the tab connects.
    AskedLogin::Outcome presentAlert(const AskedLogin::Prompt&, std::chrono::milliseconds) override {
        ++asked;
        return AskedLogin::Outcome::login(user, password);
    }
};

// A database of the test's own on a peer, with one table "alpha" (n = 1) and an empty "beta",
// dropped at the end.
struct ScratchDatabase : orveltest::ScratchDatabase {
    // The names matter: alpha sorts first, and the tests expect the tab to select the first table
    // by itself. With beta present that choice means something, and alpha's row gives the UPDATE
    // of the read-only test something to change.
    ScratchDatabase(SQLEngine engine, const char* peerName)
        : orveltest::ScratchDatabase(engine, peerName, QStringLiteral("orvel_tab"), QStringLiteral("prefer")) {
        run({"CREATE TABLE alpha (n integer)", "INSERT INTO alpha VALUES (1)", "CREATE TABLE beta (n integer)"});
        closeDb();
    }
};

// Shares one analytics recorder, one login and one list of browsed paths between the helpers and
// the tests. A test builds a connection, creates a tab on it, connects, waits with settle() and
// then reads the tab's state.
class TabOnServers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(OrvelPreferences::shared().setInteger(30, QStringLiteral("testConnectionTimeout")));
        AnalyticsSeam::install(seam);
        AskedLogin::setPresenter(&login);
    }
    // These hooks are process-wide, and two reach into the fixture: the presenter points at login
    // and the browse hook captures this. They have to be cleared before the members are destroyed.
    // gtest calls TearDown after a failed assertion in the test body too.
    void TearDown() override {
        DatabaseTabTesting::setOperations({});
        AskedLogin::setPresenter(nullptr);
        AnalyticsSeam::install(nullptr);
        KnownHosts::setPathOverride(std::nullopt);
    }
    // A connection to the peer that asks for its login (answered with the peer's).
    std::unique_ptr<Connection> connectionTo(const char* kindRaw, const orveltest::Peer& peer, const QString& database,
                                             const QString& tls, const QString& ca = {}) {
        auto c = std::make_unique<Connection>(QUuid::createUuid(), QStringLiteral("db"), QString(),
                                              ConnectionKind::postgres, false, QString(), nullptr, nullptr);
        // The constructor takes a ConnectionKind, so the record starts as postgres and the raw
        // kind then replaces it. This lets a test pass "mysql" as text.
        c->setKindRaw(QString::fromLatin1(kindRaw));
        c->setFields(fieldsFor(peer, database, tls, ca));
        // The login is shared by the whole fixture, so the latest call decides which user and
        // password every later prompt receives. Connect a tab before building a connection to a
        // different peer.
        login.user = QString::fromStdString(peer.get("user"));
        login.password = QString::fromStdString(peer.get("password"));
        return c;
    }
    // Sets asksForLogin, since these connections carry no credential. The CA path stays unset when
    // none is given. A test with a stored credential has to switch asksForLogin off again.
    static ConnectionFields fieldsFor(const orveltest::Peer& peer, const QString& database, const QString& tls,
                                      const QString& ca = {}) {
        ConnectionFields f;
        f.host = QString::fromStdString(peer.get("host"));
        f.port = peer.port();
        f.database = database;
        f.databaseTLS = tls;
        if (!ca.isEmpty()) f.tlsCACertificatePath = ca;
        f.asksForLogin = true;
        return f;
    }
    // Waits for the attempt to end in either way, so true does not mean connected: callers check
    // the phase next. Both conditions are needed for the tab to be at rest, with no attempt in
    // flight and the phase no longer connecting.
    static bool settle(Model& m) {
        return waitUntil([&] {
            return m.connectionState().attemptsInFlight() == 0 &&
                   m.connectionState().phase().kind != Phase::Kind::connecting;
        });
    }
    // Records what the tab asks the data browser for.
    QStringList* recordBrowse() {
        // Replaces the browse operation with one that only notes the path, so no table content is
        // requested. Install it before connecting, because the tab browses its first table as part
        // of the connect.
        DatabaseTabTesting::Operations ops;
        ops.browse = [this](Model&, const QString& path, bool) { browsed.append(path); };
        DatabaseTabTesting::setOperations(ops);
        return &browsed;
    }
    // A root without loaded children gives an empty list. The tree and its first root have to
    // exist, so assert on dbTree() first.
    QStringList sectionTitles(const Model& m) {
        QStringList out;
        for (DBNode* n : m.connectionState().dbTree()->roots().first()->children().value_or(QList<DBNode*>{}))
            out << n->title();
        return out;
    }
    // Takes the first section to be the tables and dereferences its parent's children unchecked,
    // so it may be called only once the tree has loaded.
    QStringList tableTitles(const Model& m) {
        QStringList out;
        DBNode* tables = m.connectionState().dbTree()->roots().first()->children()->first();
        for (DBNode* n : tables->children().value_or(QList<DBNode*>{})) out << n->title();
        return out;
    }

    QTemporaryDir dir;
    std::shared_ptr<PeerTabSeam> seam = std::make_shared<PeerTabSeam>();
    PeerLogin login;
    QStringList browsed;
    const orveltest::Peer postgres = orveltest::requirePeer("postgres");
};

TEST_F(TabOnServers, PostgreSQLVerifiedWithTheTestCA) {
    // Declared before the tab and so destroyed after it. PostgreSQL refuses to drop a database
    // while a session is still connected to it.
    ScratchDatabase scratch(SQLEngine::postgres, "postgres");
    ASSERT_TRUE(scratch.admin);
    recordBrowse();
    auto c =
        connectionTo("postgres", postgres, scratch.name, "verify-full", QString::fromStdString(postgres.get("ca")));
    Model m(*c);
    QList<Phase> phases;
    // Attached before the connect starts, so that no change is missed. The lambda reads the phase
    // at the moment of each signal.
    QObject::connect(&m.connectionState(), &DatabaseConnectionState::phaseChanged,
                     [&] { phases.append(m.connectionState().phase()); });
    m.connectIfNeeded();
    ASSERT_TRUE(settle(m));
    ASSERT_EQ(m.connectionState().phase(), Phase::ready()) << m.connectionState().phase().message.toStdString();
    // The whole connect signals a single change, straight to ready, with nothing in between and no
    // repeat.
    EXPECT_EQ(phases, QList<Phase>{Phase::ready()});
    EXPECT_EQ(c->statusRaw(), QStringLiteral("connected"));
    EXPECT_EQ(c->statusDetail(), QStringLiteral("Connected"));
    ASSERT_TRUE(m.connectionState().encryption());
    // Verified is more than encrypted: the certificate was checked against the given CA. The
    // fall-back test below ends with the weaker state.
    EXPECT_EQ(m.connectionState().encryption()->state, SQLSession::EncryptionStatus::State::verified);
    EXPECT_EQ(seam->connected, QStringList{"verified"});

    ASSERT_TRUE(m.connectionState().dbTree());
    EXPECT_EQ(m.connectionState().dbTree()->database(), scratch.name);
    EXPECT_FALSE(m.connectionState().dbTree()->catalog().queries.isEmpty());
    // value(0) gives an empty string when there are no sections, so an empty tree fails the
    // comparison here instead of reading past the end of the list.
    EXPECT_EQ(sectionTitles(m).value(0), QStringLiteral("Tables"));
    EXPECT_EQ(tableTitles(m), (QStringList{"public.alpha", "public.beta"}));
    ASSERT_TRUE(m.selectedNode());
    EXPECT_EQ(m.selectedNode()->title(), QStringLiteral("public.alpha"));
    EXPECT_EQ(m.mode(), DatabaseTab::DetailMode::content);
    // The test selected nothing itself. The tab picked the first table, switched to its content
    // and asked for it once, by the same text as the node's title.
    EXPECT_EQ(browsed, QStringList{"public.alpha"});
    ASSERT_TRUE(m.connectionState().metadata());
    // The metadata object exists once the tab is ready, but its loading may still be under way,
    // hence the separate wait.
    EXPECT_TRUE(waitUntil([&] { return m.connectionState().metadata()->isLoaded(); }));
    m.disconnect();
}

TEST_F(TabOnServers, MariaDBTablesThroughTheShippedCatalog) {
    const auto mariadb = orveltest::requirePeer("mariadb");
    ScratchDatabase scratch(SQLEngine::mysql, "mariadb");
    ASSERT_TRUE(scratch.admin);
    recordBrowse();
    auto c = connectionTo("mysql", mariadb, scratch.name, "verify-full", QString::fromStdString(mariadb.get("ca")));
    Model m(*c);
    m.connectIfNeeded();
    ASSERT_TRUE(settle(m));
    ASSERT_EQ(m.connectionState().phase(), Phase::ready()) << m.connectionState().phase().message.toStdString();
    EXPECT_EQ(m.connectionState().encryption()->state, SQLSession::EncryptionStatus::State::verified);
    // The tree is built from the catalog's named queries, not from the engine spec, and it runs
    // them on the tab's own session, as the checks below show.
    EXPECT_FALSE(m.connectionState().dbTree()->specDriven());
    EXPECT_TRUE(
        m.connectionState().dbTree()->catalog().queries.contains(QStringLiteral("iOS_DatabaseTree_ListTables")));
    EXPECT_EQ(m.connectionState().dbTree()->session(), m.connectionState().session());
    // The titles carry no schema here, unlike "public.alpha" on PostgreSQL, and the browsed path
    // follows them.
    EXPECT_EQ(tableTitles(m), (QStringList{"alpha", "beta"}));
    EXPECT_EQ(browsed, QStringList{"alpha"});
    m.disconnect();
}

// The postgres peer's certificate checked against another CA; then the offer accepted once.
TEST_F(TabOnServers, UnverifiableCertificateOffersAFallBack) {
    const QString otherCA = dir.filePath(QStringLiteral("other"));
    QProcess make;
    // setProcessEnvironment replaces the whole environment, so the system's is copied first. With
    // only the one variable, the shell would lose PATH and could not find its tools.
    make.setProcessEnvironment([] {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PEER_USER"), QStringLiteral("root"));
        return env;
    }());
    // After -c the first extra argument becomes $0, here "make", and the two paths become $1 and
    // $2. Passed this way, blanks in a path need no quoting. ORVEL_SOURCE_DIR has to be set for
    // the script to be found.
    make.start(QStringLiteral("bash"),
               {QStringLiteral("-c"), QStringLiteral(". \"$1/tests/peers/lib.sh\"; make_certs \"$2\""),
                QStringLiteral("make"), QString::fromLocal8Bit(qgetenv("ORVEL_SOURCE_DIR")), otherCA});
    // This says only that the process ended, not that it succeeded, so the next check looks for
    // the certificate itself and prints the script's errors if it is absent.
    ASSERT_TRUE(make.waitForFinished(60000));
    ASSERT_TRUE(QFile::exists(otherCA + QStringLiteral("/ca.crt"))) << make.readAllStandardError().toStdString();

    auto c = connectionTo("postgres", postgres, QString::fromStdString(postgres.get("database")), "verify-full",
                          otherCA + QStringLiteral("/ca.crt"));
    Model m(*c);
    m.connectIfNeeded();
    ASSERT_TRUE(settle(m));
    ASSERT_TRUE(m.connectionState().tlsFallbackOffer()) << m.connectionState().phase().message.toStdString();
    EXPECT_EQ(m.connectionState().tlsFallbackOffer()->kind, SQLSession::TLSFailure::verifyFailed);
    // The failed phase and the offer share one message. The record's status is a warning with a
    // shorter text of its own, since the user can still choose to go on.
    EXPECT_EQ(m.connectionState().phase(), Phase::failed(m.connectionState().tlsFallbackOffer()->message));
    EXPECT_EQ(c->statusRaw(), QStringLiteral("warning"));
    EXPECT_EQ(c->statusDetail(), QStringLiteral("The server's certificate could not be verified"));
    EXPECT_EQ(seam->failed(), QStringList{"cert-untrusted"});
    EXPECT_FALSE(m.connectionState().session());

    // Connects again with the mode lowered from verify-full to require, which encrypts without
    // checking the certificate. The state is therefore encrypted, not verified. The override stays
    // with the tab, and the saved fields still say verify-full.
    m.acceptTLSFallbackOnce();
    ASSERT_TRUE(settle(m));
    ASSERT_EQ(m.connectionState().phase(), Phase::ready()) << m.connectionState().phase().message.toStdString();
    EXPECT_EQ(m.connectionState().tlsModeOverride(), DatabaseTLSMode::require);
    EXPECT_EQ(m.connectionState().encryption()->state, SQLSession::EncryptionStatus::State::encrypted);
    EXPECT_EQ(c->fields().databaseTLS, QStringLiteral("verify-full"));
    m.disconnect();
}

// Here encryption itself is not on offer, so the kind is unavailable and the error class is "tls",
// not the "cert-untrusted" of a certificate that fails its check.
TEST_F(TabOnServers, RequireAgainstAServerWithoutTLS) {
    const auto plain = orveltest::requirePeer("mariadb-plain");
    auto c = connectionTo("mysql", plain, QString::fromStdString(plain.get("database")), "require");
    Model m(*c);
    m.connectIfNeeded();
    ASSERT_TRUE(settle(m));
    ASSERT_TRUE(m.connectionState().tlsFallbackOffer()) << m.connectionState().phase().message.toStdString();
    EXPECT_EQ(m.connectionState().tlsFallbackOffer()->kind, SQLSession::TLSFailure::unavailable);
    EXPECT_EQ(c->statusRaw(), QStringLiteral("warning"));
    EXPECT_EQ(c->statusDetail(), QStringLiteral("The server does not offer encryption"));
    EXPECT_EQ(seam->failed(), QStringList{"tls"});
}

// An imported connection keeps its login but not its password: the server's refusal comes with
// what is missing and where to enter it, and Edit Connection… is the button that stands out.
TEST_F(TabOnServers, AMissingPasswordIsNamed) {
    // A store in memory replaces the current one, so the password saved and deleted below never
    // reaches the user's own keyring.
    const auto previous = KeychainStore::backend();
    KeychainStore::setBackend(std::make_shared<MemorySecretBackend>());
    // Hides the fixture's login of the same name. This is a stored credential with the peer's user
    // name and, after the delete below, certainly no secret.
    Credential login(QStringLiteral("imported login"), CredentialType::usernamePassword,
                     QString::fromStdString(postgres.get("user")), QString(), 0);
    KeychainStore::deleteItem(login.id(), SecretSlot::secret);
    auto c = std::make_unique<Connection>(QUuid::createUuid(), QStringLiteral("db"), QString(),
                                          ConnectionKind::postgres, false, QString(), nullptr, &login);
    ConnectionFields f = fieldsFor(postgres, QStringLiteral("postgres"), "disable");
    // With this flag on, the connection would ask for its login and the presenter would supply the
    // right password. Off, it has to use the stored credential.
    f.asksForLogin = false;
    c->setFields(f);
    // The connections of these tests all share the name "db", so a time limit keeps older log
    // lines out. It starts one second early to leave slack for the clock.
    const QDateTime since = QDateTime::currentDateTimeUtc().addSecs(-1);
    Model m(*c);
    m.connectIfNeeded();
    ASSERT_TRUE(settle(m));
    const QString message = m.connectionState().phase().message;
    ASSERT_EQ(m.connectionState().phase().kind, Phase::Kind::failed) << message.toStdString();
    EXPECT_TRUE(message.startsWith(QStringLiteral("The password of this connection\u2019s login is missing. Enter it "
                                                  "with Edit Connection\u2026")))
        << message.toStdString();
    // The server's own words stay below.
    EXPECT_TRUE(message.contains(QStringLiteral("password"), Qt::CaseInsensitive));
    // The title function classifies the text alone, so it has to recognise the missing password
    // from the wording of the message.
    EXPECT_TRUE(failureTitle(message, ConnectionKind::postgres).isSettingsProblem) << message.toStdString();
    EXPECT_EQ(seam->failed().size(), 1);
    // The connection log has the login's line, with the same words.
    QList<ConnectionLog::Entry> lines;
    // Lines of other kinds are left out, so that the count covers database logins only.
    for (const ConnectionLog::Entry& e : orveltest::connectionLogLinesOf(QStringLiteral("db"), since))
        if (e.kind == QStringLiteral("database")) lines << e;
    // One attempt writes exactly one line. This has to stop the test on failure, because the lines
    // below index into the list.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].event, QStringLiteral("login"));
    EXPECT_EQ(lines[0].server, ConnectionLog::serverKey(QString::fromStdString(postgres.get("host")), postgres.port()));
    EXPECT_EQ(lines[0].ok, false);
    EXPECT_EQ(lines[0].origin, QStringLiteral("app"));
    EXPECT_EQ(lines[0].error, message);

    // With the password stored, the same connection opens.
    ASSERT_TRUE(KeychainStore::save(QString::fromStdString(postgres.get("password")), login.id(), SecretSlot::secret,
                                    SecretScope::thisDevice));
    // The same tab recovers without any change to the connection, so the password is looked up
    // again on a new attempt.
    m.reconnect();
    ASSERT_TRUE(settle(m));
    EXPECT_EQ(m.connectionState().phase().kind, Phase::Kind::ready)
        << m.connectionState().phase().message.toStdString();
    m.disconnect();
    KeychainStore::setBackend(previous);
}

// readOnly opens the session read-only at the server; agentsReadOnly does not.
TEST_F(TabOnServers, ReadOnlyConnectionsAreReadOnlyAtTheServer) {
    ScratchDatabase scratch(SQLEngine::postgres, "postgres");
    ASSERT_TRUE(scratch.admin);
    // Each mode gets a new connection and a new tab. The unknown value "bogus" has to end up
    // read-only as well: a mode that is not recognised falls to the stricter side.
    for (const QString& access :
         {QStringLiteral("readOnly"), QStringLiteral("agentsReadOnly"), QStringLiteral("bogus")}) {
        SCOPED_TRACE(access.toStdString());
        auto c = connectionTo("postgres", postgres, scratch.name, "prefer");
        c->setAccessModeRaw(access);
        Model m(*c);
        m.connectIfNeeded();
        ASSERT_TRUE(settle(m));
        ASSERT_EQ(m.connectionState().phase(), Phase::ready()) << m.connectionState().phase().message.toStdString();
        // Sent straight through the session, so that a refusal comes from the server. PostgreSQL
        // names the read-only transaction in its error, which the check below looks for.
        const auto r = await(m.connectionState().session()->query(QStringLiteral("UPDATE alpha SET n = n + 1")));
        ASSERT_TRUE(r);
        if (access == QLatin1String("agentsReadOnly")) {
            EXPECT_TRUE(r->ok) << r->error.value_or("").toStdString();
        } else {
            EXPECT_FALSE(r->ok);
            EXPECT_TRUE(r->error.value_or("").contains(QStringLiteral("read-only")))
                << r->error.value_or("").toStdString();
        }
        m.disconnect();
    }
}

// The sshd peer in front of the postgres peer, the jump host kept in a library file.
class TabThroughJumpHost : public TabOnServers {
protected:
    // The base runs first because the steps below use its temporary directory and its login.
    void SetUp() override {
        TabOnServers::SetUp();
        orveltest::useTestKeyring();
        // An empty file makes the jump host's key unknown at the start of each test, whatever the
        // user's own known hosts hold.
        knownHosts = dir.filePath(QStringLiteral("known_hosts"));
        QFile empty(knownHosts);
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        empty.close();
        KnownHosts::setPathOverride(knownHosts);
        path = storetest::tempStorePath(QStringLiteral("tab-jump-host"));
        container = storetest::open(path);
        ASSERT_TRUE(container);
        context = container->mainContext();
        tunnel = new SSHTunnel(QStringLiteral("bastion"), QString::fromStdString(sshd.get("host")), sshd.port(),
                               QString::fromStdString(sshd.get("user")), SSHTunnelAuth::password, 0);
        // Built here and not by connectionTo(), since the record has to be inserted into the
        // library. The login that connectionTo() would fill in is therefore set by hand below.
        connection = new Connection(QUuid::createUuid(), QStringLiteral("db"), QString(), ConnectionKind::postgres,
                                    false, QString(), nullptr, nullptr);
        connection->setFields(fieldsFor(postgres, QString::fromStdString(postgres.get("database")), "prefer"));
        login.user = QString::fromStdString(postgres.get("user"));
        login.password = QString::fromStdString(postgres.get("password"));
        context->insert(tunnel);
        context->insert(connection);
        connection->setTunnel(tunnel);
        // save() gives back an error if there is one, so false means success. The records have to
        // reach the file, as storedPin() reads them from there.
        ASSERT_FALSE(context->save());
        // The jump host's password is kept in the key store under the tunnel's id, so TearDown has
        // to delete it separately from the library.
        ASSERT_TRUE(KeychainStore::save(QString::fromStdString(sshd.get("password")), tunnel->id(), SecretSlot::secret,
                                        SecretScope::thisDevice));
        QFile pub(QString::fromStdString(sshd.get("host_ed25519")));
        ASSERT_TRUE(pub.open(QIODevice::ReadOnly));
        // A public key line holds the type, the key in base64 and perhaps a comment, separated by
        // blanks. Part 1 is decoded and hashed, and the pin is the SHA-256 digest as 64 lowercase
        // hex digits.
        const QList<QByteArray> parts = pub.readAll().simplified().split(' ');
        pin = QString::fromLatin1(
            QCryptographicHash::hash(QByteArray::fromBase64(parts.value(1)), QCryptographicHash::Sha256).toHex());
    }
    void TearDown() override {
        // The tunnel is still null when SetUp stopped before creating it.
        if (tunnel) KeychainStore::deleteItem(tunnel->id(), SecretSlot::secret);
        TabOnServers::TearDown();
    }
    // Opens the library file a second time, so the answer is what was saved and not what the
    // record in memory holds. The result is empty both for a tunnel without a pin and for a
    // missing record.
    QString storedPin() {
        auto reopened = storetest::open(path);
        for (SSHTunnel* t : reopened->mainContext()->fetch<SSHTunnel>())
            if (t->id() == tunnel->id()) return t->pinnedHostKeySHA256();
        return {};
    }

    void reopensALostTunnel(int refusedRedials);

    const orveltest::Peer sshd = orveltest::requirePeer("sshd");
    QString knownHosts, path, pin;
    // The context comes from this container and holds the tunnel and the connection, so it has to
    // stay open for as long as the raw pointers below are used.
    std::unique_ptr<ModelContainer> container;
    ModelContext* context = nullptr;
    SSHTunnel* tunnel = nullptr;
    Connection* connection = nullptr;
};

TEST_F(TabThroughJumpHost, NewKeyTrustedOnceThenForGood) {
    Model m(*connection);
    m.connectIfNeeded();
    ASSERT_TRUE(settle(m));
    EXPECT_EQ(m.connectionState().phase(), Phase::failed(QStringLiteral("Bastion host key not trusted")));
    EXPECT_EQ(connection->statusRaw(), QStringLiteral("warning"));
    EXPECT_EQ(connection->statusDetail(), QStringLiteral("Tunnel: host key needs review"));
    ASSERT_TRUE(m.connectionState().tunnelTrustChallenge());
    // The tab shows the key's hash in the same form as the pin worked out from the peer's key
    // file. An unknown key stops the attempt before a tunnel exists and is not reported as a
    // failed connection.
    EXPECT_EQ(m.connectionState().tunnelTrustChallenge()->fingerprintSHA256, pin);
    EXPECT_FALSE(m.connectionState().tunnelHandle());
    EXPECT_TRUE(seam->failed().isEmpty());

    // Tries again with the key accepted for this tab only, so the library still holds no pin
    // afterwards.
    m.trustTunnelHostKeyOnce();
    ASSERT_TRUE(settle(m));
    ASSERT_EQ(m.connectionState().phase(), Phase::ready()) << m.connectionState().phase().message.toStdString();
    ASSERT_TRUE(m.connectionState().tunnelHandle());
    EXPECT_TRUE(storedPin().isEmpty());
    // Later attempts of the tab use the key trusted once.
    m.disconnect();
    // Disconnecting gives the tunnel up, so the reconnect has to log in at the jump host again and
    // meets its key a second time.
    EXPECT_FALSE(m.connectionState().tunnelHandle());
    m.reconnect();
    ASSERT_TRUE(settle(m));
    ASSERT_EQ(m.connectionState().phase(), Phase::ready()) << m.connectionState().phase().message.toStdString();
    m.disconnect();

    // A new tab meets the key again and trusts it for good.
    Model second(*connection);
    second.connectIfNeeded();
    ASSERT_TRUE(settle(second));
    ASSERT_TRUE(second.connectionState().tunnelTrustChallenge());
    second.trustTunnelHostKey();
    // Read before settle(): the pin is already saved when the call returns, and does not depend on
    // the outcome of the attempt it starts.
    EXPECT_EQ(storedPin(), pin);
    ASSERT_TRUE(settle(second));
    EXPECT_EQ(second.connectionState().phase(), Phase::ready())
        << second.connectionState().phase().message.toStdString();
    second.disconnect();
}

TEST_F(TabThroughJumpHost, ChangedKeyFailedLoginAndAFailedDatabaseStep) {
    // A stored pin that differs from the key the peer presents makes this a changed key and not a
    // new one. The challenge then carries the previous pin, which tells the two cases apart.
    tunnel->setPinnedHostKeySHA256(QString(64, u'0'));
    {
        Model m(*connection);
        m.connectIfNeeded();
        ASSERT_TRUE(settle(m));
        EXPECT_EQ(m.connectionState().phase(), Phase::failed(QStringLiteral("Bastion host key has changed")));
        EXPECT_TRUE(m.connectionState().tunnelTrustChallenge() &&
                    m.connectionState().tunnelTrustChallenge()->previousPin);
    }
    // The right pin lets the next two steps pass the key check, so that they fail at the password
    // and at the database.
    tunnel->setPinnedHostKeySHA256(pin);
    {
        // The jump host refuses the password: its message names the tunnel, the hint stays out
        // of the status.
        ASSERT_TRUE(
            KeychainStore::save(QStringLiteral("wrong"), tunnel->id(), SecretSlot::secret, SecretScope::thisDevice));
        Model m(*connection);
        m.connectIfNeeded();
        ASSERT_TRUE(settle(m));
        ASSERT_EQ(m.connectionState().phase().kind, Phase::Kind::failed);
        EXPECT_EQ(connection->statusRaw(), QStringLiteral("error"));
        // Keeps the part before the first dash. A message of the form "reason — hint" gives
        // "reason", which is all that the status shows.
        const QString message = m.connectionState().phase().message.section(QStringLiteral(" \u2014 "), 0, 0);
        EXPECT_EQ(connection->statusDetail(), QStringLiteral("Tunnel: ") + message);
        EXPECT_FALSE(m.connectionState().tunnelHandle());
        // Put back before the last step, which needs a working tunnel to reach the database.
        ASSERT_TRUE(KeychainStore::save(QString::fromStdString(sshd.get("password")), tunnel->id(), SecretSlot::secret,
                                        SecretScope::thisDevice));
    }
    {
        // The database fails through the tunnel: the tunnel is closed.
        ConnectionFields fields = connection->fields();
        // Everything up to the database name is right, so the refusal comes from PostgreSQL
        // through an open tunnel. The checks then make sure that neither the tunnel nor a session
        // is left behind.
        fields.database = QStringLiteral("orvel_no_such_database");
        connection->setFields(fields);
        Model m(*connection);
        m.connectIfNeeded();
        ASSERT_TRUE(settle(m));
        ASSERT_EQ(m.connectionState().phase().kind, Phase::Kind::failed);
        EXPECT_TRUE(m.connectionState().phase().message.contains(QStringLiteral("orvel_no_such_database")))
            << m.connectionState().phase().message.toStdString();
        EXPECT_EQ(connection->statusRaw(), QStringLiteral("error"));
        EXPECT_FALSE(m.connectionState().tunnelHandle());
        EXPECT_FALSE(m.connectionState().session());
    }
}

// The jump host's session drops under a connected tab while its sshd runs on (the sshd serving
// the session is killed): the statement that meets the loss says so, the tab then opens the
// tunnel afresh and reconnects, and the next statement answers. With `refusedRedials`, that many
// of the new logins meet a jump host that refuses the connection (as a busy sshd past its
// MaxStartups does): the tab tries again on its own.
TEST_F(TabThroughJumpHost, ATunnelWhoseSessionDroppedIsReopened) { reopensALostTunnel(0); }

TEST_F(TabThroughJumpHost, AReopeningThatMeetsARefusingJumpHostTriesAgain) { reopensALostTunnel(2); }

// The port of a listener just closed: a dial there is refused.
int refusingPort() {
    // Port 0 lets the system pick a free port, which nothing listens on once the probe is closed.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 1;
    const int port = probe.serverPort();
    probe.close();
    return port;
}

// Connects, runs a statement, kills the sshd session, then follows the loss, the reopening and a
// last statement. The argument says how many of the new tunnel openings are sent to a closed port
// first.
void TabThroughJumpHost::reopensALostTunnel(int refusedRedials) {
    // With the key pinned, neither the first connect nor the reopening stops for a trust question.
    tunnel->setPinnedHostKeySHA256(pin);
    // Shared and atomic because the pool keeps its own copy of the function, which may run on
    // another thread while the test sets the count.
    auto refused = std::make_shared<std::atomic<int>>(0);
    const int refusing = refusingPort();
    SSHTunnelPool::CoreFunctions wrapped{QXSSHTunnelOpen, QXSSHTunnelClose, QXSSHTunnelStatus};
    wrapped.open = [refused, refusing](const char* host, const char* user, const char* password, const char* key,
                                       const char* passphrase, const char* pins, const char* remoteHost, int32_t port,
                                       int32_t remotePort, int32_t timeout) {
        // With a count of 2, the first two openings take it to 1 and then 0 and get the closed
        // port, and the third gets the real one. The load comes first so that ordinary openings do
        // not push the count below zero, which the last check would notice.
        const bool refuse = refused->load() > 0 && refused->fetch_sub(1) > 0;
        return QXSSHTunnelOpen(host, user, password, key, passphrase, pins, remoteHost, refuse ? refusing : port,
                               remotePort, timeout);
    };
    SSHTunnelPool::setCoreFunctions(wrapped);
    // Declared before the tab, so the tab is destroyed while the wrapped functions are still in
    // place. The destructor also runs when an assertion leaves the function early.
    struct Restore {
        ~Restore() { SSHTunnelPool::setCoreFunctions(std::nullopt); }
    } restore;
    Model m(*connection);
    m.connectIfNeeded();
    ASSERT_TRUE(settle(m));
    ASSERT_EQ(m.connectionState().phase(), Phase::ready()) << m.connectionState().phase().message.toStdString();
    ASSERT_TRUE(m.connectionState().tunnelHandle());
    const qint64 first = *m.connectionState().tunnelHandle();
    // Runs one statement and gives its result, or nullopt when the wait for a session or for the
    // reply runs out.
    auto runOnce = [&](const QString& sql) -> std::optional<SQLSession::QueryResult> {
        if (!waitUntil([&] { return m.connectionState().session() && !m.running(); })) return std::nullopt;
        m.queryMode().setQuery(sql);
        m.queryMode().runQuery();
        // Results of the previous statement may still be there, so the text has to match too. That
        // is why every call below uses a different SELECT.
        const auto ran = [&] {
            const auto& results = m.queryMode().statementResults();
            return !m.running() && results.size() == 1 && results.first().sql == sql;
        };
        if (!waitUntil(ran)) return std::nullopt;
        return m.queryMode().statementResults().first().result;
    };
    const auto before = runOnce(QStringLiteral("SELECT 'before'"));
    ASSERT_TRUE(before && before->ok) << (before ? before->error.value_or("").toStdString() : "no reply");

    // Set only now, after the first connect, so that the refusals hit the reopening alone.
    refused->store(refusedRedials);
    // A count of zero would mean that no session was dropped, and the rest of the test would prove
    // nothing.
    ASSERT_GT(orveltest::killSshdSessions(sshd.port()), 0);
    // The tunnel notices on its own, without a statement (asked off the GUI thread).
    ASSERT_TRUE(waitUntil([&] {
        auto asked = CoreCallExecutor::shared().submit([first] { return SSHTunnelPool::lostReason(first).has_value(); },
                                                       CoreCallPriority::userInitiated);
        asked.waitForFinished();
        return asked.result();
    }));
    // The loss is reported as the result of this statement, with sessionReset set, and not hidden
    // by running it again on a new session.
    const auto lost = runOnce(QStringLiteral("SELECT 'lost'"));
    ASSERT_TRUE(lost);
    EXPECT_FALSE(lost->ok);
    EXPECT_TRUE(lost->sessionReset) << lost->error.value_or("").toStdString();
    // The tab reconnects through a new tunnel on its own.
    ASSERT_TRUE(waitUntil([&] {
        // The phase alone is not enough, since it may still say ready from before the loss. A
        // handle other than the first one shows that a new tunnel was opened.
        return m.connectionState().tunnelHandle() && *m.connectionState().tunnelHandle() != first &&
               m.connectionState().phase() == Phase::ready();
    })) << m.connectionState().phase().message.toStdString();
    const auto after = runOnce(QStringLiteral("SELECT 'after'"));
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->ok) << after->error.value_or("").toStdString();
    ASSERT_TRUE(after->rows && !after->rows->empty());
    // Zero shows that the planned refusals really happened, so the tab got through by trying again
    // and not because its first new attempt worked.
    EXPECT_EQ(refused->load(), 0) << "every refused login was tried";
    m.disconnect();
}

}  // namespace tab_connect_peers_test

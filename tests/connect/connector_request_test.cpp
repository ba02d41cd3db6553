/*
 * Checks the snapshot that ConnectorRequest::fromConnection takes of a connection, its credential
 * and its jump host, together with the timeout setting and the once-trusted pins. The fixture
 * builds the records in memory, without a library store, and puts a counting backend behind
 * KeychainStore. A test makes a connection first, attaches what it needs, then takes snapshots and
 * compares them with the records. Secrets are seeded past the counter, so a count above zero means
 * that something went to the keychain through KeychainStore.
 */
#include "support/JournalSink.h"
#include "common/prefs/CloudKeyValueStore.h"
#include "common/JournalWriter.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "connect/engines/ConnectorRequest.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/SSHTunnel.h"
#include "security/KeychainStore.h"
#include "security/MemorySecretBackend.h"
#include "security/OnceTrustedKeys.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace connector_request_test {

namespace {

// Two different pins of 64 hex digits, the length of a SHA-256, so a result shows which source it
// came from.
const QString pinP = QStringLiteral("1111111111111111111111111111111111111111111111111111111111111111");
const QString pinQ = QStringLiteral("2222222222222222222222222222222222222222222222222222222222222222");

// Every keychain call goes through here; the snapshot must make none.
class CountingBackend final : public SecretBackend {
public:
    // Counts before passing the call on, so a lookup that finds nothing is counted as well.
    Lookup lookup(const QString& account) override {
        ++calls;
        return inner.lookup(account);
    }
    Status exists(const QString& account) override {
        ++calls;
        return inner.exists(account);
    }
    Status store(const QString& account, bool synchronizable, const QByteArray& data) override {
        ++calls;
        return inner.store(account, synchronizable, data);
    }
    Status remove(const QString& account, std::optional<bool> synchronizable) override {
        ++calls;
        return inner.remove(account, synchronizable);
    }
    // Open to the fixture, which stores its secrets here directly and so leaves the count at zero.
    MemorySecretBackend inner;
    // Atomic, so the count stays right whichever thread a call comes from.
    std::atomic<int> calls{0};
};

// Owns the records, the settings and the backend. The connection refers to its credential and
// tunnel by raw pointer, so the fixture has to keep those alive for as long as it does.
class ConnectorRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder of its own for each test, so that settings written by one test are not read by
        // the next.
        const QString home = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/request-prefs-") +
                             QString::number(++counter);
        QDir().mkpath(home);
        suite = std::make_unique<DefaultsSuite>(home + QStringLiteral("/suite.json"));
        cloud = std::make_unique<CloudKeyValueStore>(home + QStringLiteral("/cloud.json"));
        prefs = std::make_unique<OrvelPreferences>(*suite, cloud.get());

        backend = std::make_shared<CountingBackend>();
        KeychainStore::setBackend(backend);
        KeychainStore::registerWithLibrary();
    }
    void TearDown() override {
        // The connection goes first because it points at the other two, and the backend is taken
        // out last, when no record is left.
        connection.reset();
        credential.reset();
        tunnel.reset();
        KeychainStore::setBackend(nullptr);
    }

    // Replaces the connection made before, so a reference from an earlier call is no longer valid
    // after this one.
    Connection& makeConnection(const QString& kindRaw = QStringLiteral("postgres")) {
        connection = std::make_unique<Connection>(QUuid::createUuid(), QStringLiteral("Orders DB"), QString(),
                                                  ConnectionKind::postgres, false, QString(), nullptr, nullptr);
        connection->setKindRaw(kindRaw);
        return *connection;
    }
    // Needs a connection made beforehand, since it links the credential to the current one. The
    // type is set as raw text so that a test can give one the enum does not know.
    Credential& attachCredential(const QString& typeRaw, const QString& identity) {
        credential = std::make_unique<Credential>(QStringLiteral("Login"), CredentialType::usernamePassword, identity,
                                                  QString(), 0);
        credential->setTypeRaw(typeRaw);
        connection->setCredential(credential.get());
        // A stored secret the snapshot must leave where it is.
        backend->inner.store(KeychainStore::account(credential->id(), SecretSlot::secret), true, "hunter2");
        return *credential;
    }
    // Also needs an existing connection. The tunnel gets pinQ as its host key and a secret stored
    // under its own id.
    SSHTunnel& attachTunnel(const QString& authRaw) {
        tunnel = std::make_unique<SSHTunnel>(QStringLiteral("Bastion"), QStringLiteral("bastion.internal"), 2222,
                                             QStringLiteral("jump"), SSHTunnelAuth::password, 0);
        tunnel->setAuthRaw(authRaw);
        tunnel->setPinnedHostKeySHA256(pinQ);
        connection->setTunnel(tunnel.get());
        backend->inner.store(KeychainStore::account(tunnel->id(), SecretSlot::secret), false, "jump-secret");
        return *tunnel;
    }
    // Takes a new snapshot on every call, so changes to the records or settings show in the next
    // one.
    ConnectorRequest snapshot() { return ConnectorRequest::fromConnection(*connection, *prefs, onceTrusted); }

    // Checked after every case: nothing secret in a snapshot, and no keychain call.
    void expectNoSecrets(const ConnectorRequest& r) {
        EXPECT_EQ(r.secret, std::nullopt);
        EXPECT_EQ(r.keyPassphrase, std::nullopt);
        EXPECT_EQ(r.askedLoginProblem, std::nullopt);
        if (r.tunnel) {
            EXPECT_TRUE(r.tunnel->secret.isEmpty());
            EXPECT_TRUE(r.tunnel->passphrase.isEmpty());
        }
        // Counts from the start of the test, not from the previous check, so one call at any
        // earlier point fails here.
        EXPECT_EQ(backend->calls.load(), 0);
    }

    // Static, because GoogleTest makes a new fixture object for each test and an ordinary member
    // would start at 0 every time.
    static inline int counter = 0;
    // The order matters, as members are destroyed from last to first: prefs goes before the suite
    // and cloud store it was given, and the connection before its tunnel and credential.
    std::unique_ptr<DefaultsSuite> suite;
    std::unique_ptr<CloudKeyValueStore> cloud;
    std::unique_ptr<OrvelPreferences> prefs;
    OnceTrustedKeys onceTrusted;
    std::shared_ptr<CountingBackend> backend;
    std::unique_ptr<Credential> credential;
    std::unique_ptr<SSHTunnel> tunnel;
    std::unique_ptr<Connection> connection;
};

}  // namespace

TEST_F(ConnectorRequestTest, CopiesTheConnection) {
    Connection& c = makeConnection(QStringLiteral("mysql"));
    ConnectionFields f;
    f.host = QStringLiteral("127.0.0.1");
    f.port = 3307;
    f.database = QStringLiteral("orders");
    f.databaseTLS = QStringLiteral("verifyFull");
    c.setFields(f);
    const ConnectorRequest r = snapshot();
    EXPECT_EQ(r.kind, ConnectionKind::mysql);
    // Compares the whole struct, so a field lost in copying shows up without being named here.
    EXPECT_EQ(r.fields, f);
    EXPECT_EQ(r.connectionName, QStringLiteral("Orders DB"));
    EXPECT_EQ(r.connectionID, std::optional<QUuid>(c.id()));
    EXPECT_EQ(r.accessMode, ConnectionAccessMode::readWrite);
    EXPECT_EQ(r.tunnel, std::nullopt);
    expectNoSecrets(r);

    // An unknown kind text and an empty one are both read as postgres.
    makeConnection(QStringLiteral("nope"));
    EXPECT_EQ(snapshot().kind, ConnectionKind::postgres);
    makeConnection(QString());
    EXPECT_EQ(snapshot().kind, ConnectionKind::postgres);
}

// An unknown access text must never widen what automation may do: it reads as readOnly, and
// the model says so in the log, once per connection object.
TEST_F(ConnectorRequestTest, AccessModeFailsClosedAndIsLogged) {
    orveltest::JournalSink sink;
    DefaultsSuite& shared = OrvelPreferences::shared().defaults();
    // Switches on debug logging and the connections category in the shared settings, not in the
    // fixture's own suite, which is why the test removes both keys at the end.
    shared.setBool(QStringLiteral("debugLogging"), true);
    shared.setBool(LogCategories::switchKey(LogCategory::connections), true);

    struct Case {
        QString raw;
        ConnectionAccessMode mode;
        bool logged;
    };
    // An empty text counts as not set and gives readWrite without a log line. Matching is exact,
    // so "ReadWrite" is unknown, is read as readOnly and is logged.
    const std::vector<Case> cases = {
        {QStringLiteral("readOnly"), ConnectionAccessMode::readOnly, false},
        {QStringLiteral("agentsReadOnly"), ConnectionAccessMode::agentsReadOnly, false},
        {QStringLiteral("readWrite"), ConnectionAccessMode::readWrite, false},
        {QString(), ConnectionAccessMode::readWrite, false},
        {QStringLiteral("admin"), ConnectionAccessMode::readOnly, true},
        {QStringLiteral("ReadWrite"), ConnectionAccessMode::readOnly, true},
    };
    for (const Case& c : cases) {
        // A new connection for each case, because the log line is written once per object.
        makeConnection().setAccessModeRaw(c.raw);
        // Empties the sink, so that the lines counted below come from the two snapshots.
        sink.messages();
        EXPECT_EQ(snapshot().accessMode, c.mode) << c.raw.toStdString();
        // The second snapshot of the same connection must give the same mode and add no second
        // line.
        EXPECT_EQ(snapshot().accessMode, c.mode) << c.raw.toStdString();
        const auto lines = sink.messages();
        if (c.logged) {
            ASSERT_EQ(lines.size(), 1) << c.raw.toStdString();
            EXPECT_TRUE(lines[0].contains(QStringLiteral("unknown access mode ") + c.raw)) << lines[0].toStdString();
        } else {
            EXPECT_TRUE(lines.isEmpty()) << c.raw.toStdString() << ": " << lines.value(0).toStdString();
        }
    }
    expectNoSecrets(snapshot());

    shared.remove(QStringLiteral("debugLogging"));
    shared.remove(LogCategories::switchKey(LogCategory::connections));
    // The journal writer is shared by the whole process, so it is set back to its default socket
    // for later tests.
    JournalWriter::shared().setSocketPath(JournalWriter::defaultSocketPath());
}

TEST_F(ConnectorRequestTest, CredentialAndAskedLogin) {
    Connection& c = makeConnection();
    ConnectionFields f;
    f.asksForLogin = true;
    c.setFields(f);

    ConnectorRequest r = snapshot();
    EXPECT_EQ(r.identity, std::nullopt);
    EXPECT_EQ(r.credentialID, std::nullopt);
    EXPECT_EQ(r.credentialType, std::nullopt);
    EXPECT_TRUE(r.asksForLogin);
    expectNoSecrets(r);

    // The type text "weird" is not a known one and is read as usernamePassword. The fields still
    // hold asksForLogin as true, yet the request's own flag turns false.
    const Credential& cred = attachCredential(QStringLiteral("weird"), QStringLiteral("app_user"));
    r = snapshot();
    EXPECT_EQ(r.identity, std::optional<QString>(QStringLiteral("app_user")));
    EXPECT_EQ(r.credentialID, std::optional<QUuid>(cred.id()));
    EXPECT_EQ(r.credentialType, std::optional<CredentialType>(CredentialType::usernamePassword));
    EXPECT_FALSE(r.asksForLogin) << "never asks while a credential is attached";
    expectNoSecrets(r);

    credential->setTypeRaw(QStringLiteral("sshKey"));
    EXPECT_EQ(snapshot().credentialType, std::optional<CredentialType>(CredentialType::sshKey));

    // Without the flag, or with it false, nothing is asked.
    connection->setCredential(nullptr);
    f.asksForLogin = false;
    c.setFields(f);
    EXPECT_FALSE(snapshot().asksForLogin);
    c.setFields(ConnectionFields());
    EXPECT_FALSE(snapshot().asksForLogin);
    expectNoSecrets(snapshot());
}

TEST_F(ConnectorRequestTest, OnceTrustedPinOnlyWhereNoneIsStored) {
    struct Case {
        std::optional<QString> stored;
        std::optional<QString> once;
        std::optional<QString> expected;
    };
    // A stored pin that is not empty wins, so pinQ with pinP gives pinQ. A missing or empty one is
    // replaced by the once-trusted pin. Without a once-trusted pin the stored value passes through
    // as it is, so an empty text stays empty and does not become a missing value.
    const std::vector<Case> cases = {
        {QString(), pinP, pinP},    {std::nullopt, pinP, pinP},           {pinQ, pinP, pinQ},
        {pinQ, std::nullopt, pinQ}, {QString(), std::nullopt, QString()}, {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& k : cases) {
        // The new connection has a new id, so pins set for earlier cases do not apply to it.
        Connection& c = makeConnection();
        ConnectionFields f;
        f.pinnedCertSHA256 = k.stored;
        c.setFields(f);
        if (k.once) onceTrusted.setPin(*k.once, c.id());
        const ConnectorRequest r = snapshot();
        EXPECT_EQ(r.fields.pinnedCertSHA256, k.expected);
        EXPECT_EQ(c.fields().pinnedCertSHA256, k.stored) << "the snapshot never writes the connection";
        expectNoSecrets(r);
    }

    // Another connection's pin does not leak over; the pin goes with removePin.
    Connection& c = makeConnection();
    onceTrusted.setPin(pinP, QUuid::createUuid());
    EXPECT_EQ(snapshot().fields.pinnedCertSHA256, std::nullopt);
    onceTrusted.setPin(pinP, c.id());
    EXPECT_EQ(snapshot().fields.pinnedCertSHA256, std::optional<QString>(pinP));

    // Storing a pin for good leaves the once-trusted one in place: it serves again once the
    // stored pin is cleared, until the tab closes.
    ConnectionFields stored;
    stored.pinnedCertSHA256 = pinQ;
    c.setFields(stored);
    EXPECT_EQ(snapshot().fields.pinnedCertSHA256, std::optional<QString>(pinQ));
    EXPECT_EQ(onceTrusted.pin(c.id()), std::optional<QString>(pinP));
    c.setFields(ConnectionFields());
    EXPECT_EQ(snapshot().fields.pinnedCertSHA256, std::optional<QString>(pinP));

    onceTrusted.removePin(c.id());
    EXPECT_EQ(snapshot().fields.pinnedCertSHA256, std::nullopt);
}

// The value is neither clamped nor corrected: 0 and -5 reach the request just like 45, so code
// that uses the timeout has to expect them.
TEST_F(ConnectorRequestTest, TimeoutIsTheSettingAsItIs) {
    makeConnection();
    const QString key = QStringLiteral("testConnectionTimeout");
    // With nothing stored in either place, the default is 10 seconds.
    EXPECT_EQ(snapshot().timeoutSeconds, 10);
    for (const qint64 v : {qint64(0), qint64(-5), qint64(45), qint64(100000)}) {
        suite->setInteger(key, v);
        EXPECT_EQ(snapshot().timeoutSeconds, v);
    }
    // The synced value comes first.
    suite->setInteger(key, 5);
    // The local suite says 5 and the cloud store 30, and the snapshot takes 30.
    cloud->setLongLong(key, 30);
    EXPECT_EQ(snapshot().timeoutSeconds, 30);
    expectNoSecrets(snapshot());
}

TEST_F(ConnectorRequestTest, JumpHostWithoutSecrets) {
    struct Case {
        QString authRaw;
        bool usesKey;
    };
    // Only the exact text "privateKey" selects key login. Different capitals, "password" and an
    // empty text all mean password login.
    for (const Case& k : std::vector<Case>{{QStringLiteral("privateKey"), true},
                                           {QStringLiteral("PrivateKey"), false},
                                           {QStringLiteral("password"), false},
                                           {QString(), false}}) {
        makeConnection(QStringLiteral("ssh"));
        const SSHTunnel& t = attachTunnel(k.authRaw);
        const ConnectorRequest r = snapshot();
        ASSERT_TRUE(r.tunnel.has_value());
        EXPECT_EQ(r.tunnel->host, QStringLiteral("bastion.internal"));
        EXPECT_EQ(r.tunnel->port, 2222);
        EXPECT_EQ(r.tunnel->username, QStringLiteral("jump"));
        EXPECT_EQ(r.tunnel->usesKey, k.usesKey) << k.authRaw.toStdString();
        EXPECT_EQ(r.tunnel->pinnedHostKey, pinQ);
        // The request carries the tunnel's id in place of its secret, so the secret can be looked
        // up by that id later.
        EXPECT_EQ(r.tunnel->secretRef, std::optional<QUuid>(t.id()));
        expectNoSecrets(r);
    }
}

}  // namespace connector_request_test

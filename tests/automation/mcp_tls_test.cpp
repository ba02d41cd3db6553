// The MCP server's TLS listener and its identity against real clients and a keyring of the test's
// own (so locking its default collection disturbs no other test): openssl s_client and x509 read
// the served certificate, openssl pkcs12 opens the stored archive, curl calls tools as a named
// network client, a second process serves the same fingerprint, strace shows the making writes no
// file and starts no program; locked, broken and replaced items; plain HTTP, silent and
// certificate-offering clients; a taken port and network access off; and stage verbs as a
// network client meets them.

#include "../library/store_support.h"
#include "automation/approvals/AgentAuditEntry.h"
#include "automation/endpoints/AutomationKeepAwake.h"
#include "automation/endpoints/EndpointService.h"
#include "automation/control/ControlService.h"
#include "automation/endpoints/mcp/MCPController.h"
#include "automation/endpoints/mcp/MCPServer.h"
#include "automation/endpoints/mcp/MCPSettings.h"
#include "automation/endpoints/mcp/NetworkClientAuth.h"
#include "automation/endpoints/mcp/ServerTLSIdentity.h"
#include "automation/endpoints/mcp/ServerTLSIdentityTesting.h"
#include "common/DebugLog.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "library/records/ServerUser.h"
#include "security/KeychainStore.h"
#include "security/KeyringTools.h"
#include "security/LibsecretBackend.h"
#include "security/SecretBackend.h"
#include "socket_client_tools.h"
#include "tls_client_tools.h"
#include "support/JournalSink.h"
#include "support/LoopbackPort.h"
#include "support/PrivateKeyring.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <cstdio>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mcp_tls_test {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Slot = KeychainStore::Slot;
using namespace tls_client_tools;

// The loopback listener's token. The tests also send it to the TLS port, where it must be refused.
const QString localToken = QStringLiteral("local-token-0123456789abcdef0123456789abcdef");
// unlock() passes this to open the private keyring's collection, so it has to match the password
// that keyring was created with.
const QString keyringPassword = QStringLiteral("orvel-test-keyring");

// Asks the Secret Service over D-Bus which collection the alias "default" points to and cuts the
// object path out of the printed reply. The bus address is set for the child process only. No
// match gives an empty string, which SetUp turns into a failure.
QString defaultCollection(const QString& address) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    const Outcome r =
        run(QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
             QStringLiteral("org.freedesktop.Secret.Service.ReadAlias"), QStringLiteral("string:default")},
            {}, env);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("object path \"([^\"]+)\"")).match(QString::fromUtf8(r.out));
    return m.hasMatch() ? m.captured(1) : QString();
}

// The first certificate s_client printed, as PEM.
QByteArray firstPEM(const QByteArray& text) {
    // If the first marker is missing, begin is -1 and the second search proves nothing, so both
    // positions are checked before cutting.
    const qsizetype begin = text.indexOf("-----BEGIN CERTIFICATE-----");
    const qsizetype end = text.indexOf("-----END CERTIFICATE-----", begin);
    if (begin < 0 || end < 0) return {};
    // The end marker is 25 characters long, so adding 25 keeps it whole; the newline completes the
    // last PEM line.
    return text.mid(begin, end - begin + 25) + "\n";
}

// Opening an IPv6 socket can succeed on a system where ::1 is not configured, so the answer comes
// from binding to it. The port stays zero, which lets the system choose a free one and avoids a
// clash with a listener.
bool hasIPv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Hidden and System are included so that dot files, sockets and dangling links count too; without
// them a folder could look empty when it is not.
QSet<QString> entries(const QString& folder) {
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return QSet<QString>(names.begin(), names.end());
}

// The Secret Service, counting what is stored under each account.
class CountingStore final : public SecretBackend {
public:
    // Wraps another backend and passes every call through, so the tests count writes while the
    // real keyring still does the work.
    explicit CountingStore(std::shared_ptr<SecretBackend> inner) : inner_(std::move(inner)) {}
    Lookup lookup(const QString& account) override { return inner_->lookup(account); }
    Status exists(const QString& account) override { return inner_->exists(account); }
    // The count rises before the write is forwarded, so a failed attempt counts as well. The lock
    // covers the counter only and is released before the inner call, which may take long.
    Status store(const QString& account, bool synchronizable, const QByteArray& data) override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            ++stores_[account];
        }
        return inner_->store(account, synchronizable, data);
    }
    Status remove(const QString& account, std::optional<bool> synchronizable) override {
        return inner_->remove(account, synchronizable);
    }
    // An account that was never stored reads as 0. Removals do not lower the number, so it tells
    // how often something was written, not what is there now.
    int stores(const QString& account) {
        std::lock_guard<std::mutex> hold(lock_);
        return stores_.value(account);
    }

private:
    std::shared_ptr<SecretBackend> inner_;
    std::mutex lock_;
    QHash<QString, int> stores_;
};

// All tests of the fixture share one private keyring, while each gets its own store, work folder
// and server. Whatever a test leaves in the keyring, the preferences or the identity cache would
// reach the next one, so SetUp and TearDown both clear the identity and TearDown removes the rest.
class MCPTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keyring_ = new orveltest::PrivateKeyring();
        // A keyring that did not start leaves the address empty; SetUp reports that for each test.
        if (keyring_->address.isEmpty()) return;
        // Set in the process environment, not just for one call, so that children started with a
        // copy of it reach the same keyring. The backend is reset after this, so that a connection
        // made earlier to another bus is not kept.
        qputenv("DBUS_SESSION_BUS_ADDRESS", keyring_->address.toUtf8());
        KeychainStore::setBackend(nullptr);
        collection_ = defaultCollection(keyring_->address);
    }
    static void TearDownTestSuite() {
        // The backend is reset before the keyring goes away, so that no backend installed by a
        // test outlives it.
        KeychainStore::setBackend(nullptr);
        delete keyring_;
        keyring_ = nullptr;
    }
    void SetUp() override {
        ASSERT_FALSE(keyring_->address.isEmpty()) << "the private keyring did not start";
        ASSERT_FALSE(collection_.isEmpty());
        KeychainStore::setBackend(nullptr);
        forgetIdentity();
        DefaultsSuite& prefs = OrvelPreferences::shared().defaults();
        // Several tests read log lines as evidence, so both the general switch and the one for the
        // app category must be on.
        ASSERT_TRUE(prefs.setBool(QStringLiteral("debugLogging"), true));
        ASSERT_TRUE(prefs.setBool(LogCategories::switchKey(LogCategory::app), true));
        // The serial number gives every test its own store name, and the same number names its
        // work folder below.
        container_ = storetest::open(storetest::tempStorePath(QStringLiteral("mcp-tls-%1").arg(++serial_)));
        context_ = container_->mainContext();
        work_ = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/tls-%1").arg(serial_);
        ASSERT_TRUE(QDir().mkpath(work_));
        // Lines logged before or during setup are dropped, so appLines() starts with the test's
        // own.
        sink_.drain();
    }
    // The order matters: the server stops while the container it uses still exists, and a keyring
    // that a failed test left locked is opened again before the items in it are deleted. The
    // keyring is shared, so leaving it locked would fail the tests that follow.
    void TearDown() override {
        if (server_) server_->stop();
        server_.reset();
        if (keyringLocked_) unlock();
        KeychainStore::setBackend(nullptr);
        for (const QUuid& id : saved_) KeychainStore::deleteItem(id, Slot::secret);
        appGroupDefaults().remove(NetworkClientAuth::uploadClientsKey);
        forgetIdentity();
    }

    // Removes both keyring items and the copy in memory. Clearing only the items would let the
    // next caller get the old identity from the cache; clearing only the cache would load it again
    // from the keyring.
    static void forgetIdentity() {
        KeychainStore::deleteItem(serverTLSIdentityAccount(), Slot::secret);
        KeychainStore::deleteItem(serverTLSIdentityAccount(), Slot::passphrase);
        ServerTLSIdentityTesting::forgetCachedIdentity();
    }
    // A missing item and an unreadable one both give an empty string, so tests check that the
    // archive is not empty before comparing it with a later reading.
    static QString storedArchive() {
        return KeychainStore::read(serverTLSIdentityAccount(), Slot::secret).value_or(QString());
    }
    static QString storedPassphrase() {
        return KeychainStore::read(serverTLSIdentityAccount(), Slot::passphrase).value_or(QString());
    }

    // Only the last part of the object path is passed on: a path ending in /collection/login gives
    // login. The flag is set after the state has been confirmed, so TearDown unlocks only what was
    // really locked.
    void lock() {
        // secret-tool takes the collection's name; this version may crash after the lock is done
        // (exit 139), so the collection's own state tells.
        run(QStringLiteral("secret-tool"),
            {QStringLiteral("lock"), QStringLiteral("--collection=") + collection_.section(QLatin1Char('/'), -1)});
        ASSERT_TRUE(keyringtools::isLocked(collection_));
        keyringLocked_ = true;
    }
    void unlock() {
        ASSERT_TRUE(keyringtools::unlockCollection(collection_, keyringPassword));
        keyringLocked_ = false;
    }

    // Creates an enabled network client: the record first, then its token under the record's id,
    // and the upload listing only if asked. It uses EXPECT because the ASSERT macros cannot be
    // used in a function that returns a value. The id is remembered so that TearDown can delete
    // the token.
    ServerUser* client(const QString& name, const QString& token, bool mayUpload) {
        auto* user = new ServerUser(name, true, false, false);
        context_->insert(user);
        EXPECT_FALSE(context_->save());
        EXPECT_TRUE(KeychainStore::save(token, user->id(), Slot::secret, KeychainStore::Scope::thisDevice));
        saved_.append(user->id());
        if (mayUpload) {
            EXPECT_TRUE(NetworkClientAuth::setClientListed(NetworkClientAuth::uploadClientsKey, true, user->id()));
        }
        return user;
    }

    // A server with network access on; waits for the TLS listener (or the failure report).
    void start(MCPServer::Options options = {}, bool network = true) {
        // A session file chosen by the test is kept; otherwise it goes into the test's work
        // folder, so no sessions carry over from another test.
        if (!options.sessionStore)
            options.sessionStore = std::optional<QString>(work_ + QStringLiteral("/sessions.json"));
        server_ = MCPServer::make(container_.get(), localToken, options);
        port_ = orveltest::quietLoopbackPort();
        // The ports are drawn independently, so the draw repeats until they differ.
        do tlsPort_ = orveltest::quietLoopbackPort();
        while (tlsPort_ == port_);
        // The callback captures the shared report list and not the fixture, so a report that
        // arrives late from another thread does not touch a destroyed test.
        auto reports = reports_;
        server_->start(port_, tlsPort_, network, [reports](const MCPServer::StartResult& r) {
            std::lock_guard<std::mutex> hold(reports->lock);
            reports->results.push_back(r);
        });
        // The loopback port must be bound by the time start returns; only the TLS listener comes
        // up later and needs the wait below.
        ASSERT_EQ(server_->boundPort(), port_);
        if (network) {
            // Either outcome ends the wait, so callers still have to check failures() before they
            // use the TLS port. Reports are not cleared between starts: after one failure, a
            // second start in the same test would end this wait at once.
            ASSERT_TRUE(eventually([&] { return server_->boundNetworkPort() != 0 || failures() > 0; }));
        }
    }
    // Each comparison adds 1 for a failed report and 0 for any other. The lock is needed because
    // reports may arrive while the test is counting.
    int failures() {
        std::lock_guard<std::mutex> hold(reports_->lock);
        int n = 0;
        for (const auto& r : reports_->results) n += r.kind == MCPServer::StartResult::Kind::failed;
        return n;
    }
    // Searches from the newest report backwards and gives an empty string if nothing failed, so it
    // can be streamed into any assertion message.
    QString lastFailure() {
        std::lock_guard<std::mutex> hold(reports_->lock);
        for (auto it = reports_->results.rbegin(); it != reports_->results.rend(); ++it)
            if (it->kind == MCPServer::StartResult::Kind::failed) return it->message;
        return {};
    }

    // Built anew on each call from the current tlsPort_, so after a restart on other ports the
    // helpers talk to the new server.
    TLSClient tls() const { return TLSClient{tlsPort_}; }
    // A plain TCP connection to the TLS port, which starts no handshake of its own.
    int connectTLS() const {
        // The caller owns the returned descriptor and has to close it.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(tlsPort_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
    Reply curl(const QString& token, const QByteArray& body, const QString& session = QString(),
               const QString& host = QStringLiteral("127.0.0.1")) {
        // The host goes into the URL as given, so an IPv6 address must come with its brackets, as
        // in [::1].
        return tls().post(token, body, session, host);
    }
    Json tool(const QString& token, const std::string& name, const Json& arguments, int* status = nullptr) {
        return tls().tool(token, name, arguments, status);
    }
    void initialize(const QString& token, const std::string& clientName) {
        ASSERT_EQ(tls().initialize(token, clientName), 200);
    }

    // Reading empties the sink: lines of other categories are discarded, and a second call sees
    // only what was logged since the first. A test that needs two lines from the same moment must
    // take them from one call.
    QStringList appLines() {
        QStringList out;
        for (const auto& [message, category] : sink_.drain())
            if (category == QStringLiteral("app")) out.append(message);
        return out;
    }

    // An s_client handshake with the TLS port; its output.
    Outcome handshake(const QStringList& more = {}) {
        // Extra options are added after the fixed ones. The tests read exit code 0 as a completed
        // handshake and take certificates and cipher names from the output.
        return run(QStringLiteral("openssl"),
                   QStringList{QStringLiteral("s_client"), QStringLiteral("-connect"),
                               QStringLiteral("127.0.0.1:%1").arg(tlsPort_), QStringLiteral("-showcerts")} +
                       more);
    }

    // Shared between the fixture and the server's callback; results may only be touched while lock
    // is held.
    struct Reports {
        std::mutex lock;
        std::vector<MCPServer::StartResult> results;
    };

    // Static because starting a keyring and its bus for every test would be slow; SetUpTestSuite
    // creates it and TearDownTestSuite deletes it.
    static inline orveltest::PrivateKeyring* keyring_ = nullptr;
    static inline QString collection_;
    static inline int serial_ = 0;
    orveltest::JournalSink sink_;
    // Declared before server_, so that even without TearDown the server would be destroyed first
    // and the store it uses last.
    std::unique_ptr<ModelContainer> container_;
    ModelContext* context_ = nullptr;
    QString work_;
    std::shared_ptr<MCPServer> server_;
    std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
    int port_ = 0;
    int tlsPort_ = 0;
    bool keyringLocked_ = false;
    // Ids of clients whose tokens lie in the shared keyring; TearDown deletes those tokens.
    QList<QUuid> saved_;
};

}  // namespace

TEST_F(MCPTls, TheServedCertificateIsOrvelsAndItsFingerprintIsShown) {
    start();
    ASSERT_EQ(failures(), 0) << lastFailure().toStdString();
    // The certificate is taken from a live handshake, not from the keyring, so the checks cover
    // what a client really receives.
    const Outcome served = handshake();
    ASSERT_EQ(served.exitCode, 0) << served.err.toStdString();
    const QByteArray pem = firstPEM(served.out);
    ASSERT_FALSE(pem.isEmpty()) << served.out.toStdString();

    const Outcome text = run(QStringLiteral("openssl"),
                             {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-subject"),
                              QStringLiteral("-dates"), QStringLiteral("-text")},
                             pem);
    // Subject and issuer carry the same name, as in a self-signed certificate.
    EXPECT_TRUE(text.out.contains("subject=CN = Orvel\n")) << text.out.toStdString();
    EXPECT_TRUE(text.out.contains("Issuer: CN = Orvel\n"));
    EXPECT_TRUE(text.out.contains("Public Key Algorithm: rsaEncryption"));
    EXPECT_TRUE(text.out.contains("Public-Key: (2048 bit)"));
    EXPECT_TRUE(text.out.contains("Signature Algorithm: sha256WithRSAEncryption"));
    EXPECT_TRUE(text.out.contains("Version: 3 (0x2)"));
    EXPECT_TRUE(text.out.contains("X509v3 Subject Alternative Name"));
    // The alternative names cover the three ways to address this machine over loopback; openssl
    // prints ::1 in its long form.
    EXPECT_TRUE(text.out.contains("DNS:localhost, IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1"))
        << text.out.toStdString();

    // On TLS 1.2 only forward-secret AEAD suites are offered: static RSA and CBC suites fail.
    const struct {
        const char* suite;
        bool agreed;
    } suites[] = {
        {"AES128-SHA", false},
        {"AES256-SHA", false},
        {"AES128-GCM-SHA256", false},
        {"ECDHE-RSA-AES128-SHA", false},
        {"ECDHE-RSA-AES256-SHA384", false},
        {"ECDHE-RSA-AES128-GCM-SHA256", true},
        {"ECDHE-RSA-AES256-GCM-SHA384", true},
        {"ECDHE-RSA-CHACHA20-POLY1305", true},
    };
    for (const auto& c : suites) {
        // The version is fixed to TLS 1.2 because -cipher does not govern TLS 1.3 suites; without
        // it both sides could agree on 1.3 and every row would succeed.
        const Outcome agreed =
            handshake({QStringLiteral("-tls1_2"), QStringLiteral("-cipher"), QString::fromLatin1(c.suite)});
        EXPECT_EQ(agreed.exitCode == 0, c.agreed) << c.suite << "\n" << agreed.err.toStdString();
        // A zero exit code shows only that some handshake worked, so the negotiated suite is also
        // compared by name.
        if (c.agreed)
            EXPECT_TRUE(agreed.out.contains(QByteArray("Cipher is ").append(c.suite))) << agreed.out.toStdString();
    }
    // The dates are printed a second time in ISO form because the default form, with month names,
    // is awkward to parse.
    const Outcome dates = run(QStringLiteral("openssl"),
                              {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-dates"),
                               QStringLiteral("-dateopt"), QStringLiteral("iso_8601")},
                              pem);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("notBefore=(\\S+ \\S+)\nnotAfter=(\\S+ \\S+)"))
                                          .match(QString::fromLatin1(dates.out));
    ASSERT_TRUE(m.hasMatch()) << dates.out.toStdString();
    // The quoted Z is matched as a plain letter and sets no zone, so the value is first read as
    // local time. Setting UTC below keeps the clock reading and corrects its meaning; otherwise a
    // change of daylight saving between the two dates could shift the difference by an hour.
    QDateTime before = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss'Z'"));
    QDateTime after = QDateTime::fromString(m.captured(2), QStringLiteral("yyyy-MM-dd HH:mm:ss'Z'"));
    ASSERT_TRUE(before.isValid() && after.isValid());
    before.setTimeZone(QTimeZone::utc());
    after.setTimeZone(QTimeZone::utc());
    // 3650 days of 86400 seconds are 315360000 seconds: ten years without counting leap days.
    EXPECT_EQ(before.secsTo(after), 3650LL * 86400);
    // The start of validity may lie up to ten minutes before or after now, which leaves room for
    // the time between making and checking.
    EXPECT_LE(std::abs(before.secsTo(QDateTime::currentDateTimeUtc())), 600);

    const Outcome fingerprint = run(
        QStringLiteral("openssl"),
        {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"), QStringLiteral("-sha256")},
        pem);
    // Everything after the first equals sign is the fingerprint; the label before it is not
    // compared.
    const QString expected = QString::fromLatin1(fingerprint.out).trimmed().section(QLatin1Char('='), 1);
    // The call runs on another thread and pumpUntil waits for its result, so keyring work does not
    // block the test's own thread.
    auto shown = std::async(std::launch::async, [] { return serverTLSFingerprint(); });
    const std::optional<QString> fp = pumpUntil(shown);
    ASSERT_TRUE(fp);
    EXPECT_EQ(*fp, expected);
    // 32 bytes as two digits each give 64 characters, and 31 colons between them make 95.
    EXPECT_EQ(fp->size(), 95);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^([0-9A-F]{2}:){31}[0-9A-F]{2}$")).match(*fp).hasMatch())
        << fp->toStdString();
    // The status line of the server's start; the listener's line once it is open.
    EXPECT_TRUE(appLines().contains(QStringLiteral("MCP network listener starting on port %1 (TLS)").arg(tlsPort_)));
}

TEST_F(MCPTls, TheStoredArchiveOpensWithItsPassPhraseAndTheMakingWritesNoFile) {
    // SetUp removed any earlier identity, so this call has to make one and store it.
    auto first = std::async(std::launch::async, [] { return serverTLSIdentity(); });
    ASSERT_TRUE(pumpUntil(first));
    const QString archive = storedArchive();
    const QString phrase = storedPassphrase();
    ASSERT_FALSE(archive.isEmpty());
    // The archive is kept as Base64 on a single line.
    EXPECT_FALSE(archive.contains(QLatin1Char('\n')));
    // A random per-install phrase: 24 bytes as hex, never a built-in one.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{48}$")).match(phrase).hasMatch()) << phrase.toStdString();
    for (const QString& slot : {KeychainStore::account(serverTLSIdentityAccount(), Slot::secret),
                                KeychainStore::account(serverTLSIdentityAccount(), Slot::passphrase)}) {
        // Exactly one item per slot: a second one would mean that the making stored twice without
        // replacing, and a later read could return either.
        const QList<keyringtools::ItemView> items = keyringtools::search(slot);
        ASSERT_EQ(items.size(), 1) << slot.toStdString();
    }
    const QString file = work_ + QStringLiteral("/identity.p12");
    {
        // The inner block closes the file, and so flushes it, before openssl opens it.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromBase64(archive.toLatin1()));
    }
    const Outcome info = run(QStringLiteral("openssl"), {QStringLiteral("pkcs12"), QStringLiteral("-info"),
                                                         QStringLiteral("-nokeys"), QStringLiteral("-in"), file,
                                                         QStringLiteral("-passin"), QStringLiteral("pass:") + phrase});
    EXPECT_EQ(info.exitCode, 0) << info.err.toStdString();
    EXPECT_TRUE(info.out.contains("friendlyName: Orvel Server")) << info.out.toStdString();
    // The same command with another phrase must fail; otherwise the success above would not show
    // that the phrase protects the archive.
    const Outcome wrong =
        run(QStringLiteral("openssl"),
            {QStringLiteral("pkcs12"), QStringLiteral("-info"), QStringLiteral("-nokeys"), QStringLiteral("-in"), file,
             QStringLiteral("-passin"), QStringLiteral("pass:ember-lagoon")});
    EXPECT_NE(wrong.exitCode, 0);

    // Two makings: new phrases each time, and an archive opens only with its own.
    const auto a = makeServerTLSIdentity();
    const auto b = makeServerTLSIdentity();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->passphrase, b->passphrase);
    EXPECT_FALSE(importServerTLSIdentity(a->bytes, b->passphrase));
    EXPECT_TRUE(importServerTLSIdentity(a->bytes, a->passphrase));

    // The making seen from outside: under strace, between two markers, no file is opened for
    // writing or made anywhere (/tmp included) and no program is started.
    const QString trace = work_ + QStringLiteral("/make.trace");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This variable switches on the child test below, which skips itself when it is not set.
    env.insert(QStringLiteral("ORVEL_TLS_CHILD"), QStringLiteral("make"));
    // A temporary folder of its own, which must stay empty (the trace covers /tmp and every other).
    const QString tmp = work_ + QStringLiteral("/tmpdir");
    ASSERT_TRUE(QDir().mkpath(tmp));
    env.insert(QStringLiteral("TMPDIR"), tmp);
    // The traced program is this same test binary, limited to the child test. -f follows its
    // threads and children too, and the filter records calls that take a file name or manage
    // processes.
    const Outcome traced =
        run(QStringLiteral("strace"),
            {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), trace, QStringLiteral("-e"),
             QStringLiteral("trace=%file,%process"), QCoreApplication::applicationFilePath(),
             QStringLiteral("--gtest_filter=MCPTlsChild.*")},
            {}, env);
    ASSERT_EQ(traced.exitCode, 0) << traced.err.toStdString();
    // A skipped test also exits with 0, so the printed line is what proves that an identity was
    // really made.
    ASSERT_TRUE(traced.out.contains("made 1")) << traced.out.toStdString();
    EXPECT_TRUE(entries(tmp).isEmpty());
    QFile traceFile(trace);
    ASSERT_TRUE(traceFile.open(QIODevice::ReadOnly));
    const QByteArray lines = traceFile.readAll();
    // The markers are paths that the child probes with access() just before and after the making;
    // the probes do nothing but leave these names in the trace.
    const qsizetype from = lines.indexOf("/orvel-tls-make-begin");
    const qsizetype to = lines.indexOf("/orvel-tls-make-end");
    // With -f and -o each trace line begins with a process id, so a marker cannot sit at position
    // 0; the test thereby also rules out -1 for one that was not found.
    ASSERT_TRUE(from > 0 && to > from) << "markers missing";
    // Only the part between the markers counts. Outside it the trace holds the start of the
    // process itself, with its own execve and the files opened by the test framework.
    const QByteArray during = lines.mid(from, to - from);
    for (const QByteArray& line : during.split('\n')) {
        // Opening for reading is allowed, so the flags decide: any of these three means that a
        // file could be created or written.
        EXPECT_FALSE(line.contains("O_CREAT") || line.contains("O_WRONLY") || line.contains("O_RDWR"))
            << line.toStdString();
        EXPECT_FALSE(line.contains("mkdir") || line.contains("execve") || line.contains("clone(") ||
                     line.contains("fork") || line.contains("rename") || line.contains("unlink"))
            << line.toStdString();
    }
}

// The child of the test above and of the restart test: the identity made or loaded in a process
// of its own.
TEST(MCPTlsChild, MakesOrLoadsTheIdentity) {
    // A plain TEST without the fixture: it starts no keyring of its own but uses the one whose bus
    // address it inherited. In an ordinary run the variable is not set and the test skips.
    const QString mode = qEnvironmentVariable("ORVEL_TLS_CHILD");
    if (mode.isEmpty()) GTEST_SKIP() << "run by the tests above";
    KeychainStore::setBackend(nullptr);
    if (mode == QLatin1String("make")) {
        ::access("/orvel-tls-make-begin", F_OK);
        const auto made = makeServerTLSIdentity();
        ::access("/orvel-tls-make-end", F_OK);
        // The result goes to standard output because the parent runs in another process and can
        // only read text.
        std::printf("made %d\n", made ? 1 : 0);
    } else {
        // Any mode other than make ends here: the fingerprint comes from the identity stored in
        // the keyring, or from a new one if none is stored.
        const std::optional<QString> fp = serverTLSFingerprint();
        std::printf("fingerprint %s\n", fp ? qPrintable(*fp) : "none");
    }
    std::fflush(stdout);
}

TEST_F(MCPTls, ARestartServesTheSameFingerprintAndFirstCallersShareOneMaking) {
    // Counts writes on top of the real Secret Service, so the identity ends up in the keyring
    // where the child process can find it.
    auto counting = std::make_shared<CountingStore>(std::make_shared<LibsecretBackend>());
    KeychainStore::setBackend(counting);
    std::shared_ptr<const ServerTLSIdentity> got[2];
    // Two threads ask at the same time while no identity exists. They are started and joined
    // inside another task so that the test's own thread stays free to wait in pumpUntil.
    auto both = std::async(std::launch::async, [&] {
        std::thread one([&] { got[0] = serverTLSIdentity(); });
        std::thread two([&] { got[1] = serverTLSIdentity(); });
        one.join();
        two.join();
        return true;
    });
    ASSERT_TRUE(pumpUntil(both));
    ASSERT_TRUE(got[0]);
    // The pointers are compared, not the contents: both callers must receive the very same object.
    EXPECT_EQ(got[0], got[1]);
    // One write per slot shows that the second caller waited for the first making and did not
    // store one of its own.
    EXPECT_EQ(counting->stores(KeychainStore::account(serverTLSIdentityAccount(), Slot::secret)), 1);
    EXPECT_EQ(counting->stores(KeychainStore::account(serverTLSIdentityAccount(), Slot::passphrase)), 1);
    const QString fingerprint = got[0]->fingerprint();
    KeychainStore::setBackend(nullptr);

    // The app restarted: another process on the same keyring loads it, and serves it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVEL_TLS_CHILD"), QStringLiteral("load"));
    // The child shares no memory with this process, so it can only know the fingerprint by loading
    // the stored identity.
    const Outcome child =
        run(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=MCPTlsChild.*")}, {}, env);
    // The newline is part of the expected text, so a longer value that merely begins with the
    // fingerprint does not pass.
    EXPECT_TRUE(child.out.contains(QByteArray("fingerprint " + fingerprint.toLatin1() + "\n")))
        << child.out.toStdString();
    // Without this the server would take the identity from memory, and the test would not show
    // that it can be loaded again.
    ServerTLSIdentityTesting::forgetCachedIdentity();
    start();
    const Outcome fp = run(
        QStringLiteral("openssl"),
        {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"), QStringLiteral("-sha256")},
        firstPEM(handshake().out));
    // OpenSSL 3.0 writes the label "sha256 Fingerprint=".
    EXPECT_EQ(QString::fromLatin1(fp.out).trimmed().section(QLatin1Char('='), 1).toStdString(),
              fingerprint.toStdString());
    // Compared in lower case, so the label may be written with either capitalisation.
    EXPECT_TRUE(fp.out.toLower().startsWith("sha256 fingerprint=")) << fp.out.toStdString();
}

TEST_F(MCPTls, NetworkClientsCallToolsWithTheirOwnTokens) {
    ServerUser* remote = client(QStringLiteral("build box"), QStringLiteral("token-of-build-box"), true);
    // Filled by the dispatcher on whichever thread serves a request and read by the test, hence
    // the separate lock. Both are shared pointers because the lambda keeps its own references.
    auto spied = std::make_shared<std::vector<ControlCaller>>();
    auto spyLock = std::make_shared<std::mutex>();
    // Ownership moves from the unique pointer into a shared one so that the dispatch lambda, which
    // captures it by value, can be copied.
    std::shared_ptr<ControlService> service(makeEndpointService(container_.get()).release());
    MCPServer::Options options;
    // Notes who is calling and then hands the request to the real service, so the answers are
    // genuine. The lock is released before the handling starts, so recording does not make
    // requests wait for each other.
    options.dispatch = [spied, spyLock, service](const QByteArray& request, const ControlCaller& caller) {
        {
            std::lock_guard<std::mutex> hold(*spyLock);
            spied->push_back(caller);
        }
        return service->handle(request, caller, std::nullopt);
    };
    start(options);
    ASSERT_EQ(failures(), 0) << lastFailure().toStdString();
    // The name given here becomes the first half of the caller name checked below.
    initialize(QStringLiteral("token-of-build-box"), "deploy-agent");

    int status = 0;
    const Json ping = tool(QStringLiteral("token-of-build-box"), "orvel_ping", Json::object(), &status);
    EXPECT_EQ(status, 200);
    ASSERT_TRUE(ping.is_object()) << ping.dump();
    // A client on another machine is not told where the application is installed or which process
    // runs it.
    EXPECT_FALSE(ping.contains("bundlePath")) << ping.dump();
    EXPECT_FALSE(ping.contains("pid")) << ping.dump();
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with"; the
    // rest of the text is left open.
    EXPECT_EQ(
        ping["limits"]["files"].get<std::string>().rfind("you are on another machine: localPath cannot name a path "
                                                         "on the computer running Orvel. To publish your files",
                                                         0),
        0u)
        << ping.dump();
    // A recorded verb: the dispatcher and the audit see the remote MCP caller.
    const Json created = tool(QStringLiteral("token-of-build-box"), "orvel_stage_create", {{"name", "site"}}, &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(created["ok"], true) << created.dump();
    {
        std::lock_guard<std::mutex> hold(*spyLock);
        ASSERT_FALSE(spied->empty());
        // The newest entry belongs to the stage.create call just made, since the earlier ping was
        // recorded before it.
        const ControlCaller& seen = spied->back();
        EXPECT_EQ(seen.source, AgentSource::mcp);
        EXPECT_TRUE(seen.isRemote);
        // Put together from the name sent at initialize, deploy-agent, and the name of the client
        // record, build box.
        EXPECT_EQ(seen.name, QStringLiteral("mcp:deploy-agent via build box"));
        EXPECT_EQ(seen.clientID, remote->id());
        EXPECT_TRUE(seen.canUpload);
    }
    // The audit entry may be written after the reply has gone out, so the test waits for it.
    ASSERT_TRUE(eventually([&] { return !context_->fetch<AgentAuditEntry>().isEmpty(); }));
    const AgentAuditEntry* entry = context_->fetch<AgentAuditEntry>().last();
    EXPECT_EQ(entry->sourceRaw(), QStringLiteral("mcp"));
    EXPECT_EQ(entry->caller(), QStringLiteral("mcp:deploy-agent via build box"));
    EXPECT_EQ(entry->command(), QStringLiteral("stage.create"));
    // Requests that were accepted leave no record in the throttle.
    EXPECT_EQ(server_->throttle().size(), 0);

    // Over [::1] too, where the system has IPv6.
    if (hasIPv6Loopback()) {
        const Reply v6 = curl(QStringLiteral("token-of-build-box"), R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
                              QString(), QStringLiteral("[::1]"));
        EXPECT_EQ(v6.status, 200);
    }

    // A random token is refused and counted; the loopback token means nothing here; a disabled
    // client's token is refused and counted.
    const QByteArray ping2 = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const Reply random = curl(QStringLiteral("f3a9c1d2e4b5"), ping2);
    EXPECT_EQ(random.status, 401);
    EXPECT_EQ(random.body, QByteArray("authentication required"));
    EXPECT_EQ(server_->throttle().size(), 1);
    EXPECT_EQ(curl(localToken, ping2).status, 401);
    // The change is saved before the next request, which must then be refused although the token
    // in the keyring is unchanged.
    remote->setIsEnabled(false);
    ASSERT_FALSE(context_->save());
    EXPECT_EQ(curl(QStringLiteral("token-of-build-box"), ping2).status, 401);
    // One address, one record: IPv4 clients of the dual-stack socket and of the loopback listener
    // share the key 127.0.0.1.
    EXPECT_EQ(server_->throttle().size(), 1);
    // This one goes to the loopback listener over plain HTTP, to show that both listeners feed the
    // same count.
    const Outcome plain =
        run(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                     QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("-H"),
                                     QStringLiteral("Authorization: Bearer wrong"), QStringLiteral("--data-binary"),
                                     QString::fromLatin1(ping2), QStringLiteral("http://127.0.0.1:%1/mcp").arg(port_)});
    EXPECT_EQ(plain.out, QByteArray("401"));
    EXPECT_EQ(server_->throttle().size(), 1);
    // That was the fourth failure of 127.0.0.1; the fifth locks it out on both listeners.
    EXPECT_EQ(curl(QStringLiteral("wrong"), ping2).status, 401);
    // The fifth failure was still answered with 401; from the sixth attempt on the address gets
    // 429.
    EXPECT_EQ(curl(QStringLiteral("wrong"), ping2).status, 429);
}

// Seen as a network client meets it: stage files over the TLS listener and read their digests.
TEST_F(MCPTls, ANetworkClientStagesFilesAndReadsTheirDigests) {
    client(QStringLiteral("publisher"), QStringLiteral("token-of-publisher"), true);
    start();
    ASSERT_EQ(failures(), 0) << lastFailure().toStdString();
    const QString token = QStringLiteral("token-of-publisher");
    initialize(token, "site-builder");
    const Json created = tool(token, "orvel_stage_create", {{"name", "site"}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    const std::string stage = created["stage"].get<std::string>();

    QByteArray page = "<html>\n";
    // The lines hold 13 characters plus the digits of the number, so the page is 7 + 26000 + 6890
    // = 32897 bytes long and splits into pieces of 5000 and 27897.
    for (int i = 0; i < 2000; ++i) page += "<p>line " + QByteArray::number(i) + "</p>\n";
    // The length of 26 is given explicitly because the text holds a zero byte, at which a plain C
    // string would end. It checks that binary content survives the transfer.
    const QByteArray css = QByteArray("body { color: #333 }\n\0tail", 26);
    const QByteArray first = page.left(5000), rest = page.mid(5000);
    // offset is the position in the staged file where the piece belongs; a piece that begins a
    // file has 0.
    const auto piece = [](const char* path, const QByteArray& bytes, qint64 offset) {
        return Json{{"path", path}, {"data", bytes.toBase64().toStdString()}, {"offset", offset}};
    };
    const Json one =
        tool(token, "orvel_stage_put", {{"stage", stage}, {"files", Json::array({piece("index.html", first, 0)})}});
    ASSERT_EQ(one["ok"], true) << one.dump();
    // One call continues a file begun earlier, at offset 5000, and begins another in a new folder.
    const Json two =
        tool(token, "orvel_stage_put",
             {{"stage", stage},
              {"files", Json::array({piece("index.html", rest, first.size()), piece("css/site.css", css, 0)})}});
    ASSERT_EQ(two["ok"], true) << two.dump();

    const Json listed = tool(token, "orvel_stage_list", {{"stage", stage}});
    ASSERT_EQ(listed["ok"], true) << listed.dump();
    // Keyed by path, so the order in which the files are listed does not matter.
    std::map<std::string, std::pair<qint64, std::string>> files;
    for (const Json& f : listed["files"])
        files[f["path"].get<std::string>()] = {f["size"].get<qint64>(), f["sha256"].get<std::string>()};
    const auto digest = [](const QByteArray& bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
    };
    // Checked before the lookups below, because operator[] would quietly add an empty entry for a
    // missing path.
    ASSERT_EQ(files.size(), 2u) << listed.dump();
    // Size and digest of the whole page must match, which fails if the second piece was placed
    // wrongly or replaced the first.
    EXPECT_EQ(files["index.html"], std::make_pair(qint64(page.size()), digest(page)));
    EXPECT_EQ(files["css/site.css"], std::make_pair(qint64(css.size()), digest(css)));
}

TEST_F(MCPTls, ALockedKeyringAnswers503AndKeepsTheIdentityItem) {
    client(QStringLiteral("laptop"), QStringLiteral("token-of-laptop"), false);
    start();
    ASSERT_EQ(failures(), 0) << lastFailure().toStdString();
    const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // The same request works before the lock, so the refusals below can only come from the locked
    // keyring.
    ASSERT_EQ(curl(QStringLiteral("token-of-laptop"), ping).status, 200);
    const QString archive = storedArchive();
    ASSERT_FALSE(archive.isEmpty());

    lock();
    sink_.drain();
    // More than the five free attempts: none is counted, so none becomes 429.
    for (int i = 0; i < 6; ++i) {
        const Reply r = curl(QStringLiteral("token-of-laptop"), ping);
        // These answers arrive over TLS: the running server goes on using the identity it has
        // already loaded, and only the reading of the client's token fails.
        EXPECT_EQ(r.statusLine, QByteArray("HTTP/1.1 503 Service Unavailable")) << i;
        EXPECT_EQ(r.header("Retry-After"), QByteArray("60"));
        EXPECT_EQ(r.body, QByteArray("keyring locked: Orvel cannot read its secrets until the keyring is unlocked"));
    }
    // No record at all: a locked keyring says nothing about whether the token was right, so the
    // client is not charged with a failure.
    EXPECT_EQ(server_->throttle().size(), 0);
    EXPECT_TRUE(appLines().contains(QStringLiteral("network request from 127.0.0.1 refused: keychain locked")));
    server_->stop();
    server_.reset();

    // A new launch while the keyring is locked: the item is there but cannot be read.
    ServerTLSIdentityTesting::forgetCachedIdentity();
    DefaultsSuite suite(work_ + QStringLiteral("/suite.json"));
    MCPSettings settings(&suite);
    settings.setEnabled(true);
    settings.setPort(orveltest::quietLoopbackPort());
    const int networkPort = orveltest::quietLoopbackPort();
    settings.setNetworkPort(networkPort);
    settings.setAllowsNetworkAccess(true);
    AutomationKeepAwake keepAwake;
    // The local token comes from a lambda and not from the keyring, so the identity is the only
    // thing this start can fail on.
    MCPController controller(&settings, &keepAwake, {}, [] { return std::optional<QString>(localToken); });
    controller.setContainer(container_.get());
    controller.start();
    // Waits up to a minute for the failure.
    ASSERT_TRUE(eventually([&] { return controller.status() == QStringLiteral("Failed"); }, 60s))
        << controller.status().toStdString();
    EXPECT_EQ(controller.lastError(), QStringLiteral("Couldn\u2019t create the TLS certificate for network access"));
    EXPECT_TRUE(appLines().contains(QStringLiteral("server TLS identity present but not readable; not starting TLS")));
    // After the failure the controller keeps no server, so the loopback listener is not left
    // running on its own.
    EXPECT_FALSE(controller.server());
    // Unlocked before the comparison, because storedArchive() gives an empty string for an item
    // that cannot be read.
    unlock();
    EXPECT_EQ(storedArchive(), archive) << "the item is left as it was";
}

TEST_F(MCPTls, BrokenItemsAreLeftOrReplacedAsTheyDeserve) {
    auto made = std::async(std::launch::async, [] { return serverTLSFingerprint(); });
    const std::optional<QString> original = pumpUntil(made);
    ASSERT_TRUE(original);
    // Dropped so that the next start has to read the item that is about to be broken.
    ServerTLSIdentityTesting::forgetCachedIdentity();

    // Not Base64: left alone, no identity, no TLS listener.
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("not base64!"), serverTLSIdentityAccount(), Slot::secret,
                                    KeychainStore::Scope::thisDevice));
    sink_.drain();
    // A failure is expected here: the wait inside start() ends through the failure report, not
    // through a bound port.
    start();
    EXPECT_EQ(server_->boundNetworkPort(), 0);
    EXPECT_EQ(lastFailure(), QStringLiteral("Couldn\u2019t create the TLS certificate for network access"));
    EXPECT_TRUE(appLines().contains(QStringLiteral("server TLS identity present but not readable; not starting TLS")));
    // The item must be unchanged, since text that is not Base64 may be something the application
    // did not write.
    EXPECT_EQ(storedArchive(), QStringLiteral("not base64!"));
    EXPECT_NE(handshake().exitCode, 0) << "nothing listens on the TLS port";
    server_->stop();
    server_.reset();

    // Base64 of random bytes: replaced by a new identity with a new fingerprint.
    const QString random =
        QString::fromLatin1(QByteArray(QUuid::createUuid().toRfc4122() + QUuid::createUuid().toRfc4122()).toBase64());
    // Two UUIDs of 16 bytes give 32 bytes, or 44 Base64 characters. It decodes without error but
    // is no archive, which separates this case from the one above.
    ASSERT_TRUE(
        KeychainStore::save(random, serverTLSIdentityAccount(), Slot::secret, KeychainStore::Scope::thisDevice));
    auto remade = std::async(std::launch::async, [] { return serverTLSFingerprint(); });
    const std::optional<QString> fresh = pumpUntil(remade);
    ASSERT_TRUE(fresh);
    // A different fingerprint proves a new key pair; clients that remembered the old one will
    // notice the change.
    EXPECT_NE(*fresh, *original);
    EXPECT_TRUE(appLines().contains(QStringLiteral("server TLS identity unreadable; generating a new one")));
    EXPECT_NE(storedArchive(), random);
    // A stored archive without its pass phrase does not open either.
    KeychainStore::deleteItem(serverTLSIdentityAccount(), Slot::passphrase);
    // Without this the cached identity would answer and the missing phrase would go unnoticed.
    ServerTLSIdentityTesting::forgetCachedIdentity();
    auto again = std::async(std::launch::async, [] { return serverTLSFingerprint(); });
    const std::optional<QString> third = pumpUntil(again);
    ASSERT_TRUE(third);
    EXPECT_NE(*third, *fresh);
    EXPECT_TRUE(appLines().contains(QStringLiteral("server TLS identity unreadable; generating a new one")));
}

TEST_F(MCPTls, HostileAndUnusualTLSClients) {
    MCPServer::Options options;
    // Short enough that the silent clients below are closed quickly. The limit of three
    // connections is chosen to be smaller than their number.
    options.requestTimeout = 2s;
    options.maxConnections = 3;
    start(options);
    ASSERT_EQ(failures(), 0) << lastFailure().toStdString();

    // Plain HTTP on the TLS port: no HTTP answer, the connection closes.
    const QByteArray plain = socket_client_tools::runWithInput(
        {QStringLiteral("socat"), QStringLiteral("-t"), QStringLiteral("10"), QStringLiteral("-"),
         QStringLiteral("TCP:127.0.0.1:%1").arg(tlsPort_)},
        "POST /mcp HTTP/1.1\r\nAuthorization: Bearer x\r\nContent-Length: 2\r\n\r\n{}");
    // Bytes that are not a TLS handshake must not reach the HTTP code, so no status line may come
    // back.
    EXPECT_FALSE(plain.contains("HTTP/1.1")) << plain.toStdString();

    // Clients that connect and never start the handshake are closed once their head is late, and
    // take no place of a request meanwhile: a client with its token is served beside them.
    const auto began = std::chrono::steady_clock::now();
    // Four silent clients against a limit of three: if a waiting handshake took a request's place,
    // the request made beside them would be turned away.
    int silent[4];
    for (int& fd : silent) fd = connectTLS();
    // All four must have been accepted before the request is sent, or it would not really run
    // beside them.
    ASSERT_TRUE(eventually([&] { return server_->activeConnections() == 4; }, 5s));
    client(QStringLiteral("beside"), QStringLiteral("token-of-beside"), false);
    EXPECT_EQ(curl(QStringLiteral("token-of-beside"), R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 200);
    for (int fd : silent) {
        bool closed = false;
        // Waits up to ten seconds for the server to close its side; closed tells that apart from a
        // wait that merely ran out.
        socket_client_tools::readAll(fd, 10000, &closed);
        EXPECT_TRUE(closed);
        ::close(fd);
    }
    const auto took = std::chrono::steady_clock::now() - began;
    // Slightly below the timeout of two seconds, to allow for rounding; closing much sooner would
    // mean that the timeout was not what ended them.
    EXPECT_GE(took, 1900ms);
    // Four timeouts one after another would take 4 times 2, that is 8 seconds, so staying below
    // shows that they run side by side.
    EXPECT_LT(took, 8s);
    ASSERT_TRUE(eventually([&] { return server_->activeConnections() == 0; }, 5s));

    // A client that offers a certificate unasked: the handshake completes, none was requested.
    const QString key = work_ + QStringLiteral("/client.key");
    const QString cert = work_ + QStringLiteral("/client.pem");
    ASSERT_EQ(
        run(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
             QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("1"),
             QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=client")})
            .exitCode,
        0);
    const Outcome offered = handshake({QStringLiteral("-cert"), cert, QStringLiteral("-key"), key});
    EXPECT_EQ(offered.exitCode, 0) << offered.err.toStdString();
    // openssl prints this when the server asked for no certificate, so the one offered was simply
    // not used.
    EXPECT_TRUE(offered.out.contains("No client certificate CA names sent")) << offered.out.toStdString();
    // Code 18 concerns the server's own self-signed certificate. Two spellings are accepted
    // because OpenSSL releases differ in the hyphen.
    EXPECT_TRUE(offered.out.contains("Verify return code: 18 (self-signed certificate)") ||
                offered.out.contains("Verify return code: 18 (self signed certificate)"));
}

TEST_F(MCPTls, CyclesLeaveNoDescriptorOrThread) {
    client(QStringLiteral("cycler"), QStringLiteral("token-of-cycler"), false);
    const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // One full life of a server: an accepted request, a refused one, a client caught in its
    // handshake, and the stop.
    const auto cycle = [&] {
        start();
        EXPECT_EQ(curl(QStringLiteral("token-of-cycler"), ping).status, 200);
        EXPECT_EQ(curl(QStringLiteral("wrong"), ping).status, 401);
        // One still in its handshake when the server stops.
        const int waiting = connectTLS();
        // Waits until the earlier requests are gone and the silent client has been accepted, so
        // the stop really meets a handshake in progress.
        ASSERT_TRUE(eventually([&] { return server_->activeConnections() == 1; }, 5s));
        server_->stop();
        bool closed = false;
        socket_client_tools::readAll(waiting, 5000, &closed);
        EXPECT_TRUE(closed) << "a stop cuts a handshake that waits";
        ::close(waiting);
        server_.reset();
    };
    // Worker threads may end shortly after stop returns, so their number is polled. The names fit
    // the 15 characters Linux keeps for a thread name; a longer one would be cut and not found.
    const auto settled = [] {
        return eventually(
            [] {
                return socket_client_tools::threadCount("orvel.mcp.serve") == 0 &&
                       socket_client_tools::threadCount("orvel.mcp.conn") == 0 &&
                       socket_client_tools::threadCount("orvel.mcp.tls") == 0;
            },
            10s);
    };
    cycle();  // warm-up: what the process keeps open from then on
    ASSERT_TRUE(settled());
    // The baseline is taken after the first cycle, so that libraries and connections opened once
    // and kept do not count as leaks.
    const int fds = orveltest::openDescriptors();
    const int threads = socket_client_tools::threadCount();
    for (int i = 0; i < 5; ++i) cycle();
    ASSERT_TRUE(settled());
    // Fewer than the baseline is fine, as something may have been closed since. One descriptor
    // left behind per cycle would show up as five more.
    EXPECT_LE(orveltest::openDescriptors(), fds);
    EXPECT_LE(socket_client_tools::threadCount(), threads);

    // A network port of 0 leaves the TLS listener out, without a report and without a worker.
    server_ = MCPServer::make(container_.get(), localToken, {});
    port_ = orveltest::quietLoopbackPort();
    int reports = 0;
    server_->start(port_, 0, true, [&](const MCPServer::StartResult& r) {
        ++reports;
        EXPECT_EQ(r.kind, MCPServer::StartResult::Kind::listening);
    });
    // The one report is that of the loopback listener. It is checked right after start returns,
    // without waiting.
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(socket_client_tools::threadCount("orvel.mcp.tls"), 0);
    EXPECT_EQ(server_->boundNetworkPort(), 0);
}

TEST_F(MCPTls, ATakenPortFailsTheWholeServerAndNetworkOffOpensNoSocket) {
    // The identity is made beforehand so that the start below fails because of the port and does
    // not spend its waiting time on generating a key.
    auto made = std::async(std::launch::async, [] { return serverTLSIdentity(); });
    ASSERT_TRUE(pumpUntil(made));
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int networkPort = orveltest::quietLoopbackPort();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(networkPort));
    // Bound to all IPv4 addresses, so the network listener finds the port taken.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 4), 0);

    DefaultsSuite suite(work_ + QStringLiteral("/suite.json"));
    MCPSettings settings(&suite);
    settings.setEnabled(true);
    const int port = orveltest::quietLoopbackPort();
    settings.setPort(port);
    settings.setNetworkPort(networkPort);
    settings.setAllowsNetworkAccess(true);
    AutomationKeepAwake keepAwake;
    MCPController controller(&settings, &keepAwake, {}, [] { return std::optional<QString>(localToken); });
    controller.setContainer(container_.get());
    QStringList statuses;
    // Connected before the start so that the first status, Starting, is not missed.
    QObject::connect(&controller, &MCPController::statusChanged, [&] { statuses.append(controller.status()); });
    controller.start();
    ASSERT_TRUE(eventually([&] { return controller.status() == QStringLiteral("Failed"); }))
        << controller.status().toStdString();
    // The whole sequence is compared: the server counts as listening once the loopback port is
    // open, and the taken network port turns that into Failed afterwards.
    EXPECT_EQ(
        statuses,
        (QStringList{
            QStringLiteral("Starting"),
            QStringLiteral("Listening at http://127.0.0.1:%1/mcp and on port %2 (TLS)").arg(port).arg(networkPort),
            QStringLiteral("Failed")}));
    EXPECT_EQ(controller.lastError(),
              QStringLiteral("Couldn\u2019t bind port %1 for network access; it may be in use").arg(networkPort));
    // A failed server must not go on keeping the machine awake.
    EXPECT_FALSE(keepAwake.isActive(AutomationKeepAwake::Listener::mcp));
    // The loopback listener went with it.
    const auto loopbackFree = [port] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return bound;
    };
    // Binding succeeds only once nothing holds the port any more. It is retried because the
    // sockets may close a little after the status changes.
    EXPECT_TRUE(eventually(loopbackFree, 5s));
    ::close(holder);

    // Network access off: the TLS port has no socket.
    settings.setAllowsNetworkAccess(false);
    // The same controller is started again after its failure, now without network access and with
    // the port no longer held by the test.
    controller.start();
    ASSERT_TRUE(eventually([&] { return controller.status().startsWith(QStringLiteral("Listening at")); }));
    EXPECT_EQ(controller.status(), QStringLiteral("Listening at http://127.0.0.1:%1/mcp").arg(port));
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The address structure still holds the network port; only the host changes, since a
    // connection needs a concrete target.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // ECONNREFUSED means that nothing listens there, as opposed to a listener that accepts and
    // then closes. errno is read before any other system call can change it.
    EXPECT_EQ(errno, ECONNREFUSED);
    ::close(probe);
    EXPECT_EQ(controller.server()->boundNetworkPort(), 0);
    // Stopped explicitly while the settings and the keep-awake object, to which the controller was
    // given pointers, still exist.
    controller.stop();
}

}  // namespace mcp_tls_test

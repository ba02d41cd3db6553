// host.trust and host.trust_request through the real control socket over a temp library, an ssh
// connection to the sshd peer whose password is in the keyring peer, a temp known_hosts through
// the override and a trust queue of the test's own: the fingerprint forms, the refusals made
// before and instead of a probe, what the server really presents, a failed save that keeps the
// old fields and the waiting request, and one trust request per connection.

#include "host_key_tools.h"
#include "library_verbs_fixture.h"

#include "automation/control/ControlReply.h"
#include "automation/endpoints/EndpointService.h"
#include "automation/verbs/HostTrustVerbs.h"
#include "automation/control/MainHop.h"
#include "automation/verbs/RequestVerbs.h"
#include "automation/approvals/TrustRequestCenter.h"
#include "connect/engines/ConnectorEngine.h"
#include "security/KnownHosts.h"
#include "ssh/SSHConnectorEngine.h"
#include "support/TcpRelay.h"

#include <QFile>
#include <QTcpServer>

namespace host_trust_test {

namespace {

using namespace library_verbs_fixture;
using namespace host_key_tools;

// A port on loopback that nothing listens on.
int closedPort() {
    // Port 0 lets the system pick a free port. The number has to be read before close, since a
    // server that no longer listens reports port 0. If listening fails, port 1 is returned
    // instead.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) return 1;
    const int port = server.serverPort();
    server.close();
    return port;
}

// A connection test that always answers the same.
class FixedEngine final : public ConnectorEngine {
public:
    explicit FixedEngine(ConnectionTestResult result) : result_(std::move(result)) {}
    // The request is ignored and the future is already finished, so a verb gets this result
    // without any network traffic.
    QFuture<ConnectionTestResult> test(const ConnectorRequest&) override { return readyTestResult(result_); }

private:
    ConnectionTestResult result_;
};

// A connection test that succeeds after running a step of the test's own.
class HookedEngine final : public ConnectorEngine {
public:
    explicit HookedEngine(std::function<void()> hook) : hook_(std::move(hook)) {}
    QFuture<ConnectionTestResult> test(const ConnectorRequest&) override {
        // The hook runs to its end before the result exists, so whatever it changes in the library
        // is in place by the time the verb learns that the connection succeeded.
        hook_();
        return readyTestResult(ConnectionTestResult::succeeded(QStringLiteral("Connected")));
    }

private:
    std::function<void()> hook_;
};

// Compared as part of a whole reply, so the wording has to match exactly. A SHA-256 digest has 32
// bytes: 64 hex digits, or 43 Base64 characters once the single padding sign is dropped. An MD5
// digest has 16 bytes, hence 32 digits.
const std::string badFingerprintHint =
    "Expected the form ssh prints (SHA256:<43 base64 characters>) or 64 hex digits, colons and spaces allowed. MD5 "
    "fingerprints (16 colon-separated bytes) are not accepted.";
// The hint of a reply whose status is pending, compared in full. It names host.trust because that
// verb, called with the same fingerprint, both pins the key and closes the request.
const std::string pendingHint =
    "Orvel is showing the user this fingerprint. They can accept it there; or, if they confirm it to you, call "
    "host.trust (orvel_host_trust) with it, which pins the key and closes the prompt. Then retry the original "
    "operation.";

// Each test starts with an ssh connection "box" in workspace Prod that has no pin, and with an
// empty known_hosts file. Commands go through send. The tests then compare the reply with what it
// left behind: the pin in the fields, the requests waiting in center_, the audit entries and the
// number of connections the relay saw.
class HostTrustTest : public LibraryVerbsFixture {
protected:
    void SetUp() override {
        LibraryVerbsFixture::SetUp();
        // Puts the real ssh engine in place for each test. Two tests replace the factory for the
        // ssh kind and call this again at their end. Doing it here as well means a replacement
        // cannot reach the next test of this fixture.
        SSHConnectorEngine::registerEngine();
        knownHosts_ = home_ + QStringLiteral("/known_hosts");
        // Opening for writing creates the file, and the temporary QFile closes it at once. The
        // tests therefore start from a known_hosts that exists and lists no key.
        QFile(knownHosts_).open(QIODevice::WriteOnly);
        KnownHosts::setPathOverride(knownHosts_);
        // The verbs get the queue through this function, so what they file and drop is visible in
        // center_.
        HostTrustVerbs::install(*service_, [this] { return &center_; });
        RequestVerbs::registerAttention([this] { ++attention_; });
        hex_ = keygenHex(QString::fromStdString(sshd_.get("host_ed25519")));
        rsaHex_ = keygenHex(QString::fromStdString(sshd_.get("host_rsa")));
        // keygenHex gives an empty string when ssh-keygen prints no SHA256 line. Stopping here
        // keeps an empty fingerprint out of the tests, where otherKey would index its first
        // character.
        ASSERT_EQ(hex_.size(), 64);
        ASSERT_EQ(rsaHex_.size(), 64);
        prod_ = workspace(QStringLiteral("Prod"));
        good_ = credential(QStringLiteral("tester"), QString::fromStdString(sshd_.get("user")),
                           QString::fromStdString(sshd_.get("password")));
        // The port is the relay's, not sshd's own, so that traffic to box is counted by
        // connections().
        box_ = connection(QStringLiteral("box"), sshPort(), good_);
        // save returns an error when it fails, so a false result means the records were stored.
        // The same reading applies wherever the tests assert on save.
        ASSERT_FALSE(context->save());
    }
    void TearDown() override {
        // The handler set in SetUp captures this fixture. It is cleared before the fixture goes
        // away, so that a later request cannot call into a destroyed object.
        RequestVerbs::registerAttention({});
        KnownHosts::setPathOverride(std::nullopt);
        LibraryVerbsFixture::TearDown();
    }

    // Inserts an ssh connection without saving it, so a test can add several and save once.
    // Without a workspace it goes into Prod. An empty port stays unset in the fields, which leaves
    // the choice to the kind's default port.
    Connection* connection(const QString& name, std::optional<int> port, Credential* credential,
                           Workspace* in = nullptr) {
        auto* c = new Connection(QUuid::createUuid(), name, QString(), ConnectionKind::ssh, false, QString(),
                                 in ? in : prod_, credential);
        ConnectionFields fields = c->fields();
        fields.host = QStringLiteral("127.0.0.1");
        fields.port = port;
        c->setFields(fields);
        context->insert(c);
        return c;
    }
    // Writes the pin straight into the model and saves, passing by the verbs, so it leaves no
    // host.trust audit entry. A failed assertion in this helper ends the helper only, not the test
    // that called it.
    void setPin(Connection* c, const std::optional<QString>& pin) {
        ConnectionFields fields = c->fields();
        fields.pinnedCertSHA256 = pin;
        c->setFields(fields);
        ASSERT_FALSE(context->save());
    }
    // An unset pin and an empty one both read as an empty string here. The failed save test looks
    // at the optional itself to tell that the pin is unset.
    static QString pinOf(const Connection* c) { return c->fields().pinnedCertSHA256.value_or(QString()); }
    Json trust(const Json& fingerprint, const QString& name = QStringLiteral("box"),
               const std::optional<ControlCaller>& as = std::nullopt) {
        return send({{"cmd", "host.trust"}, {"connection", name.toStdString()}, {"fingerprint", fingerprint}}, as);
    }
    Json ask(const QString& name = QStringLiteral("box")) {
        return send({{"cmd", "host.trust_request"}, {"connection", name.toStdString()}});
    }
    // The peer's key lines for the host field given ("[127.0.0.1]:<port>" unless told).
    void listKeys(const QList<QByteArray>& lines) {
        // Truncate makes each call replace the whole file, so lines from an earlier step no longer
        // count. The file closes when the helper returns, which puts the lines on disk before the
        // next command reads them.
        QFile known(knownHosts_);
        ASSERT_TRUE(known.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const QByteArray& line : lines) known.write(line + '\n');
    }
    // Builds a known_hosts line from a public key file: marker, host field, then key type and key.
    // A prefix has to bring its own trailing space, as "@revoked " does. The bracketed host with
    // port is the form ssh uses for ports other than 22; a plain host stands for port 22. The key
    // file's newline is trimmed because listKeys adds one.
    QByteArray keyLine(const char* which, const QByteArray& prefix = {}, const QByteArray& hostField = {}) const {
        QFile pub(QString::fromStdString(sshd_.get(which)));
        if (!pub.open(QIODevice::ReadOnly)) return {};
        const QByteArray host = hostField.isEmpty() ? "[" + QByteArray::fromStdString(sshd_.get("host")) +
                                                          "]:" + QByteArray::number(sshPort())
                                                    : hostField;
        return prefix + host + ' ' + pub.readAll().trimmed();
    }
    // Connections made to the server: counted at a relay of this test's own in front of sshd, since
    // other tests sign in to the same sshd at the same time.
    int connections() const { return relay_.connections(); }
    int sshPort() const { return relay_.port(); }
    // Fetches from the context on each call, so entries written since the last call are included.
    // The filter is the exact command name, which keeps host.trust and host.trust_request apart.
    QList<AgentAuditEntry*> audits(const QString& command) const {
        QList<AgentAuditEntry*> out;
        for (AgentAuditEntry* e : context->fetch<AgentAuditEntry>())
            if (e->command() == command) out.append(e);
        return out;
    }
    // Files a waiting request directly in the queue, with the server's real key and no probe.
    // Tests use it to see whether a later host.trust drops the request or keeps it.
    TrustRequestCenter::Request fileFor(const Connection* c) {
        TrustChallenge challenge;
        challenge.host = QStringLiteral("127.0.0.1");
        challenge.subject = challenge.host;
        challenge.issuer = QStringLiteral("ssh-ed25519");
        challenge.fingerprintSHA256 = hex_;
        return center_.file(c->id(), c->name(), QStringLiteral("Prod"), challenge, QStringLiteral("mcp:a"),
                            AgentSource::mcp);
    }

    // Has to stay above relay_, which is built from its host and port: members are initialised in
    // the order they are declared.
    const orveltest::Peer sshd_ = orveltest::requirePeer("sshd");
    orveltest::TcpRelay relay_{sshd_.get("host"), sshd_.port()};
    TrustRequestCenter center_;
    QString knownHosts_;
    QString hex_;
    QString rsaHex_;
    Workspace* prod_ = nullptr;
    Credential* good_ = nullptr;
    Connection* box_ = nullptr;
    int attention_ = 0;
};

}  // namespace

// Every accepted form pins the same key after one look at the server; the pinned key is then
// answered without contacting it, and its waiting request is dropped.
TEST_F(HostTrustTest, PinsTheConfirmedKeyTheServerPresents) {
    // The three forms are unpadded Base64, padded Base64 behind a lower-case prefix, and
    // upper-case hex pairs with colons. Padding a 32-byte digest gives 44 characters, the last of
    // them one equals sign.
    const QString base64 = base64Of(hex_);
    const std::string forms[] = {"SHA256:" + base64.toStdString(), "sha256:" + base64.toStdString() + "=",
                                 colonHex(hex_).toStdString()};
    for (const std::string& form : forms) {
        SCOPED_TRACE(form);
        // Without this reset the second form would find the key pinned by the first. It would be
        // answered as already trusted with no contact, and the count of one new connection would
        // fail.
        setPin(box_, std::nullopt);
        const int before = connections();
        const Json reply = trust(form);
        ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
        // Comparing the whole dump also fails on a field too many. The reply gives the key in both
        // forms, as ssh prints it and as the bare hex that is stored in the pin.
        EXPECT_EQ(reply.dump(), Json({{"ok", true},
                                      {"trusted", true},
                                      {"connection", "box"},
                                      {"host", "127.0.0.1"},
                                      {"fingerprint", shown(hex_)},
                                      {"sha256", hex_.toStdString()}})
                                    .dump());
        EXPECT_EQ(pinOf(box_), hex_);
        EXPECT_EQ(connections(), before + 1);
    }
    const QList<AgentAuditEntry*> pinned = audits(QStringLiteral("host.trust"));
    // One entry for each form. The entry's path holds the fingerprint in the form ssh prints,
    // whichever form the caller sent.
    ASSERT_EQ(pinned.size(), 3);
    for (const AgentAuditEntry* e : pinned) {
        EXPECT_EQ(e->path().toStdString(), shown(hex_));
        EXPECT_EQ(e->connectionName(), QStringLiteral("box"));
        EXPECT_EQ(e->workspaceName(), QStringLiteral("Prod"));
        EXPECT_TRUE(e->succeeded());
    }

    // Already pinned: no contact, also with a server that is not there, and the waiting request
    // of the connection is gone.
    Connection* gone = connection(QStringLiteral("gone"), closedPort(), good_);
    // The relay cannot count contact with this connection, because its port is a different one. A
    // probe there would find nobody listening, so the alreadyTrusted answer itself shows that none
    // was needed.
    ASSERT_FALSE(context->save());
    setPin(gone, hex_);
    fileFor(box_);
    fileFor(gone);
    const int before = connections();
    // box still has the pin from the last round of the loop. "GONE" finds the connection named
    // "gone", so names are matched without regard to case.
    for (const QString& name : {QStringLiteral("box"), QStringLiteral("GONE")}) {
        const Json reply = trust(colonHex(hex_).toStdString(), name);
        EXPECT_EQ(reply.value("alreadyTrusted", false), true) << reply.dump();
        EXPECT_EQ(reply.value("fingerprint", ""), shown(hex_));
    }
    EXPECT_EQ(connections(), before);
    EXPECT_TRUE(center_.pending().isEmpty());
}

TEST_F(HostTrustTest, RefusesWhatAutomationMayNotDecide) {
    // Still a well-formed fingerprint, 64 hex digits that differ in the first one only. What is
    // refused is the key, not its format.
    const QString other = otherKey(hex_);
    Connection* pinned = connection(QStringLiteral("pinned"), sshPort(), good_);
    ASSERT_FALSE(context->save());
    setPin(pinned, other);
    // Taken once for all four refusals below and compared at the end. The pin and known_hosts are
    // enough to refuse, so the server is not asked in any of them.
    const int before = connections();

    // A changed key is never re-pinned.
    Json reply = trust(shown(hex_), QStringLiteral("pinned"));
    // The message shows the key that is pinned, not the one just sent, and the pin is checked to
    // be unchanged afterwards.
    EXPECT_EQ(reply.value("error", ""),
              "pinned already trusts a different key (" + shown(other) +
                  "); a changed key is reviewed in Orvel's window, not re-pinned by automation");
    EXPECT_EQ(reply.value("hint", ""),
              "Call host.trust_request to put the old and new fingerprints in front of the user.");
    EXPECT_EQ(pinOf(pinned), other);

    // A revoked key is refused even though the server presents it.
    listKeys({keyLine("host_ed25519", "@revoked ")});
    reply = trust(shown(hex_));
    EXPECT_EQ(reply.value("error", ""),
              shown(hex_) + " is marked @revoked for 127.0.0.1 in ~/.ssh/known_hosts; nothing was trusted");
    EXPECT_EQ(reply.value("hint", ""), "A revoked key is never re-trusted by automation. If the server really has this "
                                       "key again, the user removes the @revoked line themselves.");

    // known_hosts lists another key of the host: ssh's trust is not overruled.
    listKeys({keyLine("host_rsa")});
    reply = trust(shown(hex_));
    EXPECT_EQ(reply.value("error", ""),
              "ssh already trusts " + shown(rsaHex_) + " (ssh-rsa) for 127.0.0.1, and " + shown(hex_) +
                  " is not among them; a key that differs from what ssh trusts is reviewed in "
                  "Orvel's window, not pinned by automation");
    // rfind with position 0 looks at the start of the text only, so a result of 0 means the text
    // begins with these words. Later checks use the same test where the rest of the message
    // varies.
    EXPECT_EQ(reply.value("hint", "").rfind("If the server presented a different key type", 0), 0u);

    // Without a port the lookup uses the kind's default port: the line for port 22 applies.
    connection(QStringLiteral("defaultport"), std::nullopt, good_);
    ASSERT_FALSE(context->save());
    listKeys({keyLine("host_rsa", {}, "127.0.0.1")});
    EXPECT_EQ(trust(shown(hex_), QStringLiteral("defaultport")).value("error", "").rfind("ssh already trusts", 0), 0u);
    EXPECT_EQ(connections(), before);
    EXPECT_TRUE(pinOf(box_).isEmpty());
}

TEST_F(HostTrustTest, OnlyWhatTheServerPresentsIsPinned) {
    // A pin without its key type: the core tries each type the server has in search of it, so
    // connections are not counted here.
    const QString other = otherKey(hex_);
    // Bare hex without prefix or colons is accepted as well. The probe runs because box has no pin
    // and known_hosts is empty, and the key the server presents then differs from the one sent.
    Json reply = trust(other.toStdString());
    EXPECT_EQ(reply.value("error", ""),
              "the server presented " + shown(hex_) + " (ssh-ed25519), not " + shown(other) + "; nothing was trusted");
    EXPECT_EQ(reply.value("hint", "").rfind("The fingerprint the user confirmed is not what this server presents.", 0),
              0u);
    ASSERT_TRUE(reply.contains("hostKey")) << reply.dump();
    // The key that was really presented comes back in hostKey, so the caller can show it to the
    // user. It is reported but not pinned.
    EXPECT_EQ(reply.at("hostKey").at("sha256"), hex_.toStdString());
    EXPECT_TRUE(pinOf(box_).isEmpty());

    // Not a SHA-256 fingerprint: no contact.
    int before = connections();
    // Both strings are the same 32 hex digits, with and without colons. Colons are allowed in a
    // SHA-256 fingerprint too, so it is the number of digits, 32 and not 64, that has to rule
    // these out.
    for (const char* md5 : {"16:27:ac:a5:76:28:2d:36:63:1b:56:4d:eb:df:a6:48", "1627aca576282d36631b564debdfa648"}) {
        reply = trust(md5);
        EXPECT_EQ(
            reply.dump(),
            Json({{"ok", false}, {"error", "fingerprint is not a SHA-256 fingerprint"}, {"hint", badFingerprintHint}})
                .dump());
    }
    EXPECT_EQ(connections(), before);

    // A login that fails says the key was not the problem.
    Credential* wrong = credential(QStringLiteral("wrong"), QString::fromStdString(sshd_.get("user")),
                                   QStringLiteral("not the password"));
    connection(QStringLiteral("badpw"), sshPort(), wrong);
    ASSERT_FALSE(context->save());
    // The fingerprint is the right one here and only the password is wrong. A matching key alone
    // does not get pinned: the connection has to succeed as well.
    reply = trust(shown(hex_), QStringLiteral("badpw"));
    EXPECT_EQ(reply.value("error", "")
                  .rfind("the host key was not the problem; the connection failed for another reason: ", 0),
              0u)
        << reply.dump();
    EXPECT_TRUE(reply.contains("hint"));
    EXPECT_TRUE(pinOf(connectionNamed(QStringLiteral("badpw"))).isEmpty());
    const QList<AgentAuditEntry*> refused = audits(QStringLiteral("host.trust"));
    // The mismatch and the failed login are audited; the two MD5 attempts leave no entry. Both
    // outcomes begin with "the ", as the two messages above do.
    ASSERT_EQ(refused.size(), 2);  // the two answers after a resolution
    for (const AgentAuditEntry* e : refused) {
        EXPECT_FALSE(e->succeeded());
        EXPECT_TRUE(e->outcome().startsWith(QLatin1String("the "))) << e->outcome().toStdString();
    }
}

// The store cannot save: the key is not reported as trusted, the old fields stay and the person's
// waiting request is kept.
TEST_F(HostTrustTest, AFailedSaveIsReportedAndKeepsTheRequest) {
    // Both switches are turned on so that the verb's line in the app log is written and the sink
    // can collect it. They are removed again before the results are checked.
    DefaultsSuite& prefs = OrvelPreferences::shared().defaults();
    ASSERT_TRUE(prefs.setBool(QStringLiteral("debugLogging"), true));
    ASSERT_TRUE(prefs.setBool(LogCategories::switchKey(LogCategory::app), true));
    orveltest::JournalSink sink;
    fileFor(box_);
    Json reply;
    {
        // BEGIN IMMEDIATE takes SQLite's write lock at once, so the verb can reach the server but
        // cannot store the pin. The block limits the lock to this one call. Without the check on
        // held, a lock that was not obtained would let the save go through.
        orveltest::LockingCli cli(storePath_, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held);
        reply = trust(shown(hex_));
    }
    prefs.remove(QStringLiteral("debugLogging"));
    prefs.remove(LogCategories::switchKey(LogCategory::app));
    EXPECT_EQ(reply.value("ok", true), false) << reply.dump();
    const std::string text = reply.value("error", "");
    EXPECT_EQ(text.rfind("could not save: ", 0), 0u) << reply.dump();
    // The pin is gone from the object in memory too, and the context has no change left that a
    // later save could write by surprise.
    EXPECT_FALSE(box_->fields().pinnedCertSHA256);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(center_.pending().size(), 1);
    // The answer's outcome is that text (the audit entry itself cannot be saved while the store
    // is locked).
    const QString line = QStringLiteral("control host.trust box:") + QString::fromStdString(shown(hex_)) +
                         QStringLiteral(" -> ") + QString::fromStdString(text) + QStringLiteral(" (");
    // The expected line stops at the opening bracket, so whatever the log puts after it is not
    // compared.
    bool logged = false;
    for (const QString& m : sink.messages()) logged |= m.contains(line);
    EXPECT_TRUE(logged) << line.toStdString();
}

TEST_F(HostTrustTest, RefusalsBeforeTheConnectionIsFoundAreNotAudited) {
    // Two names that differ in case only, in two workspaces: "TWIN" matches both, and the verb
    // asks for a workspace instead of choosing one. "loose" sits in a workspace whose own name is
    // empty.
    connection(QStringLiteral("twin"), sshPort(), good_);
    connection(QStringLiteral("Twin"), sshPort(), good_, workspace(QStringLiteral("Other")));
    connection(QStringLiteral("loose"), sshPort(), good_, workspace(QString()));
    ASSERT_FALSE(context->save());
    const ControlCaller net = caller(QStringLiteral("net"), AgentSource::network, true, true);
    // The source of this caller is mcp, not network, and it is still expected to be refused as one
    // that comes over the network.
    ControlCaller remoteMcp = caller(QStringLiteral("mcp:x via net"), AgentSource::mcp, true, true);
    // A row without a caller is sent as the fixture's default one. The error has to match in full.
    struct Row {
        Json request;
        std::optional<ControlCaller> as;
        std::string error;
    };
    const Row rows[] = {
        {{{"cmd", "host.trust"}, {"connection", "box"}, {"fingerprint", shown(hex_)}},
         net,
         "host.trust is not available over the network; trust decisions for this library are made on this computer"},
        {{{"cmd", "host.trust_request"}, {"connection", "box"}},
         remoteMcp,
         "host.trust_request is not available over the network; trust decisions for this library are made on this "
         "computer"},
        {{{"cmd", "host.trust_request"}, {"connection", ""}}, std::nullopt, "missing connection"},
        {{{"cmd", "host.trust"}, {"connection", "box"}, {"fingerprint", " \n"}},
         std::nullopt,
         "missing fingerprint: host.trust pins a key the user has confirmed, so it needs the fingerprint they confirmed"},
        {{{"cmd", "host.trust"}, {"connection", "nope"}, {"fingerprint", shown(hex_)}},
         std::nullopt,
         "no connection named nope"},
        {{{"cmd", "host.trust_request"}, {"connection", "TWIN"}}, std::nullopt, "TWIN is ambiguous; pass a workspace"},
        // An empty workspace matches only a workspace named so, never a connection without one.
        {{{"cmd", "host.trust_request"}, {"connection", "box"}, {"workspace", ""}},
         std::nullopt,
         "no connection named box"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request.dump());
        EXPECT_EQ(error(row.request, row.as), row.error);
    }
    // Counted after all rows, so a single entry left by one of them fails the test.
    EXPECT_TRUE(audits(QStringLiteral("host.trust")).isEmpty());
    EXPECT_TRUE(audits(QStringLiteral("host.trust_request")).isEmpty());

    // The empty workspace's own connection is found, and that answer is audited.
    setPin(connectionNamed(QStringLiteral("loose")), hex_);
    const Json reply =
        send({{"cmd", "host.trust"}, {"connection", "loose"}, {"workspace", ""}, {"fingerprint", shown(hex_)}});
    EXPECT_EQ(reply.value("alreadyTrusted", false), true) << reply.dump();
    EXPECT_EQ(audits(QStringLiteral("host.trust")).size(), 1);
}

TEST_F(HostTrustTest, TrustRequestFilesOneRequestPerConnection) {
    int before = connections();
    Json reply = ask();
    ASSERT_EQ(reply.value("status", ""), "pending") << reply.dump();
    EXPECT_EQ(reply.at("connection"), "box");
    EXPECT_EQ(reply.at("hint"), pendingHint);
    EXPECT_EQ(reply.at("hostKey").at("sha256"), hex_.toStdString());
    EXPECT_EQ(reply.at("hostKey").at("keyType"), "ssh-ed25519");
    ASSERT_EQ(center_.pending().size(), 1);
    EXPECT_EQ(reply.at("requestID"), uuidText(center_.pending().first().id).toStdString());
    // Only the start is compared, because the rest of the requester's name may vary.
    EXPECT_TRUE(center_.pending().first().requester.startsWith(QLatin1String("socat")));
    EXPECT_EQ(attention_, 1);
    // At least one new connection is required and no exact number, unlike when a matching
    // fingerprint is sent.
    EXPECT_GT(connections(), before);

    before = connections();
    // The second request, with the name in other case, gets the ID of the one already waiting. It
    // makes no contact and files nothing new.
    const Json again = ask(QStringLiteral("BOX"));
    EXPECT_EQ(again.at("requestID"), reply.at("requestID"));
    EXPECT_EQ(connections(), before);
    EXPECT_EQ(center_.pending().size(), 1);

    // Confirming the key closes the waiting request.
    EXPECT_EQ(trust(shown(hex_)).value("trusted", false), true);
    EXPECT_TRUE(center_.pending().isEmpty());

    // A key that known_hosts lists: nothing to trust.
    connection(QStringLiteral("listed"), sshPort(), good_);
    // The known_hosts line written below is for the relay's port, so it does not cover this
    // connection. Nothing listens on its port either, so the attempt fails before any host key is
    // seen.
    connection(QStringLiteral("closed"), closedPort(), good_);
    ASSERT_FALSE(context->save());
    listKeys({keyLine("host_ed25519")});
    reply = ask(QStringLiteral("listed"));
    EXPECT_EQ(reply.dump(), Json({{"ok", true},
                                  {"status", "trusted"},
                                  {"connection", "listed"},
                                  {"message", "nothing to trust: the server's identity is already trusted (pinned in "
                                              "Orvel, or listed in ~/.ssh/known_hosts)"}})
                                .dump());
    reply = ask(QStringLiteral("closed"));
    EXPECT_EQ(
        reply.value("error", "")
            .rfind("nothing to trust: the host key did not refuse, the connection failed for another reason: ", 0),
        0u)
        << reply.dump();
    EXPECT_TRUE(center_.pending().isEmpty());
    const QList<AgentAuditEntry*> asked = audits(QStringLiteral("host.trust_request"));
    // box, BOX, listed and closed make four: answers that file nothing are audited as well. The
    // path stays empty because the caller sends no fingerprint with this verb.
    EXPECT_EQ(asked.size(), 4);
    for (const AgentAuditEntry* e : asked) EXPECT_TRUE(e->path().isEmpty());
}

// A challenge met at the jump host is the bastion's key, not the server's: it is never pinned on
// the connection nor filed for it.
TEST_F(HostTrustTest, AJumpHostsKeyIsNotTheServers) {
    TrustChallenge bastion;
    bastion.host = QStringLiteral("jump.example");
    bastion.subject = bastion.host;
    bastion.issuer = QStringLiteral("ssh-ed25519");
    bastion.fingerprintSHA256 = hex_;
    ConnectionTestResult atJump;
    atJump.message = QStringLiteral("The bastion's host key needs review.");
    atJump.hint = QStringLiteral("Open the connection to review it, then test again.");
    atJump.trustChallenge = bastion;
    // Marks the challenge as coming from the jump host. The verbs are expected to treat the result
    // as an ordinary connection failure and pass on its message and hint.
    atJump.forTunnel = true;
    // The factory captures the result by copy, so it stays valid however long the factory is
    // registered. Each call makes a new engine with that same result.
    ConnectorEngines::registerFactory(
        ConnectionKind::ssh,
        [atJump](ConnectionKind) -> std::shared_ptr<ConnectorEngine> { return std::make_shared<FixedEngine>(atJump); });
    Json reply = ask();
    EXPECT_EQ(reply.value("error", ""), "nothing to trust: the host key did not refuse, the connection failed for "
                                        "another reason: The bastion's host key needs review.")
        << reply.dump();
    EXPECT_EQ(reply.value("hint", ""), "Open the connection to review it, then test again.");
    EXPECT_TRUE(center_.pending().isEmpty());
    // The fingerprint sent differs from the one in the challenge. Were the challenge taken for the
    // server's, the answer would be "the server presented" with a hostKey, as in the mismatch test
    // above.
    reply = trust(shown(otherKey(hex_)));
    EXPECT_EQ(reply.value("error", ""), "the host key was not the problem; the connection failed for another reason: "
                                        "The bastion's host key needs review.")
        << reply.dump();
    EXPECT_FALSE(reply.contains("hostKey"));
    EXPECT_TRUE(pinOf(box_).isEmpty());
    // The checks after the replacement do not end the test when they fail, so this line is reached
    // and the real engine is back for whatever runs next.
    SSHConnectorEngine::registerEngine();
}

// The service every endpoint uses answers both verbs itself.
TEST_F(HostTrustTest, TheEndpointServiceCarriesBothVerbs) {
    // The test installs no verb on this service. An unnamed connection is refused before any
    // lookup, so the answer shows that the verb is present without needing a server or a queue.
    const std::unique_ptr<ControlService> service = makeEndpointService(container_.get());
    for (const char* command : {"host.trust", "host.trust_request"}) {
        const QByteArray request = QByteArray(R"({"cmd":")") + command + R"(","connection":""})";
        EXPECT_EQ(service->handle(request, std::nullopt, std::nullopt),
                  ControlReply::failure(QStringLiteral("missing connection")))
            << command;
    }
}

// The connection is deleted while the server is probed: nothing is reported as trusted.
TEST_F(HostTrustTest, AConnectionDeletedDuringTheProbeIsNotReportedTrusted) {
    Connection* doomed = connection(QStringLiteral("doomed"), sshPort(), good_);
    ASSERT_FALSE(context->save());
    fileFor(doomed);
    ConnectorEngines::registerFactory(ConnectionKind::ssh,
                                      [this, doomed](ConnectionKind) -> std::shared_ptr<ConnectorEngine> {
                                          return std::make_shared<HookedEngine>([this, doomed] {
                                              // The records belong to the main context, so the
                                              // removal is run on the main thread wherever the
                                              // engine is called. It is saved inside the hook,
                                              // which makes the connection gone from the store
                                              // before the probe reports success.
                                              runOnMain([&] {
                                                  context->remove(doomed);
                                                  EXPECT_FALSE(context->save());
                                              });
                                          });
                                      });
    const Json reply = trust(shown(hex_), QStringLiteral("doomed"));
    // The probe succeeded, yet the reply is a failure, because there is no record left to hold the
    // pin. The request that was waiting for the connection is dropped too.
    EXPECT_EQ(reply.dump(), Json({{"ok", false}, {"error", "could not save: the connection no longer exists"}}).dump());
    EXPECT_TRUE(center_.pending().isEmpty());
    SSHConnectorEngine::registerEngine();
}

}  // namespace host_trust_test

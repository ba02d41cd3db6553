// tunnel.list, tunnel.create and connection.tunnel through the real control socket over a temp
// library, the keyring peer and the sshd peer (known_hosts through the override): the listing,
// the request rules, a fingerprint pinned only when the bastion presents exactly that key, an
// open that reports no key treated as a failure, and routing a connection through a tunnel.

#include "host_key_tools.h"
#include "library_verbs_fixture.h"

#include "library/records/SSHTunnel.h"
#include "security/KnownHosts.h"
#include "support/ConnectionLogLines.h"
#include "support/TcpRelay.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstring>

namespace tunnel_verbs_test {

namespace {

using namespace library_verbs_fixture;
using namespace host_key_tools;

// Shared by the three malformed fingerprint rows. A SHA-256 digest is 32 bytes, which makes 64 hex
// digits or, at 6 bits a character, 43 base64 characters without padding.
const std::string badFingerprintHint = "Expected the form ssh prints (SHA256:<43 base64 characters>) or 64 hex digits.";

// Adds to the library fixture what the tunnel verbs need: an sshd peer reached through a relay, a
// known_hosts file of its own and the digest of the peer's host key. Tests either send
// tunnel.create through create(), which may contact the bastion, or put records straight into the
// library with tunnel(), which does not.
class TunnelVerbsTest : public LibraryVerbsFixture {
protected:
    void SetUp() override {
        LibraryVerbsFixture::SetUp();
        knownHosts_ = home_ + QStringLiteral("/known_hosts");
        // Opening for writing creates an empty file, so no host key is known until a test calls
        // trustHostKey().
        QFile(knownHosts_).open(QIODevice::WriteOnly);
        KnownHosts::setPathOverride(knownHosts_);
        hex_ = keygenHex(QString::fromStdString(sshd_.get("host_ed25519")));
        // Later tests cut this digest short and convert it, so a key that could not be read must
        // stop the test here.
        ASSERT_EQ(hex_.size(), 64);
    }
    void TearDown() override {
        // The opener and the path override are static and would outlive this test, so both are
        // reset for the next one.
        LibraryVerbsTesting::setTunnelOpener({});
        KnownHosts::setPathOverride(std::nullopt);
        // The ids of the keychain items come from the tunnels still in the library, so the items
        // are deleted before the base class tears the library down.
        for (const SSHTunnel* t : context->fetch<SSHTunnel>()) {
            KeychainStore::deleteItem(t->id(), Slot::secret);
            KeychainStore::deleteItem(t->id(), Slot::passphrase);
        }
        LibraryVerbsFixture::TearDown();
    }
    // Fills in the peer's address and user only for fields the request lacks. A field that is
    // present stays as sent, even when it is empty, zero or null, which lets a test send a bad
    // host or a null port. The request is a copy, so the caller's own is unchanged.
    Json create(Json request, const std::optional<ControlCaller>& as = std::nullopt) {
        request["cmd"] = "tunnel.create";
        if (!request.contains("host")) request["host"] = sshd_.get("host");
        if (!request.contains("port")) request["port"] = bastionPort();
        if (!request.contains("username")) request["username"] = sshd_.get("user");
        return send(request, as);
    }
    // Matches the exact spelling, case included, and returns null when there is none, which tests
    // use to show that nothing was created.
    SSHTunnel* tunnelNamed(const QString& name) {
        for (SSHTunnel* t : context->fetch<SSHTunnel>())
            if (t->name() == name) return t;
        return nullptr;
    }
    // Inserts a password tunnel without going through the verb: no request rules, no probe and no
    // keychain item. The caller saves the context.
    SSHTunnel* tunnel(const QString& name, const QString& user = {}, qint64 port = 22) {
        auto* t = new SSHTunnel(name, QStringLiteral("bastion.example"), port, user, SSHTunnelAuth::password, 0);
        context->insert(t);
        return t;
    }
    // How often sshd logged the line: "Connection from" for every connection it saw.
    int logged(const QByteArray& line = "Connection from 127.0.0.1") const {
        QFile log(QString::fromStdString(sshd_.get("log")));
        // -1 marks a log that could not be opened, as 0 is a valid count. The log is shared with
        // other tests, so a count means something only against one taken earlier.
        if (!log.open(QIODevice::ReadOnly)) return -1;
        return int(log.readAll().count(line));
    }
    // Connections the probe made: counted at a relay of this test's own, since other tests sign in
    // to the same sshd at the same time.
    int logins() const { return relay_.connections(); }
    int bastionPort() const { return relay_.port(); }
    // Lists the peer's ed25519 key for its address in the known_hosts file.
    void trustHostKey() {
        QFile pub(QString::fromStdString(sshd_.get("host_ed25519")));
        ASSERT_TRUE(pub.open(QIODevice::ReadOnly));
        QFile known(knownHosts_);
        ASSERT_TRUE(known.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The entry takes the form [host]:port, which known_hosts uses for ports other than 22.
        // The port is the relay's, since that is the one the client connects to, while the key is
        // the sshd's own. The public key file supplies the key type, the key and the line end.
        known.write("[" + QByteArray::fromStdString(sshd_.get("host")) + "]:" + QByteArray::number(bastionPort()) +
                    " " + pub.readAll());
    }

    const orveltest::Peer sshd_ = orveltest::requirePeer("sshd");
    // Built from sshd_, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    orveltest::TcpRelay relay_{sshd_.get("host"), sshd_.port()};
    QString knownHosts_;
    // The peer's ed25519 host key as 64 hex digits, the form in which a pinned key is stored.
    QString hex_;
};

}  // namespace

TEST_F(TunnelVerbsTest, ListShowsTunnelsWithoutSecrets) {
    // An empty library gives an empty array, not a missing field.
    EXPECT_EQ(send({{"cmd", "tunnel.list"}}).dump(), R"({"ok":true,"tunnels":[]})");
    // Inserted as beta, Alpha, alpha2 and expected back as Alpha, alpha2, beta, so the list is
    // ordered by name and not by insertion.
    tunnel(QStringLiteral("beta"), QStringLiteral("deploy"));
    SSHTunnel* alpha = tunnel(QStringLiteral("Alpha"), QStringLiteral("deploy"), 2222);
    tunnel(QStringLiteral("alpha2"));
    alpha->setPinnedHostKeySHA256(hex_);
    ASSERT_FALSE(context->save());
    ASSERT_TRUE(
        KeychainStore::save(QStringLiteral("tunnel-secret"), alpha->id(), Slot::secret, KeychainStore::Scope::synced));

    // A secret item deleted behind the library's back reads as no secret.
    SSHTunnel* beta = tunnelNamed(QStringLiteral("beta"));
    ASSERT_TRUE(
        KeychainStore::save(QStringLiteral("beta-secret"), beta->id(), Slot::secret, KeychainStore::Scope::synced));
    ASSERT_TRUE(KeychainStore::deleteItem(beta->id(), Slot::secret));

    const Json reply = send({{"cmd", "tunnel.list"}});
    ASSERT_EQ(reply.at("tunnels").size(), 3u);
    EXPECT_EQ(reply.at("tunnels").at(2).at("name"), "beta");
    EXPECT_EQ(reply.at("tunnels").at(2).at("hasSecret"), false);
    // The exact text pins down the whole set of fields, so a field added to the listing fails here
    // until someone decides that it may be shown.
    EXPECT_EQ(
        reply.at("tunnels").at(0).dump(),
        R"({"auth":"password","endpoint":"deploy@bastion.example:2222","hasSecret":true,"host":"bastion.example","name":"Alpha","pinned":true,"port":2222,"usedBy":0,"username":"deploy"})");
    // The endpoint leaves out what adds nothing: alpha2 has no user and port 22, so only the host
    // remains, while beta keeps its user and Alpha also its port 2222.
    EXPECT_EQ(reply.at("tunnels").at(1).at("endpoint"), "bastion.example");
    EXPECT_EQ(reply.at("tunnels").at(1).at("hasSecret"), false);
    EXPECT_EQ(reply.at("tunnels").at(2).at("endpoint"), "deploy@bastion.example");
    // The whole reply is searched, not single fields. A secret shows only as hasSecret and a
    // pinned key only as pinned.
    EXPECT_EQ(reply.dump().find("tunnel-secret"), std::string::npos);
    EXPECT_EQ(reply.dump().find(hex_.toStdString()), std::string::npos);
}

TEST_F(TunnelVerbsTest, CreateChecksTheRequestBeforeAnyContact) {
    // Read again after the rejected requests and the unpinned creates, to prove that none of them
    // reached the relay.
    const int before = logins();
    struct Row {
        Json request;
        std::string error;
        std::string hint = "";
    };
    // The ports 0 and 65536 sit just outside the range. One row has both a stray passphrase and a
    // bad fingerprint and expects the passphrase error, which fixes the order of the checks. The
    // colon form holds 16 bytes, and the cut digests hold 62 digits, or 31 bytes, one short in hex
    // and in base64 alike. Rows without a hint expect none in the reply.
    const Row rows[] = {
        {{{"name", "t"}, {"port", 0}}, "port must be 1-65535"},
        {{{"name", "t"}, {"port", 65536}}, "port must be 1-65535"},
        {{{"name", "t"}, {"auth", "PrivateKey"}}, "unknown auth 'PrivateKey'; expected one of: password, privateKey"},
        {{{"name", "t"}, {"auth", ""}}, "unknown auth ''; expected one of: password, privateKey"},
        {{{"name", "t"}, {"password", "p"}, {"passphrase", "x"}, {"fingerprint", "nonsense"}},
         "passphrase only applies to privateKey auth, not password"},
        {{{"name", "t"}, {"fingerprint", "16:27:ac:a5:76:28:2d:36:63:1b:56:4d:eb:df:a6:48"}},
         "fingerprint is not a SHA-256 fingerprint",
         badFingerprintHint},
        {{{"name", "t"}, {"fingerprint", hex_.left(62).toStdString()}},
         "fingerprint is not a SHA-256 fingerprint",
         badFingerprintHint},
        {{{"name", "t"}, {"fingerprint", "SHA256:" + base64Of(hex_.left(62)).toStdString()}},
         "fingerprint is not a SHA-256 fingerprint",
         badFingerprintHint},
        {{{"name", " "}}, "missing name"},
        {{{"name", "t"}, {"host", ""}}, "missing host"},
    };
    for (const Row& row : rows) {
        const Json reply = create(row.request);
        SCOPED_TRACE(row.request.dump());
        EXPECT_EQ(reply.value("error", ""), row.error);
        EXPECT_EQ(reply.value("hint", ""), row.hint);
    }
    // A rejected request must leave neither a tunnel nor a keychain item behind.
    EXPECT_TRUE(context->fetch<SSHTunnel>().isEmpty());
    EXPECT_TRUE(backend_->takeStored().isEmpty());

    // No fingerprint (or blanks only): created unpinned without contacting the bastion.
    for (const char* fingerprint : {"", "   "}) {
        // The length of the fingerprint keeps the names apart: plain0 for the empty one and plain3
        // for the three blanks.
        const std::string name = std::string("plain") + std::to_string(std::strlen(fingerprint));
        const Json reply = create({{"name", name}, {"password", "pw"}, {"fingerprint", fingerprint}});
        ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
        EXPECT_EQ(reply.at("tunnel").at("pinned"), false);
    }
    EXPECT_EQ(logins(), before);
    EXPECT_EQ(tunnelNamed(QStringLiteral("plain0"))->port(), bastionPort());
    const SSHTunnel* three = nullptr;
    // A null port counts as not given and becomes 22, because create() leaves a field that is
    // present alone.
    ASSERT_EQ(create({{"name", "third"}, {"port", nullptr}}).value("ok", false), true);
    three = tunnelNamed(QStringLiteral("third"));
    EXPECT_EQ(three->port(), 22);
    // The colour follows the number of tunnels already there: plain0 and plain3 exist, so the
    // third gets index 2 and the fourth index 3.
    EXPECT_EQ(three->colorIndex(), 2);
    ASSERT_EQ(create({{"name", "fourth"}}).value("ok", false), true);
    EXPECT_EQ(tunnelNamed(QStringLiteral("fourth"))->colorIndex(), 3);

    // tunnel.create is recorded under the name it was sent.
    bool recorded = false;
    for (const AgentAuditEntry* e : context->fetch<AgentAuditEntry>())
        recorded |= e->command() == QLatin1String("tunnel.create") && e->connectionName() == QLatin1String("fourth");
    EXPECT_TRUE(recorded);

    // Called only to drop the accounts noted so far, so that what follows starts from an empty
    // list.
    backend_->takeStored();
    // Names are compared without regard to case, so PLAIN0 collides with plain0, and the error
    // repeats the name as it was sent.
    EXPECT_EQ(create({{"name", "PLAIN0"}, {"password", "pw"}}).value("error", ""),
              "a tunnel named 'PLAIN0' already exists");
    expectNoItemsLeft();
    // A password's item may sync.
    EXPECT_TRUE(backend_->wasSynced(KeychainStore::account(tunnelNamed(QStringLiteral("plain0"))->id(), Slot::secret)));
}

TEST_F(TunnelVerbsTest, AFingerprintIsPinnedOnlyWhenTheBastionPresentsIt) {
    DefaultsSuite& prefs = OrvelPreferences::shared().defaults();
    // Debug logging and every category are switched on, so that the journal searched at the end
    // holds as much as the app can log.
    ASSERT_TRUE(prefs.setBool(QStringLiteral("debugLogging"), true));
    for (const LogCategory category : LogCategories::allCases())
        ASSERT_TRUE(prefs.setBool(LogCategories::switchKey(category), true));
    orveltest::JournalSink sink;
    const std::string password = sshd_.get("password");
    const QString base64 = base64Of(hex_);
    // Three spellings of one digest: base64 without padding, a lower-case prefix with the padding
    // sign, and hex pairs split by colons. All must end up stored as the same 64 hex digits.
    const std::string forms[] = {"SHA256:" + base64.toStdString(), "sha256:" + base64.toStdString() + "=",
                                 colonHex(hex_).toStdString()};
    int n = 0;
    for (const std::string& fingerprint : forms) {
        const std::string name = "pinned" + std::to_string(++n);
        const int before = logins();
        const Json reply = create({{"name", name}, {"password", password}, {"fingerprint", fingerprint}});
        ASSERT_EQ(reply.value("ok", false), true) << fingerprint << reply.dump();
        EXPECT_EQ(reply.at("tunnel").at("pinned"), true);
        EXPECT_EQ(tunnelNamed(QString::fromStdString(name))->pinnedHostKeySHA256(), hex_);
        // One create with a fingerprint makes exactly one connection. The known_hosts file is
        // still empty here, so the match with the fingerprint is enough to accept the key.
        EXPECT_EQ(logins(), before + 1);
    }

    // Another key: nothing is created, and the reply names what the bastion presented.
    backend_->takeStored();
    const QString other = otherKey(hex_);
    Json reply = create({{"name", "wrong"}, {"password", password}, {"fingerprint", other.toStdString()}});
    // The request sent plain hex, yet the error shows both keys in the form ssh prints, so the two
    // can be compared by eye.
    EXPECT_EQ(reply.value("error", ""), "the bastion presented SHA256:" + base64.toStdString() +
                                            ", not SHA256:" + base64Of(other).toStdString() + "; nothing was created");
    EXPECT_EQ(reply.value("presented", ""), "SHA256:" + base64.toStdString());
    EXPECT_FALSE(tunnelNamed(QStringLiteral("wrong")));
    EXPECT_TRUE(backend_->takeStored().isEmpty());

    // With the key known, the login itself is tried: a wrong password creates nothing.
    trustHostKey();
    reply = create({{"name", "badpw"}, {"password", "not the password"}, {"fingerprint", hex_.toStdString()}});
    // rfind with position 0 tests for a prefix only. What follows "tunnel: " is left open, as it
    // is the text of the failed login.
    EXPECT_EQ(reply.value("error", "").rfind("tunnel: ", 0), 0u) << reply.dump();
    EXPECT_FALSE(tunnelNamed(QStringLiteral("badpw")));

    for (const QByteArray& r : replies_) {
        EXPECT_FALSE(r.contains(QByteArray::fromStdString(password))) << r.toStdString();
        // Replies may name a key in its base64 form, as the mismatch above does, but the stored
        // hex form must not appear.
        EXPECT_FALSE(r.contains(hex_.toLatin1())) << r.toStdString();
    }
    const QStringList journal = sink.messages();
    for (const QString& line : journal) {
        EXPECT_FALSE(line.contains(QString::fromStdString(password))) << line.toStdString();
        EXPECT_FALSE(line.contains(hex_)) << line.toStdString();
    }
    // The switches are removed rather than set to false, which leaves the preferences without a
    // stored value.
    prefs.remove(QStringLiteral("debugLogging"));
    for (const LogCategory category : LogCategories::allCases()) prefs.remove(LogCategories::switchKey(category));
}

TEST_F(TunnelVerbsTest, AKeyFileSignsInAndStaysOnThisDevice) {
    // Outside ~/.ssh, which automation may never read.
    ASSERT_TRUE(QDir().mkpath(home_ + QStringLiteral("/keys")));
    QFile::copy(QString::fromStdString(sshd_.get("key")), home_ + QStringLiteral("/keys/id_ed25519"));
    QFile::setPermissions(home_ + QStringLiteral("/keys/id_ed25519"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    trustHostKey();
    // One second of slack, so that an entry whose time is rounded down still falls inside the
    // period searched.
    const QDateTime since = QDateTime::currentDateTimeUtc().addSecs(-1);
    // Taken before the create, because the sshd log also holds the sign-ins of other tests.
    const int keyLogins = logged("Accepted publickey for " + QByteArray::fromStdString(sshd_.get("user")));
    const int before = logins();
    const Json reply = create({{"name", "keyed"},
                               {"auth", "privateKey"},
                               {"secret", "~/keys/id_ed25519"},
                               {"passphrase", sshd_.get("passphrase")},
                               {"fingerprint", hex_.toStdString()}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.at("tunnel").at("hasSecret"), true);
    // The probe read the key from the file and signed in with it, under the request's caller tag.
    EXPECT_EQ(logins(), before + 1);
    // At least one more, not exactly one: another test may sign in with a key at the same moment.
    // The relay's count above can be exact because it belongs to this test.
    EXPECT_GE(logged("Accepted publickey for " + QByteArray::fromStdString(sshd_.get("user"))), keyLogins + 1);
    // The relay's port picks out the log lines of this test's own connection.
    const QList<ConnectionLog::Entry> lines =
        orveltest::connectionLogLines(QStringLiteral("127.0.0.1:%1").arg(bastionPort()), since);
    ASSERT_FALSE(lines.isEmpty());
    for (const ConnectionLog::Entry& line : lines)
        EXPECT_TRUE(line.caller && line.caller->startsWith(QLatin1String("socat")))
            << line.caller.value_or(QString()).toStdString();
    const SSHTunnel* keyed = tunnelNamed(QStringLiteral("keyed"));
    ASSERT_TRUE(keyed);
    // The item holds the place of the key file, not the key, with the tilde of the request
    // expanded to the home folder.
    EXPECT_EQ(item(keyed->id(), Slot::secret), QStringLiteral("file://") + home_ + QStringLiteral("/keys/id_ed25519"));
    // A path means something on this computer only, so neither it nor the passphrase that goes
    // with it may sync, unlike the password item of an unpinned tunnel.
    EXPECT_FALSE(backend_->wasSynced(KeychainStore::account(keyed->id(), Slot::secret)));
    EXPECT_FALSE(backend_->wasSynced(KeychainStore::account(keyed->id(), Slot::passphrase)));

    for (const QByteArray& r : replies_) {
        EXPECT_FALSE(r.contains(QByteArray::fromStdString(sshd_.get("passphrase")))) << r.toStdString();
        EXPECT_FALSE(r.contains("file://")) << r.toStdString();
    }

    // The same kind of request from a network caller is refused, since the path would name a file
    // on this computer and not on the caller's. The file is in ~/.ssh, so the expected text also
    // shows that the caller is judged before the folder.
    EXPECT_EQ(create({{"name", "far"}, {"auth", "privateKey"}, {"secret", "~/.ssh/id_ed25519"}},
                     caller(QStringLiteral("net"), AgentSource::network, true, true))
                  .value("error", ""),
              "a key file can only be named by a client on this computer; send the key itself");
}

// Two clients making one name at once: both write their items, one insert wins, and the loser's
// items are deleted again.
TEST_F(TunnelVerbsTest, TwoCreatesOfOneNameLeaveOneTunnelAndItsItems) {
    backend_->takeStored();
    // No fingerprint is given, so the bastion is not contacted and the two requests race only over
    // the name.
    Json request = {{"cmd", "tunnel.create"}, {"name", "twin"}, {"host", "bastion.example"}, {"password", "pw"}};
    const std::vector<Json> replies = sendAll({request, request});
    int made = 0;
    for (const Json& reply : replies) {
        if (reply.value("ok", false))
            ++made;
        else
            EXPECT_EQ(reply.value("error", ""), "a tunnel named 'twin' already exists") << reply.dump();
    }
    EXPECT_EQ(made, 1);
    ASSERT_EQ(context->fetch<SSHTunnel>().size(), 1);
    // The account of the surviving tunnel, against which the written items are compared below.
    const QString kept = KeychainStore::account(context->fetch<SSHTunnel>().first()->id(), Slot::secret);
    const QStringList written = backend_->takeStored();
    // Two items, one per request, show that the loser had written its own before its insert
    // failed. A count of 1 would mean that the race never got that far.
    EXPECT_EQ(written.size(), 2);
    LibsecretBackend real;
    // Compares two yes-or-no answers for each account: it must exist in the keyring exactly when
    // it belongs to the surviving tunnel. That catches a leftover item of the loser as well as a
    // lost item of the winner.
    for (const QString& account : written)
        EXPECT_EQ(real.exists(account) == SecretBackend::Status::ok, account == kept) << account.toStdString();
}

// An open that succeeds without naming the key it saw never pins the caller's fingerprint.
TEST_F(TunnelVerbsTest, AnOpenWithoutAHostKeyCreatesNothing) {
    // Stands in for the real open and reports success with nothing but a handle set, so no host
    // key is named and no connection is made. TearDown removes it.
    LibraryVerbsTesting::setTunnelOpener([](const SSHTunnelPool::Config&, const std::optional<QString>&) {
        SSHTunnelPool::Opened opened;
        opened.handle = 0;
        return SSHTunnelPool::Result(opened);
    });
    const Json reply = create({{"name", "blind"}, {"password", "pw"}, {"fingerprint", hex_.toStdString()}});
    EXPECT_EQ(reply.value("error", ""), "tunnel: the bastion did not report its host key; nothing was created");
    EXPECT_TRUE(context->fetch<SSHTunnel>().isEmpty());
    // The password was sent with the request, so this shows that the probe comes before the
    // keychain write.
    EXPECT_TRUE(backend_->takeStored().isEmpty());
}

TEST_F(TunnelVerbsTest, ConnectionTunnelRoutesThroughOneOrNone) {
    Workspace* prod = workspace(QStringLiteral("Prod"));
    SSHTunnel* a = tunnel(QStringLiteral("A"));
    tunnel(QStringLiteral("B"));
    auto* db = new Connection(QUuid::createUuid(), QStringLiteral("db"), QString(), ConnectionKind::postgres, false,
                              QString(), prod, nullptr);
    context->insert(db);
    ASSERT_FALSE(context->save());

    // "none" is a reserved word in any case. The connection has no tunnel yet, so nothing changes
    // and the reply carries neither previousTunnel nor workspace.
    EXPECT_EQ(send({{"cmd", "connection.tunnel"}, {"connection", "db"}, {"tunnel", "NONE"}}).dump(),
              R"({"changed":false,"connection":"db","ok":true,"tunnel":""})");
    // The name is matched without regard to case, and the reply gives it as stored: "a" finds "A".
    EXPECT_EQ(send({{"cmd", "connection.tunnel"}, {"connection", "db"}, {"tunnel", "a"}}).dump(),
              R"({"changed":true,"connection":"db","ok":true,"previousTunnel":"","tunnel":"A","workspace":"Prod"})");
    EXPECT_EQ(db->tunnel(), a);
    // The connection may also be given as name, and blanks around the tunnel's name are ignored.
    // It is the tunnel already in use, so changed is false.
    EXPECT_EQ(send({{"cmd", "connection.tunnel"}, {"name", "DB"}, {"tunnel", " a "}}).dump(),
              R"({"changed":false,"connection":"db","ok":true,"tunnel":"A"})");
    EXPECT_EQ(send({{"cmd", "connection.tunnel"}, {"connection", "db"}, {"tunnel", "B"}}).dump(),
              R"({"changed":true,"connection":"db","ok":true,"previousTunnel":"A","tunnel":"B","workspace":"Prod"})");
    EXPECT_EQ(error({{"cmd", "connection.tunnel"}, {"connection", "db"}, {"tunnel", "nope"}}),
              "no tunnel named 'nope'; see tunnel.list");
    // The unknown name above must leave the earlier choice in place.
    EXPECT_EQ(db->tunnel()->name(), QStringLiteral("B"));
    // Leaving the tunnel out means the same as none: B is reported as the previous one and the
    // connection goes direct.
    EXPECT_EQ(send({{"cmd", "connection.tunnel"}, {"connection", "db"}}).at("previousTunnel"), "B");
    EXPECT_FALSE(db->tunnel());
    EXPECT_EQ(error({{"cmd", "connection.tunnel"}, {"tunnel", "A"}}), "missing connection");

    // connection.tunnel is recorded with its tunnel as the label; tunnel.list is not recorded.
    send({{"cmd", "tunnel.list"}});
    QStringList routed;
    for (const AgentAuditEntry* e : context->fetch<AgentAuditEntry>()) {
        EXPECT_NE(e->command(), QStringLiteral("tunnel.list"));
        // The audit entry keeps the connection's name and the tunnel's name in separate fields,
        // the tunnel in path(). Several entries match, so the names are collected and B only has
        // to be among them.
        if (e->command() == QLatin1String("connection.tunnel") && e->connectionName() == QLatin1String("db"))
            routed.append(e->path());
    }
    EXPECT_TRUE(routed.contains(QStringLiteral("B"))) << routed.join(u',').toStdString();
}

}  // namespace tunnel_verbs_test

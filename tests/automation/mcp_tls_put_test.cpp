// A network client publishes its own files as it meets the feature: curl over the MCP server's
// TLS listener stages a small tree, then orvel_put uploads it from the stage to the sshd peer (an
// SFTP connection whose password is in the keyring peer); without recursive the planner refuses.

#include "../connect/SshOpen.h"
#include "../library/store_support.h"
#include "automation/endpoints/mcp/MCPServer.h"
#include "automation/endpoints/mcp/NetworkClientAuth.h"
#include "automation/endpoints/mcp/ServerTLSIdentity.h"
#include "automation/endpoints/mcp/ServerTLSIdentityTesting.h"
#include "common/prefs/DefaultsSuite.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/ServerUser.h"
#include "security/KeychainStore.h"
#include "support/LoopbackPort.h"
#include "support/Peers.h"
#include "support/TestEnv.h"
#include "tls_client_tools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

namespace mcp_tls_put_test {

namespace {

using namespace tls_client_tools;
using Slot = KeychainStore::Slot;

// A file that cannot be opened comes back as the text <missing>, so comparing it with the expected
// bytes fails with a readable value and is not mistaken for an empty upload.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

// Setup order matters: the records are saved first, then the secrets are stored under the records'
// ids, and only then does the server start. The refused upload runs before the accepted one, so
// the empty target proves that the refusal wrote nothing.
TEST(MCPTlsPut, ANetworkClientUploadsAStagedTreeOnlyWhenRecursive) {
    orveltest::useTestKeyring();
    KeychainStore::setBackend(nullptr);
    const orveltest::Peer sshd = orveltest::requirePeer("sshd");
    auto container = storetest::open(storetest::tempStorePath(QStringLiteral("mcp-tls-put")));
    ModelContext* context = container->mainContext();

    // The credential record carries the user name only. The password goes to the keyring further
    // down, under this record's id.
    auto* login = new Credential(QStringLiteral("tester"), CredentialType::usernamePassword,
                                 QString::fromStdString(sshd.get("user")), QString(), 0);
    context->insert(login);
    auto* box = new Connection(QUuid::createUuid(), QStringLiteral("box"), QString(), ConnectionKind::sftp, false,
                               QString(), nullptr, login);
    // fields is a local copy, so the host, port and pin take effect only once setFields hands the
    // whole set back.
    ConnectionFields fields = box->fields();
    fields.host = QString::fromStdString(sshd.get("host"));
    fields.port = sshd.port();
    // The pin is computed from the peer's own ed25519 host key before connecting, because no user
    // is present to confirm an unknown host.
    fields.pinnedCertSHA256 =
        QString::fromLatin1(sshopen::hostKeyPin(QString::fromStdString(sshd.get("host_ed25519"))));
    box->setFields(fields);
    context->insert(box);
    auto* remote = new ServerUser(QStringLiteral("ci runner"), true, false, false);
    context->insert(remote);
    // save() yields a value that tests true on failure, hence the negative assertion.
    ASSERT_FALSE(context->save());
    const QString token = QStringLiteral("token-of-ci-runner-") + QUuid::createUuid().toString(QUuid::Id128);
    ASSERT_TRUE(KeychainStore::save(QString::fromStdString(sshd.get("password")), login->id(), Slot::secret,
                                    KeychainStore::Scope::synced));
    ASSERT_TRUE(KeychainStore::save(token, remote->id(), Slot::secret, KeychainStore::Scope::thisDevice));
    // Permission to upload is kept outside the ServerUser record, in a preference list keyed by
    // client id; that is why cleanup removes the key separately.
    ASSERT_TRUE(NetworkClientAuth::setClientListed(NetworkClientAuth::uploadClientsKey, true, remote->id()));

    // A folder the sshd user may write into, read here directly.
    const QString target =
        QStringLiteral("/tmp/orvel-tls-put-%1-%2").arg(getpid()).arg(QUuid::createUuid().toString(QUuid::Id128));
    // The process id and a fresh UUID keep parallel runs apart. The mode is set in a second step
    // because the umask would trim it at creation, and the sshd user may be another account.
    ASSERT_TRUE(QDir().mkpath(target));
    ::chmod(QFile::encodeName(target).constData(), 0777);

    MCPServer::Options options;
    options.sessionStore =
        std::optional<QString>(QString::fromStdString(orveltest::testHome()) + QStringLiteral("/put-sessions.json"));
    std::shared_ptr<MCPServer> server = MCPServer::make(container.get(), QStringLiteral("local-token-unused"), options);
    const int port = orveltest::quietLoopbackPort();
    // The two ports are picked independently and could coincide, so the second is drawn again
    // until it differs.
    int tlsPort = port;
    while (tlsPort == port) tlsPort = orveltest::quietLoopbackPort();
    // The callback holds its own reference to the flag, so a late report, possibly from another
    // thread, still has somewhere valid to write.
    auto failed = std::make_shared<std::atomic<bool>>(false);
    server->start(port, tlsPort, true, [failed](const MCPServer::StartResult& r) {
        if (r.kind == MCPServer::StartResult::Kind::failed) *failed = true;
    });
    // The wait ends on success or on failure; the next assertion tells which, so a failed start
    // does not use up the full minute.
    ASSERT_TRUE(eventually([&] { return server->boundNetworkPort() != 0 || *failed; }, 60s));
    ASSERT_FALSE(*failed);

    const TLSClient client{tlsPort};
    ASSERT_EQ(client.initialize(token, "publisher"), 200);
    const Json created = client.tool(token, "orvel_stage_create", {{"name", "release"}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    const std::string stage = created["stage"].get<std::string>();
    const QByteArray top = "top level\n";
    // This is 70004 bytes: 70000 letters plus the four of the ending. Its path has two folder
    // levels, so the upload must create both a and a/b.
    const QByteArray deep = QByteArray(70000, 'd') + "\nend";
    const Json put = client.tool(
        token, "orvel_stage_put",
        {{"stage", stage},
         {"files", Json::array({Json{{"path", "top.txt"}, {"data", top.toBase64().toStdString()}},
                                Json{{"path", "a/b/deep.txt"}, {"data", deep.toBase64().toStdString()}}})}});
    ASSERT_EQ(put["ok"], true) << put.dump();

    // Without recursive the stage is a folder the planner will not walk; nothing is uploaded.
    const Json flat = client.tool(token, "orvel_put",
                                  {{"connection", "box"}, {"localPath", stage}, {"remotePath", target.toStdString()}});
    EXPECT_EQ(flat["ok"], false) << flat.dump();
    // The staging folder's name is the stage reference without its first six characters, in upper
    // case.
    const QString id = QString::fromStdString(stage).mid(6).toUpper();
    // Only the end of the message is compared, since the path before /Staging/ depends on where
    // the run keeps its data.
    EXPECT_TRUE(QString::fromStdString(flat.value("error", ""))
                    .endsWith(QStringLiteral("/Staging/") + id + QStringLiteral(" is a directory; pass recursive")))
        << flat.dump();
    EXPECT_TRUE(QDir(target).isEmpty());

    const Json tree = client.tool(
        token, "orvel_put",
        {{"connection", "box"}, {"localPath", stage}, {"remotePath", target.toStdString()}, {"recursive", true}});
    EXPECT_EQ(tree["ok"], true) << tree.dump();
    EXPECT_EQ(tree["files"], 2) << tree.dump();
    // 10 bytes for top.txt and 70004 for deep.txt make 70014.
    EXPECT_EQ(tree["bytes"], top.size() + deep.size());
    EXPECT_EQ(readFile(target + QStringLiteral("/top.txt")), top);
    EXPECT_EQ(readFile(target + QStringLiteral("/a/b/deep.txt")), deep);

    // The server stops before the secrets and the preference it relies on are removed.
    server->stop();
    // Best effort: what the sshd user made may not be ours to remove.
    QDir(target).removeRecursively();
    KeychainStore::deleteItem(login->id(), Slot::secret);
    KeychainStore::deleteItem(remote->id(), Slot::secret);
    KeychainStore::deleteItem(serverTLSIdentityAccount(), Slot::secret);
    KeychainStore::deleteItem(serverTLSIdentityAccount(), Slot::passphrase);
    // The identity is also held in process memory, so deleting its two keyring items would not be
    // enough for a later test to start without one.
    ServerTLSIdentityTesting::forgetCachedIdentity();
    appGroupDefaults().remove(NetworkClientAuth::uploadClientsKey);
}

}  // namespace mcp_tls_put_test

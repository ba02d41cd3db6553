// The SMB backend against the smbd peer: sign-in, the share's root, a file's round trip, a
// rename and a removal, and the connection test of the kind over this backend.
#include "CorePeerSupport.h"
#include "connect/engines/ConnectorEngine.h"
#include "files/backends/RemoteFileBackendEngine.h"
#include "files/backends/SMBFileBackend.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

namespace smb_backend_test {

using corepeer::awaitValue;
using corepeer::peerText;

class SMBBackend : public ::testing::Test {
protected:
    // Builds a fresh request on each call, so a test can alter one field of its copy without
    // touching another's.
    ConnectorRequest request() const {
        ConnectorRequest r;
        r.kind = ConnectionKind::smb;
        r.fields.host = peerText(smbd_, "host");
        r.fields.port = smbd_.port();
        r.fields.share = peerText(smbd_, "share");
        r.identity = peerText(smbd_, "user");
        r.secret = peerText(smbd_, "password");
        r.timeoutSeconds = 30;
        return r;
    }

    const orveltest::Peer smbd_ = orveltest::requirePeer("smbd");
    std::shared_ptr<RemoteFileBackend> backend_ = std::make_shared<SMBFileBackend>();
};

// The peer's "files" entry is the share's folder on the local disk. Each change made over SMB is
// checked there as well, so a success answer with nothing behind it would fail the test.
TEST_F(SMBBackend, ListsTheShareAndRoundTripsAFile) {
    // A folder and a file of this test's own on the share.
    const QString share = peerText(smbd_, "files");
    // Ten hex digits of a new UUID, without braces or dashes, keep the names apart from what other
    // runs may have left on the share.
    const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(10);
    const QString folder = QStringLiteral("dir-") + tag;
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    // The body is 20 bytes of text and the 10 of the tag, 30 in all. The upload's byte count and
    // the listed size are both compared with that.
    const QByteArray body = "the quick brown fox\n" + tag.toUtf8();
    const QString source = local.filePath(QStringLiteral("up.txt"));
    {
        // The file closes at the end of this block, which flushes it. Without that, the upload
        // could read a file that is still empty.
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body);
    }

    const RemoteConnectOutcome o = awaitValue(backend_->connect(request()));
    // Stops the test on failure, since the steps below need the session.
    ASSERT_EQ(o.kind, RemoteConnectOutcome::Kind::connected)
        << o.message.toStdString() << " " << o.hint.value_or("").toStdString();
    const std::shared_ptr<RemoteSession> s = o.session;
    EXPECT_EQ(awaitValue(backend_->makeDirectory(s, QStringLiteral("/") + folder)), RemoteOpResult::success());
    EXPECT_TRUE(QFileInfo(share + u'/' + folder).isDir());
    // Starts with a slash, so the same text serves as the path on the share and, put after the
    // share's folder, as the path on disk.
    const QString remote = QStringLiteral("/file-") + tag + QStringLiteral(".txt");
    const RemoteOpResult up = awaitValue(backend_->upload(s, source, remote));
    ASSERT_TRUE(up.succeeded) << up.message.toStdString();
    EXPECT_EQ(up.bytes, body.size());
    EXPECT_TRUE(QFileInfo::exists(share + remote));

    const RemoteListing root = awaitValue(backend_->list(s, QStringLiteral("/"), std::nullopt));
    ASSERT_TRUE(root.succeeded()) << root.errorMessage.value_or("").toStdString();
    bool sawFolder = false, sawFile = false, filesBegan = false;
    // Entries of other runs may be listed too, so the loop checks rules that hold for each entry
    // and merely looks for its own two. A folder met after filesBegan is set breaks the order:
    // folder, folder, file passes, while folder, file, folder fails.
    for (const RemoteEntry& e : root.entries) {
        EXPECT_EQ(e.path, QStringLiteral("/") + e.name);
        if (e.isDirectory) {
            EXPECT_EQ(e.size, -1) << e.name.toStdString();
            EXPECT_FALSE(filesBegan) << "folders come first";
        } else {
            filesBegan = true;
        }
        sawFolder = sawFolder || (e.name == folder && e.isDirectory);
        // The name alone is not enough: the size must be the 30 bytes sent.
        sawFile = sawFile || (QStringLiteral("/") + e.name == remote && e.size == body.size());
    }
    EXPECT_TRUE(sawFolder);
    EXPECT_TRUE(sawFile);

    // Downloads to a second name, so the comparison cannot read the uploaded source by mistake.
    const QString back = local.filePath(QStringLiteral("down.txt"));
    const RemoteOpResult down = awaitValue(backend_->download(s, remote, back));
    ASSERT_TRUE(down.succeeded) << down.message.toStdString();
    QFile got(back);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), body);

    // The new path lies inside the folder made above, so this rename also moves the file between
    // directories.
    const QString renamed = QStringLiteral("/") + folder + QStringLiteral("/moved.txt");
    EXPECT_EQ(awaitValue(backend_->rename(s, remote, renamed)), RemoteOpResult::success());
    EXPECT_FALSE(QFileInfo::exists(share + remote));
    EXPECT_TRUE(QFileInfo::exists(share + renamed));
    // The file goes first, which leaves the folder empty for removeDirectory.
    EXPECT_EQ(awaitValue(backend_->remove(s, renamed)), RemoteOpResult::success());
    EXPECT_FALSE(QFileInfo::exists(share + renamed));
    EXPECT_EQ(awaitValue(backend_->removeDirectory(s, QStringLiteral("/") + folder)), RemoteOpResult::success());
    EXPECT_FALSE(QFileInfo::exists(share + u'/' + folder));
    // The file is already gone by now, yet the expected answer is the fixed refusal and not a
    // missing file error.
    EXPECT_EQ(awaitValue(backend_->setPermissions(s, renamed, 0600)),
              RemoteOpResult::failure(QStringLiteral("SMB cannot set permissions."), false));
    awaitValue(backend_->close(s).then([] { return true; }));
}

TEST_F(SMBBackend, TheConnectionTestOfTheKindRunsOverThisBackend) {
    // Registration comes before the lookup, which must then find an engine for the smb kind.
    RemoteFileBackendEngine::registerEngines();
    const std::shared_ptr<ConnectorEngine> engine = connectorEngine(ConnectionKind::smb);
    ASSERT_TRUE(engine);
    const ConnectionTestResult ok = awaitValue(engine->test(request()));
    EXPECT_TRUE(ok.success) << ok.message.toStdString() << " " << ok.hint.value_or("").toStdString();
    // Checks just the start and the end of the message; the text between them is left open.
    EXPECT_TRUE(ok.message.startsWith(QStringLiteral("Connected to SMB \u00B7 "))) << ok.message.toStdString();
    EXPECT_TRUE(ok.message.endsWith(QStringLiteral(" in files"))) << ok.message.toStdString();

    // The same request with one field changed, so the refusal can be put down to the password. The
    // wording of the refusal is not checked.
    ConnectorRequest wrong = request();
    wrong.secret = QStringLiteral("not-the-password");
    const ConnectionTestResult refused = awaitValue(engine->test(wrong));
    EXPECT_FALSE(refused.success);
}

}  // namespace smb_backend_test

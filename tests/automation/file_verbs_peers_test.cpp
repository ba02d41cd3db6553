// The file verbs where the pool and the stores show through: a paged S3 folder and the folder form
// of fs.mkdir on s3rver; on sshd a pooled session whose server went away, a refused password
// that pauses the pool, what reaches analytics, the logins sshd accepted and the change notes of
// fs.rm and fs.put.

#include "file_verbs_fixture.h"
#include "sshd_sessions.h"

#include "../files/backends/StoreBackendPeers.h"
#include "automation/pool/PoolAdmission.h"
#include "files/browser/RemoteChangeCenter.h"
#include "telemetry/analytics/ConnectionAnalyticsTarget.h"
#include "support/RecordingAnalytics.h"

#include <QSignalSpy>
#include <QTest>

namespace file_verbs_peers_test {

namespace {

using namespace library_verbs_fixture;

using Events = orveltest::RecordingAnalytics;

class FileVerbsPeers : public file_verbs_fixture::FileVerbsFixture {
protected:
    void SetUp() override {
        file_verbs_fixture::FileVerbsFixture::SetUp();
        AnalyticsSeam::install(events_);
    }
    void TearDown() override {
        AnalyticsSeam::install(nullptr);
        file_verbs_fixture::FileVerbsFixture::TearDown();
    }
    std::shared_ptr<Events> events_ = std::make_shared<Events>();
};

TEST_F(FileVerbsPeers, S3ListsTheFirstThousandOfAPagedFolderAndMakesFolderKeys) {
    const QString prefix = store_backend_peers::uniqueName(QStringLiteral("verbs-")) + QLatin1Char('/');
    Connection* bucket = s3(QStringLiteral("bucket"));
    ConnectionFields fields = bucket->fields();
    fields.prefix = prefix;
    bucket->setFields(fields);
    ASSERT_FALSE(context->save());
    for (int i = 0; i < 1001; ++i) write(local_ + QStringLiteral("/keys/k%1.txt").arg(i, 4, 10, QChar('0')), "v");
    // A thousand uploads and listings through s3rver take tens of seconds on a loaded machine.
    replyWaitSeconds = 240;
    const Json put = send({{"cmd", "fs.put"},
                           {"connection", "bucket"},
                           {"localPath", l("/keys")},
                           {"remotePath", prefix.toStdString()},
                           {"recursive", true}});
    ASSERT_EQ(put, Json({{"ok", true}, {"bytes", 1001}, {"files", 1001}}));

    // No path: the connection's start path, one page of 1,000.
    const Json listed = send({{"cmd", "fs.list"}, {"connection", "bucket"}});
    ASSERT_EQ(listed.value("ok", false), true) << listed.dump().substr(0, 300);
    EXPECT_EQ(listed["path"], prefix.toStdString());
    EXPECT_EQ(listed["entries"].size(), 1000u);
    EXPECT_EQ(listed["truncated"], true);
    const std::string modified = listed["entries"][0].value("modified", std::string());
    EXPECT_EQ(modified.size(), 20u) << modified;
    EXPECT_EQ(modified.back(), 'Z');

    const Json made =
        send({{"cmd", "fs.mkdir"}, {"connection", "bucket"}, {"path", QString(prefix + "a/b").toStdString()}});
    EXPECT_EQ(made, Json({{"ok", true}, {"path", QString(prefix + "a/b/").toStdString()}}));
    const Json stat =
        send({{"cmd", "fs.stat"}, {"connection", "bucket"}, {"path", QString(prefix + "a/b/").toStdString()}});
    EXPECT_EQ(stat.value("ok", false), true) << stat.dump();

    // S3 without a credential is not refused for it: the store decides.
    store(QStringLiteral("anonymous"), ConnectionKind::s3, fields, QString(), QString());
    const Json anonymous = send({{"cmd", "fs.list"}, {"connection", "anonymous"}});
    EXPECT_EQ(anonymous.value("error", std::string()).find("has no credential attached"), std::string::npos)
        << anonymous.dump().substr(0, 300);
}

TEST_F(FileVerbsPeers, ALostPooledSessionFailsOnceAndIsReplacedByANewLogin) {
    const qint64 mark = sshd_sessions::logMark(sshd_);
    // Two listings in a row: one login, one "Accepted" line in sshd's log.
    ASSERT_EQ(fs("fs.list", {{"path", r("")}}).value("ok", false), true);
    // A fresh lease reaches analytics with its connect time.
    QList<AnalyticsParameters> connected = events_->named(QStringLiteral("Connected"));
    ASSERT_EQ(connected.size(), 1);
    EXPECT_TRUE(connected.first().contains(QStringLiteral("ConnectSeconds")));
    EXPECT_EQ(connected.first().value(QStringLiteral("Trigger")), QStringLiteral("automation"));
    // A reused one without: "Connected" goes once a launch, so the ledger starts over as a new
    // launch's would, and the parked session's report is the one that goes.
    ConnectionAnalyticsLedger::shared().forgetAll();
    ASSERT_EQ(fs("fs.list", {{"path", r("")}}).value("ok", false), true);
    connected = events_->named(QStringLiteral("Connected"));
    ASSERT_EQ(connected.size(), 2);
    EXPECT_FALSE(connected.last().contains(QStringLiteral("ConnectSeconds")));
    EXPECT_EQ(connected.last().value(QStringLiteral("Trigger")), QStringLiteral("automation"));
    const std::set<int> ports = sshd_sessions::relayPorts(sshd_.port());
    ASSERT_EQ(ports.size(), 1u);
    const int first = *ports.begin();
    EXPECT_EQ(sshd_sessions::acceptedFrom(sshd_, first, mark), 1);

    // sshd goes away under the parked session: the next listing fails with the backend's text.
    ASSERT_TRUE(sshd_sessions::killServerSide(sshd_.port(), first));
    const Json lost = fs("fs.list", {{"path", r("")}});
    EXPECT_EQ(lost.value("ok", true), false) << lost.dump();
    EXPECT_FALSE(lost.value("error", std::string()).empty());
    EXPECT_TRUE(lost.contains("hint") && lost["hint"].is_string()) << lost.dump();
    EXPECT_EQ(relay_.connections(), 1);

    // Back again: the lost session was closed, not parked, so this is a new login.
    const Json again = fs("fs.list", {{"path", r("")}});
    EXPECT_EQ(again.value("ok", false), true) << again.dump();
    EXPECT_EQ(relay_.connections(), 2);
    const std::set<int> now = sshd_sessions::relayPorts(sshd_.port());
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(*now.begin(), first);
    EXPECT_EQ(sshd_sessions::acceptedFrom(sshd_, *now.begin(), mark), 1);
}

TEST_F(FileVerbsPeers, ARefusedPasswordPausesThePoolWithARetryTime) {
    Credential* wrong = credential(QStringLiteral("wrong"), QString::fromStdString(sshd_.get("user")),
                                   QStringLiteral("not-the-password"));
    sftp(QStringLiteral("refused"), wrong, prod_);
    ASSERT_FALSE(context->save());
    const Json first = send({{"cmd", "fs.list"}, {"connection", "refused"}, {"path", r("")}});
    EXPECT_EQ(first.value("ok", true), false) << first.dump();
    EXPECT_FALSE(first.contains("retryAfterSeconds")) << first.dump();
    EXPECT_EQ(events_->named(QStringLiteral("ConnectionFailed")).size(), 1);

    // The same credential again: held back without dialling, with the time left in whole seconds.
    const Json held = send({{"cmd", "fs.list"}, {"connection", "refused"}, {"path", r("")}});
    EXPECT_EQ(held.value("ok", true), false);
    ASSERT_TRUE(held.contains("retryAfterSeconds") && held["retryAfterSeconds"].is_number_integer()) << held.dump();
    EXPECT_GT(held["retryAfterSeconds"].get<int>(), 0);
    EXPECT_LE(held["retryAfterSeconds"].get<int>(), 600);
    EXPECT_EQ(held["hint"], QString::fromUtf16(AutomationSessionPool::credentialHint).toStdString());
    EXPECT_EQ(relay_.connections(), 1);
    // A pause is the pool holding back, not another failure of the connection.
    EXPECT_EQ(events_->named(QStringLiteral("ConnectionFailed")).size(), 1);
}

TEST_F(FileVerbsPeers, WithThePoolOffEachCallLogsInAndNoneStaysOpen) {
    OrvelPreferences::shared().setBool(true, QString::fromLatin1(FileSession::poolDisabledKey), true);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(fs("fs.list", {{"path", r("")}}).value("ok", false), true);
    EXPECT_EQ(relay_.connections(), 2);
    QElapsedTimer timer;
    timer.start();
    while (relay_.openConnections() > 0 && timer.elapsed() < 10000) QTest::qWait(20);
    EXPECT_EQ(relay_.openConnections(), 0);
    EXPECT_TRUE(sshd_sessions::relayPorts(sshd_.port()).empty());
}

TEST_F(FileVerbsPeers, RmAndPutNoteRemoteChanges) {
    QSignalSpy remote(&RemoteChangeCenter::shared(), &RemoteChangeCenter::remoteDidChange);
    write(remote_ + QStringLiteral("/gone.txt"), "g");
    ASSERT_EQ(fs("fs.rm", {{"path", r("//gone.txt")}}).value("ok", false), true);
    EXPECT_TRUE(file_verbs_fixture::notedWithin(remote, 1, remote_ + QStringLiteral("//gone.txt"), 5000));
    write(local_ + QStringLiteral("/up.txt"), "u");
    ASSERT_EQ(fs("fs.put", {{"localPath", l("/up.txt")}, {"remotePath", r("/up.txt")}})["files"], 1);
    EXPECT_TRUE(file_verbs_fixture::notedWithin(remote, 1, remote_ + QStringLiteral("/up.txt"), 5000));
}

}  // namespace

}  // namespace file_verbs_peers_test

// The automation request store: the file's form and permissions, strict reading, a damaged or
// planted store set aside before it is overwritten, history pruning, withdrawal, and the texts
// the requests view and the verbs show.

#include "automation/approvals/AutomationRequestCenter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

namespace request_center_test {

namespace {

using Center = AutomationRequestCenter;
using Kind = Center::Kind;
using Status = Center::Status;
using Request = Center::Request;

// The clock each store-backed center here runs on. It is UTC with no milliseconds, so a date
// written in whole seconds reads back equal to the one that went in.
const QDateTime kNow = QDateTime(QDate(2026, 12, 17), QTime(9, 30, 0), Qt::UTC);

// Builds a request without touching any center. resolvedAt stays empty unless passed, even for an
// answered status, which the pruning test uses to get an answered request with no answer date.
Request make(Status status, const QDateTime& at, std::optional<QDateTime> resolvedAt = std::nullopt,
             Kind kind = Kind::grantPath, const QString& subject = QStringLiteral("/srv/data")) {
    Request r;
    r.id = QUuid::createUuid();
    r.kind = kind;
    r.subject = subject;
    r.consequences = QStringLiteral("Lets automation use /srv/data.");
    r.requester = QStringLiteral("mcp:bot");
    r.sourceRaw = QStringLiteral("mcp");
    r.at = at;
    r.status = status;
    r.resolvedAt = resolvedAt;
    // Pending requests carry no outcome. Every other status gets this same text, so a test that
    // cares about the wording must look at an outcome the center wrote itself.
    if (status != Status::pending) r.outcome = QStringLiteral("declined in Orvel");
    return r;
}

// Each test gets its own temporary directory, but the store's folder inside it is not created
// here. A center that saves has to make the folder itself, which lets the permission test check
// the mode it chose.
class RequestCenterTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works on an invalid
    // directory.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString folder() const { return m_dir.filePath(QStringLiteral("support")); }
    QString storePath() const { return folder() + QStringLiteral("/automation-requests.json"); }
    // Builds a new center over the same path each time. Calling it again while an earlier center
    // lives is how the tests read the saved file back, independent of the first one's memory.
    std::unique_ptr<Center> open() {
        return std::make_unique<Center>(storePath(), [] { return kNow; });
    }
    // Gives empty bytes when the file cannot be opened, so a missing store shows up as a failed
    // content check.
    QByteArray fileBytes() const {
        QFile f(storePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Makes the folder if needed and replaces the whole content. The assertion leaves only this
    // helper, so the calling test goes on after a failed open.
    void writeFile(const QByteArray& bytes) {
        QDir().mkpath(folder());
        QFile f(storePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QStringList asideFiles() const {
        // QDir::System adds entries such as FIFOs and broken links, which QDir::Files alone leaves
        // out of the listing.
        return QDir(folder()).entryList({QStringLiteral("automation-requests.json.damaged-*")},
                                        QDir::Files | QDir::System);
    }

    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(RequestCenterTest, TheFileHasSortedKeysWholeSecondDatesAndPrivatePermissions) {
    auto center = open();
    Request pending = make(Status::pending, kNow);
    Request answered = make(Status::approved, kNow.addSecs(-60), kNow);
    center->add(pending);
    center->add(answered);

    const QByteArray bytes = fileBytes();
    // The bytes on disk hold each slash escaped as \/, so the test looks at the raw file; a parser
    // would turn both forms into the same string.
    EXPECT_TRUE(bytes.contains("\"\\/srv\\/data\"")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("\"at\": \"2026-12-17T09:30:00Z\""));
    EXPECT_TRUE(bytes.contains(pending.id.toString(QUuid::WithoutBraces).toUpper().toLatin1()));
    const nlohmann::json array = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd());
    ASSERT_EQ(array.size(), 2u);
    // An unset resolvedAt is left out of the object, not written as null or as an empty string.
    EXPECT_FALSE(array[0].contains("resolvedAt"));
    EXPECT_EQ(array[1].value("resolvedAt", ""), "2026-12-17T09:30:00Z");
    // Keys in byte order as written.
    std::vector<std::string> keys;
    for (auto it = array[0].begin(); it != array[0].end(); ++it) keys.push_back(it.key());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // nlohmann::json keeps object keys sorted in memory, so the written order has to be judged
    // from byte positions. indexOf gives -1 for a missing key, so the comparison also fails if
    // "workspace" is not written for a request that has none.
    const qsizetype atPos = bytes.indexOf("\"at\""), workspacePos = bytes.indexOf("\"workspace\"");
    EXPECT_LT(atPos, workspacePos);

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(storePath()).constData(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permission bits:
    // owner read and write for the file, and below, owner only for the folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Read back equal, in order.
    auto again = open();
    EXPECT_EQ(again->requests(), center->requests());
}

// Two limits act together: answered requests older than 30 days go, and of the rest the 500 most
// recently answered stay. Pending ones fall under neither, so 501 requests are left.
TEST_F(RequestCenterTest, HistoryIsPrunedToThirtyDaysAndFiveHundred) {
    auto center = open();
    QList<Request> list;
    // Entry i is filed i+1 hours and answered i+1 minutes before now. The last, i = 599, was filed
    // 25 days ago but answered only 10 hours ago, so age removes none of the 600 and the count
    // limit alone cuts them.
    for (int i = 0; i < 600; ++i)
        list.append(make(Status::declined, kNow.addSecs(-3600 * (i + 1)), kNow.addSecs(-60 * (i + 1))));
    Request oldAnswered = make(Status::approved, kNow.addDays(-32), kNow.addDays(-31));
    Request oldPending = make(Status::pending, kNow.addDays(-31));
    // Without resolvedAt it ages and sorts by its filing date.
    Request noResolved = make(Status::declined, kNow.addDays(-1));
    list.append(oldAnswered);
    list.append(oldPending);
    list.append(noResolved);
    center->setRequests(list);
    ASSERT_TRUE(center->save());
    EXPECT_FALSE(center->request(oldAnswered.id));
    EXPECT_TRUE(center->request(oldPending.id));
    // Its age of one day is 1440 minutes, against 500 minutes for the oldest kept entry, so the
    // count limit drops it although it is well within 30 days.
    EXPECT_FALSE(center->request(noResolved.id)) << "a day old by its filing date: older than every kept one";
    const QList<Request> resolved = center->resolved();
    ASSERT_EQ(resolved.size(), 500);
    EXPECT_EQ(resolved.first().id, list[0].id);
    // resolved() lists the newest answer first, so entry 499, answered 500 minutes ago, is the
    // last within the limit.
    EXPECT_EQ(resolved.last().id, list[499].id);
    // Filing order is kept.
    EXPECT_EQ(center->requests().first().id, list[0].id);
    EXPECT_EQ(center->requests().last().id, oldPending.id);
}

TEST_F(RequestCenterTest, OneBadObjectEmptiesTheListAndTheFileIsSetAsideBeforeTheNextSave) {
    for (const char* damage : {"status-done", "fraction", "missing-key"}) {
        SCOPED_TRACE(damage);
        // Each kind of damage starts without a store and without files set aside by the round
        // before; otherwise the count of one below would fail from the second round on.
        QDir(folder()).removeRecursively();
        {
            // The scope ends this center before its file is altered, so the one opened later
            // learns of the requests from the damaged bytes alone.
            auto center = open();
            center->add(make(Status::pending, kNow));
            center->add(make(Status::approved, kNow, kNow));
        }
        QByteArray bytes = fileBytes();
        if (QByteArray(damage) == "status-done")
            bytes.replace("\"approved\"", "\"done\"");
        else if (QByteArray(damage) == "fraction")
            bytes.replace("09:30:00Z", "09:30:00.5Z");
        else
            bytes.replace("\"requester\"", "\"requestor\"");
        writeFile(bytes);

        auto center = open();
        EXPECT_TRUE(center->requests().isEmpty());
        EXPECT_TRUE(asideFiles().isEmpty()) << "reading moves nothing";
        center->add(make(Status::pending, kNow));
        ASSERT_EQ(asideFiles().size(), 1);
        QFile aside(QDir(folder()).filePath(asideFiles().first()));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), bytes) << "the damaged store is kept whole";
        // The new store holds just the request added after the damage; nothing is carried over
        // from the rejected file.
        EXPECT_EQ(open()->requests().size(), 1);
    }
}

// Covers two things that are not regular files at the store path. In both cases the list starts
// empty and the next save must put a regular file there.
TEST_F(RequestCenterTest, AFifoOrALinkAtThePathIsNeitherWaitedOnNorWrittenThrough) {
    QDir().mkpath(folder());
    // A plain blocking open of a FIFO for reading waits for a writer. None ever comes here, so a
    // center that did that would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(storePath()).constData(), 0600), 0);
    {
        auto center = open();  // must not block on the FIFO
        EXPECT_TRUE(center->requests().isEmpty());
        center->add(make(Status::pending, kNow));
        EXPECT_TRUE(QFileInfo(storePath()).isFile());
    }
    QFile::remove(storePath());
    const QString victim = m_dir.filePath(QStringLiteral("victim"));
    {
        QFile v(victim);
        ASSERT_TRUE(v.open(QIODevice::WriteOnly));
        v.write("keep me");
    }
    // The link stands at the store path and points to the victim. Writing through it would change
    // the victim, so the save has to replace the link itself.
    ASSERT_TRUE(QFile::link(victim, storePath()));
    auto center = open();
    EXPECT_TRUE(center->requests().isEmpty());
    center->add(make(Status::pending, kNow));
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::ReadOnly));
    EXPECT_EQ(v.readAll(), QByteArray("keep me"));
    EXPECT_FALSE(QFileInfo(storePath()).isSymLink());
}

TEST_F(RequestCenterTest, WithoutAStoreNothingIsReadOrWritten) {
    qputenv("ORVEL_EPHEMERAL_STORE", "");
    EXPECT_FALSE(Center::defaultStorePath());
    // The environment belongs to the whole process, so the variable is removed again before later
    // tests run.
    qunsetenv("ORVEL_EPHEMERAL_STORE");
    // With no path the center works in memory only: adding, counting and cancelling behave as
    // usual.
    Center center(std::nullopt, [] { return kNow; });
    const Request r = make(Status::pending, kNow);
    center.add(r);
    EXPECT_EQ(center.pendingCount(), 1);
    EXPECT_TRUE(center.cancel(r.id));
    EXPECT_EQ(center.pendingCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

TEST_F(RequestCenterTest, WithdrawingAndClearing) {
    auto center = open();
    QSignalSpy pendingSpy(center.get(), &Center::pendingChanged);
    Request pending = make(Status::pending, kNow);
    pending.requester = QStringLiteral("mcp:filer");
    const Request approved = make(Status::approved, kNow, kNow);
    center->add(pending);
    center->add(approved);
    // Only a pending request can be withdrawn. An answered or unknown id gives an empty result,
    // and the answered request stays exactly as it was.
    EXPECT_FALSE(center->cancel(approved.id));
    EXPECT_EQ(center->request(approved.id), approved);
    EXPECT_FALSE(center->cancel(QUuid::createUuid()));
    const auto withdrawn = center->cancel(pending.id);
    ASSERT_TRUE(withdrawn);
    EXPECT_EQ(withdrawn->status, Status::cancelled);
    EXPECT_EQ(withdrawn->outcome, QStringLiteral("withdrawn by mcp:filer"));
    // The answer time comes from the clock handed to the center, which makes an exact comparison
    // possible.
    EXPECT_EQ(withdrawn->resolvedAt, kNow);
    // One signal for adding the pending request and one for withdrawing it. Adding the approved
    // request and the two refused withdrawals leave the pending count alone and emit nothing.
    EXPECT_EQ(pendingSpy.count(), 2);

    const Request p1 = make(Status::pending, kNow), p2 = make(Status::pending, kNow);
    center->add(p1);
    center->add(make(Status::declined, kNow, kNow));
    center->add(p2);
    QSignalSpy changed(center.get(), &Center::requestsChanged);
    // Removes the approved, the withdrawn and the declined request in one step with one signal.
    // The two pending ones stay in their order, although a declined one stood between them.
    center->clearHistory();
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(center->requests().size(), 2);
    EXPECT_EQ(center->requests()[0].id, p1.id);
    EXPECT_EQ(center->requests()[1].id, p2.id);
    center->setRequests(center->requests());
    EXPECT_EQ(changed.count(), 1) << "an equal list emits nothing";
}

TEST_F(RequestCenterTest, TextsAndTheReplyObject) {
    Request r = make(Status::pending, kNow, std::nullopt, Kind::grantSecret, QStringLiteral("TOKEN"));
    // ordered_json keeps insertion order, so the comparison below fixes the order of the keys as
    // well as their names. Nothing is listed for the workspace, outcome or answer date this
    // request lacks.
    const nlohmann::ordered_json reply = r.replyDictionary();
    std::vector<std::string> keys;
    for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"requestID", "kind", "subject", "status", "requester", "filedAt",
                                              "consequences"}));
    EXPECT_EQ(reply.value("kind", ""), "grant.secret");
    EXPECT_EQ(reply.value("filedAt", ""), "2026-12-17T09:30:00Z");
    EXPECT_EQ(r.title(), QStringLiteral("Let automation read the secret \u201CTOKEN\u201D"));
    r.kind = Kind::deleteWorkspace;
    EXPECT_EQ(r.title(), QStringLiteral("Delete workspace \u201CTOKEN\u201D"));
    r.kind = Kind::grantLibrary;
    EXPECT_EQ(r.title(), QStringLiteral("Let \u201CTOKEN\u201D add to the library"));

    EXPECT_EQ(Center::approveButtonTitle(GrantSpan::always, Kind::grantSecret), QStringLiteral("Mark Readable"));
    EXPECT_EQ(Center::approveButtonTitle(GrantSpan::always, Kind::grantExec), QStringLiteral("Allow Always"));
    EXPECT_EQ(Center::bulletList({QStringLiteral("b"), QStringLiteral("A")}), QStringLiteral("\u2022  A\n\u2022  b"));
    EXPECT_EQ(Center::bulletList({}), QString());
    // Each kind must survive the way to its raw text and back, since the raw text is what a reader
    // has to recognise again.
    for (const Kind kind : Center::allKinds()) EXPECT_EQ(Center::kindFromRaw(Center::rawValue(kind)), kind);
    EXPECT_EQ(Center::rawValue(Kind::grantExec), QStringLiteral("grant.exec"));
    EXPECT_EQ(Center::allowedSpans(Kind::grantSecret).first(), GrantSpan::once);
    // Deleting a note happens once and has no duration, so there is no span to offer.
    EXPECT_TRUE(Center::allowedSpans(Kind::deleteNote).isEmpty());
}

}  // namespace request_center_test

// The staging area and the stage verbs driven through ControlService::handle over a temp home and
// a temp library: the local socket, MCP on this computer and two network clients, the caps, the
// piece writes at offsets, references and expiry, the listing with digests, the upload right and
// the audit entries and debug lines that the verbs write.

#include "../library/store_support.h"
#include "automation/approvals/AgentAuditEntry.h"
#include "automation/control/ControlService.h"
#include "automation/verbs/files/StageVerbs.h"
#include "automation/endpoints/mcp/MCPServer.h"
#include "automation/endpoints/mcp/NetworkClientAuth.h"
#include "automation/staging/StagingArea.h"
#include "common/text/ByteCount.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "common/text/Sha256.h"
#include "common/text/UuidText.h"
#include "socket_client_tools.h"
#include "support/JournalSink.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

#include <nlohmann/json.hpp>

#include <future>
#include <latch>
#include <sys/stat.h>
#include <unistd.h>

namespace stage_verbs_test {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The text of idA sorts before that of idB. The upload-list test depends on this: it adds idB
// first and expects idA to be stored ahead of it.
const QUuid idA = QUuid::fromString(QStringLiteral("{0A0A0A0A-1111-4111-8111-0000000000AA}"));
const QUuid idB = QUuid::fromString(QStringLiteral("{0B0B0B0B-2222-4222-8222-0000000000BB}"));

// The upload right travels in the caller value itself, so a test chooses it here and need not edit
// the stored list of clients. It defaults to true, and the test of the right passes false to get a
// barred client.
ControlCaller network(const QUuid& id, const QString& name, bool canUpload = true) {
    return makeNetworkCaller(ControlCandidate{id, name, false, false}, canUpload, false);
}

// An absent caller stands for the local socket. It shares its owner key with the MCP caller on
// this computer, so those two see the same stages, while alpha and beta are owners of their own.
const std::optional<ControlCaller> localSocket = std::nullopt;
const ControlCaller mcpHere = makeMCPCaller(QStringLiteral("agent"), false, std::nullopt);
const ControlCaller alpha = network(idA, QStringLiteral("alpha"));
const ControlCaller beta = network(idB, QStringLiteral("beta"));

std::string b64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

// Leaving offset out omits the key from the request instead of sending zero. A piece without it
// starts the file afresh: sending ten bytes over a file of twelve leaves ten.
Json piece(const std::string& path, const QByteArray& bytes, std::optional<qint64> offset = std::nullopt) {
    Json p = {{"path", path}, {"data", b64(bytes)}};
    if (offset) p["offset"] = *offset;
    return p;
}

// The marker text keeps a file that cannot be opened apart from an empty one, so a comparison with
// expected bytes fails visibly when the file was never written.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// lstat reports on the entry itself, so a link would not borrow the mode of its target. The mask
// drops the file type bits and leaves the permission bits. The check is an EXPECT because an
// ASSERT can't be used in a function that returns a value.
mode_t modeOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// Resizing without writing gives a file its logical size with hardly any disk use, which lets the
// cap tests come within a few bytes of 268 MB or 1 GB. A failed ASSERT leaves this helper only;
// the calling test goes on.
void sparse(const QString& path, qint64 size) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(size));
}

// Fixture that sends requests to a ControlService and compares the replies with the staging folder
// and the audit entries. It has the same name as the class of the verbs and hides it in this
// namespace, so code here must write ::StageVerbs to reach the verbs.
class StageVerbs : public ::testing::Test {
protected:
    // The staging root is shared by the tests of a run, so it is emptied first: stages left by an
    // earlier test would count towards the caps and show up in listings. The store gets a new path
    // each time, so audit counts don't mix either.
    void SetUp() override {
        QDir(StagingArea::root()).removeRecursively();
        container_ = storetest::open(storetest::tempStorePath(QStringLiteral("stages-%1").arg(++serial_)));
        context_ = container_->mainContext();
        service_ = std::make_unique<ControlService>(context_);
        ::StageVerbs::install(*service_);
    }

    // Returns the reply unparsed. The text naming the peer process is passed only when there is no
    // caller, which is how a request from the local socket looks to the service. The concurrency
    // test calls this from its worker threads and parses the replies on the main thread.
    QByteArray raw(const Json& request, const std::optional<ControlCaller>& as) {
        return service_->handle(QByteArray::fromStdString(request.dump()), as,
                                as ? std::nullopt : std::optional<QString>(QStringLiteral("orvel[42]")));
    }
    // The last argument turns parse exceptions off, so a reply that is not JSON comes back as a
    // discarded value. The at() and value() calls made on it afterwards then throw, which fails
    // the test there.
    Json send(const Json& request, const std::optional<ControlCaller>& as = localSocket) {
        const QByteArray reply = raw(request, as);
        return Json::parse(reply.constBegin(), reply.constEnd(), nullptr, false);
    }
    // A reply without "ok" is read as a success here and therefore fails the check, while create()
    // reads the same gap as a failure. Either way a malformed reply can't pass unnoticed.
    std::string error(const Json& request, const std::optional<ControlCaller>& as = localSocket) {
        const Json reply = send(request, as);
        EXPECT_EQ(reply.value("ok", true), false) << reply.dump();
        return reply.value("error", std::string());
    }
    std::string create(const std::optional<ControlCaller>& as = localSocket, const std::string& name = "site") {
        const Json reply = send({{"cmd", "stage.create"}, {"name", name}}, as);
        EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
        return reply.value("stage", std::string());
    }
    // Returns the whole reply without judging it, since many callers expect a refusal and look at
    // fields such as partial and received.
    Json put(const std::string& stage, const Json& files, const std::optional<ControlCaller>& as = localSocket) {
        return send({{"cmd", "stage.put"}, {"stage", stage}, {"files", files}}, as);
    }
    // Dropping six characters removes "stage:", and the rest is upper-cased because the folders on
    // disk carry the id in upper case. For "stage:0a0a..." the result ends in "/0A0A...". Pass a
    // bare reference: a path after the id would be upper-cased and become part of the result.
    static QString folder(const std::string& reference) {
        return StagingArea::root() + QLatin1Char('/') + QString::fromStdString(reference).mid(6).toUpper();
    }
    // Unlike folder(), this keeps the letters as the reference has them, which matters where a
    // reply or an audit entry must repeat the id exactly.
    static QString idOf(const std::string& reference) { return QString::fromStdString(reference).mid(6); }
    QList<AgentAuditEntry*> audit() { return context_->fetch<AgentAuditEntry>(); }
    // Takes the last entry fetched as the newest, and gives null when there is none. Many tests
    // first assert that the number of entries grew by one, which shows that the entry they read
    // belongs to the request just made.
    AgentAuditEntry* lastAudit() {
        const QList<AgentAuditEntry*> entries = audit();
        return entries.isEmpty() ? nullptr : entries.last();
    }
    // Edits the metadata behind the verbs' back, so a test can age or expire a stage without
    // waiting. The text goes through the same decoder and encoder as the real one. Truncate
    // matters because a shorter text would otherwise leave the old tail behind it, and the file is
    // flushed when f goes out of scope.
    static void rewriteMetadata(const std::string& reference, const std::function<void(StagingArea::Metadata&)>& edit) {
        const QString path = folder(reference) + QStringLiteral(".json");
        std::optional<StagingArea::Metadata> metadata = StagingArea::decodeMetadata(fileBytes(path));
        ASSERT_TRUE(metadata);
        edit(*metadata);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(StagingArea::encodeMetadata(*metadata));
    }

    // The container comes first because context_ points into it and the service is built on that
    // context. Members are destroyed in reverse order, so the service goes before the store it
    // uses.
    std::unique_ptr<ModelContainer> container_;
    ModelContext* context_ = nullptr;
    std::unique_ptr<ControlService> service_;
    // Static because googletest builds a new fixture object for each test; an ordinary member
    // would start from zero every time and give each test the same store path.
    static inline int serial_ = 0;
};

}  // namespace

TEST_F(StageVerbs, CreateMakesPrivateStagesCappedPerOwner) {
    // The name is only white space and comes back empty, so names are trimmed and an empty name is
    // allowed. The refused create further down shows the same trimming: " late\t" is recorded as
    // "late".
    const Json made = send({{"cmd", "stage.create"}, {"name", " \n "}}, alpha);
    ASSERT_EQ(made.value("ok", false), true) << made.dump();
    const std::string first = made.at("stage");
    EXPECT_EQ(made.at("name"), "");
    EXPECT_EQ(made.at("maxStageBytes"), 268435456);
    EXPECT_EQ(made.at("maxFiles"), 20000);
    EXPECT_EQ(made.at("suggestedRequestBytes"), 2500000);
    // The id must be in upper case with dashes at 8-4-4-4-12 and without braces, because folder()
    // and the references in later requests are built from this exact form.
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^stage:[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(QString::fromStdString(first))
                    .hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(QString::fromStdString(made.at("expires")))
                    .hasMatch());

    // The metadata: compact, four keys in order, the expiry one day on; private modes.
    const QByteArray stored = fileBytes(folder(first) + QStringLiteral(".json"));
    // ordered_json keeps the keys in file order, whereas Json sorts them and would hide a change
    // of order. Dumping it again without indentation and comparing with the stored bytes shows
    // that the file holds no extra white space.
    const nlohmann::ordered_json metadata = nlohmann::ordered_json::parse(stored.toStdString());
    EXPECT_EQ(stored.toStdString(), metadata.dump());
    EXPECT_EQ(metadata.at("owner"), "client:" + uuidText(idA).toStdString());
    EXPECT_EQ(metadata.at("name"), "");
    EXPECT_EQ(metadata.at("expires"), made.at("expires"));
    const auto created = StagingArea::dateFromText(QString::fromStdString(metadata.at("created")));
    const auto expires = StagingArea::dateFromText(QString::fromStdString(metadata.at("expires")));
    ASSERT_TRUE(created && expires);
    EXPECT_EQ(created->secsTo(*expires), 86400);
    std::vector<std::string> order;
    for (const auto& item : metadata.items()) order.push_back(item.key());
    EXPECT_EQ(order, (std::vector<std::string>{"owner", "name", "created", "expires"}));
    EXPECT_EQ(modeOf(StagingArea::root()), 0700u);
    EXPECT_EQ(modeOf(folder(first)), 0700u);
    EXPECT_EQ(modeOf(folder(first) + QStringLiteral(".json")), 0600u);

    // One stage from above and three more make four, the most a client may hold, so the next
    // create by alpha has to be refused.
    std::vector<std::string> held{first, create(alpha), create(alpha), create(alpha)};
    // Oldest first by creation time, not by the order the folder lists them.
    int age = 10;
    for (auto it = held.begin(); it != held.end(); ++it, age += 10)
        rewriteMetadata(*it,
                        [&](StagingArea::Metadata& m) { m.created = QDateTime::currentDateTimeUtc().addSecs(-age); });
    // The loop gave the stage made first an age of 10 seconds and the one made last 40, so
    // creation order and recorded age now disagree. After the reversal held[0] is the 40-second
    // one, which the refusal must name first. Distinct ages are needed because dates are stored in
    // whole seconds and four quick creates would tie.
    std::reverse(held.begin(), held.end());
    const qsizetype before = audit().size();
    const std::string expected =
        "this client already has 4 stages, the most it may hold; delete one with stage.delete (" + held[0] + ", " +
        held[1] + ", " + held[2] + ", " + held[3] + ")";
    EXPECT_EQ(error({{"cmd", "stage.create"}, {"name", " late\t"}}, alpha), expected);
    // A create refused by the cap is still audited: one entry, the trimmed name as its path, the
    // full error text as its outcome, and not marked as succeeded.
    ASSERT_EQ(audit().size(), before + 1);
    EXPECT_EQ(lastAudit()->command(), QStringLiteral("stage.create"));
    EXPECT_EQ(lastAudit()->path(), QStringLiteral("late"));
    EXPECT_EQ(lastAudit()->outcome().toStdString(), expected);
    EXPECT_FALSE(lastAudit()->succeeded());

    // Other owners keep their own count.
    create(beta);
    // The local socket can still create although alpha is full, as beta can just above. create()
    // checks the replies itself, so no further expectation is needed.
    create(localSocket);
}

TEST_F(StageVerbs, OwnersSeeTheirOwnStages) {
    const std::string here = create(localSocket, "here");
    const std::string mine = create(alpha, "mine");
    // Collects the references that one caller sees. at() throws when the reply has no "stages", so
    // a refused listing can't be mistaken for an empty one.
    auto listed = [&](const std::optional<ControlCaller>& as) {
        std::vector<std::string> out;
        const Json reply = send({{"cmd", "stage.list"}}, as);
        for (const Json& s : reply.at("stages")) out.push_back(s.at("stage"));
        return out;
    };
    EXPECT_EQ(listed(localSocket), std::vector<std::string>{here});
    EXPECT_EQ(listed(mcpHere), std::vector<std::string>{here});
    EXPECT_EQ(listed(alpha), std::vector<std::string>{mine});
    EXPECT_TRUE(listed(beta).empty());
    // Sharing an owner key covers writing as well as listing: the stage was made over the local
    // socket and is filled by the MCP caller.
    EXPECT_EQ(put(here, Json::array({piece("a", "x")}), mcpHere).value("ok", false), true);

    // Another client's stage reads exactly like one never made.
    const std::string never = "stage:" + uuidText(QUuid::createUuid()).toStdString();
    // One reference belongs to this computer and the other was never made. Both must give the same
    // text apart from the reference, in resolve() and in the three verbs, so that alpha can't tell
    // from the answer whether somebody else's stage exists.
    for (const std::string& reference : {here, never}) {
        const auto resolved = StagingArea::resolve(QString::fromStdString(reference), StagingArea::ownerKey(alpha),
                                                   QDateTime::currentDateTimeUtc());
        ASSERT_TRUE(std::holds_alternative<StagingArea::StageError>(resolved));
        EXPECT_EQ(std::get<StagingArea::StageError>(resolved).message.toStdString(), "no such stage: " + reference);
        EXPECT_EQ(error({{"cmd", "stage.put"}, {"stage", reference}, {"files", Json::array({piece("b", "y")})}}, alpha),
                  "no such stage: " + reference);
        EXPECT_EQ(error({{"cmd", "stage.list"}, {"stage", reference}}, alpha), "no such stage: " + reference);
        EXPECT_EQ(error({{"cmd", "stage.delete"}, {"stage", reference}}, alpha), "no such stage: " + reference);
    }
    EXPECT_FALSE(QFile::exists(folder(here) + QStringLiteral("/b")));

    // The owner key of a network caller without an id is its name; nothing on this computer is.
    ControlCaller unnamed = alpha;
    // With the id gone the owner key falls back to the name behind a different prefix, "caller:"
    // instead of "client:", so a name can't collide with the key of a client that has an id.
    unnamed.clientID.reset();
    EXPECT_EQ(StagingArea::ownerKey(unnamed), QStringLiteral("caller:alpha"));
    EXPECT_EQ(StagingArea::ownerKey(std::nullopt), QStringLiteral("this Mac"));
    EXPECT_EQ(StagingArea::ownerKey(mcpHere), QStringLiteral("this Mac"));
    // An MCP caller made on behalf of a network client gets that client's key, not the key of this
    // computer, so its stages stay with the client.
    EXPECT_EQ(StagingArea::ownerKey(makeMCPCaller(QStringLiteral("a"), false, alpha)),
              QStringLiteral("client:") + uuidText(idA));
}

TEST_F(StageVerbs, PiecesLandAtTheirOffsets) {
    const std::string stage = create();
    const QString f = folder(stage) + QStringLiteral("/f");
    struct Case {
        qint64 offset;
        QByteArray data;
        QByteArray expected;
    };
    // Each round first restores the ten bytes, then writes at an offset. Offset 10 equals the size
    // and appends, giving 12 bytes. Offset 5 writes two bytes and cuts off what followed, so 5 + 2
    // = 7 bytes remain: "01234ab". Offset 0 likewise leaves just the two new bytes.
    for (const Case& c : {Case{0, "ab", "ab"}, Case{10, "XY", "0123456789XY"}, Case{5, "ab", "01234ab"}}) {
        ASSERT_EQ(put(stage, Json::array({piece("f", "0123456789")})).value("ok", false), true);
        const Json reply = put(stage, Json::array({piece("f", c.data, c.offset)}));
        EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
        EXPECT_EQ(fileBytes(f), c.expected) << c.offset;
        // The stage holds this one file, so the stage total must equal its new size. This catches
        // a total that still counts the bytes cut off by the write.
        EXPECT_EQ(reply.at("stageBytes"), c.expected.size());
    }
    ASSERT_EQ(put(stage, Json::array({piece("f", "0123456789")})).value("ok", false), true);
    // The file has 10 bytes, so 10 is the highest offset accepted and 11 would leave a gap. The
    // error names the offset to resume from. Nothing of the request was written, hence partial is
    // false and received is 0.
    const Json past = put(stage, Json::array({piece("f", "z", 11)}));
    EXPECT_EQ(past.at("error"), "f: offset 11 is past the 10 bytes received; resend from 10");
    EXPECT_EQ(past.at("partial"), false);
    EXPECT_EQ(past.at("received"), 0);
    EXPECT_EQ(fileBytes(f), "0123456789");
    // A file that does not exist gets a message of its own rather than "past the 0 bytes
    // received", and the refused piece must not leave an empty file behind.
    EXPECT_EQ(put(stage, Json::array({piece("g", "z", 5)})).at("error"),
              "g: offset 5 for a file not started; send offset 0 first");
    EXPECT_FALSE(QFile::exists(folder(stage) + QStringLiteral("/g")));

    // x/y under a file, and a piece aimed at a folder.
    ASSERT_EQ(put(stage, Json::array({piece("x", "file"), piece("d/y", "in")})).value("ok", false), true);
    // Here x is a file, so opening a path below it fails in the system call. The error carries the
    // system's own wording, which is why the expected text is built with strerror and not written
    // out.
    EXPECT_EQ(put(stage, Json::array({piece("x/y", "no")})).at("error"),
              "x/y: " + QString::fromLocal8Bit(strerror(ENOTDIR)).toStdString());
    EXPECT_EQ(put(stage, Json::array({piece("d", "no")})).at("error"), "d is a folder in this stage");

    // Subfolders 0700, pieces 0600; the modification time keeps its fraction.
    Json timed = piece("deep/er/t", "t");
    // A quarter is exact in binary, so the double holds this time without rounding and the
    // nanoseconds can be compared for equality: 0.25 s is 250000000 ns.
    timed["mtime"] = 1700000000.25;
    ASSERT_EQ(put(stage, Json::array({timed})).value("ok", false), true);
    EXPECT_EQ(modeOf(folder(stage) + QStringLiteral("/deep")), 0700u);
    EXPECT_EQ(modeOf(folder(stage) + QStringLiteral("/deep/er")), 0700u);
    EXPECT_EQ(modeOf(folder(stage) + QStringLiteral("/deep/er/t")), 0600u);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder(stage) + QStringLiteral("/deep/er/t")).constData(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 250000000);
}

TEST_F(StageVerbs, WritesNeverGoThroughALinkOrWaitOnAFifo) {
    const std::string stage = create();
    // The folder lies beside the staging root, outside the part that SetUp removes. The root
    // itself exists by now because the stage was created first, so the ".." in the path can be
    // followed.
    const QString outside = StagingArea::root() + QStringLiteral("/../outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    QFile target(outside + QStringLiteral("/kept"));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("kept");
    target.close();
    // The links are planted directly on disk, since the verbs offer no way to make one.
    // QFile::link takes the target first and the name of the new link second.
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/kept"), folder(stage) + QStringLiteral("/link")));
    ASSERT_TRUE(QFile::link(outside, folder(stage) + QStringLiteral("/dir")));
    // Nobody reads from this fifo, so an ordinary open for writing would block for good. If the
    // refusal broke, the test would hang here instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder(stage) + QStringLiteral("/fifo")).constData(), 0600), 0);

    // The aims are a linked file from its start, the same file at offset 4 (the length of "kept",
    // so an append), an existing and a new file behind a linked folder, and the fifo. Append and
    // rewrite are both tried because each is a different kind of write.
    for (const auto& [path, offset] : std::vector<std::pair<std::string, qint64>>{
             {"link", 0}, {"link", 4}, {"dir/kept", 0}, {"dir/new", 0}, {"fifo", 0}}) {
        const Json reply = put(stage, Json::array({piece(path, "evil", offset)}));
        EXPECT_EQ(reply.value("ok", true), false) << path << reply.dump();
    }
    EXPECT_EQ(fileBytes(outside + QStringLiteral("/kept")), "kept");
    EXPECT_FALSE(QFile::exists(outside + QStringLiteral("/new")));
    // Links are not counted or listed.
    const Json listing = send({{"cmd", "stage.list"}, {"stage", stage}});
    // The stage now holds two links and a fifo, so a count of zero shows that the fifo is skipped
    // as well.
    EXPECT_EQ(listing.at("fileCount"), 0) << listing.dump();
    EXPECT_TRUE(listing.at("files").empty());
    // Deleting the stage takes the links, not what they lead to.
    EXPECT_EQ(send({{"cmd", "stage.delete"}, {"stage", stage}}).value("ok", false), true);
    EXPECT_FALSE(QFileInfo::exists(folder(stage)));
    EXPECT_EQ(fileBytes(outside + QStringLiteral("/kept")), "kept");
}

// The bad piece is the third of five and two good ones come before it. If pieces were checked one
// at a time while writing, "one" and "two" would already be on disk when the error appears.
TEST_F(StageVerbs, PiecesAreCheckedBeforeAnyIsWritten) {
    const std::string stage = create();
    const qsizetype before = audit().size();
    struct Bad {
        Json piece;
        std::string error;
    };
    // The base64 cases cover a line break, a leading space, a length that is not a multiple of
    // four, misplaced or excess padding, the URL alphabet and a non-ASCII letter. Qt's fromBase64
    // skips characters it doesn't know by default, so a lenient decoder would accept several of
    // these and store wrong bytes.
    const std::vector<Bad> cases = {
        {{{"path", "p"}, {"data", "QUJD\nREVG"}}, "p: data is not valid base64"},
        {{{"path", "p"}, {"data", " QUJD"}}, "p: data is not valid base64"},
        {{{"path", "p"}, {"data", "QUJ"}}, "p: data is not valid base64"},
        {{{"path", "p"}, {"data", "QQ=A"}}, "p: data is not valid base64"},
        {{{"path", "p"}, {"data", "Q==="}}, "p: data is not valid base64"},
        {{{"path", "p"}, {"data", "QU-D"}}, "p: data is not valid base64"},
        {{{"path", "p"}, {"data", "QUJD\u00e9AAA"}}, "p: data is not valid base64"},
        {{{"path", "p"}, {"data", "QUJD"}, {"offset", -1}}, "p: offset must not be negative"},
        {{{"path", "../p"}, {"data", "QUJD"}}, "not a relative path: ../p (use / between folders, no .. or leading /)"},
        {{{"path", "/p"}, {"data", "QUJD"}}, "not a relative path: /p (use / between folders, no .. or leading /)"},
    };
    for (const Bad& c : cases) {
        Json files =
            Json::array({piece("one", "1"), piece("two", "2"), c.piece, piece("four", "4"), piece("five", "5")});
        EXPECT_EQ(put(stage, files).value("error", std::string()), c.error) << c.piece.dump();
    }
    // Hidden entries are included in the check, so a leftover file whose name starts with a dot
    // would be noticed too.
    EXPECT_TRUE(QDir(folder(stage)).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    // Requests turned down for their form leave no audit entry, in contrast to puts that fail at a
    // cap or while writing. An absent list and an empty list of files count as the same mistake.
    EXPECT_EQ(audit().size(), before);
    EXPECT_EQ(error({{"cmd", "stage.put"}, {"stage", stage}}), "missing files");
    EXPECT_EQ(error({{"cmd", "stage.put"}, {"stage", stage}, {"files", Json::array()}}), "missing files");
    EXPECT_EQ(audit().size(), before);
}

TEST_F(StageVerbs, AFailedPieceEndsTheWritesAndIsRecordedWithTheCount) {
    const std::string stage = create(alpha);
    const std::string id = idOf(stage).toStdString();
    // Pieces a and b land with 2 + 3 = 5 bytes. Piece c asks for offset 3 of a file that does not
    // exist, which shows only when its turn to be written comes. Pieces d and e are then not
    // attempted, although both are valid.
    const Json reply = put(
        stage, Json::array({piece("a", "aa"), piece("b", "bbb"), piece("c", "c", 3), piece("d", "d"), piece("e", "e")}),
        alpha);
    // Json sorts its keys, so the order in this literal doesn't matter, but the comparison of the
    // whole text fails on any missing, extra or changed field.
    EXPECT_EQ(reply.dump(), Json({{"stage", stage},
                                  {"received", 2},
                                  {"bytes", 5},
                                  {"stageFiles", 2},
                                  {"stageBytes", 5},
                                  {"ok", false},
                                  {"error", "c: offset 3 for a file not started; send offset 0 first"},
                                  {"partial", true}})
                                .dump());
    EXPECT_EQ(fileBytes(folder(stage) + QStringLiteral("/b")), "bbb");
    EXPECT_FALSE(QFile::exists(folder(stage) + QStringLiteral("/d")));
    AgentAuditEntry* entry = lastAudit();
    ASSERT_NE(entry, nullptr);
    // The audit entry describes what was really written, two files and five bytes, not the five
    // pieces asked for, and still counts as failed.
    EXPECT_EQ(entry->path().toStdString(), "2 files to stage:" + id);
    EXPECT_EQ(entry->bytes(), 5);
    EXPECT_EQ(entry->fileCount(), 2);
    EXPECT_EQ(entry->caller(), QStringLiteral("alpha"));
    EXPECT_EQ(entry->sourceRaw(), storedForm(AgentSource::network));
    EXPECT_EQ(entry->connectionName(), QString());
    EXPECT_FALSE(entry->succeeded());

    // The sink has to exist before the put so that the debug line is among the messages it
    // collects.
    orveltest::JournalSink sink;
    // The general debug switch and the one of the app category are both set for a single put. They
    // are removed again before the results are checked, so the preferences are back in place
    // whatever those checks find.
    DefaultsSuite& prefs = OrvelPreferences::shared().defaults();
    ASSERT_TRUE(prefs.setBool(QStringLiteral("debugLogging"), true));
    ASSERT_TRUE(prefs.setBool(LogCategories::switchKey(LogCategory::app), true));
    const Json one = put(stage, Json::array({piece("a", "again")}), alpha);
    prefs.remove(QStringLiteral("debugLogging"));
    prefs.remove(LogCategories::switchKey(LogCategory::app));
    EXPECT_EQ(one.value("ok", false), true) << one.dump();
    EXPECT_EQ(lastAudit()->path().toStdString(), "1 file to stage:" + id);
    EXPECT_TRUE(lastAudit()->succeeded());
    EXPECT_EQ(lastAudit()->outcome(), QStringLiteral("ok"));
    const QStringList lines = sink.messages();
    // The pattern is anchored at both ends and leaves only the duration open. Other messages may
    // reach the sink in between, so the lines are filtered and exactly one must match.
    const QRegularExpression line(QStringLiteral("^control stage\\.put :1 file to stage:%1 -> ok \\(\\d+ms\\)$")
                                      .arg(QRegularExpression::escape(QString::fromStdString(id))));
    EXPECT_EQ(lines.filter(line).size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(StageVerbs, CapsCountDecodedBytesAndEveryPiece) {
    // The refusals below quote sizes in this form, so the rounding is pinned first. Units are
    // powers of 1000: 268435456 bytes are 268.4 MB, and from a gigabyte on there are two decimals.
    EXPECT_EQ(formatByteCount(268435456), QStringLiteral("268.4 MB"));
    EXPECT_EQ(formatByteCount(1073741824), QStringLiteral("1.07 GB"));
    EXPECT_EQ(formatByteCount(12000), QStringLiteral("12.0 kB"));
    EXPECT_EQ(formatByteCount(67108864), QStringLiteral("67.1 MB"));

    const std::string stage = create(alpha);
    const std::string full = "a stage holds at most 268.4 MB in 20000 files; this would pass that";
    // Leaves room for three bytes. "1234" would pass the cap by one byte and is refused; "123"
    // fills the stage exactly and is allowed. Its encoded form has four characters, so a cap that
    // counted the base64 text would wrongly refuse it.
    sparse(folder(stage) + QStringLiteral("/big"), 268435456 - 3);
    qsizetype before = audit().size();
    // Three decoded bytes fit (four base64 characters), four do not.
    EXPECT_EQ(put(stage, Json::array({piece("x", "1234")}), alpha).value("error", std::string()), full);
    ASSERT_EQ(audit().size(), before + 1);
    // A put refused by the cap is audited with the plain reference as its path, without a number
    // of files, because no piece was written.
    EXPECT_EQ(lastAudit()->path().toStdString(), stage);
    EXPECT_EQ(put(stage, Json::array({piece("x", "123")}), alpha).value("ok", false), true);
    QFile::remove(folder(stage) + QStringLiteral("/big"));

    // Every piece counts as a file, also those that continue one.
    Json many = Json::array();
    // The pieces are empty and sit at offset 3, the size of x, so they change nothing and pass the
    // offset check. With x already in the stage, 1 + 20000 exceeds the limit of 20000; after one
    // piece is dropped, 1 + 19999 meets it exactly.
    for (int i = 0; i < 20000; ++i) many.push_back(piece("x", "", 3));
    EXPECT_EQ(put(stage, many, alpha).value("error", std::string()), full);
    many.erase(many.end() - 1);
    EXPECT_EQ(put(stage, many, alpha).value("ok", false), true);

    // The whole root, other clients' stages (by their logical size) and metadata included.
    const std::string other = create(beta);
    // This size is far beyond what one stage may hold and is possible only because the file is
    // made directly on disk. The 2000 bytes it leaves free are already reduced by the three bytes
    // of x and the metadata, so a piece of 2000 no longer fits the root. It would fit alpha's own
    // stage easily, which leaves the root cap as the reason for the refusal.
    sparse(folder(other) + QStringLiteral("/huge"), 1073741824 - 2000);
    before = audit().size();
    const Json refused = put(stage, Json::array({piece("y", QByteArray(2000, 'y'))}), alpha);
    EXPECT_EQ(refused.value("error", std::string()),
              "staging is full (1.07 GB across every client); delete a stage you no longer need");
    ASSERT_EQ(audit().size(), before + 1);
    EXPECT_EQ(lastAudit()->path().toStdString(), stage);
    EXPECT_FALSE(QFile::exists(folder(stage) + QStringLiteral("/y")));
}

TEST_F(StageVerbs, ReferencesNameTheStageOrAreRefused) {
    const std::string stage = create(alpha);
    const QString id = idOf(stage);
    const QString owner = StagingArea::ownerKey(alpha);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Turns either outcome of resolve() into one string, with errors marked by a prefix, so that a
    // path and a refusal can be compared in the same way.
    auto resolved = [&](const QString& reference) -> QString {
        const StagingArea::Resolved r = StagingArea::resolve(reference, owner, now);
        if (const auto* e = std::get_if<StagingArea::StageError>(&r)) return QStringLiteral("error: ") + e->message;
        return std::get<QString>(r);
    };
    const QString reference = QString::fromStdString(stage);
    EXPECT_EQ(resolved(reference), folder(stage));
    EXPECT_EQ(resolved(reference + QLatin1Char('/')), folder(stage));
    EXPECT_EQ(resolved(reference + QStringLiteral("//")), folder(stage));
    // Repeated slashes right after the id and a trailing one are dropped before the path is joined
    // to the folder.
    EXPECT_EQ(resolved(reference + QStringLiteral("//site/a/")), folder(stage) + QStringLiteral("/site/a"));
    // The path is judged by its parts and not after normalising, so ".." is refused even where
    // a/../b would end up inside the stage.
    EXPECT_EQ(resolved(reference + QStringLiteral("/a/../b")),
              QStringLiteral("error: not a path inside a stage: a/../b"));
    EXPECT_EQ(resolved(QStringLiteral("stage:") + id.toLower()), folder(stage));
    EXPECT_EQ(resolved(id), QStringLiteral("error: not a stage reference: ") + id);
    // The id ends at the first slash, so only "x" is looked up. The valid id after the ".." never
    // comes into play, and the message names just "stage:x".
    EXPECT_EQ(resolved(QStringLiteral("stage:x/../") + id), QStringLiteral("error: no such stage: stage:x"));

    // Safe parts: a single trailing slash, else no empty, dot or overlong part, at most 64.
    const QString part255(255, QLatin1Char('n'));
    // These are the accepted forms. Spaces, colons and non-ASCII letters are fine, and both limits
    // are inclusive: 64 parts pass and 65 fail, a part of 255 bytes passes and one of 256 fails.
    EXPECT_EQ(StagingArea::safeComponents(QStringLiteral("a/b/")), QStringList({"a", "b"}));
    EXPECT_EQ(StagingArea::safeComponents(QStringLiteral("sp ace/ü:x")), QStringList({"sp ace", "ü:x"}));
    EXPECT_TRUE(StagingArea::safeComponents(QStringList(64, QStringLiteral("p")).join('/')));
    EXPECT_TRUE(StagingArea::safeComponents(part255));
    // The string of 128 accented letters tests the unit of the length limit: each takes two bytes
    // in UTF-8, so the part has 256 bytes and is refused although it has only 128 characters. A
    // doubled slash at the end is refused here, while resolve() tolerates one directly after the
    // id.
    for (const QString& bad :
         {QString(), QStringLiteral("a//b"), QStringLiteral("./a"), QStringLiteral("a/b//"), QStringLiteral("/a"),
          QStringLiteral("a\\b"), QString(QStringLiteral("a") + QChar(u'\0')),
          QStringList(65, QStringLiteral("p")).join('/'), QString(part255 + QLatin1Char('n')),
          QString(128, QChar(u'\u00e9')), QStringLiteral("/")})
        EXPECT_FALSE(StagingArea::safeComponents(bad)) << bad.toStdString();

    // The verbs: the id as the request wrote it, the files in the upper-case folder.
    const std::string lower = "stage:" + id.toLower().toStdString();
    // A path after the id has no effect on where the pieces go: the file lands in site/ at the top
    // of the stage, not under any/. The put reply repeats the reference with that path, whereas
    // the listing below answers with the reference alone.
    const Json reply = put(lower + "/any", Json::array({piece("site/index.html", "<p>")}), alpha);
    EXPECT_EQ(reply.value("stage", std::string()), lower + "/any") << reply.dump();
    EXPECT_EQ(fileBytes(folder(stage) + QStringLiteral("/site/index.html")), "<p>");
    const Json listing = send({{"cmd", "stage.list"}, {"stage", lower + "/any/path"}}, alpha);
    EXPECT_EQ(listing.at("stage"), lower);
    EXPECT_EQ(listing.at("files").size(), 1u);
    // A bare id, an empty or malformed id, an id in braces and an id behind a slash are all
    // treated as if no stage had been given. The braces are worth a case of their own because
    // QUuid::fromString accepts them.
    for (const std::string& notReference :
         {id.toStdString(), std::string("stage:"), std::string("stage:xyz"), "stage:{" + id.toStdString() + "}",
          std::string("stage:/") + id.toStdString()})
        EXPECT_EQ(
            error({{"cmd", "stage.put"}, {"stage", notReference}, {"files", Json::array({piece("a", "a")})}}, alpha),
            "missing stage (the stage:<id> stage.create returned)");
    EXPECT_EQ(error({{"cmd", "stage.put"}, {"files", Json::array({piece("a", "a")})}}, alpha),
              "missing stage (the stage:<id> stage.create returned)");
    // The id is valid here but the path after it is not, so the answer is that of an unknown
    // stage, with the whole reference repeated.
    EXPECT_EQ(
        error({{"cmd", "stage.put"}, {"stage", stage + "/a/../b"}, {"files", Json::array({piece("a", "a")})}}, alpha),
        "no such stage: " + stage + "/a/../b");

    const qsizetype before = audit().size();
    // Without a stage the delete reports an empty reference and leaves no audit entry. The
    // successful delete that follows is audited under the reference as the request spelled it, in
    // lower case.
    EXPECT_EQ(error({{"cmd", "stage.delete"}}, alpha), "no such stage: ");
    EXPECT_EQ(audit().size(), before);
    EXPECT_EQ(send({{"cmd", "stage.delete"}, {"stage", lower}}, alpha).dump(),
              Json({{"ok", true}, {"deleted", lower}}).dump());
    EXPECT_FALSE(QFile::exists(folder(stage)));
    EXPECT_FALSE(QFile::exists(folder(stage) + QStringLiteral(".json")));
    ASSERT_EQ(audit().size(), before + 1);
    EXPECT_EQ(lastAudit()->path().toStdString(), lower);
}

TEST_F(StageVerbs, TheSweepClearsExpiredAndBrokenStages) {
    const std::string stage = create(alpha);
    const QString owner = StagingArea::ownerKey(alpha);
    const auto metadata = StagingArea::decodeMetadata(fileBytes(folder(stage) + QStringLiteral(".json")));
    ASSERT_TRUE(metadata);
    // The time is an argument, so the exact moment of expiry can be tested: a stage is already
    // expired at that second, not only after it.
    const auto atExpiry = StagingArea::resolve(QString::fromStdString(stage), owner, metadata->expires);
    ASSERT_TRUE(std::holds_alternative<StagingArea::StageError>(atExpiry));
    EXPECT_EQ(std::get<StagingArea::StageError>(atExpiry).message.toStdString(),
              stage + " has expired; stage the files again");

    // Through the verb the stage is simply unknown instead of expired, and its folder and metadata
    // are gone by the time the reply arrives. The message about expiry comes from resolve() when
    // it finds the files still there.
    rewriteMetadata(stage, [](StagingArea::Metadata& m) { m.expires = QDateTime::currentDateTimeUtc().addSecs(-1); });
    EXPECT_EQ(error({{"cmd", "stage.list"}, {"stage", stage}}, alpha), "no such stage: " + stage);
    EXPECT_FALSE(QFile::exists(folder(stage)));
    EXPECT_FALSE(QFile::exists(folder(stage) + QStringLiteral(".json")));

    // A fraction makes the date unreadable: the stage reads as missing and goes at the next sweep.
    const std::string fraction = create(alpha);
    QFile f(folder(fraction) + QStringLiteral(".json"));
    Json stored = Json::parse(fileBytes(f.fileName()).toStdString());
    // The first 19 characters are the date and time up to the seconds, as in 2026-03-29T02:30:00.
    // Putting ".5Z" in place of the final "Z" makes only the fraction wrong.
    stored["expires"] = stored.at("expires").get<std::string>().substr(0, 19) + ".5Z";
    const QByteArray text = QByteArray::fromStdString(stored.dump());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    EXPECT_FALSE(StagingArea::decodeMetadata(text));
    // Calling resolve() directly does not sweep, which is why the folder still exists afterwards
    // although the stage reads as missing.
    const auto broken = StagingArea::resolve(QString::fromStdString(fraction), owner, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(std::get<StagingArea::StageError>(broken).message.toStdString(), "no such stage: " + fraction);
    EXPECT_TRUE(QFile::exists(folder(fraction)));

    // A folder without metadata goes; metadata without a folder waits for its expiry; other
    // names stay.
    const std::string orphan = create(alpha);
    // Both stages are created before either is damaged, so the creates here can't clear away what
    // the sweep below is meant to find.
    const std::string bare = create(alpha);
    QFile::remove(folder(orphan) + QStringLiteral(".json"));
    QDir(folder(bare)).removeRecursively();
    // None of these names is a stage id. "ABC.json" has the ending of a metadata file, so it
    // checks that the part before the ending is looked at as well.
    for (const char* name : {"notes.txt", "ABC.json", "keep"}) {
        QFile other(StagingArea::root() + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    }
    // The listing is wanted for its sweep and its reply is ignored. It is sent as beta while the
    // damaged stages are alpha's, so it shows that the sweep is not limited to the caller's own
    // stages.
    send({{"cmd", "stage.list"}}, beta);
    EXPECT_FALSE(QFile::exists(folder(fraction)));
    EXPECT_FALSE(QFile::exists(folder(fraction) + QStringLiteral(".json")));
    EXPECT_FALSE(QFile::exists(folder(orphan)));
    EXPECT_TRUE(QFile::exists(folder(bare) + QStringLiteral(".json")));
    for (const char* name : {"notes.txt", "ABC.json", "keep"})
        EXPECT_TRUE(QFile::exists(StagingArea::root() + QLatin1Char('/') + QLatin1String(name))) << name;

    // Strict dates, written without a fraction.
    EXPECT_TRUE(StagingArea::dateFromText(QStringLiteral("2026-03-29T02:30:00Z")));
    // An offset of +00:00 means the same instant as Z and is still refused, as are a space in
    // place of the T and a day that February doesn't have.
    for (const QString& bad : {QStringLiteral("2026-01-01T00:00:00.5Z"), QStringLiteral("2026-01-01T00:00:00+00:00"),
                               QStringLiteral("2026-01-01 00:00:00Z"), QStringLiteral("2026-02-30T00:00:00Z")})
        EXPECT_FALSE(StagingArea::dateFromText(bad)) << bad.toStdString();
    // The time is 999 ms past the second and the text still ends in :20, so the fraction is cut
    // off and not rounded up.
    EXPECT_EQ(StagingArea::dateText(QDateTime::fromMSecsSinceEpoch(1700000000999, Qt::UTC)),
              QStringLiteral("2023-11-14T22:13:20Z"));
}

TEST_F(StageVerbs, ListingsReportDigestsUpToTheLimit) {
    const std::string stage = create(alpha);
    Json files = Json::array();
    // Makes 5001 files, one more than a listing shows, spread over the folders d0 to d6. The
    // number i decides the folder, so f10 lies in d3 because 10 % 7 is 3. The contents differ from
    // file to file, so a digest reported for the wrong file would not match.
    for (int i = 0; i < 5001; ++i)
        files.push_back(piece("d" + std::to_string(i % 7) + "/f" + std::to_string(i), QByteArray::number(i * 7919)));
    ASSERT_EQ(put(stage, files, alpha).value("ok", false), true);

    Json listing = send({{"cmd", "stage.list"}, {"stage", stage}}, alpha);
    // The list stops at 5000 entries, but fileCount still gives the true number, so a client can
    // tell how much is missing.
    EXPECT_EQ(listing.at("files").size(), 5000u);
    EXPECT_EQ(listing.at("truncated"), true);
    EXPECT_EQ(listing.at("fileCount"), 5001);

    // Removing one file leaves exactly 5000, which must not count as truncated. The file is
    // deleted directly on disk and the listing follows, so it reflects the folder as it is now.
    ASSERT_TRUE(QFile::remove(folder(stage) + QStringLiteral("/d3/f10")));
    listing = send({{"cmd", "stage.list"}, {"stage", stage}}, alpha);
    ASSERT_EQ(listing.at("files").size(), 5000u);
    EXPECT_EQ(listing.at("truncated"), false);
    std::vector<std::string> paths;
    qint64 bytes = 0;
    for (const Json& file : listing.at("files")) {
        paths.push_back(file.at("path"));
        bytes += file.at("size").get<qint64>();
    }
    // The order is that of the plain bytes, not of the numbers: d0/f14 comes before d0/f7.
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    EXPECT_EQ(listing.at("bytes"), bytes);
    EXPECT_EQ(listing.at("fileCount"), 5000);

    // sha256sum's own digests, for a few files and a bigger one read in several chunks.
    ASSERT_EQ(put(stage, Json::array({piece("d0/big", QByteArray(3 * 1048576 + 17, 'q'))}), alpha).value("ok", false),
              true);
    // With the big file there are 5001 files again, so one of them is absent from this listing.
    // The three names looked up next sort early, in d0 and d1.
    listing = send({{"cmd", "stage.list"}, {"stage", stage}}, alpha);
    QStringList names = {QStringLiteral("d0/big"), QStringLiteral("d0/f0"), QStringLiteral("d1/f4999")};
    QProcess sum;
    // sha256sum runs inside the stage folder so that it can be given the same relative paths as
    // the listing reports.
    sum.setWorkingDirectory(folder(stage));
    sum.start(QStringLiteral("sha256sum"), names);
    ASSERT_TRUE(sum.waitForFinished(30000));
    const QStringList lines = QString::fromLatin1(sum.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    // sha256sum prints one line per file in the order of its arguments, with the digest before the
    // first space, so line i belongs to names[i].
    for (int i = 0; i < 3; ++i) {
        const auto it = std::find_if(listing.at("files").begin(), listing.at("files").end(),
                                     [&](const Json& f) { return f.at("path") == names[i].toStdString(); });
        ASSERT_NE(it, listing.at("files").end());
        EXPECT_EQ(it->at("sha256"), lines[i].section(' ', 0, 0).toStdString());
    }
}

TEST_F(StageVerbs, NetworkClientsNeedTheUploadRight) {
    const std::string stage = create(alpha);
    // Carries beta's id but without the upload right.
    const ControlCaller barred = network(idB, QStringLiteral("beta"), false);
    for (const std::string cmd : {"stage.create", "stage.put", "stage.list", "stage.delete"}) {
        const qsizetype before = audit().size();
        Json request = {{"cmd", cmd}};
        // The stage belongs to alpha, and the put carries no files. The refusal for the missing
        // right comes all the same, so the right is checked ahead of ownership and of the form of
        // the request.
        if (cmd != "stage.create") request["stage"] = stage;
        EXPECT_EQ(error(request, barred),
                  cmd +
                      " refused: this client may not upload files. The person can turn on \"Can upload files\" for it "
                      "in Settings > Automation > Clients");
        // All four verbs record this refusal, including stage.list. The path is the reference as
        // given, or empty for a create, which has none.
        ASSERT_EQ(audit().size(), before + 1);
        EXPECT_EQ(lastAudit()->command().toStdString(), cmd);
        EXPECT_EQ(lastAudit()->path().toStdString(), cmd == "stage.create" ? "" : stage);
        EXPECT_EQ(lastAudit()->caller(), QStringLiteral("beta"));
    }
    EXPECT_TRUE(QFile::exists(folder(stage)));
}

TEST_F(StageVerbs, TheUploadListStaysSortedAndGoesWhenEmpty) {
    DefaultsSuite& suite = appGroupDefaults();
    // The list is kept in stored preferences, so entries from elsewhere are cleared before the
    // exact contents are compared.
    suite.remove(NetworkClientAuth::uploadClientsKey);
    // idB goes in first and idA twice, yet the list must read idA, idB: it is kept sorted and
    // holds no duplicates.
    ASSERT_TRUE(::StageVerbs::setCanUpload(true, idB));
    ASSERT_TRUE(::StageVerbs::setCanUpload(true, idA));
    ASSERT_TRUE(::StageVerbs::setCanUpload(true, idA));
    EXPECT_EQ(suite.object(NetworkClientAuth::uploadClientsKey).toStringList(),
              QStringList({uuidText(idA), uuidText(idB)}));
    ASSERT_TRUE(::StageVerbs::setCanUpload(false, idA));
    EXPECT_EQ(suite.object(NetworkClientAuth::uploadClientsKey).toStringList(), QStringList({uuidText(idB)}));
    ASSERT_TRUE(::StageVerbs::setCanUpload(false, idB));
    // When the last client is removed the key itself disappears. A stored empty list would still
    // be a valid value and fail here.
    EXPECT_FALSE(suite.object(NetworkClientAuth::uploadClientsKey).isValid());
}

// Eight endpoint threads at once, each piece fitting on its own: the caps hold across them.
TEST_F(StageVerbs, ConcurrentPutsNeverPassTheCap) {
    const std::string stage = create(alpha);
    // Enough files that each request's walk of the stage takes a while: without one verb at a
    // time, the requests all pass the cap before any of them writes.
    Json filler = Json::array();
    // The files are empty, so they count towards the limit on files but leave the byte total
    // alone.
    for (int i = 0; i < 4000; ++i) filler.push_back(piece("fill/" + std::to_string(i), ""));
    ASSERT_EQ(put(stage, filler, alpha).value("ok", false), true);
    // Leaves 4 * 3000 = 12000 bytes free, which is room for exactly four of the eight pieces.
    sparse(folder(stage) + QStringLiteral("/base"), 268435456 - 4 * 3000);
    // Holds the workers back until all eight have arrived, so the requests start together and not
    // in the order in which the threads were made. It is declared before the futures, which wait
    // for their threads when destroyed, so it outlives every use.
    std::latch start(8);
    std::vector<std::future<QByteArray>> replies;
    for (int i = 0; i < 8; ++i) {
        const Json request = {{"cmd", "stage.put"},
                              {"stage", stage},
                              {"files", Json::array({piece("p" + std::to_string(i), QByteArray(3000, 'a' + i))})}};
        // The async policy forces a real thread; without it the call could be deferred until get()
        // and run one by one. The request is captured by value because it ends with each turn of
        // the loop.
        replies.push_back(std::async(std::launch::async, [this, request, &start] {
            start.arrive_and_wait();
            return raw(request, alpha);
        }));
    }
    int ok = 0;
    for (auto& reply : replies) {
        // Polls without waiting and runs the event loop in between, so that work posted to the
        // main thread can proceed. A plain get() would block that loop while the workers are still
        // busy.
        while (reply.wait_for(0ms) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const QByteArray bytes = reply.get();
        const Json json = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        if (json.value("ok", false)) {
            ++ok;
            EXPECT_LE(json.at("stageBytes").get<qint64>(), 268435456);
        }
    }
    // More than four would mean that two requests counted the same free space; fewer would mean
    // that a piece was refused although it fitted. The total then meets the cap exactly: 268423456
    // + 12000 = 268435456.
    EXPECT_EQ(ok, 4);
    EXPECT_EQ(StagingArea::usage(folder(stage)).bytes, 268435456);
}

// An agent with the official MCP client over the endpoint on this computer: a stage made in one
// session, filled by two requests and listed in another, with the digests of the bytes sent.
TEST_F(StageVerbs, TheOfficialClientStagesFilesAndReadsTheirDigests) {
    const QString sdk =
        qEnvironmentVariable("ORVEL_MCP_SDK", QStringLiteral("/opt/orvel-peers/@modelcontextprotocol/sdk-1.32.2"));
    ASSERT_TRUE(QFileInfo::exists(sdk + QStringLiteral("/node_modules/@modelcontextprotocol/sdk/package.json")))
        << "run scripts/setup.sh --test";
    const QString token = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef");
    MCPServer::Options options;
    options.sessionStore = std::optional<QString>(QString::fromStdString(orveltest::testHome()) +
                                                  QStringLiteral("/mcp-stage/mcp-sessions.json"));
    const auto server = MCPServer::make(container_.get(), token, options);
    int port = 0;
    {
        // Port 0 lets the system pick a free port. The probe lives in its own block so that it has
        // released the port before the server binds it.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    std::optional<MCPServer::StartResult> started;
    // The result is asserted right after the call, so start() has to invoke the callback before it
    // returns.
    server->start(port, [&](const MCPServer::StartResult& r) { started = r; });
    ASSERT_TRUE(started);
    ASSERT_EQ(started->kind, MCPServer::StartResult::Kind::listening) << started->message.toStdString();

    const QString script =
        qEnvironmentVariable("ORVEL_SOURCE_DIR") + QStringLiteral("/tests/automation/mcp_sdk_calls.mjs");
    // Each use starts a new node process and with it a new client session. The process is awaited
    // on another thread while this one keeps its event loop turning, since the server being called
    // lives in this same process.
    const auto call = [&](const Json& calls) {
        const QStringList command{QStringLiteral("node"),
                                  script,
                                  sdk,
                                  QStringLiteral("http://127.0.0.1:%1/mcp").arg(port),
                                  token,
                                  QStringLiteral("stager"),
                                  QString::fromStdString(calls.dump())};
        auto out = std::async(std::launch::async, [command] { return socket_client_tools::runWithInput(command, {}); });
        while (out.wait_for(0ms) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const QByteArray text = out.get();
        return Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    };

    const Json made = call(Json::array({{{"name", "orvel_stage_create"}, {"arguments", {{"name", "site"}}}}}));
    ASSERT_TRUE(made.contains("results")) << made.dump();
    // The reference is carried over to the second process. The stage belongs to the owner and not
    // to the session, so it can be filled from there.
    const std::string stage = made.at("results")[0].at("reply").value("stage", std::string());
    ASSERT_FALSE(stage.empty()) << made.dump();

    const QByteArray page = "<html>stage</html>";
    // In base64 these 60000 bytes become 80000 characters, which stays below the 128 KiB that
    // Linux allows for a single argument.
    const QByteArray head(60000, 'h');  // the calls travel in one argument, which has a limit
    const QByteArray tail = "the rest";
    // The calls must run in this order. The second continues big.bin at offset 60000 and would be
    // refused if the first had not stored the head, and the listing has to see both.
    const Json seen = call(Json::array(
        {{{"name", "orvel_stage_put"},
          {"arguments",
           {{"stage", stage}, {"files", Json::array({piece("index.html", page), piece("big.bin", head)})}}}},
         {{"name", "orvel_stage_put"},
          {"arguments", {{"stage", stage}, {"files", Json::array({piece("big.bin", tail, head.size())})}}}},
         {{"name", "orvel_stage_list"}, {"arguments", {{"stage", stage}}}}}));
    // Stopped before the results are checked, because a failing ASSERT returns from the test at
    // once.
    server->stop();
    ASSERT_TRUE(seen.contains("results")) << seen.dump();
    ASSERT_EQ(seen.at("results").size(), 3u) << seen.dump();
    for (const Json& result : seen.at("results")) EXPECT_EQ(result.at("isError"), false) << result.dump();
    EXPECT_EQ(seen.at("results")[0].at("reply").at("received"), 2);
    // The bytes of both requests add up: 18 for the page, 60000 for the head and 8 for the tail,
    // 60026 in all.
    EXPECT_EQ(seen.at("results")[1].at("reply").at("stageBytes"), page.size() + head.size() + tail.size());
    const Json& listing = seen.at("results")[2].at("reply");
    ASSERT_EQ(listing.at("files").size(), 2u) << listing.dump();
    // Computed with Qt's own hash from the bytes that were sent, so it doesn't depend on the code
    // that produced the listing.
    auto digest = [](const QByteArray& bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
    };
    EXPECT_EQ(listing.at("files")[0].at("path"), "big.bin");
    EXPECT_EQ(listing.at("files")[0].at("sha256"), digest(head + tail));
    EXPECT_EQ(listing.at("files")[1].at("path"), "index.html");
    EXPECT_EQ(listing.at("files")[1].at("sha256"), digest(page));
    // The agent's stages are this computer's: the local socket sees the same one.
    EXPECT_EQ(send({{"cmd", "stage.list"}}).at("stages")[0].at("stage"), stage);
}

TEST(StageDigests, AFailedReadGivesNoDigest) {
    const QString path = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/digest-me");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("abc");
    f.close();
    // This is the well-known SHA-256 test value for "abc". The file was closed first so that the
    // bytes are on disk when it is read.
    EXPECT_EQ(fileSHA256(path), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // Despite its name this function does not hash: it writes the given bytes as lower-case hex
    // and keeps leading zeros.
    EXPECT_EQ(sha256HexString(QByteArray::fromHex("00ff10")), QStringLiteral("00ff10"));
    // A regular file whose first read fails: not the digest of the empty prefix.
    EXPECT_EQ(fileSHA256(QStringLiteral("/proc/self/mem")), std::nullopt);
    // A folder and a missing file give no value at all, so a caller can't mistake either for an
    // empty file, which does have a digest.
    EXPECT_EQ(fileSHA256(QDir::tempPath()), std::nullopt);
    EXPECT_EQ(fileSHA256(path + QStringLiteral("-missing")), std::nullopt);
}

TEST(StageRoot, FallsBackToTheCacheHomeWithoutADataHome) {
    // The variables belong to the whole process and other tests need them, so they are saved here
    // and put back at the end. The checks in between are EXPECTs, which don't return early and so
    // can't skip the restore.
    const QByteArray home = qgetenv("HOME");
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    const QByteArray cache = qgetenv("XDG_CACHE_HOME");
    EXPECT_EQ(StagingArea::rootFromEnvironment(), QString::fromLocal8Bit(data) + QStringLiteral("/Orvel/Staging"));
    // HOME is removed along with the data home because by the XDG convention a missing data home
    // is looked for under HOME.
    qunsetenv("HOME");
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(StagingArea::rootFromEnvironment(), QString::fromLocal8Bit(cache) + QStringLiteral("/Orvel/Staging"));
    qunsetenv("XDG_CACHE_HOME");
    // With none of the three variables set the result is an empty string and not a path made up
    // from the rest.
    EXPECT_EQ(StagingArea::rootFromEnvironment(), QString());
    qputenv("HOME", home);
    qputenv("XDG_DATA_HOME", data);
    qputenv("XDG_CACHE_HOME", cache);
}

}  // namespace stage_verbs_test

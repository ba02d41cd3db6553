// fs.diff through the real control socket over a temp library: local temp trees, SFTP
// connections to the sshd peer behind a relay of the test's own (its connection count is the
// login count) and an S3 connection to s3rver. The side checks in their order with their audit
// rows, labels, folder and file replies with their patches, exclusions, the byte budget, the
// folder size limit, missing sides, and the download name of a path ending in "..".

#include "file_verbs_fixture.h"

#include "automation/approvals/LocalFolderPolicy.h"
#include "automation/verbs/files/DiffVerb.h"
#include "automation/verbs/files/CompareSides.h"
#include "common/text/ByteCount.h"
#include "common/HomePaths.h"
#include "compare/CompareEngine.h"
#include "compare/RemoteCompareTesting.h"
#include "compare/ScratchFolder.h"
#include "library/LibraryRules.h"
#include "support/TcpRelay.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QUtf8StringView>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace diff_verb_test {

namespace {

using namespace library_verbs_fixture;

// Fixture for the fs.diff tests. A test builds trees under local_ and remote_, sends a request
// through diff() or diffError(), then reads the newest audit row with lastAudit(). Since both
// helpers go through diff(), a request sent with them also checks that the scratch folder is empty
// once the reply has arrived.
class DiffVerbTest : public file_verbs_fixture::FileVerbsFixture {
protected:
    void SetUp() override {
        FileVerbsFixture::SetUp();
        // The base SetUp() has to come first, because service_ is dereferenced here.
        DiffVerb::install(*service_);
    }
    void TearDown() override {
        // The limit is set through a static function, so the 10 bytes used by
        // AFolderAboveTheLimitIsNotDownloaded would otherwise stay in force for later tests in the
        // same process.
        RemoteCompareTesting::setFolderByteLimit(-1);
        FileVerbsFixture::TearDown();
    }
    // Sends one fs.diff request and returns the reply unjudged, so it serves both successes and
    // refusals. The scratch check is an EXPECT: leftover copies fail the test, but the caller
    // still gets the reply.
    Json diff(Json extra, const std::optional<ControlCaller>& as = std::nullopt) {
        Json request = {{"cmd", "fs.diff"}};
        // update() overwrites keys that already exist, so a "cmd" in extra would replace fs.diff.
        request.update(extra);
        Json reply = send(request, as);
        // Downloaded copies live only until the reply is built.
        EXPECT_EQ(scratchEntries(), QStringList()) << request.dump();
        return reply;
    }
    // For requests that must be refused. The defaults are chosen to fail: a reply without "ok"
    // reads as true and trips the check, and one without "error" gives an empty string, which
    // matches no expected text.
    std::string diffError(Json extra, const std::optional<ControlCaller>& as = std::nullopt) {
        Json reply = diff(std::move(extra), as);
        EXPECT_EQ(reply.value("ok", true), false) << reply.dump();
        return reply.value("error", std::string());
    }
    // Lists what lies in the scratch folder, hidden entries included. If there is no scratch
    // folder, the placeholder entry makes a comparison with an empty list fail instead of passing
    // unnoticed.
    static QStringList scratchEntries() {
        const auto scratch = CompareEngine::scratchFolder();
        return scratch ? QDir(*scratch).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                       : QStringList{QStringLiteral("<no scratch folder>")};
    }
    QList<AgentAuditEntry*> diffAudits() const {
        QList<AgentAuditEntry*> rows = audits(QStringLiteral("fs.diff"));
        // Sorted by time so that lastAudit() can take the last element as the newest row.
        std::sort(rows.begin(), rows.end(), [](AgentAuditEntry* a, AgentAuditEntry* b) { return a->at() < b->at(); });
        return rows;
    }
    // Gives nullptr when nothing has been audited yet. Tests that dereference the result directly
    // rely on an earlier request having written a row.
    AgentAuditEntry* lastAudit() const {
        const QList<AgentAuditEntry*> rows = diffAudits();
        return rows.isEmpty() ? nullptr : rows.last();
    }
};

// Many requests here break two rules at once, and the error that comes back shows which check runs
// first. The order is: both paths present, then the form of the paths, then the network rule, then
// the connection lookups from left to right.
TEST_F(DiffVerbTest, SidesAreCheckedInOrderAndRefusalsAudited) {
    const ControlCaller network = caller(QStringLiteral("mcp:far"), AgentSource::network, true, false);
    const ControlCaller agent = caller(QStringLiteral("agent"), AgentSource::mcp, false, false);
    write(local_ + QStringLiteral("/a.txt"), "a\n");

    // Two paths are needed; that refusal alone is not audited.
    EXPECT_EQ(diffError({{"left", l("/a.txt")}}), "fs.diff needs two paths: left and right");
    // The connection "nosuch" does not exist either, but the empty right path is reported, so the
    // path check precedes the lookup.
    EXPECT_EQ(diffError({{"left", l("/a.txt")}, {"right", ""}, {"leftConnection", "nosuch"}}),
              "fs.diff needs two paths: left and right");
    // This has to be checked before the next request, which is the first one to leave a row.
    EXPECT_TRUE(diffAudits().isEmpty());

    // An empty connection name is a local side; the left's refusal comes before the right's.
    EXPECT_EQ(
        diffError({{"left", "docs/a.txt"}, {"leftConnection", ""}, {"right", "other/b.txt"}, {"workspace", "Ops"}}),
        "fs.diff needs absolute local paths (or ~); got docs/a.txt");
    AgentAuditEntry* row = lastAudit();
    ASSERT_NE(row, nullptr);
    // The refused request is audited with both paths exactly as they were sent, although only the
    // left one was at fault.
    EXPECT_EQ(row->path(), QStringLiteral("docs/a.txt <> other/b.txt"));
    EXPECT_EQ(row->connectionName(), QString());
    EXPECT_EQ(row->workspaceName(), QStringLiteral("Ops"));
    EXPECT_EQ(row->verbClass(), AgentVerbClass::read);
    EXPECT_FALSE(row->succeeded());
    EXPECT_EQ(row->outcome(), QStringLiteral("fs.diff needs absolute local paths (or ~); got docs/a.txt"));
    // The left side passes now, so the right side's own refusal shows.
    EXPECT_EQ(diffError({{"left", l("/a.txt")}, {"right", "rel.txt"}}),
              "fs.diff needs absolute local paths (or ~); got rel.txt");

    // A NUL never reaches a lookup or a server.
    const std::string nul = r("/a") + std::string(1, '\0') + "b";
    // The NUL is added as a one-character std::string because a C string literal would end at it.
    // "box" does exist, so it is the path that is refused and not the connection.
    EXPECT_EQ(diffError({{"left", nul}, {"leftConnection", "box"}, {"right", l("/a.txt")}}),
              "fs.diff needs paths without NUL characters");
    EXPECT_EQ(lastAudit()->outcome(), QStringLiteral("fs.diff needs paths without NUL characters"));
    EXPECT_EQ(diffError({{"left", l("/a.txt")}, {"right", nul}, {"rightConnection", "box"}}),
              "fs.diff needs paths without NUL characters");

    // A network client with a side on this computer is refused before any lookup.
    const std::string networkText = "fs.diff with a side on this computer is not available to network clients; both "
                                    "sides must be on connections";
    // The left connection does not exist, yet the reply is the network refusal: the local right
    // side is enough to stop the request before "nosuch" is looked up.
    EXPECT_EQ(diffError({{"left", "/x"}, {"leftConnection", "nosuch"}, {"right", l("/a.txt")}}, network), networkText);
    EXPECT_EQ(lastAudit()->caller(), QStringLiteral("mcp:far"));
    // The row carries the connection name as it was asked for, even though it was never resolved.
    EXPECT_EQ(lastAudit()->connectionName(), QStringLiteral("nosuch"));
    // Both on connections: it goes on to the lookups, left first, and stops at the left.
    EXPECT_EQ(diffError({{"left", "/x"}, {"leftConnection", "nosuch"}, {"right", "/y"}, {"rightConnection", "alsonot"}},
                        network),
              "no connection named nosuch");
    // Both names are recorded, joined by a comma, although the lookups stopped at the left one.
    EXPECT_EQ(lastAudit()->connectionName(), QStringLiteral("nosuch, alsonot"));
    EXPECT_EQ(lastAudit()->path(), QStringLiteral("nosuch:/x <> alsonot:/y"));
    // "box" resolves, so the right name is the one reported. No login happens on the way, as the
    // connection count at the end of the test shows.
    EXPECT_EQ(diffError({{"left", "/x"}, {"leftConnection", "box"}, {"right", "/y"}, {"rightConnection", "alsonot"}}),
              "no connection named alsonot");

    // Temporary files skip the folder policy on the local socket only.
    const QString scratch =
        QString::fromStdString(orveltest::testHome()) + QStringLiteral("/loose-%1.txt").arg(getpid());
    // The process id keeps test processes that run side by side from sharing this file.
    write(scratch, "a\n");
    Json local = diff({{"left", scratch.toStdString()}, {"right", l("/a.txt")}});
    EXPECT_EQ(local.value("ok", false), true) << local.dump();
    EXPECT_EQ(local["same"], true);
    const std::string refusal = LocalFolderPolicy::localRootRefusal(scratch, QStringLiteral("fs.diff")).toStdString();
    // The expected text comes from the policy itself. If it were empty, the comparison below would
    // also accept a reply that carries no error text.
    ASSERT_FALSE(refusal.empty());
    // The same two paths succeeded a moment ago for the default caller, so the caller alone makes
    // the difference.
    EXPECT_EQ(diffError({{"left", scratch.toStdString()}, {"right", l("/a.txt")}}, agent), refusal);
    EXPECT_EQ(lastAudit()->caller(), QStringLiteral("agent"));
    QFile::remove(scratch);
    // A link in the temporary folder to a folder outside it is judged where it leads.
    const QString link = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/etc-link-%1").arg(getpid());
    ASSERT_EQ(::symlink("/etc", QFile::encodeName(link).constData()), 0);
    const std::string linked = LocalFolderPolicy::localRootRefusal(link, QStringLiteral("fs.diff")).toStdString();
    EXPECT_FALSE(linked.empty());
    // Sent by the default caller, for whom a plain file in this folder was accepted above. The
    // refusal therefore comes from the link's target.
    EXPECT_EQ(diffError({{"left", link.toStdString()}, {"right", l("/a.txt")}}), linked);
    // This removes the link itself, not the folder it points to.
    QFile::remove(link);
    // Covers the whole test: neither the refusals nor the one local comparison opened a connection
    // to the server, even where "box" was named.
    EXPECT_EQ(relay_.connections(), 0);
}

TEST_F(DiffVerbTest, LocalFilesGiveTheSummaryAndAPatch) {
    // "~" is the real home folder; the label keeps the tilde form.
    const QString name = QStringLiteral("orvel-fsdiff-%1.txt").arg(QUuid::createUuid().toString(QUuid::Id128));
    write(realHomeFolder() + QLatin1Char('/') + name, "one\ntwo\nthree\n");
    write(local_ + QLatin1Char('/') + name, "one\nTWO\nthree\n");
    const std::string tilde = "~/" + name.toStdString();
    Json reply = diff({{"left", tilde}, {"right", l(QLatin1Char('/') + name)}});
    // Removed before the first ASSERT, because a failing ASSERT returns from the test and would
    // leave the file in the real home folder.
    QFile::remove(realHomeFolder() + QLatin1Char('/') + name);
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply["left"], tilde);
    EXPECT_EQ(reply["right"], l(QLatin1Char('/') + name));
    EXPECT_EQ(reply["mode"], "file");
    EXPECT_EQ(reply["kind"], "text");
    // A replaced line counts once, not as one removal plus one addition: "two" against "TWO" gives
    // 1.
    EXPECT_EQ(reply["changedLines"], 1);
    EXPECT_EQ(reply["same"], false);
    const std::string patch = reply["patch"];
    EXPECT_NE(patch.find("-two\n+TWO\n"), std::string::npos) << patch;
    // rfind() with position 0 can only match at the very start, so this is a prefix test.
    EXPECT_EQ(patch.rfind("diff --git a/" + name.toStdString() + " b/" + name.toStdString() + "\n", 0), 0u) << patch;
    EXPECT_EQ(reply["patchBytes"], patch.size());
    EXPECT_EQ(reply["truncated"], false);
    EXPECT_FALSE(reply.contains("excluded"));
    EXPECT_EQ(lastAudit()->path(),
              QString::fromStdString(tilde) + QStringLiteral(" <> ") + local_ + QLatin1Char('/') + name);
    EXPECT_TRUE(lastAudit()->succeeded());
    EXPECT_EQ(lastAudit()->outcome(), QStringLiteral("ok"));

    // Binary sides: same means identical bytes; an unreadable side has no same.
    write(local_ + QStringLiteral("/b1.bin"), QByteArray("\0\1\2", 3));
    // The length is passed explicitly because the data starts with a NUL, where a C string would
    // end.
    write(local_ + QStringLiteral("/b2.bin"), QByteArray("\0\1\2", 3));
    Json binary = diff({{"left", l("/b1.bin")}, {"right", l("/b2.bin")}});
    EXPECT_EQ(binary["kind"], "binary");
    EXPECT_EQ(binary["same"], true);
    EXPECT_EQ(binary["patch"], "");
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here.
    // The request must come back with "unreadable" instead of hanging.
    ASSERT_EQ(::mkfifo(QFile::encodeName(local_ + QStringLiteral("/pipe")).constData(), 0600), 0);
    Json fifo = diff({{"left", l("/pipe")}, {"right", l("/b2.bin")}});
    EXPECT_EQ(fifo["kind"], "unreadable") << fifo.dump();
    EXPECT_TRUE(fifo.contains("reason"));
    // A missing "same" keeps "could not be compared" apart from "different"; a client must not
    // read the absence as false.
    EXPECT_FALSE(fifo.contains("same"));
}

// index.html differs, old.txt exists on the server only and same.txt matches, which gives the
// counts 1, 1 and 1. The empty folder "sub" is also on the server only but adds nothing to
// onlyLeft.
TEST_F(DiffVerbTest, AnSftpFolderAgainstALocalFolder) {
    write(remote_ + QStringLiteral("/site/index.html"), "<p>\nold\n</p>\n");
    write(remote_ + QStringLiteral("/site/old.txt"), "gone\n");
    write(remote_ + QStringLiteral("/site/same.txt"), "same\n");
    ASSERT_TRUE(QDir().mkpath(remote_ + QStringLiteral("/site/sub")));
    write(local_ + QStringLiteral("/site/index.html"), "<p>\nnew\n</p>\n");
    write(local_ + QStringLiteral("/site/same.txt"), "same\n");
    write(local_ + QStringLiteral("/lonely.txt"), "x\n");

    Json reply = diff({{"left", r("/site")}, {"leftConnection", "box"}, {"right", l("/site")}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply["left"], "box:" + r("/site"));
    EXPECT_EQ(reply["right"], l("/site"));
    EXPECT_EQ(reply["mode"], "folder");
    EXPECT_EQ(reply["changed"], 1);
    EXPECT_EQ(reply["onlyLeft"], 1);
    EXPECT_EQ(reply["onlyRight"], 0);
    EXPECT_EQ(reply["identical"], 1);
    EXPECT_EQ(reply["same"], false);
    EXPECT_FALSE(reply.contains("excluded"));
    EXPECT_FALSE(reply.contains("kind"));
    // The patch turns the remote tree into the local one.
    QProcess patch;
    // remote_ is the server's tree on the local disk, so patch can run on it directly. With
    // --dry-run it stays unchanged, and the comparisons further down still find the same
    // differences. -p1 strips the a/ and b/ prefixes.
    patch.start(QStringLiteral("patch"), {QStringLiteral("-p1"), QStringLiteral("--dry-run"), QStringLiteral("-d"),
                                          remote_ + QStringLiteral("/site")});
    ASSERT_TRUE(patch.waitForStarted());
    patch.write(QByteArray::fromStdString(reply["patch"].get<std::string>()));
    // patch reads its input up to the end, so without closing the channel it would wait until the
    // timeout below.
    patch.closeWriteChannel();
    ASSERT_TRUE(patch.waitForFinished(30000));
    EXPECT_EQ(patch.exitCode(), 0) << patch.readAll().toStdString() << reply["patch"].get<std::string>();
    AgentAuditEntry* row = lastAudit();
    EXPECT_EQ(row->connectionName(), QStringLiteral("box"));
    EXPECT_EQ(row->workspaceName(), QStringLiteral("Prod"));
    EXPECT_EQ(row->path(),
              QStringLiteral("box:") + remote_ + QStringLiteral("/site <> ") + local_ + QStringLiteral("/site"));
    EXPECT_EQ(row->outcome(), QStringLiteral("ok"));
    EXPECT_EQ(row->verbClass(), AgentVerbClass::read);

    // Exclusions that remove every difference.
    Json excluded = diff(
        {{"left", r("/site")}, {"leftConnection", "box"}, {"right", l("/site")}, {"exclude", {"index.*", "old.txt"}}});
    EXPECT_EQ(excluded["same"], true) << excluded.dump();
    // One for each pattern: "index.*" takes index.html, which counts once although both sides have
    // it, and "old.txt" takes the file that only the server has. same.txt remains as the one
    // identical file.
    EXPECT_EQ(excluded["excluded"], 2);
    EXPECT_EQ(excluded["changed"], 0);
    EXPECT_EQ(excluded["onlyLeft"], 0);
    EXPECT_EQ(excluded["identical"], 1);
    EXPECT_EQ(excluded["patch"], "");

    // A path ending in ".." is downloaded as "root" inside its own folder.
    Json parent = diff({{"left", r("/site/sub/..")}, {"leftConnection", "box"}, {"right", l("/site")}});
    EXPECT_EQ(parent.value("ok", false), true) << parent.dump();
    // The same single change as for /site itself, so the ".." led to the parent, and the local
    // name "root" of the copy did not enter the comparison.
    EXPECT_EQ(parent["changed"], 1);

    // Missing sides: the remote path, and a local file the downloaded folder lacks.
    EXPECT_EQ(diffError({{"left", r("/nothing")}, {"leftConnection", "box"}, {"right", l("/site")}}),
              "no such file or folder: box:" + r("/nothing"));
    // The sides are a folder and a file, and the error names the remote folder because the file
    // asked for on the right has no counterpart in it.
    EXPECT_EQ(diffError({{"left", r("/site")}, {"leftConnection", "box"}, {"right", l("/lonely.txt")}}),
              "no such file or folder: box:" + r("/site"));
    // One pooled login served every download.
    EXPECT_EQ(relay_.connections(), 1);
}

namespace {

// Writes a file whose name is given as raw bytes. It goes through ::open because a QString name
// cannot carry bytes that are not valid UTF-8. The parent folder must exist. A failing ASSERT
// leaves only this helper, so the calling test carries on.
void rawWrite(const QByteArray& path, const QByteArray& bytes) {
    QFile file;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    // From here on the QFile owns the descriptor and closes it when it goes out of scope.
    ASSERT_TRUE(file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

}  // namespace

// Names that are not UTF-8, two of them shown alike: the downloaded copy keeps the server's
// bytes, so each item meets its local namesake and nothing is taken for only on one side.
TEST_F(DiffVerbTest, AnSftpFolderWithNamesThatAreNotUtf8MeetsItsLocalNamesakes) {
    const QByteArray remote = QFile::encodeName(remote_) + "/raw";
    const QByteArray local = QFile::encodeName(local_) + "/raw";
    for (const QByteArray& root : {remote, local}) ASSERT_EQ(::mkdir(root.constData(), 0777), 0);
    // A byte such as 0xe9 directly before "/" is no valid UTF-8 sequence. The hex escapes in these
    // names end where they should because the next character, "/" or ".", is not a hex digit.
    ASSERT_EQ(::mkdir(QByteArray(remote + "/caf\xe9").constData(), 0777), 0);
    rawWrite(remote + "/name\xff.txt", "one\n");
    rawWrite(remote + "/name\xfe.txt", "two\n");
    rawWrite(remote + "/caf\xe9/x.txt", "x\n");
    rawWrite(local + "/name\xff.txt", "one\n");
    rawWrite(local + "/name\xfe.txt", "TWO\n");
    rawWrite(remote + "/latin.txt", "caf\xe9\n");
    rawWrite(local + "/latin.txt", "caf\xe8\n");

    Json reply = diff({{"left", r("/raw")}, {"leftConnection", "box"}, {"right", l("/raw")}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply["mode"], "folder");
    // The two changes are name\xfe.txt and latin.txt; name\xff.txt is identical and x.txt exists
    // on the server only. Had the two similar names been mixed up, "one" would have met "TWO" and
    // the counts would shift.
    EXPECT_EQ(reply["changed"], 2) << reply.dump();
    EXPECT_EQ(reply["identical"], 1);
    EXPECT_EQ(reply["onlyLeft"], 1);
    EXPECT_EQ(reply["onlyRight"], 0);
    const std::string patch = reply["patch"].get<std::string>();
    EXPECT_NE(patch.find("-two\n+TWO\n"), std::string::npos) << patch;
    EXPECT_NE(patch.find("-x\n"), std::string::npos) << patch;
    // The shown patch is UTF-8; the one beside it holds the names' and files' own bytes and
    // turns the server's tree into the local one with GNU patch.
    EXPECT_TRUE(QUtf8StringView(QByteArray::fromStdString(patch)).isValidUtf8());
    // The additional field appears here because the names, and the contents of latin.txt, cannot
    // be put into a JSON string byte for byte.
    ASSERT_TRUE(reply.contains("patchBase64")) << reply.dump();
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(reply["patchBase64"].get<std::string>()));
    // patchBytes counts the decoded raw bytes, not the base64 text and not the readable patch.
    EXPECT_EQ(reply["patchBytes"], bytes.size());
    EXPECT_NE(bytes.indexOf("+++ b/name\xfe.txt\n"), -1) << bytes.toStdString();
    QProcess apply;
    // Applied for real this time, without --dry-run, so that the resulting files can be compared
    // with the local ones below.
    apply.start(QStringLiteral("patch"),
                {QStringLiteral("-p1"), QStringLiteral("-s"), QStringLiteral("-d"), QFile::decodeName(remote)});
    ASSERT_TRUE(apply.waitForStarted());
    apply.write(bytes);
    apply.closeWriteChannel();
    ASSERT_TRUE(apply.waitForFinished(30000));
    EXPECT_EQ(apply.exitCode(), 0) << apply.readAll().toStdString();
    for (const QByteArray& name :
         {QByteArray("/name\xfe.txt"), QByteArray("/name\xff.txt"), QByteArray("/latin.txt")}) {
        QFile left, right;
        // Opened by descriptor for the same reason as in rawWrite(): the raw names do not survive
        // as QString.
        const int fa = ::open(QByteArray(remote + name).constData(), O_RDONLY | O_CLOEXEC);
        const int fb = ::open(QByteArray(local + name).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_TRUE(fa >= 0 && left.open(fa, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) << name.toStdString();
        ASSERT_TRUE(fb >= 0 && right.open(fb, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) << name.toStdString();
        EXPECT_EQ(left.readAll(), right.readAll()) << name.toStdString();
    }
    struct stat gone {};
    // x.txt had no local counterpart, so the patch must have deleted it from the server's tree.
    EXPECT_NE(::lstat(QByteArray(remote + "/caf\xe9/x.txt").constData(), &gone), 0);
}

TEST_F(DiffVerbTest, ConnectionLabelsAndTwoConnectionSides) {
    Workspace* test = workspace(QStringLiteral("Test"));
    sftp(QStringLiteral("Prod"), login_, test);
    s3(QStringLiteral("bucket"));
    // save() gives a value that counts as true when it fails, hence the ASSERT_FALSE.
    ASSERT_FALSE(context->save());
    write(remote_ + QStringLiteral("/a.txt"), "alpha\nbeta\n");
    write(remote_ + QStringLiteral("/b.txt"), "alpha\ngamma\n");

    // One connection named in two spellings: one label, both paths; the debug line names them too.
    orveltest::JournalSink sink;
    DefaultsSuite& prefs = OrvelPreferences::shared().defaults();
    ASSERT_TRUE(prefs.setBool(QStringLiteral("debugLogging"), true));
    ASSERT_TRUE(prefs.setBool(LogCategories::switchKey(LogCategory::app), true));
    Json same =
        diff({{"left", r("/a.txt")}, {"leftConnection", "Prod"}, {"right", r("/b.txt")}, {"rightConnection", "prod"}});
    // Both switches are taken back before the reply is judged, so a failing ASSERT further down
    // cannot leave debug logging on for other tests.
    prefs.remove(QStringLiteral("debugLogging"));
    prefs.remove(LogCategories::switchKey(LogCategory::app));
    // The first "Prod:" is the connection and the second belongs to the left label. The paths are
    // escaped because their dots would otherwise match any character. Only the duration is left
    // open.
    const QRegularExpression debugLine(QStringLiteral("^control fs\\.diff Prod:Prod:%1 <> prod:%2 -> ok \\(\\d+ms\\)$")
                                           .arg(QRegularExpression::escape(remote_ + QStringLiteral("/a.txt")),
                                                QRegularExpression::escape(remote_ + QStringLiteral("/b.txt"))));
    const QStringList lines = sink.messages();
    EXPECT_EQ(lines.filter(debugLine).size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(same.value("ok", false), true) << same.dump();
    // The labels keep each side's spelling as it was sent, while the audit row below holds the
    // connection's name once.
    EXPECT_EQ(same["left"], "Prod:" + r("/a.txt"));
    EXPECT_EQ(same["right"], "prod:" + r("/b.txt"));
    EXPECT_EQ(same["changedLines"], 1);
    // Names that differ: each side takes its own name in the patch.
    EXPECT_NE(same["patch"].get<std::string>().find("--- a/a.txt\n+++ b/b.txt\n"), std::string::npos) << same.dump();
    AgentAuditEntry* row = lastAudit();
    EXPECT_EQ(row->connectionName(), QStringLiteral("Prod"));
    // This is the workspace that the connection "Prod" was added to, not the workspace that
    // happens to be called Prod.
    EXPECT_EQ(row->workspaceName(), QStringLiteral("Test"));
    EXPECT_EQ(row->path(), QStringLiteral("Prod:") + remote_ + QStringLiteral("/a.txt <> prod:") + remote_ +
                               QStringLiteral("/b.txt"));

    // An SFTP file against an S3 object, asked by a network client.
    write(local_ + QStringLiteral("/b.txt"), "alpha\ndelta\n");
    // A fresh key for each run, so an object left by an earlier run cannot stand in for the one
    // uploaded here.
    const std::string key = "fsdiff-" + QUuid::createUuid().toString(QUuid::Id128).toStdString() + "/b.txt";
    Json put = send({{"cmd", "fs.put"}, {"connection", "bucket"}, {"localPath", l("/b.txt")}, {"remotePath", key}});
    ASSERT_EQ(put.value("ok", false), true) << put.dump();
    const ControlCaller network = caller(QStringLiteral("mcp:far"), AgentSource::network, true, false);
    // A network caller is accepted here because both sides are on connections. The local file
    // served only for the upload, which the default caller made.
    Json mixed = diff({{"left", r("/b.txt")}, {"leftConnection", "box"}, {"right", key}, {"rightConnection", "bucket"}},
                      network);
    ASSERT_EQ(mixed.value("ok", false), true) << mixed.dump();
    EXPECT_EQ(mixed["right"], "bucket:" + key);
    EXPECT_EQ(mixed["kind"], "text");
    EXPECT_EQ(mixed["changedLines"], 1);
    const std::string patch = mixed["patch"];
    EXPECT_NE(patch.find("-gamma\n+delta\n"), std::string::npos) << patch;
    EXPECT_EQ(patch.rfind("diff --git a/b.txt b/b.txt\n", 0), 0u) << patch;
    EXPECT_EQ(lastAudit()->connectionName(), QStringLiteral("box, bucket"));
    EXPECT_EQ(lastAudit()->workspaceName(), QStringLiteral("Prod"));
    EXPECT_EQ(lastAudit()->sourceRaw(), storedForm(AgentSource::network));
}

// 270,000 lines of 65 bytes come to 17,550,000 bytes, which is above the largest budget of
// 16,777,216. So the patch is cut in all three cases.
TEST_F(DiffVerbTest, ThePatchIsCutToTheBudgetAtALineEnd) {
    // Every added line is 65 bytes in the patch ("+", 63 characters, LF); the whole patch passes 16 MiB.
    QByteArray big;
    const QByteArray line = QByteArray(63, 'x') + '\n';
    for (int i = 0; i < 270'000; ++i) big += line;
    // An empty left file turns every line on the right into an addition.
    write(local_ + QStringLiteral("/left/big.txt"), QByteArray());
    write(local_ + QStringLiteral("/right/big.txt"), big);
    struct Case {
        std::optional<qint64> maxBytes;
        qint64 budget;
    };
    qint64 full = -1;
    // Without maxBytes the default of 262,144 applies, 0 is raised to 1024, and 100,000,000 is
    // lowered to 16,777,216.
    for (const Case& c : {Case{std::nullopt, 262'144}, Case{0, 1024}, Case{100'000'000, 16'777'216}}) {
        Json request = {{"left", l("/left/big.txt")}, {"right", l("/right/big.txt")}};
        if (c.maxBytes) request["maxBytes"] = *c.maxBytes;
        Json reply = diff(request);
        ASSERT_EQ(reply.value("ok", false), true) << c.budget;
        const std::string patch = reply["patch"];
        EXPECT_EQ(reply["truncated"], true);
        EXPECT_LE(qint64(patch.size()), c.budget);
        // Cutting at a line end may lose at most part of one line. For a budget of 1024 the patch
        // must hold 960 to 1024 bytes; a shorter one would mean that a whole line which still
        // fitted was dropped.
        EXPECT_GT(qint64(patch.size()), c.budget - 65) << c.budget;
        ASSERT_FALSE(patch.empty());
        EXPECT_EQ(patch.back(), '\n');
        // The first reply sets the value and the others must repeat it: patchBytes is the length
        // of the whole patch, whatever the budget.
        if (full < 0) full = reply["patchBytes"];
        EXPECT_EQ(reply["patchBytes"], full);
    }
    EXPECT_GT(full, 16'777'216);

    // The first budget bytes hold no line feed: nothing of the patch is sent.
    const QString deep = QString(200, QLatin1Char('d')) + QLatin1Char('/') + QString(200, QLatin1Char('e')) +
                         QLatin1Char('/') + QString(200, QLatin1Char('f'));
    // The path is 200 + 1 + 200 + 1 + 200 = 602 characters long. The header line "diff --git a/...
    // b/..." names it twice and takes over 1,200 bytes, so its line feed lies beyond a budget of
    // 1024. Each component stays below the usual 255-byte limit for a name.
    write(local_ + QStringLiteral("/l/") + deep, "a\n");
    write(local_ + QStringLiteral("/r/") + deep, "b\n");
    Json cut = diff({{"left", l("/l")}, {"right", l("/r")}, {"maxBytes", 1024}});
    EXPECT_EQ(cut["patch"], "");
    EXPECT_EQ(cut["truncated"], true);
    EXPECT_GT(cut["patchBytes"].get<qint64>(), 1024);
    // A patch that fits is whole.
    Json whole = diff({{"left", l("/l")}, {"right", l("/r")}, {"maxBytes", 16'777'215}});
    EXPECT_EQ(whole["truncated"], false);
    // The size reported with the cut patch is the size of the patch that now arrives whole.
    EXPECT_EQ(whole["patch"].get<std::string>().size(), cut["patchBytes"].get<size_t>());
}

TEST_F(DiffVerbTest, AFolderAboveTheLimitIsNotDownloaded) {
    // A sparse file one byte over 200 MiB.
    ASSERT_TRUE(QDir().mkpath(remote_ + QStringLiteral("/big")));
    {
        // The block closes the file before the comparison starts. resize() sets the length without
        // writing data, so the test does not have to produce 200 MiB.
        QFile f(remote_ + QStringLiteral("/big/sparse.bin"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(209'715'201));
    }
    ASSERT_TRUE(QDir().mkpath(local_ + QStringLiteral("/big")));
    // The limit is 209,715,200 bytes and the folder holds 209,715,201, so both round to 209.7 MB
    // in the message.
    EXPECT_EQ(diffError({{"left", r("/big")}, {"leftConnection", "box"}, {"right", l("/big")}}),
              "box:" + r("/big") +
                  " holds 209.7 MB, more than the 209.7 MB a comparison downloads; compare a folder further down");

    // The bound is inclusive, shown with the limit lowered.
    RemoteCompareTesting::setFolderByteLimit(10);
    // Nine digits and a line feed make 10 bytes, exactly the lowered limit.
    write(remote_ + QStringLiteral("/ten/a.txt"), "123456789\n");
    write(local_ + QStringLiteral("/ten/a.txt"), "123456789\n");
    Json fits = diff({{"left", r("/ten")}, {"leftConnection", "box"}, {"right", l("/ten")}});
    EXPECT_EQ(fits.value("ok", false), true) << fits.dump();
    EXPECT_EQ(fits["same"], true);
    // Now 10 + 1 = 11 bytes. Neither file is above the limit by itself, so it is the folder's
    // total that is refused.
    write(remote_ + QStringLiteral("/ten/b.txt"), "1");
    EXPECT_EQ(diffError({{"left", r("/ten")}, {"leftConnection", "box"}, {"right", l("/ten")}}),
              "box:" + r("/ten") + " holds " + formatByteCount(11).toStdString() + ", more than the " +
                  formatByteCount(10).toStdString() + " a comparison downloads; compare a folder further down");
    // A single file is never measured.
    Json file = diff({{"left", r("/ten/a.txt")}, {"leftConnection", "box"}, {"right", l("/ten/a.txt")}});
    EXPECT_EQ(file["same"], true) << file.dump();
}

TEST_F(DiffVerbTest, DownloadsAreNamedAfterTheirLastComponentOrRoot) {
    struct Case {
        const char* path;
        ConnectionKind kind;
        const char* name;
    };
    // A trailing slash is ignored, so "docs/" gives "docs". An empty path, "/", "." and ".." offer
    // no usable name and give "root". A backslash is an ordinary character for SFTP, but over SMB
    // it separates folders, so there the name falls back to "root".
    for (const Case& c :
         {Case{"/srv/docs/a.txt", ConnectionKind::sftp, "a.txt"}, Case{"docs/", ConnectionKind::s3, "docs"},
          Case{"", ConnectionKind::sftp, "root"}, Case{"/", ConnectionKind::sftp, "root"},
          Case{"a/..", ConnectionKind::sftp, "root"}, Case{"a/.", ConnectionKind::sftp, "root"},
          Case{"..", ConnectionKind::sftp, "root"}, Case{"share/a\\b", ConnectionKind::smb, "root"},
          Case{"share/a\\b", ConnectionKind::sftp, "a\\b"}})
        EXPECT_EQ(CompareSides::itemName(QString::fromUtf8(c.path), c.kind), QString::fromUtf8(c.name)) << c.path;

    // Through a real lease: the parent of a sub-folder lands as "root" inside its side's folder.
    write(remote_ + QStringLiteral("/tree/a.txt"), "a\n");
    ASSERT_TRUE(QDir().mkpath(remote_ + QStringLiteral("/tree/sub")));
    // Calls CompareSides directly instead of going through the socket, because after a reply the
    // downloaded copies are already gone and the session could not be inspected.
    ControlRequest request;
    request.cmd = QStringLiteral("fs.diff");
    request.left = remote_ + QStringLiteral("/tree/sub/..");
    request.leftConnection = QStringLiteral("box");
    request.right = local_;
    const PreparedSides prepared = CompareSides::prepareSides(
        context, request, ControlCaller::localClient(QStringLiteral("t")), QStringLiteral("fs.diff"));
    ASSERT_FALSE(prepared.refusal) << prepared.refusal->toStdString();
    // The comparison runs on another thread while this one keeps processing events; blocking in
    // get() at once would leave queued events waiting until it finished. The lambda holds prepared
    // by reference, so prepared must outlive the task.
    auto compared = std::async(std::launch::async, [&] {
        return CompareSides::compareSides(prepared.sides, prepared.leftLabel, prepared.rightLabel);
    });
    while (compared.wait_for(0ms) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    CompareSides::Compared result = compared.get();
    ASSERT_TRUE(std::holds_alternative<CompareSession>(result));
    const CompareSession& session = std::get<CompareSession>(result);
    // Only the remote side was copied; the local side is compared where it lies.
    ASSERT_EQ(session.temporaryRoots.size(), 1);
    EXPECT_EQ(session.left, session.temporaryRoots.first() + QStringLiteral("/root"));
    // The left side is a temporary copy, so changes to it would not reach the server. The local
    // right side stays writable.
    EXPECT_TRUE(session.leftReadOnly);
    // The display name keeps the path as requested, not the "root" under which the copy is stored.
    EXPECT_EQ(session.leftDisplay, QStringLiteral("box:") + remote_ + QStringLiteral("/tree/sub/.."));
    EXPECT_FALSE(session.rightReadOnly);
    EXPECT_TRUE(session.rescan);
    EXPECT_EQ(scratchEntries(), QStringList{QFileInfo(session.temporaryRoots.first()).fileName()});
    // The copies outlive the comparison until this call: the line above still finds the side's
    // folder, the one below finds nothing.
    CompareEngine::removeTemporaryCopies(session.temporaryRoots);
    EXPECT_EQ(scratchEntries(), QStringList());
}

}  // namespace

}  // namespace diff_verb_test

// The conventions every file-store kind follows (start folder, top level, child paths, copyable
// forms, flags), the one listing order, the checked join of server names, the shared defaults,
// and the recursive delete over a stand-in backend.

#include "files/backends/RemoteBackendFactory.h"
#include "files/backends/RemoteListingOrder.h"
#include "files/backends/RemoteNames.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSet>
#include <QTemporaryDir>

#include <map>
#include <mutex>
#include <thread>

namespace remote_conventions_test {

namespace {

// Uses EXPECT because GoogleTest's ASSERT macros cannot be used in a function that returns a
// value. A missing backend is therefore reported here and still returned as null.
std::shared_ptr<RemoteFileBackend> backendOf(ConnectionKind kind) {
    std::shared_ptr<RemoteFileBackend> b = remoteFileBackend(kind);
    EXPECT_TRUE(b) << displayName(kind).toStdString();
    return b;
}

// The kinds that have a backend, for checks that must hold for every one of them. A new file-store
// kind has to be added here as well as to the table in the factory test.
const ConnectionKind kFileKinds[] = {ConnectionKind::sftp, ConnectionKind::ftp, ConnectionKind::webdav,
                                     ConnectionKind::smb,  ConnectionKind::s3,  ConnectionKind::azureBlob};

}  // namespace

TEST(RemoteConventions, TheFactoryServesExactlyTheSixFileStoreKinds) {
    struct Row {
        ConnectionKind kind;
        const char* name;
        bool paging;
        // Compared as one value, so a flag that changes for a kind fails its row even though the
        // flags are given by position here.
        RemoteFeatures features;
    };
    const Row rows[] = {
        {ConnectionKind::sftp, "SFTP", false, {true, false, true}},
        {ConnectionKind::ftp, "FTP", false, {true, false, false}},
        {ConnectionKind::webdav, "WebDAV", false, {true, true, false}},
        {ConnectionKind::smb, "SMB", false, {true, false, false}},
        {ConnectionKind::s3, "Amazon S3", true, {false, true, false}},
        {ConnectionKind::azureBlob, "Azure Blob Storage", true, {false, true, false}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto b = backendOf(r.kind);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->displayName(), QString::fromUtf8(r.name));
        EXPECT_TRUE(b->supportsUpload());
        EXPECT_TRUE(b->supportsFileManagement());
        EXPECT_EQ(b->supportsPaging(), r.paging);
        EXPECT_EQ(b->features(), r.features);
        // Compares the pointers, so a factory that built an equal but new object on a second call
        // would fail.
        EXPECT_EQ(remoteFileBackend(r.kind), b) << "one shared object per kind";
    }
    int served = 0;
    // Walks the enum by number between the two named kinds, so the check covers the kinds that lie
    // between them. The rows above prove that six kinds are served, and the total of six proves
    // that no other kind in this range is.
    for (int k = int(ConnectionKind::postgres); k <= int(ConnectionKind::svnWorkingCopy); ++k)
        served += remoteFileBackend(ConnectionKind(k)) ? 1 : 0;
    EXPECT_EQ(served, 6);
    for (ConnectionKind none : {ConnectionKind::postgres, ConnectionKind::ssh, ConnectionKind::localFolder,
                                ConnectionKind::gitRepository, ConnectionKind::dynamodb})
        EXPECT_EQ(remoteFileBackend(none), nullptr) << displayName(none).toStdString();
}

TEST(RemoteConventions, ChildPaths) {
    struct Row {
        ConnectionKind kind;
        QString parent, name;
        bool isDirectory;
        QString child;
    };
    // An object store marks a folder by a trailing "/", so "docs" and the folder "x" give
    // "docs/x/", while SFTP gives "docs/x". An empty parent yields the bare name, except for
    // WebDAV, which puts a "/" in front. WebDAV also folds repeated slashes: "//a//b/" and "c"
    // give "/a/b/c". For SFTP the parent "." disappears from the result.
    const Row rows[] = {
        {ConnectionKind::s3, "", "a.txt", false, "a.txt"},
        {ConnectionKind::azureBlob, "", "a.txt", false, "a.txt"},
        {ConnectionKind::sftp, "", "a.txt", false, "a.txt"},
        {ConnectionKind::ftp, "", "a.txt", false, "a.txt"},
        {ConnectionKind::smb, "", "a.txt", false, "a.txt"},
        {ConnectionKind::webdav, "", "a.txt", false, "/a.txt"},
        {ConnectionKind::s3, "docs", "x", true, "docs/x/"},
        {ConnectionKind::azureBlob, "docs", "x", true, "docs/x/"},
        {ConnectionKind::s3, "docs/", "x", false, "docs/x"},
        {ConnectionKind::sftp, "docs", "x", true, "docs/x"},
        {ConnectionKind::sftp, ".", "x", false, "x"},
        {ConnectionKind::ftp, "/pub/", "x", false, "/pub/x"},
        {ConnectionKind::webdav, "//a//b/", "c", false, "/a/b/c"},
        {ConnectionKind::webdav, "/", "c", true, "/c"},
    };
    for (const Row& r : rows) {
        const auto b = backendOf(r.kind);
        EXPECT_EQ(b->childPath(r.parent, r.name, r.isDirectory), r.child)
            << b->displayName().toStdString() << " " << r.parent.toStdString() << " + " << r.name.toStdString();
    }
}

// Checks where browsing starts and what the top level is called, with fields that are unset, set
// but empty, or filled, since the kinds treat these cases differently.
TEST(RemoteConventions, StartFoldersAndTopLevelLabels) {
    ConnectionFields none;
    ConnectionFields prefixed;
    prefixed.prefix = QStringLiteral("logs");
    ConnectionFields slashPrefix;
    slashPrefix.prefix = QStringLiteral("logs/");
    ConnectionFields emptyPath;
    // Sets the path to an empty text, which is not the same as leaving it unset. SFTP is expected
    // to start at "." in both cases.
    emptyPath.path = QString();
    ConnectionFields withPath;
    withPath.path = QStringLiteral("/srv");
    ConnectionFields hostOnly;
    hostOnly.host = QStringLiteral("files.example.test");
    ConnectionFields emptyShare = hostOnly;
    emptyShare.share = QString();
    ConnectionFields share = hostOnly;
    share.share = QStringLiteral("docs");
    ConnectionFields emptyBucket;
    emptyBucket.bucket = QString();

    struct Row {
        ConnectionKind kind;
        // A reference, so the fields above must be named objects that live as long as the rows. A
        // temporary in a row would leave it dangling.
        const ConnectionFields& fields;
        QString initial, authority;
    };
    // A prefix gets its closing "/" once: "logs" and "logs/" both start at "logs/". WebDAV starts
    // at "/" even when a path is set, whereas SFTP and FTP use that path. The SMB label is the
    // share if it has text, else the host, else "smb", so an empty share falls through to the host
    // although an empty bucket does not fall back to "s3".
    const Row rows[] = {
        {ConnectionKind::s3, prefixed, "logs/", "s3"},
        {ConnectionKind::s3, slashPrefix, "logs/", "s3"},
        {ConnectionKind::s3, none, "", "s3"},
        {ConnectionKind::s3, emptyBucket, "", ""},  // present, even empty, is returned as stored
        {ConnectionKind::azureBlob, prefixed, "logs/", "container"},
        {ConnectionKind::sftp, emptyPath, ".", "sftp"},
        {ConnectionKind::sftp, withPath, "/srv", "sftp"},
        {ConnectionKind::sftp, hostOnly, ".", "files.example.test"},
        {ConnectionKind::ftp, none, "/", "ftp"},
        {ConnectionKind::ftp, withPath, "/srv", "ftp"},
        {ConnectionKind::webdav, withPath, "/", "webdav"},
        {ConnectionKind::smb, emptyShare, "/", "files.example.test"},
        {ConnectionKind::smb, share, "/", "docs"},
        {ConnectionKind::smb, none, "/", "smb"},
    };
    for (const Row& r : rows) {
        const auto b = backendOf(r.kind);
        SCOPED_TRACE(b->displayName().toStdString());
        EXPECT_EQ(b->initialPath(r.fields), r.initial);
        EXPECT_EQ(b->authorityLabel(r.fields), r.authority);
    }
}

// Varies one S3 setting at a time, each set copied from an earlier one, so a changed URL can be
// put down to that setting.
TEST(RemoteConventions, PathForms) {
    using Forms = QList<RemotePathForm>;
    ConnectionFields bucket;
    bucket.bucket = QStringLiteral("bucket");
    ConnectionFields inRegion = bucket;
    inRegion.region = QStringLiteral("eu-central-1");
    ConnectionFields pathStyle = bucket;
    // The scheme and the trailing "/" are there to show that neither is copied into the object
    // URL: the result begins with https, keeps port 9000 and has a single "/" before the bucket.
    pathStyle.endpoint = QStringLiteral("http://objects.example.test:9000/");
    pathStyle.pathStyleAddressing = true;
    ConnectionFields hostStyle = pathStyle;
    // Clears the setting instead of making it false, so this also checks that an unset value means
    // the bucket goes into the host name.
    hostStyle.pathStyleAddressing.reset();
    ConnectionFields noBucket;
    noBucket.bucket = QString();

    const auto s3 = backendOf(ConnectionKind::s3);
    const QString path = QStringLiteral("/a/b.txt");
    // The key is the path without its leading "/". With no region set, the URL uses us-east-1.
    EXPECT_EQ(s3->pathForms(path, bucket),
              (Forms{{"Key", "a/b.txt"},
                     {"S3 URI", "s3://bucket/a/b.txt"},
                     {"Object URL", "https://bucket.s3.us-east-1.amazonaws.com/a/b.txt"}}));
    // Index 2 is the object URL, so these lines also depend on the order of the three forms.
    EXPECT_EQ(s3->pathForms(path, inRegion).at(2).value, "https://bucket.s3.eu-central-1.amazonaws.com/a/b.txt");
    EXPECT_EQ(s3->pathForms(path, pathStyle).at(2).value, "https://objects.example.test:9000/bucket/a/b.txt");
    EXPECT_EQ(s3->pathForms(path, hostStyle).at(2).value, "https://bucket.objects.example.test:9000/a/b.txt");
    // Unencoded, and only one leading "/" goes.
    EXPECT_EQ(s3->pathForms("//x y#1", bucket).at(2).value, "https://bucket.s3.us-east-1.amazonaws.com//x y#1");
    // Without a bucket name neither the URI nor the URL can be formed, so the key alone is left.
    // An empty name and a missing one count alike.
    EXPECT_EQ(s3->pathForms(path, noBucket), (Forms{{"Key", "a/b.txt"}}));
    EXPECT_EQ(s3->pathForms(path, ConnectionFields()), (Forms{{"Key", "a/b.txt"}}));
    // The other kinds offer the path as it stands, with its leading "/", and pay no attention to
    // the bucket field.
    for (ConnectionKind kind : {ConnectionKind::sftp, ConnectionKind::ftp, ConnectionKind::webdav, ConnectionKind::smb,
                                ConnectionKind::azureBlob})
        EXPECT_EQ(backendOf(kind)->pathForms(path, bucket), (Forms{{"Path", path}}));
}

TEST(RemoteRecords, IdentitiesAndHashesFollowEquality) {
    // Joined together, both label and value pairs read "abc". The ids therefore agree although the
    // records differ, so an equal id does not prove an equal record.
    const RemotePathForm a{"ab", "c"}, b{"a", "bc"};
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);

    const QDateTime at = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    const RemoteEntry e1{"f", "/d/f", false, 3, at};
    RemoteEntry e2 = e1;
    e2.modified = at.toOffsetFromUtc(3600);  // the same instant, written elsewhere
    EXPECT_EQ(e1, e2);
    // Entries that compare equal must hash equal, or a QSet could keep both. A hash taken from the
    // written date and offset, and not from the instant, would break this.
    EXPECT_EQ(qHash(e1), qHash(e2));
    RemoteEntry undated = e1;
    undated.modified.reset();
    // The first two count as one entry and the undated one stands apart, which gives 2.
    EXPECT_EQ(QSet<RemoteEntry>({e1, e2, undated}).size(), 2);

    RemoteStat s1{3, at, 0644, false, QStringLiteral("\"tag\""), std::nullopt};
    RemoteStat s2 = s1;
    s2.mode.reset();
    RemoteStat s3 = s1;
    s3.entityTag = QStringLiteral("tag");  // quotes are part of the tag
    // The record given twice is kept once. A missing mode and a tag without quotes each make a
    // different record, so 3 remain.
    EXPECT_EQ(QSet<RemoteStat>({s1, s1, s2, s3}).size(), 3);
}

TEST(RemoteListingOrder, FoldersFirstThenNamesAsAFileManagerShowsThem) {
    // A default-constructed QLocale takes the current default. It is kept here to be put back at
    // the end, because the default applies to the whole process.
    const QLocale before;
    // Fixed so that the expected order does not depend on the language of the machine running the
    // test.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    const auto entry = [](const QString& name, bool dir, const QString& path = {}) {
        return RemoteEntry{name, path.isEmpty() ? name : path, dir, 0, std::nullopt};
    };
    // Mixed on purpose: the folder "z" would be last by name but has to come first, "A" must not
    // be split from the lower-case names, and "a9" goes before "a10" because 9 is less than 10.
    QList<RemoteEntry> page{entry("b", false), entry("A", false), entry("a10", false), entry("a9", false),
                            entry("z", true)};
    sortForListing(page);
    QStringList names;
    for (const auto& e : page) names << e.name;
    EXPECT_EQ(names, QStringList({"z", "A", "a9", "a10", "b"}));

    // Equal under the comparison: the store's order stays.
    QList<RemoteEntry> ties{entry("x", false, "first"), entry("X", false, "second"), entry("x", false, "third")};
    sortForListing(ties);
    EXPECT_EQ(ties.at(0).path, "first");
    EXPECT_EQ(ties.at(1).path, "second");
    EXPECT_EQ(ties.at(2).path, "third");
    QLocale::setDefault(before);
}

// Under the C locale too, digit runs compare by value and case does not decide: the order
// borrows English rules rather than comparing code points.
TEST(RemoteListingOrder, TheCLocaleKeepsTheFileManagerOrder) {
    const QLocale before;
    // The C locale on its own would compare code points and put "a10" before "a9", since "1" sorts
    // before "9".
    QLocale::setDefault(QLocale::c());
    QList<RemoteEntry> page;
    for (const char* name : {"b", "a10", "A", "a9"}) page.append(RemoteEntry{name, name, false, 0, std::nullopt});
    sortForListing(page);
    QStringList names;
    for (const auto& e : page) names << e.name;
    EXPECT_EQ(names, QStringList({"A", "a9", "a10", "b"}));
    QLocale::setDefault(before);
}

// A name sent by a server may hold separators or be "..", so it could lead out of the target
// folder. The test covers the name check, the join to a local folder and the filter on listings.
TEST(RemoteNames, ServerNamesAreCheckedBeforeAnyLocalJoin) {
    struct Row {
        QString name;
        bool acceptable, acceptableOnSmb;
    };
    // Only the exact names "." and ".." are refused, so "..a" passes. A backslash is a separator
    // on SMB but an ordinary character on SFTP. The length 3 keeps the zero character in the text:
    // without it the string would end after "a" and be a valid name.
    const Row rows[] = {
        {"a.txt", true, true}, {"", false, false},    {".", false, false},
        {"..", false, false},  {"a/b", false, false}, {QString::fromUtf8("a\0b", 3), false, false},
        {"a\\b", true, false}, {"..a", true, true},   {QString::fromUtf8("caf\xc3\xa9 \"x\"; y"), true, true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(isAcceptableEntryName(r.name, ConnectionKind::sftp), r.acceptable) << r.name.toStdString();
        EXPECT_EQ(isAcceptableEntryName(r.name, ConnectionKind::smb), r.acceptableOnSmb) << r.name.toStdString();
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The target lies one level below the temporary folder, so that a "../escape.txt" that got
    // through would still land inside the temporary folder.
    const QString folder = dir.path() + QStringLiteral("/into");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(localJoin(folder, "a.txt"), folder + "/a.txt");
    // A folder given with its closing "/" must not lead to a doubled one.
    EXPECT_EQ(localJoin(folder + "/", "a.txt"), folder + "/a.txt");
    QString why;
    for (const QString& refused :
         {QString(".."), QString("../escape.txt"), QString("."), QString(""), QString::fromUtf8("x\0y", 3)}) {
        // Cleared in each round, since a reason left from the round before would satisfy the check
        // even if this refusal gave none.
        why.clear();
        EXPECT_EQ(localJoin(folder, refused, &why), std::nullopt) << refused.toStdString();
        EXPECT_FALSE(why.isEmpty());
    }
    // A link planted under the name, pointing outside: nothing is written through it.
    const QString outside = dir.path() + QStringLiteral("/outside.txt");
    // The link's target does not exist. QFile::exists follows links and answers false for such a
    // link, so a join that only asked whether the name is taken would let it through.
    ASSERT_TRUE(QFile::link(outside, folder + "/planted.txt"));
    EXPECT_EQ(localJoin(folder, "planted.txt", &why), std::nullopt);
    EXPECT_TRUE(why.contains("symbolic link")) << why.toStdString();
    EXPECT_FALSE(QFile::exists(outside));

    // A listing drops what it cannot show safely; S3 keys are left to the object stores.
    QList<RemoteEntry> listed{{"ok", "/d/ok", false, 1, {}},
                              {"..", "/d/..", true, 0, {}},
                              {"a\\b", "/d/a\\b", false, 1, {}},
                              {"x/y", "/d/x/y", false, 1, {}}};
    // The filter changes the list in place, so SMB gets a copy and the original still has its four
    // entries for SFTP.
    QList<RemoteEntry> smb = listed;
    dropUnacceptableEntries(smb, ConnectionKind::smb, LogCategory::app);
    ASSERT_EQ(smb.size(), 1);
    EXPECT_EQ(smb.at(0).name, "ok");
    dropUnacceptableEntries(listed, ConnectionKind::sftp, LogCategory::sftp);
    // SFTP keeps "ok" and the name with the backslash. The parent entry and the name with a slash
    // are dropped.
    EXPECT_EQ(listed.size(), 2);
}

TEST(RemoteNames, NamesThatDifferOnlyInDirectionCharactersKeepLocalNamesApart) {
    // Each name differs from "ab.txt" only in one direction control (or none); the shown name
    // is either the server's text as it stands or the text with its controls left out.
    const QList<QPair<QString, QString>> names = {
        {"ab.txt", "ab.txt"},
        {QString::fromUtf8("a\u202Eb.txt"), "a%E2%80%AEb.txt"},
        {QString::fromUtf8("a\u202Db.txt"), "a%E2%80%ADb.txt"},
        {QString::fromUtf8("a\u202Ab.txt"), "a%E2%80%AAb.txt"},
        {QString::fromUtf8("a\u2066b.txt"), "a%E2%81%A6b.txt"},
        {QString::fromUtf8("a\u2069b.txt"), "a%E2%81%A9b.txt"},
        {QString::fromUtf8("a\u200Eb.txt"), "a%E2%80%8Eb.txt"},
        {QString::fromUtf8("a\u200Fb.txt"), "a%E2%80%8Fb.txt"},
        {QString::fromUtf8("a\u202E\u2066b.txt"), "a%E2%80%AE%E2%81%A6b.txt"},
        {QString::fromUtf8("a\u202Eb.txt") + QChar(char16_t(0xDCE9)), "a%E2%80%AEb.txt%E9"},
    };
    // Stands for a shown name that lost its direction controls, so that most of the names above
    // turn into plain "ab.txt" and can be told apart by their path alone.
    const auto stripped = [](const QString& name) {
        QString out;
        for (const QChar c : name) {
            const char16_t u = c.unicode();
            if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F) continue;
            // A lone low surrogate is shown as the replacement character. In the path it stays
            // 0xDCE9, whose low byte comes out in the local name as "%E9".
            out += c.isLowSurrogate() ? QChar(0xFFFD) : c;
        }
        return out;
    };
    for (const bool shownStripped : {false, true}) {
        // New for each pass, because the second pass must yield the same local names as the first.
        QSet<QString> seen;
        for (const auto& [raw, expected] : names) {
            // The path holds the raw name in both passes, so the expected local name does not
            // change with the shown one. The escape is the character's UTF-8 bytes: U+202E is E2
            // 80 AE and becomes "%E2%80%AE".
            const RemoteEntry entry{shownStripped ? stripped(raw) : raw, "/srv/d/" + raw, false, 1, {}};
            const QString local = localNameFor(entry);
            EXPECT_EQ(local, expected) << expected.toStdString() << (shownStripped ? " (shown stripped)" : "");
            // Two server files with the same local name would be saved over each other.
            EXPECT_FALSE(seen.contains(local)) << local.toStdString();
            seen.insert(local);
        }
    }
    // An object store's folder key ends with "/"; its shown name without the override still
    // takes the key's own bytes.
    EXPECT_EQ(localNameFor({"ab", QString::fromUtf8("p/a\u202Eb/"), true, -1, {}}), "a%E2%80%AEb");
    // A path spelled otherwise than the name: the shown name is all there is, escaped alike.
    EXPECT_EQ(localNameFor({QString::fromUtf8("a\u202Eb"), "/dav/item-17", false, 1, {}}), "a%E2%80%AEb");
}

// Runs without a server because these answers are made before a connection is needed: a refused
// operation, or a session with handle 0.
TEST(RemoteDefaults, RefusalsAndTheNoHandleCasesNeedNoServer) {
    ConnectorRequest request;
    request.kind = ConnectionKind::ftp;
    // A handle no core call knows: the refusal must not get as far as asking the core.
    auto ftpSession = std::make_shared<RemoteSession>(request, 987654321);
    QFuture<RemoteOpResult> refused = backendOf(ConnectionKind::ftp)->setPermissions(ftpSession, "/a", 0644);
    // Checked before the result is read, since result() would wait and so hide an answer that came
    // late.
    ASSERT_TRUE(refused.isFinished()) << "answered at once";
    EXPECT_EQ(refused.result(), RemoteOpResult::failure("FTP cannot set permissions.", false));
    for (ConnectionKind kind :
         {ConnectionKind::smb, ConnectionKind::webdav, ConnectionKind::s3, ConnectionKind::azureBlob}) {
        const auto b = backendOf(kind);
        EXPECT_EQ(b->setPermissions(ftpSession, "/a", 0600).result().message,
                  b->displayName() + " cannot set permissions.");
    }
    // A refusal is no sign of a broken connection, so the session must still count as usable after
    // it.
    EXPECT_FALSE(ftpSession->isLost());

    for (ConnectionKind kind : kFileKinds) {
        const auto b = backendOf(kind);
        // Handle 0 means that no core connection was opened, so the byte count is 0 and the close
        // has nothing to wait for.
        auto noHandle = std::make_shared<RemoteSession>(request, 0);
        b->abort(noHandle);  // nothing to stop, and it must not block or crash
        QFuture<qint64> moved = b->transferredBytes(noHandle);
        ASSERT_TRUE(moved.isFinished());
        EXPECT_EQ(moved.result(), 0);
        QFuture<void> closed = b->close(noHandle);
        EXPECT_TRUE(closed.isFinished());
    }
    // Stores that check entity tags have no unconditional fallback for uploadIfMatch.
    const auto s3 = backendOf(ConnectionKind::s3);
    EXPECT_FALSE(s3->uploadIfMatch(ftpSession, "/tmp/x", "k", QStringLiteral("\"t\"")).result().succeeded);
}

namespace {

// A store held in memory: folders by path with paged listings, and every call recorded in order.
class StandInBackend final : public KindFileBackend {
public:
    StandInBackend() : KindFileBackend(ConnectionKind::s3) {}

    // The defaults describe a complete last page without an error, so a test fills in just the
    // fields that matter to it.
    struct Page {
        QList<RemoteEntry> entries;
        std::optional<QString> next = std::nullopt;  // the token of the following page
        bool truncated = false;
        std::optional<QString> error = std::nullopt;
        bool lost = false;
    };
    // folder path + "|" + token ("" for the first page) → page
    std::map<QString, Page> pages;
    // Paths whose removal is refused. Both remove and removeDirectory look here, so a folder can
    // be made to fail like a file.
    QSet<QString> failingRemovals;
    // When false, the futures are finished on return. When true, they finish later on another
    // thread, so the recursion also has to work when its next step is resumed from there.
    bool answerFromAnotherThread = false;

    QFuture<RemoteListing> list(std::shared_ptr<RemoteSession>, const QString& path,
                                const std::optional<QString>& token) override {
        // Noted before the page is looked up, so a listing that fails is recorded too. A later
        // page reads "list top/ @p2".
        note("list " + path + (token ? " @" + *token : QString()));
        const auto found = pages.find(path + "|" + token.value_or(QString()));
        RemoteListing l;
        if (found == pages.end()) {
            // An unknown key is an error and not an empty folder, so a listing that the test did
            // not plan for makes the removal fail.
            l.errorMessage = "no such page";
        } else {
            l.entries = found->second.entries;
            l.continuationToken = found->second.next;
            l.isTruncated = found->second.truncated;
            l.errorMessage = found->second.error;
            // Filled in so that a hint carried into the final result would make the comparison
            // with the plain failure fail.
            if (l.errorMessage) l.errorHint = QStringLiteral("a hint that is dropped");
            l.sessionLost = found->second.lost;
        }
        return answer(l);
    }
    QFuture<RemoteOpResult> remove(std::shared_ptr<RemoteSession>, const QString& path) override {
        note("remove " + path);
        return answer(failingRemovals.contains(path) ? RemoteOpResult::failure("refused " + path, false)
                                                     : RemoteOpResult::success());
    }
    QFuture<RemoteOpResult> removeDirectory(std::shared_ptr<RemoteSession>, const QString& path) override {
        note("rmdir " + path);
        return answer(failingRemovals.contains(path) ? RemoteOpResult::failure("refused " + path, false)
                                                     : RemoteOpResult::success());
    }

    QStringList calls() {
        // Returns a copy made under the lock, so the caller's list does not change while it is
        // compared.
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    template <typename T>
    QFuture<T> answer(const T& value) {
        if (!answerFromAnotherThread) return QtFuture::makeReadyFuture(value);
        // QPromise can be moved but not copied, and it has to outlive this function. The shared
        // pointer lets the thread hold it until the answer is given.
        auto promise = std::make_shared<QPromise<T>>();
        promise->start();
        // The thread is detached and never joined, so it captures the promise and the value but
        // not the backend, which may be gone before it ends.
        std::thread([promise, value] {
            promise->addResult(value);
            promise->finish();
        }).detach();
        return promise->future();
    }
    void note(const QString& call) {
        std::lock_guard lock(mutex_);
        calls_ << call;
    }
    // Guards calls_, which can be reached from several threads once answers come from other
    // threads.
    std::mutex mutex_;
    QStringList calls_;
};

// The name is the part after the last "/": "top/a" gives "a".
RemoteEntry file(const QString& path) { return RemoteEntry{path.section('/', -1), path, false, 1, std::nullopt}; }
// The path must end with "/". The last section of "top/sub/" is then empty, so the name "sub" is
// the one before it.
RemoteEntry folder(const QString& path) { return RemoteEntry{path.section('/', -2, -2), path, true, 0, std::nullopt}; }

RemoteOpResult removeAll(const std::shared_ptr<StandInBackend>& backend, const QString& path, bool isDirectory) {
    ConnectorRequest request;
    QFuture<RemoteOpResult> done =
        removeRecursively(backend, std::make_shared<RemoteSession>(request, 0), path, isDirectory);
    done.waitForFinished();
    EXPECT_EQ(done.resultCount(), 1);
    // Reading the result of a future that has none is not allowed, so a removal that ended without
    // an answer gives a default value after the check above has failed.
    return done.resultCount() ? done.result() : RemoteOpResult{};
}

}  // namespace

TEST(RemoveRecursively, EveryPageIsGatheredThenEachEntryGoesByItsOwnPathThenTheFolder) {
    // The same order of calls is required in both ways of answering, so neither may skip, repeat
    // or overtake a step.
    for (bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "answers from another thread" : "ready answers");
        auto b = std::make_shared<StandInBackend>();
        b->answerFromAnotherThread = threaded;
        b->pages["top/|"] = {{file("top/a"), folder("top/sub/")}, "p2", true};
        // The last page has a token but is not marked truncated. Following the token would show as
        // an extra listing in the recorded calls.
        b->pages["top/|p2"] = {{file("top/b")}, "never-followed", false};
        // The sub-folder's entry paths are not rebuilt from names.
        b->pages["top/sub/|"] = {{RemoteEntry{"shown", "top/sub/real-key", false, 1, {}}}};
        EXPECT_EQ(removeAll(b, "top/", true), RemoteOpResult::success());
        // Both pages of "top/" are listed before anything is removed. The entries then go in
        // listing order, and the sub-folder is listed, emptied and removed in its turn, before
        // "top/b". A folder goes after its contents.
        EXPECT_EQ(b->calls(), QStringList({"list top/", "list top/ @p2", "remove top/a", "list top/sub/",
                                           "remove top/sub/real-key", "rmdir top/sub/", "remove top/b", "rmdir top/"}));
    }
    // A file is just removed.
    auto single = std::make_shared<StandInBackend>();
    EXPECT_EQ(removeAll(single, "f.txt", false), RemoteOpResult::success());
    EXPECT_EQ(single->calls(), QStringList({"remove f.txt"}));
    // A truncated page without a token ends the gathering.
    auto tokenless = std::make_shared<StandInBackend>();
    // Marked truncated but without a token, so there is no next page to ask for. What was gathered
    // is removed and the whole still counts as a success.
    tokenless->pages["d/|"] = {{file("d/a")}, std::nullopt, true};
    EXPECT_TRUE(removeAll(tokenless, "d/", true).succeeded);
    EXPECT_EQ(tokenless->calls(), QStringList({"list d/", "remove d/a", "rmdir d/"}));
}

TEST(RemoveRecursively, TheFirstFailureIsReturnedAndNothingAfterItIsTried) {
    // The second page fails: its message and sessionLost come back, the hint does not, and the
    // folder stays.
    auto pageFails = std::make_shared<StandInBackend>();
    pageFails->pages["top/|"] = {{file("top/a")}, "p2", true};
    pageFails->pages["top/|p2"] = {{}, std::nullopt, false, QStringLiteral("The connection was closed"), true};
    EXPECT_EQ(removeAll(pageFails, "top/", true), RemoteOpResult::failure("The connection was closed", true));
    // "top/a" was already gathered from the first page, yet no removal is recorded: nothing goes
    // until the folder's listing is complete.
    EXPECT_EQ(pageFails->calls(), QStringList({"list top/", "list top/ @p2"}));

    auto removalFails = std::make_shared<StandInBackend>();
    removalFails->pages["top/|"] = {{file("top/a"), file("top/b"), file("top/c")}};
    removalFails->failingRemovals = {"top/b"};
    EXPECT_EQ(removeAll(removalFails, "top/", true), RemoteOpResult::failure("refused top/b", false));
    // "top/a" is gone and is not brought back. After the refusal of "top/b" neither "top/c" nor
    // the folder itself is tried, so a failed removal can leave a folder partly emptied.
    EXPECT_EQ(removalFails->calls(), QStringList({"list top/", "remove top/a", "remove top/b"}));
}

}  // namespace remote_conventions_test

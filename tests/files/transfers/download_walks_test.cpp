// The download and measuring walks over a store in memory: pages, sizes, listing errors, trust
// inside a tree, a lost session, hostile names and endless nesting.

#include "StandInBackend.h"

#include "files/transfers/FolderWalks.h"
#include "files/backends/s3/S3FileBackend.h"
#include "support/HttpStub.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace download_walks_test {

using namespace transfertest;

namespace {

std::shared_ptr<RemoteSession> session() { return std::make_shared<RemoteSession>(ConnectorRequest{}, 0); }

// The default is a page with more to come, so a caller either passes the token of the next page
// or, for the last one, sets truncated to false. Leaving both at their defaults gives the odd page
// that is truncated but has no token.
RemoteListing page(QList<RemoteEntry> entries, std::optional<QString> next = {}, bool truncated = true) {
    RemoteListing l;
    l.entries = std::move(entries);
    l.isTruncated = truncated;
    l.continuationToken = std::move(next);
    return l;
}

RemoteListing failed(const QString& message) {
    RemoteListing l;
    l.errorMessage = message;
    return l;
}

// A challenge that is merely present is enough to refuse the listing; its fields stay at their
// defaults.
RemoteListing challenged() {
    RemoteListing l;
    l.trustChallenge = TrustChallenge{};
    return l;
}

// The marker keeps a missing file apart from an empty one, and a failed comparison prints it.
QString read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
}

// Bytes come back as the return value and files through the progress total, so each case states
// both.
TEST(DownloadWalks, MeasureCountsFilesAndBytesAcrossPages) {
    using B = StandInBackend;
    struct Case {
        const char* what;
        std::function<void(B&)> script;
        qint64 bytes;
        qint64 files;
    };
    const QList<Case> cases = {
        {"sizes 0 and -1",
         [](B& b) {
             // An unknown size of -1 adds nothing to the sum instead of lowering it, yet its file
             // is counted: 0 bytes, 2 files.
             b.folder("/d", {B::file("/d", "zero", 0), B::file("/d", "minus", -1)});
         },
         0, 2},
        {"two pages and a sub-folder",
         [](B& b) {
             // The token "t2" leads to the page stored under that key. With the sub-folder the sum
             // is 10 + 20 + 5 = 35 bytes in 3 files.
             b.pages["/d"][""] = page({B::file("/d", "a", 10), B::dir("/d", "sub")}, "t2");
             b.pages["/d"]["t2"] = page({B::file("/d", "b", 20)}, {}, false);
             b.folder("/d/sub", {B::file("/d/sub", "c", 5)});
         },
         35, 3},
        {"a truncated page without a token ends the folder",
         [](B& b) {
             // Asking again without a token would fetch this same page for ever, so the walk has
             // to end here. The second page sits under a token that no page hands out, and its 20
             // bytes must not appear.
             b.pages["/d"][""] = page({B::file("/d", "a", 10)}, std::nullopt, true);
             b.pages["/d"]["never"] = page({B::file("/d", "b", 20)}, {}, false);
         },
         10, 1},
        {"a listing error keeps what was counted",
         [](B& b) {
             // Two errors meet: the sub-folder cannot be listed and neither can the second page.
             // The 7 bytes counted before them remain the result.
             b.pages["/d"][""] = page({B::file("/d", "a", 7), B::dir("/d", "bad")}, "t2");
             b.pages["/d"]["t2"] = failed("boom");
             b.pages["/d/bad"][""] = failed("no");
         },
         7, 1},
    };
    for (const Case& c : cases) {
        B backend;
        c.script(backend);
        auto progress = std::make_shared<TransferItemProgress>();
        EXPECT_EQ(FolderWalks::measureRemoteFolderNow(backend, session(), "/d", progress), c.bytes) << c.what;
        EXPECT_EQ(progress->snapshot().total, c.files) << c.what;
    }
}

// A walk reports in three ways: its return value carries an error only if the top folder itself
// stops it, failures below are collected by name, and progress counts the files dealt with. Each
// case fixes all three along with the files written.
TEST(DownloadWalks, CopyPagesTrustLostSessionsAndFailures) {
    using B = StandInBackend;
    QTemporaryDir dir;
    struct Case {
        const char* what;
        std::function<void(B&)> script;
        std::optional<QString> ended;
        QStringList failures;  // "name: message"
        QStringList written;   // relative paths with their contents "path=bytes"
        qint64 completed;
    };
    const QList<Case> cases = {
        {"two pages copied completely",
         [](B& b) {
             b.pages["/data"][""] = page({B::file("/data", "a"), B::dir("/data", "sub")}, "t2");
             b.pages["/data"]["t2"] = page({B::file("/data", "b")}, {}, false);
             b.folder("/data/sub", {B::file("/data/sub", "c")});
             b.files = {{"/data/a", "A"}, {"/data/b", "B"}, {"/data/sub/c", "C"}};
         },
         std::nullopt,
         {},
         {"a=A", "b=B", "sub/c=C"},
         3},
        {"trust at the top",
         [](B& b) { b.pages["/data"][""] = challenged(); },
         QStringLiteral("The server identity is not trusted for /data"),
         {},
         {},
         0},
        {"trust inside a sub-folder",
         [](B& b) {
             // The refused folder comes before the file, so "after" arrives only if the walk goes
             // on past it. The folder is recorded as a failure but not counted as completed.
             b.folder("/data", {B::dir("/data", "inner"), B::file("/data", "after")});
             b.pages["/data/inner"][""] = challenged();
             b.files = {{"/data/after", "Z"}};
         },
         std::nullopt,
         {"inner: The server identity is not trusted for /data/inner"},
         {"after=Z"},
         1},
        {"a lost session ends the folder's walk without counting the file",
         [](B& b) {
             // Losing the session at x ends the walk of "sub", recorded once under the folder's
             // name. y has content ready, so going on to it would raise the completed count above
             // the 1 that stands for "top".
             b.folder("/data", {B::dir("/data", "sub"), B::file("/data", "top")});
             b.folder("/data/sub", {B::file("/data/sub", "x"), B::file("/data/sub", "y")});
             b.losing = {"/data/sub/x"};
             b.files = {{"/data/top", "T"}, {"/data/sub/y", "Y"}};
         },
         std::nullopt,
         {"sub: Session lost"},
         {"top=T"},
         1},
        {"a failed file is a failure and a completed item",
         [](B& b) {
             // Completed means dealt with, not copied: one failure and one copy make 2.
             b.folder("/data", {B::file("/data", "bad"), B::file("/data", "good")});
             b.failing = {{"/data/bad", "Permission denied"}};
             b.files = {{"/data/good", "G"}};
         },
         std::nullopt,
         {"bad: Permission denied"},
         {"good=G"},
         2},
        {"hostile names write nothing",
         [](B& b) {
             // Each entry has a harmless remote path of its own, so only its name can be the
             // reason to refuse it. The three refused files count as completed, the folder ".."
             // does not, which gives 3.
             b.folder("/data", {RemoteEntry{"../escape.txt", "/data/x1", false, 1, {}},
                                RemoteEntry{"a/b", "/data/x2", false, 1, {}},
                                RemoteEntry{"..", "/data/x3", true, 0, {}}, RemoteEntry{"", "/data/x4", false, 1, {}}});
             b.files = {{"/data/x1", "E"}, {"/data/x2", "E"}, {"/data/x4", "E"}};
             // The folder named ".." has a child, so entering it would aim at the directory above
             // the target.
             b.folder("/data/x3", {B::file("/data/x3", "up")});
         },
         std::nullopt,
         {"../escape.txt: The server gave a name that cannot be used for a local file.",
          "a/b: The server gave a name that cannot be used for a local file.",
          "..: The server gave a name that cannot be used for a local file.",
          ": The server gave a name that cannot be used for a local file."},
         {},
         3},
    };
    int n = 0;
    for (const Case& c : cases) {
        B backend;
        c.script(backend);
        // Every case gets a parent directory of its own, so whatever lies beside "target"
        // afterwards was put there by this case.
        const QString parent = dir.filePath(QString::number(++n));
        const QString target = parent + "/target";
        ASSERT_TRUE(QDir().mkpath(target));
        TransferFailures failures;
        auto progress = std::make_shared<TransferItemProgress>();
        EXPECT_EQ(FolderWalks::downloadRemoteFolderNow(backend, session(), "/data", target, failures, progress),
                  c.ended)
            << c.what;
        QStringList recorded;
        for (const TransferFailureDetail& d : failures.snapshot().stored) recorded.append(d.name + ": " + d.message);
        EXPECT_EQ(recorded, c.failures) << c.what;
        for (const QString& w : c.written) {
            // The text before the first "=" is the path and all after it the content.
            const QString rel = w.section('=', 0, 0);
            EXPECT_EQ(read(target + "/" + rel), w.section('=', 1)) << c.what << " " << rel.toStdString();
        }
        EXPECT_EQ(progress->snapshot().completed, c.completed) << c.what;
        // Nothing lands beside the target.
        EXPECT_EQ(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"target"})
            << c.what;
        // With nothing expected the target must be entirely empty, without even a sub-folder left
        // behind. The comparison of the written files alone would not notice extra entries.
        if (c.written.isEmpty()) {
            EXPECT_TRUE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
                << c.what;
        }
    }
}

TEST(DownloadWalks, EndlessNestingStopsAt64Levels) {
    // Every folder lists a folder "loop" that is itself, as a link to "." reported as a folder.
    class Looping : public StandInBackend {
    public:
        // The token is ignored and the path grows by "/loop" at each level, so only the depth
        // limit can end the walk.
        QFuture<RemoteListing> list(std::shared_ptr<RemoteSession>, const QString& path,
                                    const std::optional<QString>&) override {
            return ready(listingOf({RemoteEntry{"loop", path + "/loop", true, 0, {}}, file(path, "f", 1)}));
        }
    };
    Looping backend;
    QTemporaryDir dir;
    TransferFailures failures;
    // Reaching the limit is a failure of the entry "loop", not of the walk, so the return value
    // stays empty. The progress argument is optional and left out here.
    EXPECT_EQ(FolderWalks::downloadRemoteFolderNow(backend, session(), "/s", dir.path(), failures, {}), std::nullopt);
    const auto stored = failures.snapshot().stored;
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.at(0).message, "loop: folder nesting deeper than 64 levels; not copied");
    // The top folder and the 64 levels below it hold one "f" each: 1 + 64 = 65. The folder at
    // level 65 is the single recorded failure.
    EXPECT_EQ(failures.snapshot().succeeded, 65);
    auto progress = std::make_shared<TransferItemProgress>();
    // Each "f" has one byte, so bytes and files are both 65, the same depth as the copy reached.
    EXPECT_EQ(FolderWalks::measureRemoteFolderNow(backend, session(), "/s", progress), 65);
    EXPECT_EQ(progress->snapshot().total, 65);

    // Deleting keeps the same limit, but hands it back as the result of the whole operation.
    const RemoteOpResult removed = removeRecursively(std::make_shared<Looping>(), session(), "/s", true).result();
    EXPECT_FALSE(removed.succeeded);
    EXPECT_EQ(removed.message, "loop: folder nesting deeper than 64 levels; not deleted");
}

}  // namespace

}  // namespace download_walks_test

namespace download_walks_test {

namespace {

TEST(DownloadWalks, AnS3PrefixNamedDotDotNeverLeavesTheTarget) {
    orveltest::HttpStub stub;
    // The listing yields ".." in both forms, as a sub-folder from the common prefix a/../ and as a
    // file from the key a/.., next to one ordinary file.
    const QByteArray page =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
        "<Prefix>a/</Prefix><IsTruncated>false</IsTruncated>"
        "<CommonPrefixes><Prefix>a/../</Prefix></CommonPrefixes>"
        "<Contents><Key>a/..</Key><Size>1</Size><LastModified>2024-05-01T10:00:00.000Z</LastModified></Contents>"
        "<Contents><Key>a/ok.txt</Key><Size>2</Size><LastModified>2024-05-01T10:00:00.000Z</LastModified></Contents>"
        "</ListBucketResult>";
    stub.setResponder([&](const orveltest::HttpStub::Request& r) -> std::optional<orveltest::HttpStub::Action> {
        // A listing of a/../ itself gets an empty body, in either spelling of the dots, and other
        // listings get the page above. Anything else is answered with "OK", whose 2 bytes agree
        // with the size listed for a/ok.txt.
        if (r.target.contains("list-type"))
            return orveltest::HttpStub::reply(
                200, r.target.contains("prefix=a%2F%2E%2E%2F") || r.target.contains("prefix=a%2F..%2F") ? QByteArray()
                                                                                                        : page);
        return orveltest::HttpStub::reply(200, "OK");
    });
    ConnectorRequest request;
    request.kind = ConnectionKind::s3;
    request.fields.endpoint = stub.origin();
    request.fields.bucket = QStringLiteral("bkt");
    request.identity = QStringLiteral("AKID");
    request.secret = QStringLiteral("secret");
    S3FileBackend backend;
    const RemoteConnectOutcome opened = backend.connect(request).result();
    ASSERT_EQ(opened.kind, RemoteConnectOutcome::Kind::connected);

    QTemporaryDir dir;
    const QString target = dir.filePath("target");
    ASSERT_TRUE(QDir().mkpath(target));
    TransferFailures failures;
    EXPECT_EQ(FolderWalks::downloadRemoteFolderNow(backend, opened.session, "a/", target, failures, {}), std::nullopt);
    // A file or folder written through ".." would show up here, beside the target.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"target"});
    EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"ok.txt"});
    EXPECT_TRUE(failures.snapshot().stored.isEmpty());
    // No request went for anything above the folder.
    for (const auto& r : stub.requests())
        EXPECT_FALSE(r.target.contains("%2E%2E") && !r.target.contains("list-type")) << r.target.toStdString();
}

}  // namespace

}  // namespace download_walks_test

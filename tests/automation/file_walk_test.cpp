// The local side of the file verbs: the upload walk (folders and regular files only, links and
// FIFOs left out), the plan of one file, the folder form of a remote path, the pool's pause in
// whole seconds and the reading back of replies.

#include "automation/verbs/files/FileSession.h"
#include "automation/verbs/files/LocalWalk.h"
#include "common/HomePaths.h"
#include "files/backends/RemoteFileBackend.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace file_walk_test {

namespace {

// ASSERT_TRUE returns from the function it stands in, so this must be void, and a failure here
// does not end the calling test. The file is closed when f goes out of scope, so the bytes are on
// disk before a test looks at sizes.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A plan holds either steps or an error text. An error gives an empty list here, the same as a
// plan without steps, so a test that must tell them apart checks the variant itself.
QStringList remotes(const PutPlan& plan) {
    QStringList out;
    if (const auto* steps = std::get_if<QList<PutStep>>(&plan))
        for (const PutStep& s : *steps) out << s.remote + (s.isDirectory ? QStringLiteral(" (dir)") : QString());
    return out;
}

TEST(FileWalk, PlansFoldersByLengthThenFilesAndSkipsDSStore) {
    QTemporaryDir dir;
    const QString x = dir.path() + QStringLiteral("/x");
    write(x + QStringLiteral("/a/b/c.txt"), "ccc");
    write(x + QStringLiteral("/a/.DS_Store"), "junk");
    write(x + QStringLiteral("/.hidden"), "h");
    ASSERT_TRUE(QDir().mkpath(x + QStringLiteral("/a/e")));
    const auto sftp = remoteFileBackend(ConnectionKind::sftp);
    const PutPlan plan = LocalWalk::planPut(x, QStringLiteral("/dst"), true, *sftp);
    // Shorter folder paths come first, so /dst/a is made before /dst/a/b, and every folder comes
    // before the files that go into it. The root /dst is not a step of its own. Other hidden files
    // do go up; .DS_Store does not.
    EXPECT_EQ(remotes(plan),
              (QStringList{"/dst/a (dir)", "/dst/a/b (dir)", "/dst/a/e (dir)", "/dst/.hidden", "/dst/a/b/c.txt"}));
    const auto& steps = std::get<QList<PutStep>>(plan);
    EXPECT_EQ(steps.last().size, 3);
    // A folder step has size 0, while the sync listing below gives folders -1.
    EXPECT_EQ(steps.first().size, 0);

    const auto s3 = remoteFileBackend(ConnectionKind::s3);
    // The backend decides the folder form: the same plan for S3 ends its folders with a slash.
    EXPECT_EQ(remotes(LocalWalk::planPut(x, QStringLiteral("dst"), true, *s3)).first(), QStringLiteral("dst/a/ (dir)"));

    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/empty")));
    const PutPlan empty = LocalWalk::planPut(dir.path() + QStringLiteral("/empty"), QStringLiteral("/d"), true, *sftp);
    // An empty folder is a valid plan with nothing to do, not an error.
    ASSERT_TRUE(std::holds_alternative<QList<PutStep>>(empty));
    EXPECT_TRUE(std::get<QList<PutStep>>(empty).isEmpty());
}

TEST(FileWalk, LeavesLinksFifosOutAndNeverBlocks) {
    QTemporaryDir dir;
    const QString secrets = dir.path() + QStringLiteral("/home/.ssh");
    write(secrets + QStringLiteral("/id_ed25519"), "PRIVATE");
    const QString x = dir.path() + QStringLiteral("/x");
    write(x + QStringLiteral("/keep.txt"), "k");
    // One link leads to a folder and the next to a file, so neither walking into a link nor
    // reading through one goes unnoticed.
    ASSERT_EQ(
        ::symlink(QFile::encodeName(secrets).constData(), QFile::encodeName(x + QStringLiteral("/ssh")).constData()),
        0);
    ASSERT_EQ(::symlink(QFile::encodeName(secrets + QStringLiteral("/id_ed25519")).constData(),
                        QFile::encodeName(x + QStringLiteral("/key")).constData()),
              0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(x + QStringLiteral("/pipe")).constData(), 0600), 0);
    const auto sftp = remoteFileBackend(ConnectionKind::sftp);
    const PutPlan plan = LocalWalk::planPut(x, QStringLiteral("/dst"), true, *sftp);
    EXPECT_EQ(remotes(plan), QStringList{"/dst/keep.txt"});
    // A FIFO named directly is refused, not read.
    const PutPlan pipe = LocalWalk::planPut(x + QStringLiteral("/pipe"), QStringLiteral("/p"), false, *sftp);
    ASSERT_TRUE(std::holds_alternative<QString>(pipe));
    EXPECT_EQ(std::get<QString>(pipe), x + QStringLiteral("/pipe is not a regular file"));
}

// This listing differs from the upload plan: .DS_Store is kept, folders carry size -1, and paths
// are relative to the folder listed.
TEST(FileWalk, SyncListingHoldsFoldersAndRegularFilesAtTheirOwnPlaces) {
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/site");
    write(root + QStringLiteral("/d/page.html"), "<p>");
    write(root + QStringLiteral("/empty.txt"), "");
    write(root + QStringLiteral("/.DS_Store"), "kept");
    write(dir.path() + QStringLiteral("/secrets/id"), "PRIVATE");
    ASSERT_EQ(::symlink(QFile::encodeName(dir.path() + QStringLiteral("/secrets")).constData(),
                        QFile::encodeName(root + QStringLiteral("/d/keys")).constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(dir.path() + QStringLiteral("/secrets/id")).constData(),
                        QFile::encodeName(root + QStringLiteral("/id")).constData()),
              0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe")).constData(), 0600), 0);
    // Reached through a link: the paths are still the items' own under the link's target.
    const QString linkedRoot = dir.path() + QStringLiteral("/via");
    // Only a link given as the root is followed. The links inside it are left out in both rounds,
    // and both rounds must give the same list.
    ASSERT_EQ(::symlink(QFile::encodeName(root).constData(), QFile::encodeName(linkedRoot).constData()), 0);
    for (const QString& folder : {root, linkedRoot}) {
        const QList<SyncEntry> listed = LocalWalk::localSyncListing(folder);
        QStringList shown;
        // Each entry becomes one string of path and size, and an entry without a modification time
        // gets an extra word. The expected list has none, so folders must be dated too.
        for (const SyncEntry& e : listed)
            shown << e.relativePath + QLatin1Char(' ') + QString::number(e.size) +
                         (e.modified ? QString() : QStringLiteral(" undated"));
        EXPECT_EQ(shown, (QStringList{".DS_Store 4", "d -1", "d/page.html 3", "empty.txt 0"}));
    }
    // A missing folder gives an empty list and no error.
    EXPECT_TRUE(LocalWalk::localSyncListing(dir.path() + QStringLiteral("/none")).isEmpty());
}

TEST(FileWalk, PlanOfOneFileAndItsRefusals) {
    QTemporaryDir dir;
    write(dir.path() + QStringLiteral("/a.txt"), "12345");
    const auto sftp = remoteFileBackend(ConnectionKind::sftp);
    const PutPlan one =
        LocalWalk::planPut(dir.path() + QStringLiteral("/a.txt"), QStringLiteral("/srv/in/"), false, *sftp);
    ASSERT_TRUE(std::holds_alternative<QList<PutStep>>(one));
    // The remote path is kept exactly as sent, trailing slash included: the plan does not add
    // a.txt to it.
    const QList<PutStep> expected{{dir.path() + QStringLiteral("/a.txt"), QStringLiteral("/srv/in/"), false, 5}};
    EXPECT_EQ(std::get<QList<PutStep>>(one), expected);
    // std::get throws when the plan holds steps instead of a text, so a missing refusal fails the
    // test as well.
    EXPECT_EQ(std::get<QString>(LocalWalk::planPut(dir.path(), QStringLiteral("/d"), false, *sftp)),
              dir.path() + QStringLiteral(" is a directory; pass recursive"));
    EXPECT_EQ(
        std::get<QString>(LocalWalk::planPut(dir.path() + QStringLiteral("/none"), QStringLiteral("/d"), false, *sftp)),
        QStringLiteral("no such local path: ") + dir.path() + QStringLiteral("/none"));
}

TEST(FileWalk, RelativePathsAreMadeAbsoluteOnce) {
    // The dots are resolved as text, so sub need not exist.
    EXPECT_EQ(LocalWalk::absoluteLocalPath(QStringLiteral("sub/../f.txt")),
              QDir::currentPath() + QStringLiteral("/f.txt"));
    // The tilde has to be expanded before the path is made absolute, or it would be taken for a
    // folder named ~ in the current one.
    EXPECT_EQ(LocalWalk::absoluteLocalPath(QStringLiteral("~/f.txt")),
              expandingTilde(QStringLiteral("~")) + QStringLiteral("/f.txt"));
    EXPECT_EQ(LocalWalk::absoluteLocalPath(QStringLiteral("/a/b")), QStringLiteral("/a/b"));
}

TEST(FileWalk, FolderFormOfRemotePaths) {
    const auto sftp = remoteFileBackend(ConnectionKind::sftp);
    const auto s3 = remoteFileBackend(ConnectionKind::s3);
    struct Case {
        const char* path;
        // A plain pointer that owns nothing: the two backends above must outlive the table.
        const RemoteFileBackend* backend;
        const char* expected;
    } cases[] = {{"a/b", s3.get(), "a/b/"},
                 {"a/b/", s3.get(), "a/b/"},
                 {"a/b/", sftp.get(), "a/b"},
                 {"/", sftp.get(), "/"},
                 {"/x", sftp.get(), "/x"}};
    // S3 gets exactly one trailing slash, also when there is one already, and SFTP loses it. The
    // root keeps its slash, since removing it would leave an empty path.
    for (const Case& c : cases)
        EXPECT_EQ(LocalWalk::directoryPath(QString::fromLatin1(c.path), *c.backend), QString::fromLatin1(c.expected))
            << c.path;
}

TEST(FileWalk, RepliesReadBackAndPauseRoundsUp) {
    // Fractions are cut towards zero: 12.9 gives 12 and -3.5 gives -3, where rounding down would
    // give -4. A true counts as 1, but a number in quotes, a missing key or unreadable text gives
    // no value rather than 0.
    EXPECT_EQ(LocalWalk::replyInteger(R"({"bytes":12.9})", "bytes"), 12);
    EXPECT_EQ(LocalWalk::replyInteger(R"({"bytes":-3.5})", "bytes"), -3);
    EXPECT_EQ(LocalWalk::replyInteger(R"({"bytes":true})", "bytes"), 1);
    EXPECT_EQ(LocalWalk::replyInteger(R"({"files":1})", "bytes"), std::nullopt);
    EXPECT_EQ(LocalWalk::replyInteger(R"({"bytes":"7"})", "bytes"), std::nullopt);
    EXPECT_EQ(LocalWalk::replyInteger("not json", "bytes"), std::nullopt);
    // Only a JSON object whose ok is the boolean true counts as success; a missing key, the string
    // "true" and an array do not.
    EXPECT_FALSE(LocalWalk::replySucceeded(R"({"files":1})"));
    EXPECT_FALSE(LocalWalk::replySucceeded(R"({"ok":"true"})"));
    EXPECT_FALSE(LocalWalk::replySucceeded("[true]"));
    EXPECT_TRUE(LocalWalk::replySucceeded(R"({"ok":true})"));
    // Rounded up, so a caller who waits the stated time does not return early, and a pause with
    // 0.01 seconds left still reads as 1 instead of 0. Whole numbers stay as they are.
    EXPECT_EQ(FileSession::retryAfterSeconds(12.2), 13);
    EXPECT_EQ(FileSession::retryAfterSeconds(12.0), 12);
    EXPECT_EQ(FileSession::retryAfterSeconds(0.01), 1);
}

}  // namespace

}  // namespace file_walk_test

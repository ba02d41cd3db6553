// The staging folder of remote documents: staged names, and the purge, which removes links
// without following them and never works through a folder that fails its checks.

#include "common/SafeFile.h"
#include "connect/DocumentStaging.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace document_staging_test {

// Each call draws a new random connectionID, so two calls give two different identities. A test
// that compares names for one document must keep hold of one identity.
DocumentIdentity remote() {
    DocumentIdentity identity;
    identity.provider = DocumentProvider::sftp;
    identity.connectionID = QUuid::createUuid();
    identity.authority = QStringLiteral("host");
    identity.path = QStringLiteral("/srv/a.txt");
    return identity;
}

// Builds the expected path by hand from XDG_RUNTIME_DIR instead of asking the staging code, so the
// location itself is under test. The variable has to be set before these tests run.
QString stagingFolder() {
    return QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + QStringLiteral("/orvel/OrvelEditor");
}

// Hidden makes dot files count, and System makes links with a missing target count; without them
// leftovers of a purge could go unnoticed. Given a link to a folder, this lists the contents of
// the link's target.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A failed ASSERT here leaves only this helper; the calling test is marked as failed but runs on.
void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

TEST(DocumentStaging, StagedNamesAreKeyLabelAndUuidInThePrivateFolder) {
    const DocumentIdentity identity = remote();
    const auto folder = remoteDocumentStagingFolder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->toLocalFile(), stagingFolder());
    EXPECT_TRUE(SafeFile::isPrivateFolder(stagingFolder()));
    // The whole name is anchored: the first 16 characters of the draft key, the label, then eight
    // upper-case hex digits, as in 0123456789abcdef-download-ABCDEF01.
    const QRegularExpression pattern(QStringLiteral("^") + identity.draftKey().left(16) +
                                     QStringLiteral("-(download|upload)-[0-9A-F]{8}$"));
    const auto down = stagedFileURL(identity, StagedFileLabel::download);
    const auto up = stagedFileURL(identity, StagedFileLabel::upload);
    ASSERT_TRUE(down && up);
    for (const QUrl& url : {*down, *up}) {
        const QFileInfo info(url.toLocalFile());
        EXPECT_EQ(info.path(), stagingFolder());
        EXPECT_TRUE(pattern.match(info.fileName()).hasMatch()) << info.fileName().toStdString();
        // Only a name is handed out; creating the file is left to the caller.
        EXPECT_FALSE(info.exists());
    }
    EXPECT_TRUE(down->fileName().contains(QStringLiteral("-download-")));
    EXPECT_TRUE(up->fileName().contains(QStringLiteral("-upload-")));
    // Same identity and same label, so the last eight digits alone must keep the two names apart.
    EXPECT_NE(*down, *stagedFileURL(identity, StagedFileLabel::download));

    touch(down->toLocalFile());
    removeStagedFile(*down);
    EXPECT_FALSE(QFileInfo::exists(down->toLocalFile()));
}

TEST(DocumentStaging, ThePurgeEmptiesTheFolderWithoutFollowingLinks) {
    ASSERT_TRUE(remoteDocumentStagingFolder());
    QTemporaryDir other{QDir::homePath() + QStringLiteral("/other-XXXXXX")};
    touch(other.path() + QStringLiteral("/keep.txt"));
    const QString staging = stagingFolder();
    touch(staging + QStringLiteral("/0123456789abcdef-download-ABCDEF01"));
    touch(staging + QStringLiteral("/.hidden"));
    // Two kinds of link, to a folder and to a file. Following either one would cost keep.txt,
    // which lies outside the staging folder.
    ASSERT_TRUE(QFile::link(other.path(), staging + QStringLiteral("/to-folder")));
    ASSERT_TRUE(QFile::link(other.path() + QStringLiteral("/keep.txt"), staging + QStringLiteral("/to-file")));
    // Nested two levels deep with a file at the bottom, so a purge that removes only plain files
    // and empty folders would leave something behind.
    ASSERT_TRUE(QDir().mkpath(staging + QStringLiteral("/sub/deeper")));
    touch(staging + QStringLiteral("/sub/deeper/f"));
    purgeRemoteDocumentStaging();
    EXPECT_TRUE(entriesOf(staging).isEmpty()) << entriesOf(staging).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(entriesOf(other.path()), QStringList{QStringLiteral("keep.txt")});
}

// A staging folder that someone else made, or left open, is never staged into nor purged through.
TEST(DocumentStaging, AFolderThatFailsItsChecksIsRefusedAndNeverPurgedThrough) {
    const QString staging = stagingFolder();
    ASSERT_TRUE(remoteDocumentStagingFolder());
    // Clears the path, because neither a link nor a new folder can be created where an entry
    // already exists.
    ASSERT_TRUE(QDir(staging).removeRecursively());
    QTemporaryDir other{QDir::homePath() + QStringLiteral("/other-XXXXXX")};
    // The link's target gets a private mode, so a check that looked through the link would find
    // nothing wrong with the folder behind it.
    ASSERT_EQ(::chmod(QFile::encodeName(other.path()).constData(), 0700), 0);
    touch(other.path() + QStringLiteral("/keep.txt"));
    // Each plant returns false when its setup fails, which keeps a half-built case from passing as
    // a refusal.
    const struct {
        const char* what;
        std::function<bool()> plant;
        bool needsRoot;
    } cases[] = {
        {"a link to another folder", [&] { return QFile::link(other.path(), staging); }, false},
        {"mode 0777",
         [&] {
             // The mode is set in a separate chmod because mkdir is subject to the umask: with
             // 022, a requested 0777 would end up as 0755.
             return QDir().mkdir(staging) && ::chmod(QFile::encodeName(staging).constData(), 0777) == 0 &&
                    QFile(staging + QStringLiteral("/keep.txt")).open(QIODevice::WriteOnly);
         },
         false},
        {"another user's",
         [&] {
             // The mode is the private 0700 here, which leaves the owner as the only thing to
             // object to. Giving a folder away takes root, hence needsRoot.
             return QDir().mkdir(staging) && ::chmod(QFile::encodeName(staging).constData(), 0700) == 0 &&
                    QFile(staging + QStringLiteral("/keep.txt")).open(QIODevice::WriteOnly) &&
                    ::chown(QFile::encodeName(staging).constData(), 65534, 65534) == 0;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) continue;
        ASSERT_TRUE(c.plant());
        EXPECT_FALSE(remoteDocumentStagingFolder());
        EXPECT_FALSE(stagedFileURL(remote(), StagedFileLabel::upload));
        purgeRemoteDocumentStaging();
        // For the link case this lists the other folder through the link, for the other two the
        // planted folder itself; keep.txt must have survived in each.
        EXPECT_EQ(entriesOf(staging), QStringList{QStringLiteral("keep.txt")});
        // The link has to go as a link: a recursive delete through its path would reach keep.txt
        // in the other folder.
        if (QFileInfo(staging).isSymLink()) {
            ASSERT_TRUE(QFile::remove(staging));
        } else {
            ASSERT_TRUE(QDir(staging).removeRecursively());
        }
    }
    EXPECT_EQ(entriesOf(other.path()), QStringList{QStringLiteral("keep.txt")});
    // With the path clear again the folder is granted, so an earlier refusal does not stick.
    EXPECT_TRUE(remoteDocumentStagingFolder());
}

}  // namespace document_staging_test

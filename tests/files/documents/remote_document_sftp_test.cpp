// A file on the sshd peer as a document: loads, the rename route of saves with its permissions,
// conflicts with changes made on the server, failures, trust and access, save progress, and an
// editor document's whole round.
#include "../core/CorePeerSupport.h"
#include "DocumentPeerSupport.h"
#include "../../editor/RoundTripCorpus.h"

#include "common/text/UuidText.h"
#include "editor/document/EditorDocument.h"
#include "files/backends/RemoteNames.h"
#include "files/backends/SFTPFileBackend.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <filesystem>
#include <fcntl.h>
#include <pwd.h>

namespace remote_document_sftp_test {

using namespace remotedocs;

// Looks the account up in the user database of the machine the test runs on, so every check on
// disk assumes that the sshd peer serves this same machine's home folders. An unknown account
// gives an empty string, which SetUp turns into a failed assertion before a path is built from it.
QString sftpHomeOf(const char* user) {
    const passwd* pw = ::getpwnam(user);
    return pw ? QString::fromLocal8Bit(pw->pw_dir) : QString();
}

// Each test works in a folder of its own inside the home of "tester" and sees it from two sides:
// remote() gives the path the SFTP session uses, disk() the place where the test plants and
// inspects the same file without going through the server. Checks made through disk() therefore do
// not depend on the backend under test.
class SFTPDocument : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh random tag for each test keeps a folder left by an interrupted run, or one of a
        // parallel run, from being taken for this test's own.
        tag_ = uuidText(QUuid::createUuid()).left(10);
        folder_ = QStringLiteral("orvel-doc-") + tag_;
        home_ = sftpHomeOf("tester");
        ASSERT_FALSE(home_.isEmpty());
        onDisk_ = home_ + u'/' + folder_;
        ASSERT_TRUE(QDir().mkpath(onDisk_));
        // The test process creates the folder, but the SFTP session must be able to create
        // temporaries and rename inside it, so the folder is given the owner and group of the home
        // it lies in. That needs a process running as root, or one that is already that account.
        struct stat homeInfo {};
        ASSERT_EQ(::stat(QFile::encodeName(home_).constData(), &homeInfo), 0);
        ASSERT_EQ(::chown(QFile::encodeName(onDisk_).constData(), homeInfo.st_uid, homeInfo.st_gid), 0);
        // Taken before the test's first load or save, because TearDown compares the staging folder
        // with this list. Files that were there already do not count against the test.
        staged_ = stagedFiles();
    }
    void TearDown() override {
        // By bytes: the tests name files in other encodings, which a decoded name cannot remove.
        std::error_code ignored;
        // The overload with an error code does not throw, so a folder that is already gone cannot
        // end the teardown early. Symbolic links inside are removed as links and not followed.
        std::filesystem::remove_all(QFile::encodeName(onDisk_).constData(), ignored);
        // Files that a test puts outside its folder, such as the one directly in the home, are not
        // reached by the recursive removal and must be listed by the test itself.
        for (const QString& f : extraFiles_) QFile::remove(f);
        // Nothing of this test's operations stays in the staging folder.
        EXPECT_EQ(stagedFiles(), staged_);
    }
    // Builds a request that is trusted from the start: the pin is computed from the peer's own
    // host key, so a test that says nothing about trust gets past the identity check.
    // AccessAndTrustAreCheckedFirst takes this request and changes its access mode or pin. Each
    // call makes a new connection ID.
    ConnectorRequest request() const {
        ConnectorRequest r = corepeer::sftpRequest(sshd_);
        r.fields.pinnedCertSHA256 = corepeer::hostKeyPin(corepeer::peerText(sshd_, "host_ed25519"));
        r.connectionID = QUuid::createUuid();
        return r;
    }
    // Every document gets its own backend, so the call log and the overrides reached through its
    // store belong to that document alone.
    Document document(const QString& path, const ConnectorRequest& r) const {
        return Document(std::make_shared<SFTPFileBackend>(), r, DocumentProvider::sftp, path);
    }
    Document document(const QString& path) const { return document(path, request()); }
    // A file of this test's folder: its remote path and its place on disk.
    QString remote(const QString& rest) const { return folder_ + u'/' + rest; }
    QString disk(const QString& rest) const { return onDisk_ + u'/' + rest; }

    const orveltest::Peer sshd_ = orveltest::requirePeer("sshd");
    QString tag_, folder_, home_, onDisk_;
    QStringList staged_, extraFiles_;
    // A whole second in the past: it comes back exactly through a protocol that carries seconds,
    // and a file written during the test gets a visibly different date.
    const qint64 then_ = 1'700'000'000;
};

TEST_F(SFTPDocument, LoadsWithTheServersStampOrWithoutIt) {
    plant(disk("plan.txt"), "first line\n", 0640, then_);
    const Document doc = document(remote("plan.txt"));

    const LoadedDocument loaded = loadedOrFail(doc.load());
    EXPECT_EQ(loaded.data, QByteArray("first line\n"));
    EXPECT_EQ(loaded.stamp.size, 11);
    EXPECT_EQ(loaded.stamp.modified, std::optional<QDateTime>(QDateTime::fromSecsSinceEpoch(then_, Qt::UTC)));
    EXPECT_EQ(loaded.stamp.mode, std::optional<qint32>(0640));
    EXPECT_EQ(loaded.stamp.fileIdentifier, std::nullopt);
    EXPECT_EQ(loaded.payload, DocumentPayload::posix(0640));
    // One session serves the whole load, and the stat comes before the download. That order lets a
    // file that is too large be refused before its bytes are fetched.
    EXPECT_EQ(doc.store->calls(),
              (QStringList{"connect", "stat " + remote("plan.txt"), "download " + remote("plan.txt"), "close"}));

    // The stat failing still loads: the size is what arrived, and there is no date or mode.
    doc.store->statOverride = [](int, const QString&) { return failedStat(QStringLiteral("Permission denied")); };
    // The size is still 11 here although no stat delivered it, so it must come from the bytes
    // received. The unknown mode travels on as an empty payload, which a later save has to fill
    // from the server.
    const LoadedDocument blind = loadedOrFail(doc.load());
    EXPECT_EQ(blind.data, QByteArray("first line\n"));
    EXPECT_EQ(blind.stamp.size, 11);
    EXPECT_EQ(blind.stamp.modified, std::nullopt);
    EXPECT_EQ(blind.stamp.mode, std::nullopt);
    EXPECT_EQ(blind.payload, DocumentPayload::posix(std::nullopt));

    // Here the folder is missing as well as the file. The message still names just the last part
    // of the path.
    const DocumentError missing = errorOf(document(remote("gone/plan.txt")).load());
    EXPECT_EQ(missing.kind, DocumentError::Kind::notFound);
    EXPECT_EQ(missing.message, QStringLiteral("\u201Cplan.txt\u201D is no longer on the server."));
    EXPECT_EQ(missing.hint, std::nullopt);
}

TEST_F(SFTPDocument, AFileLargerThanTheEditorTakesIsNotReadIntoMemory) {
    // Sparse: large on the server, cheap on disk.
    plant(disk("huge.log"), "x", 0644);
    // One byte above the limit is the smallest size that must be refused. Growing a file this way
    // leaves a hole, so no real data is written.
    ASSERT_TRUE(QFile::resize(disk("huge.log"), PosixRemoteDocumentBackend::maximumLoadSize + 1));
    const Document doc = document(remote("huge.log"));
    const DocumentError announced = errorOf(doc.load());
    EXPECT_EQ(announced.kind, DocumentError::Kind::tooLarge);
    EXPECT_TRUE(announced.message.startsWith(QStringLiteral("\u201Chuge.log\u201D is larger than ")))
        << announced.message.toStdString();
    // The refusal rests on the announced size alone, so the transfer must not have begun.
    EXPECT_FALSE(doc.store->calls().contains("download " + remote("huge.log")));

    // A server that announces less than it sends is held to the same ceiling.
    doc.store->statOverride = [](int, const QString&) {
        // Ten bytes pass the check made before the download, so this time the load can be stopped
        // only by what really arrives.
        RemoteStat small;
        small.size = 10;
        return std::optional(RemoteStatOutcome::found(small));
    };
    EXPECT_EQ(errorOf(doc.load()).kind, DocumentError::Kind::tooLarge);
}

TEST_F(SFTPDocument, SavesThroughAHiddenTemporaryAndKeepsTheMode) {
    const QString topLevel = QStringLiteral("plan-") + tag_ + QStringLiteral(".txt");
    // This file lies in the home itself and not in the test folder, so it is registered before it
    // is created and is removed even if an assertion ends the test early.
    extraFiles_ << home_ + u'/' + topLevel;
    struct Case {
        // The temporaryFolder is the exact prefix expected before the hidden name, including its
        // slash. It is empty for a path without a folder.
        QString remotePath, onDisk, temporaryFolder, name;
    };
    const QList<Case> cases = {
        {remote("notes/plan.txt"), disk("notes/plan.txt"), remote("notes/"), QStringLiteral("plan.txt")},
        // No folder: the temporary has no folder either.
        {topLevel, home_ + u'/' + topLevel, QString(), topLevel},
        // A folder that ends in "/" is not given a second one.
        {remote("notes//deep.txt"), disk("notes/deep.txt"), remote("notes/"), QStringLiteral("deep.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remotePath.toStdString());
        plant(c.onDisk, "old\n", 0640, then_);
        const Document doc = document(c.remotePath);
        const LoadedDocument loaded = loadedOrFail(doc.load());
        // Empties the log, so the list below holds the calls of the save and not the download of
        // the load. Clearing also restarts the count that stat overrides receive as their index,
        // and leaves the overrides themselves in place.
        doc.store->clear();

        const SaveReceipt receipt = savedOrFail(doc.save("new content\n", loaded.stamp, loaded.payload));
        const QStringList writes = doc.writes();
        ASSERT_EQ(writes.size(), 4) << writes.join(" | ").toStdString();
        // The temporary's name has a random part, so it is read from the first entry, as
        // everything after the first space, and then used to build the expected list. This works
        // because the paths in these cases contain no spaces.
        const QString temporary = writes[0].section(u' ', 1);
        EXPECT_TRUE(temporaryPattern(c.temporaryFolder, c.name).match(temporary).hasMatch()) << temporary.toStdString();
        // The mode is set on the temporary before the rename, so the file does not appear under
        // its real name with other permissions, and once more on the final path. Modes are logged
        // in octal without a prefix, so 0640 reads as 640.
        EXPECT_EQ(writes,
                  (QStringList{"upload " + temporary, "setPermissions " + temporary + " 640",
                               "rename " + temporary + " " + c.remotePath, "setPermissions " + c.remotePath + " 640"}));
        EXPECT_EQ(contentOf(c.onDisk), QByteArray("new content\n"));
        EXPECT_EQ(modeOf(c.onDisk), 0640u);
        EXPECT_EQ(temporariesIn(QFileInfo(c.onDisk).path()), QStringList());
        EXPECT_TRUE(receipt.wasAtomic);
        EXPECT_EQ(receipt.warnings, QStringList());
        EXPECT_EQ(receipt.stamp.size, 12);
        EXPECT_TRUE(receipt.stamp.modified.has_value());
        // The date was read back from the server after the write and not estimated.
        // AnEditorDocumentSavesAndSeesNoChangeAfterwards covers the other case, where the
        // read-back fails.
        EXPECT_FALSE(receipt.stamp.modifiedIsGuess);
        EXPECT_EQ(receipt.payload, DocumentPayload::posix(0640));
    }
    // For a file in the root the folder part is the slash itself, so joining it to the hidden name
    // must not produce two.
    EXPECT_EQ(PosixRemoteDocumentBackend::temporaryPath(QStringLiteral("/plan.txt"), QStringLiteral("0123ABCD")),
              QStringLiteral("/.plan.txt.orvel-0123ABCD.tmp"));
}

TEST_F(SFTPDocument, AChangeOnTheServerIsAConflictUnlessOverwritten) {
    plant(disk("plan.txt"), "old\n", 0640, then_);
    const Document doc = document(remote("plan.txt"));
    const LoadedDocument loaded = loadedOrFail(doc.load());

    // Dates within a second are the same version; a second or more apart they are not.
    struct Case {
        qint64 ms;
        bool saves;
    };
    // The believed date is moved, not the file. With +500 ms the two dates are half a second apart
    // and the save goes through; with +1000 ms they are exactly one second apart, which already
    // counts as another version. Negative shifts show that the direction does not matter.
    for (const Case c : {Case{500, true}, Case{-500, true}, Case{1000, false}, Case{-1500, false}}) {
        SCOPED_TRACE(c.ms);
        // A save that went through in the round before has changed content and date. Planting the
        // same bytes, mode and date again makes loaded.stamp describe the server's file once more.
        plant(disk("plan.txt"), "old\n", 0640, then_);
        DocumentStamp believed = loaded.stamp;
        believed.modified = believed.modified->addMSecs(c.ms);
        const DocumentBackend::SaveResult result = doc.save("mine\n", believed, loaded.payload);
        if (c.saves) {
            savedOrFail(result);
            EXPECT_EQ(contentOf(disk("plan.txt")), QByteArray("mine\n"));
            continue;
        }
        const DocumentError conflict = errorOf(result);
        EXPECT_EQ(conflict.kind, DocumentError::Kind::conflict);
        EXPECT_EQ(conflict.message, QStringLiteral("\u201Cplan.txt\u201D changed on the server since it was opened."));
        EXPECT_EQ(conflict.hint, std::optional<QString>(QStringLiteral("Someone else may have edited it.")));
        // The error carries what the server has now, not what the caller believed. The file was
        // planted afresh, so that equals the stamp of the load.
        EXPECT_EQ(conflict.remoteStamp, std::optional<DocumentStamp>(loaded.stamp));
        EXPECT_EQ(contentOf(disk("plan.txt")), QByteArray("old\n"));
    }

    // Someone else writes between load and save.
    plant(disk("plan.txt"), "old\n", 0640, then_);
    // Size and date both differ from the loaded version: 15 bytes instead of 4, and 60 seconds
    // later. The mode 0604 differs too, so that the overwrite below can show whose mode it used.
    plant(disk("plan.txt"), "theirs, longer\n", 0604, then_ + 60);
    const DocumentError theirs = errorOf(doc.save("mine\n", loaded.stamp, loaded.payload));
    EXPECT_EQ(theirs.kind, DocumentError::Kind::conflict);
    ASSERT_TRUE(theirs.remoteStamp);
    EXPECT_EQ(theirs.remoteStamp->size, 15);
    EXPECT_EQ(theirs.remoteStamp->modified,
              std::optional<QDateTime>(QDateTime::fromSecsSinceEpoch(then_ + 60, Qt::UTC)));
    EXPECT_EQ(contentOf(disk("plan.txt")), QByteArray("theirs, longer\n"));

    // Overwrite writes anyway, with the server's mode when the payload has none.
    doc.store->clear();
    // The stamp is still the outdated one, and the last argument tells the save to go ahead
    // regardless. With no mode in the payload, the save has to take 0604 from the server; 0640
    // here would mean that the mode of the first load had been used.
    const SaveReceipt forced =
        savedOrFail(doc.save("mine\n", loaded.stamp, DocumentPayload::posix(std::nullopt), true));
    EXPECT_EQ(contentOf(disk("plan.txt")), QByteArray("mine\n"));
    EXPECT_EQ(modeOf(disk("plan.txt")), 0604u);
    EXPECT_TRUE(doc.writes().contains("setPermissions " + remote("plan.txt") + " 604"))
        << doc.writes().join(" | ").toStdString();
    EXPECT_EQ(forced.payload, DocumentPayload::posix(0604));

    // Deleted on the server.
    ASSERT_TRUE(QFile::remove(disk("plan.txt")));
    // A missing file is told apart from a changed one, and a save without overwrite does not
    // create it again.
    const DocumentError deleted = errorOf(doc.save("mine\n", loaded.stamp, loaded.payload));
    EXPECT_EQ(deleted.kind, DocumentError::Kind::notFound);
    EXPECT_EQ(deleted.message, QStringLiteral("\u201Cplan.txt\u201D has been deleted on the server."));
    EXPECT_EQ(deleted.hint, std::optional<QString>(QStringLiteral("Save it under a new name to keep your edits.")));
    EXPECT_FALSE(QFileInfo::exists(disk("plan.txt")));
}

TEST_F(SFTPDocument, FailuresLeaveTheServersFileAndTellWhy) {
    plant(disk("plan.txt"), "old\n", 0640, then_);
    const Document doc = document(remote("plan.txt"));
    const LoadedDocument loaded = loadedOrFail(doc.load());

    // A permission change that fails after the rename is a warning only.
    doc.store->setPermissionsOverride = [&](const QString& path) -> std::optional<RemoteOpResult> {
        // Matches the final path alone, so the permission change on the temporary still works and
        // the save gets past the rename. By then the new content is in place, which is why the
        // failure can be no more than a warning.
        if (path == remote("plan.txt"))
            return RemoteOpResult::failure(QStringLiteral("Operation not permitted"), false);
        return std::nullopt;
    };
    const SaveReceipt warned = savedOrFail(doc.save("one\n", loaded.stamp, loaded.payload));
    EXPECT_EQ(warned.warnings, QStringList{QStringLiteral("The file's permissions couldn't be restored.")});
    EXPECT_EQ(contentOf(disk("plan.txt")), QByteArray("one\n"));
    doc.store->setPermissionsOverride = nullptr;

    // The check before the save cannot be made: the save stops unless told to overwrite.
    plant(disk("plan.txt"), "old\n", 0640, then_);
    doc.store->statOverride = [](int index, const QString&) -> std::optional<RemoteStatOutcome> {
        // Index 0 is the first stat since the log was cleared, which is the check before the
        // write. Later stats go to the real server.
        if (index == 0) return failedStat(QStringLiteral("Permission denied"));
        return std::nullopt;
    };
    doc.store->clear();
    const DocumentError unchecked = errorOf(doc.save("two\n", loaded.stamp, loaded.payload));
    EXPECT_EQ(unchecked.kind, DocumentError::Kind::server);
    EXPECT_EQ(unchecked.message,
              QStringLiteral("Couldn't check \u201Cplan.txt\u201D on the server before saving: Permission denied"));
    EXPECT_EQ(unchecked.hint,
              std::optional<QString>(QStringLiteral("Try again, or use overwrite to replace it anyway.")));
    EXPECT_EQ(doc.writes(), QStringList());
    EXPECT_EQ(contentOf(disk("plan.txt")), QByteArray("old\n"));
    // Restarts the stat count, so the same override fails the check of this save as well. With
    // overwrite that failure no longer stops it.
    doc.store->clear();
    savedOrFail(doc.save("two\n", loaded.stamp, loaded.payload, true));
    EXPECT_EQ(contentOf(disk("plan.txt")), QByteArray("two\n"));

    // A lost session says so.
    doc.store->clear();
    doc.store->statOverride = [](int index, const QString&) -> std::optional<RemoteStatOutcome> {
        // The second argument marks the session as lost. The error then becomes a connectivity
        // error and keeps the raw text, without the "Couldn't check" wording that a refused stat
        // gets.
        if (index == 0) return failedStat(QStringLiteral("connection lost: EOF"), true);
        return std::nullopt;
    };
    const DocumentError lost = errorOf(doc.save("three\n", loaded.stamp, loaded.payload));
    EXPECT_EQ(lost.message, QStringLiteral("connection lost: EOF"));
    EXPECT_EQ(lost.kind, DocumentError::Kind::connectivity);
    doc.store->statOverride = nullptr;

    // The target became a folder with something in it: the rename fails and the temporary goes.
    ASSERT_TRUE(QFile::remove(disk("plan.txt")));
    plant(disk("plan.txt/inside.txt"), "keep me\n");
    // Overwrite keeps the outdated stamp from ending the save as a conflict before it gets to the
    // rename.
    const DocumentError blocked = errorOf(doc.save("four\n", loaded.stamp, loaded.payload, true));
    EXPECT_EQ(blocked.hint, std::optional<QString>(QStringLiteral("The original file was left unchanged.")));
    EXPECT_EQ(blocked.kind, DocumentError::Kind::server) << blocked.message.toStdString();
    EXPECT_EQ(contentOf(disk("plan.txt/inside.txt")), QByteArray("keep me\n"));
    EXPECT_EQ(temporariesIn(onDisk_), QStringList());
    // Lists hidden entries too, since the temporary's name starts with a dot and would otherwise
    // go unnoticed.
    EXPECT_EQ(QDir(onDisk_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"plan.txt"});
}

TEST_F(SFTPDocument, ASaveThroughAServerLinkWritesTheFileItNames) {
    // enabled/site -> ../avail/site, as a web server's configuration keeps it; a chain of two
    // links; and a link whose file is reached through a linked folder.
    plant(disk("avail/site"), "old site\n", 0640, then_);
    plant(disk("avail/other"), "old other\n", 0604, then_);
    // Planting a file creates the folders above it, and the links below need the folder "enabled"
    // to exist.
    plant(disk("enabled/.keep"), "");
    // A relative link is resolved from the folder the link lies in, so "../avail/site" leads from
    // "enabled" to its neighbour. The chain goes from "chain" to "middle" and from there to
    // "../avail/other".
    ASSERT_EQ(::symlink("../avail/site", QFile::encodeName(disk("enabled/site")).constData()), 0);
    ASSERT_EQ(::symlink("../avail/other", QFile::encodeName(disk("enabled/middle")).constData()), 0);
    ASSERT_EQ(::symlink("middle", QFile::encodeName(disk("enabled/chain")).constData()), 0);
    struct Case {
        QString link, target;
        // The two targets have different modes, so a save that used a fixed mode instead of the
        // target's own would fail in one of the cases.
        mode_t mode;
    };
    for (const Case& c : {Case{"enabled/site", "avail/site", 0640}, Case{"enabled/chain", "avail/other", 0604}}) {
        SCOPED_TRACE(c.link.toStdString());
        const Document doc = document(remote(c.link));
        const LoadedDocument loaded = loadedOrFail(doc.load());
        doc.store->clear();
        const QByteArray edit = "edited " + c.link.toUtf8() + "\n";
        const SaveReceipt receipt = savedOrFail(doc.save(edit, loaded.stamp, loaded.payload));
        EXPECT_TRUE(receipt.wasAtomic);
        EXPECT_EQ(receipt.warnings, QStringList());
        // The link is still a link, and the file it names holds the edit with its own mode.
        EXPECT_TRUE(QFileInfo(disk(c.link)).isSymLink());
        EXPECT_EQ(contentOf(disk(c.target)), edit);
        EXPECT_EQ(modeOf(disk(c.target)), c.mode);
        EXPECT_EQ(temporariesIn(disk("enabled")), QStringList());
        EXPECT_EQ(temporariesIn(disk("avail")), QStringList());
        // The temporary was made beside the file the link names.
        const QStringList writes = doc.writes();
        ASSERT_FALSE(writes.isEmpty());
        // The upload goes to a hidden name in "avail", so the rename stays within the target's
        // folder.
        EXPECT_TRUE(writes.first().contains(QStringLiteral("/avail/."))) << writes.join(" | ").toStdString();
    }
    EXPECT_TRUE(QFileInfo(disk("enabled/middle")).isSymLink());

    // A server that cannot resolve the link: the file it names is written in place, and the
    // receipt says so.
    const Document blind = document(remote("enabled/site"));
    // The loop has rewritten this file, so a fresh load is needed for a stamp that passes the
    // version check.
    const LoadedDocument loaded = loadedOrFail(blind.load());
    blind.store->writeTargetOverride = [&](const QString& path) -> std::optional<RemoteWriteTarget> {
        return RemoteWriteTarget::inPlaceAt(path);
    };
    blind.store->clear();
    const SaveReceipt inPlace = savedOrFail(blind.save("in place\n", loaded.stamp, loaded.payload));
    EXPECT_FALSE(inPlace.wasAtomic);
    EXPECT_EQ(inPlace.warnings.size(), 1);
    // The upload is the sole write: there is no temporary to rename and no permission change. The
    // existing file is written into and not replaced, which is how it keeps its mode of 0640 and
    // why the receipt cannot call the save atomic.
    EXPECT_EQ(blind.writes(), QStringList{"uploadInPlace " + remote("enabled/site")});
    EXPECT_TRUE(QFileInfo(disk("enabled/site")).isSymLink());
    EXPECT_EQ(contentOf(disk("avail/site")), QByteArray("in place\n"));
    EXPECT_EQ(modeOf(disk("avail/site")), 0640u);

    // A link to something that is not a regular file is never written.
    ASSERT_EQ(::mkfifo(QFile::encodeName(disk("avail/pipe")).constData(), 0644), 0);
    ASSERT_EQ(::symlink("../avail/pipe", QFile::encodeName(disk("enabled/pipe")).constData()), 0);
    const Document pipe = document(remote("enabled/pipe"));
    // There is no load first, as a pipe without a writer has nothing to deliver. With no expected
    // stamp and with overwrite set, a version check cannot be what stops the save, so the refusal
    // must come from the kind of file.
    const DocumentError refused =
        errorOf(pipe.save("never\n", std::nullopt, DocumentPayload::posix(std::nullopt), true));
    EXPECT_EQ(refused.kind, DocumentError::Kind::server) << refused.message.toStdString();
    EXPECT_TRUE(refused.message.contains(QStringLiteral("not a regular file"))) << refused.message.toStdString();
    EXPECT_EQ(pipe.writes(), QStringList());
    EXPECT_TRUE(QFileInfo(disk("enabled/pipe")).isSymLink());
}

TEST_F(SFTPDocument, AccessAndTrustAreCheckedFirst) {
    plant(disk("plan.txt"), "old\n", 0640, then_);
    struct Case {
        const char* name;
        ConnectionAccessMode access;
        // An empty string stands for a request without a pin, and other text is used as the pin
        // itself.
        std::optional<QString> pin;  // none: the right pin
        std::optional<DocumentError> refusal;
        std::optional<QString> hint;
        // Read-only access is refused before a connection is made. The two trust cases do connect,
        // because the server's key is known only once it has been presented.
        bool connects;
    };
    const auto error = [](DocumentError::Kind kind, const char* message) {
        DocumentError e;
        e.kind = kind;
        e.message = QString::fromUtf8(message);
        return e;
    };
    const QList<Case> cases = {
        {"read-only", ConnectionAccessMode::readOnly, std::nullopt,
         error(DocumentError::Kind::readOnly,
               "This connection is read-only. Change Access in the connection editor to allow writes."),
         std::nullopt, false},
        {"agents read-only", ConnectionAccessMode::agentsReadOnly, std::nullopt, std::nullopt, std::nullopt, true},
        {"no pin", ConnectionAccessMode::readWrite, QString(),
         error(DocumentError::Kind::untrustedHost, "The server's identity isn't trusted yet."),
         QStringLiteral(
             "Trust its host key in the file browser for this connection (Trust Once or Always Trust), then try again."),
         true},
        {"another key's pin", ConnectionAccessMode::readWrite, QString(64, u'a'),
         error(DocumentError::Kind::untrustedHost, "The server's identity has changed since it was trusted."),
         QStringLiteral("Review the new host key in the file browser for this connection before editing."), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectorRequest r = request();
        r.accessMode = c.access;
        // Translates the three states of the case: no value leaves the correct pin of request()
        // alone, an empty string removes it, and anything else replaces it.
        if (c.pin) r.fields.pinnedCertSHA256 = c.pin->isEmpty() ? std::nullopt : std::optional<QString>(*c.pin);
        const Document doc = document(remote("plan.txt"), r);
        // Without an expected stamp there is no version to compare, so access and trust alone
        // decide these saves.
        const DocumentBackend::SaveResult result =
            doc.save("mine\n", std::nullopt, DocumentPayload::posix(std::nullopt));
        EXPECT_EQ(doc.store->calls().contains("connect"), c.connects);
        if (!c.refusal) {
            savedOrFail(result);
            // An access mode that restricts agents does not restrict a save made through the
            // document, and the capabilities have to agree with that.
            EXPECT_TRUE(doc.backend->capabilities().canWrite);
            continue;
        }
        const DocumentError e = errorOf(result);
        EXPECT_EQ(e, *c.refusal) << e.message.toStdString();
        // Compared separately, since the expected refusal is built without a hint and the equality
        // above does not cover it.
        EXPECT_EQ(e.hint, c.hint);
        EXPECT_EQ(e.remoteStamp, std::nullopt);
    }
    EXPECT_EQ(contentOf(disk("plan.txt")), QByteArray("mine\n"));

    ConnectorRequest readOnly = request();
    readOnly.accessMode = ConnectionAccessMode::readOnly;
    // Asked of a backend that has not connected, so the answer comes from the request alone.
    // Read-only access turns off writing and "save as", while the values below still describe how
    // the store would write.
    const DocumentCapabilities caps = document(remote("plan.txt"), readOnly).backend->capabilities();
    EXPECT_FALSE(caps.canWrite);
    EXPECT_FALSE(caps.supportsSaveAs);
    EXPECT_EQ(caps.readOnlyReason,
              std::optional<QString>(QStringLiteral(
                  "This connection is read-only. Change Access in the connection editor to allow writes.")));
    EXPECT_EQ(caps.conflictDetection, DocumentConflictDetection::modificationDate);
    EXPECT_TRUE(caps.atomicReplacement);
    EXPECT_TRUE(caps.preservesPermissions);
    EXPECT_FALSE(caps.serverSideConditionalWrite);
}

TEST_F(SFTPDocument, SaveProgressGrowsOnlyWhileASaveRuns) {
    // 32 MiB, so that the transfer lasts long enough for a poll every two milliseconds to catch it
    // under way.
    const QByteArray big(32 << 20, 'z');
    plant(disk("big.bin"), "small\n", 0644, then_);
    const Document doc = document(remote("big.bin"));
    const LoadedDocument loaded = loadedOrFail(doc.load());
    EXPECT_EQ(doc.backend->saveProgress(), std::nullopt);

    // A copy of the backend sees the save started through the other.
    const PosixRemoteDocumentBackend copy = *doc.backend;
    QFuture<DocumentBackend::SaveResult> saving = doc.backend->save(big, loaded.stamp, loaded.payload, false);
    QList<qint64> seen;
    while (!saving.isFinished()) {
        // No value means that there is nothing to report at this moment, which can happen before
        // the transfer begins. Such polls are skipped and not counted as zero.
        if (const auto sent = copy.saveProgress()) seen << *sent;
        QThread::msleep(2);
    }
    savedOrFail(saving.result());
    // The progress must be gone by the time the future has finished, so that a caller does not see
    // the numbers of a save that is over.
    EXPECT_EQ(copy.saveProgress(), std::nullopt);
    EXPECT_EQ(doc.backend->saveProgress(), std::nullopt);
    ASSERT_FALSE(seen.isEmpty());
    // Equal neighbours are allowed, as two polls may fall between two steps of the transfer, but a
    // value must not drop. The last one must be above zero, so a constant zero does not pass.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GT(seen.last(), 0);
    EXPECT_EQ(QFileInfo(disk("big.bin")).size(), big.size());
}

TEST_F(SFTPDocument, NamesWithDelimitersOrBytesOutsideUTF8RoundTrip) {
    struct Case {
        const char* label;
        QByteArray onDiskName;
    };
    // The first name would break anything that splits on spaces or passes it to a shell or a
    // format string. In the second, the byte E9 followed by a space is not valid UTF-8 and FF
    // never occurs in it. A hex escape takes in all hex digits that follow, so the characters
    // after these two must not be hex digits.
    for (const Case& c : {Case{"delimiters", QByteArray("we ird; 'q' \"d\" $(x) %s.txt")},
                          Case{"not UTF-8", QByteArray("caf\xe9 \xff.txt")}}) {
        SCOPED_TRACE(c.label);
        // Built from bytes and opened with the system call, because passing this name through a
        // QString path could change the bytes that are not valid UTF-8.
        const QByteArray onDisk = QFile::encodeName(onDisk_) + '/' + c.onDiskName;
        {
            const int fd = ::open(onDisk.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "old\n", 4), 4);
            ::close(fd);
            struct stat folder {};
            ASSERT_EQ(::stat(QFile::encodeName(onDisk_).constData(), &folder), 0);
            // The test process created the file, so it is given to the folder's owner, which SetUp
            // made the same as that of the home.
            ASSERT_EQ(::chown(onDisk.constData(), folder.st_uid, folder.st_gid), 0);
        }
        // remoteText must give a text that the backend turns back into the same bytes. If it did
        // not, the load would miss the file or the save would create a second one beside it.
        const Document doc = document(folder_ + u'/' + remoteText(c.onDiskName));
        const LoadedDocument loaded = loadedOrFail(doc.load());
        EXPECT_EQ(loaded.data, QByteArray("old\n"));
        savedOrFail(doc.save("new\n", loaded.stamp, loaded.payload));
        const int fd = ::open(onDisk.constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // Zeroed and longer than the content, so the bytes read are followed by a zero and can be
        // compared as a string.
        char buffer[16] = {};
        EXPECT_EQ(::read(fd, buffer, sizeof buffer), 4);
        ::close(fd);
        EXPECT_EQ(QByteArray(buffer), QByteArray("new\n"));
        EXPECT_EQ(temporariesIn(onDisk_), QStringList());
    }
}

// The staging folder swapped for a link to a folder someone else reads: nothing passes through.
TEST_F(SFTPDocument, AStagingFolderReplacedByALinkIsRefused) {
    plant(disk("plan.txt"), "secret text\n", 0640, then_);
    const auto staging = SafeFile::privateScratchFolder(QStringLiteral("OrvelEditor"));
    ASSERT_TRUE(staging);
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    // A link cannot be created where something already exists, so the real folder has to go first,
    // with whatever is in it.
    ASSERT_TRUE(QDir(*staging).removeRecursively());
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(), QFile::encodeName(*staging).constData()), 0);
    const Document doc = document(remote("plan.txt"));

    const DocumentError load = errorOf(doc.load());
    // The kind points to the local side: the server's file is fine, but its downloaded copy may
    // not pass through the link.
    EXPECT_EQ(load.kind, DocumentError::Kind::localCache);
    EXPECT_EQ(load.message, QStringLiteral("The downloaded copy couldn't be read."));
    const DocumentError save = errorOf(doc.save("mine\n", std::nullopt, DocumentPayload::posix(std::nullopt)));
    EXPECT_EQ(save.kind, DocumentError::Kind::localCache);
    EXPECT_EQ(save.message, QStringLiteral("The edit couldn't be staged for upload."));
    // This is the real check: neither the downloaded text nor the edit was written into the folder
    // behind the link, not even under a hidden name.
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(contentOf(disk("plan.txt")), QByteArray("secret text\n"));

    // Removes the link and not the folder it points to. The list is then taken again, because
    // deleting the real folder also removed anything SetUp had counted there, and TearDown would
    // compare with a state that no longer exists.
    ASSERT_TRUE(QFile::remove(*staging));
    staged_ = stagedFiles();
}

// Runs the event loop while it waits, so work that the editor queues to this thread can proceed;
// simply blocking on the future could wait for itself. It gives up after 60 seconds and returns
// false, so callers must assert the result before they read the future.
template <typename T>
bool sftpSettle(const QFuture<T>& future) {
    QElapsedTimer timer;
    timer.start();
    while (!future.isFinished() && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return future.isFinished();
}

TEST_F(SFTPDocument, AnEditorDocumentSavesAndSeesNoChangeAfterwards) {
    for (const bool stampUnreadable : {false, true}) {
        SCOPED_TRACE(stampUnreadable ? "stamp unreadable after the write" : "stamp read back");
        plant(disk("plan.txt"), "old\n", 0640, then_);
        const Document doc = document(remote("plan.txt"));
        // The editor works on the document's own backend, so overrides set on doc.store later also
        // reach the stats that the editor causes.
        EditorDocument editor(doc.backend);
        ASSERT_TRUE(sftpSettle(editor.open(-1, false)));
        ASSERT_EQ(editor.loadState().kind, DocumentLoadState::Kind::ready);
        editor.replaceAllText(QStringLiteral("new\n"));
        editor.setDirty(true);
        // The load took stat 0; the save's check is 1 and its read-back 2.
        if (stampUnreadable)
            doc.store->statOverride = [](int index, const QString&) -> std::optional<RemoteStatOutcome> {
                if (index == 2) return failedStat(QStringLiteral("Permission denied"));
                return std::nullopt;
            };
        const QFuture<bool> saved = editor.save(false);
        ASSERT_TRUE(sftpSettle(saved));
        ASSERT_TRUE(saved.result()) << editor.saveState().error.value_or(DocumentError{}).message.toStdString();
        EXPECT_EQ(contentOf(disk("plan.txt")), QByteArray("new\n"));
        ASSERT_TRUE(editor.baseline());
        // When the read-back fails, the editor has no date from the server and keeps an estimate,
        // marked as such. The save still counts as a success.
        EXPECT_EQ(editor.baseline()->modifiedIsGuess, stampUnreadable);

        ASSERT_TRUE(sftpSettle(editor.checkForExternalChange()));
        // An estimated date will hardly equal the server's. If it were compared like a real one,
        // the editor would report its own save as somebody else's change, so the state has to stay
        // idle in both rounds.
        EXPECT_EQ(editor.saveState(), DocumentSaveState::idle());
        editor.prepareForClose();
    }
}

TEST_F(SFTPDocument, AnOpenAndSaveWithoutAnEditKeepsEveryByte) {
    for (const roundtrip::CorpusFile& file : roundtrip::corpus()) {
        SCOPED_TRACE(file.name.toStdString());
        plant(disk(file.name), file.bytes, 0640, then_);
        const Document doc = document(remote(file.name));
        EditorDocument editor(doc.backend);
        ASSERT_TRUE(sftpSettle(editor.open(-1, false)));
        ASSERT_EQ(editor.loadState().kind, DocumentLoadState::Kind::ready);
        // Saves without marking the document as changed, so the bytes on the server are what the
        // editor makes of the text it has just loaded. Anything lost or normalised on the way in
        // or out shows up in the comparison below.
        const QFuture<bool> saved = editor.save(false);
        ASSERT_TRUE(sftpSettle(saved));
        ASSERT_TRUE(saved.result()) << editor.saveState().error.value_or(DocumentError{}).message.toStdString();
        EXPECT_EQ(contentOf(disk(file.name)), file.bytes);
        EXPECT_FALSE(editor.isDirty());
        editor.prepareForClose();
    }
}

}  // namespace remote_document_sftp_test

// The remote panel's file operations against OpenSSH (and a share of smbd, an FTP server): the
// checks of a typed name, the server's word on a name the panel has not listed, delete, rename
// and create with their activity rows, the private staging of a new file, the way back after a
// missing folder, comparisons and a read-only connection.

#include "RemotePanelPeers.h"

#include "common/SafeFile.h"
#include "files/browser/LocalFolderAccess.h"
#include "files/browser/RemoteCompareService.h"
#include "library/records/LibraryEnums.h"

#include <QDir>
#include <QFileInfo>
#include <QPromise>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace remote_panel_operations_test {

using namespace panelpeers;

namespace {

// getpwnam() returns static storage that a later lookup may overwrite, and null for an unknown
// name. The server's login user is an account on this machine, which is why the tests can look at
// the server's files directly on disk.
const passwd* sshUser(const orveltest::Peer& sshd) {
    return ::getpwnam(peerText(sshd, "user").toLocal8Bit().constData());
}

// Makes a file or folder below `root` owned by `owner` (none: root keeps it).
void plant(const QString& path, const passwd* owner, bool folder = false, const QByteArray& content = "x") {
    if (folder) {
        // mkpath() also makes missing parents, but the chown below changes the last component
        // alone. A parent the login user must own has to be planted first, as "second" is before
        // "second/locked".
        ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
    } else {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(content);
    }
    if (owner) {
        // chown() to another account needs root's rights. Without an owner the item stays with the
        // test process, and under a usual umask the login user can then read it but not change it.
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner->pw_uid, owner->pw_gid), 0);
    }
}

// A comparison the test answers when it likes.
class RecordingCompare : public RemoteCompareService {
public:
    // The future is started but left open, so the panel goes on comparing until answer() is
    // called. A QPromise cannot be copied, hence the shared pointers in the list.
    QFuture<std::optional<QString>> compare(const RemoteCompareRequest& request) override {
        asked.append(request);
        auto promise = std::make_shared<QPromise<std::optional<QString>>>();
        promise->start();
        pending.append(promise);
        return promise->future();
    }
    // Answers the oldest open comparison; there must be one, since takeFirst() needs a non-empty
    // list. nullopt reports success, a text the reason of the failure.
    void answer(const std::optional<QString>& failure) {
        auto promise = pending.takeFirst();
        promise->addResult(failure);
        promise->finish();
    }
    QList<RemoteCompareRequest> asked;
    QList<std::shared_ptr<QPromise<std::optional<QString>>>> pending;
};

// Gives two views of one folder: tests plant and check files under `onDisk` directly, while the
// panel reaches the same folder over SFTP through a backend that counts its requests. Unchanged
// counters show that an operation was refused locally; the disk shows what the server really did.
class RemotePanelOps : public PanelPeerFixture {
protected:
    void SetUp() override {
        PanelPeerFixture::SetUp();
        // Wrapped before the panel opens a connection, so the counters cover its requests from the
        // first one.
        backend = wrap(ConnectionKind::sftp);
        user = sshUser(sshd);
        // Must come before the next statement, which reads the home folder from this entry.
        ASSERT_NE(user, nullptr);
        onDisk = QString::fromLocal8Bit(user->pw_dir) + QStringLiteral("/orvel-ops-") +
                 QUuid::createUuid().toString(QUuid::Id128).left(12);
        // Owned by the login user; otherwise the server would refuse the changes the tests make in
        // it.
        plant(onDisk, user, true);
    }
    void TearDown() override {
        PanelPeerFixture::TearDown();
        // gtest runs TearDown() even when SetUp() failed. With `onDisk` still empty, QDir would
        // stand for the current directory, and that would be removed with all it holds.
        if (!onDisk.isEmpty()) QDir(onDisk).removeRecursively();
    }
    // `onDisk` is the saved start folder, and the pin is computed from the peer's own Ed25519 host
    // key. The access mode is set before the panel opens the connection.
    Connection* sshdConnection(ConnectionAccessMode mode = ConnectionAccessMode::readWrite) {
        ConnectionFields f;
        f.host = peerText(sshd, "host");
        f.port = sshd.port();
        f.pinnedCertSHA256 = hostKeyPin(peerText(sshd, "host_ed25519"));
        f.path = onDisk;
        Connection* c = stored(ConnectionKind::sftp, QStringLiteral("ops box"), f, peerText(sshd, "user"),
                               peerText(sshd, "password"));
        c->setAccessMode(mode);
        connection = c;
        return c;
    }
    // Returns once the first listing is in. Files planted before the call have rows; files planted
    // later are unknown to the panel, which some tests rely on. EXPECT is used because ASSERT
    // cannot stand in a function that returns a value.
    RemotePanelModel& opened(ConnectionAccessMode mode = ConnectionAccessMode::readWrite) {
        RemotePanelModel& p = browse(sshdConnection(mode));
        EXPECT_TRUE(listed(onDisk)) << p.errorMessage().value_or(QString()).toStdString();
        return p;
    }
    // The operation ended and the folder was listed again.
    bool finished(int listsBefore) {
        // The flags alone are not enough: both may be false between the end of an operation and
        // its new listing, and the counter shows that a listing has begun since. `listsBefore`
        // must be read before the commit call.
        return settle([&] { return !panel->isWorking() && !panel->isLoading() && backend->lists > listsBefore; },
                      60000);
    }
    // Null when no listed row has this name. The pointer leads into the panel's list, so a row
    // needed after a new listing is copied first, as `gone` is.
    const RemoteRow* row(const QString& name) const {
        for (const RemoteRow& r : panel->listedRows())
            if (r.name == name) return &r;
        return nullptr;
    }

    const orveltest::Peer sshd = orveltest::requirePeer("sshd");
    std::shared_ptr<CountingBackend> backend;
    const passwd* user = nullptr;
    QString onDisk;
    Connection* connection = nullptr;
};

TEST_F(RemotePanelOps, TypedNamesAreCheckedBeforeAnyRequest) {
    plant(onDisk + "/report.txt", user);
    plant(onDisk + "/.hidden", user);
    RemotePanelModel& p = opened();
    ASSERT_NE(row("report.txt"), nullptr);
    // The hidden file is not among the visible rows, yet the ".hidden" case below must be refused
    // without a request, so the clash check has to look at the full listing.
    ASSERT_FALSE(rowNames(p.rows()).contains(".hidden"));
    const RemoteRow report = *row("report.txt");

    enum class Use { rename, folder, file };
    struct Case {
        Use use;
        QString typed;
        std::optional<QString> error;  // none: nothing happens at all
    };
    // The text is trimmed before it is judged: "  report.txt  " becomes the present name, and "
    // " or a newline becomes empty, so these cases end without an error.
    const QList<Case> cases = {
        {Use::rename, "  report.txt  ", std::nullopt},
        {Use::folder, "   ", std::nullopt},
        {Use::file, "\n", std::nullopt},
        {Use::rename, "a/b", "A name cannot contain “/”. To move an item, drag it instead."},
        {Use::folder, "a/b", "A folder name cannot contain “/”."},
        {Use::file, "a/b", "A file name cannot contain “/”."},
        {Use::folder, ".", "“.” and “..” cannot be used as names."},
        {Use::rename, "..", "“.” and “..” cannot be used as names."},
        {Use::file, QString("a") + QChar(0) + "b", "A name cannot contain a NUL character."},
        {Use::folder, ".hidden", "“.hidden” already exists here."},
        {Use::rename, "report.txt ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        p.setOperationError(std::nullopt);
        // Taken anew for each case. The same number at the end means the name was judged from its
        // text and the listing alone.
        const int requests = backend->requests();
        switch (c.use) {
        case Use::rename:
            p.askRename(report);
            EXPECT_EQ(p.renameText(), "report.txt");
            p.setRenameText(c.typed);
            p.commitRename(report);
            // Committing closes the editor even when the name is refused; the reason stays in
            // operationError().
            EXPECT_FALSE(p.renaming().has_value());
            break;
        case Use::folder:
            p.askNewFolder();
            p.setNewFolderName(c.typed);
            p.commitNewFolder();
            EXPECT_EQ(p.newFolderName(), QString());
            break;
        case Use::file:
            p.askNewFile();
            p.setNewFileName(c.typed);
            p.commitNewFile();
            EXPECT_EQ(p.newFileName(), QString());
            break;
        }
        // Gives a request sent by mistake time to reach the counter.
        drain(50);
        EXPECT_EQ(p.operationError(), c.error);
        EXPECT_FALSE(p.isWorking());
        EXPECT_EQ(backend->requests(), requests);
    }
    EXPECT_TRUE(QFileInfo::exists(onDisk + "/report.txt"));
    // QDir::Hidden is needed in the filter, or .hidden would be missed and the count would be 1.
    EXPECT_EQ(QDir(onDisk).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 2);
}

TEST_F(RemotePanelOps, ANameTheListingLacksIsCheckedWithTheServer) {
    plant(onDisk + "/a.txt", user, false, "lower");
    RemotePanelModel& p = opened();
    // Made after the listing: the server refuses what the rows cannot know.
    plant(onDisk + "/late.txt", user, false, "keep");
    // None of these three may move during the refusals: the clash is found by asking the server
    // first, not by trying the change.
    const int renames = backend->renames, mkdirs = backend->mkdirs, uploads = backend->uploads;
    p.askNewFile();
    p.setNewFileName("late.txt");
    p.commitNewFile();
    ASSERT_TRUE(settle([&] { return p.operationError().has_value(); }));
    EXPECT_EQ(p.operationError(), "“late.txt” already exists here.");
    p.setOperationError(std::nullopt);
    // Nothing has been listed again since, so a.txt still has its row and late.txt still has none.
    p.askRename(*row("a.txt"));
    p.setRenameText("late.txt");
    p.commitRename(*row("a.txt"));
    ASSERT_TRUE(settle([&] { return p.operationError().has_value(); }));
    EXPECT_EQ(p.operationError(), "“late.txt” already exists here.");
    EXPECT_FALSE(p.isWorking());
    EXPECT_EQ(backend->renames, renames);
    EXPECT_EQ(backend->uploads, uploads);
    EXPECT_EQ(backend->mkdirs, mkdirs);
    QFile late(onDisk + "/late.txt");
    ASSERT_TRUE(late.open(QIODevice::ReadOnly));
    EXPECT_EQ(late.readAll(), "keep");

    // Letter case differs: no clash, and the rename reaches the server.
    p.setOperationError(std::nullopt);
    // Selected so that the test can see the rename drop a selection whose path is gone.
    model->setRemoteSelection(row("a.txt")->path);
    const int lists = backend->lists;
    p.askRename(*row("a.txt"));
    p.setRenameText("A.txt");
    p.commitRename(*row("a.txt"));
    ASSERT_TRUE(finished(lists));
    EXPECT_FALSE(p.operationError().has_value()) << p.operationError().value_or(QString()).toStdString();
    EXPECT_TRUE(QFileInfo::exists(onDisk + "/A.txt"));
    EXPECT_FALSE(QFileInfo::exists(onDisk + "/a.txt"));
    EXPECT_FALSE(model->remoteSelection().has_value());
    EXPECT_NE(row("A.txt"), nullptr);
    const QList<ActivityEvent*> rows = activity();
    // One row for three attempts: the two refused names were not recorded.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.last()->action(), "Renamed");
    EXPECT_EQ(rows.last()->detail(), "a.txt to A.txt");
    EXPECT_EQ(rows.last()->connectionName(), "ops box");
    EXPECT_EQ(rows.last()->categoryRaw(), "file");
    EXPECT_TRUE(rows.last()->succeeded());
}

TEST_F(RemotePanelOps, DeleteStopsAtTheFirstFailureAndRecordsTheWholeList) {
    plant(onDisk + "/first.txt", user);
    plant(onDisk + "/second", user, true);
    // A folder of root's inside: the login user cannot remove what it holds.
    plant(onDisk + "/second/locked", nullptr, true);
    // Removing an entry needs write permission on its folder, not on the file. "locked" belongs to
    // root, so kept.txt stays, and "second" with it, although the login user owns "second".
    plant(onDisk + "/second/locked/kept.txt", nullptr);
    plant(onDisk + "/third.txt", user);
    plant(onDisk + "/single", user, true);
    plant(onDisk + "/single/inner.txt", user);
    RemotePanelModel& p = opened();
    // Copied by value, since the listing after the delete replaces the rows.
    const QList<RemoteRow> three = {*row("first.txt"), *row("second"), *row("third.txt")};
    p.askDelete(three);
    EXPECT_EQ(p.pendingDelete(), three);
    model->setRemoteSelection(three.first().path);
    int lists = backend->lists;
    // The list passed in is what gets deleted, so the call further down works without askDelete().
    // The pending list is cleared and isWorking() is set before the call returns.
    p.confirmDelete(three);
    EXPECT_TRUE(p.pendingDelete().isEmpty());
    EXPECT_TRUE(p.isWorking());
    ASSERT_TRUE(finished(lists));
    EXPECT_FALSE(QFileInfo::exists(onDisk + "/first.txt"));
    EXPECT_TRUE(QFileInfo::exists(onDisk + "/second/locked/kept.txt"));
    // Items go in list order: first.txt is gone, "second" fails and third.txt is not tried. The
    // local Trash differs, as it goes on past a failure.
    EXPECT_TRUE(QFileInfo::exists(onDisk + "/third.txt"));
    ASSERT_TRUE(p.operationError().has_value());
    EXPECT_TRUE(p.operationError()->startsWith("Couldn't delete “second”: ")) << p.operationError()->toStdString();
    // Longer than the prefix alone, so a reason follows; its wording is left open.
    EXPECT_GT(p.operationError()->size(), QString("Couldn't delete “second”: ").size());
    EXPECT_FALSE(model->remoteSelection().has_value());
    EXPECT_EQ(row("first.txt"), nullptr);
    QList<ActivityEvent*> rows = activity();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.last()->action(), "Deleted");
    // Tells what was asked for, not what was done: one item of three was removed, yet the row says
    // "3 items" and counts 3, marked as failed.
    EXPECT_EQ(rows.last()->detail(), "3 items");
    EXPECT_EQ(rows.last()->count(), 3);
    EXPECT_EQ(rows.last()->bytes(), 0);
    EXPECT_FALSE(rows.last()->succeeded());
    EXPECT_EQ(rows.last()->failureReason(), p.operationError());

    // One folder with what it holds: its name and a count of 1.
    lists = backend->lists;
    p.confirmDelete({*row("single")});
    ASSERT_TRUE(finished(lists));
    // The test did not reset the error of the first delete, so the new delete has to clear it.
    EXPECT_FALSE(p.operationError().has_value());
    EXPECT_FALSE(QFileInfo::exists(onDisk + "/single"));
    rows = activity();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.last()->detail(), "single");
    EXPECT_EQ(rows.last()->count(), 1);
    EXPECT_TRUE(rows.last()->succeeded());
    EXPECT_EQ(rows.last()->failureReason(), "");
}

TEST_F(RemotePanelOps, CreateAndRenameRecordTheirOutcome) {
    plant(onDisk + "/gone.txt", user);
    // The login user may look into this folder but not write in it.
    plant(onDisk + "/ro", nullptr, true);
    RemotePanelModel& p = opened();
    // The folder in which the panel stages new files, asked for by the same name so that leftovers
    // can be counted.
    const std::optional<QString> scratch = SafeFile::privateScratchFolder("NewFiles");
    ASSERT_TRUE(scratch.has_value());
    // Reads the folder afresh at each call. Hidden and System widen the filter, so that a leftover
    // with a dot name counts too.
    const auto staged = [&] { return QDir(*scratch).entryList(QDir::Files | QDir::Hidden | QDir::System).size(); };

    int lists = backend->lists;
    p.askNewFolder();
    // The spaces are trimmed: the folder is made, and recorded, as "made".
    p.setNewFolderName(" made ");
    p.commitNewFolder();
    ASSERT_TRUE(finished(lists));
    EXPECT_FALSE(p.operationError().has_value()) << p.operationError().value_or(QString()).toStdString();
    EXPECT_TRUE(QFileInfo(onDisk + "/made").isDir());

    lists = backend->lists;
    p.askNewFile();
    p.setNewFileName("empty.txt");
    p.commitNewFile();
    ASSERT_TRUE(finished(lists));
    EXPECT_FALSE(p.operationError().has_value()) << p.operationError().value_or(QString()).toStdString();
    EXPECT_TRUE(QFileInfo(onDisk + "/empty.txt").isFile());
    EXPECT_EQ(QFileInfo(onDisk + "/empty.txt").size(), 0);
    // The staged file must go after a successful upload as well as after a failed one.
    EXPECT_EQ(staged(), 0);
    EXPECT_NE(row("empty.txt"), nullptr);

    // A row that went away meanwhile: the rename fails on the server.
    const RemoteRow gone = *row("gone.txt");
    QFile::remove(onDisk + "/gone.txt");
    lists = backend->lists;
    p.askRename(gone);
    p.setRenameText("back.txt");
    p.commitRename(gone);
    ASSERT_TRUE(finished(lists));
    ASSERT_TRUE(p.operationError().has_value());
    EXPECT_TRUE(p.operationError()->startsWith("Couldn't rename “gone.txt”: ")) << p.operationError()->toStdString();

    // Inside the folder the login user cannot write: both creations fail, the staged file goes.
    model->setRemoteStack({model->remoteStack().first(), Crumb{"ro", onDisk + "/ro"}});
    p.loadCurrentDirectory();
    ASSERT_TRUE(listed(onDisk + "/ro"));
    p.setOperationError(std::nullopt);
    lists = backend->lists;
    p.askNewFolder();
    p.setNewFolderName("x");
    p.commitNewFolder();
    ASSERT_TRUE(finished(lists));
    ASSERT_TRUE(p.operationError().has_value());
    EXPECT_TRUE(p.operationError()->startsWith("Couldn't create “x”: ")) << p.operationError()->toStdString();
    lists = backend->lists;
    const int uploads = backend->uploads;
    p.askNewFile();
    p.setNewFileName("y.txt");
    p.commitNewFile();
    ASSERT_TRUE(finished(lists));
    ASSERT_TRUE(p.operationError().has_value());
    EXPECT_TRUE(p.operationError()->startsWith("Couldn't create “y.txt”: ")) << p.operationError()->toStdString();
    // One more upload than before shows that the server refused the file, not a local check.
    EXPECT_EQ(backend->uploads, uploads + 1);
    EXPECT_EQ(staged(), 0);
    EXPECT_TRUE(QDir(onDisk + "/ro").isEmpty());

    struct Expected {
        const char* action;
        const char* detail;
        bool succeeded;
    };
    // In the order of the operations, failed ones included. A creation is recorded under its
    // trimmed name, a rename under both names.
    const QList<Expected> expected = {{"Created folder", "made", true},
                                      {"Created file", "empty.txt", true},
                                      {"Renamed", "gone.txt to back.txt", false},
                                      {"Created folder", "x", false},
                                      {"Created file", "y.txt", false}};
    const QList<ActivityEvent*> rows = activity();
    // ASSERT, because the loop indexes both lists side by side.
    ASSERT_EQ(rows.size(), expected.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].detail);
        EXPECT_EQ(rows[i]->action(), expected[i].action);
        EXPECT_EQ(rows[i]->detail(), expected[i].detail);
        EXPECT_EQ(rows[i]->succeeded(), expected[i].succeeded);
        EXPECT_EQ(rows[i]->bytes(), 0);
        // Creations and renames leave the count at 0, while a delete records the number of items.
        EXPECT_EQ(rows[i]->count(), 0);
        EXPECT_EQ(rows[i]->failureReason().isEmpty(), expected[i].succeeded);
    }
}

TEST_F(RemotePanelOps, ANewFileIsStagedOnlyInAPrivateFolder) {
    RemotePanelModel& p = opened();
    const std::optional<QString> scratch = SafeFile::privateScratchFolder("NewFiles");
    ASSERT_TRUE(scratch.has_value());
    const QByteArray path = QFile::encodeName(*scratch);
    QTemporaryDir elsewhere;
    // Private as well, so that the mode of the link's target cannot be the ground for the refusal;
    // the link itself must be.
    ASSERT_TRUE(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0700) == 0);
    // Runs one attempt that must fail before the upload: the error is the local staging one, the
    // upload counter stands still and nothing appears in the server's folder.
    const auto tryNewFile = [&](const char* name) {
        p.setOperationError(std::nullopt);
        const int uploads = backend->uploads;
        p.askNewFile();
        p.setNewFileName(name);
        p.commitNewFile();
        EXPECT_TRUE(settle([&] { return p.operationError().has_value() && !p.isWorking(); }));
        EXPECT_EQ(p.operationError(), QString::fromUtf8("Couldn’t stage the new file locally."));
        EXPECT_EQ(backend->uploads, uploads);
        EXPECT_FALSE(QFileInfo::exists(onDisk + "/" + name));
    };
    // The folder replaced by a link to a folder that is private too.
    ASSERT_EQ(::rmdir(path.constData()), 0);
    // stat() follows the link and would report a private folder, so a check of the mode alone
    // would let this pass.
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(), path.constData()), 0);
    tryNewFile("linked.txt");
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    // Removes the link, not the folder it points to.
    ASSERT_EQ(::unlink(path.constData()), 0);
    // Open to everyone.
    ASSERT_EQ(::mkdir(path.constData(), 0700), 0);
    // A separate chmod(), because mkdir() masks its mode with the umask and might not give 0777.
    ASSERT_EQ(::chmod(path.constData(), 0777), 0);
    tryNewFile("open.txt");
    EXPECT_TRUE(QDir(*scratch).isEmpty());
    // Private again, because other tests that create files stage them in this same folder.
    ASSERT_EQ(::chmod(path.constData(), 0700), 0);
}

TEST_F(RemotePanelOps, AMissingFolderOffersTheWayBackToTheStart) {
    RemotePanelModel& p = opened();
    model->setRemoteStack({model->remoteStack().first(), Crumb{"nope", "/nope"}});
    p.loadCurrentDirectory();
    ASSERT_TRUE(failed());
    EXPECT_EQ(p.shown(), RemotePanelModel::Shown::error);
    EXPECT_TRUE(p.isMissingFolderError()) << p.errorMessage()->toStdString();
    // Over SFTP "." stands for the login folder, so its real path need not be known.
    EXPECT_EQ(p.fallbackFolderPath(), ".");  // "Go to Home Folder"
    p.goToFallbackFolder();
    // Checked without waiting: the error and the stack change within the call, and the listing
    // follows.
    EXPECT_FALSE(p.errorMessage().has_value());
    EXPECT_EQ(crumbPaths(model->remoteStack()), QStringList{"127.0.0.1=."});
    ASSERT_TRUE(listed("."));
    EXPECT_FALSE(p.fallbackFolderPath().has_value());
    // The way back moves the panel, not the saved start folder.
    EXPECT_EQ(connection->fields().path, onDisk);
}

TEST_F(RemotePanelOps, ComparisonsGoToTheCompareServiceOneAtATime) {
    RemotePanelModel& p = opened();
    // With nothing installed the comparison says so.
    p.startComparison(QUrl::fromLocalFile(dir.path()), onDisk, "ops", true);
    ASSERT_TRUE(settle([&] { return !p.isComparing(); }));
    EXPECT_EQ(p.operationError(), "Couldn't compare ops: " + RemoteCompareService::unavailableText());

    auto service = std::make_shared<RecordingCompare>();
    RemoteCompareService::install(service);
    // A shared_ptr made from nullptr with a deleter still calls that deleter, so the service is
    // taken out at the end of the scope, also when an ASSERT returns early.
    const std::shared_ptr<void> uninstall(nullptr, [](void*) { RemoteCompareService::install(nullptr); });
    p.setOperationError(std::nullopt);
    model->local()->setCurrentURL(QUrl::fromLocalFile(dir.path()));
    // An empty stack stands for the top: the remote path is then "" and the label shows "/" after
    // the connection name.
    model->setRemoteStack({});
    p.compareCurrentFolder();
    ASSERT_EQ(service->asked.size(), 1);
    EXPECT_TRUE(p.isComparing());
    EXPECT_EQ(service->asked[0].displayLabel, "ops box: /");
    EXPECT_EQ(service->asked[0].remotePath, "");
    EXPECT_TRUE(service->asked[0].isFolder);
    EXPECT_EQ(service->asked[0].localURL, QUrl::fromLocalFile(dir.path()));
    EXPECT_FALSE(service->asked[0].request.secret.has_value() && !service->asked[0].request.secret->isEmpty());
    // A second comparison waits for the first to end.
    p.compareRow(RemoteRow{"a.txt", onDisk + "/a.txt", false, 1, std::nullopt},
                 LocalEntry{QUrl::fromLocalFile(dir.filePath("a.txt")), false, 1, std::nullopt, false});
    // The second call is dropped, not queued: after the answer, one more compareRow() brings the
    // count to 2, not 3.
    EXPECT_EQ(service->asked.size(), 1);
    service->answer(QStringLiteral("Nothing was downloaded."));
    ASSERT_TRUE(settle([&] { return !p.isComparing(); }));
    EXPECT_EQ(p.operationError(), "Couldn't compare : Nothing was downloaded.");

    p.setOperationError(std::nullopt);
    p.compareRow(RemoteRow{"a.txt", onDisk + "/a.txt", false, 1, std::nullopt},
                 LocalEntry{QUrl::fromLocalFile(dir.filePath("a.txt")), false, 1, std::nullopt, false});
    ASSERT_EQ(service->asked.size(), 2);
    EXPECT_EQ(service->asked[1].displayLabel, "ops box: " + onDisk + "/a.txt");
    EXPECT_FALSE(service->asked[1].isFolder);
    service->answer(std::nullopt);
    ASSERT_TRUE(settle([&] { return !p.isComparing(); }));
    EXPECT_FALSE(p.operationError().has_value());
    // The comparisons leave the panel's session in place.
    EXPECT_TRUE(p.session());
}

TEST_F(RemotePanelOps, AReadOnlyConnectionRefusesEveryOperationBeforeAnyRequest) {
    plant(onDisk + "/keep.txt", user);
    RemotePanelModel& p = opened(ConnectionAccessMode::readOnly);
    ASSERT_NE(row("keep.txt"), nullptr);
    const RemoteRow keep = *row("keep.txt");
    EXPECT_FALSE(p.canManageFiles());
    EXPECT_FALSE(p.canUpload());
    // Built with the shared helper, so the test follows its wording; all eight operations must
    // give this same refusal.
    const QString refusal = accessModeExplanation("ops box", ConnectionAccessMode::readOnly, false);
    // Read after the first listing, whose own requests must not count.
    const int requests = backend->requests();
    // Both steps of each operation are tried. The commit calls run without their ask step having
    // opened anything, so each has to check the mode itself, and the typed names are good ones, so
    // only the mode can refuse them.
    const QList<std::function<void()>> operations = {
        [&] { p.askDelete({keep}); },
        [&] { p.confirmDelete({keep}); },
        [&] { p.askRename(keep); },
        [&] {
            p.setRenameText("moved.txt");
            p.commitRename(keep);
        },
        [&] { p.askNewFolder(); },
        [&] {
            p.setNewFolderName("made");
            p.commitNewFolder();
        },
        [&] { p.askNewFile(); },
        [&] {
            p.setNewFileName("new.txt");
            p.commitNewFile();
        },
    };
    for (qsizetype i = 0; i < operations.size(); ++i) {
        SCOPED_TRACE(i);
        // Cleared each time, so that the refusal of one operation cannot pass for that of the
        // next.
        p.setOperationError(std::nullopt);
        operations[i]();
        drain(50);
        EXPECT_EQ(p.operationError(), refusal);
        EXPECT_FALSE(p.isWorking());
        EXPECT_TRUE(p.pendingDelete().isEmpty());
        EXPECT_FALSE(p.renaming().has_value());
        EXPECT_FALSE(p.isCreatingFolder());
        EXPECT_FALSE(p.isCreatingFile());
    }
    EXPECT_EQ(backend->requests(), requests);
    EXPECT_EQ(QDir(onDisk).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"keep.txt"});
    EXPECT_TRUE(activity().isEmpty());
}

// Does without the sshd peer that RemotePanelOps requires, so each test here needs only the server
// it names.
class RemotePanelOtherStores : public PanelPeerFixture {};

// A share's names cannot hold "\".
TEST_F(RemotePanelOtherStores, ABackslashIsRefusedOnAShare) {
    const orveltest::Peer smbd = orveltest::requirePeer("smbd");
    // The real backend is looked up before the factory is registered, so that the counter wraps it
    // and not itself.
    auto smb = std::make_shared<CountingBackend>(remoteFileBackend(ConnectionKind::smb));
    // Hands out one shared instance, so the test reads the counters of the very backend the panel
    // uses.
    RemoteFileBackends::registerFactory(ConnectionKind::smb, [smb] { return smb; });
    wrapped.append(ConnectionKind::smb);
    ConnectionFields f;
    f.host = peerText(smbd, "host");
    f.port = smbd.port();
    f.share = peerText(smbd, "share");
    RemotePanelModel& p =
        browse(stored(ConnectionKind::smb, "share", f, peerText(smbd, "user"), peerText(smbd, "password")));
    // No start folder is set here, so this waits for any loaded path instead of a given one.
    ASSERT_TRUE(settle([&] { return !p.isLoading() && model->remoteLoadedPath().has_value(); }, 60000))
        << p.errorMessage().value_or(QString()).toStdString();
    const int requests = smb->requests();
    p.askNewFolder();
    // The literal holds three characters, a\b. The error is read straight after the commit, so the
    // refusal has to come within that call.
    p.setNewFolderName("a\\b");
    p.commitNewFolder();
    EXPECT_EQ(p.operationError(), "A name on an SMB share cannot contain “\\”.");
    drain(50);
    EXPECT_EQ(smb->requests(), requests);
}

// An FTP server's missing folder: the way back is the top folder.
TEST_F(RemotePanelOtherStores, AMissingFolderOnFTPOffersTheTopFolder) {
    const orveltest::Peer ftp = orveltest::requirePeer("ftp");
    ConnectionFields f;
    f.host = peerText(ftp, "host");
    f.port = ftp.port();
    f.ftpSecurity = QStringLiteral("plain");
    // The saved start folder is itself missing, so the first listing already fails.
    f.path = QStringLiteral("/nope");
    Connection* c = stored(ConnectionKind::ftp, "ftp files", f, peerText(ftp, "user"), peerText(ftp, "password"));
    RemotePanelModel& p = browse(c);
    ASSERT_TRUE(failed());
    EXPECT_TRUE(p.isMissingFolderError()) << p.errorMessage()->toStdString();
    EXPECT_EQ(p.fallbackFolderPath(), "/");  // "Go to Top Folder"
    p.goToFallbackFolder();
    EXPECT_EQ(crumbPaths(model->remoteStack()), QStringList{peerText(ftp, "host") + "=/"});
    ASSERT_TRUE(listed("/")) << p.errorMessage().value_or(QString()).toStdString();
    EXPECT_FALSE(p.fallbackFolderPath().has_value());
    // The missing path stays saved; only the panel's stack has moved.
    EXPECT_EQ(c->fields().path, "/nope");
}

}  // namespace

}  // namespace remote_panel_operations_test

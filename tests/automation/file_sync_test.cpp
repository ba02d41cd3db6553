// fs.sync through the real control socket: against sshd for the refusals, the plan, both
// directions with their failures, the delete guard and the audit rows; s3rver for a paged folder;
// one round trip each on azurite and apache-dav; and hostile servers: asyncssh listing names that
// climb out or never end, and an smbd share holding a link to itself.

#include "file_verbs_fixture.h"

#include "../files/backends/StoreBackendPeers.h"
#include "automation/control/ControlCaller.h"
#include "automation/verbs/files/StageVerbs.h"
#include "automation/staging/StagingArea.h"
#include "automation/verbs/files/SyncSteps.h"
#include "files/browser/LocalChangeCenter.h"
#include "files/browser/RemoteChangeCenter.h"

#include <QDirIterator>
#include <QSignalSpy>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace file_sync_test {

namespace {

using namespace library_verbs_fixture;

// Shared setup for the sync tests. A typical test lays out folders with write() or raw system
// calls, sends one request through sync(), then compares the JSON reply, the files on disk and the
// audit rows. In these tests local_ is the near side and remote_ the folder the "box" connection
// serves; l() and r() give paths below them as std::string for the JSON.
class FileSync : public file_verbs_fixture::FileVerbsFixture {
protected:
    // listingLimits() hands out a reference to state that outlives one test. The smbd case lowers
    // its level bound to 8, and a failed ASSERT returns before that test's own reset, so without
    // this line later tests could list under the lowered bound.
    void TearDown() override {
        SyncSteps::listingLimits() = {};
        file_verbs_fixture::FileVerbsFixture::TearDown();
    }
    // The defaults give a request on "box" with no caller named. update() overwrites keys already
    // present, so a test can replace any field through `extra`, and a field it leaves out, such as
    // the direction, is left out of the request too.
    Json sync(Json extra, const char* connection = "box", const std::optional<ControlCaller>& as = std::nullopt) {
        Json request = {{"cmd", "fs.sync"}, {"connection", connection}};
        request.update(extra);
        return send(request, as);
    }
    // Relative paths of the files and folders below `root`, links included, sorted.
    static QStringList tree(const QString& root) {
        // The iterator is not told to follow links, so a link to a folder is listed but not
        // entered. System is needed for broken links and fifos, which would otherwise be missing
        // from the result. A root that does not exist gives an empty list, the same as an empty
        // folder.
        QStringList out;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) out << it.next().mid(root.size() + 1);
        // QDirIterator promises no order, so the list is sorted before it is compared with
        // literals.
        out.sort();
        return out;
    }
    // Transfers are objects with a "path" while deletions are plain strings, and both shapes are
    // read here. The plan's own order is kept, so the comparisons in the tests also check the
    // order of the work. A reply without a plan gives an empty list; check "ok" first when that
    // difference matters.
    static QStringList planned(const Json& reply, const char* key = "transfers") {
        QStringList out;
        for (const Json& t : reply.value("plan", Json::object()).value(key, Json::array()))
            out << QString::fromStdString(t.is_string() ? t.get<std::string>() : t["path"].get<std::string>());
        return out;
    }
    QList<AgentAuditEntry*> syncAudits() const { return audits(QStringLiteral("fs.sync")); }
};

TEST_F(FileSync, RefusalsBeforeThePlanAreNotRecorded) {
    write(local_ + QStringLiteral("/one.txt"), "1");
    const std::string upText =
        "direction must be up (local to the connection) or down (the connection to local); got UP";
    // The whole reply is compared, so a plan or a count added to this refusal would fail the test
    // as well as a changed text.
    EXPECT_EQ(sync({{"localPath", l("")}, {"remotePath", r("")}, {"direction", "UP"}}),
              Json({{"ok", false}, {"error", upText}}));
    EXPECT_EQ(sync({{"remotePath", r("")}})["error"], "missing localPath");
    EXPECT_EQ(sync({{"localPath", l("")}})["error"], "missing remotePath");
    // From here the remote folder is passed as "path", which is accepted in place of "remotePath":
    // the request gets past the missing-field check and fails on the local side instead.
    EXPECT_EQ(sync({{"localPath", l("/none")}, {"path", r("")}})["error"], "no such local path: " + l("/none"));
    EXPECT_EQ(sync({{"localPath", l("/one.txt")}, {"path", r("")}})["error"],
              l("/one.txt") + " is a file; sync takes a folder on each side (use fs.put for one file)");
    // Going down, the same file is refused without the hint about fs.put, since that verb would
    // send the file the other way.
    EXPECT_EQ(sync({{"localPath", l("/one.txt")}, {"path", r("")}, {"direction", "down"}})["error"],
              l("/one.txt") + " is a file; sync takes a folder on each side");
    EXPECT_TRUE(syncAudits().isEmpty());
    // With no connection counted on the relay, the refusals above were decided from the request
    // and the local disk alone.
    EXPECT_EQ(relay_.connections(), 0);

    // A read-only connection refuses an upward sync, capitals included, before the direction is read.
    box_->setAccessMode(ConnectionAccessMode::agentsReadOnly);
    ASSERT_FALSE(context->save());
    // The direction is still the invalid "UP", which gave the direction error above. Getting the
    // access text now shows which check runs first.
    const std::string readOnly = sync({{"localPath", l("")}, {"remotePath", r("")}, {"direction", "UP"}})["error"];
    // rfind(text, 0) == 0 is a starts-with test: it looks at position 0 only, so the rest of the
    // message may change freely. The same form is used for other error texts below.
    EXPECT_EQ(readOnly.rfind("box is set to agents read-only", 0), 0u) << readOnly;
    // Unlike the refusals above, this one leaves an audit row, marked as failed.
    ASSERT_EQ(syncAudits().size(), 1);
    EXPECT_FALSE(syncAudits().first()->succeeded());
    // Going down writes nothing to the connection.
    EXPECT_EQ(sync({{"localPath", l("/down")}, {"remotePath", r("")}, {"direction", "down"}}).value("ok", false), true);
}

TEST_F(FileSync, DownIntoAMissingFolderThenUpWithChangesAndTheirRecords) {
    write(remote_ + QStringLiteral("/a.txt"), "aaa");
    write(remote_ + QStringLiteral("/d/b.txt"), "bb");
    write(remote_ + QStringLiteral("/.git/config"), "git");
    // A spy records only what is emitted after it is built, so it has to exist before the sync
    // starts.
    QSignalSpy localNotes(&LocalChangeCenter::shared(), &LocalChangeCenter::localDidChange);
    // Neither "new" nor "new/dst" exists yet; the sync has to create both levels.
    const QString target = local_ + QStringLiteral("/new/dst");
    Json down = sync({{"localPath", l("/new/dst")}, {"remotePath", r("")}, {"direction", "down"}});
    ASSERT_EQ(down.value("ok", false), true) << down.dump();
    EXPECT_EQ(down["localPath"], target.toStdString());
    EXPECT_EQ(down["direction"], "down");
    // Two files, not three: ".git/config" is left out although the request names no exclusions.
    // The bytes follow from that, 3 for "aaa" plus 2 for "bb", giving 5.
    EXPECT_EQ(down["transferred"], 2);
    EXPECT_EQ(down["bytes"], 5);
    EXPECT_EQ(down["deleted"], 0);
    // "partial" belongs to runs that stopped midway; a full run leaves the key out instead of
    // setting it to false.
    EXPECT_FALSE(down.contains("partial"));
    EXPECT_EQ(tree(target), (QStringList{"a.txt", "d", "d/b.txt"}));
    EXPECT_EQ(read(target + QStringLiteral("/d/b.txt")), "bb");
    ASSERT_EQ(syncAudits().size(), 1);
    // The audit path holds direction, local folder, arrow and remote folder. The local folder
    // comes first in both directions, and the arrow shows which way the data went.
    EXPECT_EQ(syncAudits().first()->path(), QStringLiteral("down ") + target + QStringLiteral(" <- ") + remote_);
    EXPECT_EQ(syncAudits().first()->bytes(), 5);
    EXPECT_EQ(syncAudits().first()->fileCount(), 2);
    EXPECT_TRUE(file_verbs_fixture::notedWithin(localNotes, 0, LocalChangeCenter::normalizedDirectory(target), 5000));

    // A second run finds nothing to do.
    Json again = sync({{"localPath", l("/new/dst")}, {"remotePath", r("")}, {"direction", "down"}});
    // This holds only if the copies just downloaded compare equal to their sources, so whatever
    // the comparison looks at has to survive the download.
    EXPECT_EQ(again["transferred"], 0);
    EXPECT_EQ(again["unchanged"], 2);

    // Up with delete: a changed file, a new one, and a remote-only file deleted.
    write(target + QStringLiteral("/a.txt"), "changed");
    write(target + QStringLiteral("/e/new.txt"), "n");
    // Only the file is removed; the folder "d" stays on the local side, so it must not turn up
    // among the deletions below.
    QFile::remove(target + QStringLiteral("/d/b.txt"));
    QSignalSpy remoteNotes(&RemoteChangeCenter::shared(), &RemoteChangeCenter::remoteDidChange);
    // No direction is given here, and the sync goes up: that is the default.
    Json up = sync({{"localPath", l("/new/dst")}, {"remotePath", r("")}, {"delete", true}});
    ASSERT_EQ(up.value("ok", false), true) << up.dump();
    // The one folder to make is "e". "d" exists on both sides.
    EXPECT_EQ(up["plan"]["directories"], 1);
    EXPECT_EQ(planned(up), (QStringList{"a.txt", "e/new.txt"}));
    // The remote "aaa" has 3 bytes and the local "changed" has 7, so the size alone decides the
    // transfer.
    EXPECT_EQ(up["plan"]["transfers"][0]["reason"], "size");
    EXPECT_EQ(planned(up, "deletions"), QStringList{"d/b.txt"});
    EXPECT_EQ(up["transferred"], 2);
    // 7 bytes for "changed" and 1 for "n".
    EXPECT_EQ(up["bytes"], 8);
    EXPECT_EQ(up["deleted"], 1);
    EXPECT_EQ(read(remote_ + QStringLiteral("/a.txt")), "changed");
    EXPECT_EQ(read(remote_ + QStringLiteral("/e/new.txt")), "n");
    EXPECT_FALSE(QFile::exists(remote_ + QStringLiteral("/d/b.txt")));
    // The source has no ".git", yet delete leaves the remote one in place: an excluded item is
    // neither sent nor removed.
    EXPECT_EQ(read(remote_ + QStringLiteral("/.git/config")), "git");
    EXPECT_EQ(syncAudits().last()->path(),
              QStringLiteral("up ") + target + QStringLiteral(" -> ") + remote_ + QStringLiteral(" (delete)"));
    EXPECT_EQ(syncAudits().last()->fileCount(), 2);
    EXPECT_EQ(syncAudits().last()->bytes(), 8);
    EXPECT_TRUE(file_verbs_fixture::notedWithin(remoteNotes, 1, remote_, 5000));
}

TEST_F(FileSync, DryRunsTheDeleteGuardAndWhatIsExcluded) {
    // Dry run: the plan only; no counts, no record, no note.
    QSignalSpy dryNotes(&RemoteChangeCenter::shared(), &RemoteChangeCenter::remoteDidChange);
    for (int i = 0; i < 250; ++i)
        write(local_ + QStringLiteral("/many/f%1.txt").arg(i, 3, 10, QChar('0')), QByteArray(i % 7 + 1, 'x'));
    // The expected total is added up apart from the verb's own arithmetic. Sizes run 1 to 7 and
    // repeat: 35 full rounds of 28 make 980, and the last five files add 1 + 2 + 3 + 4 + 5, giving
    // 995.
    qint64 sum = 0;
    for (int i = 0; i < 250; ++i) sum += i % 7 + 1;
    Json dry = sync({{"localPath", l("/many")}, {"remotePath", r("/many")}, {"dryRun", true}});
    ASSERT_EQ(dry.value("ok", false), true) << dry.dump().substr(0, 400);
    // The listed transfers stop at 200, while the count and the byte total still cover all 250
    // files. "truncated" tells the caller that the list is not the whole plan.
    EXPECT_EQ(dry["plan"]["transfers"].size(), 200u);
    EXPECT_EQ(dry["plan"]["transferCount"], 250);
    EXPECT_EQ(dry["plan"]["bytes"], sum);
    EXPECT_EQ(dry["plan"]["truncated"], true);
    // "unchanged" comes from comparing the two sides, so a dry run can report it, unlike the
    // counts of work done checked next.
    EXPECT_EQ(dry["unchanged"], 0);
    for (const char* key : {"transferred", "bytes", "deleted"}) EXPECT_FALSE(dry.contains(key)) << key;
    EXPECT_TRUE(syncAudits().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(remote_ + QStringLiteral("/many")));
    // That no note comes can be checked only for a limited time, here 300 ms.
    EXPECT_FALSE(file_verbs_fixture::notedWithin(dryNotes, 1, remote_ + QStringLiteral("/many"), 300));

    // An empty source with delete refuses, in a dry run and for real; nothing goes.
    for (const char* name : {"/dest/x", "/dest/y", "/dest/z"}) write(remote_ + QLatin1String(name), "d");
    // The source is not bare: it holds a folder. The guard looks for files, so a tree of folders
    // alone still counts as empty.
    ASSERT_TRUE(QDir().mkpath(local_ + QStringLiteral("/empty/folder-only")));
    // Both replies are compared with this whole object, so the refusal carries no plan. The 3 in
    // the text is the number of entries in "/dest" that the delete would have removed.
    const Json guard = {{"ok", false},
                        {"error", "the source has no files and delete would remove 3 entries from the destination; "
                                  "refusing. Check the paths, or sync without delete"}};
    for (const bool dryRun : {true, false})
        EXPECT_EQ(sync({{"localPath", l("/empty")}, {"remotePath", r("/dest")}, {"delete", true}, {"dryRun", dryRun}}),
                  guard);
    EXPECT_EQ(tree(remote_ + QStringLiteral("/dest")), (QStringList{"x", "y", "z"}));
    // The real run's refusal came from the job, so it is recorded; the dry run's is not.
    ASSERT_EQ(syncAudits().size(), 1);
    EXPECT_EQ(syncAudits().first()->outcome().toStdString(), guard["error"].get<std::string>());

    // A source holding only excluded items still holds a file: no guard; every remote item that
    // is not excluded is deleted, the excluded ones stay.
    write(local_ + QStringLiteral("/hidden/.DS_Store"), "ds");
    write(local_ + QStringLiteral("/hidden/.git/HEAD"), "ref");
    for (const char* name : {"/four/x.txt", "/four/y.txt", "/four/sub/z.txt", "/four/.env"})
        write(remote_ + QLatin1String(name), "4");
    Json wipe = sync({{"localPath", l("/hidden")}, {"remotePath", r("/four")}, {"delete", true}});
    ASSERT_EQ(wipe.value("ok", false), true) << wipe.dump();
    // Files come first and the folder "sub" last, so "sub" is already empty when its turn comes. A
    // folder placed before its contents would be refused by the server.
    EXPECT_EQ(planned(wipe, "deletions"), (QStringList{"sub/z.txt", "x.txt", "y.txt", "sub"}));
    // Three files and one folder: removed folders count too.
    EXPECT_EQ(wipe["deleted"], 4);
    EXPECT_EQ(tree(remote_ + QStringLiteral("/four")), QStringList{".env"});

    // Exclusions: with a slash against the whole path (its star crosses "/"), without one against
    // each component.
    for (const char* name : {"/ex/build/x/y.o", "/ex/build/a.o", "/ex/src/y.o", "/ex/dir.o/keep.txt", "/ex/keep.c"})
        write(local_ + QLatin1String(name), "o");
    Json slash = sync(
        {{"localPath", l("/ex")}, {"remotePath", r("/ex")}, {"dryRun", true}, {"exclude", Json::array({"build/*.o"})}});
    EXPECT_EQ(planned(slash), (QStringList{"dir.o/keep.txt", "keep.c", "src/y.o"}));
    // "*.o" also matches the folder name "dir.o", which takes "dir.o/keep.txt" out with it
    // although the file's own name does not match. Only "keep.c" has no matching component.
    Json name =
        sync({{"localPath", l("/ex")}, {"remotePath", r("/ex")}, {"dryRun", true}, {"exclude", Json::array({"*.o"})}});
    EXPECT_EQ(planned(name), QStringList{"keep.c"});
    EXPECT_EQ(syncAudits().size(), 2);  // the guard's and the real wipe's
}

namespace {

// Files and folders below a folder by their names' own bytes ("d/", "d/f"), sorted; each
// file with its contents after a colon.
QList<QByteArray> rawTree(const QByteArray& root, const QByteArray& relative = {}) {
    QList<QByteArray> out;
    DIR* dir = ::opendir(QByteArray(root + relative).constData());
    // A folder that cannot be opened looks like an empty one, so a comparison shows it as missing
    // entries and not as an error.
    if (!dir) return out;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") continue;
        // `relative` is empty at the top and starts with a slash below it, so `below` has a
        // leading slash at each level. That slash joins it to the root, and mid(1) drops it for
        // the output.
        const QByteArray below = relative + '/' + name;
        struct stat info {};
        // lstat describes a link itself, not its target. A link to a folder is therefore not
        // entered, and the walk cannot run in a circle.
        if (::lstat(QByteArray(root + below).constData(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            out.append(below.mid(1) + '/');
            // The recursion keeps the same root and only lengthens the relative part, so entries
            // from deeper levels are already relative to the top.
            out += rawTree(root, below);
        } else {
            QFile file;
            // The file is opened by its raw bytes and QFile gets only the descriptor; giving QFile
            // a name would bring back the QString conversion. AutoCloseHandle makes QFile close
            // the descriptor when it is destroyed.
            const int fd = ::open(QByteArray(root + below).constData(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
                out.append(below.mid(1) + ':' + file.readAll());
        }
    }
    ::closedir(dir);
    // readdir returns entries in no fixed order. Each level sorts its own list, but it is the
    // outermost sort that fixes the order a test sees.
    std::sort(out.begin(), out.end());
    return out;
}

// Creates or empties the file; the parent folder has to exist. It returns void because ASSERT
// macros return from the function they stand in. A failure here ends this helper only, and the
// calling test runs on with the failure recorded.
void rawWrite(const QByteArray& path, const QByteArray& bytes) {
    QFile file;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    ASSERT_TRUE(file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

}  // namespace

// Names that are not UTF-8, two of them shown alike, go both ways under their own bytes: down
// they are written as the server has them, a second run finds them unchanged, and up a local
// file of such a name is sent rather than skipped as unreadable.
TEST_F(FileSync, NamesThatAreNotUtf8KeepTheirBytesBothWays) {
    const QByteArray remote = QFile::encodeName(remote_);
    const QByteArray local = QFile::encodeName(local_) + "/raw";
    ASSERT_EQ(::mkdir(QByteArray(remote + "/caf\xe9").constData(), 0777), 0);
    rawWrite(remote + "/name\xff.txt", "ff");
    rawWrite(remote + "/name\xfe.txt", "fe");
    rawWrite(remote + "/caf\xe9/x\xe8.txt", "x");
    // Written in the order rawTree() sorts to, by byte value, so the name with 0xFE comes before
    // the one with 0xFF. A hex escape takes in all hex digits that follow it; here a slash or a
    // dot ends each one.
    const QList<QByteArray> served{"caf\xe9/", "caf\xe9/x\xe8.txt:x", "name\xfe.txt:fe", "name\xff.txt:ff"};
    // Checks the setup before the sync: a file system that alters such names stops the test here
    // and is not mistaken for a sync failure.
    ASSERT_EQ(rawTree(remote), served);

    Json down = sync({{"localPath", l("/raw")}, {"remotePath", r("")}, {"direction", "down"}});
    ASSERT_EQ(down.value("ok", false), true) << down.dump();
    EXPECT_EQ(down["transferred"], 3);
    EXPECT_EQ(rawTree(local), served);
    Json again = sync({{"localPath", l("/raw")}, {"remotePath", r("")}, {"direction", "down"}});
    ASSERT_EQ(again.value("ok", false), true) << again.dump();
    EXPECT_EQ(again["transferred"], 0);
    // All three files found their partners again; the folder is not part of this count. Had the
    // two look-alike names been treated as one, a file would be missing here or sent again.
    EXPECT_EQ(again["unchanged"], 3);

    rawWrite(local + "/name\xfe.txt", "changed");
    rawWrite(local + "/caf\xe9/new\xe7.txt", "new");
    Json up = sync({{"localPath", l("/raw")}, {"remotePath", r("")}});
    ASSERT_EQ(up.value("ok", false), true) << up.dump();
    EXPECT_EQ(up["transferred"], 2);
    // 7 bytes for "changed" and 3 for "new".
    EXPECT_EQ(up["bytes"], 10);
    EXPECT_EQ(rawTree(remote), (QList<QByteArray>{"caf\xe9/", "caf\xe9/new\xe7.txt:new", "caf\xe9/x\xe8.txt:x",
                                                  "name\xfe.txt:changed", "name\xff.txt:ff"}));
    // Both sides now hold the same bytes in names and contents, including the look-alike file that
    // was not touched.
    EXPECT_EQ(rawTree(local), rawTree(remote));
}

TEST_F(FileSync, UpSendsNoLinkTargetAndNeverBlocksOnAFifo) {
    write(home_ + QStringLiteral("/.ssh/id_sync"), "PRIVATE");
    write(local_ + QStringLiteral("/w/plain.txt"), "p");
    // One link leads to a folder and the next to a file inside it, because a walk meets them
    // differently: it could enter the first and read the second.
    ASSERT_EQ(::symlink(QFile::encodeName(home_ + QStringLiteral("/.ssh")).constData(),
                        QFile::encodeName(local_ + QStringLiteral("/w/ssh")).constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(home_ + QStringLiteral("/.ssh/id_sync")).constData(),
                        QFile::encodeName(local_ + QStringLiteral("/w/key")).constData()),
              0);
    // Opening a fifo for reading normally waits until somebody opens it for writing, and nobody
    // does here. A sync that opened it would not come back with a reply.
    ASSERT_EQ(::mkfifo(QFile::encodeName(local_ + QStringLiteral("/w/pipe")).constData(), 0600), 0);
    Json reply = sync({{"localPath", l("/w")}, {"remotePath", r("/w")}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    // The two links and the fifo are passed over without failing the run, and the reply counts the
    // plain file alone.
    EXPECT_EQ(reply["transferred"], 1);
    EXPECT_EQ(tree(remote_ + QStringLiteral("/w")), QStringList{"plain.txt"});
}

TEST_F(FileSync, UpStopsAtTheFirstFailedUploadAndDeletesNothing) {
    for (const char* name : {"/five/a.txt", "/five/b.txt", "/five/c.txt", "/five/d.txt", "/five/e.txt"})
        write(local_ + QLatin1String(name), "abc");
    // A folder with something in it sits where "c.txt" has to go, so that upload cannot succeed.
    ASSERT_TRUE(QDir().mkpath(remote_ + QStringLiteral("/five/c.txt/in-the-way")));
    write(remote_ + QStringLiteral("/five/extra.txt"), "stays");
    QSignalSpy remoteNotes(&RemoteChangeCenter::shared(), &RemoteChangeCenter::remoteDidChange);
    Json reply = sync({{"localPath", l("/five")}, {"remotePath", r("/five")}, {"delete", true}});
    EXPECT_EQ(reply.value("ok", true), false);
    // "a.txt" and "b.txt" come before "c.txt" in the plan and are through when it fails: 2 files
    // of 3 bytes, 6 in all. "d.txt" and "e.txt" are not tried.
    EXPECT_EQ(reply["transferred"], 2);
    EXPECT_EQ(reply["bytes"], 6);
    // Deletions wait until the transfers are done, so a failed upload leaves the destination's
    // extra files alone.
    EXPECT_EQ(reply["deleted"], 0);
    EXPECT_EQ(reply["partial"], true);
    EXPECT_EQ(reply.value("error", std::string()).rfind(r("/five/c.txt") + ": ", 0), 0u) << reply.dump();
    EXPECT_EQ(read(remote_ + QStringLiteral("/five/extra.txt")), "stays");
    EXPECT_FALSE(QFile::exists(remote_ + QStringLiteral("/five/d.txt")));
    ASSERT_EQ(syncAudits().size(), 1);
    EXPECT_FALSE(syncAudits().first()->succeeded());
    // The failed row still carries the number of files that were moved before the stop.
    EXPECT_EQ(syncAudits().first()->fileCount(), 2);
    // Something moved, so the change is noted although the run failed.
    EXPECT_TRUE(file_verbs_fixture::notedWithin(remoteNotes, 1, remote_ + QStringLiteral("/five"), 5000));

    // Kept as the verb is specified: an upward delete of a folder that still holds excluded items
    // ends with the server's refusal; nothing is lost.
    write(local_ + QStringLiteral("/keep/top.txt"), "t");
    write(remote_ + QStringLiteral("/keep/old/gone.txt"), "g");
    write(remote_ + QStringLiteral("/keep/old/.env"), "SECRET=1");
    Json refused = sync({{"localPath", l("/keep")}, {"remotePath", r("/keep")}, {"delete", true}});
    EXPECT_EQ(refused.value("ok", true), false);
    // "gone.txt" goes first and counts. Removing "old" then fails, since ".env" is still in it and
    // the plan did not list it.
    EXPECT_EQ(refused["deleted"], 1);
    // A failed deletion puts "delete " before the path, while the failed upload above starts with
    // the path itself.
    EXPECT_EQ(refused.value("error", std::string()).rfind("delete " + r("/keep/old") + ": ", 0), 0u) << refused.dump();
    EXPECT_EQ(read(remote_ + QStringLiteral("/keep/old/.env")), "SECRET=1");
}

TEST_F(FileSync, DownFailuresLinksAndFoldersThatKeepExcludedItems) {
    write(remote_ + QStringLiteral("/src/f.txt"), "f");
    // A file where a folder of the local root should be: nothing is downloaded.
    write(local_ + QStringLiteral("/plain"), "p");
    // "plain" is a file, so no folder can be made below it, and the text ends with the system's
    // own reason.
    Json blocked = sync({{"localPath", l("/plain/root")}, {"remotePath", r("/src")}, {"direction", "down"}});
    EXPECT_EQ(blocked.value("ok", true), false);
    EXPECT_EQ(blocked.value("error", std::string()), "cannot create " + l("/plain/root") + ": Not a directory");
    // The counts are present in this failure too, at zero, because it happens after planning. The
    // failed listing below has no plan at all.
    EXPECT_EQ(blocked["transferred"], 0);

    // A remote root that is not there is an empty source; a subfolder that cannot be listed
    // fails the whole listing with the server's text.
    Json missing = sync({{"localPath", l("/from-nothing")}, {"remotePath", r("/absent")}, {"direction", "down"}});
    EXPECT_EQ(missing.value("ok", false), true) << missing.dump();
    EXPECT_EQ(missing["plan"]["transferCount"], 0);
    // Mode 0 on "shut" keeps an ordinary user from listing it; root would get through. The mode is
    // put back right after the request, before any check can end the test and leave a folder that
    // cleanup cannot enter.
    ASSERT_TRUE(QDir().mkpath(remote_ + QStringLiteral("/locked/shut")));
    ::chmod(QFile::encodeName(remote_ + QStringLiteral("/locked/shut")).constData(), 0);
    Json unreadable = sync({{"localPath", l("/locked")}, {"remotePath", r("/locked")}, {"direction", "down"}});
    ::chmod(QFile::encodeName(remote_ + QStringLiteral("/locked/shut")).constData(), 0755);
    EXPECT_EQ(unreadable.value("ok", true), false);
    EXPECT_FALSE(unreadable.contains("plan")) << unreadable.dump();
    EXPECT_FALSE(unreadable.value("error", std::string()).empty());

    // Down with delete: a destination-only folder that holds an excluded ".env" stays with it,
    // uncounted and without an error; the plain file beside it goes.
    write(local_ + QStringLiteral("/mirror/old/.env"), "TOKEN=1");
    write(local_ + QStringLiteral("/mirror/old/x.txt"), "x");
    Json kept = sync({{"localPath", l("/mirror")}, {"remotePath", r("/src")}, {"direction", "down"}, {"delete", true}});
    ASSERT_EQ(kept.value("ok", false), true) << kept.dump();
    // The plan names "old" although it will stay: that it still holds an excluded item shows only
    // when its removal is tried. Hence two planned deletions and a count of one.
    EXPECT_EQ(planned(kept, "deletions"), (QStringList{"old/x.txt", "old"}));
    EXPECT_EQ(kept["deleted"], 1);
    EXPECT_EQ(tree(local_ + QStringLiteral("/mirror")), (QStringList{"f.txt", "old", "old/.env"}));

    // A link inside the destination is never written through: the run fails naming it.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    write(remote_ + QStringLiteral("/withsub/sub/inner.txt"), "inner");
    ASSERT_TRUE(QDir().mkpath(local_ + QStringLiteral("/linked")));
    // The remote side has a folder "sub" where the local side has a link out of the tree.
    // Following the link would put "inner.txt" into `elsewhere`.
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(),
                        QFile::encodeName(local_ + QStringLiteral("/linked/sub")).constData()),
              0);
    Json linked = sync({{"localPath", l("/linked")}, {"remotePath", r("/withsub")}, {"direction", "down"}});
    EXPECT_EQ(linked.value("ok", true), false);
    EXPECT_NE(linked.value("error", std::string()).find(l("/linked/sub")), std::string::npos) << linked.dump();
    EXPECT_TRUE(tree(elsewhere.path()).isEmpty());
}

TEST_F(FileSync, ANetworkClientSyncsUpFromItsStage) {
    // The stage verbs have to be on the service before the first stage.create below.
    StageVerbs::install(*service_);
    const ControlCaller client =
        makeNetworkCaller(ControlCandidate{QUuid::createUuid(), QStringLiteral("far"), false, false}, true, false);
    const Json made = send({{"cmd", "stage.create"}, {"name", "site"}}, client);
    ASSERT_EQ(made.value("ok", false), true) << made.dump();
    const std::string stage = made["stage"];
    // File contents travel as base64 inside the JSON, and a path may name a subfolder, as
    // "css/site.css" does.
    const Json put = send(
        {{"cmd", "stage.put"},
         {"stage", stage},
         {"files", Json::array({{{"path", "index.html"}, {"data", QByteArray("<p>").toBase64().toStdString()}},
                                {{"path", "css/site.css"}, {"data", QByteArray("p{}").toBase64().toStdString()}}})}},
        client);
    ASSERT_EQ(put.value("ok", false), true) << put.dump();
    Json reply = sync({{"localPath", stage}, {"remotePath", r("/site")}}, "box", client);
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    // The stage is looked up under the key of the client that made it. std::get throws if
    // resolve() gives anything other than a folder, which fails the test at this point.
    const QString folder = std::get<QString>(StagingArea::resolve(
        QString::fromStdString(stage), StagingArea::ownerKey(client), QDateTime::currentDateTimeUtc()));
    // The request named the stage, but the reply gives the folder on disk behind it.
    EXPECT_EQ(reply["localPath"], folder.toStdString());
    EXPECT_EQ(reply["transferred"], 2);
    EXPECT_EQ(read(remote_ + QStringLiteral("/site/css/site.css")), "p{}");
    // Down into a stage, or from a path, stays refused.
    EXPECT_EQ(sync({{"localPath", l("")}, {"remotePath", r("/site")}}, "box", client)["error"],
              "fs.sync with a path moves files between this computer's disk and a connection and is not available to "
              "network clients. To publish your own files, send them with stage.create and stage.put, then pass the "
              "stage:<id> it returns as localPath to fs.sync or fs.put");
}

TEST_F(FileSync, PagedS3FolderIsListedWholeBeforeItsSubfolder) {
    s3(QStringLiteral("bucket"));
    // A name of its own per run keeps keys left by earlier runs out of the counts. The slash at
    // the end makes it a folder prefix.
    const QString prefix = store_backend_peers::uniqueName(QStringLiteral("sync-")) + QLatin1Char('/');
    // An S3 listing returns at most 1,000 keys a page, so 1,001 files are the fewest that force a
    // second one. Padding to four digits keeps name order and number order the same, "k0000" to
    // "k1000".
    for (int i = 0; i < 1001; ++i) write(local_ + QStringLiteral("/paged/k%1").arg(i, 4, 10, QChar('0')), "k");
    // A thousand uploads and listings through s3rver take tens of seconds on a loaded machine.
    replyWaitSeconds = 240;
    write(local_ + QStringLiteral("/paged/sub/inner.txt"), "inner");
    Json up = sync({{"localPath", l("/paged")}, {"remotePath", prefix.toStdString()}}, "bucket");
    ASSERT_EQ(up.value("ok", false), true) << up.dump().substr(0, 400);
    EXPECT_EQ(up["transferred"], 1002);

    // The listing directly: every page of the folder before the subfolder's entries.
    const store_backend_peers::Store s(store_backend_peers::s3rverRequest());
    ASSERT_TRUE(s.session);
    const SyncSteps::RemoteListingResult listed =
        SyncSteps::remoteSyncListing(*s.backend, s.session, prefix, ConnectionKind::s3);
    // The listing is either a list of items or an error text. The text after << is evaluated only
    // when the check fails, so std::get<QString> does not throw on a good listing.
    ASSERT_TRUE(std::holds_alternative<QList<SyncSteps::RemoteItem>>(listed))
        << std::get<QString>(listed).toStdString();
    const QList<SyncSteps::RemoteItem>& items = std::get<QList<SyncSteps::RemoteItem>>(listed);
    // 1,001 keys, the folder "sub" and the one file in it: the listing counts folders, while the
    // transfers above count files only.
    ASSERT_EQ(items.size(), 1003);
    // 1,001 keys and the folder "sub" over the folder's two pages, then what "sub" holds.
    for (qsizetype i = 0; i < 1002; ++i) EXPECT_FALSE(items[i].entry.relativePath.contains(QLatin1Char('/'))) << i;
    // If the walk went into "sub" before asking for the second page, this entry would sit among
    // the folder's own, and the loop above would meet its slash.
    EXPECT_EQ(items.last().entry.relativePath, QStringLiteral("sub/inner.txt"));

    // Down again into an empty folder: the whole tree arrives.
    Json down =
        sync({{"localPath", l("/paged-back")}, {"remotePath", prefix.toStdString()}, {"direction", "down"}}, "bucket");
    ASSERT_EQ(down.value("ok", false), true) << down.dump().substr(0, 400);
    EXPECT_EQ(down["transferred"], 1002);
    EXPECT_EQ(read(local_ + QStringLiteral("/paged-back/sub/inner.txt")), "inner");
}

TEST_F(FileSync, OneRoundTripOnAzuriteAndWebDAV) {
    const ConnectorRequest azure = store_backend_peers::azuriteRequest();
    ConnectionFields blob;
    blob.endpoint = azure.fields.endpoint;
    blob.container = azure.fields.container;
    store(QStringLiteral("blob"), ConnectionKind::azureBlob, blob, *azure.identity, *azure.secret,
          CredentialType::accessKeySecret);
    const ConnectorRequest dav = store_backend_peers::apacheRequest();
    ConnectionFields web;
    web.host = dav.fields.host;
    web.port = dav.fields.port;
    // The WebDAV server is spoken to without TLS.
    web.webdavUsesTLS = false;
    store(QStringLiteral("dav"), ConnectionKind::webdav, web, *dav.identity, *dav.secret);
    write(local_ + QStringLiteral("/trip/a.txt"), "alpha");
    write(local_ + QStringLiteral("/trip/deep/b.txt"), "beta");
    struct Case {
        const char* connection;
        QString remote;
    };
    // The two remotes are written differently on purpose of the stores: a blob prefix has no
    // leading slash and ends in one, while a WebDAV path starts with one.
    for (const Case& c :
         {Case{"blob", QStringLiteral("trip/")},
          Case{"dav", QStringLiteral("/") + store_backend_peers::uniqueName(QStringLiteral("trip-"))}}) {
        // Adds the connection's name to failures inside the loop, which would otherwise look alike
        // for both stores.
        SCOPED_TRACE(c.connection);
        // The folder is made first: a store's text for a missing folder need not say "no such".
        const Json made = send({{"cmd", "fs.mkdir"}, {"connection", c.connection}, {"path", c.remote.toStdString()}});
        ASSERT_EQ(made.value("ok", false), true) << made.dump();
        Json up = sync({{"localPath", l("/trip")}, {"remotePath", c.remote.toStdString()}}, c.connection);
        ASSERT_EQ(up.value("ok", false), true) << up.dump();
        EXPECT_EQ(up["transferred"], 2);
        // Each store gets its own folder to download into. In a shared one, the second download
        // would find the first one's files already there and the count of 2 would not hold.
        const QString back = QStringLiteral("/back-") + QLatin1String(c.connection);
        Json down =
            sync({{"localPath", l(back)}, {"remotePath", c.remote.toStdString()}, {"direction", "down"}}, c.connection);
        ASSERT_EQ(down.value("ok", false), true) << down.dump();
        EXPECT_EQ(down["transferred"], 2);
        EXPECT_EQ(read(local_ + back + QStringLiteral("/deep/b.txt")), "beta");
        // The local tree has not changed since the first upload, so the store's listing must let
        // the sync recognise both files as already sent.
        Json twice = sync({{"localPath", l("/trip")}, {"remotePath", c.remote.toStdString()}}, c.connection);
        EXPECT_EQ(twice["transferred"], 0) << twice.dump();
    }
}

TEST_F(FileSync, HostileServersWriteNothingOutsideAndEndlessTreesEnd) {
    const orveltest::Peer scripted = orveltest::requirePeer("asyncssh");
    // Both connections use the same server and host key; the user name alone picks how it behaves,
    // "tester" for the bad names and "endlesstree" for the tree without end.
    const auto asyncsshFields = [&] {
        ConnectionFields f;
        f.host = QString::fromStdString(scripted.get("host"));
        f.port = scripted.port();
        f.pinnedCertSHA256 =
            QString::fromLatin1(sshopen::hostKeyPin(QString::fromStdString(scripted.get("host_ed25519"))));
        return f;
    };
    const QString password = QString::fromStdString(scripted.get("password"));
    store(QStringLiteral("hostile"), ConnectionKind::sftp, asyncsshFields(), QStringLiteral("tester"), password);
    store(QStringLiteral("endless"), ConnectionKind::sftp, asyncsshFields(), QStringLiteral("endlesstree"), password);

    // Every folder lists "a/b", "..", ".", "", a NUL name and "ok": only "ok" may arrive, inside.
    const QString served = remote_ + QStringLiteral("/served");
    write(served + QStringLiteral("/ok"), "k");
    ::chmod(QFile::encodeName(served).constData(), 0755);
    ::chmod(QFile::encodeName(served + QStringLiteral("/ok")).constData(), 0644);
    // The target is the folder "in" below this one, so a name that climbs one level would land
    // here and show up in tree(outside).
    const QString outside = local_ + QStringLiteral("/hostile");
    ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/in")));
    // The suite's own files come and go with the grants and the audit.
    const auto suiteFiles = [](const QString& name) { return name.startsWith(QLatin1String("suite.json")); };
    // Taken after the target folder is made, so that "in" is in both lists. home_ is a wider net
    // than `outside`: local_ is its "work" folder, so a file that climbs several levels is caught
    // as well.
    QStringList before = tree(home_);
    before.removeIf(suiteFiles);
    Json hostile = sync({{"localPath", QString(outside + QStringLiteral("/in")).toStdString()},
                         {"remotePath", served.toStdString()},
                         {"direction", "down"}},
                        "hostile");
    // The bad names are passed over and do not fail the run.
    EXPECT_EQ(hostile.value("ok", false), true) << hostile.dump();
    EXPECT_EQ(tree(outside), (QStringList{"in", "in/ok"}));
    QStringList after = tree(home_);
    // Takes out the one file that should have arrived; what remains has to match the earlier list
    // exactly.
    after.removeAll(QStringLiteral("work/hostile/in/ok"));
    after.removeIf(suiteFiles);
    EXPECT_EQ(after, before);

    // A server whose every folder holds one more folder: the listing ends at the depth bound.
    Json endless = sync({{"localPath", l("/endless")}, {"remotePath", "/tmp"}, {"direction", "down"}}, "endless");
    EXPECT_EQ(endless, Json({{"ok", false},
                             {"error", "/tmp holds more than the 64 levels or 1,000,000 entries a sync lists; sync a "
                                       "folder further down"}}));
    // The local root is not made until the remote listing has succeeded, so a failed listing
    // leaves no empty folder behind.
    EXPECT_FALSE(QFileInfo::exists(local_ + QStringLiteral("/endless")));

    // smbd reports a link to the folder itself as a folder; a lowered bound ends it before the
    // server's own link limit does.
    const orveltest::Peer smbd = orveltest::requirePeer("smbd");
    const QString tag = store_backend_peers::uniqueName(QStringLiteral("loop-"));
    const QString onDisk = QString::fromStdString(smbd.get("files")) + QLatin1Char('/') + tag;
    write(onDisk + QStringLiteral("/f.txt"), "f");
    // The target "." is relative to the link's own folder, so "loop" leads back to where it
    // stands: the share shows "f.txt", "loop/f.txt", "loop/loop/f.txt" and so on.
    ASSERT_EQ(::symlink(".", QFile::encodeName(onDisk + QStringLiteral("/loop")).constData()), 0);
    ConnectionFields share;
    share.host = QString::fromStdString(smbd.get("host"));
    share.port = smbd.port();
    share.share = QString::fromStdString(smbd.get("share"));
    store(QStringLiteral("share"), ConnectionKind::smb, share, QString::fromStdString(smbd.get("user")),
          QString::fromStdString(smbd.get("password")));
    // Lowered only now, because the case above needs the usual 64 levels. The error text is built
    // from the current bound, so it says 8 below.
    SyncSteps::listingLimits().levels = 8;
    Json loop = sync({{"localPath", l("/loop")},
                      {"remotePath", QString("/" + tag).toStdString()},
                      {"direction", "down"},
                      {"dryRun", true}},
                     "share");
    EXPECT_EQ(loop.value("error", std::string()),
              "/" + tag.toStdString() +
                  " holds more than the 8 levels or 1,000,000 entries a sync lists; sync a folder "
                  "further down")
        << loop.dump();
    // Puts the bounds back once the request is answered; TearDown() does the same for a run that
    // ends earlier.
    SyncSteps::listingLimits() = {};
    // The folder lies in the server's own share, outside the test's folders, so it is removed by
    // hand. removeRecursively() deletes the link itself and does not walk through it.
    QDir(onDisk).removeRecursively();
}

// Builds a plan by hand and calls syncPlanSummary() directly, so the cap and the totals are
// checked with no server or control socket.
TEST(SyncPlanSummary, CountsEverythingAndShowsTheFirstTwoHundred) {
    SyncPlan plan;
    // File i is i bytes long, which makes the total depend on which files are counted.
    for (int i = 0; i < 250; ++i) plan.transfers.append({QStringLiteral("f%1").arg(i), i, QStringLiteral("new")});
    plan.deletions = {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")};
    plan.directories = {QStringLiteral("d")};
    const nlohmann::ordered_json summary = SyncSteps::syncPlanSummary(plan);
    EXPECT_EQ(summary["transfers"].size(), 200u);
    // The cut keeps the front of the plan in its own order: the last entry shown is index 199,
    // "f199".
    EXPECT_EQ(summary["transfers"][199]["path"], "f199");
    EXPECT_EQ(summary["transferCount"], 250);
    // 0 + 1 + ... + 249 = 31,125. Adding up only the 200 files shown would give 19,900.
    EXPECT_EQ(summary["bytes"], 249 * 250 / 2);
    EXPECT_EQ(summary["directories"], 1);
    EXPECT_EQ(summary["deletions"].size(), 3u);
    EXPECT_EQ(summary["deletionCount"], 3);
    // The three deletions fit in full, so the transfers alone set this flag.
    EXPECT_EQ(summary["truncated"], true);
    // ordered_json keeps keys in the order they were added, where the plain json type sorts them.
    // The order of the keys is therefore part of what this test fixes.
    std::vector<std::string> keys;
    for (auto it = summary.begin(); it != summary.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"transfers", "transferCount", "bytes", "directories", "deletions",
                                              "deletionCount", "truncated"}));
}

}  // namespace

}  // namespace file_sync_test

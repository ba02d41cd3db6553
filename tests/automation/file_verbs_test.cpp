// The file verbs through the real control socket over a temp library: SFTP connections to the
// sshd peer behind a relay of the test's own (its connection count is the login count), the
// password in the keyring peer. The common checks in their order, the NUL refusal, the write
// and folder checks with their audit rows, list, stat, mkdir, rm and put with its partial
// failure, and the pooled session against the per-call one.

#include "file_verbs_fixture.h"

#include "files/browser/LocalChangeCenter.h"
#include "files/browser/RemoteChangeCenter.h"
#include "library/LibraryRules.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace file_verbs_test {

namespace {

using namespace library_verbs_fixture;

using FileVerbsTest = file_verbs_fixture::FileVerbsFixture;

// Most requests here carry more than one fault, and the text that comes back shows which check
// runs first. The relay's count stands for the network: 1 after the one stat that is meant to get
// through, and still 1 after the credential refusals.
TEST_F(FileVerbsTest, CommonChecksAnswerInOrderBeforeAnyLogin) {
    const ControlCaller network = caller(QStringLiteral("mcp:far"), AgentSource::network, true, false);
    const std::string stageText =
        "a stage is a source: fs.put and fs.sync (direction up) can read one, nothing else can write to it";
    // Both the connection name and the local path are bad. The name wins, so it is looked at
    // before the stage rule.
    EXPECT_EQ(error({{"cmd", "fs.get"}, {"connection", ""}, {"localPath", "stage:abc"}}), "missing connection");
    EXPECT_EQ(error({{"cmd", "fs.get"}, {"connection", "box"}, {"localPath", "stage:abc"}, {"path", "/x"}}), stageText);
    // For a network caller the same request breaks a second rule, the ban on fs.get with a path.
    // The stage text still answers, so that rule stands ahead of the ban.
    EXPECT_EQ(error({{"cmd", "fs.get"}, {"connection", "box"}, {"localPath", "stage:abc"}, {"path", "/x"}}, network),
              stageText);
    // With direction down the stage would be the destination, which is why fs.sync is refused here
    // although it may read a stage when it goes up.
    EXPECT_EQ(error({{"cmd", "fs.sync"}, {"connection", "box"}, {"localPath", "stage:abc"}, {"direction", "down"}}),
              stageText);
    EXPECT_EQ(error({{"cmd", "fs.get"}, {"connection", "box"}, {"path", "/x"}}, network),
              "fs.get with a path moves files between this computer's disk and a connection and is not available to "
              "network clients. To publish your own files, send them with stage.create and stage.put, then pass the "
              "stage:<id> it returns as localPath to fs.sync or fs.put");
    // A stage is a valid source for fs.put, so this gets past the stage and disk rules and stops
    // at the upload permission. The test never creates stage abc, yet the reply is about the
    // permission, so that is settled before the stage is found missing.
    EXPECT_EQ(error({{"cmd", "fs.put"}, {"connection", "box"}, {"localPath", "stage:abc"}, {"path", "/x"}}, network),
              "fs.put refused: this client may not upload files. The person can turn on \"Can upload files\" for it "
              "in Settings > Automation > Clients");

    // Names that differ in case in two workspaces; a workspace differing only in case picks one.
    Workspace* test = workspace(QStringLiteral("Test"));
    // BOX in Test now stands beside the fixture's box, and the request below spells it Box, which
    // matches neither exactly. The connection loose has no workspace at all.
    sftp(QStringLiteral("BOX"), login_, test);
    sftp(QStringLiteral("loose"), login_, nullptr);
    ASSERT_FALSE(context->save());
    EXPECT_EQ(error({{"cmd", "fs.stat"}, {"connection", "Box"}, {"path", "/"}}), "Box is ambiguous; pass a workspace");
    // The workspace name is matched without regard to case as well: tEST finds Test and leaves BOX
    // as the one candidate. This is the first request to dial, and it accounts for the single
    // connection counted below.
    const Json picked = send({{"cmd", "fs.stat"}, {"connection", "Box"}, {"workspace", "tEST"}, {"path", r("")}});
    EXPECT_EQ(picked.value("ok", false), true) << picked.dump();
    // A named workspace narrows the search and there is no fallback: loose exists, but not in
    // Prod, so it is reported as not found.
    EXPECT_EQ(error({{"cmd", "fs.stat"}, {"connection", "loose"}, {"workspace", "Prod"}, {"path", "/"}}),
              "no connection named loose");
    EXPECT_EQ(relay_.connections(), 1);

    // Asks for a login (and has no credential): refused before the network.
    Connection* asks = sftp(QStringLiteral("asks"), nullptr, prod_);
    // This is a copy, so the changed flag reaches the connection only through setFields.
    ConnectionFields fields = asks->fields();
    fields.asksForLogin = true;
    asks->setFields(fields);
    sftp(QStringLiteral("bare"), nullptr, prod_);
    sftp(QStringLiteral("share"), nullptr, prod_, ConnectionKind::smb);
    sftp(QStringLiteral("plainftp"), nullptr, prod_, ConnectionKind::ftp);
    ASSERT_FALSE(context->save());
    // This connection lacks a credential too, just like bare, but gets the text about being asked
    // each time. That check therefore comes before the one for a missing credential.
    EXPECT_EQ(error({{"cmd", "fs.list"}, {"connection", "asks"}}),
              "\u201Casks\u201D asks for a username and password each time it connects, and automation cannot answer "
              "that. Ask the person to open it in Orvel, or to attach a saved credential to it.");
    EXPECT_EQ(error({{"cmd", "fs.list"}, {"connection", "share"}}),
              missingCredentialMessage(QStringLiteral("share"), ConnectionKind::smb).toStdString());
    EXPECT_EQ(error({{"cmd", "fs.list"}, {"connection", "bare"}}),
              missingCredentialMessage(QStringLiteral("bare"), ConnectionKind::sftp).toStdString());
    // Still the one login of the stat in Test: none of the three refusals dialled.
    EXPECT_EQ(relay_.connections(), 1);
    // FTP needs no credential: it gets as far as dialling (the relay speaks SSH, so it fails there).
    const Json ftp = send({{"cmd", "fs.list"}, {"connection", "plainftp"}});
    // npos means the credential text is absent. The listing is still expected to fail, only
    // further on, and it then carries a hint.
    EXPECT_EQ(ftp.value("error", std::string()).find("has no credential attached"), std::string::npos) << ftp.dump();
    EXPECT_TRUE(ftp.contains("hint")) << ftp.dump();
}

// fs.rm makes the danger visible: code that takes the path as a C string would stop at the NUL and
// see /keep.txt, an existing file, instead of the longer name that was sent.
TEST_F(FileVerbsTest, NulInAPathIsRefusedAndNothingIsDeleted) {
    write(remote_ + QStringLiteral("/keep.txt"), "keep");
    // For remotePath and localPath the plain path stays valid and points at the file. A verb that
    // checked only the key it acts on would go ahead and delete it.
    for (const char* key : {"path", "remotePath", "localPath"}) {
        Json extra = {{"path", r("/keep.txt")}};
        // The NUL has to be added as a counted string. Written inside a literal, it would end the
        // literal when appended, and the request would hold an ordinary path.
        extra[key] = r("/keep.txt") + std::string(1, '\0') + ".tmp";
        const Json reply = fs("fs.rm", extra);
        EXPECT_EQ(reply.value("error", std::string()), std::string(key) + " holds a NUL character") << reply.dump();
    }
    EXPECT_EQ(read(remote_ + QStringLiteral("/keep.txt")), "keep");
    // Unlike a write refusal, which leaves an audit row, this one comes before the audit and
    // before any login.
    EXPECT_TRUE(audits(QStringLiteral("fs.rm")).isEmpty());
    EXPECT_EQ(relay_.connections(), 0);
}

TEST_F(FileVerbsTest, ListStatMkdirAndRm) {
    write(remote_ + QStringLiteral("/d/inner.txt"), "in");
    write(remote_ + QStringLiteral("/f.txt"), "file");
    const Json listed = fs("fs.list", {{"path", r("")}});
    ASSERT_EQ(listed.value("ok", false), true) << listed.dump();
    EXPECT_EQ(listed["path"], r(""));
    EXPECT_EQ(listed["truncated"], false);
    // Two entries, d and f.txt: the listing is one level deep, so d/inner.txt is not among them.
    ASSERT_EQ(listed["entries"].size(), 2u);
    // Ten characters of date, a T, eight of time and the Z make 20, which leaves no room for
    // fractions of a second or a numeric offset.
    const std::string modified = listed["entries"][1].value("modified", std::string());
    EXPECT_EQ(modified.size(), 20u) << modified;  // 2025-03-01T12:00:00Z
    EXPECT_EQ(modified.back(), 'Z');

    EXPECT_EQ(fs("fs.stat", {{"path", r("/none")}})["error"], "no such path: " + r("/none"));
    const Json missing = fs("fs.list", {{"path", r("/none")}});
    EXPECT_EQ(missing.value("ok", true), false);
    EXPECT_TRUE(missing.contains("hint") && missing["hint"].is_string()) << missing.dump();

    // On SFTP the reply gives the folder without its trailing slash, whatever form was sent.
    EXPECT_EQ(fs("fs.mkdir", {{"path", r("/made/")}})["path"], r("/made"));
    EXPECT_TRUE(QFileInfo(remote_ + QStringLiteral("/made")).isDir());
    // fs.mkdir makes one level only and fails when the parent is missing, where a recursive fs.put
    // makes all the levels it needs. The hint key is still present, as an empty string.
    const Json failedMkdir = fs("fs.mkdir", {{"path", r("/no/such/parent")}});
    EXPECT_EQ(failedMkdir.value("ok", true), false);
    EXPECT_EQ(failedMkdir["hint"], "") << failedMkdir.dump();

    EXPECT_EQ(fs("fs.rm", {{"path", r("/d")}})["error"],
              r("/d") + " is a directory; pass recursive to delete it and everything in it");
    EXPECT_EQ(read(remote_ + QStringLiteral("/d/inner.txt")), "in");
    // The recursive flag does no harm on a plain file. wasDirectory tells the caller which of the
    // two was removed.
    const Json file = fs("fs.rm", {{"path", r("/f.txt")}, {"recursive", true}});
    EXPECT_EQ(file, Json({{"ok", true}, {"removed", r("/f.txt")}, {"wasDirectory", false}}));
    EXPECT_FALSE(QFile::exists(remote_ + QStringLiteral("/f.txt")));
    EXPECT_EQ(fs("fs.rm", {{"path", r("/d")}, {"recursive", true}})["wasDirectory"], true);
    EXPECT_FALSE(QFileInfo::exists(remote_ + QStringLiteral("/d")));

    // Audit rows: the verb's path and its class, written by the verb itself.
    const QList<AgentAuditEntry*> rm = audits(QStringLiteral("fs.rm"));
    // Three calls, three rows: the refused removal of /d is recorded along with the two that
    // deleted something.
    ASSERT_EQ(rm.size(), 3);
    // Two listings ran, of the root and then of /none. The first row is the root's, so rows come
    // oldest first.
    EXPECT_EQ(audits(QStringLiteral("fs.list")).first()->path(), remote_);
    EXPECT_EQ(audits(QStringLiteral("fs.list")).first()->connectionName(), QStringLiteral("box"));
}

TEST_F(FileVerbsTest, PutUploadsFilesAndTreesAndStopsAtTheFirstFailure) {
    write(local_ + QStringLiteral("/one.txt"), "12345");
    // The destination is given as remotePath here and as path in the calls below; fs.put takes
    // either.
    const Json one = fs("fs.put", {{"localPath", l(QStringLiteral("/one.txt"))}, {"remotePath", r("/a.txt")}});
    EXPECT_EQ(one, Json({{"ok", true}, {"bytes", 5}, {"files", 1}}));
    EXPECT_EQ(read(remote_ + QStringLiteral("/a.txt")), "12345");
    // Read before any other fs.put, so this is the only row. Its bytes and file count must agree
    // with the reply.
    AgentAuditEntry* row = audits(QStringLiteral("fs.put")).first();
    EXPECT_EQ(row->path(), remote_ + QStringLiteral("/a.txt"));
    EXPECT_EQ(row->bytes(), 5);
    EXPECT_EQ(row->fileCount(), 1);

    write(local_ + QStringLiteral("/x/a/b/c.txt"), "ccc");
    ASSERT_TRUE(QDir().mkpath(remote_ + QStringLiteral("/dst")));
    // The helper puts the local folder in front of its argument, so the whole message can go
    // through it.
    EXPECT_EQ(fs("fs.put", {{"localPath", l(QStringLiteral("/x"))}, {"path", r("/dst")}})["error"],
              l(QStringLiteral("/x is a directory; pass recursive")));
    // The contents of x go into the destination, not x itself: x/a/b/c.txt arrives as
    // dst/a/b/c.txt. The folders a and a/b are made on the way but not counted, so files is 1.
    const Json tree = fs("fs.put", {{"localPath", l(QStringLiteral("/x"))}, {"path", r("/dst")}, {"recursive", true}});
    EXPECT_EQ(tree, Json({{"ok", true}, {"bytes", 3}, {"files", 1}}));
    EXPECT_EQ(read(remote_ + QStringLiteral("/dst/a/b/c.txt")), "ccc");
    // Into a remote folder that is not there yet: it is made first, also for a file at the top.
    write(local_ + QStringLiteral("/top/t.txt"), "tt");
    EXPECT_EQ(fs("fs.put", {{"localPath", l(QStringLiteral("/top"))}, {"path", r("/fresh")}, {"recursive", true}}),
              Json({{"ok", true}, {"bytes", 2}, {"files", 1}}));
    EXPECT_EQ(read(remote_ + QStringLiteral("/fresh/t.txt")), "tt");
    // Every missing level of it.
    EXPECT_EQ(
        fs("fs.put", {{"localPath", l(QStringLiteral("/top"))}, {"path", r("/two/levels/deep")}, {"recursive", true}}),
        Json({{"ok", true}, {"bytes", 2}, {"files", 1}}));
    EXPECT_EQ(read(remote_ + QStringLiteral("/two/levels/deep/t.txt")), "tt");

    // The second of three files meets a remote folder in its place.
    for (const char* name : {"p/a.txt", "p/b.txt", "p/c.txt"})
        write(local_ + QLatin1Char('/') + QLatin1String(name), "xy");
    // A folder already sits where b.txt should go. Files are sent in name order, so a.txt is up (1
    // file, 2 bytes) when b.txt fails, and c.txt is never tried. What was sent stays there and is
    // reported as partial.
    ASSERT_TRUE(QDir().mkpath(remote_ + QStringLiteral("/q/b.txt")));
    const Json partial = fs("fs.put", {{"localPath", l(QStringLiteral("/p"))}, {"path", r("/q")}, {"recursive", true}});
    EXPECT_EQ(partial.value("ok", true), false);
    EXPECT_EQ(partial["files"], 1);
    EXPECT_EQ(partial["bytes"], 2);
    EXPECT_EQ(partial["partial"], true);
    // rfind with position 0 asks whether the text starts with the remote path. What follows is the
    // backend's own wording and is left open.
    EXPECT_EQ(partial.value("error", std::string()).rfind(r("/q/b.txt") + ": ", 0), 0u) << partial.dump();
    EXPECT_EQ(read(remote_ + QStringLiteral("/q/a.txt")), "xy");
    EXPECT_FALSE(QFile::exists(remote_ + QStringLiteral("/q/c.txt")));

    // A link to a secrets folder and a FIFO in the walked folder: neither goes, nothing blocks.
    write(home_ + QStringLiteral("/.ssh/id_test"), "PRIVATE");
    // One byte, so a total of 1 in the reply also shows that the 7 bytes behind the link did not
    // go.
    write(local_ + QStringLiteral("/w/plain.txt"), "p");
    ASSERT_EQ(::symlink(QFile::encodeName(home_ + QStringLiteral("/.ssh")).constData(),
                        QFile::encodeName(local_ + QStringLiteral("/w/ssh")).constData()),
              0);
    // Opening a FIFO for reading waits until something writes to it, so a walk that opened each
    // entry would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(local_ + QStringLiteral("/w/pipe")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(remote_ + QStringLiteral("/w")));
    EXPECT_EQ(fs("fs.put", {{"localPath", l(QStringLiteral("/w"))}, {"path", r("/w")}, {"recursive", true}}),
              Json({{"ok", true}, {"bytes", 1}, {"files", 1}}));
    EXPECT_EQ(QDir(remote_ + QStringLiteral("/w")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("plain.txt")});
}

TEST_F(FileVerbsTest, GetDownloadsToTheAbsoluteLocalPath) {
    write(remote_ + QStringLiteral("/remote.txt"), "remote bytes");
    EXPECT_EQ(fs("fs.get", {{"path", r("/remote.txt")}})["error"], "missing localPath");
    EXPECT_EQ(fs("fs.get", {{"localPath", l("/x")}})["error"], "missing remotePath");
    // When both keys are sent, remotePath wins over path; /other does not exist, and the download
    // still works. The local path is tidied as text: sub was never created, and sub/../copy.txt
    // still becomes copy.txt.
    const Json got =
        fs("fs.get", {{"remotePath", r("/remote.txt")}, {"path", r("/other")}, {"localPath", l("/sub/../copy.txt")}});
    EXPECT_EQ(got, Json({{"ok", true}, {"bytes", 12}, {"localPath", l("/copy.txt")}}));
    EXPECT_EQ(read(local_ + QStringLiteral("/copy.txt")), "remote bytes");
    AgentAuditEntry* row = audits(QStringLiteral("fs.get")).first();
    EXPECT_EQ(row->path(), remote_ + QStringLiteral("/remote.txt"));
    EXPECT_EQ(row->bytes(), 12);
    EXPECT_EQ(row->fileCount(), 1);
}

using file_verbs_fixture::notedWithin;

TEST_F(FileVerbsTest, ChangesAreNotedAfterGetMkdirAndPut) {
    // The spies have to exist before the first verb runs, since a spy records only what is emitted
    // after it was attached.
    QSignalSpy remote(&RemoteChangeCenter::shared(), &RemoteChangeCenter::remoteDidChange);
    QSignalSpy local(&LocalChangeCenter::shared(), &LocalChangeCenter::localDidChange);
    // The path as sent, not its folder form.
    ASSERT_EQ(fs("fs.mkdir", {{"path", r("/noted/")}}).value("ok", false), true);
    EXPECT_TRUE(notedWithin(remote, 1, remote_ + QStringLiteral("/noted/"), 5000));
    write(remote_ + QStringLiteral("/g.txt"), "g");
    ASSERT_TRUE(QDir().mkpath(local_ + QStringLiteral("/in")));
    ASSERT_EQ(fs("fs.get", {{"path", r("/g.txt")}, {"localPath", l("/in/g.txt")}}).value("ok", false), true);
    // A download is noted on the local side, and by folder: the note for /in/g.txt names /in, in
    // its normalized form.
    EXPECT_TRUE(notedWithin(local, 0, LocalChangeCenter::normalizedDirectory(local_ + QStringLiteral("/in")), 5000));
    // A put that uploaded nothing posts nothing.
    ASSERT_TRUE(QDir().mkpath(local_ + QStringLiteral("/nothing")));
    EXPECT_EQ(fs("fs.put", {{"localPath", l("/nothing")}, {"path", r("/n")}, {"recursive", true}})["files"], 0);
    // Proving that no note comes means waiting out the whole time, hence a much shorter limit than
    // for the notes that are expected.
    EXPECT_FALSE(notedWithin(remote, 1, remote_ + QStringLiteral("/n"), 600));
}

TEST_F(FileVerbsTest, WriteAndFolderRefusalsAreAudited) {
    box_->setAccessMode(ConnectionAccessMode::agentsReadOnly);
    ASSERT_FALSE(context->save());
    write(local_ + QStringLiteral("/one.txt"), "1");
    const std::string text =
        "box is set to agents read-only: automation can read it but not change it. Ask the person with request.create "
        "kind grant.write (orvel_request) and a reason, then poll request.list for their answer; they can also change "
        "Access in the connection editor.";
    EXPECT_EQ(fs("fs.put", {{"localPath", l(QStringLiteral("/one.txt"))}, {"path", r("/x")}})["error"], text);
    // The refused upload leaves a row whose outcome is the refusal word for word, with the remote
    // path it was meant for, though nothing was sent.
    AgentAuditEntry* refused = audits(QStringLiteral("fs.put")).first();
    EXPECT_EQ(refused->outcome().toStdString(), text);
    EXPECT_FALSE(refused->succeeded());
    EXPECT_EQ(refused->path(), remote_ + QStringLiteral("/x"));

    // A one-time write grant lets one write through and is used up by it.
    grants_->grant(TemporaryGrants::Scope::write(box_->id()), GrantSpan::once, QStringLiteral("one write"));
    EXPECT_EQ(fs("fs.mkdir", {{"path", r("/g1")}}).value("ok", false), true);
    // The same refusal as before the grant: the first mkdir used it up.
    EXPECT_EQ(fs("fs.mkdir", {{"path", r("/g2")}})["error"], text);
    EXPECT_FALSE(QFileInfo::exists(remote_ + QStringLiteral("/g2")));

    // An unrelated local path outside the allowed folders: the folder policy refuses it.
    const Json policy = fs("fs.list", {{"path", r("")}, {"localPath", "/etc/hostname"}});
    EXPECT_EQ(policy.value("ok", true), false) << policy.dump();
    const QList<AgentAuditEntry*> lists = audits(QStringLiteral("fs.list"));
    ASSERT_EQ(lists.size(), 1);
    // The row names the local path that was refused, not the remote folder to be listed. fs.list
    // has no use for a local path, yet the policy still applies to it.
    EXPECT_EQ(lists.first()->path(), QStringLiteral("/etc/hostname"));
    EXPECT_FALSE(lists.first()->succeeded());
}

TEST_F(FileVerbsTest, PooledListsLogInOnceAndTheSwitchMakesEachCallItsOwn) {
    EXPECT_EQ(fs("fs.list", {{"path", r("")}}).value("ok", false), true);
    EXPECT_EQ(fs("fs.list", {{"path", r("")}}).value("ok", false), true);
    EXPECT_EQ(relay_.connections(), 1);

    OrvelPreferences::shared().setBool(true, QString::fromLatin1(FileSession::poolDisabledKey), true);
    Connection* other = sftp(QStringLiteral("direct"), login_, prod_);
    ASSERT_FALSE(context->save());
    for (int i = 0; i < 2; ++i) {
        const Json reply = send({{"cmd", "fs.list"}, {"connection", "direct"}, {"path", r("")}});
        EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    }
    // One login shared by the two pooled listings plus one for each of the two direct calls makes
    // 3. With the pool still on, the second direct call would have reused the first one's session.
    EXPECT_EQ(relay_.connections(), 3);
    (void)other;
}

}  // namespace

}  // namespace file_verbs_test

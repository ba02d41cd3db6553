// note.list, note.get and note.set through the real control socket over a temp library, with
// notes folders the test fills and links: synced rows and their order, which kind of note a
// name means, folder files created only by note.set with source folder, the synced size limit,
// the write gate, and a failed save that takes back exactly the verb's own change.

#include "library_verbs_fixture.h"

#include "automation/verbs/library/NoteVerbs.h"
#include "library/records/WorkspaceNote.h"

#include <linux/capability.h>
#include <sys/syscall.h>

namespace note_verbs_test {

namespace {

using namespace library_verbs_fixture;

// The calling thread's effective capabilities, so that root is held to the file modes as
// anyone else is; another thread keeps its own.
struct ThreadCapabilities {
    // The 0 selects the calling thread. Version 3 of the interface carries 64 capability bits as
    // two 32-bit parts, hence the array of two below.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    // Construction takes a snapshot of the current sets, and set() applies whatever the object
    // then holds. Copying the object is therefore enough to keep the old state for later.
    ThreadCapabilities() { ::syscall(SYS_capget, &header, data); }
    void set() { ::syscall(SYS_capset, &header, data); }
};

// Runs one piece of work with file modes enforced and then puts the former capabilities back. Just
// the effective bits are lowered; the permitted ones stay, and that is what allows the thread to
// raise them again. For an ordinary user the bits are clear already and nothing changes.
QByteArray withoutFileOverride(const std::function<QByteArray()>& run) {
    ThreadCapabilities saved;
    ThreadCapabilities lowered = saved;
    // CAP_TO_INDEX picks the 32-bit part and CAP_TO_MASK the bit within it. Capabilities 1 and 2
    // both fall into part 0, with the masks 2 and 4.
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        lowered.data[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
    lowered.set();
    // The reply is kept in a variable so that the capabilities are restored before returning.
    const QByteArray reply = run();
    saved.set();
    return reply;
}

class NoteVerbsTest : public LibraryVerbsFixture {
protected:
    void SetUp() override {
        LibraryVerbsFixture::SetUp();
        // Runs after the base class's SetUp, which has to have made service_ by then.
        NoteVerbs::install(*service_);
    }

    QString folderAt(const QString& name) {
        const QString path = home_ + QStringLiteral("/") + name;
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }
    // Sets the folder path without saving, and so does note() with its new record. Each test saves
    // once when its data is complete.
    Workspace* linked(const QString& name, const QString& folder) {
        Workspace* w = workspace(name);
        w->setNotesFolderPath(folder);
        return w;
    }
    WorkspaceNote* note(const QString& title, const QString& body, Workspace* w) {
        auto* n = new WorkspaceNote(title, body, w);
        context->insert(n);
        return n;
    }
    // Returns nothing because ASSERT_TRUE leaves the function with a plain return. The bytes are
    // written as given, without a text mode that could change line ends.
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        f.write(bytes);
    }
    // The marker text keeps a file that cannot be opened apart from an empty one, so comparing
    // with the expected bytes fails clearly in both cases.
    static QByteArray bytesOf(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    }
    // Looks in the store directly and compares titles exactly, unlike the verbs, which ignore
    // case. It therefore shows what was really stored and not what a lookup would find.
    QList<WorkspaceNote*> notesTitled(const QString& title) {
        QList<WorkspaceNote*> out;
        for (WorkspaceNote* n : context->fetch<WorkspaceNote>())
            if (n->title() == title) out.append(n);
        return out;
    }
    // Counts the recorded calls of one verb. For the note verbs the connectionName field holds the
    // name that was sent, and the comparison, being true or false, adds 1 or 0.
    qsizetype auditEntries(const QString& command, const QString& label) {
        qsizetype n = 0;
        for (const AgentAuditEntry* e : context->fetch<AgentAuditEntry>())
            n += e->command() == command && e->connectionName() == label;
        return n;
    }
    // Reduces the reply to pairs of workspace and title in the order received, so that one
    // comparison checks both the content and the sorting.
    std::vector<std::pair<std::string, std::string>> listed(const Json& reply) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const Json& row : reply.value("notes", Json::array()))
            out.emplace_back(row.value("workspace", ""), row.value("title", ""));
        return out;
    }
};

TEST_F(NoteVerbsTest, ListsSyncedRowsInOrderThenFolderRows) {
    EXPECT_EQ(send({{"cmd", "note.list"}}).value("ok", false), true);
    // Compares the raw reply, since the parsed form would not show the order of ok, notes and
    // folders.
    EXPECT_EQ(replies_.last().trimmed(), QByteArray(R"({"ok":true,"notes":[],"folders":[]})"));

    Workspace* b = workspace(QStringLiteral("b"));
    const QString folder = folderAt(QStringLiteral("notes-a"));
    Workspace* a = linked(QStringLiteral("A"), folder);
    writeFile(folder + QStringLiteral("/0-first.md"), "folder text");
    note(QStringLiteral("z"), QString(), b);
    note(QStringLiteral("z"), QStringLiteral("\u00e9"), a);
    note(QStringLiteral("a"), QString(), b);
    // A title of nothing but white space is listed as "Untitled Note" and sorted under that name,
    // so this row lands between a and z.
    WorkspaceNote* blank = note(QStringLiteral(" \n "), QStringLiteral("blank"), a);
    note(QStringLiteral("a"), QString(), a);
    // A fixed time with milliseconds: the listing below shows 05:06:07Z, so the 890 ms are dropped
    // and not rounded up.
    blank->setModifiedAt(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC));
    ASSERT_FALSE(context->save());

    // A workspace made of blanks counts as none given, so rows of both workspaces come back.
    const Json all = send({{"cmd", "note.list"}, {"workspace", "   "}});
    // A comes before b although b was created first, and titles are ordered within each workspace.
    // The folder file stands last even though "0-first.md" would sort before the titles, because
    // folder rows follow all synced ones.
    const std::vector<std::pair<std::string, std::string>> order = {
        {"A", "a"}, {"A", "Untitled Note"}, {"A", "z"}, {"b", "a"}, {"b", "z"}, {"A", "0-first.md"}};
    EXPECT_EQ(listed(all), order) << all.dump();
    EXPECT_EQ(
        all["notes"][1].dump(),
        R"({"bytes":5,"modified":"2026-03-04T05:06:07Z","source":"synced","title":"Untitled Note","workspace":"A"})");
    // Sizes count UTF-8 bytes and not characters: the single letter é takes two.
    EXPECT_EQ(all["notes"][2].value("bytes", 0), 2);
    EXPECT_EQ(all["notes"][5].value("source", ""), "folder");
    EXPECT_EQ(all["folders"].dump(),
              Json::array({{{"workspace", "A"}, {"path", folder.toStdString()}, {"files", 1}}}).dump());

    // The name is trimmed, including the line break, and matched without regard to case. b has no
    // linked folder, so the folders list is empty too.
    const Json onlyB = send({{"cmd", "note.list"}, {"workspace", " B\n"}});
    EXPECT_EQ(listed(onlyB), (std::vector<std::pair<std::string, std::string>>{{"b", "a"}, {"b", "z"}}));
    EXPECT_TRUE(onlyB["folders"].empty());

    // The shown title is also the one a note is fetched by, so a note whose stored title is blank
    // can still be reached.
    const Json untitled = send({{"cmd", "note.get"}, {"name", "untitled note"}});
    EXPECT_EQ(untitled.value("body", ""), "blank") << untitled.dump();
    EXPECT_EQ(untitled.value("title", ""), "Untitled Note");

    // note.list is not recorded; note.get and note.set are, under the name as sent.
    EXPECT_EQ(auditEntries(QStringLiteral("note.list"), QString()), 0);
    EXPECT_EQ(auditEntries(QStringLiteral("note.get"), QStringLiteral("untitled note")), 1);
    // The refused call is recorded as well, and with its blanks kept, although a title is trimmed
    // when a note is made from it.
    EXPECT_EQ(error({{"cmd", "note.set"}, {"name", " gone "}}), "missing body");
    EXPECT_EQ(auditEntries(QStringLiteral("note.set"), QStringLiteral(" gone ")), 1);
    EXPECT_EQ(error({{"cmd", "note.get"}}), "missing name (the note's title)");
    EXPECT_EQ(auditEntries(QStringLiteral("note.get"), QString()), 1);
}

TEST_F(NoteVerbsTest, ANameMeansAFolderFileOrASyncedNote) {
    const QString folder = folderAt(QStringLiteral("notes-w"));
    Workspace* w = linked(QStringLiteral("W"), folder);
    writeFile(folder + QStringLiteral("/plan.md"), "lower plan");
    writeFile(folder + QStringLiteral("/PLAN.txt"), "upper plan");
    writeFile(folder + QStringLiteral("/todo"), "bare todo");
    writeFile(folder + QStringLiteral("/todo.md"), "todo in markdown");
    writeFile(folder + QStringLiteral("/x.md"), "x on disk");
    note(QStringLiteral("x"), QStringLiteral("x synced"), w);
    ASSERT_FALSE(context->save());

    // The shared ending of the messages about an unknown source; the rows below put the rejected
    // value in front of it.
    const std::string unknown =
        "; use synced (Orvel's own notes) or folder (files in the workspace's linked notes folder)";
    // One expectation per request. An empty error marks a request that should succeed, and then
    // body is what has to come back.
    struct Row {
        Json request;
        std::string body;   // of a reply that is ok
        std::string error;  // else
    };
    // Case is ignored, so "Plan" fits the stems of plan.md and PLAN.txt and is refused, while
    // "plan.md" fits one full name. A source is trimmed of blanks, tabs and the wide space U+3000
    // but not of a line break: "folder\n" is unknown and is quoted back with its break.
    const Row rows[] = {
        {{{"name", "Plan"}}, "", "'Plan' matches 'W/plan.md', 'W/PLAN.txt'; pass workspace, or the file's full name"},
        {{{"name", "plan.md"}}, "lower plan", ""},
        {{{"name", "PLAN"}, {"workspace", "w"}},
         "",
         "'PLAN' matches 'W/plan.md', 'W/PLAN.txt'; pass workspace, or the file's full name"},
        // The one file named in full wins over the one that only shares its stem.
        {{{"name", "TODO"}}, "bare todo", ""},
        {{{"name", "x"}}, "", "'x' is both a synced note and a file in W's notes folder; pass source synced or folder"},
        {{{"name", "x"}, {"source", "synced"}}, "x synced", ""},
        {{{"name", "x"}, {"source", "folder"}}, "x on disk", ""},
        {{{"name", "x"}, {"source", " Folder "}}, "x on disk", ""},
        {{{"name", "x"}, {"source", "\tSYNCED\u3000"}}, "x synced", ""},
        {{{"name", "x"}, {"source", "folder\n"}}, "", "unknown source \"folder\n\"" + unknown},
        {{{"name", "x"}, {"source", "x"}}, "", "unknown source \"x\"" + unknown},
        {{{"name", "missing"}, {"source", "folder"}},
         "",
         "no file named 'missing' in a linked notes folder; see note.list"},
        {{{"name", "missing"}}, "", "no note titled 'missing'; see note.list"},
    };
    for (const Row& row : rows) {
        Json request = row.request;
        // Added to a copy, so that the rows list just what differs between the requests.
        request["cmd"] = "note.get";
        const Json reply = send(request);
        if (row.error.empty()) {
            EXPECT_EQ(reply.value("body", ""), row.body) << request.dump() << reply.dump();
        } else {
            EXPECT_EQ(reply.value("error", ""), row.error) << request.dump();
        }
    }
    // A read never makes the file it did not find.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/missing.md")));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/missing")));

    // With its extension the name fits the file alone, so no source is needed, unlike the bare "x"
    // that also names the synced note.
    const Json file = send({{"cmd", "note.get"}, {"name", "x.md"}});
    EXPECT_EQ(file.value("source", ""), "folder");
    EXPECT_EQ(file.value("path", ""), QString(folder + QStringLiteral("/x.md")).toStdString());
    // note.set reaches the same kinds by the same rules.
    EXPECT_EQ(error({{"cmd", "note.set"}, {"name", "x"}, {"body", "new"}}),
              "'x' is both a synced note and a file in W's notes folder; pass source synced or folder");
    // The fallback true is the wrong answer on purpose: a reply without the created field, such as
    // an error, fails instead of passing.
    EXPECT_EQ(
        send({{"cmd", "note.set"}, {"name", "x"}, {"source", "folder"}, {"body", "disk 2"}}).value("created", true),
        false);
    EXPECT_EQ(bytesOf(folder + QStringLiteral("/x.md")), QByteArray("disk 2"));
    // Writing to the file must leave the synced note of the same name as it was.
    EXPECT_EQ(notesTitled(QStringLiteral("x")).first()->body(), QStringLiteral("x synced"));
}

TEST_F(NoteVerbsTest, NewFolderFilesGoToTheOneLinkedFolder) {
    const std::string several = "several workspaces have a notes folder ('A', 'B'); pass workspace to say which";
    EXPECT_EQ(error({{"cmd", "note.set"}, {"name", "n"}, {"source", "folder"}, {"body", ""}, {"workspace", "W"}}),
              "workspace 'W' has no notes folder linked; the person links one in its Notes pane");
    EXPECT_EQ(error({{"cmd", "note.set"}, {"name", "n"}, {"source", "folder"}, {"body", ""}}),
              "no workspace has a notes folder linked; the person links one in the workspace's Notes pane");

    // Written into but not listed: the listing fails, and the folder still takes a new file.
    const QString dropBox = folderAt(QStringLiteral("drop-box"));
    linked(QStringLiteral("B"), dropBox);
    // Mode 0333 grants writing and entering but not reading: a file can be created inside, while
    // the names in the folder cannot be listed.
    ASSERT_EQ(::chmod(QFile::encodeName(dropBox).constData(), 0333), 0);
    ASSERT_FALSE(context->save());
    {
        // The capabilities belong to a thread, so they must be lowered on the one that runs the
        // verb and not on this one. The hook does that, and it is changed under the mutex.
        QMutexLocker hold(&asMutex_);
        around_ = withoutFileOverride;
    }
    const Json listing = send({{"cmd", "note.list"}});
    // A folder that cannot be read does not fail the whole listing; its own row carries the
    // problem.
    EXPECT_TRUE(listing["folders"][0].contains("problem")) << listing.dump();
    const Json made = send({{"cmd", "note.set"}, {"name", "inbox"}, {"source", "folder"}, {"body", "dropped"}});
    {
        // Taken out again before the later requests, which need no changed capabilities.
        QMutexLocker hold(&asMutex_);
        around_ = nullptr;
    }
    ::chmod(QFile::encodeName(dropBox).constData(), 0755);
    EXPECT_EQ(made.value("created", false), true) << made.dump();
    // A new file named without an extension gets .md, and the reply gives the full file name.
    EXPECT_EQ(made.value("title", ""), "inbox.md");
    EXPECT_EQ(bytesOf(dropBox + QStringLiteral("/inbox.md")), QByteArray("dropped"));

    // With a second linked folder the target is no longer clear, so the same request that worked
    // for one folder is now refused.
    linked(QStringLiteral("A"), folderAt(QStringLiteral("notes-a")));
    ASSERT_FALSE(context->save());
    EXPECT_EQ(error({{"cmd", "note.set"}, {"name", "n"}, {"source", "folder"}, {"body", ""}}), several);
    // A blank workspace counts as none given, so it does not settle which folder is meant.
    EXPECT_EQ(error({{"cmd", "note.set"}, {"name", "n"}, {"source", "folder"}, {"body", ""}, {"workspace", " \t"}}),
              several);
    EXPECT_EQ(send({{"cmd", "note.set"}, {"name", "n"}, {"source", "folder"}, {"body", "a"}, {"workspace", "a"}})
                  .value("path", ""),
              QString(home_ + QStringLiteral("/notes-a/n.md")).toStdString());
    // Without source folder a name no file matches is a synced note.
    EXPECT_EQ(send({{"cmd", "note.set"}, {"name", "elsewhere"}, {"body", "s"}}).value("source", ""), "synced");
}

TEST_F(NoteVerbsTest, SyncedWritesByTheirRules) {
    EXPECT_EQ(error({{"cmd", "note.set"}, {"name", "n"}, {"body", "t"}}),
              "there are no workspaces yet; create one with workspace.create");
    // The order of creation matters: First is neither the first by name nor the default, so the
    // reply shows which rule placed the note.
    Workspace* first = workspace(QStringLiteral("First"));
    Workspace* a = workspace(QStringLiteral("A"));
    Workspace* b = workspace(QStringLiteral("B"));
    ASSERT_FALSE(context->save());

    // A new note goes to the named workspace, else the default one, else the first fetched.
    Json reply = send({{"cmd", "note.set"}, {"name", " todo "}, {"append", true}, {"body", "one"}});
    EXPECT_EQ(reply.dump(),
              R"({"bytes":3,"created":true,"ok":true,"source":"synced","title":"todo","workspace":"First"})");
    b->setIsDefault(true);
    ASSERT_FALSE(context->save());
    EXPECT_EQ(send({{"cmd", "note.set"}, {"name", "other"}, {"body", ""}}).value("workspace", ""), "B");
    EXPECT_EQ(send({{"cmd", "note.set"}, {"name", "third"}, {"body", ""}, {"workspace", "a"}}).value("workspace", ""),
              "A");
    // The message lists the workspaces by name, not in the order they were created, which was
    // First, A, B.
    EXPECT_EQ(
        error({{"cmd", "note.set"}, {"name", "fourth"}, {"body", ""}, {"workspace", "Zed"}}),
        "no workspace named 'Zed'; existing workspaces are 'A', 'B', 'First'. Create it first with workspace.create if "
        "that is what you meant.");

    // The pointer is kept so that the later checks read the same record and show that it was
    // changed in place and not replaced.
    WorkspaceNote* todo = notesTitled(QStringLiteral("todo")).value(0);
    ASSERT_TRUE(todo);
    EXPECT_EQ(todo->workspace(), first);
    // Appending puts a line break between the old and the new text. For an empty body the break is
    // left out, which is why "only" gives 4 bytes further down.
    EXPECT_EQ(send({{"cmd", "note.set"}, {"name", "TODO"}, {"append", true}, {"body", "two"}}).value("created", true),
              false);
    EXPECT_EQ(todo->body(), QStringLiteral("one\ntwo"));
    // The fallback -1 keeps a missing field from passing for the expected 0.
    EXPECT_EQ(send({{"cmd", "note.set"}, {"name", "todo"}, {"body", ""}}).value("bytes", -1), 0);
    EXPECT_EQ(todo->body(), QString());
    EXPECT_EQ(send({{"cmd", "note.set"}, {"name", "todo"}, {"append", true}, {"body", "only"}}).value("bytes", -1), 4);
    EXPECT_EQ(todo->body(), QStringLiteral("only"));

    // 262,144 bytes fit; one more does not, and no note is made for it.
    const std::string full(262'144 - 2, 'x');
    // 262,142 letters and a two-byte é give exactly 262,144 bytes but 262,143 characters, so this
    // would not sit on the limit if characters were counted.
    EXPECT_EQ(send({{"cmd", "note.set"}, {"name", "big"}, {"body", full + "\u00e9"}}).value("bytes", 0), 262'144);
    // One byte over, 262,145, is still shown as 256 KB in whole units, so the message names the
    // same size twice.
    EXPECT_EQ(error({{"cmd", "note.set"}, {"name", "bigger"}, {"body", full + "x\u00e9"}}),
              "a note holds at most 256 KB; this would make 'bigger' 256 KB. Nothing was changed.");
    EXPECT_TRUE(notesTitled(QStringLiteral("bigger")).isEmpty());
    // The limit applies to the result of an append and not to the text sent: the full note, a line
    // break and "y" would come to 262,146 bytes.
    EXPECT_EQ(error({{"cmd", "note.set"}, {"name", "big"}, {"append", true}, {"body", "y"}}),
              "a note holds at most 256 KB; this would make 'big' 256 KB. Nothing was changed.");

    note(QStringLiteral("x"), QStringLiteral("in a"), a);
    // The stored title "X " equals "x" once trimmed and with case ignored, so the two notes clash
    // although their titles differ as stored.
    note(QStringLiteral("X "), QStringLiteral("in b"), b);
    ASSERT_FALSE(context->save());
    const std::string twice = "'x' is a note in 'A', 'B'; pass workspace to say which";
    EXPECT_EQ(error({{"cmd", "note.get"}, {"name", "x"}}), twice);
    EXPECT_EQ(error({{"cmd", "note.set"}, {"name", "x"}, {"body", "?"}}), twice);
    EXPECT_EQ(send({{"cmd", "note.get"}, {"name", "x"}, {"workspace", "b"}}).value("body", ""), "in b");
}

TEST_F(NoteVerbsTest, RefusedWritersAndFailedSavesLeaveNothing) {
    Workspace* w = workspace(QStringLiteral("W"));
    WorkspaceNote* kept = note(QStringLiteral("kept"), QStringLiteral("old"), w);
    ASSERT_FALSE(context->save());
    // Kept for the end of the test, where a taken-back edit must also restore the time of the last
    // change.
    const QDateTime keptAt = kept->modifiedAt();

    // The two refusals differ by where the caller comes from. The mcp client is told how to ask
    // for the right with request.create, while the network client is pointed to the settings
    // alone.
    const std::string textA =
        "this client is not allowed to modify the library. Ask the person with request.create kind grant.library "
        "(orvel_request) and a reason, then poll request.list for their answer; they can also turn on adding to the "
        "library in Settings > Automation.";
    const std::string textB =
        "this client is not allowed to modify the library. The person can allow it for this device in Settings > Automation.";
    EXPECT_EQ(error({{"cmd", "note.set"}, {"name", "kept"}, {"body", "x"}},
                    caller(QStringLiteral("mcp:bot"), AgentSource::mcp, false, false)),
              textA);
    EXPECT_EQ(error({{"cmd", "note.set"}, {"name", "new"}, {"body", "x"}},
                    caller(QStringLiteral("net"), AgentSource::network, false, false)),
              textB);
    // The refusal has to come before a change is made, so the existing note keeps its text and no
    // new one appears.
    EXPECT_EQ(kept->body(), QStringLiteral("old"));
    EXPECT_TRUE(notesTitled(QStringLiteral("new")).isEmpty());
    // Reading needs no right.
    EXPECT_EQ(
        send({{"cmd", "note.get"}, {"name", "kept"}}, caller(QStringLiteral("net"), AgentSource::network, true, false))
            .value("body", ""),
        "old");

    // Another process holds the store's write lock; the person's own unsaved rename stays.
    w->setName(QStringLiteral("W, renamed in an open sheet"));
    {
        // BEGIN IMMEDIATE takes SQLite's write lock at once and not at the first write, so the
        // verbs' saves fail for as long as cli holds it.
        orveltest::LockingCli cli(storePath_, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        // Without the lock the saves would succeed and the checks below would test nothing.
        ASSERT_TRUE(cli.held);
        // One request makes a note and the other edits one, since each has something different to
        // take back: a new record, or an old text and time.
        for (const Json& request : {Json{{"cmd", "note.set"}, {"name", "fresh"}, {"body", "x"}},
                                    Json{{"cmd", "note.set"}, {"name", "kept"}, {"body", "changed"}}}) {
            const std::string text = error(request);
            // Searching backwards from position 0 can match just at the start, so this tests the
            // prefix; the reason after it is left open.
            EXPECT_EQ(text.rfind("could not save: ", 0), 0u) << request.dump() << text;
        }
    }
    EXPECT_TRUE(notesTitled(QStringLiteral("fresh")).isEmpty());
    // The new note must also leave the workspace's own list, so that just "kept" remains there.
    EXPECT_TRUE(w->notes().size() == 1);
    EXPECT_EQ(kept->body(), QStringLiteral("old"));
    EXPECT_EQ(kept->modifiedAt(), keptAt);
    EXPECT_EQ(w->name(), QStringLiteral("W, renamed in an open sheet"));
    // The rename was not saved, so the context still has a change waiting. Undoing by dropping all
    // unsaved changes would lose it, and this line with the one above would fail.
    EXPECT_TRUE(context->hasChanges());
}

}  // namespace

// Notes-folder files are this computer's disk: a client elsewhere lists, reads and writes synced
// notes alone, and naming the folder is refused before the folder is looked at.
TEST_F(NoteVerbsTest, ClientsElsewhereReachSyncedNotesOnly) {
    const QString folder = folderAt(QStringLiteral("notes-far"));
    Workspace* w = linked(QStringLiteral("W"), folder);
    writeFile(folder + QStringLiteral("/disk.md"), "on disk");
    writeFile(folder + QStringLiteral("/x.md"), "x on disk");
    note(QStringLiteral("x"), QStringLiteral("x synced"), w);
    ASSERT_FALSE(context->save());
    // Both rights are switched on, so a refusal below comes from the caller being elsewhere and
    // not from a missing permission.
    const ControlCaller far = caller(QStringLiteral("net"), AgentSource::network, true, true);
    const std::string refusal = " with source folder reads this computer's disk, which is for clients on this "
                                "computer; synced notes are open to you";

    // The folder is linked, yet it is not listed, not even with its path; the one row left is the
    // synced note.
    const Json listed = send({{"cmd", "note.list"}}, far);
    EXPECT_EQ(listed.at("folders"), Json::array()) << listed.dump();
    EXPECT_EQ(listed.at("notes").size(), 1u) << listed.dump();
    // On this computer the bare "x" would be refused as both a note and a file. For this caller
    // the file does not count, so the name is clear.
    EXPECT_EQ(send({{"cmd", "note.get"}, {"name", "x"}}, far).value("body", ""), "x synced");
    // The answer is the same as for a name that does not exist, so it does not reveal that a file
    // is there.
    EXPECT_EQ(error({{"cmd", "note.get"}, {"name", "disk.md"}}, far), "no note titled 'disk.md'; see note.list");
    // The source is trimmed and its case folded before the check, so another spelling of folder
    // does not get round the refusal.
    EXPECT_EQ(error({{"cmd", "note.get"}, {"name", "x"}, {"source", " Folder "}}, far), "note.get" + refusal);
    EXPECT_EQ(error({{"cmd", "note.set"}, {"name", "disk.md"}, {"body", "y"}, {"source", "folder"}}, far),
              "note.set" + refusal);
    // Shows that the refused note.set did not touch the file.
    EXPECT_EQ(bytesOf(folder + QStringLiteral("/disk.md")), QByteArray("on disk"));
    // The same names on this computer reach the folder.
    EXPECT_EQ(send({{"cmd", "note.get"}, {"name", "disk.md"}}).value("body", ""), "on disk");
}

}  // namespace note_verbs_test

#include "automation/verbs/library/FolderNotes.h"
#include "automation/verbs/library/NotesPaneLink.h"
#include "editor/document/EditorDocument.h"
#include "library/records/Workspace.h"
#include "shell/UIState.h"
#include "workspace/WorkspaceNotesModel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QtConcurrent>

#include <sys/stat.h>
#include <unistd.h>

namespace folder_notes_test {

using Json = nlohmann::ordered_json;

Json parsed(const QByteArray& reply) { return Json::parse(reply.toStdString()); }
// Folds success and failure into one string, so a single comparison checks both. A reply without
// "ok" counts as failed, and a failure without an error text gives an empty string, which cannot
// be mistaken for "(ok)".
std::string errorOf(const QByteArray& reply) {
    const Json j = parsed(reply);
    return j.value("ok", false) ? std::string("(ok)") : j.value("error", std::string());
}

// A pane link the test sets: unsaved edits for one path, and the reloads asked for.
class HeldPane : public NotesPaneLink {
public:
    // Compared as an exact string, so it must be spelled the way the fixture's path() spells it.
    // While empty it matches none of the test files.
    QString dirtyPath;
    // Kept in the order asked, so a test can check both which files were reloaded and that a
    // refused write asked for nothing.
    QStringList reloads;
    bool hasUnsavedEdits(const QString& path, const QUuid&) const override { return path == dirtyPath; }
    void reload(const QString& path, const QUuid&) override { reloads << path; }
};

class FolderNotesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The notes folder sits one level below the temporary directory. That leaves room for
        // files that are outside the folder yet still removed with the directory.
        root = QDir(dir.path()).filePath(QStringLiteral("notes"));
        QDir().mkpath(root);
        // The workspace name "W" turns up in the expected error texts, so changing it here breaks
        // those comparisons.
        folder = {QUuid::createUuid(), QStringLiteral("W"), root};
        pane = std::make_shared<HeldPane>();
        // The fixture keeps its own pointer to the installed pane, which lets a test change
        // dirtyPath or read reloads after the link is in place.
        NotesPaneLink::install(pane);
    }
    // Without this the next code to ask for the link would still reach this test's pane.
    void TearDown() override { NotesPaneLink::install(nullptr); }

    QString path(const QString& relative) const { return root + QLatin1Char('/') + relative; }
    // Makes parent folders as needed and replaces old content. The file is closed on return, so
    // later reads see the bytes. A failed ASSERT here leaves only this helper, not the calling
    // test.
    void write(const QString& relative, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path(relative)).path());
        QFile f(path(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // The marker text keeps a file that cannot be opened apart from one that is empty.
    QByteArray bytesOf(const QString& file) const {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    }
    // Builds by hand the match that a lookup would supply. The size is taken at the moment of the
    // call, so a match made before a file is changed or removed keeps the old size.
    FolderNoteMatch match(const QString& relative) const {
        NotesFolderFile f;
        f.url = QUrl::fromLocalFile(path(relative));
        f.relativePath = relative;
        f.size = QFileInfo(path(relative)).size();
        return {folder.workspaceID, folder.workspace, root, f};
    }

    QTemporaryDir dir;
    QString root;
    LinkedNoteFolder folder;
    std::shared_ptr<HeldPane> pane;
};

TEST_F(FolderNotesTest, LinkedFoldersAndTheMissingOnesProblem) {
    Workspace empty(QUuid::createUuid(), QStringLiteral("Empty"), false, 0);
    // An empty path and, in the next workspace, a path never set both mean no linked folder: four
    // workspaces go in and two come out.
    empty.setNotesFolderPath(QString());
    Workspace none(QUuid::createUuid(), QStringLiteral("None"), false, 0);
    Workspace b(QUuid::createUuid(), QStringLiteral("b"), false, 0);
    // The extra "/./" has to be cleaned away, since the root is later compared with the plain
    // spelling.
    b.setNotesFolderPath(root + QStringLiteral("/./"));
    Workspace a(QUuid::createUuid(), QStringLiteral("A"), false, 0);
    // A path that does not exist still counts as linked; the problem is reported by the folder's
    // entry instead of the folder being dropped.
    a.setNotesFolderPath(dir.path() + QStringLiteral("/gone"));
    const auto linked = FolderNotes::linkedNoteFolders({&empty, &none, &b, &a}, QString());
    ASSERT_EQ(linked.size(), 2u);
    // b was passed before A, so the result does not simply keep the order of the arguments.
    EXPECT_EQ(linked[0].workspace, QStringLiteral("A"));
    EXPECT_EQ(linked[1].root, root);
    // The name filter ignores surrounding white space and letter case: "  B \n" finds the
    // workspace "b".
    EXPECT_EQ(FolderNotes::linkedNoteFolders({&empty, &b, &a}, QStringLiteral("  B \n")).size(), 1u);

    // folderEntry returns the folder's own entry and adds one row per file here. A folder with a
    // problem adds no rows and carries no "files" count.
    std::vector<Json> rows;
    const Json entry = FolderNotes::folderEntry(linked[0], rows);
    EXPECT_EQ(entry.value("problem", std::string()), "The notes folder is not on this computer at that path.");
    EXPECT_FALSE(entry.contains("files"));
    EXPECT_TRUE(rows.empty());

    // The zero bytes in this content are what the read at the end of the test names when it
    // refuses the file.
    write(QStringLiteral("x.png"), QByteArray::fromHex("89504e470d0a1a0a0000000d49484452"));
    write(QStringLiteral("plan.md"), "plan");
    const Json listed = FolderNotes::folderEntry(linked[1], rows);
    EXPECT_EQ(listed.value("files", 0), 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["title"], "plan.md");
    // A plain text note carries no "kind" key at all, while the image row does.
    EXPECT_FALSE(rows[0].contains("kind"));
    EXPECT_EQ(rows[1]["kind"], "image");
    EXPECT_EQ(errorOf(FolderNotes::readFolderNote(match(QStringLiteral("x.png")))),
              "'x.png' is not a text file. It contains NUL bytes, which means it is binary data rather than text.");
}

TEST_F(FolderNotesTest, ReadingBySizeEncodingAndKind) {
    // Exactly 1024 * 1024 bytes, the largest size that is still read. The next file is one byte
    // longer and is refused.
    write(QStringLiteral("plan.md"), QByteArray(1'048'576, 'a'));
    write(QStringLiteral("big.md"), QByteArray(1'048'577, 'a'));
    // A lone 0xE9 at the end is not valid UTF-8, so the text is taken as Windows-1252 and the body
    // comes back with the two-byte UTF-8 form of the letter.
    write(QStringLiteral("latin.md"), "caf\xe9");
    // The length 4 is needed because the text holds zero bytes; without it the array would end
    // after "h". With the byte order mark in front, those zeros do not make the file binary.
    write(QStringLiteral("wide.md"), QByteArray::fromHex("fffe") + QByteArray("h\0i\0", 4));
    EXPECT_EQ(parsed(FolderNotes::readFolderNote(match(QStringLiteral("plan.md"))))["body"].get<std::string>().size(),
              1'048'576u);
    // The size shown is in whole KB: 1,048,577 / 1024 is just over 1024 and is cut to 1024, so
    // both numbers in the message are the same.
    EXPECT_EQ(errorOf(FolderNotes::readFolderNote(match(QStringLiteral("big.md")))),
              "'big.md' is 1024 KB; notes are read up to 1024 KB");
    const Json latin = parsed(FolderNotes::readFolderNote(match(QStringLiteral("latin.md"))));
    EXPECT_EQ(latin["body"], "caf\xc3\xa9");
    EXPECT_EQ(latin["encoding"], "Windows-1252");
    EXPECT_EQ(parsed(FolderNotes::readFolderNote(match(QStringLiteral("wide.md"))))["encoding"], "UTF-16 LE");

    // Adding UTF-8 text to bytes in another encoding would leave one file in two encodings, so
    // appending is refused.
    EXPECT_EQ(errorOf(FolderNotes::writeFolderNote(match(QStringLiteral("latin.md")), QStringLiteral("more"), true)),
              "Orvel will not add to 'latin.md': it is Windows-1252 text, and Orvel only adds to UTF-8 files (note.get "
              "still reads it). Nothing was changed.");
    EXPECT_EQ(errorOf(FolderNotes::writeFolderNote(match(QStringLiteral("wide.md")), QStringLiteral("more"), true)),
              "Orvel will not add to 'wide.md': it is UTF-16 LE text, and Orvel only adds to UTF-8 files (note.get "
              "still reads it). Nothing was changed.");
    // Replacing has no old bytes to mix with, so the same file is accepted and becomes UTF-8: four
    // bytes before, five after.
    EXPECT_EQ(
        errorOf(FolderNotes::writeFolderNote(match(QStringLiteral("latin.md")), QStringLiteral("caf\u00e9"), false)),
        "(ok)");
    EXPECT_EQ(bytesOf(path(QStringLiteral("latin.md"))), QByteArray("caf\xc3\xa9"));

    // A FIFO answers at once instead of waiting for a writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("pipe.md"))).constData(), 0600), 0);
    // A read that opened the pipe in blocking mode would hang the test at this point rather than
    // fail it.
    EXPECT_EQ(errorOf(FolderNotes::readFolderNote(match(QStringLiteral("pipe.md")))),
              "could not read 'pipe.md' in W's notes folder");
}

TEST_F(FolderNotesTest, AppendingReplacingAndTheModeKept) {
    // The two starting contents show the joining rule: nothing is put before text added to an
    // empty file, while "a", which has no line end, gets one first.
    write(QStringLiteral("empty.md"), "");
    write(QStringLiteral("a.md"), "a");
    EXPECT_EQ(errorOf(FolderNotes::writeFolderNote(match(QStringLiteral("empty.md")), QStringLiteral("body"), true)),
              "(ok)");
    EXPECT_EQ(bytesOf(path(QStringLiteral("empty.md"))), QByteArray("body"));
    const Json appended =
        parsed(FolderNotes::writeFolderNote(match(QStringLiteral("a.md")), QStringLiteral("body"), true));
    // The size of the whole file after the write, not of the added text: 1 for "a", 1 for the line
    // break and 4 for "body".
    EXPECT_EQ(appended["bytes"], 6);
    EXPECT_EQ(appended["created"], false);
    EXPECT_EQ(bytesOf(path(QStringLiteral("a.md"))), QByteArray("a\nbody"));
    EXPECT_EQ(pane->reloads, QStringList({path(QStringLiteral("empty.md")), path(QStringLiteral("a.md"))}));

    write(QStringLiteral("mode.md"), "old");
    // A write that put a new file in place of the old one without carrying the mode over would
    // show up against this setting.
    ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("mode.md"))).constData(), 0640), 0);
    EXPECT_EQ(errorOf(FolderNotes::writeFolderNote(match(QStringLiteral("mode.md")), QStringLiteral("new"), false)),
              "(ok)");
    // lstat looks at the name itself and does not follow a link, so this also proves that a
    // regular file is still there.
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(path(QStringLiteral("mode.md"))).constData(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(bytesOf(path(QStringLiteral("mode.md"))), QByteArray("new"));
    // The three are empty.md, a.md and mode.md. Hidden files are counted too, so a temporary file
    // left behind by a write would be noticed.
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden).size(), 3);

    // One byte over the limit is refused, again shown as 1024 KB. The next call, with 1025 * 1024
    // characters, shows that the number comes from the size the file would have had.
    EXPECT_EQ(errorOf(FolderNotes::writeFolderNote(match(QStringLiteral("mode.md")),
                                                   QString(1'048'577, QLatin1Char('x')), false)),
              "a notes-folder file is written up to 1024 KB; this would make 'mode.md' 1024 KB. Nothing was changed.");
    EXPECT_EQ(errorOf(FolderNotes::writeFolderNote(match(QStringLiteral("mode.md")),
                                                   QString(1025 * 1024, QLatin1Char('x')), false)),
              "a notes-folder file is written up to 1024 KB; this would make 'mode.md' 1025 KB. Nothing was changed.");
    EXPECT_EQ(bytesOf(path(QStringLiteral("mode.md"))), QByteArray("new"));
    // A file gone meanwhile is a failed write, not a new file.
    const FolderNoteMatch gone = match(QStringLiteral("mode.md"));
    // The match was made while the file existed, so the write starts from a file that is no longer
    // there.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("mode.md"))));
    EXPECT_NE(errorOf(FolderNotes::writeFolderNote(gone, QStringLiteral("x"), false)), "(ok)");
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("mode.md"))));
}

TEST_F(FolderNotesTest, UnsavedEditsInThePaneRefuseTheWrite) {
    write(QStringLiteral("plan.md"), "mine");
    pane->dirtyPath = path(QStringLiteral("plan.md"));
    EXPECT_EQ(errorOf(FolderNotes::writeFolderNote(match(QStringLiteral("plan.md")), QStringLiteral("theirs"), false)),
              "'plan.md' has unsaved changes in Orvel's Notes pane; the person has to save or discard them first. "
              "Nothing was changed.");
    EXPECT_EQ(bytesOf(path(QStringLiteral("plan.md"))), QByteArray("mine"));
    pane->dirtyPath.clear();
    EXPECT_EQ(errorOf(FolderNotes::writeFolderNote(match(QStringLiteral("plan.md")), QStringLiteral("theirs"), false)),
              "(ok)");
    // A single entry after two calls: the refused write asked for no reload.
    EXPECT_EQ(pane->reloads, QStringList{path(QStringLiteral("plan.md"))});
}

// The window's link over a real notes model, asked from a worker as a verb asks: edits unsaved in
// the pane refuse the write; once they are saved there the write goes through, and the pane's
// document shows it after the queued reload.
TEST_F(FolderNotesTest, TheRealNotesPaneGuardsItsEditsAndShowsTheWrite) {
    write(QStringLiteral("plan.md"), "mine\n");
    UIState ui;
    // Takes the place of the pane installed by SetUp, so dirtyPath and reloads play no part in
    // this test.
    NotesPaneLink::install(NotesPaneLink::overWindow(&ui));
    // Waits with qWaitFor because that keeps handling this thread's events. Calling result() at
    // once would block the thread, and work queued to it could not run.
    const auto writeFromWorker = [&](const QString& body) {
        QFuture<QByteArray> reply = QtConcurrent::run(
            [&, body] { return FolderNotes::writeFolderNote(match(QStringLiteral("plan.md")), body, false); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply.isFinished(); }, 5000));
        return errorOf(reply.result());
    };

    // A pane never opened: the write goes through and no notes model is made by asking.
    EXPECT_EQ(writeFromWorker(QStringLiteral("first\n")), "(ok)");
    // Has to be checked before the next call, which does bring a model into being.
    EXPECT_EQ(ui.existingWorkspaceNotesModel(folder.workspaceID), nullptr);

    auto* notes = qobject_cast<WorkspaceNotesModel*>(ui.workspaceNotesModel(folder.workspaceID));
    ASSERT_TRUE(notes);
    bool listed = false;
    // The listing finishes later and reports through the callback; the file is selected only once
    // it is known to the model.
    notes->reload(root, [&] { listed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed; }, 5000));
    notes->select(WorkspaceNotesModel::Item::forFile(path(QStringLiteral("plan.md"))));
    const std::shared_ptr<EditorDocument> document = notes->selectedDocument();
    ASSERT_TRUE(document);
    // Loading is asynchronous as well. Typing before the document is ready would mix the edit with
    // the load.
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->loadState().kind == DocumentLoadState::Kind::ready; }, 5000));
    EXPECT_EQ(document->text(), QStringLiteral("first\n"));
    // A new cursor stands at position 0, so the typed text goes in front and the document reads
    // "typed first".
    QTextCursor(document->storage()).insertText(QStringLiteral("typed "));
    document->setDirty(true);

    EXPECT_EQ(writeFromWorker(QStringLiteral("theirs\n")),
              "'plan.md' has unsaved changes in Orvel's Notes pane; the person has to save or discard them first. "
              "Nothing was changed.");
    EXPECT_EQ(bytesOf(path(QStringLiteral("plan.md"))), QByteArray("first\n"));

    QFuture<bool> saved = document->save(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved.isFinished(); }, 5000));
    ASSERT_TRUE(saved.result());
    // The clean state is the condition for the next write to be accepted, so the test stops here
    // if saving did not bring it about.
    ASSERT_FALSE(document->isDirty());
    EXPECT_EQ(bytesOf(path(QStringLiteral("plan.md"))), QByteArray("typed first\n"));

    EXPECT_EQ(writeFromWorker(QStringLiteral("theirs\n")), "(ok)");
    EXPECT_EQ(bytesOf(path(QStringLiteral("plan.md"))), QByteArray("theirs\n"));
    // The reply can arrive before the pane has reloaded, so the text is polled instead of compared
    // once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return document->text() == QStringLiteral("theirs\n"); }, 5000));
    // Showing new content must not count as an edit, or the pane would go on to refuse the next
    // write.
    EXPECT_FALSE(document->isDirty());
}

// A link inside the folder to a file elsewhere is neither read nor written, nor replaced by a
// plain file.
TEST_F(FolderNotesTest, LinksLeadingOutsideAreRefused) {
    const QString outside = QDir(dir.path()).filePath(QStringLiteral("secret"));
    {
        // The inner block closes the file, so its bytes are on disk before the link is followed.
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("key");
    }
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(path(QStringLiteral("leak.md"))).constData()),
              0);
    const std::string refused = "'leak.md' leads outside W's notes folder";
    EXPECT_EQ(errorOf(FolderNotes::readFolderNote(match(QStringLiteral("leak.md")))), refused);
    EXPECT_EQ(errorOf(FolderNotes::writeFolderNote(match(QStringLiteral("leak.md")), QStringLiteral("x"), false)),
              refused);
    // Appending is tried as well as replacing, because it has to read the old content first and
    // could follow the link on that way.
    EXPECT_EQ(errorOf(FolderNotes::writeFolderNote(match(QStringLiteral("leak.md")), QStringLiteral("x"), true)),
              refused);
    EXPECT_EQ(bytesOf(outside), QByteArray("key"));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("leak.md"))).isSymLink());

    QDir().mkpath(QDir(dir.path()).filePath(QStringLiteral("elsewhere")));
    // Here the link is a folder in the middle of the path. The name "link/new" is well formed, so
    // only resolving the parent folder shows that it leads out.
    ASSERT_EQ(::symlink(QFile::encodeName(QDir(dir.path()).filePath(QStringLiteral("elsewhere"))).constData(),
                        QFile::encodeName(path(QStringLiteral("link"))).constData()),
              0);
    EXPECT_EQ(errorOf(FolderNotes::createFolderNote(QStringLiteral("link/new"), folder, QStringLiteral("x"))),
              "'link/new' leads outside W's notes folder");
    EXPECT_TRUE(QDir(QDir(dir.path()).filePath(QStringLiteral("elsewhere"))).isEmpty());
}

TEST_F(FolderNotesTest, CreatingChecksTheNameAndNeverReplaces) {
    // The folder "sub" does not exist yet and is made on the way; the name has no extension and
    // gets ".md".
    const Json made =
        parsed(FolderNotes::createFolderNote(QStringLiteral("sub/idea"), folder, QStringLiteral("hello")));
    EXPECT_EQ(made.value("created", false), true);
    EXPECT_EQ(made["title"], "sub/idea.md");
    EXPECT_EQ(bytesOf(path(QStringLiteral("sub/idea.md"))), QByteArray("hello"));

    // One name for each rule: a leading dot, a colon, an empty last part, an empty middle part,
    // too many parts (five, each fine by itself), and a step upwards.
    for (const char* name : {".hidden", "a:b", "x/", "a//b", "a/b/c/d/e", "../up"}) {
        EXPECT_EQ(
            errorOf(FolderNotes::createFolderNote(QString::fromLatin1(name), folder, QStringLiteral("x"))),
            "'" + std::string(name) +
                "' is not a file name Orvel will create in a notes folder: no empty parts, no names starting with "
                "a dot, no ':' or '..'")
            << name;
    }
    // The refused names must leave nothing behind, not even the parent folders of "a/b/c/d/e".
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("sub")});

    write(QStringLiteral("plan.md"), "mine");
    // The check for an existing file is made with the extension added, so "plan" collides with
    // plan.md.
    EXPECT_EQ(errorOf(FolderNotes::createFolderNote(QStringLiteral("plan"), folder, QStringLiteral("x"))),
              "'plan' already exists in W's notes folder as plan.md; name it as note.list does");
    EXPECT_EQ(bytesOf(path(QStringLiteral("plan.md"))), QByteArray("mine"));

    // A missing root is an error. Creating a note makes subfolders but must not bring the notes
    // folder itself back.
    LinkedNoteFolder missing = folder;
    missing.root = dir.path() + QStringLiteral("/gone");
    EXPECT_EQ(errorOf(FolderNotes::createFolderNote(QStringLiteral("x"), missing, QStringLiteral("x"))),
              "W's notes folder is not on this computer at " + missing.root.toStdString());
}

}  // namespace folder_notes_test

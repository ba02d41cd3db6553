/*
 * Runs the folder section of the notes pane on temporary folders and a real store, with Work
 * supplying the functions the model lists and searches with. Fixture saves a workspace that has a
 * notes folder, and its show() builds the pane and waits for the first listing. Tests then read
 * the section back as row texts, or act through the pane and check the disk, the model and the
 * store. Listings reach the model through futures, so after a reread a test waits for the model
 * before it looks at rows.
 */
#include "editor/document/EditorDocument.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "library/store/ModelContext.h"
#include "security/GrantedFoldersStore.h"
#include "support/StoreLocks.h"
#include "workspace/WorkspaceNotesModel.h"
#include "workspace/ui/NotesFolderSection.h"
#include "workspace/ui/WorkspaceNotesPane.h"
#include "workspace/ui/WorkspaceNotesPaneTesting.h"
#include "../library/store_support.h"

#include "SettledDocuments.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPromise>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

namespace notes_folder_section_test {

// Upper bound for each wait; qWaitFor returns as soon as its condition holds.
constexpr int waitMs = 5000;

// Missing parent folders are made first, so a path such as "a/b/c.md" needs no setup. An existing
// file loses its old content.
void write(const QString& path, const QByteArray& bytes = {}) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(path);
    f.write(bytes);
}

// Only describes a file and puts nothing on the disk, so it suits listings that a test hands to
// the model itself.
NotesFolderFile fileAt(const QString& root, const QString& relative) {
    NotesFolderFile f;
    f.url = QUrl::fromLocalFile(root + "/" + relative);
    f.relativePath = relative;
    f.size = 1;
    return f;
}

// Listings from the disk, or the one the test sets, or held back until the test answers.
struct Work {
    // While set, it answers for whatever folder is asked, without a look at the disk. hold comes
    // before it: with both set, the listing is held.
    std::optional<WorkspaceNotesModel::ListResult> fixed;
    bool hold = false;
    // One entry for each held request, the newest at the back. The test answers with addResult()
    // and then finish(). They are shared pointers because a QPromise cannot be copied and the test
    // has to reach it after the lister has returned.
    std::vector<std::shared_ptr<QPromise<WorkspaceNotesModel::ListResult>>> held;
    // Counts each request, held ones included, so a test can show that an action started no
    // listing.
    int listings = 0;

    // The returned function keeps a pointer to this Work, which therefore has to stay in place and
    // outlive the model that calls it.
    WorkspaceNotesModel::Lister lister() {
        return [this](const QString& path) {
            ++listings;
            auto promise = std::make_shared<QPromise<WorkspaceNotesModel::ListResult>>();
            promise->start();
            if (hold) {
                held.push_back(promise);
                return promise->future();
            }
            // In both branches below the result is ready before the function returns, so the model
            // receives a future that is already finished. The disk is read on the calling thread.
            if (fixed) {
                promise->addResult(*fixed);
            } else {
                auto result = NotesFolder::list(QUrl::fromLocalFile(path));
                if (auto* l = std::get_if<NotesFolder::Listing>(&result))
                    promise->addResult(*l);
                else
                    promise->addResult(std::get<NotesFolder::Problem>(result));
            }
            promise->finish();
            return promise->future();
        };
    }
    static WorkspaceNotesModel::Searcher searcher() {
        return [](const QString& needle, std::vector<NotesFolderFile> files) {
            // The promise is local, but the future shares its state, so the result outlives this
            // call.
            QPromise<QSet<QString>> promise;
            promise.start();
            promise.addResult(NotesFolder::filesContaining(needle, files));
            promise.finish();
            return promise.future();
        };
    }
};

// Members are destroyed in reverse order, and the order here relies on that: the model goes before
// work, whose lister it calls, and before the container. settled is first and so goes last,
// waiting for documents still loading once the pane and the model that opened them are gone.
struct Fixture {
    SettledDocuments settled;
    QTemporaryDir dir;
    QString project, folder, outside;
    QString file = storetest::tempStorePath(QStringLiteral("notes-section.store"));
    std::unique_ptr<ModelContainer> container = storetest::open(file, 200);
    ModelContext* context = container->mainContext();
    Workspace* workspace = nullptr;
    Work work;
    WorkspaceNotesModel model{work.lister(), Work::searcher()};
    std::unique_ptr<WorkspaceNotesPane> pane;

    // The workspace is saved at once, so a later hasChanges() tells only of what the test did.
    // outside.txt lies beside the project, not in it, and serves as the target of links that lead
    // out of the notes folder. The save is checked with EXPECT because a fatal ASSERT cannot be
    // used in a constructor.
    Fixture() {
        project = QDir::cleanPath(dir.path() + "/project");
        folder = project + "/notes";
        outside = QDir::cleanPath(dir.path() + "/outside.txt");
        QDir().mkpath(folder);
        write(outside, "keep me");
        workspace = new Workspace(QUuid::createUuid(), QStringLiteral("Site"), false, 0);
        workspace->setRootFolderPath(project);
        workspace->setNotesFolderPath(folder);
        context->insert(workspace);
        EXPECT_FALSE(context->save());
    }
    // The pane was given pointers to the workspace, the model and the context, so it goes before
    // them.
    ~Fixture() { pane.reset(); }
    // Builds the pane and waits for the first listing, unless that listing is held or there is no
    // folder, when the wait could only time out. Both conditions are needed: a model that has not
    // begun is not loading either, so isLoading() alone could end the wait too soon.
    WorkspaceNotesPane& show() {
        pane = std::make_unique<WorkspaceNotesPane>(workspace, &model, context, QString());
        pane->resize(900, 600);
        pane->show();
        if (!work.hold && workspace->notesFolderPath())
            EXPECT_TRUE(QTest::qWaitFor([&] { return model.listedFolderPath() && !model.isLoading(); }, waitMs));
        pane->rebuild();
        return *pane;
    }
    // The texts of the section's rows that are neither files nor groups, and its buttons.
    QStringList sectionTexts() {
        // Rebuilding first makes the rows match the model as it is now, so tests may change state
        // and ask for the texts straight away.
        pane->rebuild();
        QStringList out;
        const QModelIndex section = pane->sectionIndex("folder");
        for (int i = 0; i < pane->list()->model()->rowCount(section); ++i) {
            const QModelIndex index = pane->list()->model()->index(i, 0, section);
            const auto kind = WorkspaceNotesPane::RowKind(index.data(WorkspaceNotesPane::kindRole).toInt());
            if (kind == WorkspaceNotesPane::RowKind::status) out << index.data(WorkspaceNotesPane::textRole).toString();
            if (kind == WorkspaceNotesPane::RowKind::form)
                for (QPushButton* b : pane->rowWidget(index)->findChildren<QPushButton*>()) out << b->text();
            // The label goes to the front because the buttons were added before it: a problem form
            // reads as its message, then "Choose Another Folder…". A row whose widget is itself a
            // button is left to the next check; findChildren() does not return the widget it is
            // called on, so no button is listed twice.
            if (kind == WorkspaceNotesPane::RowKind::form && !qobject_cast<QPushButton*>(pane->rowWidget(index)))
                if (auto* text = pane->rowWidget(index)->findChild<QLabel*>()) out.prepend(text->text());
            if (auto* button = qobject_cast<QPushButton*>(pane->rowWidget(index))) out << button->text();
        }
        return out;
    }
    // Returns a copy, which stays usable after the file is gone or the folder is listed again. A
    // path that is not listed fails the test but still returns an empty file, so the test runs on.
    NotesFolderFile listed(const QString& relative) const {
        for (const NotesFolderFile& f : model.files())
            if (f.relativePath == relative) return f;
        ADD_FAILURE() << qPrintable(relative) << " is not listed";
        return {};
    }
    // The menu gets no parent, so the returned pointer is its only owner.
    std::unique_ptr<NotesFileMenu> menu(const QString& relative) {
        return std::unique_ptr<NotesFileMenu>(pane->fileMenu(folder + "/" + relative, nullptr));
    }
};

// The no-folder form suggests folders at the project's top whose names hold "note", in
// file-manager order, at most three; hidden entries and links are passed over.
TEST(NotesFolderSectionStates, SuggestionsWithoutAFolder) {
    Fixture f;
    // "Notes" and "meeting-notes" should be suggested. ".notes" is hidden, "Docs" lacks the word,
    // and the link made next has a fitting name but is a link.
    for (const char* name : {"Notes", "meeting-notes", ".notes", "Docs"}) QDir().mkpath(f.project + "/" + name);
    QFile::link(f.project + "/Docs", f.project + "/notes-link");
    // The fixture's own folder is called "notes" and would be suggested as well.
    QDir(f.folder).removeRecursively();
    f.workspace->setNotesFolderPath(std::nullopt);
    f.show();
    // The order ignores case, so "meeting-notes" comes before "Notes"; by character code the
    // capital N would be first.
    EXPECT_EQ(f.sectionTexts(),
              (QStringList{"Show a folder of your own text and Markdown files here. They stay where they are, on this "
                           "computer.",
                           QStringLiteral("Use \u201Cmeeting-notes\u201D"), QStringLiteral("Use \u201CNotes\u201D"),
                           QStringLiteral("Choose Folder\u2026")}));
    // Five folders now match. The first three in order fill the limit, so "meeting-notes" and
    // "Notes" drop out.
    for (const char* name : {"a-note", "b-notes", "c-note"}) QDir().mkpath(f.project + "/" + name);
    EXPECT_EQ(NotesFolderSection::notesFolderSuggestions(f.project),
              (QStringList{f.project + "/a-note", f.project + "/b-notes", f.project + "/c-note"}));
    // No project folder and one that does not exist both give an empty list.
    EXPECT_TRUE(NotesFolderSection::notesFolderSuggestions(std::nullopt).isEmpty());
    EXPECT_TRUE(NotesFolderSection::notesFolderSuggestions(f.project + "/absent").isEmpty());
    // Using one stores its clean path.
    f.pane->useNotesFolder(f.project + "/meeting-notes/");
    EXPECT_EQ(f.workspace->notesFolderPath(), f.project + "/meeting-notes");
    // useNotesFolder saves by itself, and with it the cleared path that this test had left
    // unsaved.
    EXPECT_FALSE(f.context->hasChanges());
}

// The problem of the current folder with "Choose Another Folder…"; the reading row only while
// nothing is listed; a problem of the folder chosen before is not shown for the new one.
TEST(NotesFolderSectionStates, ProblemsAndReading) {
    const struct {
        NotesFolder::Problem problem;
        const char* text;
    } problems[] = {
        {{NotesFolder::Problem::Case::missing, {}}, "The notes folder is not on this computer at that path."},
        {{NotesFolder::Problem::Case::notADirectory, {}}, "The notes folder path is a file, not a folder."},
        {{NotesFolder::Problem::Case::unreadable, "the folder could not be opened"},
         "Orvel can't read the notes folder: the folder could not be opened"},
    };
    for (const auto& c : problems) {
        SCOPED_TRACE(c.text);
        // Each problem gets its own fixture, so no listing or row of the last one carries over.
        Fixture f;
        f.work.fixed = c.problem;
        f.show();
        EXPECT_EQ(f.sectionTexts(), (QStringList{c.text, QStringLiteral("Choose Another Folder\u2026")}));
    }
    Fixture f;
    // The first folder gets a problem, which must be gone from the section once another folder is
    // chosen.
    f.work.fixed = NotesFolder::Problem{NotesFolder::Problem::Case::missing, {}};
    f.show();
    f.work.fixed.reset();
    // Set before the path changes, since the new folder is listed as a result. Held, that request
    // keeps the model in the reading state for as long as the test needs it.
    f.work.hold = true;
    const QString other = QDir::cleanPath(f.dir.path() + "/other");
    QDir().mkpath(other);
    f.workspace->setNotesFolderPath(other);
    EXPECT_EQ(f.sectionTexts(), QStringList{QStringLiteral("Reading other\u2026")});
    // A listing in, then a reload of the same folder: its files stay, with no reading row.
    NotesFolder::Listing listing;
    listing.files = {fileAt(other, "x.md")};
    // The newest request is the one for "other", so this is the answer the model is waiting for.
    // x.md need not exist on the disk.
    f.work.held.back()->addResult(listing);
    f.work.held.back()->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model.files().size() == 1; }, waitMs));
    // This request is held as well and never answered, so isLoading() stays true for the checks
    // that follow.
    f.pane->rereadNotesFolder(other);
    EXPECT_TRUE(f.model.isLoading());
    EXPECT_EQ(f.sectionTexts(), QStringList{});
    EXPECT_EQ(f.pane->fileRowPaths(), QStringList{other + "/x.md"});
}

// Files at the top, one flat group per folder that holds a file, the destinations, and the notes
// on a truncated listing and skipped folders.
TEST(NotesFolderSectionStates, GroupsAndNotes) {
    Fixture f;
    NotesFolder::Listing listing;
    // The files are given deepest first on purpose. The rows have to come out as x.md from the
    // top, then group "a", then "a/b".
    listing.files = {fileAt(f.folder, "a/b/c.md"), fileAt(f.folder, "a/y.md"), fileAt(f.folder, "x.md")};
    // The note on the first 1000 files follows this flag and not a count: three files are enough
    // to bring it up.
    listing.truncated = true;
    listing.skippedFolders = {"a", "b", "c"};
    f.work.fixed = listing;
    WorkspaceNotesPane& pane = f.show();
    EXPECT_EQ(NotesFolderSection::moveDestinations(f.model.files()), (QStringList{"a", "a/b"}));
    EXPECT_TRUE(pane.groupIndex("a").isValid());
    EXPECT_EQ(pane.groupFilePaths("a"), QStringList{f.folder + "/a/y.md"});
    // Groups are not nested: "a/b" stands beside "a", so c.md is missing from the paths of "a".
    EXPECT_EQ(pane.groupFilePaths("a/b"), QStringList{f.folder + "/a/b/c.md"});
    EXPECT_EQ(pane.fileRowPaths(), (QStringList{f.folder + "/x.md", f.folder + "/a/y.md", f.folder + "/a/b/c.md"}));
    EXPECT_EQ(f.sectionTexts(),
              (QStringList{"Showing the first 1000 files.", "Not shown: a, b, c (generated folders)"}));
    // At most three names are written out and the rest are counted: five folders give three names
    // and 5 − 3 = 2 more. With exactly three, as above, no count is added.
    EXPECT_EQ(NotesFolderSection::skippedFoldersNote({"a", "b", "c", "d", "e"}),
              "Not shown: a, b, c and 2 more (generated folders)");
    listing.skippedFolders = {"a", "b", "c", "d", "e"};
    // fixed holds a copy, so a change to listing has no effect until it is assigned again.
    f.work.fixed = listing;
    pane.rereadNotesFolder(f.folder);
    // The files are the same in both listings, so the number of skipped folders is what shows that
    // the new one has arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model.skippedFolders().size() == 5; }, waitMs));
    pane.rebuild();
    const QModelIndex section = pane.sectionIndex("folder");
    // The note on skipped folders is the last row of the section. Its tooltip names all five, one
    // per line, where the text stops at three.
    const QModelIndex last = pane.list()->model()->index(pane.list()->model()->rowCount(section) - 1, 0, section);
    EXPECT_EQ(pane.rowWidget(last)->toolTip(), "a\nb\nc\nd\ne");

    // A group collapsed during a search shows expanded until the search is cleared.
    pane.setSearchText(QStringLiteral("md"));
    pane.rebuild();
    // The collapse is recorded in the model under "sub:a" though the view shows the group open
    // while a search is on. Clearing the search puts the record into effect, and "a/b" stays open
    // because it has its own entry.
    pane.list()->collapse(pane.groupIndex("a"));
    pane.rebuild();
    EXPECT_TRUE(pane.list()->isExpanded(pane.groupIndex("a")));
    EXPECT_TRUE(f.model.collapsed().contains("sub:a"));
    pane.setSearchText(QString());
    pane.rebuild();
    EXPECT_FALSE(pane.list()->isExpanded(pane.groupIndex("a")));
    EXPECT_TRUE(pane.list()->isExpanded(pane.groupIndex("a/b")));
}

// A file's menu: what a dirty file may not do, and where a file may move.
TEST(NotesFolderSectionFiles, FileMenus) {
    Fixture f;
    write(f.folder + "/top.md", "top");
    WorkspaceNotesPane& pane = f.show();
    {
        std::unique_ptr<NotesFileMenu> menu = f.menu("top.md");
        ASSERT_TRUE(menu);
        // The only file lies at the top and no other folder holds one, so there is nowhere to move
        // it and the submenu is disabled.
        EXPECT_FALSE(menu->moveMenu()->menuAction()->isEnabled());
    }
    write(f.folder + "/a/b/c.md", "c");
    write(f.folder + "/a/y.md", "y");
    pane.rereadNotesFolder(f.folder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model.files().size() == 3; }, waitMs));
    {
        std::unique_ptr<NotesFileMenu> menu = f.menu("a/b/c.md");
        QStringList offered;
        for (QAction* a : menu->moveMenu()->actions()) offered << a->text();
        // The file's own folder, "a/b", is left out, which leaves the top and "a".
        EXPECT_EQ(offered, (QStringList{QStringLiteral("Top of \u201Cnotes\u201D"), "a"}));
        EXPECT_TRUE(menu->moveMenu()->menuAction()->isEnabled());
        EXPECT_TRUE(f.menu("top.md")->moveMenu()->menuAction()->isEnabled());
    }
    f.model.select(WorkspaceNotesModel::Item::forFile(f.folder + "/top.md"));
    const std::shared_ptr<EditorDocument> document = f.model.selectedDocument();
    ASSERT_TRUE(document);
    // Loading goes on in the background, so the document is marked dirty only once it is ready.
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->loadState().kind == DocumentLoadState::Kind::ready; }, waitMs));
    document->setDirty(true);
    std::unique_ptr<NotesFileMenu> menu = f.menu("top.md");
    // With unsaved changes, the entries that would move or remove the file are disabled. The two
    // that only show or open it stay enabled.
    const struct {
        const char* item;
        bool enabled;
    } items[] = {{"Rename\u2026", false},
                 {"Move To", false},
                 {"Move to Trash", false},
                 {"Reveal in File Manager", true},
                 {"Open in Default App", true}};
    for (const auto& c : items) {
        SCOPED_TRACE(c.item);
        QAction* action = menu->action(QString::fromUtf8(c.item));
        ASSERT_TRUE(action);
        EXPECT_EQ(action->isEnabled(), c.enabled);
    }
    // Teardown then finds no document with unsaved changes.
    document->setDirty(false);
}

// Moving onto a taken name, trashing the selected file or another, a trash that fails, and a
// listed file swapped for a link to a file outside the folder.
TEST(NotesFolderSectionFiles, MoveAndTrash) {
    Fixture f;
    write(f.folder + "/a/b/c.md", "deep");
    write(f.folder + "/c.md", "top");
    write(f.folder + "/keep.md", "keep");
    write(f.folder + "/gone.md", "gone");
    WorkspaceNotesPane& pane = f.show();
    ASSERT_EQ(f.model.files().size(), 4u);
    // nullopt as the destination means the top of the notes folder, where another c.md already
    // lies.
    pane.moveFile(f.listed("a/b/c.md"), std::nullopt);
    // A move reports its result later, so the test waits for the error. The effects of trashFile
    // are checked right after the call.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.actionError().has_value(); }, waitMs));
    EXPECT_EQ(*pane.actionError(), QStringLiteral("There is already a file called \u201Cc.md\u201D there. Nothing was "
                                                  "changed."));
    EXPECT_TRUE(QFileInfo::exists(f.folder + "/a/b/c.md"));
    // The alert is closed before going on. With an old error still in place, a later wait for
    // actionError() would end at once on the wrong text.
    QTest::keyClick(pane.alert(), Qt::Key_Escape);

    // The selected file: gone to the trash, selection cleared, relisted.
    f.model.select(WorkspaceNotesModel::Item::forFile(f.folder + "/gone.md"));
    pane.trashFile(f.listed("gone.md"));
    EXPECT_FALSE(QFileInfo::exists(f.folder + "/gone.md"));
    EXPECT_FALSE(f.model.selection());
    // One of the four files is gone, so three remain; trashing c.md below leaves a/b/c.md and
    // keep.md.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model.files().size() == 3; }, waitMs));
    // Another file: the selection stays.
    f.model.select(WorkspaceNotesModel::Item::forFile(f.folder + "/keep.md"));
    pane.trashFile(f.listed("c.md"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model.files().size() == 2; }, waitMs));
    EXPECT_EQ(f.model.selection(), WorkspaceNotesModel::Item::forFile(f.folder + "/keep.md"));

    // Removed meanwhile: the alert, and no listing.
    const NotesFolderFile keep = f.listed("keep.md");
    ASSERT_TRUE(QFile::remove(keep.id()));
    const int listings = f.work.listings;
    pane.trashFile(keep);
    ASSERT_TRUE(pane.actionError());
    EXPECT_FALSE(pane.actionError()->isEmpty());
    // Gives a listing that was started late the time to show up in the count.
    QTest::qWait(50);
    EXPECT_EQ(f.work.listings, listings);
    QTest::keyClick(pane.alert(), Qt::Key_Escape);
    // keep.md no longer exists, so the selection is cleared before the folder is read again.
    f.model.select(std::nullopt);

    // A listed file swapped for a link to a file outside: moved and trashed as the link.
    pane.rereadNotesFolder(f.folder);
    // Only a/b/c.md is left. The two files written next bring the count to three.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model.files().size() == 1; }, waitMs));
    write(f.folder + "/swap.md", "mine");
    write(f.folder + "/trash.md", "mine");
    pane.rereadNotesFolder(f.folder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model.files().size() == 3; }, waitMs));
    // Both records are taken while the paths are plain files. The swap comes after, with no new
    // listing, so the pane acts on what it knew before.
    const NotesFolderFile swap = f.listed("swap.md");
    const NotesFolderFile trash = f.listed("trash.md");
    for (const QString& path : {swap.id(), trash.id()}) {
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QFile::link(f.outside, path));
    }
    // The link leads out of the folder, so the move is refused and nothing follows it.
    pane.moveFile(swap, QStringLiteral("a/b"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.actionError().has_value(); }, waitMs));
    EXPECT_EQ(*pane.actionError(), QStringLiteral("Files can only be moved within the notes folder."));
    EXPECT_TRUE(QFileInfo(swap.id()).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(f.folder + "/a/b/swap.md"));
    QTest::keyClick(pane.alert(), Qt::Key_Escape);
    pane.trashFile(trash);
    // isSymLink() looks at the path itself, while exists() would follow a link and answer for its
    // target.
    EXPECT_FALSE(QFileInfo(trash.id()).isSymLink());
    QFile outside(f.outside);
    ASSERT_TRUE(outside.open(QIODevice::ReadOnly));
    // The outside file still has its text, so it was the link that went to the trash and not the
    // file it led to.
    EXPECT_EQ(outside.readAll(), "keep me");
    EXPECT_EQ(QFileInfo(f.outside).absolutePath(), QDir::cleanPath(f.dir.path()));
}

// Choosing a folder the system will not keep access to, stopping the folder, and choosing one
// while another process holds the store's lock.
TEST(NotesFolderSectionFiles, ChoosingAndForgettingTheFolder) {
    Fixture f;
    write(f.folder + "/a.md", "a");
    WorkspaceNotesPane& pane = f.show();
    const QString other = QDir::cleanPath(f.dir.path() + "/other");
    QDir().mkpath(other);
    std::optional<FolderPanelRequest> asked;
    // Answers in place of the folder dialog for as long as it lives, giving "other" each time. It
    // writes to asked by reference, so asked is declared before it.
    const WorkspaceNotesPaneTesting::ScopedFolderPanel panel([&](const FolderPanelRequest& request) {
        asked = request;
        return std::optional<QString>(other);
    });
    // Set for this one choice and removed right after, so the rest of the test runs without it.
    // Here the first grant function returns false, which leads to the message on lasting access.
    qputenv("APP_SANDBOX_CONTAINER_ID", "test");
    pane.setFolderGrants({[](const QString&) { return false; }, [](const QString&) { return std::nullopt; }});
    pane.chooseNotesFolder();
    qunsetenv("APP_SANDBOX_CONTAINER_ID");
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->message, QStringLiteral("Choose a folder of notes to show in this workspace."));
    EXPECT_EQ(asked->startFolder, f.folder);
    ASSERT_TRUE(pane.actionError());
    EXPECT_EQ(*pane.actionError(),
              QStringLiteral("The system did not grant lasting access to ") + other +
                  QStringLiteral(". Choose it again, or pick a folder inside your home directory."));
    // The panel did return "other", but without the grant the workspace keeps the folder it had.
    EXPECT_EQ(f.workspace->notesFolderPath(), f.folder);
    QTest::keyClick(pane.alert(), Qt::Key_Escape);

    // Stopping keeps a selected file with unsaved changes, and lets a clean one go.
    for (const bool dirty : {true, false}) {
        SCOPED_TRACE(dirty);
        // Stopping clears the path, so each pass sets it again. Saving it here means that the
        // hasChanges() check after stopping covers only what stopping did.
        f.workspace->setNotesFolderPath(f.folder);
        ASSERT_FALSE(f.context->save());
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.model.files().size() == 1; }, waitMs));
        f.model.select(WorkspaceNotesModel::Item::forFile(f.folder + "/a.md"));
        const std::shared_ptr<EditorDocument> document = f.model.selectedDocument();
        ASSERT_TRUE(document);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return document->loadState().kind == DocumentLoadState::Kind::ready; }, waitMs));
        document->setDirty(dirty);
        pane.stopShowingNotesFolder();
        // Compared with dirty itself: the pass with unsaved changes expects the selection to
        // remain, the other expects none.
        EXPECT_EQ(f.model.selection().has_value(), dirty);
        EXPECT_FALSE(f.workspace->notesFolderPath());
        EXPECT_FALSE(f.context->hasChanges());
        // The document kept by the first pass starts the second without unsaved changes.
        document->setDirty(false);
    }

    // Another process holds the store's lock: the old folder stays, and the alert says why.
    pane.setFolderGrants({[](const QString&) { return true; }, [](const QString&) { return std::nullopt; }});
    {
        // BEGIN IMMEDIATE takes SQLite's write lock at once instead of at the first write, so the
        // save inside chooseNotesFolder meets a locked store. The lock lasts until the end of this
        // block.
        orveltest::LockingCli cli(f.file, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held);
        pane.chooseNotesFolder();
        // The loop above ended with no folder, so the failed save has to put the path back to
        // none, and the context must be left without a pending change.
        EXPECT_FALSE(f.workspace->notesFolderPath());
        ASSERT_TRUE(pane.actionError());
        EXPECT_FALSE(f.context->hasChanges());
    }
    // The same choice goes through once the lock is gone, so the failed attempt left nothing
    // behind that blocks it.
    pane.chooseNotesFolder();
    EXPECT_EQ(f.workspace->notesFolderPath(), other);
}

}  // namespace notes_folder_section_test

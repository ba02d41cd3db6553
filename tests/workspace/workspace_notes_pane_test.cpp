/*
 * Drives the notes pane of a workspace as a user would and checks the rows, dialogs, detail area
 * and bar it shows, with Google Test and Qt Test. Each Fixture builds a temporary notes folder and
 * store, a model whose listing and search functions come from Work, and, on request, the pane on
 * top. Tests act through the pane or the model, wait for asynchronous answers with qWaitFor, and
 * call rebuild() where rows have to be current before they are read. The desktop setup, the editor
 * slot and the preferences belong to the process, so they outlast a single test.
 */
#include "common/prefs/OrvelPreferences.h"
#include "editor/EditorViewBridge.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorSession.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "library/store/ModelContext.h"
#include "support/StoreLocks.h"
#include "widgets/ui/DocumentViewSlots.h"
#include "workspace/WorkspaceNotesModel.h"
#include "workspace/ui/FileInfoCard.h"
#include "workspace/ui/NoteEditorPane.h"
#include "workspace/ui/NotesPaneAddControls.h"
#include "workspace/ui/WorkspaceNotesPane.h"
#include "../library/store_support.h"

#include "SettledDocuments.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPromise>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

namespace workspace_notes_pane_test {

constexpr int waitMs = 5000;

// Creates the parent folders first, so callers can name a path in a directory that does not exist
// yet, and overwrites a file already there. The ASSERT makes this function return early and marks
// the test as failed, but the caller carries on, so later checks may fail as a consequence.
void write(const QString& path, const QByteArray& bytes = {}, QFile::Permissions extra = {}) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(path);
    f.write(bytes);
    f.close();
    if (extra) f.setPermissions(f.permissions() | extra);
}

// A desktop whose one viewer claims PDF files, set up before anything asks the desktop about
// applications (the registry is read once per process).
struct Desktop {
    // Has to live as long as the process uses the environment variables below, because the
    // directory is deleted with this object. Fixture therefore keeps its Desktop in a static
    // local.
    QTemporaryDir dir;
    Desktop() {
        write(dir.path() + "/data/applications/viewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Viewer\nExec=/bin/true %f\nMimeType=application/pdf;\n");
        write(dir.path() + "/config/mimeapps.list", "[Default Applications]\napplication/pdf=viewer.desktop\n");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + "/data"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + "/config"));
    }
};

// The editor pane the window installs, stood in by a label that keeps the bridge it was given.
struct RecordingEditorPane {
    RecordingEditorPane() {
        // Starts from the slots already installed and replaces one of them, so the others keep
        // their behaviour when the set is installed again.
        DocumentViewSlots slots = DocumentViewSlots::installed();
        slots.editorPane = [](EditorSession&, const QUuid& id, std::shared_ptr<EditorViewBridge> bridge,
                              UIState*) -> QWidget* {
            auto* label = new QLabel(QStringLiteral("editor"));
            label->setObjectName(QStringLiteral("recordedEditor"));
            label->setProperty("document", id);
            // Holds the address as a plain number and takes no share in the bridge's lifetime. It
            // serves to compare identity later; it must not be turned back into a pointer, since
            // the bridge may be gone by then.
            label->setProperty("bridge", quintptr(bridge.get()));
            return label;
        };
        DocumentViewSlots::install(slots);
    }
};

// Listings from the disk; content searches from the disk too, unless the test holds them back.
struct Work {
    // One recorded request. The shared promise is kept here so that a held search stays pending:
    // destroying a QPromise that has not finished cancels its future.
    struct Search {
        QString needle;
        std::vector<NotesFolderFile> files;
        std::shared_ptr<QPromise<QSet<QString>>> promise;
    };
    std::vector<Search> searches;
    bool holdSearches = false;

    // The listing is done at once on the calling thread, so the future is already finished when it
    // is returned. Both outcomes, a listing or a problem, go through the same result type, and a
    // folder that cannot be read therefore counts as an answer and not as a missing one.
    WorkspaceNotesModel::Lister lister() {
        return [](const QString& path) {
            auto promise = std::make_shared<QPromise<WorkspaceNotesModel::ListResult>>();
            promise->start();
            auto result = NotesFolder::list(QUrl::fromLocalFile(path));
            if (auto* l = std::get_if<NotesFolder::Listing>(&result))
                promise->addResult(*l);
            else
                promise->addResult(std::get<NotesFolder::Problem>(result));
            promise->finish();
            return promise->future();
        };
    }
    // The returned function captures this, so the Work object must stay at its address and outlive
    // the model that holds the function. Each request is recorded before it is answered, which
    // lets a test inspect the needle and answer by index later.
    WorkspaceNotesModel::Searcher searcher() {
        return [this](const QString& needle, std::vector<NotesFolderFile> files) {
            auto promise = std::make_shared<QPromise<QSet<QString>>>();
            promise->start();
            searches.push_back({needle, files, promise});
            if (!holdSearches) answer(searches.size() - 1);
            return promise->future();
        };
    }
    // Takes an index and not a reference because searches is a vector that may move its elements
    // when another request arrives. The file contents are read now, at the time of the answer, and
    // not when the request was made. Call it once for each entry: a finished promise accepts no
    // further result.
    void answer(size_t index) {
        searches[index].promise->addResult(NotesFolder::filesContaining(searches[index].needle, searches[index].files));
        searches[index].promise->finish();
    }
};

// Common ground for the tests: four notes, three files and a saved store. The pane is not built by
// the constructor, so a test can still change notes, files, preferences or search holding before
// calling show().
struct Fixture {
    Fixture() {
        // Static locals are built by the first Fixture and shared by the later ones, so the
        // environment and the editor slot are set once per process.
        static Desktop desktop;
        static RecordingEditorPane editor;
        // shownFiles() cuts this prefix and one slash off each row's path, so the folder needs a
        // normal form without a trailing slash. With folder "/t/notes", the row
        // "/t/notes/sub/plan.md" becomes "sub/plan.md".
        folder = QDir::cleanPath(dir.path() + "/notes");
        // The three files separate the ways of matching "run": run.txt matches by its path as well
        // as its contents, sub/plan.md by its contents alone, and notes.md by neither. Changing a
        // name or text here alters the expectations of the search tests.
        write(folder + "/run.txt", "Run the job");
        write(folder + "/sub/plan.md", "We run it nightly.");
        write(folder + "/notes.md", "nothing");
        workspace = new Workspace(QUuid::createUuid(), QStringLiteral("Site"), false, 0);
        workspace->setNotesFolderPath(folder);
        context->insert(workspace);
        // The first pair spells out its type so that the loop can deduce the element type; the
        // other braces convert to it. The last note has no title and is found by its body, which
        // contains "run" inside "runbook".
        for (const auto& [title, body] :
             {std::pair{"Deploy", ""}, {"Alpha", "first"}, {"beta", "second"}, {"", "pager runbook"}})
            context->insert(new WorkspaceNote(QString::fromUtf8(title), QString::fromUtf8(body), workspace));
        EXPECT_FALSE(context->save());
        // The preferences are shared by the whole process and some tests switch this one off, so
        // each Fixture puts it back. A test that wants it off must set it after constructing its
        // Fixture.
        EXPECT_TRUE(OrvelPreferences::shared().setBool(true, QStringLiteral("confirmBeforeDeleting")));
    }
    // The pane goes first, while the workspace, model and context it was given still exist. Being
    // the last member it would be destroyed first anyway; keep both facts true when adding
    // members.
    ~Fixture() { pane.reset(); }

    // Builds the pane, waits for the listing of the workspace's folder and rebuilds, so the caller
    // sees settled rows. To open a second pane, reset the old one first: the assignment would
    // otherwise construct the new pane while the old one is still alive on the same model.
    WorkspaceNotesPane& show(const QString& search = {}) {
        pane = std::make_unique<WorkspaceNotesPane>(workspace, &model, context, search);
        pane->resize(900, 600);
        pane->show();
        // The first listing is in.
        EXPECT_TRUE(QTest::qWaitFor([&] { return model.listedFolderPath() == workspace->notesFolderPath(); }, waitMs));
        pane->rebuild();
        return *pane;
    }
    // Compares the stored title exactly, not the displayed one, so the untitled note is found by
    // an empty string and not by "Untitled Note". Returns null when nothing matches, which the
    // deletion tests use as proof that a note is gone.
    WorkspaceNote* note(const QString& title) const {
        for (WorkspaceNote* n : workspace->notes())
            if (n->title() == title) return n;
        return nullptr;
    }
    // The order comes from the pane's rows and the names from the workspace. A row whose id
    // belongs to no note of the workspace adds nothing, so such a stale row shows up as no title
    // here; compare noteRowIDs() when that matters.
    QStringList shownTitles() const {
        QStringList out;
        for (const QUuid& id : pane->noteRowIDs())
            for (WorkspaceNote* n : workspace->notes())
                if (n->id() == id) out << n->displayTitle();
        return out;
    }
    QStringList shownFiles() const {
        QStringList out;
        for (const QString& path : pane->fileRowPaths()) out << path.mid(folder.size() + 1);
        return out;
    }
    // Events already queued are handled before returning, so the caller can look at the detail
    // area or the alert straight away. Work that finishes later still needs its own wait.
    void select(const std::optional<WorkspaceNotesModel::Item>& item) {
        model.select(item);
        QApplication::processEvents();
    }

    SettledDocuments settled;
    QTemporaryDir dir;
    QString folder;
    // The declaration order from here on is also the order of construction: the path is needed to
    // open the container, and the container to obtain the context. The context is a bare pointer
    // into the container and is unusable once that is reset.
    QString file = storetest::tempStorePath(QStringLiteral("notes-pane.store"));
    std::unique_ptr<ModelContainer> container = storetest::open(file, 200);
    ModelContext* context = container->mainContext();
    Workspace* workspace = nullptr;
    // Declared before the model because the model's two functions point back to it. Members are
    // destroyed in reverse order, so the model goes away first.
    Work work;
    WorkspaceNotesModel model{work.lister(), work.searcher()};
    std::unique_ptr<WorkspaceNotesPane> pane;
};

// The library search filters both sections: titles and bodies as typed, paths, and contents
// once a search for exactly the same needle has answered.
TEST(WorkspaceNotesPaneSearch, FiltersNotesAndFiles) {
    Fixture f;
    WorkspaceNotesPane& pane = f.show();
    const QStringList all{"notes.md", "run.txt", "sub/plan.md"};
    const struct {
        const char* search;
        QStringList notes;
        QStringList noteStatus;
        QStringList files;
        QStringList fileStatus;
    } cases[] = {
        {"", {"Alpha", "beta", "Deploy", "Untitled Note"}, {}, all, {}},
        {"  Run ", {"Untitled Note"}, {}, {"run.txt", "sub/plan.md"}, {}},
        {"dep", {"Deploy"}, {}, {}, {"No matching files."}},
        {"DEP", {"Deploy"}, {}, {}, {"No matching files."}},
        {"untitled", {}, {"No matching notes."}, {}, {"No matching files."}},
        {"sub/", {}, {"No matching notes."}, {"sub/plan.md"}, {}},
        {"   ", {"Alpha", "beta", "Deploy", "Untitled Note"}, {}, all, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        pane.setSearchText(QString::fromUtf8(c.search));
        // Content matches count only once the search for this needle answered.
        if (!pane.needle().isEmpty())
            ASSERT_TRUE(QTest::qWaitFor([&] { return f.model.contentMatchNeedle() == pane.needle(); }, waitMs));
        pane.rebuild();
        EXPECT_EQ(f.shownTitles(), c.notes);
        EXPECT_EQ(pane.statusTexts("notes"), c.noteStatus);
        EXPECT_EQ(f.shownFiles(), c.files);
        EXPECT_EQ(pane.statusTexts("folder"), c.fileStatus);
    }
    EXPECT_EQ(pane.needleOf(QStringLiteral("  Run \t")), "run");
    // Newlines are not trimmed from the needle.
    EXPECT_EQ(pane.needleOf(QStringLiteral("run\n")), "run\n");

    // A workspace without notes says so under blanks-only searches too.
    for (WorkspaceNote* n : f.workspace->notes()) f.context->remove(n);
    pane.rebuild();
    EXPECT_EQ(pane.statusTexts("notes"), QStringList{"No notes yet."});
}

// A file found only by its contents is shown for the needle its search was made for, and hidden
// while a newer needle's search still waits; files matching by path stay.
TEST(WorkspaceNotesPaneSearch, ContentMatchesOfAnOlderNeedleAreNotUsed) {
    Fixture f;
    // Set before the needle is typed, so that the search for "run" is recorded but stays
    // unanswered until the test calls answer().
    f.work.holdSearches = true;
    WorkspaceNotesPane& pane = f.show();
    pane.setSearchText(QStringLiteral("run"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !f.work.searches.empty() && f.work.searches.back().needle == "run"; }, waitMs));
    pane.rebuild();
    EXPECT_EQ(f.shownFiles(), QStringList{"run.txt"});
    f.work.answer(f.work.searches.size() - 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model.contentMatchNeedle() == QStringLiteral("run"); }, waitMs));
    pane.rebuild();
    EXPECT_EQ(f.shownFiles(), (QStringList{"run.txt", "sub/plan.md"}));
    // The count is taken before the needle changes so that the wait further down recognises a new
    // request and does not settle for the one already answered.
    const size_t before = f.work.searches.size();
    pane.setSearchText(QStringLiteral("ru"));
    pane.rebuild();
    // The contents of sub/plan.md contain "ru" as well, but the answer at hand was for "run". The
    // file has to wait for its own search, while run.txt stays because its path matches.
    EXPECT_EQ(f.shownFiles(), QStringList{"run.txt"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.work.searches.size() > before; }, waitMs));
    EXPECT_EQ(f.work.searches.back().needle, "ru");
}

// While a search is active every section shows expanded; one collapsed during it shows
// collapsed once the search is cleared.
TEST(WorkspaceNotesPaneSearch, SectionsExpandWhileSearching) {
    Fixture f;
    WorkspaceNotesPane& pane = f.show();
    pane.list()->collapse(pane.sectionIndex("folder"));
    EXPECT_EQ(f.model.collapsed(), QSet<QString>{"folder"});
    pane.setSearchText(QStringLiteral("x"));
    pane.list()->collapse(pane.sectionIndex("notes"));
    pane.rebuild();
    // The model's set records what the user collapsed, while the rows follow the search. The
    // expansion that rebuild() makes for a search must not be written back as a user's choice, or
    // "folder" would have dropped out of the set and would open after the search is cleared.
    EXPECT_EQ(f.model.collapsed(), (QSet<QString>{"folder", "notes"}));
    EXPECT_TRUE(pane.list()->isExpanded(pane.sectionIndex("folder")));
    EXPECT_TRUE(pane.list()->isExpanded(pane.sectionIndex("notes")));
    pane.setSearchText(QString());
    pane.rebuild();
    EXPECT_FALSE(pane.list()->isExpanded(pane.sectionIndex("folder")));
    EXPECT_FALSE(pane.list()->isExpanded(pane.sectionIndex("notes")));
    pane.list()->expand(pane.sectionIndex("notes"));
    EXPECT_EQ(f.model.collapsed(), QSet<QString>{"folder"});
}

// The plus button adds a blank note, selected, with the caret in its title; a second press
// leaves one new note; a note given a title survives; each change of selection saves.
TEST(WorkspaceNotesPaneNotes, AddingAndLeavingBlankNotes) {
    Fixture f;
    WorkspaceNotesPane& pane = f.show();
    pane.activateWindow();
    // A field receives the keyboard focus only in an active window, so the focus checks below
    // depend on this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&pane));
    auto* plus = pane.list()->findChild<QToolButton*>(QStringLiteral("newSyncedNote"));
    ASSERT_TRUE(plus);
    QTest::mouseClick(plus, Qt::LeftButton);
    ASSERT_EQ(f.workspace->notes().size(), 5);
    ASSERT_TRUE(f.model.selection());
    WorkspaceNote* first = nullptr;
    for (WorkspaceNote* n : f.workspace->notes())
        if (n->id() == f.model.selection()->note) first = n;
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->title().isEmpty() && first->body().isEmpty());
    EXPECT_EQ(f.model.selection(), WorkspaceNotesModel::Item::forNote(first->id()));
    auto* editor = qobject_cast<NoteEditorPane*>(pane.detail());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->note(), first);
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor->titleField()->hasFocus(); }, waitMs));
    EXPECT_FALSE(f.context->hasChanges());

    // Copied because leaving the blank note deletes it, and first must not be used after the next
    // press.
    const QUuid firstID = first->id();
    pane.rebuild();
    plus = pane.list()->findChild<QToolButton*>(QStringLiteral("newSyncedNote"));
    QTest::mouseClick(plus, Qt::LeftButton);
    // The count stays at five because the first blank note is removed as the selection leaves it
    // and a new one is added: 5 - 1 + 1. The loop over the ids tells this apart from a press that
    // did nothing.
    EXPECT_EQ(f.workspace->notes().size(), 5);
    for (WorkspaceNote* n : f.workspace->notes()) EXPECT_NE(n->id(), firstID);
    editor = qobject_cast<NoteEditorPane*>(pane.detail());
    ASSERT_TRUE(editor);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->titleField()->hasFocus(); }, waitMs));
    QTest::keyClicks(editor->titleField(), QStringLiteral("Ops"));
    // Typing alone does not save. The change stays pending until the selection moves to another
    // note, after which the context is expected to have no changes.
    EXPECT_TRUE(f.context->hasChanges());
    // Chosen in the list as a person does.
    pane.rebuild();
    // The row's position is asked for after the rebuild, since a click goes to coordinates and an
    // earlier rectangle could belong to another row.
    const QRect alpha = pane.list()->visualRect(pane.noteIndex(f.note("Alpha")->id()));
    QTest::mouseClick(pane.list()->viewport(), Qt::LeftButton, {}, alpha.center());
    EXPECT_EQ(f.model.selection(), WorkspaceNotesModel::Item::forNote(f.note("Alpha")->id()));
    ASSERT_TRUE(f.note("Ops"));
    EXPECT_EQ(f.workspace->notes().size(), 5);
    EXPECT_FALSE(f.context->hasChanges());
    // Appearing again with a blank note selected deletes nothing.
    f.select(std::nullopt);
    QTest::mouseClick(plus, Qt::LeftButton);
    const QUuid blank = f.model.selection()->note;
    // The model outlives the pane, so the blank note is still selected when the second pane is
    // built. Taking over that selection must not count as leaving the note, which would delete it.
    f.pane.reset();
    f.show();
    EXPECT_TRUE(f.pane->noteRowIDs().contains(blank));
}

// Deleting asks first while the setting says so, except for a blank note; the selected note
// leaves the placeholder behind.
TEST(WorkspaceNotesPaneNotes, DeletingNotes) {
    const struct {
        const char* name;
        bool confirm;
        bool blank;
        const char* answer;  // the confirmation's button; none when none is shown
        bool deleted;
    } cases[] = {
        {"confirmed", true, false, "Delete Note", true},
        {"cancelled", true, false, "Cancel", false},
        {"setting off", false, false, nullptr, true},
        {"blank, setting on", true, true, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Has to follow the Fixture, whose constructor switches the setting on.
        ASSERT_TRUE(OrvelPreferences::shared().setBool(c.confirm, QStringLiteral("confirmBeforeDeleting")));
        WorkspaceNote* target = f.note("Deploy");
        if (c.blank) {
            // Whitespace alone still counts as blank, so this note is deleted without a question
            // even though the setting is on.
            target->setTitle(QStringLiteral(" \n"));
            target->setBody(QStringLiteral("\t"));
            ASSERT_FALSE(f.context->save());
        }
        // Kept apart from the note, because target may no longer be valid once the deletion has
        // gone through and the row is still looked up by id.
        const QUuid id = target->id();
        WorkspaceNotesPane& pane = f.show();
        f.select(WorkspaceNotesModel::Item::forNote(id));
        ASSERT_TRUE(qobject_cast<NoteEditorPane*>(pane.detail()));
        pane.requestDelete(target);
        if (c.answer) {
            // requestDelete() returns while the box is open, so the test can examine it and press
            // a button. The deletion itself follows from the click.
            QMessageBox* box = pane.deleteConfirmation();
            ASSERT_TRUE(box);
            EXPECT_EQ(box->text(), QStringLiteral("Delete \u201CDeploy\u201D?"));
            EXPECT_EQ(box->informativeText(),
                      QStringLiteral("The note is removed on every device. This can\u2019t be undone."));
            QStringList buttons;
            QAbstractButton* chosen = nullptr;
            for (QAbstractButton* b : box->buttons()) {
                buttons << b->text();
                if (b->text() == QString::fromUtf8(c.answer)) chosen = b;
            }
            // Sorted so that the comparison does not depend on the order in which the box lists
            // its buttons.
            buttons.sort();
            EXPECT_EQ(buttons, (QStringList{"Cancel", "Delete Note"}));
            for (QAbstractButton* b : box->buttons())
                EXPECT_EQ(box->buttonRole(b),
                          b->text() == "Cancel" ? QMessageBox::RejectRole : QMessageBox::DestructiveRole);
            ASSERT_TRUE(chosen);
            chosen->click();
            EXPECT_FALSE(pane.deleteConfirmation());
        } else {
            EXPECT_FALSE(pane.deleteConfirmation());
        }
        // The blank case looks for the title it was given above, since no note is called "Deploy"
        // there any more. The lookup gives null exactly when the note is gone, and that must agree
        // with the case's expectation.
        EXPECT_EQ(f.note(c.blank ? QStringLiteral(" \n") : QStringLiteral("Deploy")) == nullptr, c.deleted);
        EXPECT_FALSE(f.context->hasChanges());
        pane.rebuild();
        EXPECT_EQ(pane.noteRowIDs().contains(id), !c.deleted);
        if (c.deleted) {
            EXPECT_FALSE(f.model.selection());
            auto* placeholder = qobject_cast<EmptySelectionPlaceholder*>(pane.detail());
            ASSERT_TRUE(placeholder);
            EXPECT_EQ(placeholder->title(), "Select a Note");
        }
    }
}

// The row's menu offers "Delete…", which asks before deleting.
TEST(WorkspaceNotesPaneNotes, TheRowMenuDeletes) {
    Fixture f;
    WorkspaceNotesPane& pane = f.show();
    const QUuid id = f.note("beta")->id();
    const QRect row = pane.list()->visualRect(pane.noteIndex(id));
    // Queued before the menu is asked for, because the menu runs its own event loop and the
    // request below does not return until it closes. The callback fires inside that loop, triggers
    // the entry and closes the menu; without it the test would hang.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Delete\u2026"));
        menu->actions().first()->trigger();
        menu->close();
    });
    Q_EMIT pane.list()->customContextMenuRequested(row.center());
    ASSERT_TRUE(pane.deleteConfirmation());
    EXPECT_EQ(pane.deleteConfirmation()->text(), QStringLiteral("Delete \u201Cbeta\u201D?"));
}

// New File names the file, or Untitled; a refused name shows the alert; without a notes folder
// nothing is created. Rename refuses a file with unsaved changes and reselects a renamed one.
TEST(WorkspaceNotesPaneFiles, NewFileAndRename) {
    Fixture f;
    WorkspaceNotesPane& pane = f.show();
    // The dialog is accepted with its text left empty both times. The first pass creates
    // Untitled.md; the second finds that name taken and moves on to "Untitled 2.md".
    for (const QString& expected : {QStringLiteral("Untitled.md"), QStringLiteral("Untitled 2.md")}) {
        SCOPED_TRACE(expected.toStdString());
        pane.beginNewFile();
        QInputDialog* dialog = pane.newFileDialog();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("New File in \u201Cnotes\u201D"));
        EXPECT_EQ(dialog->labelText(), QStringLiteral("A name without an extension gets .md."));
        EXPECT_EQ(dialog->okButtonText(), QStringLiteral("Create"));
        EXPECT_EQ(dialog->findChild<QLineEdit*>()->placeholderText(), QStringLiteral("Untitled"));
        dialog->accept();
        const QString path = f.folder + "/" + expected;
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return f.model.selection() == WorkspaceNotesModel::Item::forFile(path); }, waitMs));
        EXPECT_TRUE(QFileInfo::exists(path));
    }
    pane.beginNewFile();
    pane.newFileDialog()->setTextValue(QStringLiteral("a/b"));
    pane.newFileDialog()->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.alert() != nullptr; }, waitMs));
    EXPECT_EQ(pane.alert()->windowTitle(), QStringLiteral("Couldn\u2019t Do That"));
    EXPECT_EQ(pane.alert()->text(), QStringLiteral("\u201Ca/b\u201D isn\u2019t a file name Orvel can use here. Leave "
                                                   "out slashes, colons and a leading dot."));
    // Escape dismisses the alert and with it the stored error. The error must be empty here, as
    // the wait after the refused rename would otherwise be satisfied by the old one.
    QTest::keyClick(pane.alert(), Qt::Key_Escape);
    EXPECT_FALSE(pane.actionError());

    // Rename of a file with unsaved changes is refused and changes nothing.
    const QString run = f.folder + "/run.txt";
    f.select(WorkspaceNotesModel::Item::forFile(run));
    const std::shared_ptr<EditorDocument> document = f.model.selectedDocument();
    ASSERT_TRUE(document);
    // The document loads asynchronously, so the dirty flag is set once loading has finished and a
    // late load cannot interfere with it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->loadState().kind == DocumentLoadState::Kind::ready; }, waitMs));
    document->setDirty(true);
    NotesFolderFile runFile;
    for (const NotesFolderFile& file : f.model.files())
        if (file.id() == run) runFile = file;
    pane.beginRename(runFile);
    ASSERT_TRUE(pane.renameDialog());
    EXPECT_EQ(pane.renameDialog()->windowTitle(), QStringLiteral("Rename \u201Crun.txt\u201D"));
    EXPECT_EQ(pane.renameDialog()->textValue(), QStringLiteral("run.txt"));
    EXPECT_EQ(pane.renameDialog()->labelText(),
              QStringLiteral("A name without an extension keeps the file\u2019s own."));
    pane.renameDialog()->setTextValue(QStringLiteral("walk"));
    pane.renameDialog()->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.actionError().has_value(); }, waitMs));
    EXPECT_EQ(
        *pane.actionError(),
        (NotesFolder::FileActionError{NotesFolder::FileActionError::Case::unsavedChanges, "run.txt"}.description()));
    EXPECT_TRUE(QFileInfo::exists(run));
    // Clears the reason for the refusal; the next rename of the same file is meant to succeed. The
    // new name "walk" has no extension and takes over .txt, giving walk.txt.
    document->setDirty(false);

    // A valid rename reselects the file under its new name.
    pane.renameFile(runFile, QStringLiteral("walk"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.model.selection() == WorkspaceNotesModel::Item::forFile(f.folder + "/walk.txt"); }, waitMs));
    EXPECT_FALSE(QFileInfo::exists(run));

    // Without a notes folder Create and Rename do nothing.
    f.workspace->setNotesFolderPath(std::nullopt);
    NotesFolderFile walk = runFile;
    // The copied entry still points to run.txt, which no longer exists. Its url is moved to the
    // current file, so that the rename is held back by the missing folder and not by a missing
    // source.
    walk.url = QUrl::fromLocalFile(f.folder + "/walk.txt");
    pane.createFile(QStringLiteral("loose"));
    pane.renameFile(walk, QStringLiteral("elsewhere"));
    // There is no signal for something that does not happen, so a fixed pause gives a mistaken
    // create or rename time to reach the disk.
    QTest::qWait(100);
    EXPECT_FALSE(QFileInfo::exists(f.folder + "/loose.md"));
    EXPECT_TRUE(QFileInfo::exists(f.folder + "/walk.txt"));
}

// The listing follows the folder: a file another program adds at the top appears on its own,
// one added in a subfolder at the next re-read, which the bar's button asks for.
TEST(WorkspaceNotesPaneFiles, TheListingFollowsTheFolder) {
    Fixture f;
    WorkspaceNotesPane& pane = f.show();
    // Written by another program.
    ASSERT_EQ(QProcess::execute(QStringLiteral("touch"), {f.folder + "/added.md"}), 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The rows are rebuilt on each poll because shownFiles() reads the pane's rows, not
            // the model's list.
            pane.rebuild();
            return f.shownFiles().contains("added.md");
        },
        waitMs));
    write(f.folder + "/sub/deeper.md", "x");
    // Longer than the settle pause: a change inside a subfolder raises nothing.
    QTest::qWait(900);
    pane.rebuild();
    EXPECT_FALSE(f.shownFiles().contains("sub/deeper.md"));
    QToolButton* reread = pane.bottomBar()->rereadButton();
    ASSERT_TRUE(reread);
    QTest::mouseClick(reread, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            pane.rebuild();
            return f.shownFiles().contains("sub/deeper.md");
        },
        waitMs));
    // Hidden, the pane watches nothing.
    pane.hide();
    // Written at the top level, where the visible pane noticed added.md on its own, so its absence
    // is due to the pane being hidden. The check reads the model's files because the rows of a
    // hidden pane would prove little.
    write(f.folder + "/while-hidden.md", "x");
    QTest::qWait(900);
    for (const NotesFolderFile& file : f.model.files()) EXPECT_NE(file.relativePath, "while-hidden.md");
}

// The detail area shows what the selection is: a text file's editor with the bridge kept in the
// session, a details card for a file another application opens, the note editor for a note, and
// the placeholder for nothing or a file that is neither listed nor open.
TEST(WorkspaceNotesPaneDetail, ShowsTheSelection) {
    Fixture f;
    // Written before show() so that the first listing includes it. The viewer registered by
    // Desktop claims PDF files, which makes this a file for another application.
    write(f.folder + "/doc.pdf", "%PDF-1.4\n");
    WorkspaceNotesPane& pane = f.show();
    const QString run = f.folder + "/run.txt";
    f.select(WorkspaceNotesModel::Item::forFile(run));
    const std::shared_ptr<EditorDocument> document = f.model.selectedDocument();
    ASSERT_TRUE(document);
    QWidget* editor = pane.detail();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->objectName(), "recordedEditor");
    const std::shared_ptr<EditorViewBridge> bridge = f.model.editorSession()->bridge(document->id());
    ASSERT_TRUE(bridge);
    EXPECT_EQ(editor->property("bridge").value<quintptr>(), quintptr(bridge.get()));
    // A pane made again while the document is open reuses its bridge.
    f.pane.reset();
    WorkspaceNotesPane& again = f.show();
    ASSERT_TRUE(again.detail());
    // The session hands the same bridge to the new editor. The test's own shared pointer keeps
    // that object alive throughout, so its address cannot have been reused and equal numbers mean
    // the same bridge.
    EXPECT_EQ(again.detail()->property("bridge").value<quintptr>(), quintptr(bridge.get()));

    f.select(WorkspaceNotesModel::Item::forFile(f.folder + "/doc.pdf"));
    auto* card = qobject_cast<FileInfoCard*>(again.detail());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->nameText(), "doc.pdf");

    f.select(WorkspaceNotesModel::Item::forFile(f.folder + "/gone.pdf"));
    EXPECT_TRUE(qobject_cast<EmptySelectionPlaceholder*>(again.detail()));

    WorkspaceNote* alpha = f.note("Alpha");
    f.select(WorkspaceNotesModel::Item::forNote(alpha->id()));
    auto* noteEditor = qobject_cast<NoteEditorPane*>(again.detail());
    ASSERT_TRUE(noteEditor);
    EXPECT_EQ(noteEditor->note(), alpha);
    // A fresh id belongs to no note, so a selection that points to nothing falls back to the
    // placeholder, as the missing file does above.
    f.select(WorkspaceNotesModel::Item::forNote(QUuid::createUuid()));
    EXPECT_TRUE(qobject_cast<EmptySelectionPlaceholder*>(again.detail()));
}

// The bar: only a plus button without a notes folder; with one the add menu, the path with the
// home folder written as "~" and the re-read button.
TEST(WorkspaceNotesPaneBar, AddControlAndPath) {
    {
        NotesPaneBottomBar bar(std::nullopt, QStringLiteral("/home/user"));
        EXPECT_FALSE(bar.addMenu());
        EXPECT_FALSE(bar.pathLabel());
        EXPECT_FALSE(bar.rereadButton());
        EXPECT_EQ(bar.addButton()->toolTip(), QStringLiteral("Add a note that syncs with this workspace"));
        EXPECT_EQ(bar.addButton()->accessibleName(), QStringLiteral("Add Note"));
    }
    const struct {
        const char* path;
        const char* shown;
    } cases[] = {
        {"/home/user/notes", "~/notes"},
        {"/home/user", "~"},
        {"/home/userx", "/home/userx"},
        {"/srv/notes", "/srv/notes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        NotesPaneBottomBar bar(QString::fromUtf8(c.path), QStringLiteral("/home/user"));
        EXPECT_EQ(bar.shownPath(), QString::fromUtf8(c.shown));
        ASSERT_TRUE(bar.pathLabel());
        EXPECT_TRUE(bar.pathLabel()->toolTip().contains(QString::fromUtf8(c.path)));
        ASSERT_TRUE(bar.rereadButton());
        EXPECT_EQ(bar.rereadButton()->toolTip(), QStringLiteral("Re-read the notes folder"));
    }
    Fixture f;
    WorkspaceNotesPane& pane = f.show();
    // Makes the temporary directory the home folder, so the expected text is "~/notes" whatever
    // directory the test received.
    pane.setHomeFolder(f.dir.path());
    NotesPaneBottomBar* bar = pane.bottomBar();
    ASSERT_TRUE(bar->addMenu());
    QStringList items;
    for (QAction* a : bar->addMenu()->actions()) items << a->text();
    EXPECT_EQ(items, (QStringList{"New Note", QStringLiteral("New File in \u201Cnotes\u201D\u2026")}));
    EXPECT_EQ(bar->shownPath(), "~/notes");
    EXPECT_EQ(bar->addButton()->toolTip(), QStringLiteral("Add a note, or a file in the notes folder"));
    bar->addMenu()->actions().at(1)->trigger();
    ASSERT_TRUE(pane.newFileDialog());
    EXPECT_EQ(pane.newFileDialog()->textValue(), QString());
    pane.newFileDialog()->reject();
    const qsizetype before = f.workspace->notes().size();
    // The entries are reached by position, note first and file second, in the order checked above.
    // The bar is fetched again rather than reusing the earlier pointer.
    pane.bottomBar()->addMenu()->actions().at(0)->trigger();
    EXPECT_EQ(f.workspace->notes().size(), before + 1);
    // Forgetting the folder leaves the plus button alone.
    f.workspace->setNotesFolderPath(QString());
    // The change of folder has to reach the bar through the workspace itself, as there is no call
    // to rebuild() in between.
    EXPECT_FALSE(pane.bottomBar()->addMenu());
    EXPECT_FALSE(pane.bottomBar()->rereadButton());
}

// "No Notes Yet" with "Add Note" only without notes and listed files; files hidden by the
// search still give "Select a Note".
TEST(WorkspaceNotesPaneBar, Placeholder) {
    Fixture f;
    WorkspaceNotesPane& pane = f.show(QStringLiteral("zzz"));
    for (WorkspaceNote* n : f.workspace->notes()) f.context->remove(n);
    auto* placeholder = qobject_cast<EmptySelectionPlaceholder*>(pane.detail());
    ASSERT_TRUE(placeholder);
    // The search hides the three files but the model still lists them, so the workspace does not
    // count as empty. The title changes further down once the folder is dropped and the list of
    // files is empty.
    EXPECT_EQ(placeholder->title(), "Select a Note");
    EXPECT_FALSE(placeholder->addButton());
    EXPECT_EQ(placeholder->description(), QStringLiteral("Notes are kept in Orvel\u2019s library. Files in the notes "
                                                         "folder stay on this computer, and save back to where they "
                                                         "are."));
    f.workspace->setNotesFolderPath(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model.files().empty(); }, waitMs));
    placeholder = qobject_cast<EmptySelectionPlaceholder*>(pane.detail());
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->title(), "No Notes Yet");
    EXPECT_EQ(
        placeholder->description(),
        QStringLiteral("Keep addresses, runbooks and snippets with Site. Notes are kept in Orvel\u2019s library; a "
                       "notes folder shows your own files from this computer."));
    ASSERT_TRUE(placeholder->addButton());
    QTest::mouseClick(placeholder->addButton(), Qt::LeftButton);
    EXPECT_EQ(f.workspace->notes().size(), 1);
    EXPECT_TRUE(qobject_cast<NoteEditorPane*>(pane.detail()));
    // The header says where notes are kept.
    auto* header = pane.list()->findChild<SyncedNotesHeader*>();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->storage()->text(), "This Computer");
    EXPECT_EQ(header->storage()->toolTip(),
              QStringLiteral("iCloud is unavailable, so these are kept in Orvel\u2019s library on this computer"));
}

// While another process holds the store's write lock: a deleted note stays and the alert says
// why; text typed before a change of selection stays in the note and is saved at the next
// change once the lock is gone.
TEST(WorkspaceNotesPaneStore, FailedSavesAreReported) {
    Fixture f;
    ASSERT_TRUE(OrvelPreferences::shared().setBool(false, QStringLiteral("confirmBeforeDeleting")));
    WorkspaceNotesPane& pane = f.show();
    WorkspaceNote* deploy = f.note("Deploy");
    const QUuid deployID = deploy->id();
    f.select(WorkspaceNotesModel::Item::forNote(deployID));
    {
        // Holds the lock for the length of this block, so the saves attempted inside it fail. The
        // held check matters: without the lock the deletion would succeed and the rest would test
        // nothing.
        orveltest::LockingCli cli(f.file, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held);
        pane.deleteNote(deploy);
        ASSERT_TRUE(pane.alert());
        EXPECT_EQ(pane.alert()->windowTitle(), QStringLiteral("Couldn\u2019t Do That"));
        EXPECT_EQ(pane.alert()->text(), *pane.actionError());
        EXPECT_FALSE(pane.actionError()->isEmpty());
        // A failed save has to undo the deletion in memory too: the note, its row and the
        // selection are all back, so what the user sees agrees with the store.
        EXPECT_TRUE(f.note("Deploy"));
        EXPECT_EQ(f.model.selection(), WorkspaceNotesModel::Item::forNote(deployID));
        pane.rebuild();
        EXPECT_TRUE(pane.noteRowIDs().contains(deployID));
        // The first alert is dismissed so that the one checked after the typing must come from the
        // second failed save.
        QTest::keyClick(pane.alert(), Qt::Key_Escape);

        // Typed, then another note chosen: one alert, the text kept.
        auto* editor = qobject_cast<NoteEditorPane*>(pane.detail());
        ASSERT_TRUE(editor);
        QTest::keyClicks(editor->textView(), QStringLiteral("kubectl apply"));
        // Leaving the note triggers a save, which fails while the lock is held. Unlike the
        // deletion, this edit is not rolled back: the text stays in the note as a pending change,
        // so the user's typing is not lost.
        f.select(WorkspaceNotesModel::Item::forNote(f.note("Alpha")->id()));
        ASSERT_TRUE(pane.alert());
        EXPECT_EQ(pane.findChildren<QMessageBox*>().size(), 1);
        EXPECT_EQ(f.note("Deploy")->body(), QStringLiteral("kubectl apply"));
        EXPECT_TRUE(f.context->hasChanges());
        f.select(WorkspaceNotesModel::Item::forNote(deployID));
        editor = qobject_cast<NoteEditorPane*>(pane.detail());
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->textView()->toPlainText(), QStringLiteral("kubectl apply"));
        QTest::keyClick(pane.alert(), Qt::Key_Escape);
    }
    // The first change of selection after the lock is gone saves the text left pending, with no
    // further typing needed.
    f.select(WorkspaceNotesModel::Item::forNote(f.note("beta")->id()));
    EXPECT_FALSE(f.context->hasChanges());
    EXPECT_FALSE(pane.actionError());
    // What a second library reads.
    f.pane.reset();
    f.container.reset();
    std::unique_ptr<ModelContainer> reopened = storetest::open(f.file);
    EXPECT_TRUE(storetest::dump(reopened->mainContext()).contains(QStringLiteral("kubectl apply")));
}

}  // namespace workspace_notes_pane_test

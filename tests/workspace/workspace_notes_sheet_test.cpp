/*
 * Drives the notes sheet through its own widgets over a store file on disk, and checks list order,
 * selection, deletion, Done and a save that fails. A test builds a Fixture with the notes it
 * needs, then calls present() for a sheet on that workspace and context. The fixture outlives its
 * sheets, so a second present() shows what the first one left behind. Results are read both from
 * the widgets and from the workspace's notes, and a false hasChanges() shows that nothing is left
 * unsaved.
 */
#include "common/prefs/OrvelPreferences.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "library/store/ModelContext.h"
#include "support/StoreLocks.h"
#include "workspace/ui/NoteEditorPane.h"
#include "workspace/ui/WorkspaceNotesSheet.h"
#include "../library/store_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace workspace_notes_sheet_test {

// The order of the members matters: the path is made first, the container opens it, and the
// context comes from the container. Members initialise in declaration order, so moving one up
// would read a member not yet set.
struct Fixture {
    QString file = storetest::tempStorePath(QStringLiteral("notes-sheet.store"));
    std::unique_ptr<ModelContainer> container = storetest::open(file, 200);
    ModelContext* context = container->mainContext();
    Workspace* workspace = nullptr;

    explicit Fixture(const QList<std::pair<const char*, const char*>>& notes) {
        workspace = new Workspace(QUuid::createUuid(), QStringLiteral("Site"), false, 0);
        context->insert(workspace);
        for (const auto& [title, body] : notes)
            context->insert(new WorkspaceNote(QString::fromUtf8(title), QString::fromUtf8(body), workspace));
        EXPECT_FALSE(context->save());
        // The deletion checks need the confirmation box, so the preference is set here and does
        // not depend on what was stored before.
        EXPECT_TRUE(OrvelPreferences::shared().setBool(true, QStringLiteral("confirmBeforeDeleting")));
    }
    std::unique_ptr<WorkspaceNotesSheet> present() {
        auto sheet = std::make_unique<WorkspaceNotesSheet>(workspace, context);
        sheet->show();
        QApplication::processEvents();
        return sheet;
    }
    // The outer loop follows the sheet's IDs, so the result has the order on screen and not that
    // of workspace->notes(). An ID without a note adds nothing, which makes the list too short and
    // fails the comparison.
    QStringList titles(const WorkspaceNotesSheet& sheet) const {
        QStringList out;
        for (const QUuid& id : sheet.listedIDs())
            for (WorkspaceNote* n : workspace->notes())
                if (n->id() == id) out << n->displayTitle();
        return out;
    }
    // Matches the stored title, not the display title: note("") finds the note that titles()
    // reports as "Untitled Note". Gives null when no note matches, which the tests use to prove a
    // deletion.
    WorkspaceNote* note(const QString& title) const {
        for (WorkspaceNote* n : workspace->notes())
            if (n->title() == title) return n;
        return nullptr;
    }
};

// Sorted as the pane sorts, the first note selected on appearing and again on reopening.
TEST(WorkspaceNotesSheet, ListsAndSelects) {
    Fixture f({{"beta", ""}, {"Alpha", ""}, {"Zulu", ""}, {"", "body"}});
    auto sheet = f.present();
    EXPECT_GE(sheet->width(), 640);
    EXPECT_GE(sheet->height(), 460);
    // Case is ignored, or "beta" would come after "Zulu". The blank note sorts by its display
    // title; by its stored empty title it would come first.
    EXPECT_EQ(f.titles(*sheet), (QStringList{"Alpha", "beta", "Untitled Note", "Zulu"}));
    EXPECT_EQ(sheet->selection(), f.note("Alpha")->id());
    auto* editor = qobject_cast<NoteEditorPane*>(sheet->editorArea());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->note(), f.note("Alpha"));
    // Row 3 is "Zulu", the last of the four. Moving off the first row lets the reopened sheet
    // prove that it starts again at "Alpha".
    sheet->list()->setCurrentRow(3);
    EXPECT_EQ(sheet->selection(), f.note("Zulu")->id());
    sheet.reset();
    sheet = f.present();
    EXPECT_EQ(sheet->selection(), f.note("Alpha")->id());

    // A note with a blank title and a body asks before it goes, under its display title.
    sheet->requestDelete(f.note(""));
    ASSERT_TRUE(sheet->deleteConfirmation());
    EXPECT_EQ(sheet->deleteConfirmation()->text(), QStringLiteral("Delete \u201CUntitled Note\u201D?"));
    EXPECT_EQ(sheet->deleteConfirmation()->informativeText(),
              QStringLiteral("The note is removed on every device. This can\u2019t be undone."));
    for (QAbstractButton* b : sheet->deleteConfirmation()->buttons())
        if (b->text() == "Delete Note") b->click();
    EXPECT_FALSE(f.note(""));
    // The deletion has been saved already, without waiting for Done.
    EXPECT_FALSE(f.context->hasChanges());
    // Deleting the selected note leaves nothing selected.
    sheet->requestDelete(f.note("Alpha"));
    for (QAbstractButton* b : sheet->deleteConfirmation()->buttons())
        if (b->text() == "Delete Note") b->click();
    EXPECT_FALSE(sheet->selection());
    EXPECT_FALSE(sheet->deleteButton()->isEnabled());
    // The editor area holds a NoteEditorPane while a note is selected and a plain label otherwise,
    // so the cast tells the two states apart.
    auto* text = qobject_cast<QLabel*>(sheet->editorArea());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "Select a note.");
}

// An empty workspace, and notes added then left blank or given a title before Done.
TEST(WorkspaceNotesSheet, EmptyWorkspaceAndDone) {
    Fixture f({});
    auto sheet = f.present();
    EXPECT_TRUE(sheet->emptyListLabel()->isVisible());
    EXPECT_EQ(sheet->emptyListLabel()->text(), "No notes yet.");
    auto* text = qobject_cast<QLabel*>(sheet->editorArea());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "Add a note to keep something with this workspace.");
    EXPECT_FALSE(sheet->deleteButton()->isEnabled());
    EXPECT_FALSE(sheet->selection());

    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    EXPECT_EQ(f.workspace->notes().size(), 1);
    // The added note has neither title nor body, so Done removes it and the count goes from 1 back
    // to 0.
    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
    EXPECT_EQ(f.workspace->notes().size(), 0);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(f.context->hasChanges());

    sheet = f.present();
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    // Fetched after the click on Add, because until then the editor area of this empty workspace
    // is a label and the cast would give null.
    auto* editor = qobject_cast<NoteEditorPane*>(sheet->editorArea());
    ASSERT_TRUE(editor);
    QTest::keyClicks(editor->titleField(), QStringLiteral("Kept"));
    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    ASSERT_EQ(f.workspace->notes().size(), 1);
    EXPECT_EQ(f.workspace->notes().first()->title(), "Kept");
    EXPECT_FALSE(f.context->hasChanges());
}

// Done while another process holds the store's lock keeps the sheet open and says why.
TEST(WorkspaceNotesSheet, DoneThatCannotSaveKeepsTheSheet) {
    Fixture f({{"Alpha", ""}});
    auto sheet = f.present();
    auto* editor = qobject_cast<NoteEditorPane*>(sheet->editorArea());
    ASSERT_TRUE(editor);
    QTest::keyClicks(editor->textView(), QStringLiteral("typed"));
    // BEGIN IMMEDIATE takes the write lock at once rather than at the first write. The lock must
    // be held before Done is pressed, or the save would go through and no alert would appear.
    orveltest::LockingCli cli(f.file, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
    ASSERT_TRUE(cli.held);
    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_TRUE(sheet->alert());
    EXPECT_EQ(sheet->alert()->windowTitle(), QStringLiteral("Couldn\u2019t Do That"));
    EXPECT_FALSE(sheet->actionError()->isEmpty());
    // The failed save does not roll the edit back: the typed text is still in the note, ready for
    // the second Done.
    EXPECT_EQ(f.note("Alpha")->body(), "typed");
    // The lock goes first, then Escape closes the alert, so the next press of Done reaches the
    // sheet and its save can succeed.
    cli.release();
    QTest::keyClick(sheet->alert(), Qt::Key_Escape);
    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(f.context->hasChanges());
}

}  // namespace workspace_notes_sheet_test

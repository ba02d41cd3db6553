/*
 * Types into a NoteEditorPane and edits its WorkspaceNote directly, then compares the two. Text
 * travels both ways: keystrokes reach the record at once, and the record's setters show in the
 * fields, with the modification date moving on in both cases. Opening a pane has to leave the
 * record as it was. One test carries the edits through a saved store and reads them back from a
 * second container.
 */
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "../library/store_support.h"
#include "workspace/ui/NoteEditorPane.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>

namespace note_editor_pane_test {

// Far enough back that any new stamp is clearly later, so EXPECT_GT never depends on two stamps
// falling in different milliseconds.
const QDateTime longAgo(QDate(2020, 1, 1), QTime(12, 0), Qt::UTC);

// The limit is 256 × 1024 = 262,144 bytes, and a body of exactly that size is still allowed. The
// euro-sign bodies have only about a third as many characters, so a check on QString::size() would
// pass both and miss the one that is too long.
TEST(NoteEditorPane, SizeWarningCountsUtf8Bytes) {
    const struct {
        QString body;
        bool warned;
    } cases[] = {
        {QString(262'144, QLatin1Char('a')), false},
        {QString(262'145, QLatin1Char('a')), true},
        {QString(87'382, QChar(0x20AC)), true},   // three bytes each: 262,146
        {QString(87'381, QChar(0x20AC)), false},  // 262,143
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isOverSizeLimit(c.body), c.warned) << c.body.size();
        WorkspaceNote note(QStringLiteral("t"), c.body, nullptr);
        NoteEditorPane pane(&note);
        // The pane is never shown here, so isVisible() would be false for each child. isHidden()
        // tells whether the label itself was hidden.
        EXPECT_EQ(!pane.sizeWarning()->isHidden(), c.warned) << c.body.size();
    }
    WorkspaceNote note(QStringLiteral("t"), QString(262'145, QLatin1Char('a')), nullptr);
    NoteEditorPane pane(&note);
    EXPECT_EQ(pane.sizeWarning()->text(),
              QStringLiteral(
                  "This note is over 256 KB. It will still save, but agents cannot add to it until it is shorter."));
    // Back under the limit, the warning goes.
    note.setBody(QStringLiteral("short"));
    EXPECT_TRUE(pane.sizeWarning()->isHidden());
}

TEST(NoteEditorPane, OpeningLeavesTheDateEditsStampIt) {
    WorkspaceNote note(QStringLiteral("Plan"), QStringLiteral("body"), nullptr);
    // Set before the pane exists, so a stamp made while it is built or first shown would be
    // noticed.
    note.setModifiedAt(longAgo);
    NoteEditorPane pane(&note);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    EXPECT_EQ(note.modifiedAt(), longAgo);
    EXPECT_EQ(pane.textView()->accessibleName(), QStringLiteral("Note text"));
    EXPECT_EQ(pane.titleField()->placeholderText(), QStringLiteral("Title"));

    // A typed key reaches the record and stamps it.
    pane.textView()->setFocus();
    // The caret of a freshly filled view stands at the start, where the key would give "!body".
    pane.textView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(pane.textView(), QStringLiteral("!"));
    EXPECT_EQ(note.body(), QStringLiteral("body!"));
    EXPECT_GT(note.modifiedAt(), longAgo);

    // The date goes back before each further edit, so every one of them has to stamp it by itself.
    note.setModifiedAt(longAgo);
    QTest::keyClicks(pane.titleField(), QStringLiteral("s"));
    EXPECT_EQ(note.title(), QStringLiteral("Plans"));
    EXPECT_GT(note.modifiedAt(), longAgo);

    // A change made elsewhere shows and stamps too.
    note.setModifiedAt(longAgo);
    note.setBody(QStringLiteral("from elsewhere"));
    EXPECT_EQ(pane.textView()->toPlainText(), QStringLiteral("from elsewhere"));
    EXPECT_GT(note.modifiedAt(), longAgo);
    note.setModifiedAt(longAgo);
    note.setTitle(QStringLiteral("Renamed"));
    EXPECT_EQ(pane.titleField()->text(), QStringLiteral("Renamed"));
    EXPECT_GT(note.modifiedAt(), longAgo);
}

// A note of a real library: what the editor writes into the record is what the store saves, and
// opening it changes nothing there.
TEST(NoteEditorPane, EditsOfAStoredNoteAreSaved) {
    const QString file = storetest::tempStorePath(QStringLiteral("notes.store"));
    {
        auto container = storetest::open(file);
        ModelContext* context = container->mainContext();
        auto* workspace = new Workspace(QUuid::createUuid(), QStringLiteral("W"), false, 0);
        context->insert(workspace);
        auto* note = new WorkspaceNote(QStringLiteral("Plan"), QStringLiteral("body"), workspace);
        context->insert(note);
        note->setModifiedAt(longAgo);
        // save() gives a value that tests true on failure, hence ASSERT_FALSE for a save that must
        // succeed. Saving here leaves the context without changes, so the check after opening
        // speaks for the pane alone.
        ASSERT_FALSE(context->save());

        NoteEditorPane pane(note);
        pane.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
        EXPECT_FALSE(context->hasChanges());
        pane.textView()->setFocus();
        pane.textView()->moveCursor(QTextCursor::End);
        QTest::keyClicks(pane.textView(), QStringLiteral("!"));
        QTest::keyClicks(pane.titleField(), QStringLiteral("s"));
        EXPECT_TRUE(context->hasChanges());
        ASSERT_FALSE(context->save());
    }
    // The block above has destroyed the pane and then the container, so this one starts from what
    // is in the file and not from objects in memory.
    auto container = storetest::open(file);
    const QList<WorkspaceNote*> notes = container->mainContext()->fetch<WorkspaceNote>();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0]->title(), QStringLiteral("Plans"));
    EXPECT_EQ(notes[0]->body(), QStringLiteral("body!"));
    EXPECT_GT(notes[0]->modifiedAt(), longAgo);
}

TEST(NoteEditorPane, TypingKeepsCaretAndUndo) {
    WorkspaceNote note(QStringLiteral("t"), QStringLiteral("abc"), nullptr);
    NoteEditorPane pane(&note);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    QPlainTextEdit* view = pane.textView();
    view->setFocus();
    QTextCursor cursor = view->textCursor();
    // The caret goes between "a" and "b", so typing XY gives "aXYbc" with the caret at 1 + 2 = 3.
    // Were the record's change written back with setPlainText, the caret would jump to the start
    // and the undo history would be lost.
    cursor.setPosition(1);
    view->setTextCursor(cursor);
    QTest::keyClicks(view, QStringLiteral("XY"));
    EXPECT_EQ(note.body(), QStringLiteral("aXYbc"));
    EXPECT_EQ(view->textCursor().position(), 3);
    EXPECT_TRUE(view->document()->isUndoAvailable());
    // Keys typed in a row merge into one undo step, so a single undo removes both, and the result
    // reaches the record as typing does.
    view->undo();
    EXPECT_EQ(note.body(), QStringLiteral("abc"));
}

// Both texts must be empty for the title to take focus. A title of three spaces counts as content,
// so the check does not trim.
TEST(NoteEditorPane, OnlyAnEmptyNoteTakesFocusInItsTitle) {
    const struct {
        const char* title;
        const char* body;
        bool focused;
    } cases[] = {{"", "", true}, {"   ", "", false}, {"", "x", false}};
    for (const auto& c : cases) {
        // The pane is shown inside a window whose focus is elsewhere, as in the notes pane.
        QWidget window;
        auto* elsewhere = new QLineEdit(&window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // A widget has focus only within the active window, so without this both hasFocus() checks
        // could read false.
        QApplication::setActiveWindow(&window);
        elsewhere->setFocus();
        WorkspaceNote note(QString::fromLatin1(c.title), QString::fromLatin1(c.body), nullptr);
        auto* pane = new NoteEditorPane(&note, &window);
        // A child added to a window that is already visible stays hidden until it is shown.
        pane->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(pane->titleField()->hasFocus(), c.focused) << '"' << c.title << "\" \"" << c.body << '"';
        EXPECT_EQ(elsewhere->hasFocus(), !c.focused);
    }
}

}  // namespace note_editor_pane_test

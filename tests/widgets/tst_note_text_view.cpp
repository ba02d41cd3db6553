// The plain-text note editor, offscreen: its two-way binding, typing kept as typed, undo.

#include "common/MonospaceFont.h"
#include "widgets/ui/text/NoteTextView.h"

#include <QSignalSpy>
#include <QTest>
#include "support/QtestEntry.h"

namespace tst_note_text_view {

// Drives the editor from both sides of its binding: synthetic keys must report the whole text
// through textEdited, while setText() must change the view without reporting. Each slot builds its
// own view, so cursor, undo history and spy counts start fresh. Key input waits for the window to
// be exposed.
class TestNoteTextView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void typingReportsTheWholeText() {
        NoteTextView view(QStringLiteral("start"), QStringLiteral("Notes"));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.accessibleName(), QStringLiteral("Notes"));
        QCOMPARE(view.text(), QStringLiteral("start"));
        QSignalSpy edits(&view, &NoteTextView::textEdited);
        // The expected strings need the cursor behind "start", so it is moved to the end before
        // typing.
        QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(&view, QStringLiteral(" ab"));
        // One report for each key: "start ", "start a", "start ab".
        QCOMPARE(edits.size(), 3);
        QCOMPARE(edits.at(0).at(0).toString(), QStringLiteral("start "));
        QCOMPARE(edits.at(2).at(0).toString(), QStringLiteral("start ab"));
        QTest::keyClick(&view, Qt::Key_Return);
        QCOMPARE(edits.last().at(0).toString(), QStringLiteral("start ab\n"));
        // Undo takes the typing back and reports it too.
        QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
        // How many characters one undo removes depends on how Qt merges typing, so only a change
        // is required, and a last report equal to the view's text.
        QVERIFY(view.text() != QStringLiteral("start ab\n"));
        QCOMPARE(edits.last().at(0).toString(), view.text());
    }

    void outsideValueReplacesOnlyWhenItDiffers() {
        NoteTextView view(QStringLiteral("one\ntwo"));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy edits(&view, &NoteTextView::textEdited);
        QTextCursor cursor = view.textCursor();
        // Position 5 lies between "t" and "w": "one" takes 0 to 2, the line break 3, "t" 4.
        cursor.setPosition(5);
        view.setTextCursor(cursor);
        // Setting an equal text must leave the document alone; replacing it would send the cursor
        // back to the start.
        view.setText(QStringLiteral("one\ntwo"));
        QCOMPARE(view.textCursor().position(), 5);
        QCOMPARE(view.document()->isUndoAvailable(), false);
        QTest::keyClicks(&view, QStringLiteral("x"));
        QCOMPARE(view.text(), QStringLiteral("one\ntxwo"));
        QCOMPARE(edits.size(), 1);
        // The same value coming back after an edit must keep the cursor behind the "x" (5 + 1 = 6)
        // and the undo step.
        view.setText(QStringLiteral("one\ntxwo"));
        QCOMPARE(view.textCursor().position(), 6);
        QVERIFY(view.document()->isUndoAvailable());
        // Another value replaces the text and is not reported back as an edit.
        view.setText(QStringLiteral("other"));
        QCOMPARE(view.text(), QStringLiteral("other"));
        QCOMPARE(edits.size(), 1);
    }

    void typedTextIsKeptAsTyped() {
        NoteTextView view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Quotes, dashes, "(c)", "teh" and "1/2" are what automatic correction would rewrite.
        const QString typed = QStringLiteral("\"quoted\" 'single' -- dash --- (c) teh 1/2 ... http://x.example");
        QTest::keyClicks(&view, typed);
        QCOMPARE(view.text(), typed);
        QVERIFY(view.inputMethodHints().testFlag(Qt::ImhNoPredictiveText));
        QVERIFY(view.inputMethodHints().testFlag(Qt::ImhNoAutoUppercase));
        // Plain text: pasted markup stays text.
        view.setText(QString());
        view.insertPlainText(QStringLiteral("<b>bold</b>"));
        QCOMPARE(view.text(), QStringLiteral("<b>bold</b>"));
    }

    void fontAndInsets() {
        NoteTextView view;
        QCOMPARE(view.font().pointSizeF(), 12.5 * 0.75);
        QCOMPARE(view.font().family(), monospaceFont().family());
        // The document lays out text in its own default font, so the size (9.375) is checked there
        // too.
        QCOMPARE(view.document()->defaultFont().pointSizeF(), 12.5 * 0.75);
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QRect viewport = view.viewport()->geometry();
        const QRect inner = view.contentsRect();
        // Measured from contentsRect(), which leaves out the frame, so a frame's width does not
        // count towards the inset.
        QCOMPARE(viewport.left() - inner.left(), 8);
        QCOMPARE(viewport.top() - inner.top(), 10);
    }
};

ORVEL_QTEST_OBJECT(widgets_note_text_view, TestNoteTextView)

}  // namespace tst_note_text_view

#include "tst_note_text_view.moc"

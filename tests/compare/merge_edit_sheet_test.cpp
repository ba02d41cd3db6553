// The conflict edit sheet, offscreen, driven with keys and clicks: what "Use This Result" hands
// back for each kind of line ending, the reload buttons, the sides and the shortcuts.
#include "compare/merge/MergeDocument.h"
#include "compare/ui/merge/MergeEditSheet.h"
#include "widgets/ui/text/NoteTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <optional>
#include "support/QtestEntry.h"

namespace merge_edit_sheet_test {

namespace {

// Leaving out the base gives a two-way conflict, which is why sidesTitleAndLabel finds no Base
// side in its first sheet. A line ending in \r stands for a CRLF line whose line feed was already
// taken off by splitting.
MergeConflict conflict(const QStringList& ours, const QStringList& theirs,
                       const std::optional<QStringList>& base = std::nullopt) {
    return {2, ours, base, theirs, QStringLiteral("HEAD"), QStringLiteral("feature")};
}

// What the sheet has reported so far. The optional keeps "nothing handed back" apart from "an
// empty list handed back", and the emptied-editor case needs that difference.
struct Outcome {
    std::optional<QStringList> used;
    int cancels = 0;
};

// Both lambdas hold a reference to the outcome, so it must outlive the sheet; the tests declare it
// first. Without initial lines the editor starts with ours followed by theirs: {a, b} and {c} show
// as a, b, c.
std::unique_ptr<MergeEditSheet> open(const MergeConflict& c, Outcome& outcome,
                                     std::optional<QStringList> initial = std::nullopt) {
    // The title and the editor's accessible name are checked against this 3 and 4, so changing
    // them breaks sidesTitleAndLabel.
    auto sheet = std::make_unique<MergeEditSheet>(c, 3, 4, initial ? *initial : c.ours + c.theirs);
    QObject::connect(sheet.get(), &MergeEditSheet::cancelRequested, [&outcome] { ++outcome.cancels; });
    QObject::connect(sheet.get(), &MergeEditSheet::useRequested,
                     [&outcome](const QStringList& lines) { outcome.used = lines; });
    sheet->show();
    // QVERIFY returns without a value when it fails, which a function returning the sheet cannot
    // do, so a sheet that never appears ends the run here.
    if (!QTest::qWaitForWindowExposed(sheet.get())) qFatal("sheet not exposed");
    return sheet;
}

// Buttons are looked up by their visible caption, so a reworded caption has to be changed here
// too.
void clickUse(MergeEditSheet& sheet) {
    QTest::mouseClick(sheet.button(QStringLiteral("Use This Result")), Qt::LeftButton);
}

// Select everything in the editor and type the parts over it, Return between them.
void typeLines(MergeEditSheet& sheet, const QStringList& parts) {
    // Real key events go through the editor's own handling, unlike setting its text. The parts {a,
    // "", ""} become a, Return, Return, so the editor holds "a\n\n". A single empty part presses
    // no key after the deletion and leaves the editor empty.
    NoteTextView* editor = sheet.editor();
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Delete);
    for (qsizetype k = 0; k < parts.size(); ++k) {
        if (k > 0) QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClicks(editor, parts[k]);
    }
}

}  // namespace

// QtTest runs each private slot as one test. Every slot opens its own sheets, because a sheet
// hides once it is used or cancelled.
class TestMergeEditSheet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The endings follow ours, as the table shows: one CRLF line in ours gives every returned line
    // a \r, typed lines included, and without one no line gets it. So ours {a\r, b} with theirs
    // {c} returns a\r, b\r, c\r, while ours {a, b} with theirs {c\r, d} drops the \r from c.
    void useHandsBackLinesWithTheirEndings() {
        struct Case {
            const char* name;
            MergeConflict conflict;
            std::optional<QStringList> initial;
            std::optional<QStringList> typed;  // lines typed over the editor's text
            // The editor's text before any typing, joined by plain line feeds with each \r gone.
            QString shown;
            QStringList expected;
        };
        // One final line feed closes the last line instead of starting another: "a\n\n" gives {a,
        // ""}. A lone line feed gives no lines at all, the same as an emptied editor.
        const QList<Case> cases{
            {"all CRLF, unresolved, unchanged",
             conflict({"a\r", "b\r"}, {"c\r"}),
             std::nullopt,
             std::nullopt,
             "a\nb\nc",
             {"a\r", "b\r", "c\r"}},
            {"all CRLF, typed",
             conflict({"a\r"}, {"c\r"}),
             std::nullopt,
             QStringList{"x", "y"},
             "a\nc",
             {"x\r", "y\r"}},
            {"LF only, typed", conflict({"a"}, {"c"}), std::nullopt, QStringList{"a", "new"}, "a\nc", {"a", "new"}},
            {"LF only, unchanged", conflict({"a"}, {"c"}), std::nullopt, std::nullopt, "a\nc", {"a", "c"}},
            {"mixed, a CRLF line in ours",
             conflict({"a\r", "b"}, {"c"}),
             std::nullopt,
             std::nullopt,
             "a\nb\nc",
             {"a\r", "b\r", "c\r"}},
            {"mixed, no CRLF line in ours",
             conflict({"a", "b"}, {"c\r", "d"}),
             std::nullopt,
             std::nullopt,
             "a\nb\nc\nd",
             {"a", "b", "c", "d"}},
            {"mixed, no CRLF line in ours, typed",
             conflict({"a", "b"}, {"c\r", "d"}),
             std::nullopt,
             QStringList{"a", "c"},
             "a\nb\nc\nd",
             {"a", "c"}},
            {"editor emptied", conflict({"a\r"}, {"c\r"}), std::nullopt, QStringList{""}, "a\nc", {}},
            {"typed a, then two line feeds",
             conflict({"a"}, {"c"}),
             std::nullopt,
             QStringList{"a", "", ""},
             "a\nc",
             {"a", ""}},
            {"typed one line feed", conflict({"a"}, {"c"}), std::nullopt, QStringList{"", ""}, "a\nc", {}},
            {"the current answer's lines",
             conflict({"a"}, {"c"}),
             QStringList{"answer 1", "answer 2"},
             std::nullopt,
             "answer 1\nanswer 2",
             {"answer 1", "answer 2"}},
            // Kept as documented: unchanged lines whose last line is empty lose it.
            {"unchanged, last line empty", conflict({"a", ""}, {}), std::nullopt, std::nullopt, "a\n", {"a"}},
        };
        for (const Case& c : cases) {
            Outcome outcome;
            auto sheet = open(c.conflict, outcome, c.initial);
            // QVERIFY2 carries the case name, which QCOMPARE would not show, so a failure inside
            // the loop can be told apart.
            QVERIFY2(sheet->editor()->toPlainText() == c.shown, c.name);
            if (c.typed) typeLines(*sheet, *c.typed);
            clickUse(*sheet);
            QVERIFY2(outcome.used.has_value(), c.name);
            // The check below prints only the case name on failure, so the lines actually returned
            // are logged first.
            if (*outcome.used != c.expected) qWarning() << c.name << *outcome.used;
            QVERIFY2(*outcome.used == c.expected, c.name);
            // The sheet has to hide by itself after the click, and hiding must not count as a
            // cancel as well.
            QVERIFY2(!sheet->isVisible(), c.name);
            QCOMPARE(outcome.cancels, 0);
        }
    }

    // The pasted text holds \r\n while ours has no CRLF line, so the result must come back with no
    // \r: the endings are decided by the conflict, not by the clipboard.
    void pastedCrlfPairsSplitAtTheLineFeeds() {
        Outcome outcome;
        auto sheet = open(conflict({"a"}, {"c"}), outcome);
        QApplication::clipboard()->setText(QStringLiteral("x\r\ny\r\nz"));
        NoteTextView* editor = sheet->editor();
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
        clickUse(*sheet);
        QCOMPARE(outcome.used, std::optional<QStringList>(QStringList{"x", "y", "z"}));
        // CRLF pairs in the text itself go the same way.
        QCOMPARE(splitConflictText(QStringLiteral("x\r\ny\r\n"), false), (QStringList{"x", "y"}));
    }

    // Each reload button throws away the editor's whole content, typed text included. Every list
    // here has different lines, so a button that loads the wrong side cannot pass.
    void reloadButtonsReplaceTheEditor() {
        Outcome outcome;
        auto sheet = open(conflict({"o1\r", "o2\r"}, {"t1\r"}, QStringList{"b1\r"}), outcome, QStringList{"typed"});
        QCOMPARE(sheet->editor()->toPlainText(), QStringLiteral("typed"));
        // This makes the editor differ from its initial lines, so the click on Theirs has an
        // actual edit to replace.
        QTest::keyClicks(sheet->editor(), QStringLiteral(" more"));
        QTest::mouseClick(sheet->button(QStringLiteral("Theirs")), Qt::LeftButton);
        QCOMPARE(sheet->editor()->toPlainText(), QStringLiteral("t1"));
        QTest::mouseClick(sheet->button(QStringLiteral("Both")), Qt::LeftButton);
        QCOMPARE(sheet->editor()->toPlainText(), QStringLiteral("o1\no2\nt1"));
        QTest::mouseClick(sheet->button(QStringLiteral("Base")), Qt::LeftButton);
        QCOMPARE(sheet->editor()->toPlainText(), QStringLiteral("b1"));
        QTest::mouseClick(sheet->button(QStringLiteral("Yours")), Qt::LeftButton);
        QCOMPARE(sheet->editor()->toPlainText(), QStringLiteral("o1\no2"));
        clickUse(*sheet);
        // The editor showed o1 and o2 without \r, and the endings are put back on the way out
        // because ours is CRLF.
        QCOMPARE(outcome.used, std::optional<QStringList>(QStringList{"o1\r", "o2\r"}));
    }

    // The first sheet has no base and an empty side, the second has all three sides with CRLF
    // lines and markup characters in the text.
    void sidesTitleAndLabel() {
        Outcome outcome;
        auto twoWay = open(conflict({"mine"}, {}), outcome);
        // A missing base leaves out the whole side, so each of the lookups by name gives null.
        QVERIFY(!twoWay->button(QStringLiteral("Base")));
        QVERIFY(!twoWay->sideText(QStringLiteral("Base")));
        QVERIFY(!twoWay->findChild<QWidget*>(QStringLiteral("side:Base")));
        QCOMPARE(twoWay->sideText(QStringLiteral("Yours"))->text(), QStringLiteral("mine"));
        // A side without lines shows one blank.
        QCOMPARE(twoWay->sideText(QStringLiteral("Theirs"))->text(), QStringLiteral(" "));
        QCOMPARE(twoWay->editor()->accessibleName(), QStringLiteral("Result for conflict 3"));
        QCOMPARE(twoWay->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Edit conflict 3 of 4"));
        QCOMPARE(twoWay->windowTitle(), QStringLiteral("Edit conflict 3 of 4"));
        QCOMPARE(twoWay->size(), QSize(860, 560));
        QCOMPARE(twoWay->windowModality(), Qt::WindowModal);
        QCOMPARE(twoWay->button(QStringLiteral("Use This Result"))->toolTip(),
                 QStringLiteral("Answer this conflict with the text above (Ctrl+Return)"));

        auto threeWay = open(conflict({"<b>mine</b>\r"}, {"theirs\r"}, QStringList{"base\r", "base 2\r"}), outcome);
        QVERIFY(threeWay->button(QStringLiteral("Base")));
        // The sides drop each \r as the editor does, so {base\r, base 2\r} reads as two lines
        // joined by a line feed.
        QCOMPARE(threeWay->sideText(QStringLiteral("Base"))->text(), QStringLiteral("base\nbase 2"));
        QWidget* baseSide = threeWay->findChild<QWidget*>(QStringLiteral("side:Base"));
        QVERIFY(baseSide);
        // Each side has a child named "label", so the search starts from that side's widget; from
        // the sheet it could find another side's label.
        QCOMPARE(baseSide->findChild<QLabel*>(QStringLiteral("label"))->text(), QStringLiteral("common ancestor"));
        QCOMPARE(threeWay->findChild<QWidget*>(QStringLiteral("side:Yours"))
                     ->findChild<QLabel*>(QStringLiteral("label"))
                     ->text(),
                 QStringLiteral("HEAD"));
        // Text from the file is shown as written, never as markup.
        QCOMPARE(threeWay->sideText(QStringLiteral("Yours"))->textFormat(), Qt::PlainText);
        QCOMPARE(threeWay->sideText(QStringLiteral("Yours"))->text(), QStringLiteral("<b>mine</b>"));
    }

    void escapeCancelsAndCtrlReturnUses() {
        Outcome outcome;
        auto sheet = open(conflict({"a"}, {"c"}), outcome);
        // The key goes to the editor, so this also checks that a text field holding the focus does
        // not swallow Escape.
        QTest::keyClick(sheet->editor(), Qt::Key_Escape);
        QCOMPARE(outcome.cancels, 1);
        QVERIFY(!outcome.used);
        QVERIFY(!sheet->isVisible());

        // A fresh outcome, since the first already counts one cancel and the check at the end
        // expects none.
        Outcome used;
        auto second = open(conflict({"a"}, {"c"}), used);
        second->activateWindow();
        // The shortcut belongs to the sheet's window, so that window must be the active one.
        QVERIFY(QTest::qWaitForWindowActive(second.get()));
        second->editor()->setFocus();
        // Typing after a jump to the end of the text turns the last line c into cx, which proves
        // that the edited text is returned and not the initial lines.
        QTest::keyClick(second->editor(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(second->editor(), QStringLiteral("x"));
        QTest::keyClick(second->editor(), Qt::Key_Return, Qt::ControlModifier);
        // A button's shortcut clicks it with a short press animation.
        QTRY_COMPARE(used.used, std::optional<QStringList>(QStringList{"a", "cx"}));
        QCOMPARE(used.cancels, 0);
        QVERIFY(!second->isVisible());
    }
};

ORVEL_QTEST_OBJECT(compare_merge_edit_sheet, TestMergeEditSheet)

}  // namespace merge_edit_sheet_test

#include "merge_edit_sheet_test.moc"

// The code text view as a person meets it, offscreen with QTest: typing rules (pairing, stepping
// over, wrapping, pair and soft-tab deletion, Tab, Shift+Tab, Return), the edit record, the caret
// line's band and bracket marks, a view that is not editable, hostile text, the line-number gutter
// and the invisible marks.
#include "common/prefs/CloudKeyValueStore.h"
#include "common/prefs/OrvelPreferences.h"
#include "editor/EditorPreferences.h"
#include "editor/StoredStandIns.h"
#include "editor/syntax/DocumentHighlighting.h"
#include "editor/ui/gutter/GutterContainer.h"
#include "editor/ui/gutter/InvisibleMarks.h"
#include "editor/ui/gutter/LineNumberGutter.h"
#include "editor/ui/gutter/LineNumberGutterTesting.h"
#include "editor/ui/OrvelTextView.h"
#include "editor/ui/OrvelTextViewTesting.h"
#include "support/TestEnv.h"
#include "widgets/ui/text/LineRepaintTextLayout.h"
#include "common/MonospaceFont.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace orvel_text_view_test {

QString freshFolder() {
    static std::atomic<int> counter{0};
    const QString dir = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/text-view-%1").arg(counter++);
    QDir().mkpath(dir);
    return dir;
}

const QString emoji = QStringLiteral("\U0001F600");

// A document owned apart from the view (as the documents area owns it), a gutter and a shown
// window; auto-pairing, auto-indent and spaces on, w = 4.
class TextView : public ::testing::Test {
protected:
    void SetUp() override {
        document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
        view = new OrvelTextView(nullptr, &preferences);
        view->setDocument(&document);
        gutter = new LineNumberGutter(view);
        container = std::make_unique<GutterContainer>(gutter, view);
        QFont font = monospaceFont();
        font.setPointSizeF(12.5 * 0.75);
        view->setFont(font);
        // Lines run on unless a test wraps them, as with the editor's default settings.
        view->setLineWrapMode(QPlainTextEdit::NoWrap);
        container->resize(600, 400);
        container->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(container.get()));
        view->setFocus();
    }
    void TearDown() override { container.reset(); }

    // The text, the undo history cleared, and the caret or selection.
    void load(const QString& text, qsizetype anchor, std::optional<qsizetype> position = std::nullopt) {
        document.setPlainText(text);
        QTextCursor cursor(&document);
        cursor.setPosition(int(anchor));
        if (position) cursor.setPosition(int(*position), QTextCursor::KeepAnchor);
        view->setTextCursor(cursor);
    }
    QString text() const { return view->text(); }
    qsizetype caret() const { return view->textCursor().position(); }
    TextRange selection() const {
        const QTextCursor c = view->textCursor();
        return {c.selectionStart(), c.selectionEnd() - c.selectionStart()};
    }
    void type(const QString& keys) {
        for (const QChar c : keys) QTest::keyClick(view, c.toLatin1());
    }
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(view, k, m); }

    QString folder = freshFolder();
    DefaultsSuite suite{folder + "/defaults.json"};
    OrvelPreferences preferences{suite, nullptr};
    EditorPreferences editorPreferences{preferences};
    QTextDocument document;
    OrvelTextView* view = nullptr;
    LineNumberGutter* gutter = nullptr;
    std::unique_ptr<GutterContainer> container;
};

// A document that stores U+2029, U+FDD0 and U+FDD1 as stand-ins names them; what is copied
// holds the real characters, and a document that names none copies its text as it is.
TEST_F(TextView, CopyingGivesBackWhatTheStandInsHold) {
    const QString stored = QStringLiteral("a\uE000b\uE001\nc\uE002\uE003");
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named);
        document.setProperty(StoredStandIns::property, named ? QStringLiteral("\uE000\uE001\uE002") : QString());
        load(stored, 0, stored.size());
        view->copy();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), named ? QStringLiteral("a\u2029b\uFDD0\nc\uFDD1\uE003")
                                                              : QStringLiteral("a\uE000b\uE001\nc\uE002\uE003"));
    }
}

TEST_F(TextView, PairsBracketsAndStepsOverTheCloser) {
    load("", 0);
    type("(");
    EXPECT_EQ(text(), "()");
    EXPECT_EQ(caret(), 1);
    EXPECT_EQ(view->lastEditedRange(), (TextRange{0, 2}));
    EXPECT_EQ(view->lastEditDelta(), 2);
    type(")");
    EXPECT_EQ(text(), "()");
    EXPECT_EQ(caret(), 2);
    EXPECT_EQ(view->lastEditedRange(), (TextRange{0, 2}));  // stepping over is no edit
    view->undo();
    EXPECT_EQ(text(), "");

    struct Case {
        QString text;
        qsizetype caret;
        QString typed;
        QString expected;
    };
    const Case cases[] = {
        {"x", 0, "(", "(x"},
        {"a", 1, "\"", "a\""},
        {"1", 1, "\"", "1\""},
        {"a ", 2, "'", "a ''"},
        {"\"\"", 1, "\"", "\"\""},  // steps over the closing quote
        {"x", 1, "]", "x]"},
        {"(" + emoji, 1, "[", "([]" + emoji},  // an emoji after the caret counts as absent
        {emoji, 2, "'", emoji + "''"},
    };
    for (const Case& c : cases) {
        load(c.text, c.caret);
        type(c.typed);
        EXPECT_EQ(text(), c.expected) << c.text.toStdString() << " + " << c.typed.toStdString();
    }
}

TEST_F(TextView, WrapsASelectionInOneUndoStep) {
    struct Case {
        QString typed;
        QString expected;
        TextRange selected;
    };
    for (const Case& c : {Case{"[", "[abc]", {1, 3}}, Case{"'", "'abc'", {1, 3}}, Case{"z", "z", {1, 0}}}) {
        load("abc", 0, 3);
        type(c.typed);
        EXPECT_EQ(text(), c.expected) << c.typed.toStdString();
        EXPECT_EQ(selection(), c.selected) << c.typed.toStdString();
        view->undo();
        EXPECT_EQ(text(), "abc") << c.typed.toStdString();
    }
    load("abc", 0, 3);
    type("(");
    EXPECT_EQ(view->lastEditedRange(), (TextRange{0, 5}));
    EXPECT_EQ(view->lastEditDelta(), 2);
    // Over two lines the pair goes around both.
    load("ab\ncd", 1, 4);
    type("{");
    EXPECT_EQ(text(), "a{b\nc}d");
    EXPECT_EQ(selection(), (TextRange{2, 3}));
}

TEST_F(TextView, BackspaceDeletesPairsAndSoftTabs) {
    struct Case {
        QString text;
        qsizetype caret;
        QString expected;
        TextRange edited;
        qsizetype delta;
    };
    const Case cases[] = {
        {"()", 1, "", {0, 0}, -2},
        {"(]", 1, "]", {0, 0}, -1},  // the base deletion
        {"x``", 2, "x", {1, 0}, -2},
        {QString(6, u' '), 6, QString(4, u' '), {4, 0}, -2},
        {QString(8, u' '), 8, QString(4, u' '), {4, 0}, -4},
        {"\t  ", 3, "\t ", {2, 0}, -1},
        {"x\n     ", 7, "x\n    ", {6, 0}, -1},  // counted from the line's start
        {"ab  ", 4, "ab ", {3, 0}, -1},
    };
    for (const Case& c : cases) {
        load(c.text, c.caret);
        key(Qt::Key_Backspace);
        EXPECT_EQ(text(), c.expected) << c.text.toStdString();
        EXPECT_EQ(view->lastEditedRange(), c.edited) << c.text.toStdString();
        EXPECT_EQ(view->lastEditDelta(), c.delta) << c.text.toStdString();
        view->undo();
        EXPECT_EQ(text(), c.text) << c.text.toStdString();
    }
}

TEST_F(TextView, TabInsertsSoftTabsAndIndentsBlocks) {
    struct Case {
        QString text;
        qsizetype caret;
        bool spaces;
        QString expected;
    };
    for (const Case& c : {Case{"", 0, true, "    "}, Case{"ab", 2, true, "ab  "}, Case{"ab", 2, false, "ab\t"},
                          Case{emoji + "x", 3, true, emoji + "x  "}}) {
        editorPreferences.setInsertsSpaces(c.spaces);
        load(c.text, c.caret);
        key(Qt::Key_Tab);
        EXPECT_EQ(text(), c.expected) << c.text.toStdString();
        const qsizetype added = c.expected.size() - c.text.size();
        EXPECT_EQ(view->lastEditedRange(), (TextRange{c.caret, added})) << c.text.toStdString();
        EXPECT_EQ(view->lastEditDelta(), added);
    }
    editorPreferences.setInsertsSpaces(true);
    // A selection inside one line is replaced.
    load("abcd", 1, 3);
    key(Qt::Key_Tab);
    EXPECT_EQ(text(), "a   d");

    load("a\n\nb\nc", 0, 4);
    key(Qt::Key_Tab);
    EXPECT_EQ(text(), "    a\n\n    b\nc");
    EXPECT_EQ(selection(), (TextRange{4, 8}));
    EXPECT_EQ(view->lastEditedRange(), (TextRange{0, 13}));
    EXPECT_EQ(view->lastEditDelta(), 8);
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(text(), "a\n\nb\nc");
    EXPECT_EQ(selection(), (TextRange{0, 4}));
    view->undo();
    EXPECT_EQ(text(), "    a\n\n    b\nc");
    view->undo();
    EXPECT_EQ(text(), "a\n\nb\nc");

    load("x\n      y", 4, 4);
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(text(), "x\n  y");
    EXPECT_EQ(selection(), (TextRange{2, 0}));
}

TEST_F(TextView, ReturnIndentsOnlyWithoutASelection) {
    struct Case {
        QString text;
        qsizetype anchor;
        qsizetype position;
        QString expected;
    };
    const Case cases[] = {
        {"    foo:", 8, 8, "    foo:\n        "},
        {"abc", 3, 3, "abc\n"},
        {"  x(y)", 4, 4, "  x(\n      y)"},
        {"    abc", 4, 7, "    \n"},  // a selection: a plain line break
    };
    for (const Case& c : cases) {
        load(c.text, c.anchor, c.position);
        key(Qt::Key_Return);
        EXPECT_EQ(text(), c.expected) << c.text.toStdString();
        view->undo();
        EXPECT_EQ(text(), c.text) << c.text.toStdString();
    }
    load("    foo:", 8);
    key(Qt::Key_Return);
    EXPECT_EQ(view->lastEditedRange(), (TextRange{8, 9}));
    EXPECT_EQ(view->lastEditDelta(), 9);
    editorPreferences.setAutoIndent(false);
    load("    foo:", 8);
    key(Qt::Key_Return);
    EXPECT_EQ(text(), "    foo:\n");
}

TEST_F(TextView, PreferencesApplyFromTheNextKeystroke) {
    editorPreferences.setAutoPairBrackets(false);
    load("", 0);
    type("(");
    EXPECT_EQ(text(), "(");
    load("()", 1);
    key(Qt::Key_Backspace);
    EXPECT_EQ(text(), ")");
    editorPreferences.setAutoPairBrackets(true);
    editorPreferences.setTabWidth(2);
    load("", 0);
    key(Qt::Key_Tab);
    EXPECT_EQ(text(), "  ");
    suite.setInteger(EditorPreferences::tabWidthKey, 40);  // out of range reads 4
    load("", 0);
    key(Qt::Key_Tab);
    EXPECT_EQ(text(), "    ");
}

TEST_F(TextView, NothingChangesOnAViewThatIsNotEditable) {
    struct Case {
        QString text;
        qsizetype anchor;
        qsizetype position;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"()", 1, 1, [&] { key(Qt::Key_Backspace); }},
        {"a\nb", 0, 3, [&] { key(Qt::Key_Tab); }},
        {"abc", 0, 3, [&] { type("("); }},
        {"    foo:", 8, 8, [&] { key(Qt::Key_Return); }},
        {"    x", 5, 5, [&] { key(Qt::Key_Backspace); }},
        {"    x", 0, 5, [&] { view->outdentSelection(); }},
        {"x", 0, 1, [&] { view->indentSelection(); }},
    };
    for (const Case& c : cases) {
        view->setReadOnly(true);
        load(c.text, c.anchor, c.position);
        const TextRange before = selection();
        const TextRange record = view->lastEditedRange();
        c.act();
        EXPECT_EQ(text(), c.text);
        EXPECT_EQ(selection(), before) << c.text.toStdString();
        EXPECT_EQ(view->lastEditedRange(), record) << c.text.toStdString();
    }
}

TEST_F(TextView, InputMethodCommitsPairLikeKeys) {
    load("", 0);
    QInputMethodEvent bracket;
    bracket.setCommitString("[");
    QCoreApplication::sendEvent(view, &bracket);
    EXPECT_EQ(text(), "[]");
    EXPECT_EQ(caret(), 1);
    QInputMethodEvent longer;
    longer.setCommitString("(x");
    QCoreApplication::sendEvent(view, &longer);
    EXPECT_EQ(text(), "[(x]");
    // Pasting never pairs.
    load("", 0);
    view->insertPlainText("(");
    EXPECT_EQ(text(), "(");
}

TEST_F(TextView, HostileText) {
    // A caret between the two halves of a surrogate pair.
    load("a" + emoji + "b", 2);
    type("(");  // the unit after the caret counts as absent, so it pairs; no unit is lost
    EXPECT_EQ(text(), "a" + emoji.left(1) + "()" + emoji.mid(1) + "b");
    key(Qt::Key_Backspace);
    EXPECT_TRUE(view->lastEditDelta() < 0);
    // NUL units are ordinary units.
    load(QString(QChar(0)) + "()" + QChar(0), 2);
    key(Qt::Key_Backspace);
    EXPECT_EQ(text(), QString(QChar(0)) + QChar(0));
    load(QString(QChar(0)), 1);
    type("\"");
    EXPECT_EQ(text(), QString(QChar(0)) + "\"\"");
    // A 300,000-unit line with the caret at its middle: the bracket search stops at 100,000 units.
    const QString half(150000, u'x');
    load("(" + half + half + ")", 1);
    EXPECT_FALSE(view->bracketMatch());
    load("(" + QString(99000, u'x') + ")", 1);
    ASSERT_TRUE(view->bracketMatch());
    EXPECT_EQ(view->bracketMatch()->partner, 99001);
    load(half + "(" + half, 150001);
    type(")");
    EXPECT_EQ(text().size(), 300002);
    EXPECT_EQ(view->bracketMatch()->partner, 150000);
}

TEST_F(TextView, TheEditRecordIgnoresColouring) {
    DocumentHighlighting highlighting(&document);
    highlighting.setLanguage(SyntaxLanguage::c);
    view->setHighlighting(&highlighting);
    load("int x;\nreturn 1;", 6);
    type("(");
    const TextRange record = view->lastEditedRange();
    highlighting.rehighlightAll();
    highlighting.applyHighlighting({0, document.characterCount() - 1});
    EXPECT_EQ(view->lastEditedRange(), record);
    EXPECT_EQ(view->lastEditDelta(), 2);
    // A change reported past the end is clamped to the text.
    load("abc", 0);
    EXPECT_LE(view->lastEditedRange().end(), 3);
    view->setHighlighting(nullptr);
}

TEST_F(TextView, BracketsAndTheCurrentLineBand) {
    load("(a(b)c)\nx", 7);
    ASSERT_TRUE(view->bracketMatch());
    EXPECT_EQ(*view->bracketMatch(), (EditorTextOperations::BracketMatch{6, 0}));
    EXPECT_EQ(view->bracketRects().size(), 2);
    ASSERT_TRUE(view->currentLineRect());
    EXPECT_EQ(view->currentLineRect()->width(), view->viewport()->width());
    EXPECT_EQ(view->currentLineRect()->left(), 0);

    load("(a(b)c)\nx", 6, 7);
    EXPECT_FALSE(view->bracketMatch());
    EXPECT_TRUE(view->bracketRects().isEmpty());
    EXPECT_FALSE(view->currentLineRect());

    editorPreferences.setHighlightCurrentLine(false);
    EXPECT_FALSE(view->currentLineRect());  // not before the next selection change
    load("(a(b)c)\nx", 7);
    EXPECT_FALSE(view->currentLineRect());
    editorPreferences.setHighlightCurrentLine(true);
    editorPreferences.setHighlightMatchingBrackets(false);
    load("(a(b)c)\nx", 7);
    EXPECT_TRUE(view->currentLineRect());
    EXPECT_FALSE(view->bracketMatch());
    editorPreferences.setHighlightMatchingBrackets(true);

    // A wrapped line's band covers all of its visual lines.
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    load(QString(400, u'w').replace(7, 1, " ") + "\nshort", 3);
    ASSERT_TRUE(view->currentLineRect());
    const qreal lineHeight = QFontMetricsF(view->font()).height();
    EXPECT_GT(view->currentLineRect()->height(), 2 * lineHeight);
}

// A keystroke's caret and text signals make one match between them, and every change that can
// move a bracket beside the caret makes a fresh one: a Delete that keeps the caret where it was,
// an undo, and an edit made through another cursor.
TEST_F(TextView, ABracketMatchFollowsEachChangeOnce) {
    using Match = std::optional<EditorTextOperations::BracketMatch>;
    const auto elsewhere = [this](int at, const QString& inserted) {
        QTextCursor other(&document);
        other.setPosition(at);
        other.insertText(inserted);
    };
    struct Case {
        const char* name;
        QString text;
        qsizetype caret;
        std::function<void()> change;
        QString after;
        qsizetype caretAfter;  // -1: wherever the change leaves it
        Match before, match;
    };
    const std::vector<Case> cases = {
        {"a letter", "(a)", 3, [this] { type("x"); }, "(a)x", 4, {{2, 0}}, std::nullopt},
        {"Delete takes the bracket", "(a)", 0, [this] { key(Qt::Key_Delete); }, "a)", 0, {{0, 2}}, std::nullopt},
        {"Delete brings one", "a(b)", 0, [this] { key(Qt::Key_Delete); }, "(b)", 0, std::nullopt, {{0, 2}}},
        {"an undo brings one back",
         "(a)",
         0,
         [this] {
             key(Qt::Key_Delete);
             view->undo();
         },
         "(a)",
         -1,
         {{0, 2}},
         {{0, 2}}},
        {"another cursor's edit",
         "(a) z",
         0,
         [&] { elsewhere(1, QStringLiteral("(")); },
         "((a) z",
         0,
         {{0, 2}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.text, c.caret);
        EXPECT_EQ(view->bracketMatch(), c.before);
        c.change();
        EXPECT_EQ(text(), c.after);
        if (c.caretAfter >= 0) EXPECT_EQ(caret(), c.caretAfter);
        EXPECT_EQ(view->bracketMatch(), c.match);
        EXPECT_EQ(view->bracketRects().size(), c.match ? 2 : 0);
    }
    // One match for a typed letter and for a Delete, though each sends more than one signal.
    load("(a)", 3);
    quint64 made = bracketMatchesMade();
    type("x");
    EXPECT_EQ(bracketMatchesMade() - made, 1u);
    made = bracketMatchesMade();
    key(Qt::Key_Left);
    key(Qt::Key_Delete);
    EXPECT_EQ(bracketMatchesMade() - made, 2u);
    EXPECT_EQ(view->bracketMatch(), (Match{{2, 0}}));
}

// The numbers' texts in view, current ones marked with "*".
QStringList shownNumbers(const LineNumberGutter& gutter) {
    QStringList out;
    for (const auto& label : gutter.labels()) out.append(QString::number(label.number) + (label.isCurrent ? "*" : ""));
    return out;
}

qreal widthFor(const LineNumberGutter& gutter, int digits) {
    return std::ceil(QFontMetricsF(gutter.numberFont()).horizontalAdvance(u'0') * digits) + 18;
}

QString lines(int count, bool finalLineFeed) {
    QStringList parts;
    for (int i = 1; i <= count; ++i) parts.append(QStringLiteral("line %1").arg(i));
    return parts.join(u'\n') + (finalLineFeed ? "\n" : "");
}

TEST_F(TextView, GutterNumbersAndWidth) {
    load("", 0);
    EXPECT_EQ(shownNumbers(*gutter), QStringList{"1*"});
    EXPECT_EQ(gutter->thickness(), widthFor(*gutter, 2));
    EXPECT_EQ(gutter->width(), int(widthFor(*gutter, 2)));
    EXPECT_EQ(view->x(), gutter->width());

    load(lines(99, false), 0);
    EXPECT_EQ(gutter->lineCount(), 99);
    EXPECT_EQ(gutter->thickness(), widthFor(*gutter, 2));
    load(lines(99, true), 0);  // the empty last line is not counted
    EXPECT_EQ(gutter->thickness(), widthFor(*gutter, 2));
    view->moveCursor(QTextCursor::End);
    QTest::keyClick(view, 'x');
    EXPECT_EQ(gutter->lineCount(), 100);
    EXPECT_EQ(gutter->thickness(), widthFor(*gutter, 3));
    EXPECT_EQ(view->x(), int(widthFor(*gutter, 3)));

    // A final line feed shows the empty last line, current with the caret at the end.
    load("a\nb\n", 4);
    EXPECT_EQ(shownNumbers(*gutter), (QStringList{"1", "2", "3*"}));
    load("a\nb\n", 4, 3);
    EXPECT_EQ(shownNumbers(*gutter), (QStringList{"1", "2", "3"}));

    // Lines inside a block (U+2028, U+0085) are numbered as lines.
    load("a\u2028b\u0085c\nd", 0);
    EXPECT_EQ(shownNumbers(*gutter), (QStringList{"1*", "2", "3", "4"}));
    EXPECT_EQ(gutter->lineCount(), 4);
}

// Typing within a line keeps the numbers as they were; an edit through another cursor that starts
// or ends a line inside a block (U+0085, U+2028) renumbers the lines after it, and the caret and
// the selection move the current mark.
TEST_F(TextView, GutterNumbersFollowEveryEditThatMovesThem) {
    const auto elsewhere = [this](int at, int removed, const QString& inserted) {
        QTextCursor other(&document);
        other.setPosition(at);
        other.setPosition(at + removed, QTextCursor::KeepAnchor);
        other.insertText(inserted);
    };
    const auto caretAt = [this](int block, int offset, int selected = 0) {
        QTextCursor cursor(&document);
        cursor.setPosition(document.findBlockByNumber(block).position() + offset);
        if (selected) cursor.setPosition(cursor.position() + selected, QTextCursor::KeepAnchor);
        view->setTextCursor(cursor);
    };
    load("one\ntwo\nthree", 0);
    ASSERT_EQ(shownNumbers(*gutter), (QStringList{"1*", "2", "3"}));
    struct Step {
        const char* name;
        std::function<void()> change;
        QStringList numbers;
    };
    // Every edit lies after the caret's line, so that line starts where it did.
    const std::vector<Step> steps = {
        {"a letter typed", [this] { type("x"); }, {"1*", "2", "3"}},
        {"a next line inside the last block",
         [&] { elsewhere(11, 0, QStringLiteral("\u0085")); },
         {"1*", "2", "3", "4"}},
        {"a line separator inside the second",
         [&] { elsewhere(7, 0, QStringLiteral("\u2028")); },
         {"1*", "2", "3", "4", "5"}},
        {"the next line taken out again", [&] { elsewhere(12, 1, QString()); }, {"1*", "2", "3", "4"}},
        {"the caret on the second line", [&] { caretAt(1, 0); }, {"1", "2*", "3", "4"}},
        {"the caret on the line after the separator", [&] { caretAt(1, 3); }, {"1", "2", "3*", "4"}},
        {"a selection", [&] { caretAt(1, 0, 2); }, {"1", "2", "3", "4"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_EQ(shownNumbers(*gutter), step.numbers);
    }
}

TEST_F(TextView, GutterEmphasisAndWrappedLines) {
    load(lines(8, false), 0);
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(document.findBlockByNumber(4).position() + 2);
    view->setTextCursor(cursor);
    QStringList expected;
    for (int i = 1; i <= 8; ++i) expected.append(QString::number(i) + (i == 5 ? "*" : ""));
    EXPECT_EQ(shownNumbers(*gutter), expected);
    EXPECT_EQ(gutter->currentLineFont().weight(), QFont::DemiBold);
    EXPECT_EQ(gutter->currentLineFont().pointSizeF(), gutter->numberFont().pointSizeF());
    cursor.setPosition(cursor.position() + 1, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    EXPECT_FALSE(shownNumbers(*gutter).join(",").contains("*"));

    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QString longLine;
    for (int i = 0; i < 200; ++i) longLine += "word ";
    load("first\n" + longLine + "\nlast", 0);
    ASSERT_EQ(shownNumbers(*gutter), (QStringList{"1*", "2", "3"}));
    const auto labels = gutter->labels();
    const QRectF second = labels[1].rect;
    const qreal lineHeight = QFontMetricsF(view->font()).height();
    EXPECT_GT(labels[2].rect.top() - second.top(), 3 * lineHeight);  // one number beside the first fragment

    // Scrolled into the middle of the wrapped line, the numbers below it are still true.
    load(lines(30, false) + "\n" + longLine + longLine + longLine + "\n" + lines(3, false), 0);
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    ASSERT_FALSE(gutter->labels().isEmpty());
    EXPECT_EQ(gutter->labels().last().number, 34);
}

// Wrapped lines that trade their heights in one edit leave the numbers of lines, blocks and
// visual lines as they were, yet move the lines between them: each number stays beside its line.
TEST_F(TextView, GutterNumbersFollowWrappedLinesThatTradeHeights) {
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QString longLine;
    for (int i = 0; i < 100; ++i) longLine += "word ";
    load("first\n" + longLine + "\nshort\nlast", 0);
    const int visualLines = document.lineCount();
    ASSERT_GT(document.findBlockByNumber(1).lineCount(), 1);
    ASSERT_EQ(gutter->labels().size(), 4);
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Step> steps = {
        {"the long line moved down through another cursor",
         [&] {
             QTextCursor other(&document);
             other.setPosition(document.findBlockByNumber(1).position());
             other.setPosition(document.findBlockByNumber(3).position() - 1, QTextCursor::KeepAnchor);
             other.insertText("short\n" + longLine);
         }},
        {"undone", [&] { document.undo(); }},
        {"redone", [&] { document.redo(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        QCoreApplication::processEvents();
        ASSERT_EQ(document.blockCount(), 4);
        EXPECT_EQ(document.lineCount(), visualLines);
        const qreal dy = view->viewport()->mapToGlobal(QPoint(0, 0)).y() - gutter->mapToGlobal(QPoint(0, 0)).y();
        const auto labels = gutter->labels();
        ASSERT_EQ(labels.size(), 4);
        for (const auto& label : labels) {
            SCOPED_TRACE(label.number);
            const auto shown = view->blockRectInView(document.findBlockByNumber(int(label.number) - 1));
            ASSERT_TRUE(shown);
            EXPECT_EQ(label.rect.top(), shown->top() + dy);
        }
    }
    // A letter typed within a line moves no line, so the labels need not be counted again.
    const quint64 moves = view->layoutMoves();
    type("x");
    QCoreApplication::processEvents();
    EXPECT_EQ(view->layoutMoves(), moves);
}

TEST_F(TextView, HidingTheGutterGivesTheTextTheWholeWidth) {
    load("abc", 0);
    const int textWidth = view->width();
    gutter->hide();
    EXPECT_EQ(view->x(), 0);
    EXPECT_EQ(view->width(), container->width());
    gutter->show();
    EXPECT_EQ(view->x(), gutter->width());
    EXPECT_EQ(view->width(), textWidth);
}

TEST_F(TextView, ScrollingALargeTextNeverCountsItsLinesAgain) {
    QString big;
    big.reserve(4 * 1024 * 1024 + 100);
    const QString line = QString(63, u'x') + u'\n';
    while (big.size() < 4 * 1024 * 1024) big += line;  // 8 MiB of UTF-16
    load(big, 0);
    QCoreApplication::processEvents();
    const quint64 walks = lineNumberingWalks();
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 50);
    for (int i = 1; i <= 50; ++i) {
        bar->setValue(bar->maximum() * i / 50);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(lineNumberingWalks(), walks);
    ASSERT_FALSE(gutter->labels().isEmpty());
    EXPECT_EQ(gutter->labels().last().number, big.size() / line.size() + 1);
    // Typing, a new line among them, is followed edit by edit.
    view->moveCursor(QTextCursor::End);
    QTest::keyClick(view, 'y');
    QTest::keyClick(view, Qt::Key_Return);
    QTest::keyClick(view, 'z');
    QCoreApplication::processEvents();
    EXPECT_EQ(lineNumberingWalks(), walks);
    EXPECT_EQ(gutter->lineCount(), big.size() / line.size() + 2);
    ASSERT_FALSE(gutter->labels().isEmpty());
    EXPECT_EQ(gutter->labels().last().number, big.size() / line.size() + 2);
}

// What a person sees of a text: the scroll ranges, and the rows and row breaks of the first lines.
struct ShownText {
    int horizontalMaximum = 0;
    int verticalMaximum = 0;
    std::vector<std::vector<int>> rowStarts;
    bool operator==(const ShownText&) const = default;
};

// `text` in a view that is given it while hidden, at the size a widget has before it is first
// shown, and then shown wider (as the pane builds its editor), or in one shown first and given the
// text afterwards (or narrower, as a pane in a split window may be).
ShownText showText(const QString& text, QPlainTextEdit::LineWrapMode wrap, int width, bool givenWhileHidden,
                   OrvelPreferences* preferences) {
    QTextDocument document;
    document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
    document.setPlainText(text);
    OrvelTextView view(nullptr, preferences);
    view.setFont(monospaceFont());
    view.setLineWrapMode(wrap);
    if (givenWhileHidden) view.setDocument(&document);
    view.resize(width, 400);
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    if (!givenWhileHidden) view.setDocument(&document);
    QCoreApplication::processEvents();
    view.viewport()->repaint();
    ShownText shown;
    shown.horizontalMaximum = view.horizontalScrollBar()->maximum();
    shown.verticalMaximum = view.verticalScrollBar()->maximum();
    QTextBlock block = document.firstBlock();
    for (int i = 0; i < 5 && block.isValid(); ++i, block = block.next()) {
        std::vector<int> starts;
        for (int row = 0; row < block.layout()->lineCount(); ++row)
            starts.push_back(block.layout()->lineAt(row).textStart());
        shown.rowStarts.push_back(starts);
    }
    return shown;
}

TEST_F(TextView, ATextGivenWhileHiddenShowsAsOneGivenWhenShown) {
    // Shown, the view is wider or narrower than when it was given the text; it skips laying every
    // line out again only where neither the rows nor the scroll range can change.
    const QString shortLines = QStringLiteral("int a = 1;\n").repeated(300);
    const QString wideLines = QString(QString(400, u'w') + u'\n').repeated(300);
    const QString wordLines =
        QString(QStringLiteral("some words that wrap at the width of the view and again ").repeated(8) + u'\n');
    struct Case {
        const char* name;
        QString text;
        QPlainTextEdit::LineWrapMode wrap;
        int width;
    };
    for (const Case& c : {Case{"short lines", shortLines, QPlainTextEdit::NoWrap, 900},
                          Case{"short lines, narrower", shortLines, QPlainTextEdit::NoWrap, 400},
                          Case{"lines wider than the view", wideLines, QPlainTextEdit::NoWrap, 900},
                          Case{"wrapped lines", wordLines.repeated(40), QPlainTextEdit::WidgetWidth, 900}}) {
        SCOPED_TRACE(c.name);
        const ShownText hidden = showText(c.text, c.wrap, c.width, true, &preferences);
        const ShownText later = showText(c.text, c.wrap, c.width, false, &preferences);
        EXPECT_EQ(hidden.horizontalMaximum, later.horizontalMaximum);
        EXPECT_EQ(hidden.verticalMaximum, later.verticalMaximum);
        EXPECT_TRUE(hidden.rowStarts == later.rowStarts);
    }
}

TEST_F(TextView, TheLongLineAnswerFollowsEdits) {
    // Whether the text holds a line too long to colour is remembered for the text it was asked
    // of: each edit asks again.
    QTextDocument storage;
    storage.setDocumentLayout(new QPlainTextDocumentLayout(&storage));
    const QString longLine(DocumentHighlighting::longLineColourLimit + 10, u'x');
    storage.setPlainText(QStringLiteral("short\n").repeated(2000));
    EXPECT_FALSE(OrvelTextView::holdsLongLine(&storage));
    struct Step {
        const char* name;
        int at;
        int removed;
        QString inserted;
        bool holds;
    };
    const Step steps[] = {
        {"a long line typed in", 6, 0, longLine, true},
        {"the long line taken out again", 6, int(longLine.size()), QString(), false},
        {"short lines joined into a long one", 0, 0, QString(DocumentHighlighting::longLineColourLimit, u'y'), true},
        {"a line feed that cuts it short", 20, 0, QStringLiteral("\n"), false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        QTextCursor cursor(&storage);
        cursor.setPosition(step.at);
        cursor.setPosition(step.at + step.removed, QTextCursor::KeepAnchor);
        cursor.insertText(step.inserted);
        EXPECT_EQ(OrvelTextView::holdsLongLine(&storage), step.holds);
        // Asked again of the same text: the same answer.
        EXPECT_EQ(OrvelTextView::holdsLongLine(&storage), step.holds);
    }
}

TEST_F(TextView, InvisibleMarks) {
    load("a b\tc\n", 0);
    EXPECT_TRUE(view->invisibleMarksInView().isEmpty() == false);  // computed whatever is shown
    const QList<InvisibleMarks::Mark> expected{{1, "\u00B7"}, {3, "\u21E5"}, {5, "\u00AC"}};
    EXPECT_EQ(view->invisibleMarksInView(), expected);
    EXPECT_TRUE(InvisibleMarks::marks(u"\r\u00A0\u2028", false).isEmpty());
    QFont twenty = monospaceFont();
    twenty.setPointSizeF(20 * 0.75);
    EXPECT_DOUBLE_EQ(InvisibleMarks::markFont(twenty).pointSizeF(), 18 * 0.75);

    // Drawn over the text while shown: the picture changes.
    view->setShowsInvisibles(false);
    QCoreApplication::processEvents();
    const QImage without = view->viewport()->grab().toImage();
    view->setShowsInvisibles(true);
    QCoreApplication::processEvents();
    const QImage with = view->viewport()->grab().toImage();
    EXPECT_NE(without, with);
    if (const QByteArray dir = qgetenv("ORVEL_EDITOR_SCREENSHOT_DIR"); !dir.isEmpty()) {
        load("int main(void) {\n\tif (x) {\n        return \"a b\";\n\t}\n}\n" + lines(20, false), 38);
        editorPreferences.setShowLineNumbers(true);
        QCoreApplication::processEvents();
        container->grab().save(QString::fromLocal8Bit(dir) + "/orvel-text-view.png");
    }
}

// Find marks follow the edits as they are made one after another: those before an edit stay, those
// after it move, those it touched go, overlapping marks included.
TEST_F(TextView, FindMarksFollowEachEdit) {
    load(QString(200, u'x'), 0);
    QList<TextRange> expected{{0, 10}, {2, 3}, {5, 2}, {12, 4}, {14, 1}, {20, 3}, {40, 60}, {45, 2}, {90, 5}};
    std::optional<TextRange> current = TextRange{45, 2};
    view->setFindHighlights(expected, current);
    struct Edit {
        TextRange edited;  // where the new text lies
        qsizetype delta;
    };
    const Edit edits[] = {
        {{150, 1}, 1}, {{11, 1}, 1}, {{0, 0}, -1},    {{30, 5}, 5}, {{44, 0}, -3},
        {{13, 2}, 0},  {{3, 0}, 0},  {{100, 0}, -20}, {{0, 3}, 3},  {{95, 40}, 40},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.edited.location);
        const qsizetype from = edit.edited.location;
        const qsizetype removedEnd = from + std::max<qsizetype>(edit.edited.length - edit.delta, 0);
        const auto shifted = [&](const TextRange& r) -> std::optional<TextRange> {
            if (r.end() <= from) return r;
            if (r.location >= removedEnd) return TextRange{r.location + edit.delta, r.length};
            return std::nullopt;
        };
        QList<TextRange> next;
        for (const TextRange& r : std::as_const(expected))
            if (const auto moved = shifted(r)) next.append(*moved);
        expected = next;
        if (current) current = shifted(*current);
        view->shiftFindHighlights(edit.edited, edit.delta);
        EXPECT_EQ(view->findHighlights(), expected);
        EXPECT_EQ(view->currentFindHighlight(), current);
    }
}

// A view of its own text, laid out as the editors lay theirs out, shown at a fixed size.
struct ViewOfText {
    explicit ViewOfText(OrvelPreferences& preferences) {
        document.setDocumentLayout(new LineRepaintTextLayout(&document));
        view = std::make_unique<OrvelTextView>(nullptr, &preferences);
        view->setDocument(&document);
        view->setLineWrapMode(QPlainTextEdit::NoWrap);
        QFont font = monospaceFont();
        font.setPointSizeF(12.5 * 0.75);
        view->setFont(font);
        view->resize(420, 260);
        // No caret: whether it blinks on is not what is compared.
        view->setCursorWidth(0);
        view->show();
    }
    QImage picture() const { return view->viewport()->grab().toImage(); }
    QTextDocument document;
    std::unique_ptr<OrvelTextView> view;  // goes before the text it shows
};

// Colours each word of a line as the highlighter does, with the layout's formats: `seed` picks
// the colours.
void colourLine(QTextDocument& document, const QTextBlock& block, int seed) {
    QList<QTextLayout::FormatRange> formats;
    const QString text = block.text();
    int word = 0;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = text.indexOf(u' ', at);
        if (end < 0) end = text.size();
        QTextCharFormat format;
        format.setForeground(QColor::fromHsv((seed * 97 + word * 41) % 360, 255, 160));
        if ((seed + word) % 3 == 0) format.setFontWeight(QFont::Bold);
        formats.append({int(at), int(end - at), format});
        at = end + 1;
        ++word;
    }
    block.layout()->setFormats(formats);
    document.markContentsDirty(block.position(), block.length());
}

QString colouredLines(int count, int width) {
    QStringList parts;
    for (int i = 0; i < count; ++i) {
        QString line = QStringLiteral("%1:").arg(i);
        for (int w = 0; line.size() < width; ++w) line += QStringLiteral(" w%1x%2").arg(w).arg(i % 7);
        parts.append(line);
    }
    return parts.join(u'\n');
}

// The lines in view keep the shapes of their glyphs between paints. What they show after a change
// of their colours, their text, the font, the lines above them or the scrolling is what a view
// showing the same text afresh shows: a line drawn from shapes kept too long would differ.
TEST(ShapedLines, WhatIsShownMatchesAFreshView) {
    const QString folder = freshFolder();
    DefaultsSuite suite{folder + "/defaults.json"};
    OrvelPreferences preferences{suite, nullptr};
    // The text alone: the caret line's band follows the caret, not the font.
    EditorPreferences(preferences).setHighlightCurrentLine(false);
    ViewOfText shown(preferences);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.view.get()));
    shown.document.setPlainText(colouredLines(60, 90));
    for (QTextBlock b = shown.document.begin(); b.isValid(); b = b.next())
        colourLine(shown.document, b, b.blockNumber());
    QTextCursor caret(shown.document.findBlockByNumber(3));
    shown.view->setTextCursor(caret);
    QCoreApplication::processEvents();
    (void)shown.picture();

    const auto edit = [&](int line, int at, int removed, const QString& inserted) {
        QTextCursor cursor(shown.document.findBlockByNumber(line));
        cursor.setPosition(cursor.position() + at);
        cursor.setPosition(cursor.position() + removed, QTextCursor::KeepAnchor);
        cursor.insertText(inserted);
    };
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"new colours of a line in view", [&] { colourLine(shown.document, shown.document.findBlockByNumber(5), 11); }},
        {"new text in a line in view",
         [&] {
             edit(6, 4, 3, QStringLiteral("longer text"));
             colourLine(shown.document, shown.document.findBlockByNumber(6), 6);
         }},
        {"colours cleared from a line",
         [&] {
             QTextBlock b = shown.document.findBlockByNumber(2);
             b.layout()->clearFormats();
             shown.document.markContentsDirty(b.position(), b.length());
         }},
        {"a line added above the others", [&] { edit(1, 0, 0, QStringLiteral("added line\n")); }},
        {"lines removed above the others", [&] { edit(0, 2, shown.document.findBlockByNumber(3).position() - 2, {}); }},
        {"another font",
         [&] {
             QFont font = shown.view->font();
             font.setPointSizeF(15 * 0.75);
             font.setBold(true);
             shown.view->setFont(font);
         }},
        {"scrolled down", [&] { shown.view->verticalScrollBar()->setValue(20); }},
        {"scrolled sideways", [&] { shown.view->horizontalScrollBar()->setValue(90); }},
        {"typed in the caret's line",
         [&] {
             QTextCursor typing = shown.view->textCursor();
             typing.insertText(QStringLiteral("typed"));
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        QCoreApplication::processEvents();
        const QImage picture = shown.picture();

        ViewOfText fresh(preferences);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(fresh.view.get()));
        fresh.view->setFont(shown.view->font());
        fresh.document.setPlainText(shown.document.toPlainText());
        for (QTextBlock a = shown.document.begin(), b = fresh.document.begin(); a.isValid() && b.isValid();
             a = a.next(), b = b.next()) {
            b.layout()->setFormats(a.layout()->formats());
            fresh.document.markContentsDirty(b.position(), b.length());
        }
        QTextCursor same(&fresh.document);
        same.setPosition(shown.view->textCursor().position());
        fresh.view->setTextCursor(same);
        QCoreApplication::processEvents();
        fresh.view->verticalScrollBar()->setValue(shown.view->verticalScrollBar()->value());
        fresh.view->horizontalScrollBar()->setValue(shown.view->horizontalScrollBar()->value());
        QCoreApplication::processEvents();
        EXPECT_EQ(picture, fresh.picture());
    }
}

// Only the lines in view keep their shapes, whatever scrolls them away or moves them, so what they
// hold stays bounded by the view, not the text.
TEST(ShapedLines, OnlyTheLinesInViewKeepTheirShapes) {
    const QString folder = freshFolder();
    DefaultsSuite suite{folder + "/defaults.json"};
    OrvelPreferences preferences{suite, nullptr};
    ViewOfText shown(preferences);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.view.get()));
    constexpr int count = 3000;
    shown.document.setPlainText(colouredLines(count, 150));
    for (QTextBlock b = shown.document.begin(); b.isValid(); b = b.next()) {
        colourLine(shown.document, b, b.blockNumber());
        (void)shown.view->blockHeight(b);  // laid out, as a scroll through them leaves them
    }
    QCoreApplication::processEvents();
    OrvelTextView& view = *shown.view;
    QScrollBar* bar = view.verticalScrollBar();

    // The lines that keep shapes lie in view, and each line in view does.
    const auto check = [&](const char* name) {
        SCOPED_TRACE(name);
        QCoreApplication::processEvents();
        (void)shown.picture();
        const QTextBlock first = view.firstBlockInView();
        int last = first.blockNumber();
        for (QTextBlock b = first; b.isValid() && view.blockRectInView(b); b = b.next()) last = b.blockNumber();
        const int caretLine = view.textCursor().block().blockNumber();
        int kept = 0;
        for (QTextBlock b = shown.document.begin(); b.isValid(); b = b.next()) {
            const int n = b.blockNumber();
            const bool inView = n >= first.blockNumber() && n <= last;
            if (inView) EXPECT_TRUE(b.layout()->cacheEnabled()) << n;
            if (!b.layout()->cacheEnabled()) continue;
            ++kept;
            EXPECT_TRUE(inView || n == caretLine) << n;
        }
        EXPECT_LE(kept, last - first.blockNumber() + 2);
    };
    check("shown");
    for (int value = 0; value <= bar->maximum(); value += bar->pageStep()) {
        bar->setValue(value);
        QCoreApplication::processEvents();
        (void)shown.picture();
    }
    bar->setValue(bar->maximum());
    check("scrolled to the end");
    bar->setValue(0);
    check("scrolled back");

    QTextCursor cursor(shown.document.findBlockByNumber(4));
    view.setTextCursor(cursor);
    QTest::keyClicks(&view, QStringLiteral("abc"));
    check("typed");
    QTest::keyClick(&view, Qt::Key_Return);
    check("a line broken");
    cursor.setPosition(0);
    cursor.insertText(colouredLines(25, 150) + u'\n');
    check("lines pasted above");
    view.undo();
    check("the paste undone");
    cursor.setPosition(shown.document.findBlockByNumber(1).position());
    cursor.setPosition(shown.document.findBlockByNumber(9).position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    check("lines removed");
    bar->setValue(bar->maximum() / 2);
    check("scrolled away from the caret");
    shown.document.setPlainText(colouredLines(40, 60));
    check("another text");
}

}  // namespace orvel_text_view_test

// The find and replace bar over a real document and its bridge, with a code editor view as the
// bridge's host, offscreen with QTest: status and buttons for each search state, Return and
// Escape, the Replace All summary, the replace toggle and the focus requests.
#include "editor/document/EditorDocument.h"
#include "editor/document/LocalDocumentBackend.h"
#include "editor/EditorViewBridge.h"
#include "editor/ui/CodeEditorView.h"
#include "editor/ui/FindBar.h"
#include "editor/ui/FindBarButtonStyle.h"
#include "editor/ui/OrvelTextView.h"
#include "support/TestEnv.h"
#include "widgets/ui/UiStyle.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace find_bar_test {

// Runs the bar, the bridge and the editor view together in one shown window and checks that a
// change made through one of them reaches the others. A test calls open() first: it loads a
// document from a file written here, builds the bridge on it, then builds the widgets on the
// bridge. Input goes in as key clicks, button clicks or direct bridge calls, and results are read
// back from the bar's labels, the bridge's state and the document's text. Focus changes, long
// searches and long replacements finish on later turns of the event loop, so tests process events
// before they check those. The numbered folder keeps one document's file apart from the next.
QString freshFile(const QByteArray& bytes) {
    static std::atomic<int> counter{0};
    const QString dir = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/find-bar-%1").arg(counter++);
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/text.txt");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// A pane of its own: the bar above the editor view of one document.
class FindBarTest : public ::testing::Test {
protected:
    // Builds the fixture's objects in the order they depend on each other: document, bridge, pane,
    // then the bar and the editor inside the pane. It returns void because the ASSERT macros
    // return from the function they stand in. A test that calls it a second time has to drop the
    // old pane first.
    void open(const QByteArray& bytes) {
        document = std::make_shared<EditorDocument>(
            std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(freshFile(bytes))));
        const QFuture<void> loaded = document->open(bytes.size(), true);
        QElapsedTimer timer;
        timer.start();
        // Turns the event loop while waiting, since a plain blocking wait would hold up work
        // posted to this thread. The 20 second bound turns a load that never ends into a failed
        // assertion below instead of a hang.
        while (!loaded.isFinished() && timer.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_EQ(document->loadState(), DocumentLoadState::ready());
        // The bridge gets a bare pointer to the document, so the fixture's shared pointer has to
        // outlive the bridge's use of it.
        bridge = std::make_shared<EditorViewBridge>(document->id(), document.get());
        pane = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(pane.get());
        // The pane is the parent of both widgets and deletes them; the fixture keeps plain
        // pointers for access.
        bar = new FindBar(bridge, pane.get());
        editor = new CodeEditorView(document, bridge, pane.get());
        column->addWidget(bar);
        column->addWidget(editor);
        pane->resize(800, 500);
        pane->show();
        // Visibility and keyboard focus mean something only once the window is up, so nothing is
        // checked before this.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
        QCoreApplication::processEvents();
    }
    // Deletes the bar and the editor while the document and the bridge still exist. A test may
    // also call it by hand; the framework's later call then finds a null pane and does nothing.
    void TearDown() override { pane.reset(); }

    QList<QWidget*> stepAndReplaceButtons() const {
        return {bar->previousButton(), bar->nextButton(), bar->replaceButton(), bar->replaceAllButton()};
    }
    // The status colour is carried by the label's palette, so it can be compared without reading
    // pixels.
    QColor statusColour() const { return bar->statusLabel()->palette().color(QPalette::WindowText); }
    QString text() const { return document->text(); }

    // Members are destroyed from the last to the first, so the pane goes before the bridge, and
    // the bridge before the document it points to.
    std::shared_ptr<EditorDocument> document;
    std::shared_ptr<EditorViewBridge> bridge;
    std::unique_ptr<QWidget> pane;
    // Owned by the pane: both pointers are stale after TearDown() until open() sets them again.
    FindBar* bar = nullptr;
    CodeEditorView* editor = nullptr;
};

// Walks one open bar through no search, a search without matches and a search with matches, then
// checks the fixed texts and that the options agree between bar and bridge.
TEST_F(FindBarTest, StatusAndButtonsFollowTheSearch) {
    open("one fish two fish red fish blue fish\n");
    bridge->showFindBar(false);
    ASSERT_TRUE(bar->isVisible());
    const QColor secondary = UiStyle::secondary(bar->palette());

    // The accessible name is a column of its own because an empty search shows no status text but
    // still has a name to be read out.
    struct Case {
        QString search;
        QString status, accessible;
        bool enabled;
        QColor colour;
    };
    // The text holds "fish" four times and "cat" not at all, which gives "1 of 4" and "Not found".
    // A failed search is the one that changes the colour.
    const Case cases[] = {
        {QString(), QString(), QStringLiteral("No search"), false, secondary},
        {QStringLiteral("cat"), QStringLiteral("Not found"), QStringLiteral("Not found"), false, UiStyle::orange()},
        {QStringLiteral("fish"), QStringLiteral("1 of 4"), QStringLiteral("1 of 4"), true, secondary},
    };
    for (const Case& c : cases) {
        // The field still holds the last case's text; without clearing it, "fish" would be typed
        // after "cat".
        bar->findField()->clear();
        bar->findField()->setFocus();
        QTest::keyClicks(bar->findField(), c.search);
        // An empty string produces no key clicks, so the bridge is given the empty search
        // directly.
        if (c.search.isEmpty()) bridge->setFindText(QString());
        EXPECT_EQ(bridge->findText(), c.search);
        EXPECT_EQ(bar->statusLabel()->text(), c.status) << c.search.toStdString();
        EXPECT_EQ(bar->statusLabel()->accessibleName(), c.accessible);
        EXPECT_EQ(statusColour(), c.colour) << c.search.toStdString();
        bridge->setReplaceVisible(true);
        for (QWidget* button : stepAndReplaceButtons()) EXPECT_EQ(button->isEnabled(), c.enabled);
    }

    EXPECT_EQ(bar->findField()->placeholderText(), QStringLiteral("Find"));
    EXPECT_LE(bar->findField()->maximumWidth(), 320);
    EXPECT_EQ(bar->previousButton()->toolTip(), QStringLiteral("Find Previous (Ctrl+Shift+G)"));
    EXPECT_EQ(bar->nextButton()->toolTip(), QStringLiteral("Find Next (Ctrl+G)"));
    for (FindBarButtonStyle* button :
         {bar->previousButton(), bar->nextButton(), bar->optionsButton(), bar->replaceToggle()})
        EXPECT_EQ(button->iconWidth(), 32);

    // The options are the bridge's: a toggle searches again, and the bridge's value shows.
    bar->caseAction()->trigger();
    // The first check goes from the bar's action to the bridge; the next goes the other way, from
    // the bridge's value to the action's check mark.
    EXPECT_TRUE(bridge->isCaseSensitive());
    bridge->setUsesRegularExpression(true);
    EXPECT_TRUE(bar->regularExpressionAction()->isChecked());
    bridge->setUsesRegularExpression(false);
    // Case sensitivity is still on from the trigger above, so "FISH" matches none of the four
    // lower-case words. The regular expression option is turned off first to leave case as the one
    // difference.
    bridge->setFindText(QStringLiteral("FISH"));
    EXPECT_EQ(bar->statusLabel()->text(), QStringLiteral("Not found"));
}

TEST_F(FindBarTest, ReturnStepsAndEscapeClosesIntoTheText) {
    open("ab ab ab\n");
    bridge->showFindBar(false);
    // The focus request is carried out on a later turn of the event loop, so the field has no
    // focus to check until events have run.
    QCoreApplication::processEvents();
    ASSERT_TRUE(bar->findField()->hasFocus());
    QTest::keyClicks(bar->findField(), QStringLiteral("ab"));
    ASSERT_EQ(bar->statusLabel()->text(), QStringLiteral("1 of 3"));
    QTest::keyClick(bar->findField(), Qt::Key_Return);
    EXPECT_EQ(bar->statusLabel()->text(), QStringLiteral("2 of 3"));
    // The second "ab" starts at 3, after the two letters and the space of the first, and is 2
    // long. Return therefore moves the editor's selection as well as the count.
    EXPECT_EQ(editor->coordinator()->selectedRange(), (TextRange{3, 2}));
    // Next goes from 2 to 3 and Previous back to 2, so the status ends where it began only if both
    // buttons step by one.
    bar->nextButton()->click();
    bar->previousButton()->click();
    EXPECT_EQ(bar->statusLabel()->text(), QStringLiteral("2 of 3"));

    QTest::keyClick(bar->findField(), Qt::Key_Escape);
    EXPECT_FALSE(bridge->isFindBarVisible());
    EXPECT_FALSE(bar->isVisible());
    // Closing hands the keyboard to the text, so typing goes on there and not into a hidden field.
    EXPECT_TRUE(editor->textView()->hasFocus());
    // The search text stays in the bridge for the next opening.
    EXPECT_EQ(bridge->findText(), QStringLiteral("ab"));
}

// One match and three matches give the singular and the plural wording. The later parts cover a
// replacement asked of the bridge directly and a single Replace.
TEST_F(FindBarTest, ReplaceAllGivesTheSummaryOnlyFromTheBar) {
    struct Case {
        QByteArray text;
        QString summary;
        QString after;
    };
    for (const Case& c :
         {Case{"one cat\n", QStringLiteral("Replaced 1 match."), QStringLiteral("one dog\n")},
          Case{"cat cat cat\n", QStringLiteral("Replaced 3 matches."), QStringLiteral("dog dog dog\n")}}) {
        open(c.text);
        // Made after open(), because each round has a new bar and a spy hears only the object it
        // was made for.
        QSignalSpy summaries(bar, &FindBar::replaceAllSummaryChanged);
        bridge->showFindBar(true);
        QCoreApplication::processEvents();
        QTest::keyClicks(bar->findField(), QStringLiteral("cat"));
        QTest::keyClicks(bar->replaceField(), QStringLiteral("dog"));
        EXPECT_EQ(bridge->replaceText(), QStringLiteral("dog"));
        bar->replaceAllButton()->click();
        EXPECT_EQ(text(), c.after);
        ASSERT_EQ(summaries.count(), 1);
        EXPECT_EQ(summaries.first().first().toString(), c.summary);
        // Removes this round's widgets before the next open() replaces the document and the bridge
        // they were built on.
        TearDown();
    }
    // A menu's Replace All goes to the bridge and sets no summary.
    open("cat cat\n");
    QSignalSpy summaries(bar, &FindBar::replaceAllSummaryChanged);
    bridge->setFindText(QStringLiteral("cat"));
    bridge->setReplaceText(QStringLiteral("x"));
    EXPECT_EQ(bridge->replaceAll(), 2);
    EXPECT_EQ(text(), QStringLiteral("x x\n"));
    EXPECT_EQ(summaries.count(), 0);
    // The one Replace replaces the current match only, as written.
    bridge->setFindText(QStringLiteral("x"));
    // Text that looks like markup has to arrive in the document character for character.
    bridge->setReplaceText(QStringLiteral("<b>y</b>"));
    bridge->showFindBar(true);
    // Taken before the click, since replacing changes the text and with it the match list. The
    // expected text is built from this range, so the test holds whichever "x" is current.
    const TextRange current = bridge->matches().value(bridge->currentMatchIndex());
    bar->replaceButton()->click();
    QString expected = QStringLiteral("x x\n");
    expected.replace(current.location, current.length, QStringLiteral("<b>y</b>"));
    EXPECT_EQ(text(), expected);
}

// Covers the path where both the search and the replacement outlast the call that starts them,
// first left alone and then interrupted by an edit.
TEST_F(FindBarTest, ALongTextsReplaceAllGivesItsSummaryWhenItEnds) {
    // The line added below is 24 bytes with two matches. Repeating it past the synchronous limit
    // makes the search run on after setFindText() returns.
    QByteArray bytes;
    while (bytes.size() <= EditorViewBridge::synchronousSearchLimit + 1000) bytes += "one cat and another cat\n";
    open(bytes);
    const QString before = text();
    QSignalSpy summaries(bar, &FindBar::replaceAllSummaryChanged);
    bridge->showFindBar(true);
    bridge->setFindText(QStringLiteral("cat"));
    bridge->setReplaceText(QStringLiteral("dog"));
    QTRY_VERIFY_WITH_TIMEOUT(!bridge->isSearching(), 20000);
    // The match list stops at its maximum, so Replace All covers that many matches and leaves
    // later ones as "cat".
    ASSERT_EQ(bridge->matches().size(), EditorViewBridge::maximumMatches);
    bar->replaceAllButton()->click();
    // The text is replaced in slices: no summary yet, and no stale match offered meanwhile.
    EXPECT_EQ(summaries.count(), 0);
    EXPECT_FALSE(bar->replaceAllButton()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(summaries.count(), 1, 20000);
    EXPECT_EQ(summaries.first().first().toString(), QStringLiteral("Replaced 10000 matches."));
    EXPECT_EQ(text().count(QStringLiteral("dog")), EditorViewBridge::maximumMatches);
    // One undo in the view takes the whole of it back.
    editor->textView()->undo();
    // Also the starting point of the second half: with no "dog" left, the count taken there
    // belongs to the interrupted run alone.
    EXPECT_EQ(text(), before);

    // An edit between two slices stops it there, and the summary says so.
    QTRY_VERIFY_WITH_TIMEOUT(!bridge->isSearching(), 20000);
    // Declared before it is assigned because the lambda captures it by reference and uses it to
    // disconnect itself.
    QMetaObject::Connection once;
    once = QObject::connect(document.get(), &EditorDocument::edited, bar, [&] {
        // Edits outside a running Replace All are ignored, and the first one inside it ends the
        // connection. The inserted text is an edit too and would otherwise set off another
        // insertion.
        if (!bridge->isReplacing()) return;
        QObject::disconnect(once);
        // A zero timer runs from the event loop after the current edit's handlers have returned,
        // which puts the insertion between slices and not inside one. The empty range at 0
        // replaces nothing and inserts "cat " at the start.
        QTimer::singleShot(0, bar, [&] { document->replaceRanges({{0, 0}}, QStringLiteral("cat ")); });
    });
    bar->replaceAllButton()->click();
    // The same spy already holds the first run's summary, so the second run's is number two.
    QTRY_COMPARE_WITH_TIMEOUT(summaries.count(), 2, 20000);
    const QString stopped = summaries.last().first().toString();
    EXPECT_TRUE(stopped.endsWith(QStringLiteral(" Replace All stopped there: the text was changed while it went on.")))
        << stopped.toStdString();
    const qsizetype replacedCount = text().count(QStringLiteral("dog"));
    // More than none and fewer than the maximum shows that the run was really cut short after at
    // least one slice.
    EXPECT_GT(replacedCount, 0);
    EXPECT_LT(replacedCount, EditorViewBridge::maximumMatches);
    // The number in the summary has to be the number of replacements found in the text, not the
    // number planned.
    EXPECT_EQ(stopped, FindBar::replaceAllSummary(replacedCount, true));
    // The inserted "cat " stands before a first line whose own "cat" is untouched, so the slices
    // replaced so far did not begin at the top of the text.
    EXPECT_TRUE(text().startsWith(QStringLiteral("cat one cat")));
}

// Symbol, tooltip and tint describe the next click: "Show Replace" while the row is hidden, "Hide
// Replace" while it shows.
TEST_F(FindBarTest, TheReplaceToggleShowsWhatItWillDo) {
    open("text\n");
    bridge->showFindBar(false);
    ASSERT_FALSE(bar->replaceRow()->isVisible());
    // The button's symbol name and tint are kept as dynamic properties, which lets the test
    // compare them without looking at a drawn icon.
    EXPECT_EQ(bar->replaceToggle()->property("orvelSymbol").toString(), QStringLiteral("arrow.2.squarepath"));
    EXPECT_EQ(bar->replaceToggle()->toolTip(), QStringLiteral("Show Replace"));
    EXPECT_EQ(bar->replaceToggle()->property("orvelSymbolTint").value<QColor>(), UiStyle::secondary(bar->palette()));

    bar->replaceToggle()->click();
    EXPECT_TRUE(bridge->isReplaceVisible());
    EXPECT_TRUE(bar->replaceRow()->isVisible());
    EXPECT_EQ(bar->replaceToggle()->property("orvelSymbol").toString(), QStringLiteral("chevron.up.chevron.down"));
    EXPECT_EQ(bar->replaceToggle()->toolTip(), QStringLiteral("Hide Replace"));
    EXPECT_EQ(bar->replaceToggle()->property("orvelSymbolTint").value<QColor>(), UiStyle::accent(bar->palette()));
    bar->replaceToggle()->click();
    EXPECT_FALSE(bar->replaceRow()->isVisible());
}

TEST_F(FindBarTest, FindAgainWhileOpenBringsTheFocusBack) {
    open("alpha beta\n");
    bridge->showFindBar(false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar->findField()->hasFocus());
    // Moves the focus away with the bar still open, so the second showFindBar() has only the focus
    // to change, not the visibility.
    editor->textView()->setFocus();
    ASSERT_FALSE(bar->findField()->hasFocus());
    bridge->showFindBar(false);
    EXPECT_FALSE(bar->findField()->hasFocus());  // on the next turn
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar->findField()->hasFocus());
}

}  // namespace find_bar_test

// The code editor view as a person meets it, offscreen with QTest, over a real editor document
// opened from a local temp file: making and updating the view, the text host's operations, the
// road of one keystroke, applying the preferences, the palette switch, and views that come and go
// while their document stays.
#include "common/prefs/OrvelPreferences.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorSession.h"
#include "editor/document/EditorDocumentTesting.h"
#include "editor/document/EditorFont.h"
#include "editor/document/LocalDocumentBackend.h"
#include "editor/EditorPalette.h"
#include "editor/EditorPreferences.h"
#include "editor/EditorViewBridge.h"
#include "editor/syntax/DocumentHighlighting.h"
#include "editor/ui/CodeEditorView.h"
#include "editor/ui/gutter/LineNumberGutter.h"
#include "editor/ui/OrvelTextView.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPalette>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace code_editor_view_test {

// The keys resetPreferences removes before and after each test. The preferences live in one shared
// store, so a value left by one test would otherwise reach the next; a test that writes a key
// missing here has to restore it itself.
const char* const editorKeys[] = {
    EditorPreferences::fontNameKey,
    EditorPreferences::fontSizeKey,
    EditorPreferences::tabWidthKey,
    EditorPreferences::insertsSpacesKey,
    EditorPreferences::showLineNumbersKey,
    EditorPreferences::wrapLinesKey,
    EditorPreferences::highlightCurrentLineKey,
    EditorPreferences::showInvisiblesKey,
    EditorPreferences::syntaxHighlightingKey,
    EditorPreferences::autoIndentKey,
    EditorPreferences::autoPairBracketsKey,
    EditorPreferences::highlightMatchingBracketsKey,
    EditorPreferences::keepRecoveryDraftsKey,
    EditorPreferences::largeFileBehaviorKey,
};

// Each call makes a folder of its own (code-editor-0, code-editor-1 and so on), so two documents
// opened under the same name in one run never share a file.
QString freshFolder() {
    static std::atomic<int> counter{0};
    const QString dir =
        QString::fromStdString(orveltest::testHome()) + QStringLiteral("/code-editor-%1").arg(counter++);
    QDir().mkpath(dir);
    return dir;
}

// Waits by running the event loop rather than blocking, so work that reports back to this thread
// can finish. The limit is 60 seconds. A failed ASSERT returns from this helper alone and the
// caller goes on, which is why open checks the load state afterwards.
void settle(const QFuture<void>& future) {
    QElapsedTimer timer;
    timer.start();
    while (!future.isFinished() && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(future.isFinished());
}

// A file that can be neither written nor saved under another name.
class ReadOnlyBackend : public LocalDocumentBackend {
public:
    using LocalDocumentBackend::LocalDocumentBackend;
    // Only the answer about capabilities differs from the base class. Loading still goes through
    // the local backend, so a test gets a real text in a document that refuses edits.
    DocumentCapabilities capabilities() const override { return {}; }
};

// Syntax colours are kept as format ranges on each block's layout, not as character formats in the
// document, so this is where to look for them. A block counts once however many ranges it has.
int blocksWithFormats(const QTextDocument* storage) {
    int count = 0;
    for (QTextBlock block = storage->begin(); block.isValid(); block = block.next())
        if (!block.layout()->formats().isEmpty()) ++count;
    return count;
}

// Clears the layouts only and tells the highlighter nothing. A test uses it to see which blocks
// the next scroll colours by itself.
void clearAllFormats(QTextDocument* storage) {
    for (QTextBlock block = storage->begin(); block.isValid(); block = block.next()) block.layout()->clearFormats();
}

// The colour painted at a position, none for plain text.
std::optional<QColor> colourAt(const QTextDocument* storage, int position) {
    // The position must lie within the text: past the end findBlock gives an invalid block, which
    // has no layout to read.
    const QTextBlock block = storage->findBlock(position);
    // Format ranges count from the start of their block. Position 21 in a block that starts at 17
    // is looked up as 4.
    const int at = position - block.position();
    // The first range that covers the position and sets a foreground wins. A range ends before
    // start + length, and one that sets no foreground is passed over.
    for (const QTextLayout::FormatRange& range : block.layout()->formats())
        if (at >= range.start && at < range.start + range.length &&
            range.format.hasProperty(QTextFormat::ForegroundBrush))
            return range.format.foreground().color();
    return std::nullopt;
}

// Runs the event loop until the predicate holds or the time is up. The predicate is called many
// times, so it must change nothing, and it is asked once more at the end so that a condition met
// by the last events still counts. The result is returned, leaving the caller to choose between
// ASSERT and EXPECT.
template <typename Predicate>
bool waitUntil(Predicate done, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Asks for the appearance in force now, so the expected colours hold under a light and a dark
// palette alike. The test that switches palettes names its appearances instead.
QColor paletteColour(EditorPalette::Colour colour) {
    return EditorPalette::color(colour, EditorPalette::currentAppearance());
}

// Gives each test known preferences, documents opened from real files, and views it owns. A test
// usually calls open, then show, and works through the returned Shown; destroy drops a view early,
// and TearDown drops the rest.
class CodeEditor : public ::testing::Test {
protected:
    void SetUp() override { resetPreferences(); }
    void TearDown() override {
        // Views go before the preferences are reset, so the reset never happens under a view that
        // is still on screen.
        views.clear();
        resetPreferences();
    }
    static void resetPreferences() {
        // Removing a key brings back its default. The four settings written below are then pinned,
        // so the tests that rely on a starting state, such as unwrapped lines or a visible gutter,
        // do not depend on what the defaults are.
        for (const char* key : editorKeys) OrvelPreferences::shared().defaults().remove(QString::fromLatin1(key));
        EditorPreferences preferences(OrvelPreferences::shared());
        preferences.setWrapLines(false);
        preferences.setShowLineNumbers(true);
        preferences.setSyntaxHighlighting(true);
        preferences.setShowInvisibles(false);
    }
    // A new wrapper over the shared store at each call. A setter called on the temporary still
    // takes effect, because the value goes to the store and not to the wrapper.
    static EditorPreferences preferences() { return EditorPreferences(OrvelPreferences::shared()); }

    // Writes the bytes to a new file and opens it through a real backend, returning once the load
    // has finished. The checks are EXPECT because ASSERT cannot be used in a function that returns
    // a value.
    std::shared_ptr<EditorDocument> open(const QString& name, const QByteArray& bytes, bool readOnly = false) {
        const QString path = freshFolder() + u'/' + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing flushes the bytes to disk before the backend opens the same path.
        file.close();
        const QUrl url = QUrl::fromLocalFile(path);
        std::shared_ptr<const DocumentBackend> backend;
        if (readOnly)
            backend = std::make_shared<ReadOnlyBackend>(url);
        else
            backend = std::make_shared<LocalDocumentBackend>(url);
        auto document = std::make_shared<EditorDocument>(backend);
        settle(document->open(bytes.size(), true));
        EXPECT_EQ(document->loadState(), DocumentLoadState::ready());
        return document;
    }

    // One document, its bridge and its view. The document and the bridge are shared, but the view
    // is a bare pointer owned by the fixture's views: after destroy(shown.view), text() and host()
    // must not be called, while storage() still works.
    struct Shown {
        std::shared_ptr<EditorDocument> document;
        std::shared_ptr<EditorViewBridge> bridge;
        CodeEditorView* view = nullptr;
        QTextDocument* storage() const { return document->storage(); }
        OrvelTextView* text() const { return view->textView(); }
        CodeEditorCoordinator* host() const { return view->coordinator(); }
    };

    // Takes the bridge from the caller, so several views can be shown on one document and one
    // bridge.
    CodeEditorView* show(const std::shared_ptr<EditorDocument>& document,
                         const std::shared_ptr<EditorViewBridge>& bridge) {
        auto view = std::make_unique<CodeEditorView>(document, bridge);
        view->resize(600, 400);
        view->show();
        // Tests read caret rectangles, scroll ranges and pixels, which mean something only once
        // the window is on screen and laid out.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // The first scroll and refresh wait one turn of the event loop.
        QCoreApplication::processEvents();
        // The pointer handed out stays valid when the vector grows, since only the unique_ptr
        // moves and not the view.
        views.push_back(std::move(view));
        return views.back().get();
    }

    Shown show(const std::shared_ptr<EditorDocument>& document) {
        Shown shown;
        shown.document = document;
        // The bridge is given a bare pointer to the document, so Shown keeps a share of the
        // document beside it.
        shown.bridge = std::make_shared<EditorViewBridge>(document->id(), shown.document.get());
        shown.view = show(shown.document, shown.bridge);
        return shown;
    }

    // Deletes the view at once, not at a later turn of the event loop, so a test can check right
    // afterwards what went with it. A pointer that is not in the list removes nothing.
    void destroy(CodeEditorView* view) {
        std::erase_if(views, [view](const std::unique_ptr<CodeEditorView>& v) { return v.get() == view; });
    }

    // The raw text keeps characters such as a no-break space, which toPlainText would change. Its
    // blocks are divided by U+2029, turned into line feeds here so that expected texts can be
    // written plainly.
    static QString text(const Shown& shown) {
        return shown.storage()->toRawText().replace(QChar::ParagraphSeparator, u'\n');
    }

    // Start and length of the selection whichever way it was made, so the side the caret is on
    // cannot be told from it.
    static TextRange selection(const Shown& shown) {
        const QTextCursor cursor = shown.text()->textCursor();
        return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
    }

    // Sole owner of the views shown. They outlive the test body and its locals, and go in destroy
    // or TearDown.
    std::vector<std::unique_ptr<CodeEditorView>> views;
};

// Forty units on a single line, so 40 is both the length and the last caret position that clamping
// can give.
const QByteArray forty = "0123456789abcdefghij0123456789abcdefghij";

TEST_F(CodeEditor, ReadOnlyUntilTheDocumentCanBeSavedAndNoHostEditPassesMeanwhile) {
    const Shown shown = show(open(QStringLiteral("notes.txt"), "  alpha\nbeta alpha\n", true));
    ASSERT_TRUE(shown.text()->isReadOnly());
    shown.text()->setFocus();
    QTest::keyClick(shown.text(), 'x');
    // Every host edit refuses, since a QTextCursor writes past a read-only widget.
    shown.host()->select({0, 9}, false);
    shown.host()->replace({2, 5}, QStringLiteral("omega"));
    // The two ranges are the two words alpha: the first line and its break take 8 units, and "beta
    // " puts the second word at 13.
    shown.host()->replaceAll({{13, 5}, {2, 5}}, QStringLiteral("omega"));
    shown.host()->indentSelection();
    shown.host()->outdentSelection();
    shown.bridge->setFindText(QStringLiteral("alpha"));
    // The count is that of the matches found, 2, although the host refuses the replacement. The
    // unchanged text below is what shows that nothing was written.
    EXPECT_EQ(shown.bridge->replaceAll(), 2);
    EXPECT_EQ(text(shown), QStringLiteral("  alpha\nbeta alpha\n"));
    EXPECT_EQ(shown.storage()->availableUndoSteps(), 0);
    EXPECT_FALSE(shown.document->isDirty());

    // The capabilities change: editable at the next update, and set only then.
    DocumentCapabilities writable;
    writable.canWrite = true;
    EditorDocumentTesting::setCapabilities(*shown.document, writable);
    // Changing the capabilities does not reach the widget by itself; updateView is the step that
    // reads them and makes the text editable.
    EXPECT_TRUE(shown.text()->isReadOnly());
    shown.view->updateView(shown.bridge);
    EXPECT_FALSE(shown.text()->isReadOnly());
    shown.host()->replace({2, 5}, QStringLiteral("omega"));
    EXPECT_EQ(text(shown), QStringLiteral("  omega\nbeta alpha\n"));
}

TEST_F(CodeEditor, TheStoredCaretComesBackClampedAndInView) {
    struct Case {
        QByteArray text;
        TextRange stored;
        qsizetype caret;
    };
    const QByteArray lines = QByteArray("line of text\n").repeated(400);
    for (const Case& c : {Case{forty, {50, 3}, 40}, Case{lines, {5000, 8}, 5000}, Case{lines, {-4, 2}, 0}}) {
        auto document = open(QStringLiteral("caret.txt"), c.text);
        document->selectionLocation = c.stored.location;
        document->selectionLength = c.stored.length;
        const Shown shown = show(document);
        // The stored length is dropped in each case and only the caret comes back: 50 in a text of
        // 40 becomes 40, and -4 becomes 0.
        EXPECT_EQ(selection(shown), (TextRange{c.caret, 0}));
        const QRect caret = shown.text()->cursorRect();
        EXPECT_TRUE(shown.text()->viewport()->rect().contains(caret.center())) << c.caret;
        destroy(shown.view);
    }
}

TEST_F(CodeEditor, WrappingFollowsThePreference) {
    // The first line is 1000 characters, far wider than the 600 pixel view, so it needs a scroll
    // bar when unwrapped and several rows when wrapped.
    const Shown shown = show(open(QStringLiteral("wide.txt"), QByteArray("word ").repeated(200) + "\nshort\n"));
    QScrollBar* bar = shown.text()->horizontalScrollBar();
    EXPECT_EQ(shown.text()->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_GT(bar->maximum(), 0);

    preferences().setWrapLines(true);
    shown.host()->applyPreferences();
    // The new layout and the scroll bar's visibility are checked only after pending events have
    // run.
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.text()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(shown.text()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_GT(shown.storage()->firstBlock().layout()->lineCount(), 1);

    preferences().setWrapLines(false);
    shown.host()->applyPreferences();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.storage()->firstBlock().layout()->lineCount(), 1);
    EXPECT_TRUE(bar->isVisible());
}

TEST_F(CodeEditor, ReducedFeatureModeShowsNoColoursAndNoMarks) {
    preferences().setShowInvisibles(true);
    const QByteArray line = "int main(void) { return 0; } /* comment */\n";
    // The division rounds down, losing less than one line, and the ten added lines more than make
    // up for it, so the text is over the limit whatever the line's length.
    const QByteArray big = line.repeated(EditorDocument::reducedModeLimit / line.size() + 10);
    const Shown shown = show(open(QStringLiteral("big.c"), big));
    ASSERT_TRUE(shown.document->isReducedFeatureMode());
    EXPECT_FALSE(shown.document->highlighter().isEnabled());
    EXPECT_EQ(blocksWithFormats(shown.storage()), 0);
    EXPECT_FALSE(shown.text()->showsInvisibles());
    // Scrolling normally colours the lines that come into view, so that road has to stay closed in
    // reduced mode as well as the first colouring.
    shown.text()->verticalScrollBar()->setValue(500);
    QCoreApplication::processEvents();
    EXPECT_EQ(blocksWithFormats(shown.storage()), 0);

    // The same text under the limit is coloured and marked.
    const Shown small = show(open(QStringLiteral("small.c"), line.repeated(50)));
    EXPECT_GT(blocksWithFormats(small.storage()), 0);
    EXPECT_TRUE(small.text()->showsInvisibles());
}

TEST_F(CodeEditor, SelectClampsToTheText) {
    const Shown shown = show(open(QStringLiteral("forty.txt"), forty));
    struct Case {
        TextRange asked, selected;
    };
    // Location and length are clamped in turn: {30, 50} keeps its start and is cut to the 10 units
    // left, {-3, 2} moves to 0 and keeps its length of 2, and a negative length becomes an empty
    // selection.
    for (const Case& c :
         {Case{{100, 5}, {40, 0}}, Case{{30, 50}, {30, 10}}, Case{{-3, 2}, {0, 2}}, Case{{4, -1}, {4, 0}}}) {
        shown.host()->select(c.asked, true);
        EXPECT_EQ(selection(shown), c.selected) << c.asked.location << "," << c.asked.length;
        EXPECT_EQ(shown.host()->selectedRange(), c.selected);
    }
}

// Ranges run from last to first because each replacement shifts what follows it: with three units
// put in for two, doing {0, 2} first would move the match at 3 to 4 before its turn.
TEST_F(CodeEditor, ReplaceAllIsOneUndoStepAndAnEmptyListIsNone) {
    const Shown shown = show(open(QStringLiteral("r.txt"), "ab ab ab end"));
    shown.host()->replaceAll({}, QStringLiteral("x"));
    EXPECT_EQ(shown.storage()->availableUndoSteps(), 0);
    EXPECT_FALSE(shown.document->isDirty());

    // Last first, as the bridge gives them; one past the end is skipped.
    shown.host()->replaceAll({{40, 2}, {6, 2}, {3, 2}, {0, 2}}, QStringLiteral("xyz"));
    EXPECT_EQ(text(shown), QStringLiteral("xyz xyz xyz end"));
    // The three replacements leave one record between them, starting at the first and long enough
    // to cover all three, whose text takes 11 units.
    EXPECT_EQ(shown.text()->lastEditedRange(), (TextRange{0, 12}));
    EXPECT_EQ(shown.text()->lastEditDelta(), 0);
    EXPECT_TRUE(shown.document->isDirty());
    shown.text()->undo();
    EXPECT_EQ(text(shown), QStringLiteral("ab ab ab end"));
    // A single undo has emptied the history, so the replacement through the bridge below starts
    // from none.
    EXPECT_FALSE(shown.storage()->isUndoAvailable());

    // Through the bridge: every match, one step.
    shown.bridge->setFindText(QStringLiteral("ab"));
    // Characters that mean something in markup must arrive in the document as plain text.
    shown.bridge->setReplaceText(QStringLiteral("<b>\"'"));
    EXPECT_EQ(shown.bridge->replaceAll(), 3);
    EXPECT_EQ(text(shown), QStringLiteral("<b>\"' <b>\"' <b>\"' end"));
    shown.text()->undo();
    EXPECT_EQ(text(shown), QStringLiteral("ab ab ab end"));
}

// The colour a paint of the view leaves at a point of its viewport, 8 bits a channel.
QRgb viewportPixel(OrvelTextView* view, QPointF at) {
    const QImage image = view->viewport()->grab().toImage();
    // Widget points are logical pixels and the image holds device pixels: at a ratio of 2, a point
    // at 10.5 is read from column 21.
    const qreal ratio = image.devicePixelRatio();
    return image.pixel(int(at.x() * ratio), int(at.y() * ratio));
}

TEST_F(CodeEditor, ALongTextsReplaceAllInSlicesIsOneUndoStepInTheView) {
    // The text is grown past the size up to which the bridge searches at once, so the search and
    // the replacement both go on across turns of the event loop and have to be waited for.
    QByteArray bytes;
    for (int n = 0; bytes.size() <= EditorViewBridge::synchronousSearchLimit + 1000; ++n)
        bytes += "alpha " + QByteArray::number(n) + " beta alpha\n";
    const Shown shown = show(open(QStringLiteral("long.txt"), bytes));
    const QString before = text(shown);
    shown.bridge->setFindText(QStringLiteral("alpha"));
    shown.bridge->setReplaceText(QStringLiteral("omega"));
    ASSERT_TRUE(waitUntil([&] { return !shown.bridge->isSearching(); }));
    // The bridge stops collecting matches at its maximum, and the replacement covers just those,
    // so the count of the new word below is that maximum as well.
    ASSERT_EQ(shown.bridge->matches().size(), EditorViewBridge::maximumMatches);
    const int steps = shown.storage()->availableUndoSteps();
    // A long replacement returns this marker and not a count, since the work is still under way
    // when the call comes back. isReplacing tells when it has ended.
    EXPECT_EQ(shown.bridge->replaceAll(), EditorViewBridge::replaceGoesOn);
    ASSERT_TRUE(waitUntil([&] { return !shown.bridge->isReplacing(); }));
    EXPECT_EQ(text(shown).count(QStringLiteral("omega")), EditorViewBridge::maximumMatches);
    EXPECT_TRUE(shown.document->isDirty());
    // The slices made one undo step between them: one undo takes back every edit they made.
    ASSERT_GT(shown.storage()->availableUndoSteps(), steps);
    shown.text()->undo();
    EXPECT_EQ(text(shown), before);
    EXPECT_EQ(shown.storage()->availableUndoSteps(), steps);
}

TEST_F(CodeEditor, FindHighlightsSkipRangesPastTheEndAndPaintEqualRangesAlike) {
    const Shown shown = show(open(QStringLiteral("forty.txt"), forty));
    // {38, 5} would end at 43 in a text of 40 and is skipped whole, not cut short. The repeated
    // {0, 2} is kept, so three of the four are painted.
    shown.host()->showFindHighlights({{0, 2}, {38, 5}, {0, 2}, {10, 3}}, TextRange{0, 2});
    const QList<OrvelTextView::PaintedFindHighlight> painted = shown.text()->findHighlightsInView();
    ASSERT_EQ(painted.size(), 3);
    const QColor current = paletteColour(EditorPalette::Colour::currentFindMatch);
    const QColor match = paletteColour(EditorPalette::Colour::findMatch);
    // The current match is known by its range and not by its place in the list, so both copies of
    // {0, 2} are painted as current. If they differed, the one painted last would hide the other's
    // colour.
    for (int i : {0, 1}) {
        EXPECT_EQ(painted[i].range, (TextRange{0, 2}));
        EXPECT_TRUE(painted[i].isCurrent);
    }
    EXPECT_EQ(painted[2].range, (TextRange{10, 3}));
    EXPECT_FALSE(painted[2].isCurrent);
    // Over the text's own width, in the match colours, above the glyphs.
    const QTextCursor at10 = [&] {
        QTextCursor c(shown.storage());
        c.setPosition(10);
        return c;
    }();
    EXPECT_NEAR(painted[2].rect.left(), shown.text()->cursorRect(at10).left(), 1.5);
    EXPECT_GT(painted[2].rect.width(), painted[0].rect.width());
    EXPECT_EQ(viewportPixel(shown.text(), {painted[0].rect.center().x(), painted[0].rect.top() + 1}), current.rgb());
    EXPECT_EQ(viewportPixel(shown.text(), {painted[2].rect.center().x(), painted[2].rect.top() + 1}), match.rgb());
    // Display only: no edit, no undo step, nothing modified.
    EXPECT_EQ(shown.storage()->availableUndoSteps(), 0);
    EXPECT_FALSE(shown.storage()->isModified());
    EXPECT_FALSE(shown.document->isDirty());

    shown.host()->showFindHighlights({}, std::nullopt);
    EXPECT_TRUE(shown.text()->findHighlightsInView().isEmpty());
    // The same point that showed the match colour above has lost it, so clearing the list also
    // repaints the viewport.
    EXPECT_NE(viewportPixel(shown.text(), {painted[2].rect.center().x(), painted[2].rect.top() + 1}), match.rgb());
}

TEST_F(CodeEditor, FindHighlightsFarFromTheViewArePaintedWhenScrolledNear) {
    const Shown shown = show(open(QStringLiteral("many.txt"), QByteArray("match here\n").repeated(3000)));
    QList<TextRange> all;
    // "match here" and its break take 11 units, so the match of line n starts at 11n; the last one
    // is at 32989.
    for (qsizetype line = 0; line < 3000; ++line) all.append({line * 11, 5});
    shown.host()->showFindHighlights(all, all.last());
    const qsizetype nearTop = shown.text()->findHighlightsInView().size();
    EXPECT_GT(nearTop, 0);
    // The host holds all 3000 ranges while the view works out rectangles only for those near the
    // screen, which keeps painting cheap in a long text.
    EXPECT_LT(nearTop, 300);
    EXPECT_EQ(shown.text()->findHighlightsInView().first().range.location, 0);
    EXPECT_EQ(shown.host()->findHighlights().size(), 3000);

    shown.text()->verticalScrollBar()->setValue(shown.text()->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    const QList<OrvelTextView::PaintedFindHighlight> painted = shown.text()->findHighlightsInView();
    ASSERT_FALSE(painted.isEmpty());
    EXPECT_EQ(painted.last().range, all.last());
    EXPECT_TRUE(painted.last().isCurrent);
    EXPECT_EQ(viewportPixel(shown.text(), {painted.last().rect.center().x(), painted.last().rect.top() + 1}),
              paletteColour(EditorPalette::Colour::currentFindMatch).rgb());
    EXPECT_GT(painted.first().range.location, 0);
}

TEST_F(CodeEditor, FindHighlightsFollowAnEditUntilTheSearchRunsAgain) {
    const Shown shown = show(open(QStringLiteral("m.c"), "int a;\nint b; int c;\n"));
    shown.bridge->setFindText(QStringLiteral("int"));
    // The first line is 7 units with its break, which puts the second match at 7, and "int b; " is
    // 7 more, which puts the third at 14.
    ASSERT_EQ(shown.host()->findHighlights(), (QList<TextRange>{{0, 3}, {7, 3}, {14, 3}}));
    shown.text()->setFocus();
    // A unit typed before the matches moves them all with their text.
    shown.host()->select({0, 0}, false);
    QTest::keyClick(shown.text(), 'x');
    EXPECT_EQ(shown.host()->findHighlights(), (QList<TextRange>{{1, 3}, {8, 3}, {15, 3}}));
    EXPECT_EQ(shown.host()->currentFindHighlight(), (TextRange{1, 3}));
    // One typed inside a match drops it; those before stay and those after move.
    shown.host()->select({9, 0}, false);
    // The key lands one unit inside the match {8, 3}, whose text is then no longer the searched
    // word. The match after it goes from 15 to 16.
    QTest::keyClick(shown.text(), 'y');
    EXPECT_EQ(shown.host()->findHighlights(), (QList<TextRange>{{1, 3}, {16, 3}}));
    QList<TextRange> painted;
    for (const auto& p : shown.text()->findHighlightsInView()) painted.append(p.range);
    EXPECT_EQ(painted, (QList<TextRange>{{1, 3}, {16, 3}}));
    // Deleting across the start of a match drops it; after an undo the search brings it back.
    shown.host()->select({15, 2}, false);
    // The selection {15, 2} covers the space and the first letter of the last match, so the
    // deletion cuts into that match without covering it.
    QTest::keyClick(shown.text(), Qt::Key_Delete);
    EXPECT_EQ(text(shown), QStringLiteral("xint a;\niynt b;nt c;\n"));
    EXPECT_EQ(shown.host()->findHighlights(), (QList<TextRange>{{1, 3}}));
    shown.text()->undo();
    // Undo restores the text but not the dropped range; moving ranges along with edits can only
    // keep or lose them. The match returns when the delayed search has run, which the next line
    // waits for.
    EXPECT_EQ(shown.host()->findHighlights(), (QList<TextRange>{{1, 3}}));
    EXPECT_TRUE(waitUntil([&] { return shown.host()->findHighlights() == QList<TextRange>{{1, 3}, {16, 3}}; }));
}

TEST_F(CodeEditor, ScrollingColoursOnlyTheViewAndOneScreenAroundIt) {
    const Shown shown = show(open(QStringLiteral("long.c"), QByteArray("int value = 42; // note\n").repeated(3000)));
    QScrollBar* bar = shown.text()->verticalScrollBar();
    const int page = bar->pageStep();
    ASSERT_GT(page, 5);
    // Opening the view has already coloured the top of the text. With that cleared, whatever has a
    // colour afterwards was coloured by the scroll.
    clearAllFormats(shown.storage());
    bar->setValue(5 * page);
    QCoreApplication::processEvents();
    const int first = shown.text()->firstBlockInView().blockNumber();
    // Lines are not wrapped, so one step of the scroll bar is one block and the value set above is
    // the first block in view.
    ASSERT_EQ(first, 5 * page);
    int lowest = -1;
    int highest = -1;
    for (QTextBlock block = shown.storage()->begin(); block.isValid(); block = block.next()) {
        if (block.layout()->formats().isEmpty()) continue;
        if (lowest < 0) lowest = block.blockNumber();
        highest = block.blockNumber();
    }
    // One block of slack on each side for a partly visible line.
    EXPECT_GE(lowest, first - page - 2);
    EXPECT_LE(lowest, first - page + 1);
    EXPECT_GE(highest, first + 2 * page - 2);
    EXPECT_LE(highest, first + 2 * page + 2);
    // Equal to the span from lowest to highest only if there is no gap in between. With a page of
    // 20 and a first block of 100, the region is about blocks 80 to 140.
    EXPECT_EQ(blocksWithFormats(shown.storage()), highest - lowest + 1);
}

// Typing within a line leaves the region around the view as its last pass coloured it; an edit
// that joins two lines or unwraps one pulls the next line into the region's far end, which is
// coloured by the next keystroke at the latest. The text reaches past what a view colours when it
// opens.
TEST_F(CodeEditor, AnEditColoursTheLinesItPullsIntoTheRegion) {
    const auto highestColoured = [](const QTextDocument* storage) {
        int highest = -1;
        for (QTextBlock block = storage->begin(); block.isValid(); block = block.next())
            if (!block.layout()->formats().isEmpty()) highest = block.blockNumber();
        return highest;
    };
    // Block number of the edited line, with some 1500 lines after it, so the coloured region
    // around it ends well before the text does.
    const int edited = 2505;
    struct Case {
        const char* name;
        bool wrap;
        QByteArray editedLine;
        std::function<void(const Shown&, int at)> edit;
    };
    const std::vector<Case> cases = {
        {"two lines joined", false, "int joined = 1;\n",
         [](const Shown& shown, int at) {
             // With the caret at the very start of the line, Backspace removes the break before it
             // and joins it to the previous line.
             shown.host()->select({at, 0}, false);
             QTest::keyClick(shown.text(), Qt::Key_Backspace);
         }},
        {"a wrapped line unwrapped", true, "int " + QByteArray(300, 'w') + ";\n",
         [](const Shown& shown, int at) {
             // Starts after "int " and four letters and removes 290 of the 300, leaving ten, so
             // that the line fits in one row again.
             shown.host()->replace({at + 8, 290}, QString());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        preferences().setWrapLines(c.wrap);
        const QByteArray line = "int value = 42; // note\n";
        const Shown shown =
            show(open(QStringLiteral("pulled.c"), line.repeated(edited) + c.editedLine + line.repeated(4000 - edited)));
        shown.text()->verticalScrollBar()->setValue(edited - 5);
        QCoreApplication::processEvents();
        // Every colour gone and stale, then the region around the view coloured as laid out.
        shown.document->highlighter().setEnabled(false);
        // Turning the highlighter off and on drops the colours without painting new ones, as the
        // next check confirms. The call to refreshVisibleRegion then fixes a known region to
        // compare with.
        shown.document->highlighter().setEnabled(true);
        ASSERT_EQ(blocksWithFormats(shown.storage()), 0);
        shown.host()->refreshVisibleRegion();
        const int highest = highestColoured(shown.storage());
        // The case needs the region's far end below the edited line, and at least one uncoloured
        // line after it that an edit can pull in.
        ASSERT_GT(highest, edited + 10);
        ASSERT_LT(highest, shown.storage()->blockCount() - 10);
        const int coloured = blocksWithFormats(shown.storage());
        ASSERT_TRUE(shown.storage()->findBlockByNumber(highest + 1).layout()->formats().isEmpty());
        const int at = shown.storage()->findBlockByNumber(edited).position();
        shown.text()->setFocus();
        // A letter typed and deleted again leaves the line's height and position alone, so the
        // region must stay as it is. It also restores the text, so the position in at still holds
        // for the edit that follows.
        shown.host()->select({at + 3, 0}, false);
        QTest::keyClick(shown.text(), 'x');
        QTest::keyClick(shown.text(), Qt::Key_Backspace);
        EXPECT_EQ(highestColoured(shown.storage()), highest);
        EXPECT_EQ(blocksWithFormats(shown.storage()), coloured);
        // Only the join lowers the block count, which is how the check below tells which number
        // the pulled line has.
        const int blocks = shown.storage()->blockCount();
        c.edit(shown, at);
        // A line's new height is laid out after its edit is told, so the next keystroke reaches
        // with it.
        shown.host()->select({at + 2, 0}, false);
        QTest::keyClick(shown.text(), 'z');
        // The line that moved up into the region's last place has its colours; a join numbers it
        // one lower.
        const int pulled = shown.storage()->blockCount() < blocks ? highest : highest + 1;
        EXPECT_FALSE(shown.storage()->findBlockByNumber(pulled).layout()->formats().isEmpty());
        destroy(shown.view);
    }
}

TEST_F(CodeEditor, AKeystrokeReachesTheDocumentHighlighterBridgeAndGutter) {
    // Without recovery drafts turned on, the draft checks of this test would have no task to look
    // at.
    preferences().setKeepRecoveryDrafts(true);
    QByteArray source;
    for (int i = 0; i < 30; ++i) source += "int f" + QByteArray::number(i) + "(void) { return 1; }\n";
    const Shown shown = show(open(QStringLiteral("main.c"), source));
    const std::shared_ptr<EditorDocument>& document = shown.document;
    shown.bridge->setFindText(QStringLiteral("int"));
    ASSERT_EQ(shown.bridge->matches().size(), 30);
    // Each of the first ten lines is 27 units with its break, and return stands at column 15. The
    // search from 100 therefore finds 123, in the fifth line, well below where the keys are typed.
    const int returnAt = int(source.indexOf("return", 100));
    ASSERT_EQ(colourAt(shown.storage(), returnAt), paletteColour(EditorPalette::Colour::keyword));
    EXPECT_FALSE(shown.storage()->isModified());
    const QSignalSpy dirty(document.get(), &EditorDocument::isDirtyChanged);
    const QSignalSpy checks(document.get(), &EditorDocument::dirtyCheckTaskChanged);
    const QSignalSpy drafts(document.get(), &EditorDocument::draftTaskChanged);

    shown.host()->select({0, 0}, false);
    shown.text()->setFocus();
    QTest::keyClick(shown.text(), '/');
    QTest::keyClick(shown.text(), '*');
    EXPECT_EQ(text(shown).left(6), QStringLiteral("/*int "));
    EXPECT_TRUE(document->isDirty());
    // The document becomes dirty once, but the delayed dirty check and the draft are set up anew
    // at each key, so those are counted twice. Both are still pending because their pause has not
    // passed.
    EXPECT_EQ(dirty.count(), 1);
    EXPECT_EQ(checks.count(), 2);
    EXPECT_EQ(drafts.count(), 2);
    EXPECT_TRUE(document->dirtyCheckTask() && document->dirtyCheckTask()->isPending());
    EXPECT_TRUE(document->draftTask() && document->draftTask()->isPending());
    // The record of the second key.
    EXPECT_EQ(shown.text()->lastEditedRange(), (TextRange{1, 1}));
    EXPECT_EQ(shown.text()->lastEditDelta(), 1);
    // The comment now runs through every line the highlighter re-coloured.
    EXPECT_EQ(colourAt(shown.storage(), returnAt + 2), paletteColour(EditorPalette::Colour::comment));
    EXPECT_EQ(colourAt(shown.storage(), 0), paletteColour(EditorPalette::Colour::comment));

    // The bridge counts lines at once and searches after a pause; the gutter follows the text.
    QTest::keyClick(shown.text(), Qt::Key_Return);
    // The text ends with a break, and the empty block after it is not counted: 30 lines of source
    // are 30, and the Return makes them 31.
    EXPECT_EQ(shown.bridge->totalLines(), 31);
    EXPECT_EQ(shown.view->gutter()->lineCount(), 31);
    // The slash, the star and the break come first, so the first match has moved to 3.
    EXPECT_TRUE(waitUntil([&] { return shown.bridge->matches().value(0) == TextRange{3, 3}; }));

    // Only the typed edits are in the history; colouring added nothing.
    EXPECT_TRUE(shown.storage()->isModified());
    while (shown.storage()->isUndoAvailable()) shown.text()->undo();
    EXPECT_EQ(text(shown), QString::fromLatin1(source));
    EXPECT_EQ(colourAt(shown.storage(), returnAt), paletteColour(EditorPalette::Colour::keyword));

    // A letter typed inside a coloured line moves no line, so the gutter keeps its labels.
    shown.host()->select({5, 0}, false);
    QCoreApplication::processEvents();
    // Events are run before the counter is read, so a move still pending from the undo steps is
    // not put down to the key typed next.
    const quint64 moves = shown.text()->layoutMoves();
    QTest::keyClick(shown.text(), 'q');
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.text()->layoutMoves(), moves);
}

TEST_F(CodeEditor, TwoViewsOfOneDocumentStayInStepAndEachEditIsHandledOnce) {
    preferences().setKeepRecoveryDrafts(true);
    QByteArray source;
    for (int i = 0; i < 30; ++i) source += "int f" + QByteArray::number(i) + "(void) { return 1; }\n";
    const std::shared_ptr<EditorDocument> document = open(QStringLiteral("two.c"), source);
    // Both views are given this one bridge, so the totals it reports are the same for each.
    const auto bridge = std::make_shared<EditorViewBridge>(document->id(), document.get());
    CodeEditorView* left = show(document, bridge);
    CodeEditorView* right = show(document, bridge);
    ASSERT_EQ(left->textView()->document(), right->textView()->document());
    const QSignalSpy checks(document.get(), &EditorDocument::dirtyCheckTaskChanged);
    const QSignalSpy drafts(document.get(), &EditorDocument::draftTaskChanged);
    const QSignalSpy edits(document.get(), &EditorDocument::edited);
    const QSignalSpy lines(bridge.get(), &EditorViewBridge::totalLinesChanged);
    const int returnAt = int(source.indexOf("return", 100));

    // Keys in one view, then the other, then an undo: each change is handled once, by the document.
    left->coordinator()->select({0, 0}, false);
    left->textView()->setFocus();
    QTest::keyClick(left->textView(), '/');
    QTest::keyClick(left->textView(), '*');
    QTest::keyClick(left->textView(), Qt::Key_Return);
    right->coordinator()->select({0, 0}, false);
    right->textView()->setFocus();
    QTest::keyClick(right->textView(), 'x');
    // Four keys give four edits. If each view handled the shared text by itself, the counts would
    // be eight.
    EXPECT_EQ(edits.count(), 4);
    EXPECT_EQ(checks.count(), 4);
    EXPECT_EQ(drafts.count(), 4);
    EXPECT_EQ(lines.count(), 2);  // 30 lines counted at the first key, 31 at the Return

    // Both show the same text, colours and line count.
    EXPECT_EQ(left->textView()->toPlainText(), right->textView()->toPlainText());
    EXPECT_TRUE(left->textView()->toPlainText().startsWith(QStringLiteral("x/*\nint f0")));
    // The four keys all went in before this point, so the word return has moved by 4 and now lies
    // inside the comment.
    EXPECT_EQ(colourAt(document->storage(), returnAt + 4), paletteColour(EditorPalette::Colour::comment));
    EXPECT_EQ(bridge->totalLines(), 31);
    EXPECT_EQ(left->gutter()->lineCount(), 31);
    EXPECT_EQ(right->gutter()->lineCount(), 31);

    left->textView()->undo();
    EXPECT_EQ(edits.count(), 5);
    EXPECT_EQ(checks.count(), 5);
    EXPECT_EQ(left->textView()->toPlainText(), right->textView()->toPlainText());
    // The undo is asked of the left view but takes back the x typed in the right one, since the
    // history belongs to the shared document.
    EXPECT_FALSE(right->textView()->toPlainText().startsWith(u'x'));

    // One view gone, the other goes on alone.
    destroy(left);
    QTest::keyClick(right->textView(), 'y');
    EXPECT_EQ(edits.count(), 6);
    EXPECT_EQ(checks.count(), 6);
    EXPECT_TRUE(document->storage()->toPlainText().startsWith(u'y'));
}

TEST_F(CodeEditor, AViewShownBeforeTheFirstTextKeepsShowingTheDocumentsStorage) {
    const QString path = freshFolder() + QStringLiteral("/early.txt");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("alpha\nbeta\n");
    }
    auto document = std::make_shared<EditorDocument>(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)));
    const auto bridge = std::make_shared<EditorViewBridge>(document->id(), document.get());
    // The view is shown before any text is loaded, so it takes up the storage while that is still
    // empty.
    CodeEditorView* view = show(document, bridge);
    QTextDocument* shown = view->textView()->document();
    ASSERT_EQ(shown, document->storage());
    settle(document->open(-1, true));
    ASSERT_EQ(document->loadState(), DocumentLoadState::ready());
    // Loading has to fill the existing storage. The widget was given that object when it was made,
    // and a new one would leave it showing the old, empty text.
    EXPECT_EQ(document->storage(), shown);
    EXPECT_EQ(view->textView()->toPlainText(), QStringLiteral("alpha\nbeta\n"));
    EXPECT_EQ(bridge->totalLines(), 2);
}

TEST_F(CodeEditor, PreferencesTakeEffectWhenApplied) {
    const Shown shown = show(open(QStringLiteral("p.c"), "int main(void) {\n\treturn 0;\n}\n"));
    EditorPreferences prefs = preferences();

    prefs.setFontSize(20);
    prefs.setTabWidth(4);
    const QFont font = editorFont();
    // Writing a preference alone does not touch a view; applyPreferences is what carries it over.
    // editorFont reads the stored size directly, so it is already ahead of the widget here.
    EXPECT_NE(shown.text()->font().pointSizeF(), font.pointSizeF());
    shown.host()->applyPreferences();
    EXPECT_EQ(shown.text()->font().pointSizeF(), font.pointSizeF());
    EXPECT_EQ(shown.text()->font().family(), font.family());
    EXPECT_EQ(shown.view->gutter()->numberFont().pointSizeF(), font.pointSizeF());
    const qreal space = QFontMetricsF(shown.text()->font()).horizontalAdvance(u' ');
    // The tab stop is a distance in pixels, so it has to be worked out again from the width of a
    // space whenever the font or the tab width changes.
    EXPECT_DOUBLE_EQ(shown.text()->tabStopDistance(), 4 * space);

    prefs.setTabWidth(8);
    shown.host()->applyPreferences();
    EXPECT_DOUBLE_EQ(shown.text()->tabStopDistance(), 8 * space);

    prefs.setShowInvisibles(true);
    shown.host()->applyPreferences();
    EXPECT_TRUE(shown.text()->showsInvisibles());

    EXPECT_GT(blocksWithFormats(shown.storage()), 0);
    prefs.setSyntaxHighlighting(false);
    shown.host()->applyPreferences();
    EXPECT_EQ(blocksWithFormats(shown.storage()), 0);
    prefs.setSyntaxHighlighting(true);
    shown.host()->applyPreferences();
    EXPECT_GT(blocksWithFormats(shown.storage()), 0);

    prefs.setShowLineNumbers(false);
    EXPECT_FALSE(shown.view->gutter()->isHidden());
    shown.host()->applyPreferences();
    EXPECT_TRUE(shown.view->gutter()->isHidden());
    prefs.setShowLineNumbers(true);
    // updateView brings the line numbers back without a call to applyPreferences, so both roads
    // read this setting.
    shown.view->updateView(shown.bridge);
    EXPECT_FALSE(shown.view->gutter()->isHidden());
}

// Settings that move the lines on screen while the caret stays (a larger font, wrapping a long
// line above it) move the bracket marks and the caret line's band with them.
TEST_F(CodeEditor, BracketMarksAndTheBandFollowSettingsThatMoveTheLines) {
    const QByteArray longLine = "int " + QByteArray(400, 'w') + ";\n";
    struct Case {
        const char* name;
        std::function<void(EditorPreferences&)> change;
    };
    const std::vector<Case> cases = {
        {"a larger font", [](EditorPreferences& prefs) { prefs.setFontSize(24); }},
        {"wrapped lines", [](EditorPreferences& prefs) { prefs.setWrapLines(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both settings are put back at the start of each case, since the previous case has left
        // its own change in the shared store.
        EditorPreferences prefs = preferences();
        prefs.setFontSize(12);
        prefs.setWrapLines(false);
        const Shown shown = show(open(QStringLiteral("b.c"), longLine + "int f(int a) { return (a); }\n"));
        shown.host()->applyPreferences();
        // The caret goes between f and the opening bracket: 406 units of long line, then 5 more,
        // give 411. A bracket next to the caret is matched, which gives the two marks expected
        // below.
        const int at = int(longLine.size() + QByteArray("int f").size());
        shown.host()->select({at, 0}, false);
        QCoreApplication::processEvents();
        ASSERT_EQ(shown.text()->bracketRects().size(), 2);
        ASSERT_TRUE(shown.text()->currentLineRect());
        const QList<QRectF> before = shown.text()->bracketRects();
        c.change(prefs);
        shown.host()->applyPreferences();
        QCoreApplication::processEvents();
        const QList<QRectF> marks = shown.text()->bracketRects();
        const std::optional<QRectF> band = shown.text()->currentLineRect();
        EXPECT_NE(marks, before);
        // As a match made afresh on the same text and caret places them.
        shown.text()->updateBracketMatch();
        EXPECT_EQ(marks, shown.text()->bracketRects());
        EXPECT_EQ(band, shown.text()->currentLineRect());
        destroy(shown.view);
    }
}

TEST_F(CodeEditor, KeysReadAtEachKeystrokeNeedNoApplication) {
    const Shown shown = show(open(QStringLiteral("k.c"), "    x\n"));
    EditorPreferences prefs = preferences();
    shown.text()->setFocus();
    // The key is a generic parameter because QTest takes characters and Qt::Key values through
    // different overloads.
    const auto typeAtEnd = [&](auto key) {
        // Position 5 is the end of the line: four spaces and the x. Each step undoes its edit, so
        // this holds every time.
        shown.host()->select({5, 0}, false);
        QTest::keyClick(shown.text(), key);
    };

    prefs.setAutoPairBrackets(true);
    typeAtEnd('(');
    EXPECT_EQ(text(shown), QStringLiteral("    x()\n"));
    shown.text()->undo();
    prefs.setAutoPairBrackets(false);
    typeAtEnd('(');
    EXPECT_EQ(text(shown), QStringLiteral("    x(\n"));
    shown.text()->undo();

    prefs.setAutoIndent(true);
    typeAtEnd(Qt::Key_Return);
    // The new line takes over the four spaces of the line above; with the setting off, it starts
    // empty.
    EXPECT_EQ(text(shown), QStringLiteral("    x\n    \n"));
    shown.text()->undo();
    prefs.setAutoIndent(false);
    typeAtEnd(Qt::Key_Return);
    EXPECT_EQ(text(shown), QStringLiteral("    x\n\n"));
    shown.text()->undo();

    prefs.setTabWidth(4);
    prefs.setInsertsSpaces(true);
    shown.host()->select({0, 0}, false);
    QTest::keyClick(shown.text(), Qt::Key_Tab);
    EXPECT_EQ(text(shown), QStringLiteral("        x\n"));
    shown.text()->undo();
    prefs.setInsertsSpaces(false);
    shown.host()->select({0, 0}, false);
    QTest::keyClick(shown.text(), Qt::Key_Tab);
    EXPECT_EQ(text(shown), QStringLiteral("\t    x\n"));
    shown.text()->undo();

    prefs.setHighlightCurrentLine(true);
    shown.host()->select({1, 0}, false);
    // The band is read again when the caret moves, so each change of the setting is followed by a
    // select at a new position.
    EXPECT_TRUE(shown.text()->currentLineRect().has_value());
    prefs.setHighlightCurrentLine(false);
    shown.host()->select({2, 0}, false);
    EXPECT_FALSE(shown.text()->currentLineRect().has_value());

    // An empty range at 0 inserts without removing anything. Position 3 is then just after the
    // closing bracket.
    shown.host()->replace({0, 0}, QStringLiteral("(a)"));
    prefs.setHighlightMatchingBrackets(true);
    shown.host()->select({3, 0}, false);
    EXPECT_TRUE(shown.text()->bracketMatch().has_value());
    prefs.setHighlightMatchingBrackets(false);
    // The caret already stands at 3, so selecting 3 again would not move it. Going to 0 and back
    // makes it a real move, at which the setting is read.
    shown.host()->select({0, 0}, false);
    shown.host()->select({3, 0}, false);
    EXPECT_FALSE(shown.text()->bracketMatch().has_value());
}

TEST_F(CodeEditor, ALightOrDarkSwitchColoursTheViewAgain) {
    const QPalette original = QApplication::palette();
    QPalette light = original;
    // The two palettes differ in their window colour alone, so that colour is what decides between
    // the light and the dark appearance.
    light.setColor(QPalette::Window, Qt::white);
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    QApplication::setPalette(light);
    const Shown shown = show(open(QStringLiteral("c.c"), "int main(void) {\n    return 0;\n}\n"));
    // The first line takes 17 units with its break and the second is indented by 4, so 21 is the
    // first letter of return.
    const int at = 21;
    const QColor lightKeyword = EditorPalette::color(EditorPalette::Colour::keyword, EditorPalette::Appearance::light);
    const QColor darkKeyword = EditorPalette::color(EditorPalette::Colour::keyword, EditorPalette::Appearance::dark);
    ASSERT_NE(lightKeyword, darkKeyword);
    EXPECT_EQ(colourAt(shown.storage(), at), lightKeyword);
    QApplication::setPalette(dark);
    QCoreApplication::processEvents();
    EXPECT_EQ(colourAt(shown.storage(), at), darkKeyword);
    QApplication::setPalette(light);
    QCoreApplication::processEvents();
    EXPECT_EQ(colourAt(shown.storage(), at), lightKeyword);
    // The palette belongs to the whole application and not to this fixture, so TearDown would not
    // put it back.
    QApplication::setPalette(original);
}

TEST_F(CodeEditor, TwoViewsInTurnKeepTheHostTheLayoutAndTheCaret) {
    auto document = open(QStringLiteral("two.txt"), QByteArray("some line\n").repeated(50));
    const Shown a = show(document);
    a.host()->select({123, 0}, false);
    // The host writes the caret to the document as it moves, which is how the next view finds it.
    // Nothing needs to be saved when a view goes.
    EXPECT_EQ(document->selectionLocation, 123);

    // The pane makes the next view before it drops the first.
    CodeEditorView* b = show(a.document, a.bridge);
    // The view made last takes over as the bridge's host.
    EXPECT_EQ(a.bridge->host(), b->coordinator());
    EXPECT_EQ(b->textView()->textCursor().position(), 123);
    destroy(a.view);
    // The old view goes after the new one has taken over, so it may give up the host only if that
    // is still its own. Clearing it regardless would cut the bridge off from the view on screen.
    EXPECT_EQ(a.bridge->host(), b->coordinator());

    // The survivor edits, scrolls and lays out over the same storage.
    b->textView()->setFocus();
    QTest::keyClick(b->textView(), 'Z');
    b->resize(500, 300);
    b->textView()->verticalScrollBar()->setValue(20);
    QCoreApplication::processEvents();
    EXPECT_EQ(document->storage()->toPlainText().mid(123, 1), QStringLiteral("Z"));
    EXPECT_TRUE(b->textView()->firstBlockInView().isValid());
    EXPECT_GT(b->textView()->blockHeight(b->textView()->firstBlockInView()), 0);
    EXPECT_EQ(b->textView()->firstBlockInView().blockNumber(), 20);

    // A third view after both are gone gets the caret back.
    destroy(b);
    EXPECT_EQ(a.bridge->host(), nullptr);
    CodeEditorView* c = show(a.document, a.bridge);
    // One more than before, because the letter typed at 123 moved the caret past itself.
    EXPECT_EQ(c->textView()->textCursor().position(), 124);
    EXPECT_EQ(a.bridge->host(), c->coordinator());
}

TEST_F(CodeEditor, ADocumentClosedWhileShownStaysValidUntilThePaneDropsIt) {
    EditorSession session;
    const QString path = freshFolder() + QStringLiteral("/closed.c");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("int x = 1;\n").repeated(200));
    }
    auto opened = session.openLocalFile(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)), -1);
    ASSERT_TRUE(waitUntil([&] { return opened->loadState() == DocumentLoadState::ready(); }));
    auto shownDocument = opened;
    auto bridge = std::make_shared<EditorViewBridge>(opened->id(), shownDocument.get());
    // Watches the document without owning it and becomes null when the document is deleted, so the
    // checks below can tell when that happens.
    const QPointer<EditorDocument> watched = opened.get();
    opened.reset();
    CodeEditorView* view = show(shownDocument, bridge);
    bridge->setFindText(QStringLiteral("int"));
    ASSERT_EQ(view->coordinator()->findHighlights().size(), 200);

    session.close(shownDocument);
    // The session has given up its share, but the pane's share keeps the document alive, and
    // typing and scrolling have to go on working.
    ASSERT_TRUE(watched);
    view->textView()->setFocus();
    QTest::keyClick(view->textView(), 'q');
    view->textView()->verticalScrollBar()->setValue(50);
    QCoreApplication::processEvents();
    EXPECT_TRUE(watched->storage()->toPlainText().startsWith(u'q'));

    // The pane drops its view last, focused and with a selection: the document goes with it,
    // after the widgets.
    view->coordinator()->select({0, 5}, false);
    // The test's own share goes first, so the document's life now hangs on the view, and the order
    // in which the view lets go of its widgets and its document is put to the test.
    shownDocument.reset();
    destroy(view);
    EXPECT_FALSE(watched);
    // What arrives afterwards finds no host.
    EXPECT_EQ(bridge->host(), nullptr);
    // The bridge outlives both the view and the document here. These calls have no result to
    // compare; they pass by returning.
    bridge->setFindText(QStringLiteral("x"));
    bridge->findNext();
    bridge->indentSelection();
}

TEST_F(CodeEditor, AfterDetachEveryHostOperationDoesNothing) {
    const Shown shown = show(open(QStringLiteral("d.txt"), forty));
    shown.host()->select({4, 2}, false);
    // Detaching leaves the coordinator and the widget alive, so the operations below can still be
    // called on them directly.
    shown.host()->detach();
    EXPECT_EQ(shown.bridge->host(), nullptr);
    // The detached host answers with an empty range although the widget still has {4, 2} selected,
    // as the check further down shows.
    EXPECT_EQ(shown.host()->selectedRange(), (TextRange{0, 0}));
    shown.host()->select({10, 2}, true);
    shown.host()->replace({0, 4}, QStringLiteral("x"));
    shown.host()->replaceAll({{0, 4}}, QStringLiteral("x"));
    shown.host()->indentSelection();
    shown.host()->outdentSelection();
    shown.host()->showFindHighlights({{0, 2}}, std::nullopt);
    shown.host()->applyPreferences();
    shown.host()->refreshVisibleRegion();
    shown.host()->focusTextView();
    EXPECT_EQ(text(shown), QString::fromLatin1(forty));
    EXPECT_EQ(selection(shown), (TextRange{4, 2}));
    EXPECT_TRUE(shown.text()->findHighlights().isEmpty());
    // Typing in the detached widget reaches no host; the document itself knows its text changed,
    // so the edit cannot be lost as a clean document's.
    shown.text()->setFocus();
    QTest::keyClick(shown.text(), 'k');
    EXPECT_EQ(shown.bridge->host(), nullptr);
    EXPECT_TRUE(shown.text()->findHighlights().isEmpty());
    // The document learns of the change from its own storage and not through the host, so the
    // dirty state is right even with no host attached.
    EXPECT_TRUE(shown.document->isDirty());
}

}  // namespace code_editor_view_test

namespace code_editor_view_test {

// The union of the rectangles a widget is painted in.
class PaintedArea final : public QObject {
public:
    QRect area;
    // Sees each paint before the widget does and returns false, so the widget still paints. As the
    // rectangles are joined into one, two repainted lines far apart give a tall area, and a small
    // height shows that nothing distant was painted.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) area |= static_cast<QPaintEvent*>(event)->rect();
        return false;
    }
};

TEST_F(CodeEditor, AKeystrokeRepaintsOnlyTheLinesWhoseTextOrColoursChanged) {
    preferences().setHighlightCurrentLine(true);
    QByteArray source;
    for (int i = 0; i < 80; ++i)
        source += "int f" + QByteArray::number(i) + "(void) { return " + QByteArray::number(i) + "; }\n";
    const Shown shown = show(open(QStringLiteral("main.c"), source));
    const int line = QFontMetricsF(shown.text()->font()).lineSpacing();
    const int returnAt = int(source.indexOf("return", source.indexOf("f5(")));
    shown.host()->select({returnAt + 3, 0}, false);
    shown.text()->setFocus();
    // Moving the caret and the focus asks for repaints of its own. A few turns of the event loop
    // let them pass before the filter starts to record.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    PaintedArea painted;
    shown.text()->viewport()->installEventFilter(&painted);
    const auto keyAndPaint = [&](auto key) {
        painted.area = {};
        QTest::keyClick(shown.text(), key);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        return painted.area;
    };
    // Inside a keyword: the line's colours change, and that line alone is painted again.
    const QRect inWord = keyAndPaint('x');
    // The x splits the keyword three letters in, so the word is no longer one and loses its
    // colour, which makes this an edit that changes colours too.
    EXPECT_EQ(colourAt(shown.storage(), returnAt), std::nullopt);
    EXPECT_GT(inWord.height(), 0);
    // Allows the height of two lines and a few pixels, far less than the viewport, so a full
    // repaint would fail.
    EXPECT_LE(inWord.height(), 2 * line + 4) << inWord.height() << " of " << shown.text()->viewport()->height();
    // Plain typing in plain text: the same.
    shown.host()->select({int(source.indexOf("(void)", returnAt - 20)) + 2, 0}, false);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_LE(keyAndPaint('q').height(), 2 * line + 4);
    // A comment opened at the start of a line colours every line below it, which are painted.
    shown.host()->select({int(source.indexOf("int f5(")), 0}, false);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // The slash alone opens no comment. Its paint is thrown away when the next key clears the
    // area, so only the star's is measured.
    keyAndPaint('/');
    const QRect comment = keyAndPaint('*');
    // Four units have been typed by now, and 36 further on from the word return is already in the
    // line of f6, so the colour has reached past the line that was edited.
    EXPECT_EQ(colourAt(shown.storage(), returnAt + 40), paletteColour(EditorPalette::Colour::comment));
    // The painted area must reach to within one line of the viewport's bottom, since every line
    // below the opened comment changed colour.
    EXPECT_GE(comment.bottom(), shown.text()->viewport()->height() - line);
    // The filter is a local of this test, while the view lives on until TearDown.
    shown.text()->viewport()->removeEventFilter(&painted);
}

}  // namespace code_editor_view_test

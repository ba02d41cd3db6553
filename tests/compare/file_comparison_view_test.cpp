// The text comparison view offscreen on real files: what each comparison shows, the options
// bar and its menu, folds, stepping through changes and their shortcuts, the edit state's real
// sheet, the clipboard alert, the split handle, copying across, the unsaved bar, saving and the
// patch export.
#include "CompareTestFiles.h"
#include "common/prefs/DefaultsSuite.h"
#include "compare/CompareEditState.h"
#include "compare/CompareEngine.h"
#include "compare/FileComparisonModel.h"
#include "compare/ScratchFolder.h"
#include "compare/diff/UnifiedPatch.h"
#include "compare/ui/diff/ChangeNavigationControls.h"
#include "compare/ui/diff/DiffContainerView.h"
#include "compare/ui/diff/DiffCopyTabs.h"
#include "compare/ui/diff/DiffNavigator.h"
#include "compare/ui/diff/DiffTextView.h"
#include "compare/ui/merge/EditQuestion.h"
#include "compare/ui/FileComparisonView.h"
#include "compare/ui/diff/SplitHandle.h"
#include "editor/LongLinePieces.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <cmath>
#include <memory>
#include "support/QtestEntry.h"

namespace file_comparison_view_test {

namespace {

// A file that cannot be written ends the whole run through qFatal, so no test goes on to compare a
// missing or stale file and fails later for a confusing reason.
void put(const QString& path, const QByteArray& bytes) {
    if (!writeTestFile(path, bytes)) qFatal("cannot write %s", qPrintable(path));
}

QByteArray contents(const QString& path) { return readTestFile(path); }

// Builds the comparison the way the owner of a view would: the engine's session on the two paths
// first, and a direct comparison of the bytes when that gives no session. Both paths must name
// files when a session comes back, since std::get throws if the session's mode holds something
// other than a FileComparison.
FileComparison sessionComparison(const QString& left, const QString& right) {
    const auto result = CompareEngine::session(left, right);
    const auto* session = std::get_if<CompareSession>(&result);
    if (!session) {
        // One side does not exist yet: it counts as empty.
        const auto bytes = [](const QString& path) {
            // A file that will not open gives an empty array, so an absent side takes part in the
            // comparison as a file with no content.
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        return CompareEngine::compareFiles(bytes(left), bytes(right));
    }
    return std::get<FileComparison>(session->mode);
}

QByteArray numbered(int from, int to, const QByteArray& prefix = "line ") {
    QByteArray out;
    for (int k = from; k < to; ++k) out += prefix + QByteArray::number(k) + "\n";
    return out;
}

// Everything one view needs, with its files and preferences in a temporary folder of its own. The
// order of the members matters: they are destroyed from the bottom up, so the view goes before the
// window that is its parent and before the state and the suite it was handed. Deleting the view
// first also takes it out of the window's children, so it is not deleted twice.
struct Harness {
    QTemporaryDir dir;
    DefaultsSuite suite{dir.filePath("defaults.json")};
    QString a = dir.filePath("a/notes.txt");
    QString b = dir.filePath("b/notes.txt");
    CompareEditState state;
    QWidget window;
    std::unique_ptr<FileComparisonView> view;
    // Counts the calls of onSaved, one for each completed save and not one for each file written.
    int saved = 0;

    Harness() {
        // The "[*]" is Qt's placeholder for the modified mark. A title without it cannot show the
        // mark, and setWindowModified would print a warning.
        window.setWindowTitle(QStringLiteral("notes.txt \u2194 notes.txt[*]"));
        EditQuestion::install(state, &window);
    }
    // Writes straight into the suite, so a call before open() sets what the view starts with.
    void setOptions(bool whitespace, bool lineEndings, bool kase) {
        suite.setBool(FileComparisonSettings::ignoreWhitespaceKey, whitespace);
        suite.setBool(FileComparisonSettings::ignoreLineEndingsKey, lineEndings);
        suite.setBool(FileComparisonSettings::ignoreCaseKey, kase);
    }
    // A null array and an empty one mean different things here: null leaves the file as it is on
    // disk, or absent, while an empty but non-null array writes a file of zero bytes.
    FileComparisonView& open(const QByteArray& left, const QByteArray& right, FileComparisonSetup setup = {}) {
        if (!left.isNull()) put(a, left);
        if (!right.isNull()) put(b, right);
        return openPaths(std::move(setup));
    }
    // Fills in only what the caller left out, so a test can hand in its own paths or a ready-made
    // comparison. A comparison equal to a default-built one counts as left out and is worked out
    // from the files.
    FileComparisonView& openPaths(FileComparisonSetup setup = {}) {
        if (!setup.left) setup.left = a;
        if (!setup.right) setup.right = b;
        if (setup.comparison == FileComparison{}) setup.comparison = sessionComparison(*setup.left, *setup.right);
        setup.editState = &state;
        setup.onSaved = [this] {
            ++saved;
            // The owner compares again and hands the result in.
            QTimer::singleShot(0, view.get(), [this] {
                view->model()->setComparison(
                    sessionComparison(*view->model()->setup().left, *view->model()->setup().right));
            });
        };
        // The assignment builds the new view before it destroys an old one. Tests that open a
        // second time therefore call view.reset() first, which keeps two views from sharing the
        // window and the edit state.
        view = std::make_unique<FileComparisonView>(std::move(setup), suite, &window);
        // The window outlives its views, and a widget takes only one layout, so a second open()
        // has to reuse the layout the first one installed.
        auto* layout = window.layout() ? window.layout() : new QVBoxLayout(&window);
        layout->addWidget(view.get());
        view->show();
        window.resize(900, 500);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) qFatal("window not exposed");
        settle();
        return *view;
    }
    // Returns at once when no run is going on, and otherwise waits up to five seconds for the
    // model to report the end of one. The spy is made before running() is asked, so it is already
    // listening when the wait begins. False means the time ran out.
    bool settle() {
        QSignalSpy settled(view->model(), &FileComparisonModel::runSettled);
        return !view->model()->running() || settled.wait(5000);
    }
};

// Asks whether the widget would show if its window did, so hiding the widget or a parent inside
// the window counts but the state of the window itself does not. A null widget counts as not
// shown, which lets callers pass parts that may not have been built.
bool shown(QWidget* widget) { return widget && widget->isVisibleTo(widget->window()); }

// The result is in viewport coordinates, so clicks at it go to view.viewport() and not to the
// view. The needle has to be in the text, since a miss is not checked, and its place has to be
// scrolled into view for a click to land. `skip` moves that many characters on from the start of
// the needle.
QPoint pointOf(DiffTextView& view, const QString& needle, int skip = 0) {
    const int at = int(view.document()->toPlainText().indexOf(needle)) + skip;
    QTextCursor cursor(view.document());
    cursor.setPosition(at);
    return view.cursorRect(cursor).center();
}

// Turns rows into a short list that can be compared at a glance. A change, three equal rows, a
// fold over four, three equal rows, a change and one equal row become {0, 3, -4, 3, 0, 1}. Changes
// are not merged, so two changed rows in a line give two zeros, and a positive count grows only
// while the entry before it is a positive count too.
QList<int> shape(const QList<AlignedRow>& rows) {
    // Runs of equal rows as counts, a fold as its negative count, a change as 0.
    QList<int> out;
    for (const AlignedRow& row : rows) {
        if (row.kind == RowKind::Fold)
            out.append(-row.foldCount);
        else if (row.kind != RowKind::Equal)
            out.append(0);
        else if (!out.isEmpty() && out.last() > 0)
            ++out.last();
        else
            out.append(1);
    }
    return out;
}

// One minified line of script (about `size` characters, the same every run) and the same line
// with "ZZZ" written over it every `every` characters.
std::pair<QByteArray, QByteArray> minifiedPair(qsizetype size, qsizetype every) {
    static const char* const pieces[] = {"var ",    "function", "(a,b)", "{return ", "a+b",    ";}",   "x1=",   "0x1f",
                                         "\"str\"", ",",        "if(",   "){",       "}else{", "null", "this.", "q"};
    QByteArray left;
    quint32 seed = 7;
    while (left.size() < size) {
        seed = seed * 1103515245u + 12345u;
        left += pieces[(seed >> 16) % 16];
    }
    QByteArray right = left;
    for (qsizetype at = every; at + 3 < right.size(); at += every) right.replace(at, 3, "ZZZ");
    return {left + "\n", right + "\n"};
}

// The colour at the top of the character cell at `position`, scrolled to the middle of the view.
QColor cellColour(DiffTextView& view, int position) {
    QTextCursor cursor(view.document());
    cursor.setPosition(position);
    view.setTextCursor(cursor);
    view.ensureCursorVisible();
    QScrollBar* across = view.horizontalScrollBar();
    across->setValue(across->value() + view.cursorRect(cursor).left() - view.viewport()->width() / 2);
    // Grabbing the viewport makes it paint, and colours that are only set while painting are in
    // the image for that reason. The scrolling has to come before this step.
    const QImage image = view.viewport()->grab().toImage();
    // Asked for again after the scrolling, because cursorRect answers in viewport coordinates and
    // an earlier answer would point at the old place.
    const QRect cell = view.cursorRect(cursor);
    // One pixel under the top edge of the row is background rather than the ink of a letter. One
    // letter's width to the right of the cursor is still inside a marked word of three or four
    // letters. Widget coordinates are used as image pixels here, which holds at a device pixel
    // ratio of 1.
    return image.pixelColor(cell.left() + view.fontMetrics().horizontalAdvance(QLatin1Char('Z')), cell.top() + 1);
}

}  // namespace

// Each private slot is a test of its own. The tests on the view build a Harness each, so files,
// preferences and edit state start fresh, but the clipboard and the forced read failure of
// UnifiedPatch belong to the whole process and carry over unless a test sets them again.
class TestFileComparisonView : public QObject {
    Q_OBJECT
private Q_SLOTS:

    void aMinifiedLineIsColouredWhereItIsShown() {
        // A line with a format for every token is laid out plain; its visible part gets the
        // changed words' colours when painted, in both styles, wherever it is scrolled to.
        Harness h;
        const auto [left, right] = minifiedPair(200000, 2000);
        FileComparisonSetup setup;
        // The files on disk are called notes.txt, so the script language has to be handed in for
        // the line to be split into the many coloured tokens this test depends on.
        setup.language = SyntaxLanguage::detect(QStringLiteral("bundle.min.js"));
        FileComparisonView& view = h.open(left, right, setup);
        QVERIFY(view.singleColumn());
        for (int style = 0; style < 2; ++style) {
            if (style == 1) {
                QTest::mouseClick(view.sideBySideButton(), Qt::LeftButton);
                QVERIFY(view.sideBySide());
            }
            DiffTextView& text = style == 0 ? *view.singleColumn()->textView() : *view.sideBySide()->rightView();
            qsizetype laidOut = 0;
            // The largest number of formats that any one block carries in its layout, as the cost
            // of laying out a line grows with it. The limit checked below is 256 for a block.
            for (QTextBlock block = text.document()->begin(); block.isValid(); block = block.next())
                laidOut = std::max<qsizetype>(laidOut, block.layout()->formats().size());
            QVERIFY2(laidOut <= 256, qPrintable(QString::number(laidOut)));
            QVERIFY(!text.paintColouredLines().isEmpty());
            const QString shown = text.document()->toPlainText();
            // Near the start, in the middle and near the end of the line.
            for (const qsizetype nth : {0, 50, 98}) {
                qsizetype at = -1;
                // Steps from mark to mark, starting one character past the last hit. The ordinals
                // 0, 50 and 98 are the first, the 51st and the 99th mark, about 2000, 102000 and
                // 198000 characters into the changed line.
                for (qsizetype k = 0; k <= nth; ++k) at = shown.indexOf(QStringLiteral("ZZZ"), at + 1);
                QVERIFY(at > 0);
                const QColor changed = cellColour(text, int(at));
                // Only what is in view: the rows shown, about the columns shown (a long line's
                // pieces are rows of their own).
                const QRect area = text.viewport()->rect();
                // Measures how many columns fit across the viewport and allows each coloured row
                // twice that number plus 70 characters. As an example, a viewport of 900 pixels
                // with cells 9 pixels wide has 100 columns, so one row may have up to 270 coloured
                // characters, far from the 200000 of the whole line.
                const qreal cell = QFontMetricsF(text.document()->defaultFont()).horizontalAdvance(QLatin1Char('M'));
                const qreal columns = std::ceil(area.width() / cell);
                qsizetype coloured = 0;
                QSet<int> rows;
                for (const QTextEdit::ExtraSelection& selection : text.extraSelections()) {
                    const QTextBlock block = selection.cursor.block();
                    const QRectF rect = text.document()->documentLayout()->blockBoundingRect(block).translated(
                        -text.horizontalScrollBar()->value(), -text.verticalScrollBar()->value());
                    QVERIFY(rect.intersects(QRectF(area)));
                    rows.insert(block.blockNumber());
                    coloured += selection.cursor.selectionEnd() - selection.cursor.selectionStart();
                }
                QVERIFY2(coloured <= rows.size() * (2 * columns + 70),
                         qPrintable(QStringLiteral("%1 in %2 rows").arg(coloured).arg(rows.size())));
                // Twelve characters before a mark is unchanged text of the same line, as the marks
                // stand 2000 apart. Comparing the two places tells the colour of the changed word
                // from the band behind the whole line, and the lead of green over red shows that
                // it is the colour of added text.
                const QColor plain = cellColour(text, int(at) - 12);
                QVERIFY2(changed != plain && changed.green() > changed.red() + 20,
                         qPrintable(QStringLiteral("at %1: %2 against %3").arg(at).arg(changed.name(), plain.name())));
            }
        }
    }
    void onlyThePiecesInViewHoldTheirColours() {
        // A line coloured when painted gives its colours to the pieces in view only, as their
        // own formats (no extra selections): they are the column's runs at those places, the
        // glyphs stay where the plain layout put them, and pieces scrolled away give them up.
        Harness h;
        const auto [left, right] = minifiedPair(200000, 2000);
        FileComparisonSetup setup;
        setup.language = SyntaxLanguage::detect(QStringLiteral("bundle.min.js"));
        FileComparisonView& view = h.open(left, right, setup);
        QVERIFY(view.singleColumn());
        DiffTextView& text = *view.singleColumn()->textView();
        const QList<int> coloured = text.paintColouredLines();
        // The old and the new line stand one after the other in the single column, and together
        // they take over a hundred pieces.
        QVERIFY(coloured.size() > 100);
        QAbstractTextDocumentLayout* layout = text.document()->documentLayout();
        const QRectF area(text.viewport()->rect());
        // Block rectangles are in document coordinates, so the scroll values are taken off before
        // they are held against the viewport.
        const auto inView = [&](const QTextBlock& block) {
            return layout->blockBoundingRect(block)
                .translated(-text.horizontalScrollBar()->value(), -text.verticalScrollBar()->value())
                .intersects(area);
        };
        // Only the two colours are compared. A colour that is not set becomes a default brush, so
        // "not set" on both sides counts as equal while a set one against an unset one does not.
        const auto colours = [](const QTextCharFormat& format) {
            return std::make_pair(format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground() : QBrush(),
                                  format.hasProperty(QTextFormat::BackgroundBrush) ? format.background() : QBrush());
        };
        // Down and across as parts of the scroll ranges: the top, inside the old line, the end.
        const QList<std::pair<double, double>> places{{0, 0}, {0.25, 0.5}, {0.7, 0.2}, {1, 1}};
        for (const auto& [down, across] : places) {
            text.verticalScrollBar()->setValue(int(down * text.verticalScrollBar()->maximum()));
            text.horizontalScrollBar()->setValue(int(across * text.horizontalScrollBar()->maximum()));
            // Where the plain pieces about to be coloured have their glyphs, before the paint.
            QHash<int, QList<qreal>> plain;
            // Pieces that already hold formats from an earlier paint are passed over, since their
            // geometry would no longer be that of the plain layout. The position, the height, the
            // width and the x of the middle character are kept for the ones about to be coloured.
            for (const int number : coloured) {
                const QTextBlock block = text.document()->findBlockByNumber(number);
                if (!inView(block) || !block.layout()->formats().isEmpty()) continue;
                const QTextLine line = block.layout()->lineAt(0);
                plain.insert(number,
                             {line.y(), line.height(), line.naturalTextWidth(), line.cursorToX(block.length() / 2)});
            }
            // This paint is what gives the colours out, so everything about the plain state has to
            // be read before it and everything about the coloured state after it.
            text.viewport()->grab();
            QVERIFY(text.extraSelections().isEmpty());
            int holding = 0;
            for (const int number : coloured) {
                const QTextBlock block = text.document()->findBlockByNumber(number);
                const QList<QTextLayout::FormatRange> formats = block.layout()->formats();
                // Checks both directions at once: a piece in view without formats fails, and so
                // does a piece out of view that still has some.
                QVERIFY2(formats.isEmpty() != inView(block), qPrintable(QString::number(number)));
                if (formats.isEmpty()) continue;
                ++holding;
                QVERIFY(formats.size() <= DiffTextView::kLayoutFormatsPerLine);
                for (const QTextLayout::FormatRange& range : formats) {
                    // The first and the last character of each range are compared with the
                    // column's own format there. A range that is shifted or too long by one
                    // character next to a differently coloured run shows up at one of these two
                    // ends.
                    for (const int at : {range.start, range.start + range.length - 1}) {
                        QCOMPARE(colours(range.format), colours(text.column().formatAt(block.position() + at)));
                    }
                }
                // Setting the formats must not move any glyph. If the text shifted on being
                // coloured, it would jump under the reader while scrolling.
                if (const auto before = plain.find(number); before != plain.end()) {
                    const QTextLine line = block.layout()->lineAt(0);
                    QCOMPARE(QList<qreal>({line.y(), line.height(), line.naturalTextWidth(),
                                           line.cursorToX(block.length() / 2)}),
                             *before);
                }
            }
            QVERIFY(holding > 0);
            // At the top the pieces may have been painted already when the window was first shown,
            // so there may be none left to record as plain. Each later place has to bring at least
            // one piece into view that was still plain.
            QVERIFY(!plain.isEmpty() || down == 0);
        }
    }
    void aShortChangedLineShowsItsWordColours() {
        // A line with few formats takes them into its layout before the view lays it out: the
        // changed word shows in the word colour in both styles.
        Harness h;
        FileComparisonView& view = h.open("alpha beta gamma\n", "alpha ZZZZ gamma\n");
        QVERIFY(view.singleColumn());
        for (int style = 0; style < 2; ++style) {
            if (style == 1) {
                QTest::mouseClick(view.sideBySideButton(), Qt::LeftButton);
                QVERIFY(view.sideBySide());
            }
            DiffTextView& text = style == 0 ? *view.singleColumn()->textView() : *view.sideBySide()->rightView();
            // Empty here because the line has few enough formats to hold them in its layout, the
            // opposite of the minified line above.
            QVERIFY(text.paintColouredLines().isEmpty());
            const qsizetype at = text.shownText().indexOf(QStringLiteral("ZZZZ"));
            QVERIFY(at > 0);
            const QColor changed = cellColour(text, int(at));
            // Four characters before "ZZZZ" is the "p" of "alpha", which both sides share, so its
            // background is that of the line and not of the changed word.
            const QColor plain = cellColour(text, int(at) - 4);
            QVERIFY2(changed != plain && changed.green() > changed.red() + 20,
                     qPrintable(QStringLiteral("%1 against %2").arg(changed.name(), plain.name())));
        }
    }
    void aLongLineHeldInPiecesReadsAsOneLine() {
        // A line far longer than a row can lay out at once is held as pieces; it still counts,
        // copies and finds as the one line it is, and the two sides' rows stay together when
        // one side's line takes more pieces than the other's.
        auto [line, changed] = minifiedPair(200000, 2000);
        // The newlines come off so that the long lines can be set between a "first" and a "last"
        // line that are equal on both sides.
        line.chop(1);
        changed.chop(1);
        // A piece holds at most 4000 characters, as the block lengths below show, so 4100 more in
        // the middle make the right line need more pieces than the left.
        changed.insert(changed.size() / 2, QByteArray(4100, 'w'));
        Harness h;
        FileComparisonSetup setup;
        setup.language = SyntaxLanguage::detect(QStringLiteral("bundle.min.js"));
        FileComparisonView& view = h.open("first\n" + line + "\nlast\n", "first\n" + changed + "\nlast\n", setup);
        QVERIFY(view.singleColumn());
        for (int style = 0; style < 2; ++style) {
            if (style == 1) {
                QTest::mouseClick(view.sideBySideButton(), Qt::LeftButton);
                QVERIFY(view.sideBySide());
            }
            const QList<DiffTextView*> columns =
                style == 0 ? QList<DiffTextView*>{view.singleColumn()->textView()}
                           : QList<DiffTextView*>{view.sideBySide()->leftView(), view.sideBySide()->rightView()};
            for (DiffTextView* text : columns) {
                const QString shown = text->shownText();
                const QStringList rows = shown.split(QLatin1Char('\n'));
                // Counts lines by the newlines of the shown text, so a long line is one however
                // many blocks the document uses for it. The block count checked next is higher by
                // more than 50 for the same text.
                QCOMPARE(text->lineCount(), int(rows.size()));
                // Held in pieces of bounded length.
                QVERIFY(text->document()->blockCount() > text->lineCount() + 50);
                // QTextBlock::length() counts the separator at the end of the block too, so 4001
                // stands for 4000 characters of text.
                for (QTextBlock b = text->document()->begin(); b.isValid(); b = b.next())
                    QVERIFY2(b.length() <= 4001, qPrintable(QString::number(b.length())));

                // Copied whole, the text is the lines themselves.
                text->selectAll();
                text->copy();
                const QString copied = QGuiApplication::clipboard()->text();
                // The sizes are compared first, as a mismatch then prints two numbers. The texts
                // themselves go through QVERIFY, which does not print a string of over 200000
                // characters.
                QCOMPARE(copied.size(), shown.size());
                QVERIFY(copied == shown);
                // The single column has both long lines and is checked for the old one. The test
                // on `style` has to stand before columns[1], because the list has only one entry
                // in the first round.
                QVERIFY(copied.contains(QString::fromLatin1(style == 1 && text == columns[1] ? changed : line)));

                // Every piece of the long line is that line: its number shows once, at its start.
                const int longRow = int(
                    std::find_if(rows.cbegin(), rows.cend(), [](const QString& row) { return row.size() > 100000; }) -
                    rows.cbegin());
                QVERIFY(longRow < rows.size());
                const auto span = text->lineSpan(longRow);
                const auto next = text->lineSpan(longRow + 1);
                QVERIFY(span && next);
                // The span of the long row runs over all its pieces, so the row after it begins
                // exactly where it ends, with no gap and no overlap.
                QCOMPARE(next->first, span->second);
                // A break between two pieces takes the place of one character of the line. Offsets
                // in the shown text and positions in the document therefore agree, and one can be
                // used for the other here and in the search below.
                const int firstBlock = text->document()->findBlock(int(shown.indexOf(rows[longRow]))).blockNumber();
                int pieces = 0;
                for (QTextBlock b = text->document()->findBlockByNumber(firstBlock);
                     b.isValid() && b.position() < shown.indexOf(rows[longRow]) + rows[longRow].size(); b = b.next()) {
                    ++pieces;
                    const QRectF rect = text->document()->documentLayout()->blockBoundingRect(b);
                    // The bar limits the value to its range, so near the end of the document the
                    // piece does not reach the top. The point to probe is for that reason worked
                    // out from the value the bar really took.
                    text->verticalScrollBar()->setValue(int(rect.top()));
                    text->horizontalScrollBar()->setValue(0);
                    const QPoint inside(8, int(rect.center().y()) - text->verticalScrollBar()->value());
                    QCOMPARE(text->lineIndex(inside), std::optional<int>(longRow));
                    // The row's first eight characters hold its line number. A later piece that
                    // began with them would show the number a second time in the middle of the
                    // line.
                    if (b.blockNumber() > firstBlock)
                        QVERIFY2(!b.text().startsWith(rows[longRow].left(8)), qPrintable(b.text().left(20)));
                }
                QVERIFY(pieces > 50);
                QVERIFY(rows[longRow].trimmed().front().isDigit());

                // The character a break stands for is drawn at the end of the piece before it
                // (in one column: two scroll together as far as the narrower goes).
                QTextBlock held = text->document()->findBlockByNumber(firstBlock + 1);
                while (LongLinePieces::continuesLine(held) && !LongLinePieces::heldCharacter(held).isLetter())
                    held = held.next();
                QVERIFY(LongLinePieces::continuesLine(held));
                if (style == 0) {
                    // Drops the selection left by selectAll(), whose highlight would change the
                    // pixels counted below. It comes before the scrolling because setting the
                    // cursor may scroll the view itself.
                    text->setTextCursor(QTextCursor(text->document()));
                    const QTextLayout* layout = held.previous().layout();
                    const QTextLine row = layout->lineAt(0);
                    // The x at which the piece's own glyphs end. The character that the break
                    // stands for is not part of the block's text, so it is looked for from here
                    // on, one letter's width to the right.
                    const qreal x = layout->position().x() + row.naturalTextWidth();
                    text->horizontalScrollBar()->setValue(int(x) - text->viewport()->width() / 2);
                    text->verticalScrollBar()->setValue(int(layout->position().y()) - 40);
                    const QImage image = text->viewport()->grab().toImage();
                    const QPointF at = layout->position() - QPointF(text->horizontalScrollBar()->value(),
                                                                    text->verticalScrollBar()->value());
                    const qreal advance =
                        QFontMetricsF(text->document()->defaultFont()).horizontalAdvance(QLatin1Char('M'));
                    // Past the end of the piece and its character: the row's band alone.
                    const QColor past =
                        image.pixelColor(int(at.x() + row.naturalTextWidth() + advance + 2), int(at.y() + 2));
                    QVERIFY(past.isValid());
                    int inked = 0;
                    // Clear of the last glyph before it.
                    for (int dx = 2; dx < int(advance); ++dx)
                        for (int dy = 0; dy < int(row.height()); ++dy)
                            if (image.pixelColor(int(at.x() + row.naturalTextWidth()) + dx, int(at.y()) + dy) != past)
                                ++inked;
                    QVERIFY2(inked > 3, qPrintable(QString(LongLinePieces::heldCharacter(held))));
                }

                // Found across the break between two pieces.
                const QTextBlock second = text->document()->findBlockByNumber(firstBlock + 1);
                // The break sits at second.position() - 1. Starting 20 characters before it and
                // taking 41 gives 20 characters on each side with the held one in the middle, so a
                // match needs the text of both pieces and the break.
                const qsizetype around = second.position() - 1 - 20;
                const QString needle = shown.mid(around, 41);
                // The needle must not occur any earlier, in either case of letters, or the search
                // from the top would stop at another place and the selection checked below would
                // be wrong.
                QCOMPARE(shown.indexOf(needle, 0, Qt::CaseInsensitive), around);
                text->setTextCursor(QTextCursor(text->document()));
                text->showFindBar();
                text->findField()->clear();
                QTest::keyClicks(text->findField(), needle);
                QCOMPARE(text->textCursor().selectionStart(), int(around));
                QCOMPARE(text->textCursor().selectionEnd(), int(around + needle.size()));
                QTest::keyClick(text->findField(), Qt::Key_Escape);
            }
            if (style == 1) {
                // The right line takes more pieces; the rows below it still sit side by side,
                // and the columns scroll together.
                DiffTextView& left = *columns[0];
                DiffTextView& right = *columns[1];
                QVERIFY(right.document()->blockCount() > left.document()->blockCount());
                QCOMPARE(left.lineCount(), right.lineCount());
                // Adding 1 to both values is needed because qFuzzyCompare is of no use when one of
                // them is 0, as the top of the first row may be.
                for (int row = 0; row < left.lineCount(); ++row) {
                    const auto a = left.lineSpan(row), b = right.lineSpan(row);
                    QVERIFY(a && b);
                    QVERIFY2(qFuzzyCompare(a->first + 1, b->first + 1) && qFuzzyCompare(a->second + 1, b->second + 1),
                             qPrintable(QStringLiteral("row %1: %2-%3 against %4-%5")
                                            .arg(row)
                                            .arg(a->first)
                                            .arg(a->second)
                                            .arg(b->first)
                                            .arg(b->second)));
                }
                QCOMPARE(left.verticalScrollBar()->maximum(), right.verticalScrollBar()->maximum());
                // Only the right bar is moved, once to the end and once to the middle, and the
                // left one has to follow. The equal maximums checked before make each value
                // reachable on both sides.
                for (const int at : {right.verticalScrollBar()->maximum(), right.verticalScrollBar()->maximum() / 2}) {
                    right.verticalScrollBar()->setValue(at);
                    QCOMPARE(left.verticalScrollBar()->value(), at);
                }
            }
        }
    }
    void identicalFilesShowTheMessageAndNoNavigation() {
        Harness h;
        FileComparisonView& view = h.open("same\n", "same\n");
        QVERIFY(view.message());
        QCOMPARE(view.message()->titleLabel()->text(), QStringLiteral("The files are identical"));
        QCOMPARE(view.message()->messageLabel()->text(), QStringLiteral("Both sides hold the same text."));
        QVERIFY(shown(view.noChangesLabel()));
        QCOMPARE(view.noChangesLabel()->text(), QStringLiteral("No changes"));
        QVERIFY(!shown(view.navigationControls()));
        QVERIFY(!shown(view.copyIntoAButton()));
        QVERIFY(!shown(view.exportButton()));
        QCOMPARE(view.ignoreMenuButton()->text(), QStringLiteral("Ignore"));
        QVERIFY(!shown(view.unsavedBar()));
        QVERIFY(!view.nameLabel());

        // With nothing to step to or copy, the shortcuts do nothing.
        h.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&h.window));
        for (Qt::Key key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right})
            QTest::keyClick(&h.window, key, Qt::ControlModifier | Qt::AltModifier);
        // That nothing happens cannot be waited for, so the test gives a shortcut's delayed click
        // time to arrive before it looks. Revision 0 then shows that no text was touched.
        QTest::qWait(250);
        QCOMPARE(view.model()->revision(), 0);
        QCOMPARE(view.navigator()->current(), std::nullopt);
        QVERIFY(!h.state.unsaved());
    }

    void ignoreOptionsNameWhatIsIgnored() {
        Harness h;
        h.setOptions(true, false, false);
        // The sides differ in the number of spaces inside the first line and before the second, so
        // they are equal only while whitespace is ignored.
        FileComparisonView& view = h.open("a  b\n  c\n", "a b\nc\n");
        QCOMPARE(view.ignoreMenuButton()->text(), QStringLiteral("Ignoring whitespace"));
        QVERIFY(view.message());
        QCOMPARE(view.message()->messageLabel()->text(),
                 QStringLiteral("Both sides hold the same text, ignoring whitespace."));
        const QList<QAction*> toggles = view.ignoreMenuButton()->menu()->actions();
        QCOMPARE(toggles.size(), 3);
        QCOMPARE(toggles[1]->text(), QStringLiteral("Line Endings (CRLF / LF)"));
        QVERIFY(toggles[0]->isChecked());

        // Turning on the other two through the menu: stored, and every option named.
        QSignalSpy settled(view.model(), &FileComparisonModel::runSettled);
        // Two options change one right after the other, each with its effect on the comparison.
        // The wait is for the end state, with the second option set and no run left, and not for a
        // number of runs.
        toggles[1]->trigger();
        toggles[2]->trigger();
        QTRY_VERIFY(view.model()->options().ignoreCase && !view.model()->running());
        QCOMPARE(view.ignoreMenuButton()->text(), QStringLiteral("Ignoring whitespace, line endings and case"));
        QVERIFY(h.suite.boolValue(FileComparisonSettings::ignoreCaseKey));

        // All off again on clean texts: the comparison handed in shows.
        for (QAction* toggle : toggles) toggle->trigger();
        QTRY_VERIFY(!view.model()->current() && !view.model()->running());
        QCOMPARE(view.model()->displayed(), view.model()->setup().comparison);
        QCOMPARE(view.ignoreMenuButton()->text(), QStringLiteral("Ignore"));
        QVERIFY(shown(view.navigationControls()));
        QVERIFY(!view.message());
    }

    void encodingsAndMissingSides() {
        Harness h;
        FileComparisonSetup setup;
        setup.right = h.dir.filePath("b/absent.txt");
        // A lone 0xE9 before a newline is not valid UTF-8, so the left side is read as Latin-1.
        // The right file does not exist, and the null array keeps open() from writing one; its
        // text is empty and its encoding UTF-8.
        FileComparisonView& view = h.open("caf\xe9\n", QByteArray(), setup);
        QVERIFY(view.model()->texts());
        QCOMPARE(view.model()->texts()->left, QString::fromUtf8("caf\u00e9\n"));
        QCOMPARE(view.model()->texts()->leftEncoding, TextEncoding::isoLatin1);
        QCOMPARE(view.model()->texts()->right, QString());
        QCOMPARE(view.model()->texts()->rightEncoding, TextEncoding::utf8);
    }

    void unchangedRunsFold() {
        Harness h;
        const QByteArray six = "x\n" + numbered(0, 6) + "y\n";
        FileComparisonView& view = h.open(six, "X\n" + numbered(0, 6) + "Y\n");
        // Three rows stay visible next to each change, so a run of six between two changes has
        // nothing left to hide. With ten, 3 + 3 stay and the 4 between them fold. The single row
        // at the end is the empty line after the last newline.
        QCOMPARE(shape(view.model()->drawnRows()), (QList<int>{0, 6, 0, 1}));
        const QByteArray ten = "x\n" + numbered(0, 10) + "y\n";
        h.view.reset();
        FileComparisonView& folded = h.open(ten, "X\n" + numbered(0, 10) + "Y\n");
        QCOMPARE(shape(folded.model()->drawnRows()), (QList<int>{0, 3, -4, 3, 0, 1}));

        // A fold clicked open stays open across restyling and closes when the rows are recomputed.
        DiffTextView& text = *folded.singleColumn()->textView();
        QTest::mouseClick(text.viewport(), Qt::LeftButton, {}, pointOf(text, QStringLiteral("unchanged lines"), 2));
        QTRY_COMPARE(shape(folded.model()->drawnRows()), (QList<int>{0, 10, 0, 1}));
        QTest::mouseClick(folded.sideBySideButton(), Qt::LeftButton);
        QVERIFY(folded.sideBySide());
        QVERIFY(!folded.singleColumn());
        QCOMPARE(shape(folded.model()->drawnRows()), (QList<int>{0, 10, 0, 1}));
        // Turning collapsing off and on again leaves the rows as they are, because the one fold
        // there is has been opened by hand. Only the stored preference changes on the way.
        QTest::mouseClick(folded.collapseBox(), Qt::LeftButton);
        QCOMPARE(shape(folded.model()->drawnRows()), (QList<int>{0, 10, 0, 1}));
        QVERIFY(!h.suite.boolValue(FileComparisonSettings::collapseKey));
        QTest::mouseClick(folded.collapseBox(), Qt::LeftButton);
        QCOMPARE(shape(folded.model()->drawnRows()), (QList<int>{0, 10, 0, 1}));
        // A changed option makes the model compare again. The opened fold belonged to the old
        // rows, so the new ones come folded even though the texts are the same.
        folded.ignoreMenuButton()->menu()->actions()[0]->trigger();
        QTRY_COMPARE(shape(folded.model()->drawnRows()), (QList<int>{0, 3, -4, 3, 0, 1}));
    }

    void stepsThroughChanges() {
        Harness h;
        // The change stands below the reference line, so none is current yet.
        FileComparisonView& one = h.open(numbered(0, 30), numbered(0, 15) + "changed\n" + numbered(16, 30));
        ChangeNavigationControls& controls = *one.navigationControls();
        QCOMPARE(controls.statusLabel()->text(), QStringLiteral("1 change"));
        QCOMPARE(controls.statusLabel()->toolTip(), QStringLiteral("1 changed line"));
        QCOMPARE(controls.previousButton()->toolTip(), QStringLiteral("Previous change (Ctrl+Alt+Up)"));
        QCOMPARE(controls.nextButton()->toolTip(), QStringLiteral("Next change (Ctrl+Alt+Down)"));

        h.view.reset();
        FileComparisonView& view =
            h.open(numbered(0, 60), "first\n" + numbered(1, 30) + "middle\n" + numbered(31, 59) + "last\n");
        DiffNavigator& navigator = *view.navigator();
        QCOMPARE(navigator.count(), 3);
        h.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&h.window));
        navigator.goToChange(2);
        // A button's shortcut clicks it after a short press animation.
        QTest::keyClick(&h.window, Qt::Key_Down, Qt::ControlModifier | Qt::AltModifier);
        QTest::qWait(250);
        QCOMPARE(navigator.current(), 2);  // nothing after the last
        QTest::mouseClick(view.navigationControls()->previousButton(), Qt::LeftButton);
        QCOMPARE(navigator.current(), 1);
        QCOMPARE(view.navigationControls()->statusLabel()->text(), QStringLiteral("Change 2 of 3"));
        // Shortcuts reach only the active window, so the test makes sure that it still is before
        // sending the next key.
        QTRY_VERIFY(h.window.isActiveWindow());
        QTest::keyClick(&h.window, Qt::Key_Up, Qt::ControlModifier | Qt::AltModifier);
        QTRY_VERIFY2(navigator.current() == 0,
                     qPrintable(QStringLiteral("current %1, positions %2, top %3, active %4")
                                    .arg(navigator.currentOrMinusOne())
                                    .arg(navigator.positions().size())
                                    .arg(view.singleColumn()->textView()->verticalScrollBar()->value())
                                    .arg(h.window.isActiveWindow())));
        QTest::mouseClick(view.navigationControls()->previousButton(), Qt::LeftButton);
        QCOMPARE(navigator.current(), 0);  // nothing before the first
    }

    void messagesForLargeUnreadableAndBinary() {
        Harness h;
        FileComparisonSetup large;
        // The comparison is made by hand and differs from a default one, so openPaths() takes it
        // as it is and the engine never sees the two tiny files. The view has only the verdict to
        // go by and loads no texts.
        large.comparison = FileComparison{FileComparison::TooLarge{false}};
        FileComparisonView& tooLarge = h.open("x\n", "y\n", large);
        QCOMPARE(tooLarge.message()->titleLabel()->text(), QStringLiteral("The files differ"));
        QCOMPARE(tooLarge.message()->messageLabel()->text(),
                 QStringLiteral("One of them is over 2.1 MB, which is too large to align line by line."));
        QVERIFY(!tooLarge.optionsBar());
        QVERIFY(!tooLarge.model()->texts());

        h.view.reset();
        // A named pipe exists but is no regular file, and the engine reports it as unreadable. The
        // view is opened without a comparison, so the harness asks the engine again and the
        // message must come out the same. Making the pipe needs a POSIX system.
        const QString fifo = h.dir.filePath("fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        FileComparisonSetup unreadableSetup;
        unreadableSetup.left = fifo;
        const FileComparison unreadable = sessionComparison(fifo, h.b);
        QVERIFY(std::holds_alternative<FileComparison::Unreadable>(unreadable.value));
        FileComparisonView& failed = h.openPaths(unreadableSetup);
        QCOMPARE(failed.message()->titleLabel()->text(), QStringLiteral("Could not read a file"));
        QCOMPARE(failed.message()->messageLabel()->text(),
                 std::get<FileComparison::Unreadable>(unreadable.value).message);

        for (const bool identical : {true, false}) {
            h.view.reset();
            // The length is given because the data starts with a zero byte. Without it QByteArray
            // would read the literal as a C string and end up empty.
            FileComparisonView& binary =
                h.open(QByteArray("\0\1\2", 3), QByteArray(identical ? "\0\1\2" : "\0\1\3", 3));
            QVERIFY(binary.binaryView());
            QVERIFY(!binary.optionsBar());
            QTRY_VERIFY(binary.binaryView()->loaded());
            QToolButton* exportButton = nullptr;
            QTRY_VERIFY((exportButton = binary.binaryView()->findChild<QToolButton*>(
                             QString(), Qt::FindChildrenRecursively)) != nullptr &&
                        exportButton->accessibleName() == QStringLiteral("Export patch"));
            // There is something to export only when the bytes differ, so the button is there for
            // an identical pair but disabled.
            QCOMPARE(exportButton->isEnabled(), !identical);
        }
    }

    void copyButtonsFollowTheStyleAndTheReadOnlySide() {
        Harness h;
        const QByteArray left = "1\nX\n3\n4\n5\n6\n7\n8\n9\n";
        const QByteArray right = "1\n2\n3\n4\n5\n6\n7\nY\n9\n";
        FileComparisonView& view = h.open(left, right);
        QVERIFY(view.singleColumn());
        QVERIFY(!view.sideBySide());  // one column: no tabs
        QCOMPARE(view.copyIntoAButton()->toolTip(), QStringLiteral("Copy this change from B into A (Ctrl+Alt+Left)"));
        QCOMPARE(view.copyIntoBButton()->toolTip(), QStringLiteral("Copy this change from A into B (Ctrl+Alt+Right)"));
        QCOMPARE(view.copyIntoAButton()->accessibleName(), QStringLiteral("Copy change to A"));
        h.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&h.window));
        // Change 0 is X against 2 and change 1 is 8 against Y. Copying change 1 into A turns its 8
        // into Y and leaves its X alone, which shows that just the current change is copied.
        view.navigator()->goToChange(1);
        QTest::keyClick(&h.window, Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier);
        QTRY_VERIFY(view.model()->texts() && view.model()->texts()->leftDirty);
        QTRY_VERIFY(!view.model()->running());
        QCOMPARE(view.model()->texts()->left, QString("1\nX\n3\n4\n5\n6\n7\nY\n9\n"));
        // While the rows lag behind the texts, the buttons are off.
        view.copyIntoBButton()->click();
        QVERIFY(view.model()->texts()->rightDirty);
        QVERIFY(!view.copyIntoAButton()->isEnabled());
        QVERIFY(!view.copyIntoBButton()->isEnabled());
        QTRY_VERIFY(!view.model()->running());
        QCOMPARE(view.model()->texts()->right, QString("1\nX\n3\n4\n5\n6\n7\nY\n9\n"));
        QVERIFY(view.copyIntoAButton()->isEnabled());

        h.view.reset();
        FileComparisonSetup downloaded;
        downloaded.rightReadOnly = true;
        FileComparisonView& readOnly = h.open(left, right, downloaded);
        QVERIFY(!readOnly.copyIntoBButton()->isEnabled());
        QCOMPARE(readOnly.copyIntoBButton()->toolTip(),
                 QStringLiteral("B is a downloaded copy and can't be changed here"));
        QVERIFY(readOnly.copyIntoAButton()->isEnabled());
        QTest::mouseClick(readOnly.sideBySideButton(), Qt::LeftButton);
        QVERIFY(readOnly.sideBySide());
        DiffContainerView& container = *readOnly.sideBySide()->container();
        // The tabs beside the right column copy into A, one for each of the two changes. They get
        // their places after the view is laid out, hence the wait.
        QTRY_COMPARE(container.rightTabs()->tabRects().size(), 2);
        QVERIFY(container.leftTabs()->tabRects().isEmpty());  // A's tabs would copy into B
    }

    void theUnsavedBarSavesAndReverts() {
        Harness h;
        FileComparisonView& view = h.open("1\nX\n3\n4\n5\n6\n7\n8\n9\n", "1\n2\n3\n4\n5\n6\n7\nY\n9\n");
        QVERIFY(!shown(view.unsavedBar()));
        QVERIFY(view.model()->copyChange(0, true));
        QVERIFY(shown(view.unsavedBar()));
        QCOMPARE(view.unsavedLabel()->text(), QStringLiteral("Unsaved changes in B"));
        // The indices belong to the current rows. After the first copy only 8 against Y is left,
        // and it becomes change 0 once the run has ended, so the next call must wait for that.
        QTRY_VERIFY(!view.model()->running());
        QVERIFY(view.model()->copyChange(0, false));
        QCOMPARE(view.unsavedLabel()->text(), QStringLiteral("Unsaved changes in A and B"));
        QCOMPARE(view.saveButton()->text(), QStringLiteral("Save A and B"));
        QCOMPARE(view.saveButton()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
        QVERIFY(h.window.isWindowModified());
        QCOMPARE(h.state.unsaved(), QStringLiteral("A and B"));
        QTRY_VERIFY(!view.model()->running());
        QTest::mouseClick(view.saveButton(), Qt::LeftButton);
        QCOMPARE(contents(h.a), "1\nX\n3\n4\n5\n6\n7\nY\n9\n");
        QCOMPARE(contents(h.b), "1\nX\n3\n4\n5\n6\n7\nY\n9\n");
        // One click writes both files but reports a single save.
        QCOMPARE(h.saved, 1);
        QVERIFY(!shown(view.unsavedBar()));
        QVERIFY(!h.window.isWindowModified());
        QTRY_VERIFY(view.message());  // the fresh comparison: identical

        h.view.reset();
        FileComparisonView& revert = h.open("a\n", "b\n");
        QVERIFY(revert.model()->copyChange(0, false));
        QVERIFY(h.window.isWindowModified());
        QTRY_VERIFY(!revert.model()->running());
        QTest::mouseClick(revert.revertButton(), Qt::LeftButton);
        QVERIFY(!h.window.isWindowModified());
        QTRY_VERIFY(revert.model()->texts() && !revert.model()->running());
        QCOMPARE(revert.model()->texts()->left, QString("a\n"));
        QVERIFY(!shown(revert.unsavedBar()));

        // A Latin-1 side cannot take "€": the alert, and the side stays unsaved.
        h.view.reset();
        // The left side is Latin-1 and the right one is UTF-8 with a euro sign, which Latin-1 has
        // no code for. Copying it across works, as the text is Unicode in memory, and only the
        // save fails. The file then still has its old bytes.
        FileComparisonView& latin = h.open("caf\xe9\n", "\xe2\x82\xac\n");
        QVERIFY(latin.model()->copyChange(0, false));
        QTRY_VERIFY(!latin.model()->running());
        QTest::mouseClick(latin.saveButton(), Qt::LeftButton);
        QTRY_VERIFY(latin.saveErrorAlert() && latin.saveErrorAlert()->isVisible());
        QCOMPARE(latin.saveErrorAlert()->text(), QStringLiteral("Couldn't save"));
        QCOMPARE(latin.saveErrorAlert()->informativeText(), QStringLiteral("The text cannot be written in Latin-1."));
        QVERIFY(shown(latin.unsavedBar()));
        QVERIFY(h.window.isWindowModified());
        QCOMPARE(contents(h.a), "caf\xe9\n");
        latin.saveErrorAlert()->buttons().first()->click();
        QTRY_VERIFY(!latin.model()->saveError());
        // Closing the view with unsaved sides clears the window's record.
        h.view.reset();
        QVERIFY(!h.state.unsaved());
        QVERIFY(!h.window.isWindowModified());
    }

    void aCopyTabAndCtrlSWriteTheFile() {
        Harness h;
        // Stored before the view is opened, so it comes up side by side without a click on the
        // style button.
        h.suite.setString(FileComparisonSettings::styleKey, QStringLiteral("Split"));
        FileComparisonView& view = h.open(numbered(0, 12), numbered(0, 5) + "theirs\n" + numbered(6, 12));
        QVERIFY(view.sideBySide());
        DiffCopyTabs& intoA = *view.sideBySide()->container()->rightTabs();
        QTRY_COMPARE(intoA.tabRects().size(), 1);
        QTest::mouseClick(&intoA, Qt::LeftButton, {}, intoA.tabRects()[0].rect.center().toPoint());
        QVERIFY(shown(view.unsavedBar()));
        QCOMPARE(view.unsavedLabel()->text(), QStringLiteral("Unsaved changes in A"));
        h.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&h.window));
        // Goes to the window and not to the button, so the shortcut itself is tested. It needs the
        // window to be active.
        QTest::keyClick(&h.window, Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE(h.saved, 1);
        QCOMPARE(contents(h.a), numbered(0, 5) + "theirs\n" + numbered(6, 12));
        QVERIFY(!shown(view.unsavedBar()));
    }

    void aSideThatCannotBeReadMakesNoPatchAndSaysWhy() {
        Harness h;
        FileComparisonView& view = h.open(QByteArray("old\0bytes", 9), QByteArray("new\0bytes", 9));
        // A known text on the clipboard makes it visible that the failed copy leaves it alone.
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        // The forced failure is static and outlives this harness, so it is cleared further down
        // before the copy that has to work.
        UnifiedPatch::setReadFailureForTesting(h.a);
        view.copyPatch();
        QVERIFY(view.patchErrorAlert());
        QCOMPARE(view.patchErrorAlert()->text(), QStringLiteral("Couldn't make the patch"));
        QCOMPARE(view.patchErrorAlert()->informativeText(),
                 h.a + QStringLiteral(" could not be read; no patch was made"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
        view.patchErrorAlert()->close();
        QTRY_VERIFY(!view.patchErrorAlert());
        view.savePatch();
        QVERIFY(view.patchErrorAlert());
        // The failure is met before any file is asked for, so the user does not choose a name for
        // a patch that cannot be made.
        QVERIFY(!h.window.findChild<QFileDialog*>());
        UnifiedPatch::setReadFailureForTesting(QString());
        view.patchErrorAlert()->close();
        view.copyPatch();
        QVERIFY(QGuiApplication::clipboard()->text().startsWith("diff --git a/notes.txt b/notes.txt\nBinary files"));
    }

    void theExportMenuCopiesAndSavesThePatch() {
        Harness h;
        FileComparisonView& view = h.open("old\n", "new\n");
        QToolButton& button = *view.exportButton();
        QCOMPARE(button.accessibleName(), QStringLiteral("Export patch"));
        QVERIFY(button.isEnabled());
        const QList<QAction*> items = button.menu()->actions();
        QCOMPARE(items[0]->text(), QStringLiteral("Copy as Patch"));
        QCOMPARE(items[1]->text(), QString::fromUtf8("Save Patch\u2026"));
        const QString patch = view.model()->patchText();
        QVERIFY(patch.startsWith("diff --git a/notes.txt b/notes.txt\n"));
        items[0]->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), patch);
        {
            // A Latin-1 pair: the clipboard holds the files' own bytes.
            Harness latin;
            FileComparisonView& other = latin.open("caf\xe9\n", "caf\xe9!\n");
            const QString bytesPatch = other.model()->patchText();
            other.exportButton()->menu()->actions()[0]->trigger();
            // Reads the raw bytes, as text() would decode them. The files are Latin-1, and a patch
            // turned into UTF-8 would hold two bytes for the é where the files have one, so it
            // would not match them.
            const QByteArray copied = QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain"));
            QCOMPARE(copied, UnifiedPatch::encodeBytes(bytesPatch));
            QVERIFY(copied.contains("-caf\xe9\n+caf\xe9!\n"));
        }

        items[1]->trigger();
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = h.window.findChild<QFileDialog*>()) != nullptr && dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("A unified diff, for git apply or patch -p1."));
        QVERIFY(dialog->nameFilters().join(' ').contains("*.patch"));
        // The lookup by name works on the line edit of Qt's own file dialog. A native dialog has
        // no such child widget.
        QCOMPARE(dialog->findChild<QLineEdit*>("fileNameEdit")->text(), QStringLiteral("notes.txt.patch"));
        const QString target = h.dir.filePath("out/notes.txt.patch");
        QDir().mkpath(h.dir.filePath("out"));
        dialog->setDirectory(h.dir.filePath("out"));
        dialog->selectFile(target);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
        QTRY_COMPARE(contents(target), patch.toUtf8());

        // A write that fails is said in an alert.
        items[1]->trigger();
        QTRY_VERIFY((dialog = h.window.findChild<QFileDialog*>()) != nullptr && dialog->isVisible());
        QString alerted;
        // Queued before the write is tried, because a modal alert may run its own event loop and
        // hold up the code below until someone answers it. The timer fires inside that loop, notes
        // the text and closes the box.
        QTimer::singleShot(0, &h.window, [&] {
            QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            alerted = box->informativeText().isEmpty() ? box->text() : box->informativeText();
            box->accept();
        });
        const QString blocked = h.dir.filePath("out/blocked.patch");
        QDir().mkpath(blocked);  // a folder where the file would go
        dialog->selectFile(blocked);
        // The signal is sent by hand because accepting a folder in the dialog would enter it
        // instead of choosing it, and the write would never be tried.
        Q_EMIT dialog->fileSelected(blocked);
        QTRY_VERIFY(!alerted.isEmpty());
        dialog->reject();
    }

    void theRealSheetAsksAndTheWindowShowsTheMark() {
        Harness h;
        h.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&h.window));
        // No view is needed here: the record is set directly, with one callback that returns true
        // and one that does nothing. The action given to proceed() below must not run until the
        // question is answered.
        h.state.setUnsaved(
            QStringLiteral("B"), [] { return true; }, [] {});
        QVERIFY(h.window.isWindowModified());
        int ran = 0;
        h.state.proceed(QStringLiteral("comparing again"), [&] { ++ran; });
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = h.window.findChild<QMessageBox*>()) != nullptr && box->isVisible());
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->text(), QStringLiteral("Save the changes in B before comparing again?"));
        QCOMPARE(box->informativeText(),
                 QStringLiteral("Changes you copied across are only in this window until you save them."));
        QStringList names;
        for (QAbstractButton* button : box->buttons()) names << button->text();
        // The order of the buttons depends on the platform, so the names are sorted before they
        // are compared.
        names.sort();
        QCOMPARE(names, (QStringList{"Cancel", "Don't Save", "Save"}));
        QCOMPARE(box->defaultButton()->text(), QStringLiteral("Save"));
        QCOMPARE(ran, 0);
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == QStringLiteral("Don't Save")) QTest::mouseClick(button, Qt::LeftButton);
        }
        QTRY_COMPARE(ran, 1);
        QVERIFY(!h.state.unsaved());
        QVERIFY(!h.window.isWindowModified());
    }

    void anEmptyClipboardIsSaidSo() {
        // Data without any format is a clipboard with no text. The clipboard takes ownership of
        // the object.
        QGuiApplication::clipboard()->setMimeData(new QMimeData);
        QStringList seen;
        // makeClipboardFile() returns only after its alert is closed, so the answer has to be
        // queued before the call and is given from within the alert's event loop.
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget());
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            seen << box->text() << box->informativeText();
            box->accept();
        });
        QVERIFY(!EditQuestion::makeClipboardFile(QStringLiteral("/tmp/notes.json")));
        QCOMPARE(seen, (QStringList{"The clipboard holds no text", "Copy some text first, then compare again."}));
        QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
        // The new file takes its ending from the path handed in, so notes.json leads to
        // Clipboard.json. The file lies in a folder made for it, which the test has to remove
        // itself.
        const auto made = EditQuestion::makeClipboardFile(QStringLiteral("/tmp/notes.json"));
        QVERIFY(made);
        QCOMPARE(QFileInfo(made->file).fileName(), QStringLiteral("Clipboard.json"));
        CompareEngine::removeTemporaryCopies({made->folder});
    }

    void theSplitHandleReportsStartPlusMovement() {
        QWidget host;
        auto* handle = new SplitHandle(&host);
        handle->resize(300, SplitHandle::thickness);
        host.resize(300, 40);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCOMPARE(handle->height(), 8);
        QCOMPARE(handle->cursor().shape(), Qt::SizeVerCursor);
        QCOMPARE(handle->toolTip(), QStringLiteral("Drag to resize"));
        QList<qreal> heights;
        // Feeds each reported height back in the middle of the drag, as a real owner does. The
        // handle has to keep counting from the height at the press: 200 + 15 is 215 and 200 + 30
        // is 230. Counting the second move from the 215 just handed in would give 245.
        connect(handle, &SplitHandle::dragged, &host, [&](qreal height) {
            heights.append(height);
            handle->setPaneHeight(height);  // the owner follows
        });
        handle->setPaneHeight(200);
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(10, 4));
        QTest::mouseMove(handle, QPoint(10, 19));
        QTest::mouseMove(handle, QPoint(10, 34));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(10, 34));
        QCOMPARE(heights, (QList<qreal>{215, 230}));
        // The next drag starts from the height current when it begins.
        handle->setPaneHeight(150);
        heights.clear();
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(10, 4));
        // Ten pixels up from the press at 4, beyond the handle's own top edge, takes 150 down to
        // 140. The moves still arrive there because the handle holds the mouse while the button is
        // down.
        QTest::mouseMove(handle, QPoint(10, -6));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(10, -6));
        QCOMPARE(heights, (QList<qreal>{140}));
    }
};

ORVEL_QTEST_OBJECT(compare_file_comparison_view, TestFileComparisonView)

}  // namespace file_comparison_view_test

#include "file_comparison_view_test.moc"

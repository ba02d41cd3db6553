// The widgets a diff column is made of, driven offscreen over columns rendered from real rows.
#include "compare/diff/DiffBlocks.h"
#include "compare/diff/DiffModel.h"
#include "compare/diff/DiffRender.h"
#include "compare/merge/MergeRender.h"
#include "compare/ui/diff/DiffContainerView.h"
#include "compare/ui/diff/DiffCopyTabs.h"
#include "compare/ui/diff/DiffNavigator.h"
#include "compare/ui/diff/DiffOverviewRuler.h"
#include "compare/ui/diff/DiffTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include "support/QtestEntry.h"

namespace diff_widgets_test {

namespace {

QString numberedLines(int from, int to, const QString& prefix = QStringLiteral("line ")) {
    QStringList lines;
    for (int k = from; k < to; ++k) lines.append(prefix + QString::number(k));
    return lines.join(QLatin1Char('\n'));
}

// A text of `total` lines with lines `changed` replaced.
QString changedAt(int total, const QList<int>& changed) {
    // The line count stays at total, so a changed line faces its old one. Indices next to each
    // other form one change: {30, 31, 80, 150} makes three. Each index has to be below total,
    // because the list is not grown.
    QStringList lines = numberedLines(0, total).split(QLatin1Char('\n'));
    for (int k : changed) lines[k] = QStringLiteral("changed ") + QString::number(k);
    return lines.join(QLatin1Char('\n'));
}

// The view's point (viewport coordinates) in the middle of a line, at x.
QPoint pointOnLine(DiffTextView& view, int line, int x = 40) {
    // A span is in document coordinates and the scroll offset is taken off: 320 to 336 with the
    // view scrolled to 300 gives y 28. The span is optional and is read unchecked, so the line
    // must exist. Take the point again after scrolling.
    const auto span = view.lineSpan(line);
    return QPoint(x, int((span->first + span->second) / 2 - view.scrollTop()));
}

int lineOf(DiffTextView& view, const QString& needle) {
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        if (block.text().contains(needle)) return block.blockNumber();
    }
    return -1;
}

// Two columns of a side-by-side rendering in their container, shown.
struct ShownColumns {
    // Member order matters: both views must exist before the container is built from them. The
    // container holds them as its child widgets and deletes them with itself, so they need no
    // delete of their own.
    DiffTextView* left = DiffTextView::makeScrollView();
    DiffTextView* right = DiffTextView::makeScrollView();
    DiffContainerView container{left, right};
    SideBySideColumns columns;

    // The rendered columns are kept as a member because a navigator or strip has to be attached
    // with the same columns the views show. The result is returned for the caller to verify, since
    // a QVERIFY in here would leave this helper only, not the test.
    bool show(const QString& oldText, const QString& newText, QSize size = {600, 300}) {
        columns = renderSideBySide(alignedRows(oldText, newText), std::nullopt);
        left->setColumn(columns.left);
        right->setColumn(columns.right);
        container.resize(size);
        container.show();
        return QTest::qWaitForWindowExposed(&container);
    }
};

// The listeners of a navigator's change signal, which the strips connect to.
class WatchedNavigator : public DiffNavigator {
public:
    // QObject keeps receivers() protected, so counting needs a subclass. It counts connections,
    // not objects: a strip that connected twice would be seen as 2.
    int listeners() const { return receivers(SIGNAL(didChange())); }
};

}  // namespace

// Each slot makes its own widgets. Views put in a container are freed by it; a view used on its
// own is held by a unique_ptr. A slot ending in _data fills the table for the slot of the same
// name, which runs once for each row.
class TestDiffWidgets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void foldClicksDoubleClicksAndBands() {
        // A change in the middle of 40 lines: folds above and below it, the last line a fold.
        const auto rows = foldUnchangedRows(
            alignedRows(numberedLines(0, 40), numberedLines(0, 20) + "\n" + numberedLines(21, 40)), {});
        DiffTextView& view = *DiffTextView::makeScrollView();
        std::unique_ptr<DiffTextView> owner(&view);
        view.setColumn(renderSingleColumn(rows, std::nullopt));
        view.resize(500, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        const int firstFold = lineOf(view, QStringLiteral("unchanged lines"));
        const int lastLine = view.document()->blockCount() - 1;
        QVERIFY(firstFold >= 0);
        // The text has to end in a fold for the click below the last line to mean anything: there
        // only the height tells a fold click from a miss.
        QVERIFY(view.document()->findBlockByNumber(lastLine).text().contains("unchanged lines"));
        // The expected id comes from the rows, not from the view. If the first row were no fold,
        // -1 would make the comparison below fail.
        const int foldRowID = rows[0].kind == RowKind::Fold ? rows[0].foldID : -1;

        // Without the handler a fold line is text like any other: a double click selects a word.
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, pointOnLine(view, firstFold, 60));
        QVERIFY(view.textCursor().hasSelection());

        QList<int> folds;
        QObject::connect(&view, &DiffTextView::foldClicked, &view, [&](int id) { folds.append(id); });
        view.setFoldClicks(true);
        // The double click has left a selection. Putting the caret at 0 clears it, so a fold click
        // that also moved the caret or selected text would be noticed. The same cursor is used
        // again further down.
        QTextCursor before = view.textCursor();
        before.setPosition(0);
        view.setTextCursor(before);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, pointOnLine(view, firstFold, 60));
        QCOMPARE(folds, QList<int>{foldRowID});
        QCOMPARE(view.textCursor().position(), 0);
        QVERIFY(!view.textCursor().hasSelection());

        // Just below the last line (a fold) is no fold click.
        const auto lastSpan = view.lineSpan(lastLine);
        // At least 6 px must be free below the text, so that the clicks 3 px under the last line
        // are still inside the viewport.
        QVERIFY(lastSpan->second + 6 < view.viewport()->height());
        folds.clear();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(60, int(lastSpan->second) + 3));
        QVERIFY(folds.isEmpty());

        // A double click on the third line asks about line 2; below the last line it selects.
        QList<int> asked;
        QObject::connect(&view, &DiffTextView::lineDoubleClicked, &view, [&](int line) { asked.append(line); });
        view.setLineDoubleClicks(true);
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, pointOnLine(view, 2, 60));
        QCOMPARE(asked, QList<int>{2});
        // Clears the selection once more, so the one found at the end of this step can only come
        // from the double click that follows.
        view.setTextCursor(before);
        // The handler must not be asked here, although a text view takes a point below the text as
        // belonging to its nearest line. That fallback is why a word still gets selected.
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, QPoint(60, int(lastSpan->second) + 3));
        QCOMPARE(asked, QList<int>{2});
        QVERIFY(view.textCursor().hasSelection());

        // The band of the deleted line reaches the far right; the line below it has none.
        const int deleted = lineOf(view, QStringLiteral("- line 20"));
        QVERIFY(deleted >= 0);
        const int equalAfter = lineOf(view, QStringLiteral("  line 21"));
        QCOMPARE(equalAfter, deleted + 1);
        const QImage image = view.viewport()->grab().toImage();
        const QColor base = view.viewport()->palette().color(view.viewport()->backgroundRole());
        // Plain source-over blending by channel: a band red of 1.0 at alpha 0.25 over a base of
        // 0.2 gives 0.25 + 0.15 = 0.40. The palette's colour cannot be compared directly, because
        // the band is mixed with the background.
        const auto blended = [&](const QColor& over) {
            const qreal a = over.alphaF();
            return QColor::fromRgbF(float(over.redF() * a + base.redF() * (1 - a)),
                                    float(over.greenF() * a + base.greenF() * (1 - a)),
                                    float(over.blueF() * a + base.blueF() * (1 - a)));
        };
        // Two levels out of 255 in each channel allow for rounding in the painter and in the blend
        // above.
        const auto near = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
                   std::abs(a.blue() - b.blue()) <= 2;
        };
        // The grabbed image is in device pixels and the points are logical, hence the division:
        // 1000 pixels at a ratio of 2 give 498. Each point is multiplied by the ratio again before
        // its pixel is read. So far right there is no text, only the band.
        const int farRight = image.width() / image.devicePixelRatio() - 2;
        const QColor deletedPixel = image.pixelColor(pointOnLine(view, deleted, farRight) * image.devicePixelRatio());
        QVERIFY2(
            near(deletedPixel, blended(DiffPalette::line(LineRole::deletedLine, DiffPalette::currentAppearance()))),
            qPrintable(deletedPixel.name()));
        const QColor equalPixel = image.pixelColor(pointOnLine(view, equalAfter, farRight) * image.devicePixelRatio());
        QVERIFY2(near(equalPixel, base), qPrintable(equalPixel.name()));
        // The band ends with the line: the next line's first pixel row is clear.
        const int nextTop = int(view.lineSpan(equalAfter)->first - view.scrollTop());
        QVERIFY(near(image.pixelColor(QPoint(farRight, nextTop) * image.devicePixelRatio()), base));
        // The row just above still has the band, so it fills the line down to its last pixel row.
        // Together with the check before, this pins the lower edge to a single pixel.
        QVERIFY(!near(image.pixelColor(QPoint(farRight, nextTop - 1) * image.devicePixelRatio()), base));
    }

    // A mark stands for a run of neighbouring changed lines, not for a line: 10 and 11 together
    // give one, 5 and 20 give two, and two lines inserted side by side give one. The description
    // counts the same runs and has its own wording for none and for one.
    void rulerMarksAndClicks_data() {
        QTest::addColumn<QString>("oldText");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("marks");
        QTest::newRow("no change") << numberedLines(0, 30) << numberedLines(0, 30) << "No changes" << 0;
        QTest::newRow("one run") << numberedLines(0, 30) << changedAt(30, {10, 11}) << "1 changed region" << 1;
        QTest::newRow("two runs") << numberedLines(0, 30) << changedAt(30, {5, 20}) << "2 changed regions" << 2;
        QTest::newRow("two inserted lines")
            << numberedLines(0, 30) << numberedLines(0, 10) + "\nnew a\nnew b\n" + numberedLines(10, 30)
            << "1 changed region" << 1;
    }

    void rulerMarksAndClicks() {
        QFETCH(QString, oldText);
        QFETCH(QString, newText);
        QFETCH(QString, description);
        QFETCH(int, marks);
        auto* column = DiffTextView::makeScrollView();
        DiffContainerView container(column);
        const RenderedColumn rendered = renderSingleColumn(alignedRows(oldText, newText), std::nullopt);
        column->setColumn(rendered);
        // Each source pairs a view with the bands of the column it shows: the bands say which
        // lines are marked, the view says where they lie. A view paired with another column's
        // bands would put marks at the wrong heights.
        container.ruler()->sources = {{column, rendered.backgrounds}};
        container.ruler()->setScrollView(column);
        container.resize(400, 200);
        container.show();
        QVERIFY(QTest::qWaitForWindowExposed(&container));
        // Called directly so that the marks are there at once. rulerLongDocumentAndClicks covers
        // the other way, where a resize brings them later.
        container.ruler()->rebuildMarks();
        QCOMPARE(container.ruler()->accessibleDescription(), description);
        QCOMPARE(container.ruler()->marks().size(), marks);
        QVERIFY(container.ruler()->viewportBox().has_value());
        // What is drawn: coloured marks only where there are changes; otherwise the grey
        // background, separator and viewport box alone.
        const QImage image = container.ruler()->grab().toImage();
        // Grey has equal red, green and blue and thus a saturation of 0, so a limit of 60 out of
        // 255 separates the marks from everything else drawn here. The comparison asks only
        // whether there is colour, not how much.
        int coloured = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) coloured += image.pixelColor(x, y).hsvSaturation() > 60 ? 1 : 0;
        }
        QCOMPARE(coloured > 0, marks > 0);
    }

    void rulerSpecialMarks() {
        // An inserted run on the left and a deleted run on the right on the same rows: two
        // overlapping marks; a hunk header makes none.
        auto* left = DiffTextView::makeScrollView();
        auto* right = DiffTextView::makeScrollView();
        DiffContainerView container(left, right);
        const RenderedColumn inserted = renderSingleColumn(
            {{RowKind::Hunk, "@@ -1,2 +1,4 @@", {}, 0, 0}, {RowKind::Insert, {}, "a", 0, 0}}, std::nullopt);
        const RenderedColumn deleted = renderSingleColumn(
            {{RowKind::Hunk, "@@ -1,2 +1,4 @@", {}, 0, 0}, {RowKind::Delete, "a", {}, 0, 0}}, std::nullopt);
        left->setColumn(inserted);
        right->setColumn(deleted);
        DiffOverviewRuler& ruler = *container.ruler();
        // The marks come out in the order of the sources, so the left view's insertion is mark 0
        // and the right view's deletion is mark 1. Which view is the scroll view does not affect
        // this.
        ruler.sources = {{left, inserted.backgrounds}, {right, deleted.backgrounds}};
        ruler.setScrollView(right);
        container.resize(600, 300);
        container.show();
        QVERIFY(QTest::qWaitForWindowExposed(&container));
        ruler.rebuildMarks();
        QCOMPARE(ruler.marks().size(), 2);
        QCOMPARE(ruler.marks()[0].role, LineRole::insertedLine);
        QCOMPARE(ruler.marks()[1].role, LineRole::deletedLine);
        QCOMPARE(ruler.marks()[0].start, ruler.marks()[1].start);
        QVERIFY(ruler.marks()[0].start > 0);  // the hunk row above has no mark
        // A short document: the box is as tall as the ruler, never taller.
        QCOMPARE(ruler.viewportBox()->height(), qreal(ruler.height()));
    }

    void rulerLongDocumentAndClicks() {
        // One change in 10,000 lines, long enough lines to scroll sideways.
        const QString wide = QString(300, QLatin1Char('w'));
        // The prefix takes the place of "line ", so each line is 300 letters, a space and its
        // number: wide enough to give the horizontal bar a range in a 400 px window.
        const QString oldText = numberedLines(0, 10'000, wide + " ");
        QStringList changed = oldText.split(QLatin1Char('\n'));
        changed[5'000] = QStringLiteral("changed");
        auto* column = DiffTextView::makeScrollView();
        DiffContainerView container(column);
        const RenderedColumn rendered = renderSingleColumn(alignedRows(oldText, changed.join('\n')), std::nullopt);
        column->setColumn(rendered);
        DiffOverviewRuler& ruler = *container.ruler();
        ruler.sources = {{column, rendered.backgrounds}};
        ruler.setScrollView(column);
        container.resize(400, 300);
        container.show();
        QVERIFY(QTest::qWaitForWindowExposed(&container));
        // A resize re-derives the marks without being asked.
        container.resize(420, 320);
        // The ruler redoes its marks some time after the resize, through the event loop, so the
        // size is polled. Nothing in this test calls rebuildMarks.
        QTRY_COMPARE(ruler.marks().size(), 1);
        // To scale, one line of 10,000 would take about 0.03 px of a 320 px ruler, so 2 px is the
        // least height a mark is given.
        QCOMPARE(ruler.markRects()[0].height(), 2.0);
        // The viewport's box has a least height too: even 30 visible lines would come to just
        // about 1 px of 320.
        QCOMPARE(ruler.viewportBox()->height(), 6.0);

        // A sideways offset set before the clicks, to show at the end that clicking the ruler
        // moves the text vertically only.
        column->horizontalScrollBar()->setValue(100);
        QScrollBar* bar = column->verticalScrollBar();
        // The ruler is 14 px wide, so x 7 is its middle.
        QTest::mouseClick(&ruler, Qt::LeftButton, {}, QPoint(7, 0));
        QCOMPARE(bar->value(), 0);
        // The bottom edge: the last full viewport.
        QMouseEvent bottom(QEvent::MouseButtonPress, QPointF(7, ruler.height()),
                           ruler.mapToGlobal(QPointF(7, ruler.height())), Qt::LeftButton, Qt::LeftButton,
                           Qt::NoModifier);
        // This press lies at y equal to the height, one past the ruler's last pixel row. It is
        // therefore built by hand and sent straight to the widget. It asks for a place beyond the
        // end, and the bar must stop at its maximum.
        QApplication::sendEvent(&ruler, &bottom);
        QCOMPARE(bar->value(), bar->maximum());
        QTest::mouseClick(&ruler, Qt::LeftButton, {}, QPoint(7, ruler.height() / 2));
        const qreal document = column->document()->size().height();
        // A click brings the matching place of the document to the middle of the viewport, not to
        // its top. Half way down the ruler in a document of 160,000 px with a viewport of 300 px
        // gives 80,000 − 150 = 79,850. The bar holds whole pixels, hence the tolerance of 1.
        const qreal expected =
            qreal(ruler.height() / 2) / ruler.height() * document - 0.5 * column->viewport()->height();
        QVERIFY(std::abs(bar->value() - expected) <= 1);
        QCOMPARE(column->horizontalScrollBar()->value(), 100);

        // Deep in the document the changed line's band is painted where the line is.
        const int changedLine = lineOf(*column, QStringLiteral("+ changed"));
        const auto span = column->lineSpan(changedLine);
        // Puts the changed line's top 100 px below the viewport's top, so the pixel read at y 103
        // lies 3 px inside the line, and near the right edge where its short text does not reach.
        bar->setValue(int(span->first) - 100);
        const QImage image = column->viewport()->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        const QColor band = DiffPalette::line(LineRole::changedLine, DiffPalette::currentAppearance());
        const QColor base = column->viewport()->palette().color(column->viewport()->backgroundRole());
        const QColor painted = image.pixelColor(QPoint(column->viewport()->width() - 2, 100 + 3) * ratio);
        QVERIFY2(painted != base, qPrintable(painted.name()));
        // The new half of a replaced line carries the changed role although it is shown with a
        // plus sign. The red channel is checked against the band blended over the background.
        QVERIFY(std::abs(painted.red() - int(band.redF() * band.alphaF() * 255 + base.red() * (1 - band.alphaF()))) <=
                2);
    }

    void navigatorBlocksAndSteps() {
        // Three change blocks well below the top, with room to scroll past each.
        const QString oldText = numberedLines(0, 200);
        ShownColumns shown;
        QVERIFY(shown.show(oldText, changedAt(200, {30, 31, 80, 150})));
        DiffTextView* right = shown.right;
        const SideBySideColumns& columns = shown.columns;

        DiffNavigator navigator;
        QSignalSpy changes(&navigator, &DiffNavigator::didChange);
        navigator.attach(right, {columns.left, columns.right});
        QCOMPARE(navigator.count(), 3);
        // The viewport is still at the top, above the first block, so no block is current.
        // Stepping forward then begins at 0, and there is nothing to step back to.
        QCOMPARE(navigator.current(), std::nullopt);
        QCOMPARE(navigator.statusText(), QStringLiteral("3 changes"));
        QCOMPARE(navigator.previousIndex(), std::nullopt);
        QCOMPARE(navigator.nextIndex(), 0);

        navigator.select(1);
        QCOMPARE(navigator.statusText(), QStringLiteral("Change 2 of 3"));
        const qsizetype afterSelect = changes.size();
        navigator.select(1);
        // Selecting the block that is current already still signals, while marking it current does
        // not. The listeners thus hear of a repeated jump, but not of a mark that changes nothing.
        QCOMPARE(changes.size(), afterSelect + 1);
        navigator.markCurrent(1);
        QCOMPARE(changes.size(), afterSelect + 1);
        navigator.select(2);
        // Stepping does not wrap round: the last block has no next one, and the first has no
        // previous one.
        QCOMPARE(navigator.nextIndex(), std::nullopt);
        navigator.select(0);
        QCOMPARE(navigator.previousIndex(), std::nullopt);
        QCOMPARE(navigator.nextIndex(), 1);

        // The reference line: a block 52 px below the top is current, at 53 px the one before.
        QScrollBar* bar = right->verticalScrollBar();
        const int p = int(navigator.positions()[1]);
        // Makes sure the block starts on a whole pixel. With a fraction lost in the cast, the
        // boundary between 52 and 53 px could not be tested to the pixel.
        QCOMPARE(navigator.positions()[1], qreal(p));
        // With the block at 1000, a scroll value of 947 leaves it 53 px down and the block before
        // stays current; 948 brings it to 52 px and makes it current. Going back to 947 undoes
        // this, so the result depends on the position and not on the direction.
        bar->setValue(p - 53);
        QCOMPARE(navigator.current(), 0);
        bar->setValue(p - 52);
        QCOMPARE(navigator.current(), 1);
        bar->setValue(p - 53);
        QCOMPARE(navigator.current(), 0);

        // Fewer blocks on a new attach: the current one goes before the viewport decides.
        navigator.select(2);
        const SideBySideColumns oneBlock = renderSideBySide(alignedRows(oldText, changedAt(200, {30})), std::nullopt);
        QList<int> seen;
        const auto watch = QObject::connect(&navigator, &DiffNavigator::currentChanged, &navigator,
                                            [&] { seen.append(navigator.currentOrMinusOne()); });
        navigator.attach(right, {oneBlock.left, oneBlock.right});
        // The later attach also changes the current block, and that must not add to the list
        // checked here.
        QObject::disconnect(watch);
        QCOMPARE(navigator.count(), 1);
        // The old current block is given up first and reported as -1; only then does the viewport
        // name block 0. A listener therefore does not see an index that the new list of blocks has
        // no entry for.
        QCOMPARE(seen, (QList<int>{-1, 0}));

        // No changes at all.
        const RenderedColumn none = renderSingleColumn(alignedRows(oldText, oldText), std::nullopt);
        right->setColumn(none);
        navigator.attach(right, {none});
        QCOMPARE(navigator.count(), 0);
        QCOMPARE(navigator.nextIndex(), std::nullopt);
        QCOMPARE(navigator.previousIndex(), std::nullopt);
        QCOMPARE(navigator.statusText(), QStringLiteral("No changes"));
    }

    void navigatorNearTheEndAndSmallMoves() {
        // One block at line 30 and one in the last lines, which no scroll brings to the
        // reference line.
        const QString oldText = numberedLines(0, 200);
        ShownColumns shown;
        QVERIFY(shown.show(oldText, changedAt(200, {30, 198})));
        DiffTextView* right = shown.right;
        DiffNavigator navigator;
        navigator.attach(right, {shown.columns.left, shown.columns.right});
        QCOMPARE(navigator.count(), 2);
        QScrollBar* bar = right->verticalScrollBar();

        // select clamps its scroll to the document and keeps the block current, although the
        // viewport alone would name the one before, until the viewport moves by a pixel.
        navigator.select(1);
        QCOMPARE(bar->value(), bar->maximum());
        // Guards the fixture: even at the lowest scroll position the block must stay below the
        // reference line. Otherwise the viewport would name it by itself and the next check would
        // show nothing.
        QVERIFY(navigator.positions()[1] > bar->value() + DiffNavigator::referenceOffset + DiffNavigator::tolerance);
        QCOMPARE(navigator.current(), 1);
        navigator.syncCurrentToViewport();  // a notification without a move
        QCOMPARE(navigator.current(), 1);
        // One pixel is enough for the viewport to decide again, and it names block 0, the last one
        // above the reference line.
        bar->setValue(bar->value() - 1);
        QCOMPARE(navigator.current(), 0);

        // A block made current by hand stays so while the viewport has not moved.
        bar->setValue(0);
        QCOMPARE(navigator.current(), std::nullopt);
        QCOMPARE(navigator.statusText(), QStringLiteral("2 changes"));
        // Marking does not scroll, so block 1 is current while the view still stands at 0. The
        // notification that follows finds the same position and leaves it so; the move to 1 then
        // ends it.
        navigator.markCurrent(1);
        navigator.syncCurrentToViewport();
        QCOMPARE(navigator.current(), 1);
        bar->setValue(1);
        QCOMPARE(navigator.current(), std::nullopt);

        // One block and none current: no plural.
        const SideBySideColumns one = renderSideBySide(alignedRows(oldText, changedAt(200, {30})), std::nullopt);
        right->setColumn(one.right);
        navigator.attach(right, {one.left, one.right});
        QCOMPARE(navigator.count(), 1);
        QCOMPARE(navigator.current(), std::nullopt);
        QCOMPARE(navigator.statusText(), QStringLiteral("1 change"));
    }

    // Blocks are counted over both columns by row: a replaced row counts once although both sides
    // show it. A replaced row and an inserted one right after it join into one block, while a
    // single equal row is enough to split two.
    void changedLineRule_data() {
        QTest::addColumn<QString>("oldText");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<int>("blocks");
        QTest::newRow("replaced in both columns") << "a\nb\nc"
                                                  << "a\nB\nc" << 1;
        QTest::newRow("replace then insert") << "a\nb\nc"
                                             << "a\nB\nx\nc" << 1;
        QTest::newRow("equal row between") << "a\nb\nc\nd"
                                           << "A\nb\nC\nd" << 2;
        QTest::newRow("one change") << "a"
                                    << "b" << 1;
    }

    // Counts the blocks in three ways, by the plain functions, by the navigator and by a copy
    // strip, which must agree because an index from one is used with another. The container is not
    // shown, so none of this depends on a visible window.
    void changedLineRule() {
        QFETCH(QString, oldText);
        QFETCH(QString, newText);
        QFETCH(int, blocks);
        const SideBySideColumns columns = renderSideBySide(alignedRows(oldText, newText), std::nullopt);
        QCOMPARE(changeRuns(changedLines({columns.left, columns.right})).size(), blocks);
        auto* left = DiffTextView::makeScrollView();
        auto* right = DiffTextView::makeScrollView();
        DiffContainerView container(left, right);
        left->setColumn(columns.left);
        right->setColumn(columns.right);
        DiffNavigator navigator;
        navigator.attach(right, {columns.left, columns.right});
        QCOMPARE(navigator.count(), blocks);
        container.rightTabs()->updateBlocks(right, {columns.left, columns.right});
        QCOMPARE(container.rightTabs()->blocks().size(), blocks);
    }

    // Follows one strip from having no navigator and no action to a click that asks for a copy.
    // The changes are a single line, a run of eight and a line near the end, which gives blocks
    // both shorter and taller than a tab.
    void copyTabs() {
        const QString oldText = numberedLines(0, 300);
        // Blocks: line 40 (one line), lines 100-107 (eight lines), line 250.
        const QString newText = changedAt(300, {40, 100, 101, 102, 103, 104, 105, 106, 107, 250});
        auto* left = DiffTextView::makeScrollView();
        auto* right = DiffTextView::makeScrollView();
        DiffContainerView container(left, right);
        const SideBySideColumns columns = renderSideBySide(alignedRows(oldText, newText), std::nullopt);
        left->setColumn(columns.left);
        right->setColumn(columns.right);
        container.resize(700, 300);
        container.show();
        QVERIFY(QTest::qWaitForWindowExposed(&container));
        WatchedNavigator navigator;
        navigator.attach(right, {columns.left, columns.right});
        DiffCopyTabs& tabs = *container.leftTabs();
        // The left strip takes its blocks from the right view. Both columns have one line per row,
        // so the heights fit either of them.
        tabs.updateBlocks(right, {columns.left, columns.right});
        QCOMPARE(tabs.accessibleDescription(), QStringLiteral("3 changes"));
        tabs.setNavigator(&navigator);
        QCOMPARE(navigator.listeners(), 1);
        tabs.setNavigator(&navigator);
        // Setting the same navigator again must not connect a second time, or each change would be
        // handled twice.
        QCOMPARE(navigator.listeners(), 1);

        // Without an action: no tab, and a click there reaches the text.
        QScrollBar* bar = left->verticalScrollBar();
        // Puts the first block 100 px below the top, well in view. The missing tab is then due to
        // copying being off, not to the block being out of sight.
        bar->setValue(int(tabs.blocks()[0].first) - 100);
        QVERIFY(tabs.tabRects().isEmpty());
        QVERIFY(tabs.isHidden());
        QList<QString> calls;
        // Both signals write to one list, so that it records their order as well as their number.
        QObject::connect(&navigator, &DiffNavigator::didChange, &navigator,
                         [&] { calls.append("mark " + QString::number(navigator.currentOrMinusOne())); });
        QObject::connect(&tabs, &DiffCopyTabs::copyRequested, &tabs,
                         [&](int index) { calls.append("copy " + QString::number(index)); });
        tabs.setCopyEnabled(true);

        // A one-line block (shorter than a tab) gets its tab's top at the line's top.
        QList<DiffCopyTabs::Tab> shown = tabs.tabRects();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].index, 0);
        const qreal lineHeight = tabs.blocks()[0].second - tabs.blocks()[0].first;
        // Holds for this font only as long as a line is lower than a tab; a taller line would fall
        // under the centring rule tested next.
        QVERIFY(lineHeight < DiffCopyTabs::tabSize);
        QCOMPARE(shown[0].rect.top(), tabs.blocks()[0].first - bar->value());
        QCOMPARE(shown[0].rect.size(), QSizeF(18, 18));
        QCOMPARE(shown[0].rect.right(), qreal(tabs.width()));  // the left strip's inner edge

        // A tall block gets a centred tab; half out of view, centred on its visible half.
        const auto tall = tabs.blocks()[1];
        QVERIFY(tall.second - tall.first >= 100);
        // The tall block starts 20 px down, with its middle in view as well, so the whole block
        // decides where the tab is centred.
        bar->setValue(int(tall.first) - 20);
        shown = tabs.tabRects();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].index, 1);  // the block above is out of view and keeps its index
        QCOMPARE(shown[0].rect.center().y(), (tall.first + tall.second) / 2 - bar->value());
        const int half = int((tall.first + tall.second) / 2);
        // Scrolled to its middle, the block shows only its lower half. A block from 1600 to 1728
        // is scrolled to 1664, leaving 0 to 64 in view, and the tab is centred at 32.
        bar->setValue(half);
        shown = tabs.tabRects();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].rect.center().y(), (0 + (tall.second - half)) / 2);

        // Only the tab takes the mouse; beside it the text view does.
        bar->setValue(int(tall.first) - 20);
        shown = tabs.tabRects();
        const QPoint onTab = tabs.mapTo(&container, shown[0].rect.center().toPoint());
        const QPoint beside = tabs.mapTo(&container, (shown[0].rect.center() - QPointF(60, 0)).toPoint());
        // The strip is as large as the text's viewport and lies over it, so the place beside the
        // tab would be lost to the text if the whole strip took the mouse. 60 px to the left of
        // the tab the viewport itself must be found.
        QCOMPARE(container.childAt(onTab), &tabs);
        QCOMPARE(container.childAt(beside), left->viewport());
        const int cursorBefore = left->textCursor().position();
        QTest::mouseClick(left->viewport(), Qt::LeftButton, {}, left->viewport()->mapFrom(&container, beside));
        // The moved caret shows that the click did reach the text, and the empty list that the
        // strip did not answer as well.
        QVERIFY(left->textCursor().position() != cursorBefore);
        QVERIFY(calls.isEmpty());

        // The strip follows its column's viewport as the window resizes.
        QCOMPARE(tabs.size(), left->viewport()->size());
        container.resize(760, 340);
        QTRY_COMPARE(tabs.size(), left->viewport()->size());
        QCOMPARE(tabs.pos(), left->viewport()->pos());
        container.resize(700, 300);
        QTRY_COMPARE(tabs.size(), left->viewport()->size());
        // The tabs are read again because the window was resized in between.
        shown = tabs.tabRects();
        QTest::mouseMove(&tabs, shown[0].rect.center().toPoint());
        QTRY_COMPARE(tabs.cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(&tabs, Qt::LeftButton, {}, shown[0].rect.center().toPoint());
        // The block is made current before the copy is asked for, so whoever handles the request
        // finds the navigator on that very block.
        QCOMPARE(calls, (QList<QString>{"mark 1", "copy 1"}));

        // The current block's tab is filled with the accent colour up to its edge (no outline)
        // and has a white arrow; the others are not, and carry an outline.
        const QImage image = tabs.grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        const QRectF tabRect = shown[0].rect;
        // 4 px in and 9 px down is inside the 18 px tab at half its height, clear of the arrow.
        // The edge point is the leftmost pixel, and the near-edge point lies 2 px further in. All
        // three are scaled to device pixels.
        const QPoint inside = (tabRect.topLeft() + QPointF(4, 9)).toPoint() * ratio;
        const QPoint edge = QPoint(int(tabRect.left()), int(tabRect.center().y())) * ratio;
        const QPoint nearEdge = edge + QPoint(2, 0) * ratio;
        const QColor accent = tabs.palette().color(QPalette::Highlight);
        QCOMPARE(image.pixelColor(inside).rgb(), accent.rgb());
        QCOMPARE(image.pixelColor(edge).rgb(), accent.rgb());
        // Counts only fully opaque pixels that are almost white, within the tab's own area. Near
        // white is enough, so smoothed borders of the arrow do not matter.
        const auto whitePixels = [&](const QImage& grabbed) {
            int white = 0;
            const QRect area = QRectF(tabRect.topLeft() * ratio, tabRect.size() * ratio).toAlignedRect();
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    const QColor c = grabbed.pixelColor(x, y);
                    white += c.alpha() == 255 && c.red() >= 250 && c.green() >= 250 && c.blue() >= 250 ? 1 : 0;
                }
            }
            return white;
        };
        QVERIFY(whitePixels(image) > 0);
        // Marking another block does not scroll, so this tab stays where it was and the same
        // points can be compared in both pictures.
        navigator.markCurrent(0);
        const QImage plain = tabs.grab().toImage();
        QVERIFY(plain.pixelColor(inside).rgb() != accent.rgb());
        // An outline shows as an edge that differs from the filling next to it. Alpha is compared
        // too, because the filling may be translucent.
        QVERIFY(plain.pixelColor(edge).rgba() != plain.pixelColor(nearEdge).rgba());

        // The hint names the column written into: the left strip copies into B, the right one into
        // A. A hint set by the owner replaces it.
        QCOMPARE(tabs.toolTipText(), QStringLiteral("Copy this change into B"));
        QCOMPARE(container.rightTabs()->toolTipText(), QStringLiteral("Copy this change into A"));
        tabs.setHint(QStringLiteral("Take this side"));
        QCOMPARE(tabs.toolTipText(), QStringLiteral("Take this side"));

        // One block: no plural.
        const SideBySideColumns single = renderSideBySide(alignedRows("a\nb", "a\nc"), std::nullopt);
        right->setColumn(single.right);
        tabs.updateBlocks(right, {single.left, single.right});
        QCOMPARE(tabs.accessibleDescription(), QStringLiteral("1 change"));
    }

    // Feeds a strip by hand: rows go in through setBlocks, and the current block through
    // setCurrent.
    void stripsFromRowRangesWithTheirOwnCurrentBlock() {
        // The merge panes' way: blocks from the conflicts' rows and the current block from a
        // callback, without a navigator.
        const QStringList text = numberedLines(0, 40).split(QLatin1Char('\n'));
        const QList<MergeDocument::Segment> segments{text, MergeDocument::ConflictRef{0}, text,
                                                     MergeDocument::ConflictRef{1}, text};
        const QList<MergeConflict> conflicts{{0, {"a", "b"}, std::nullopt, {"1", "2", "3", "4", "5"}, {}, {}},
                                             {1, {"c"}, std::nullopt, {"d"}, {}, {}}};
        const MergeRendering panes = renderMergeConflicts(segments, conflicts, {}, std::nullopt);
        // The ranges include their last row. The first text takes rows 0 to 39; conflict 0 has
        // sides of two and five lines and takes the longer, rows 40 to 44. The next text takes 45
        // to 84, and conflict 1 has one line, row 85.
        QCOMPARE(panes.conflictRows, (QList<std::pair<int, int>>{{40, 44}, {85, 85}}));
        DiffTextView& view = *DiffTextView::makeScrollView();
        std::unique_ptr<DiffTextView> owner(&view);
        view.setColumn(panes.middle);
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The strip is a child of the view and is deleted with it, so it needs no owner here.
        auto* tabs = new DiffCopyTabs(DiffCopyTabs::Side::right, &view);
        QList<std::pair<qsizetype, qsizetype>> ranges;
        for (const auto& [first, last] : panes.conflictRows) ranges.append({first, last});
        ranges.append({200, 201});  // past the last row: no block
        tabs->setBlocks(ranges, &view);
        // The rendering has 40 + 5 + 40 + 1 + 40 = 126 rows, so the range starting at 200 is
        // dropped. It stands last in the list, and the indices of the blocks before it are
        // unchanged.
        QCOMPARE(tabs->blocks().size(), 2);
        QCOMPARE(tabs->blocks()[0], std::make_pair(view.lineSpan(40)->first, view.lineSpan(44)->second));
        QCOMPARE(tabs->blocks()[1], std::make_pair(view.lineSpan(85)->first, view.lineSpan(85)->second));
        QVERIFY(tabs->accessibleDescription().isEmpty());

        QList<int> copies;
        QObject::connect(tabs, &DiffCopyTabs::copyRequested, tabs, [&](int index) { copies.append(index); });
        tabs->setCopyEnabled(true);
        view.verticalScrollBar()->setValue(int(tabs->blocks()[1].first) - 100);
        const QList<DiffCopyTabs::Tab> shown = tabs->tabRects();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].index, 1);
        QCOMPARE(shown[0].rect.left(), 0.0);  // the right strip's inner edge
        // The same spot as in the left strip's test, mirrored: 4 px in from the right side and 9
        // px down.
        const QPoint inside = (shown[0].rect.topRight() + QPointF(-4, 9)).toPoint();
        const QColor accent = tabs->palette().color(QPalette::Highlight);
        // Being the only tab in view does not make its block the current one. The accent comes
        // with setCurrent, which the same pixel shows right after.
        QVERIFY(tabs->grab().toImage().pixelColor(inside).rgb() != accent.rgb());
        tabs->setCurrent(1);
        QCOMPARE(tabs->highlighted(), 1);
        QCOMPARE(tabs->grab().toImage().pixelColor(inside).rgb(), accent.rgb());
        QTest::mouseClick(tabs, Qt::LeftButton, {}, shown[0].rect.center().toPoint());
        QCOMPARE(copies, QList<int>{1});
    }

    void carriageReturnsKeepOneLinePerRow() {
        // CRLF texts keep their CRs in the rows; the view still shows one line per row, so
        // bands, fold ids and line indices land on the lines they belong to.
        const QString oldText = QStringLiteral("a\r\nb\r\nc\r\n") + QString(QChar(0x2029)) +
                                QStringLiteral(" x\ry d\r\ne") + QString(QChar(0xFDD0));
        const QString newText = QStringLiteral("a\r\nB\r\nc\r\n") + QString(QChar(0x2029)) +
                                QStringLiteral(" x\ry d\r\nE") + QString(QChar(0xFDD0));
        const SideBySideColumns columns = renderSideBySide(alignedRows(oldText, newText), std::nullopt);
        // Each row of a rendered column ends in a line feed, so counting them gives the number of
        // rows.
        const qsizetype lines = columns.right.text.count(QLatin1Char('\n'));
        QCOMPARE(lines, 5);
        auto* left = DiffTextView::makeScrollView();
        auto* right = DiffTextView::makeScrollView();
        DiffContainerView container(left, right);
        left->setColumn(columns.left);
        right->setColumn(columns.right);
        container.resize(600, 300);
        container.show();
        QVERIFY(QTest::qWaitForWindowExposed(&container));
        // Two things could break this: a separator or a CR inside a row could start a block of its
        // own, and the final line feed could open an empty sixth one.
        QCOMPARE(right->document()->blockCount(), int(lines));
        QVERIFY(right->document()->findBlockByNumber(1).text().contains(QStringLiteral("B")));
        QVERIFY(right->document()->findBlockByNumber(4).text().contains(QStringLiteral("E")));
        QList<int> asked;
        QObject::connect(right, &DiffTextView::lineDoubleClicked, right, [&](int line) { asked.append(line); });
        right->setLineDoubleClicks(true);
        const auto span = right->lineSpan(4);
        // The view has not been scrolled, so the span's middle can be used as a viewport height as
        // it is.
        QTest::mouseDClick(right->viewport(), Qt::LeftButton, {}, QPoint(30, int((span->first + span->second) / 2)));
        QCOMPARE(asked, QList<int>{4});
        DiffNavigator navigator;
        navigator.attach(right, {columns.left, columns.right});
        QCOMPARE(navigator.count(), 2);
        QCOMPARE(navigator.positions()[1], right->lineSpan(4)->first);
    }

    void oddCharactersKeepOneLinePerRow() {
        // File contents as a repository may hold them: controls, separators, frame marks, a
        // lone surrogate, a byte-order mark and a very long line, one to a row.
        const QList<QChar> odd{QChar(0),      QChar(0x0C),   QChar(0x0B),   QChar(0x85),   QChar(0xFFFC),
                               QChar(0x2028), QChar(0xFDD1), QChar(0xFEFF), QChar(0xD800), QChar(0x202E)};
        // Each odd character gets a row of its own between a numbered mark and " end", so a
        // failure names the row that broke.
        QStringList lines;
        for (qsizetype k = 0; k < odd.size(); ++k)
            lines.append(QStringLiteral("row%1 ").arg(k) + odd[k] + QStringLiteral(" end"));
        lines.append(QStringLiteral("row%1 ").arg(odd.size()) + QString(100'000, QLatin1Char('w')));
        QStringList changed = lines;
        changed.append(QStringLiteral("added"));
        const RenderedColumn column =
            renderSingleColumn(alignedRows(lines.join('\n'), changed.join('\n')), std::nullopt);
        DiffTextView& view = *DiffTextView::makeScrollView();
        std::unique_ptr<DiffTextView> owner(&view);
        view.setColumn(column);
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The long line's pieces count as the one line they hold.
        QCOMPARE(view.lineCount(), int(lines.size()) + 1);
        // The space after the number keeps "row1 " from matching row 10. The long line comes last
        // among these rows, so however it is held, the blocks before it still match their rows.
        for (int k = 0; k < int(lines.size()); ++k)
            QVERIFY2(view.document()->findBlockByNumber(k).text().contains(QStringLiteral("row%1 ").arg(k)),
                     qPrintable(QString::number(k)));
        // Read from the last block, not by number, so that it does not depend on how many blocks
        // the long line takes.
        QVERIFY(view.document()->lastBlock().text().endsWith(QStringLiteral("+ added")));
        DiffNavigator navigator;
        navigator.attach(&view, {column});
        QCOMPARE(navigator.count(), 1);
        // The added row has index 11, and its position has to come out below the whole height of
        // the long line above it.
        QCOMPARE(navigator.positions()[0], view.lineSpan(lines.size())->first);
    }

    void findBar() {
        DiffTextView& view = *DiffTextView::makeScrollView();
        std::unique_ptr<DiffTextView> owner(&view);
        view.setColumn(renderSingleColumn(alignedRows(numberedLines(0, 200), changedAt(200, {150})), std::nullopt));
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setFocus();
        QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(view.findBar() && view.findBar()->isVisible());
        // The focus moves through the event loop, so it is waited for; keys are then typed into
        // the field itself.
        QTRY_VERIFY(view.findField()->hasFocus());
        QTest::keyClicks(view.findField(), QStringLiteral("changed 150"));
        QCOMPARE(view.textCursor().selectedText(), QStringLiteral("changed 150"));
        QVERIFY(view.verticalScrollBar()->value() > 0);  // brought into view
        // Enter steps on (and wraps round to the one match); an absent text says so.
        QTest::keyClick(view.findField(), Qt::Key_Return);
        QCOMPARE(view.textCursor().selectedText(), QStringLiteral("changed 150"));
        // The letter is added to what is there, giving "changed 150x", which does not occur.
        QTest::keyClicks(view.findField(), QStringLiteral("x"));
        QVERIFY(view.findBar()->findChild<QLabel*>()->text() == QStringLiteral("Not found"));
        QTest::keyClick(view.findField(), Qt::Key_Escape);
        // Escape hides the bar and keeps it: it can still be asked for its visibility.
        QVERIFY(!view.findBar()->isVisible());
    }

    // The columns switch between short lines, lines held in pieces and lines with a CR, so
    // anything find or copy had kept from the previous column would give a wrong text or position
    // for the next one.
    void findAndCopyReadTheColumnShownNow() {
        // One view given column after column, read by find and copy each time: they read the
        // column it shows now, short lines and lines held in pieces alike.
        DiffTextView& view = *DiffTextView::makeScrollView();
        std::unique_ptr<DiffTextView> owner(&view);
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // 9,005 characters, long enough to be held in pieces, with its one findable word at the
        // far end.
        const QString longLine = QString(9000, QLatin1Char('w')) + QStringLiteral(" tail");
        struct Case {
            QString oldText, newText, needle;
        };
        const Case cases[] = {
            {QStringLiteral("alpha\nbeta"), QStringLiteral("alpha\nbetter"), QStringLiteral("better")},
            {QStringLiteral("one\n") + longLine, QStringLiteral("one\n") + longLine + QStringLiteral(" end"),
             QStringLiteral("tail end")},
            {QStringLiteral("gamma\r\nx"), QStringLiteral("gamma\r\ny"), QStringLiteral("gamma")},
            {longLine + QStringLiteral("\nz"), QStringLiteral("q\n") + longLine, QStringLiteral("+ q")},
        };
        for (const Case& c : cases) {
            const RenderedColumn column = renderSingleColumn(alignedRows(c.oldText, c.newText), std::nullopt);
            view.setColumn(column);
            // What the view shows is the column's text without its final line feed and with each
            // CR as a space. Both replacements keep offsets valid: one cuts at the end, the other
            // swaps one character for one.
            QString expected = column.text;
            expected.chop(1);
            expected.replace(QLatin1Char('\r'), QLatin1Char(' '));
            QCOMPARE(view.shownText(), expected);
            view.selectAll();
            view.copy();
            QCOMPARE(QGuiApplication::clipboard()->text(), expected);
            view.showFindBar();
            // The bar belongs to the view and outlives the change of column, so the previous
            // needle has to be cleared before the next is typed.
            view.findField()->clear();
            QTest::keyClicks(view.findField(), c.needle);
            // Offsets in the shown text and positions in the document must be the same numbers,
            // also beyond a line held in pieces. The second case tests this: its match comes after
            // more than 9,000 characters.
            QCOMPARE(view.textCursor().selectionStart(), int(expected.indexOf(c.needle)));
            QCOMPARE(view.textCursor().selectionEnd(), int(expected.indexOf(c.needle) + c.needle.size()));
        }
    }

    void aViewShowsAColumnOnlyWhenItsTextRunsAndBandsAreTheSame() {
        // The view keeps no copy of the column's text beside its document, yet tells a column
        // handed in again from one that differs only where the document shows one character as
        // another (a CR, a line or paragraph separator, a frame mark), in a long line's pieces,
        // its last line feed, its formats or its bands.
        const QString longLine = QString(5000, QLatin1Char('w'));
        // Index 1 is the space in "a b", the long line starts at 4, and the replacement character
        // is last but one, before the line feed. The cases below change the text at these places.
        const QString base = QStringLiteral("a b\n") + longLine + QStringLiteral(" c ") +
                             QChar(QChar::ReplacementCharacter) + QStringLiteral("\n");
        const auto columnOf = [](const QString& text) {
            RenderedColumn column;
            column.text = text;
            QTextCharFormat red;
            red.setForeground(Qt::red);
            column.addRun(0, 3, red);
            // The run covers the first 4,000 characters of the long line and leaves the rest
            // without a format, so the change made further in is a matter of the text alone.
            column.addRun(4, 4000, red);
            column.backgrounds.append({0, 3, LineRole::changedLine});
            return column;
        };
        const RenderedColumn shown = columnOf(base);
        DiffTextView& view = *DiffTextView::makeScrollView();
        std::unique_ptr<DiffTextView> owner(&view);
        view.setColumn(shown);
        // The text is dropped from the kept column once it is in the document. showsColumn
        // therefore has to work from the document, plus whatever is noted of characters the
        // document cannot tell apart.
        QVERIFY(view.column().text.isEmpty());
        QVERIFY(view.showsColumn(shown));
        const qsizetype farIn = 4 + 4500;  // inside the long line's second piece
        struct Case {
            const char* name;
            RenderedColumn column;
        };
        // Swaps one character and keeps the length, so the runs and bands still fit and the text
        // differs in exactly one place.
        const auto withText = [&](qsizetype at, QChar c) {
            QString text = base;
            text[at] = c;
            return columnOf(text);
        };
        QList<Case> cases{
            {"a CR for a space", withText(1, QLatin1Char('\r'))},
            {"a line separator for a space", withText(1, QChar(QChar::LineSeparator))},
            {"a paragraph separator for a space", withText(1, QChar(QChar::ParagraphSeparator))},
            {"a frame mark for the replacement character", withText(base.size() - 2, QChar(0xFDD0))},
            {"another character far into the long line", withText(farIn, QLatin1Char('v'))},
            {"no last line feed", columnOf(base.chopped(1))},
        };
        RenderedColumn otherRun = shown;
        QTextCharFormat blue;
        blue.setForeground(Qt::blue);
        // A run names its format by an index into formats, so replacing the entry recolours the
        // run while the run list and the text stay the same. The change is made in a copy and
        // leaves the shown column alone.
        otherRun.formats[otherRun.runs[1].format] = blue;
        cases.append({"another format", otherRun});
        RenderedColumn otherBand = shown;
        otherBand.backgrounds[0].role = LineRole::insertedLine;
        cases.append({"another band", otherBand});
        for (const Case& c : cases) {
            // Asked while the base column is shown. After the switch it is asked the other way
            // round, so a difference has to be noticed whichever of the two columns came first.
            QVERIFY2(!view.showsColumn(c.column), c.name);
            // Shown in turn, each is the one shown, with the text it was given.
            view.setColumn(c.column);
            QVERIFY2(view.showsColumn(c.column), c.name);
            QVERIFY2(!view.showsColumn(shown), c.name);
            // Back to the base column, so each case is compared with it and not with the case
            // before.
            view.setColumn(shown);
        }
        QVERIFY(view.showsColumn(shown));
    }

    void containerLayouts() {
        auto* left = DiffTextView::makeScrollView();
        auto* right = DiffTextView::makeScrollView();
        DiffContainerView two(left, right);
        // 614 is 300 + 14 + 300: two equal columns with the ruler between them.
        two.resize(614, 200);
        two.show();
        QVERIFY(QTest::qWaitForWindowExposed(&two));
        QCOMPARE(left->width(), right->width());
        QCOMPARE(two.ruler()->width(), 14);
        // right() of a QRect is its last pixel, x + width − 1, hence the + 1. The left column ends
        // at 299 and the ruler starts at 300; it ends at 313 and the right column starts at 314,
        // with no gap or overlap.
        QCOMPARE(two.ruler()->x(), left->geometry().right() + 1);
        QCOMPARE(right->x(), two.ruler()->geometry().right() + 1);
        QVERIFY(two.ruler()->drawsSeparatorOnBothSides);

        auto* column = DiffTextView::makeScrollView();
        DiffContainerView one(column);
        one.resize(400, 200);
        one.show();
        QVERIFY(QTest::qWaitForWindowExposed(&one));
        QCOMPARE(one.ruler()->width(), 14);
        // With a single column the ruler stands at the outer right, its last pixel at 399 of 400.
        // It then borders on text on one side only, so it does not draw a separator on both.
        QCOMPARE(one.ruler()->geometry().right(), one.width() - 1);
        QCOMPARE(column->width(), 400 - 14);
        QVERIFY(!one.ruler()->drawsSeparatorOnBothSides);
    }
};

// The class is declared in a .cpp with Q_OBJECT, so its moc output is included at the end, after
// the class and outside the namespace.
ORVEL_QTEST_OBJECT(compare_diff_widgets, TestDiffWidgets)

}  // namespace diff_widgets_test

#include "diff_widgets_test.moc"

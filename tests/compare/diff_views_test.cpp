// The one-column and side-by-side diff views as their owners drive them, offscreen, over
// columns rendered from real rows.
#include "compare/diff/DiffModel.h"
#include "compare/diff/DiffPalette.h"
#include "compare/diff/DiffRender.h"
#include "compare/ui/diff/DiffContainerView.h"
#include "compare/ui/diff/DiffCopyTabs.h"
#include "compare/ui/diff/DiffNavigator.h"
#include "compare/ui/diff/DiffOverviewRuler.h"
#include "compare/ui/diff/DiffTextView.h"
#include "compare/ui/diff/SideBySideDiffView.h"
#include "compare/ui/diff/SingleColumnDiffView.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include "support/QtestEntry.h"

namespace diff_views_test {

namespace {

QString numbered(int from, int to, const QString& prefix = QStringLiteral("line ")) {
    QStringList lines;
    for (int k = from; k < to; ++k) lines.append(prefix + QString::number(k));
    return lines.join(QLatin1Char('\n'));
}

// 300 long lines with changes at 100 and 200, so the unchanged runs fold.
const QString oldText = numbered(0, 300, QString(200, QLatin1Char('w')) + QStringLiteral(" line "));

// Lines are replaced in place, so the text keeps its 300 lines and line k still faces line k of
// the old text. An index must lie in 0 to 299, since the list is not grown. A replaced line loses
// the 200-character lead and becomes short.
QString newText(const QList<int>& changed = {100, 200}) {
    QStringList lines = oldText.split(QLatin1Char('\n'));
    for (int k : changed) lines[k] = QStringLiteral("changed ") + QString::number(k);
    return lines.join(QLatin1Char('\n'));
}

// The ids in expanded are those a previous folding of the same texts handed out, so callers fold
// once with an empty set, take an id from a click and fold again with it. This works because the
// same input is numbered the same way each time.
QList<AlignedRow> foldedRows(const QSet<int>& expanded, const QList<int>& changed = {100, 200}) {
    return foldUnchangedRows(alignedRows(oldText, newText(changed)), expanded);
}

// The point of a text in the view's viewport.
QPoint pointOf(DiffTextView& view, const QString& needle, int skip = 0) {
    // The first match counts, and skip moves on from its start. Plain text and document positions
    // agree one for one, as a block's end is one character in both. The needle must occur: indexOf
    // gives -1 otherwise, and the point would belong to some other place.
    const int at = int(view.document()->toPlainText().indexOf(needle)) + skip;
    QTextCursor cursor(view.document());
    cursor.setPosition(at);
    // The rectangle is in viewport coordinates and follows the scroll position, so the point has
    // to be taken after the scrolling is done.
    return view.cursorRect(cursor).center();
}

// Collects what the views ask for. The views do not act on a request themselves: a test reads it
// here and then hands in new content as a real owner would. In copies the flag is true for a copy
// into the right column.
struct Owner {
    QSet<int> expanded;
    QList<int> expandedCalls;
    QList<std::pair<int, bool>> copies;
};

}  // namespace

// Each slot builds its own content and views, so the order of the slots does not matter. What they
// share is the constant old text and the helpers above.
class TestDiffViews : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Drives each of the four scroll bars once by hand and lets its partner follow. An echo, where
    // the follower pushes a value back, would show up as an extra change signal even when the
    // final values agree.
    void columnsScrollTogetherWithoutEcho() {
        SideBySideContent content;
        content.columns = renderSideBySide(alignedRows(oldText, newText()), std::nullopt);
        SideBySideDiffView view(content);
        view.resize(700, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QScrollBar* lv = view.leftView()->verticalScrollBar();
        QScrollBar* rv = view.rightView()->verticalScrollBar();
        QScrollBar* lh = view.leftView()->horizontalScrollBar();
        QScrollBar* rh = view.rightView()->horizontalScrollBar();
        // The spies start after the window is exposed, so range and value changes from the first
        // layout are not counted.
        QSignalSpy lvSpy(lv, &QScrollBar::valueChanged), rvSpy(rv, &QScrollBar::valueChanged);
        QSignalSpy lhSpy(lh, &QScrollBar::valueChanged), rhSpy(rh, &QScrollBar::valueChanged);
        lv->setValue(400);
        QCOMPARE(rv->value(), 400);
        lh->setValue(120);
        QCOMPARE(rh->value(), 120);
        rv->setValue(150);
        QCOMPARE(lv->value(), 150);
        rh->setValue(30);
        QCOMPARE(lh->value(), 30);
        // The left vertical bar goes to 400 by hand and to 150 by following; the horizontal pair
        // goes to 120 and then 30. Two signals per bar is therefore the exact count. Setting a bar
        // to the value it already has emits nothing, so a third signal would mean a differing
        // value came back.
        QCOMPARE(lvSpy.size(), 2);
        QCOMPARE(rvSpy.size(), 2);
        QCOMPARE(lhSpy.size(), 2);
        QCOMPARE(rhSpy.size(), 2);
    }

    // Walks the whole round trip: a click on the fold sends its id out, the test renders the rows
    // again with that id expanded, and setContent has to tell this from a real change of the text.
    void openingAFoldKeepsTheViewportAndOtherChangesGoToTheTop() {
        Owner owner;
        SideBySideContent content;
        content.columns = renderSideBySide(foldedRows({}), std::nullopt);
        content.expandableFolds = true;
        SideBySideDiffView view(content);
        QObject::connect(&view, &SideBySideDiffView::expandFoldRequested,
                         [&](int id) { owner.expandedCalls.append(id); });
        // The window is kept low so that even the folded text has room to scroll. With no range,
        // top would be 0 and keeping the position could not be told from resetting it.
        view.resize(700, 140);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        DiffTextView& right = *view.rightView();
        // The middle fold (between the two changes), brought into view.
        const QString foldText = QStringLiteral("unchanged lines");
        const qsizetype first = right.document()->toPlainText().indexOf(foldText);
        const qsizetype middle = right.document()->toPlainText().indexOf(foldText, first + 1);
        const QTextBlock block = right.document()->findBlock(int(middle));
        // Line spans are in document coordinates, so this puts the fold's top 30 px below the
        // viewport's top. The bar clamps what it is given, which is why top is read back from it
        // afterwards.
        right.verticalScrollBar()->setValue(int(right.lineSpan(block.blockNumber())->first) - 30);
        // A sideways offset other than 0, so that keeping it in the first step and dropping it in
        // the second can be told apart.
        right.horizontalScrollBar()->setValue(10);
        const int top = right.verticalScrollBar()->value();
        QVERIFY(top > 0);
        // Back from document to viewport coordinates, 6 px into the line. If the bar took the
        // value unclamped, the click lands at about y 36.
        const int foldY = int(right.lineSpan(block.blockNumber())->first) - top + 6;
        QTest::mouseClick(right.viewport(), Qt::LeftButton, {}, QPoint(8, foldY));
        QCOMPARE(owner.expandedCalls.size(), 1);
        // Folding afresh gives the same ids, so the id from the click can be checked against rows
        // the view has not seen. It has to be a positive id of a fold row.
        const QList<AlignedRow> folded = foldedRows({});
        const int id = owner.expandedCalls[0];
        QVERIFY(std::any_of(folded.begin(), folded.end(), [&](const AlignedRow& r) {
            return r.kind == RowKind::Fold && r.foldID == id && r.foldID > 0;
        }));

        // The added lines appear at the fold, which is below the viewport's top, so an unchanged
        // scroll value still shows the same text above it.
        content.columns = renderSideBySide(foldedRows({id}), std::nullopt);
        view.setContent(content);
        QCOMPARE(right.verticalScrollBar()->value(), top);
        QCOMPARE(view.leftView()->verticalScrollBar()->value(), top);
        QCOMPARE(right.horizontalScrollBar()->value(), 10);

        // A copied change is any other change of the text: both columns return to the top.
        content.columns = renderSideBySide(foldedRows({id}, {200}), std::nullopt);
        view.setContent(content);
        QCOMPARE(right.verticalScrollBar()->value(), 0);
        QCOMPARE(view.leftView()->verticalScrollBar()->value(), 0);
        QCOMPARE(right.horizontalScrollBar()->value(), 0);
    }

    // Two views get the same clicks and differ in whether expandableFolds was set when they were
    // made. Both append to one list, so the count runs on: 1 after the first view's link, 2 after
    // the second view's fold line.
    void foldClicksInOneColumn() {
        // Made without a fold handler: the fold line is ordinary text, its link still asks the
        // handler given later.
        Owner owner;
        SingleColumnContent content;
        content.column = renderSingleColumn(foldedRows({}), std::nullopt);
        SingleColumnDiffView view(content);
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Set only once the view exists. The new content still carries it in, but the click on the
        // fold line's lead below has to stay unanswered while the link answers.
        content.expandableFolds = true;
        QObject::connect(&view, &SingleColumnDiffView::expandFoldRequested,
                         [&](int id) { owner.expandedCalls.append(id); });
        view.setContent(content);
        DiffTextView& text = *view.textView();
        // One character into the blank lead of the fold line, to the left of the link on the
        // words, so the link cannot be what is hit.
        QTest::mouseClick(text.viewport(), Qt::LeftButton, {}, pointOf(text, QStringLiteral("      \u22EF"), 1));
        QVERIFY(owner.expandedCalls.isEmpty());
        QTest::mouseMove(text.viewport(), pointOf(text, QStringLiteral("unchanged lines"), 2));
        // The cursor shape follows from the move event, so it is polled for instead of read at
        // once.
        QTRY_COMPARE(text.viewport()->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(text.viewport(), Qt::LeftButton, {}, pointOf(text, QStringLiteral("unchanged lines"), 2));
        QCOMPARE(owner.expandedCalls.size(), 1);

        // Made with one: a click anywhere on the fold line asks, and the viewport stays on
        // re-rendering.
        SingleColumnDiffView made(content);
        QObject::connect(&made, &SingleColumnDiffView::expandFoldRequested,
                         [&](int id) { owner.expandedCalls.append(id); });
        made.resize(600, 150);
        made.show();
        QVERIFY(QTest::qWaitForWindowExposed(&made));
        DiffTextView& madeText = *made.textView();
        madeText.verticalScrollBar()->setValue(40);
        QTest::mouseClick(madeText.viewport(), Qt::LeftButton, {},
                          pointOf(madeText, QStringLiteral("      \u22EF"), 1));
        QCOMPARE(owner.expandedCalls.size(), 2);
        // Index 1 is the request of the second view; index 0 came from the first one. Opening that
        // fold must not move the 40 px scroll position.
        content.column = renderSingleColumn(foldedRows({owner.expandedCalls[1]}), std::nullopt);
        made.setContent(content);
        QCOMPARE(madeText.verticalScrollBar()->value(), 40);
        content.column = renderSingleColumn(foldedRows({}, {100}), std::nullopt);
        made.setContent(content);
        QCOMPARE(madeText.verticalScrollBar()->value(), 0);
    }

    // A tab sits in the strip of the side it copies from: the right to write into the right column
    // shows tabs on the left, and the other way round. copiesChanges stands over both permissions.
    void copyTabsFollowPermissions() {
        Owner owner;
        SideBySideContent content;
        content.columns = renderSideBySide(alignedRows(numbered(0, 20), "x\n" + numbered(1, 20)), std::nullopt);
        content.canCopyIntoRight = true;
        content.copiesChanges = true;
        SideBySideDiffView view(content);
        QObject::connect(&view, &SideBySideDiffView::copyChangeRequested, [&](int index, bool intoRight) {
            owner.copies.append({index, intoRight});
        });
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        DiffCopyTabs& left = *view.container()->leftTabs();
        DiffCopyTabs& right = *view.container()->rightTabs();
        QCOMPARE(left.tabRects().size(), 1);
        QVERIFY(right.tabRects().isEmpty());
        QVERIFY(!left.isHidden());
        QVERIFY(right.isHidden());
        QCOMPARE(left.highlighted(), std::nullopt);  // no navigator, no highlight
        // Tab rectangles are in the strip's own coordinates, so their centre can be clicked on the
        // strip directly.
        QTest::mouseClick(&left, Qt::LeftButton, {}, left.tabRects()[0].rect.center().toPoint());
        QCOMPARE(owner.copies, (QList<std::pair<int, bool>>{{0, true}}));

        // Permissions and callbacks take effect with an equal text too.
        content.canCopyIntoLeft = true;
        // The columns are the same as before, so this call has to bring the right strip's tab
        // without relying on a changed text.
        view.setContent(content);
        QCOMPARE(right.tabRects().size(), 1);
        QTest::mouseClick(&right, Qt::LeftButton, {}, right.tabRects()[0].rect.center().toPoint());
        // Both strips number the same list of changes, so the index is 0 again and only the
        // direction differs.
        QCOMPARE(owner.copies.last(), (std::pair<int, bool>{0, false}));
        content.copiesChanges = false;
        // Both permissions are still true here, so it is copiesChanges alone that takes the tabs
        // away.
        view.setContent(content);
        QVERIFY(left.tabRects().isEmpty());
        QVERIFY(right.tabRects().isEmpty());
    }

    // Content is compared by value: the second rendering is a new object with equal text, and
    // handing it in must leave the document, scroll position, ruler, navigator and tabs as they
    // are.
    void anEqualTextChangesNothing() {
        DiffNavigator navigator;
        SideBySideContent content;
        content.columns = renderSideBySide(alignedRows(oldText, newText()), std::nullopt);
        content.navigator = &navigator;
        SideBySideDiffView view(content);
        view.resize(700, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(navigator.count(), 2);
        navigator.select(1);
        const int top = view.rightView()->verticalScrollBar()->value();
        const auto marks = view.container()->ruler()->marks().size();
        // The spies are made after the selection, so what they count can only come from
        // setContent. Even a pure format change of the document would be counted.
        QSignalSpy relayout(view.rightView()->document(), &QTextDocument::contentsChanged);
        QSignalSpy currents(&navigator, &DiffNavigator::currentChanged);
        content.columns = renderSideBySide(alignedRows(oldText, newText()), std::nullopt);
        view.setContent(content);
        QCOMPARE(relayout.size(), 0);
        QCOMPARE(currents.size(), 0);
        QCOMPARE(view.rightView()->verticalScrollBar()->value(), top);
        QCOMPARE(view.container()->ruler()->marks().size(), marks);
        QCOMPARE(navigator.current(), 1);
        QCOMPARE(view.container()->leftTabs()->highlighted(), 1);

        SingleColumnContent single;
        single.column = renderSingleColumn(alignedRows(oldText, newText()), std::nullopt);
        SingleColumnDiffView one(single);
        QSignalSpy oneRelayout(one.textView()->document(), &QTextDocument::contentsChanged);
        single.column = renderSingleColumn(alignedRows(oldText, newText()), std::nullopt);
        one.setContent(single);
        QCOMPARE(oneRelayout.size(), 0);
    }

    void otherLinksAreOrdinaryClicks() {
        RenderedColumn column;
        // The address starts after the four characters of "see " and is 8 + 7 + 8 = 23 long, which
        // gives the run its start 4 and length 23.
        column.text = QStringLiteral("see https://example.invalid here\n");
        QTextCharFormat link;
        link.setAnchor(true);
        link.setAnchorHref(QStringLiteral("https://example.invalid"));
        column.addRun(4, 23, link);
        Owner owner;
        SingleColumnContent content;
        content.column = column;
        content.expandableFolds = true;
        SingleColumnDiffView view(content);
        QObject::connect(&view, &SingleColumnDiffView::expandFoldRequested,
                         [&](int id) { owner.expandedCalls.append(id); });
        view.resize(500, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        DiffTextView& text = *view.textView();
        QCOMPARE(text.anchorAt(pointOf(text, QStringLiteral("example"))), QStringLiteral("https://example.invalid"));
        QTest::mouseClick(text.viewport(), Qt::LeftButton, {}, pointOf(text, QStringLiteral("example"), 1));
        QVERIFY(owner.expandedCalls.isEmpty());
        // "example" begins at 4 + 8 = 12 and the click goes one character further, so the caret
        // lands at 13. The click was thus handled as an ordinary one in the text.
        QCOMPARE(text.textCursor().position(), 13);
    }

    void aLongLineIsLaidOutAsItIsShown() {
        // A minified file's one line on each side, a word changed in its middle: the view paints
        // its top (the band over the changed line) before the rest of the text is laid out, and
        // the ruler and the navigator find the places once it is.
        QString oldLine;
        while (oldLine.size() < 600'000) oldLine += QStringLiteral("var a=b+c;function(x){return x}");
        QString newLine = oldLine;
        // Seven characters are replaced by seven, so both lines keep the same length.
        newLine.replace(oldLine.size() / 2, 7, QStringLiteral("CHANGED"));
        DiffNavigator navigator;
        SingleColumnContent content;
        content.column = renderSingleColumn(alignedRows(oldLine, newLine), std::nullopt);
        content.navigator = &navigator;
        // Guards the fixture: a text below this length would not exercise the delayed layout.
        QVERIFY(content.column.text.size() > DiffTextView::kEagerLayoutLength);
        SingleColumnDiffView view(content);
        view.resize(700, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        DiffTextView& text = *view.textView();
        const QImage first = text.viewport()->grab().toImage();
        // Checked right after the grab, with no event handled in between, so the picture was taken
        // while part of the text had no layout yet.
        QVERIFY(!text.laidOutWhole());
        QCOMPARE(navigator.count(), 1);
        const QColor band = DiffPalette::line(LineRole::changedLine, DiffPalette::currentAppearance());
        const QColor base = text.viewport()->palette().color(text.viewport()->backgroundRole());
        // Block rectangles are in document coordinates. They serve as viewport coordinates here
        // because nothing has been scrolled.
        const int rowMiddle =
            int(text.document()->documentLayout()->blockBoundingRect(text.document()->begin()).center().y());
        // In the margin left of the text, where no glyph is.
        const QColor painted = first.pixelColor(QPoint(1, rowMiddle) * first.devicePixelRatio());
        // The band is translucent, so the expected red is band × alpha + base × (1 − alpha). A red
        // of 200 at alpha 0.5 over 255 gives 100 + 127.5, cut to 227. The 2 levels of slack absorb
        // rounding in the painting.
        QVERIFY2(painted != base && std::abs(painted.red() - int(band.redF() * band.alphaF() * 255 +
                                                                 base.red() * (1 - band.alphaF()))) <= 2,
                 qPrintable(painted.name()));

        DiffOverviewRuler& ruler = *view.container()->ruler();
        // The rest of the layout runs from the event loop, so it has to be waited for, with a
        // generous limit. The marks get a wait of their own, as they need not be ready in the same
        // turn.
        QTRY_VERIFY_WITH_TIMEOUT(text.laidOutWhole(), 60000);
        QTRY_VERIFY(!ruler.marks().isEmpty());
        QCOMPARE(navigator.positions().size(), 1);
        QCOMPARE(navigator.positions()[0], text.lineSpan(0)->first);
        QCOMPARE(ruler.viewportBox()->top(), 0.0);
        // A box shorter than the ruler means the ruler knows a document taller than the viewport,
        // not just the part laid out first.
        QVERIFY(ruler.viewportBox()->height() < ruler.height());
    }
};

ORVEL_QTEST_OBJECT(compare_diff_views, TestDiffViews)

}  // namespace diff_views_test

#include "diff_views_test.moc"

// The merge window's three panes, offscreen, over panes rendered from a conflict file read back
// from disk: shared vertical scrolling, scrolling to a conflict, tabs, double clicks, layout.
#include "compare/merge/MergeDocument.h"
#include "compare/merge/MergeRender.h"
#include "compare/ui/diff/DiffCopyTabs.h"
#include "compare/ui/diff/DiffNavigator.h"
#include "compare/ui/diff/DiffTextView.h"
#include "compare/ui/merge/ThreeWayMergeView.h"

#include <QFile>
#include <QFrame>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include "support/QtestEntry.h"

namespace merge_panes_test {

namespace {

// The range is half open: 80 to 150 gives seventy lines. Every line whose number divides by 7 is
// much wider, which gives the panes something to scroll sideways. Each line ends with a line feed,
// so the pieces can simply be joined.
QString commonLines(int from, int to) {
    QString text;
    for (int k = from; k < to; ++k)
        text +=
            QStringLiteral("common %1 ").arg(k) + QString(k % 7 == 0 ? 180 : 10, QLatin1Char('w')) + QLatin1Char('\n');
    return text;
}

// Both sides must end with a line feed, otherwise the next marker would not start on its own line
// and would not be read as one.
QString conflictText(const QString& ours, const QString& theirs) {
    return QStringLiteral("<<<<<<< HEAD\n") + ours + QStringLiteral("=======\n") + theirs +
           QStringLiteral(">>>>>>> feature\n");
}

// Four conflicts: one on the first line, one in the middle, and two back to back near the end.
QString conflictFile() {
    // The long runs of common lines keep the middle conflict far from the others, so it can be
    // alone in sight. Only three lines follow the last conflict, so a scroll to it is stopped by
    // the end of the text.
    return conflictText(QStringLiteral("ours top\n"), QStringLiteral("theirs top\ntheirs top 2\n")) +
           commonLines(0, 80) + conflictText(QStringLiteral("ours mid\n"), QStringLiteral("theirs mid\n")) +
           commonLines(80, 150) + conflictText(QStringLiteral("ours a\nours a2\n"), QStringLiteral("theirs a\n")) +
           conflictText(QStringLiteral("ours b\n"), QStringLiteral("theirs b\n")) + commonLines(150, 153);
}

struct Fixture {
    MergeDocument document;
    MergeRendering rendering;
};

// The resolutions are keyed by conflict index, counted from 0; without any, all four conflicts
// stay open. The temporary directory goes when this returns, which is fine because the document
// and its rendering no longer need the file.
Fixture readFixture(const QString& text, const QHash<int, MergeResolution>& resolutions = {}) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("conflicted.txt"));
    QFile out(path);
    // Opened without text mode, so the line feeds reach the disk unchanged on every platform.
    if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0) qFatal("cannot write the fixture");
    // Closing flushes the buffered text; reading before that could find a short or empty file.
    out.close();
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) qFatal("cannot read the fixture");
    const auto document = MergeDocument::parse(QString::fromUtf8(in.readAll()));
    if (!document) qFatal("the fixture has no conflict");
    return {*document, renderMergeConflicts(document->segments, document->conflicts, resolutions, std::nullopt,
                                            DiffPalette::Appearance::light)};
}

// Conflict indices in the order the view reported them, so a repeated or misplaced request shows
// up in the comparison.
struct Calls {
    QList<int> ours, theirs, edits;
};

// The view only asks for changes and the test applies none, so the recorded index is the whole
// effect of a click.
void wire(ThreeWayMergeView& view, Calls& calls) {
    QObject::connect(&view, &ThreeWayMergeView::useOursRequested, [&calls](int i) { calls.ours.append(i); });
    QObject::connect(&view, &ThreeWayMergeView::useTheirsRequested, [&calls](int i) { calls.theirs.append(i); });
    QObject::connect(&view, &ThreeWayMergeView::editRequested, [&calls](int i) { calls.edits.append(i); });
}

// The conflict rows must come from the same rendering as the columns, since they are line numbers
// into those texts. The token is a scroll request: a new value asks for the current conflict to be
// brought into sight, the same value asks for nothing.
void show(ThreeWayMergeView& view, const MergeRendering& r, int current, int token) {
    view.setContent(r.left, r.middle, r.right, r.conflictRows, current, token);
}

int vertical(DiffTextView* pane) { return pane->verticalScrollBar()->value(); }

// The top of a line in the pane's viewport.
QPoint pointOfLine(DiffTextView* pane, int line) {
    // Line spans are measured from the top of the text, so the scroll position is taken off to
    // reach viewport coordinates: a line at 1200 with the pane scrolled to 1100 gives y = 103. The
    // extra 3 puts the point inside the line, not on its edge. The line has to be scrolled into
    // sight before the point can be clicked.
    const auto span = pane->lineSpan(line);
    if (!span) qFatal("no line %d", line);
    return QPoint(30, int(span->first - pane->scrollTop()) + 3);
}

void settle() {
    // The deferred scroll runs on the next turn of the event loop.
    QCoreApplication::processEvents();
    // The second pass picks up events that were posted while the first one ran.
    QCoreApplication::processEvents();
}

}  // namespace

class TestMergePanes : public QObject {
    Q_OBJECT

private:
    // Built once and shared by all the tests, so a test that needs other content copies it first,
    // as identicalTextsKeepPositionAndSelection does.
    Fixture fixture = readFixture(conflictFile());

    // The size is fixed before showing because scroll ranges and visible rows depend on it.
    // Settling before the return runs the first, deferred scroll; left pending, it could move the
    // panes after a test has set its own position.
    std::unique_ptr<ThreeWayMergeView> shownView(int current = 0, int token = 0) {
        auto view = std::make_unique<ThreeWayMergeView>();
        view->resize(900, 300);
        show(*view, fixture.rendering, current, token);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get())) qFatal("not exposed");
        settle();
        return view;
    }

private Q_SLOTS:
    void fixtureHasFourConflicts() {
        QCOMPARE(fixture.document.conflicts.size(), 4);
        QCOMPARE(fixture.rendering.conflictRows.size(), 4);
        // The last two conflicts stand back to back.
        QCOMPARE(fixture.rendering.conflictRows[3].first, fixture.rendering.conflictRows[2].second + 1);
    }

    void panesShareOnlyTheVerticalPosition() {
        auto view = shownView();
        const auto& panes = view->panes();
        // A scroll bar clamps to its range, so the 60 set below only sticks when every pane has
        // more room than that.
        for (DiffTextView* pane : panes) QVERIFY(pane->horizontalScrollBar()->maximum() > 60);
        panes[2]->horizontalScrollBar()->setValue(60);
        QCOMPARE(panes[0]->horizontalScrollBar()->value(), 0);
        QCOMPARE(panes[1]->horizontalScrollBar()->value(), 0);
        // Each pane takes a turn as the one being moved, at 100, 170 and 240. The values differ so
        // that every turn is an actual change; setting the value a bar already has signals
        // nothing.
        for (size_t moved = 0; moved < panes.size(); ++moved) {
            const int y = 100 + int(moved) * 70;
            panes[moved]->verticalScrollBar()->setValue(y);
            for (DiffTextView* pane : panes) QCOMPARE(vertical(pane), y);
            QCOMPARE(panes[0]->horizontalScrollBar()->value(), 0);
            QCOMPARE(panes[1]->horizontalScrollBar()->value(), 0);
            QCOMPARE(panes[2]->horizontalScrollBar()->value(), 60);
        }
        // A wheel turn over the middle pane moves all three.
        const int before = vertical(panes[0]);
        // An angle delta of -120 is one wheel notch downwards. The pixel delta stays empty, as
        // with an ordinary mouse.
        QWheelEvent wheel(QPointF(50, 50), panes[1]->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // Scroll areas receive wheel input through their viewport, so the event is sent there and
        // not to the pane.
        QCoreApplication::sendEvent(panes[1]->viewport(), &wheel);
        QVERIFY(vertical(panes[1]) > before);
        QCOMPARE(vertical(panes[0]), vertical(panes[1]));
        QCOMPARE(vertical(panes[2]), vertical(panes[1]));
        QCOMPARE(panes[2]->horizontalScrollBar()->value(), 60);
    }

    // A conflict counts as in sight when its first line lies from 20 below the top to 60 above the
    // bottom, both included, and then nothing moves. Otherwise the line goes to 40 below the top,
    // clamped to the scroll range. With the line at 1500 and 280 visible, positions 1280 to 1480
    // stay, while 1279 and 1481 both go to 1460.
    void scrollRequestsBringTheFirstLineToFortyBelowTheTop() {
        auto view = shownView();
        DiffTextView* left = view->panes()[0];
        const int visible = left->viewport()->height();
        const int maximum = left->verticalScrollBar()->maximum();
        // The cases need a visible height with room for the band and a range long enough for the
        // far positions, so a changed fixture or font fails here first and not in a puzzling case.
        QVERIFY(visible > 100);
        QVERIFY(maximum > 1000);
        const auto& rows = fixture.rendering.conflictRows;
        // Scroll bars hold whole numbers while line spans are fractional, so the top is rounded
        // before it is compared.
        const auto lineTop = [&](int conflict) {
            return int(std::lround(left->lineSpan(rows[conflict].first)->first));
        };
        const int mid = lineTop(1);
        struct Case {
            const char* name;
            int conflict;
            int from;
            int expected;
        };
        // The pairs around each edge of the band differ by a single unit, which pins down that the
        // edges themselves count as in sight. An index without a row, 4 or -1, leaves the position
        // alone.
        const QList<Case> cases{
            {"in sight, 20 below the top", 1, mid - 20, mid - 20},
            {"in sight, 60 above the bottom", 1, mid + 60 - visible, mid + 60 - visible},
            {"just above the band", 1, mid - 19, mid - 40},
            {"just below the band", 1, mid + 59 - visible, mid - 40},
            {"far below", 1, 0, mid - 40},
            {"far above", 1, maximum, mid - 40},
            {"first line: the top", 0, 400, 0},
            {"last conflict: the end", 3, 0, maximum},
            {"out of range", 4, 123, 123},
            {"negative", -1, 123, 123},
        };
        for (const Case& c : cases) {
            left->verticalScrollBar()->setValue(c.from);
            // Shows that the start was not clamped; a clamped start would test another position
            // than the case names.
            QCOMPARE(vertical(left), c.from);
            // Unlike a scroll asked for by a token, this call takes effect at once, so no settling
            // is needed before the checks.
            view->scrollToConflict(c.conflict, rows);
            QVERIFY2(vertical(left) == c.expected, c.name);
            QVERIFY2(vertical(view->panes()[1]) == c.expected && vertical(view->panes()[2]) == c.expected, c.name);
        }
        // The last conflict's line lies well over 40 below the top at the end.
        QVERIFY(lineTop(3) - maximum > 40);
    }

    // The steps build on each other: every call is compared with the current conflict and token
    // left by the one before, so their order matters.
    void scrollTokenAndCurrent() {
        // The first update scrolls to the current conflict.
        auto view = shownView(1, 0);
        DiffTextView* left = view->panes()[0];
        const auto& r = fixture.rendering;
        const int mid = int(std::lround(left->lineSpan(r.conflictRows[1].first)->first));
        QCOMPARE(vertical(left), mid - 40);
        QCOMPARE(view->scrollToken(), 0);
        QCOMPARE(view->leftTabs()->highlighted(), std::optional<int>(1));

        // Current alone: the highlighted tab moves, nothing scrolls.
        left->verticalScrollBar()->setValue(0);
        // Only the current conflict changes, from 1 to 3. The panes were put at the top first, so
        // an unwanted scroll would be seen.
        show(*view, r, 3, 0);
        settle();
        QCOMPARE(vertical(left), 0);
        QCOMPARE(view->leftTabs()->highlighted(), std::optional<int>(3));
        QCOMPARE(view->rightTabs()->highlighted(), std::optional<int>(3));

        // The token alone: scrolls to the current conflict again.
        show(*view, r, 3, 1);
        // Still at the top straight after the call, because the scroll waits for the next turn of
        // the event loop.
        QCOMPARE(vertical(left), 0);
        settle();
        // Conflict 3 lies too near the end to be placed 40 below the top, so the panes stop at
        // their maximum.
        QCOMPARE(vertical(left), left->verticalScrollBar()->maximum());

        // A raised token with the conflict already in sight moves nothing.
        const int inSight = mid - 100;
        left->verticalScrollBar()->setValue(inSight);
        show(*view, r, 1, 2);
        settle();
        QCOMPARE(vertical(left), inSight);
        // The same token again asks for nothing.
        left->verticalScrollBar()->setValue(0);
        show(*view, r, 1, 2);
        settle();
        QCOMPARE(vertical(left), 0);
    }

    // The first content queues a deferred scroll and the view is destroyed before the event loop
    // turns. Settling then gives the queued call its chance to run, and it must not touch the
    // panes that are gone.
    void aScrollPendingWhenThePanesGoDoesNothing() {
        auto view = std::make_unique<ThreeWayMergeView>();
        Calls calls;
        wire(*view, calls);
        show(*view, fixture.rendering, 2, 0);
        view.reset();
        settle();
        QVERIFY(calls.edits.isEmpty());
    }

    // New content with the same texts may repaint backgrounds but must not set the texts again,
    // because that would lose the selection and the scroll position.
    void identicalTextsKeepPositionAndSelection() {
        auto view = shownView();
        const auto& panes = view->panes();
        // Selecting scrolls to the selection, so the panes are scrolled afterwards.
        QTextCursor selection(panes[1]->document());
        selection.setPosition(20);
        selection.setPosition(45, QTextCursor::KeepAnchor);
        panes[1]->setTextCursor(selection);
        panes[0]->verticalScrollBar()->setValue(300);
        panes[0]->horizontalScrollBar()->setValue(40);
        QTextDocument* documents[3] = {panes[0]->document(), panes[1]->document(), panes[2]->document()};
        // A document's revision rises with each edit, so an equal number afterwards shows that the
        // text was left alone, not replaced by the same text.
        const int revisions[3] = {documents[0]->revision(), documents[1]->revision(), documents[2]->revision()};

        // A copy that differs from the shown rendering in its backgrounds alone, with the current
        // conflict and token unchanged.
        MergeRendering repainted = fixture.rendering;
        repainted.middle.backgrounds.removeFirst();
        repainted.left.backgrounds.clear();
        show(*view, repainted, 0, 0);
        settle();
        QCOMPARE(panes[1]->textCursor().selectionStart(), 20);
        QCOMPARE(panes[1]->textCursor().selectionEnd(), 45);
        for (int i = 0; i < 3; ++i) QCOMPARE(documents[i]->revision(), revisions[i]);
        QCOMPARE(vertical(panes[0]), 300);
        QCOMPARE(panes[0]->horizontalScrollBar()->value(), 40);
        QCOMPARE(panes[0]->lineBackgrounds(), repainted.left.backgrounds);
        QCOMPARE(panes[1]->lineBackgrounds(), repainted.middle.backgrounds);

        // A resolved conflict changes the texts; the panes keep the left pane's position.
        const Fixture resolved = readFixture(conflictFile(), {{1, MergeResolution{MergeResolution::Kind::Theirs, {}}}});
        QVERIFY(resolved.rendering.middle.text != fixture.rendering.middle.text);
        show(*view, resolved.rendering, 0, 0);
        settle();
        QVERIFY(panes[1]->showsColumn(resolved.rendering.middle));
        for (DiffTextView* pane : panes) QCOMPARE(vertical(pane), 300);
        // This test set 40 on the left pane alone, so a pane with replaced text takes over the
        // left pane's horizontal position as well as the vertical one.
        QCOMPARE(panes[1]->horizontalScrollBar()->value(), 40);
    }

    void doubleClicksOnTheResultAskToEdit() {
        auto view = shownView();
        Calls calls;
        wire(*view, calls);
        DiffTextView* middle = view->panes()[1];
        const auto& rows = fixture.rendering.conflictRows;
        // At least one conflict must cover several lines, otherwise its first and last line would
        // be the same row and the cases would prove less.
        QVERIFY(rows[1].second > rows[1].first || rows[2].second > rows[2].first);
        struct Case {
            const char* name;
            int line;
            QList<int> edits;
        };
        // Both ends of a conflict answer with its index and the lines just outside give nothing.
        // Between the third and fourth conflict there is no outside line, so one step down goes
        // straight from 2 to 3.
        const QList<Case> cases{
            {"first line of the middle conflict", rows[1].first, {1}},
            {"last line of the middle conflict", rows[1].second, {1}},
            {"below the middle conflict", rows[1].second + 1, {}},
            {"above the middle conflict", rows[1].first - 1, {}},
            {"last line of the third, the next starts below", rows[2].second, {2}},
            {"below the third: the fourth's first line", rows[2].second + 1, {3}},
            {"below the fourth", rows[3].second + 1, {}},
        };
        for (const Case& c : cases) {
            calls.edits.clear();
            // The rows passed here serve the scroll only: a made-up list with one single-line
            // range brings any line into sight as index 0. The view keeps its own conflict rows,
            // so the double click still reports the actual index.
            view->scrollToConflict(0, {{c.line, c.line}});
            QTest::mouseDClick(middle->viewport(), Qt::LeftButton, Qt::NoModifier, pointOfLine(middle, c.line));
            QVERIFY2(calls.edits == c.edits, c.name);
        }
        // Only the result pane asks.
        calls.edits.clear();
        QTest::mouseDClick(view->panes()[0]->viewport(), Qt::LeftButton, Qt::NoModifier,
                           pointOfLine(view->panes()[0], rows[1].first));
        QVERIFY(calls.edits.isEmpty());
    }

    // A click on a strip's tab must send that strip's signal once with the conflict's index and
    // leave the other side's list untouched.
    void tabsTakeOneSide() {
        auto view = shownView();
        Calls calls;
        wire(*view, calls);
        QCOMPARE(view->leftTabs()->toolTipText(), QStringLiteral("Use yours for this conflict"));
        QCOMPARE(view->rightTabs()->toolTipText(), QStringLiteral("Use theirs for this conflict"));
        // The first conflict is in sight at the top.
        for (DiffCopyTabs* strip : {view->leftTabs(), view->rightTabs()}) {
            const auto tabs = strip->tabRects();
            QVERIFY(!tabs.isEmpty());
            QCOMPARE(tabs.first().index, 0);
            QVERIFY(strip->isVisible());
            QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, tabs.first().rect.center().toPoint());
        }
        QCOMPARE(calls.ours, QList<int>{0});
        QCOMPARE(calls.theirs, QList<int>{0});
        // The tabs lie at the inner edges: the right edge of the left pane, the left of the right.
        const QRect leftStrip = view->leftTabs()->geometry();
        const QRect rightStrip = view->rightTabs()->geometry();
        QVERIFY(view->panes()[0]->geometry().contains(leftStrip));
        QVERIFY(view->panes()[2]->geometry().contains(rightStrip));
        // For a QRectF the right edge is x plus width, so a tab touching the border equals the
        // strip's width exactly, without the off-by-one of QRect.
        QCOMPARE(view->leftTabs()->tabRects().first().rect.right(), qreal(leftStrip.width()));
        QCOMPARE(view->rightTabs()->tabRects().first().rect.left(), 0.0);

        // The middle conflict's tab once it is scrolled into sight.
        view->scrollToConflict(1, fixture.rendering.conflictRows);
        const auto tabs = view->rightTabs()->tabRects();
        // With 80 and 70 common lines around it, the middle conflict is the only one in this short
        // pane, so a single tab is expected and its index must be 1, not its place in the list.
        QCOMPARE(tabs.size(), 1);
        QCOMPARE(tabs.first().index, 1);
        QTest::mouseClick(view->rightTabs(), Qt::LeftButton, Qt::NoModifier, tabs.first().rect.center().toPoint());
        QCOMPARE(calls.theirs, (QList<int>{0, 1}));
        QCOMPARE(calls.ours, QList<int>{0});
    }

    // Conflict rows are line numbers that the one-line right pane does not have. If its strip
    // measured there, it could not place the later conflicts; equal blocks on both strips show
    // that the left pane is used for both.
    void bothStripsMeasureInTheLeftPane() {
        ThreeWayMergeView view;
        view.resize(900, 300);
        const MergeRendering& r = fixture.rendering;
        // A right pane with one line: its strip still places every conflict by the left pane.
        RenderedColumn oneLine;
        oneLine.text = QStringLiteral("x\n");
        view.setContent(r.left, r.middle, oneLine, r.conflictRows, 0, 0);
        QCOMPARE(view.rightTabs()->blocks().size(), 4);
        QCOMPARE(view.rightTabs()->blocks(), view.leftTabs()->blocks());
        QCOMPARE(view.leftTabs()->blocks()[1].first, view.panes()[0]->lineSpan(r.conflictRows[1].first)->first);
    }

    void noConflictsNoTabsNoEditsNoScroll() {
        auto view = shownView();
        Calls calls;
        wire(*view, calls);
        const MergeRendering& r = fixture.rendering;
        // The token jumps to 5, which would normally ask for a scroll, but the current index 0 has
        // no row to go to.
        view->setContent(r.left, r.middle, r.right, {}, 0, 5);
        settle();
        DiffTextView* left = view->panes()[0];
        QCOMPARE(vertical(left), 0);
        // A position away from the top, so that a scroll to the start of the text would not go
        // unnoticed.
        left->verticalScrollBar()->setValue(250);
        for (DiffCopyTabs* strip : {view->leftTabs(), view->rightTabs()}) {
            QVERIFY(strip->blocks().isEmpty());
            QVERIFY(strip->tabRects().isEmpty());
            QVERIFY(!strip->isVisible());
        }
        view->scrollToConflict(0, {});
        QCOMPARE(vertical(left), 250);
        DiffTextView* middle = view->panes()[1];
        QTest::mouseDClick(middle->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
        QVERIFY(calls.edits.isEmpty());
    }

    void layoutByHand() {
        ThreeWayMergeView view;
        QCOMPARE(view.sizeHint(), QSize(900, 400));
        // 302 is three panes of 100 and two dividers of 1, so nothing is left over to round: the
        // panes start at 0, 101 and 202, the dividers at 100 and 201.
        view.resize(302, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        MergePanesView* panes = view.panesView();
        QCOMPARE(panes->size(), QSize(302, 200));
        const int xs[3] = {0, 101, 202};
        for (int i = 0; i < 3; ++i) QCOMPARE(view.panes()[size_t(i)]->geometry(), QRect(xs[i], 0, 100, 200));
        QCOMPARE(panes->dividers()[0]->geometry(), QRect(100, 0, 1, 200));
        QCOMPARE(panes->dividers()[1]->geometry(), QRect(201, 0, 1, 200));
        // Strips lie over the panes, above the dividers.
        const QObjectList children = panes->children();
        // Qt paints later siblings over earlier ones, so a higher place in the child list means
        // lying on top. Creating the strips before the dividers would break this.
        QVERIFY(children.indexOf(view.leftTabs()) > children.indexOf(panes->dividers()[1]));
        QVERIFY(children.indexOf(view.rightTabs()) > children.indexOf(panes->dividers()[1]));
    }
};

ORVEL_QTEST_OBJECT(compare_merge_panes, TestMergePanes)

}  // namespace merge_panes_test

#include "merge_panes_test.moc"

/*
 * Shows three columns of rendered text side by side, keeps their vertical scrolling in step and
 * turns clicks on tabs or conflict rows into requests carrying a conflict's index. New content
 * enters through setContent, which replaces just the columns that differ, realigns the rows and
 * hands the conflict ranges to both tab strips. The left pane is the reference for positions: a
 * jump to a conflict moves its bar, and sync passes that on to the other two.
 */
#include "compare/ui/merge/ThreeWayMergeView.h"

#include "compare/ui/diff/DiffCopyTabs.h"
#include "compare/ui/diff/DiffTextView.h"
#include "compare/ui/diff/DiffViewSteps.h"
#include "widgets/ui/Divider.h"

#include <QFrame>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <cmath>

MergePanesView::MergePanesView(const std::array<DiffTextView*, 3>& panes, DiffCopyTabs* leftTabs,
                               DiffCopyTabs* rightTabs, QWidget* parent)
    : QWidget(parent), m_panes(panes), m_leftTabs(leftTabs), m_rightTabs(rightTabs) {
    // Later children lie on top: panes, dividers, then the strips.
    for (DiffTextView* pane : m_panes) pane->setParent(this);
    for (QFrame*& divider : m_dividers) {
        divider = new Divider(Qt::Vertical, this);
    }
    m_leftTabs->setParent(this);
    m_rightTabs->setParent(this);
    m_leftTabs->raise();
    m_rightTabs->raise();
}

void MergePanesView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Two pixels go to the dividers and the rest is split in whole pixels: a width of 1000 gives
    // panes of 332 at 0, 333 and 666, dividers at 332 and 665, and 2 unused pixels at the right.
    const int w = std::max(0, (width() - 2) / 3);
    const int h = height();
    for (int i = 0; i < 3; ++i) m_panes[size_t(i)]->setGeometry(i * (w + 1), 0, w, h);
    m_dividers[0]->setGeometry(w, 0, 1, h);
    m_dividers[1]->setGeometry(2 * w + 1, 0, 1, h);
    // Each strip follows its pane's text area by itself; the tabs sit at the inner edges.
}

ThreeWayMergeView::ThreeWayMergeView(QWidget* parent) : QWidget(parent) {
    for (DiffTextView*& pane : m_panes) pane = DiffTextView::makeScrollView();
    m_leftTabs = new DiffCopyTabs(DiffCopyTabs::Side::left, m_panes[0]);
    m_rightTabs = new DiffCopyTabs(DiffCopyTabs::Side::right, m_panes[2]);
    m_panesView = new MergePanesView(m_panes, m_leftTabs, m_rightTabs);
    diff_view_steps::fill(this, m_panesView);
    for (DiffTextView* pane : m_panes)
        connect(pane->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, pane] { sync(pane); });
    m_leftTabs->setCurrent(m_current);
    m_rightTabs->setCurrent(m_current);
    m_leftTabs->setHint(QStringLiteral("Use yours for this conflict"));
    m_rightTabs->setHint(QStringLiteral("Use theirs for this conflict"));
    m_leftTabs->setCopyEnabled(true);
    m_rightTabs->setCopyEnabled(true);
    connect(m_leftTabs, &DiffCopyTabs::copyRequested, this, &ThreeWayMergeView::useOursRequested);
    connect(m_rightTabs, &DiffCopyTabs::copyRequested, this, &ThreeWayMergeView::useTheirsRequested);
    m_panes[1]->setLineDoubleClicks(true);
    connect(m_panes[1], &DiffTextView::lineDoubleClicked, this, &ThreeWayMergeView::doubleClicked);
}

void ThreeWayMergeView::setContent(const RenderedColumn& left, const RenderedColumn& middle,
                                   const RenderedColumn& right, const QList<std::pair<int, int>>& conflictRows,
                                   int current, int scrollToken) {
    // The exchange yields false on the first call and true afterwards, so offsets are restored
    // only once something has been shown.
    update(left, middle, right, conflictRows, current, scrollToken, std::exchange(m_shown, true));
}

void ThreeWayMergeView::update(const RenderedColumn& left, const RenderedColumn& middle, const RenderedColumn& right,
                               const QList<std::pair<int, int>>& conflictRows, int current, int scrollToken,
                               bool keepScroll) {
    // Read before the loop, which may replace the left pane's own text.
    const QPoint origin(m_panes[0]->horizontalScrollBar()->value(), m_panes[0]->verticalScrollBar()->value());
    const std::array<const RenderedColumn*, 3> sides{&left, &middle, &right};
    for (size_t i = 0; i < m_panes.size(); ++i) {
        DiffTextView* pane = m_panes[i];
        pane->setLineBackgrounds(sides[i]->backgrounds);
        // With the backgrounds set, an equal column means the same text and formats.
        if (pane->showsColumn(*sides[i])) continue;
        pane->setColumn(*sides[i]);
        if (keepScroll) {
            pane->horizontalScrollBar()->setValue(origin.x());
            pane->verticalScrollBar()->setValue(origin.y());
        }
    }
    // Must follow the loop, since it works on the texts now in place, and precede setBlocks, which
    // measures rows in the left pane for both strips.
    DiffTextView::alignRows({m_panes[0], m_panes[1], m_panes[2]});
    m_current = current;
    m_leftTabs->setCurrent(current);
    m_rightTabs->setCurrent(current);
    m_conflictRows = conflictRows;
    QList<std::pair<qsizetype, qsizetype>> ranges;
    ranges.reserve(conflictRows.size());
    for (const auto& [first, last] : conflictRows) ranges.append({first, last});
    // Both strips measure in the left pane: the panes are aligned row for row.
    m_leftTabs->setBlocks(ranges, m_panes[0]);
    m_rightTabs->setBlocks(ranges, m_panes[0]);
    // The token starts at -1, so a first call with 0 already scrolls. The lambda holds copies of
    // the index and rows, so a later update cannot change them, and `this` as context drops the
    // call if the view is destroyed first.
    if (scrollToken != m_scrollToken) {
        m_scrollToken = scrollToken;
        // After this turn, so that the new text is laid out and the panes have their size.
        QTimer::singleShot(0, this, [this, current, conflictRows] { scrollToConflict(current, conflictRows); });
    }
}

void ThreeWayMergeView::sync(DiffTextView* moved) {
    // setValue emits valueChanged at once and re-enters here. Without the flag, a pane with a
    // shorter range would clamp the value and push it back onto the pane being scrolled.
    if (m_syncing) return;
    m_syncing = true;
    const int y = moved->verticalScrollBar()->value();
    for (DiffTextView* pane : m_panes) {
        if (pane != moved) pane->verticalScrollBar()->setValue(y);
    }
    m_syncing = false;
}

void ThreeWayMergeView::doubleClicked(int line) {
    for (qsizetype k = 0; k < m_conflictRows.size(); ++k) {
        if (m_conflictRows[k].first <= line && m_conflictRows[k].second >= line) {
            Q_EMIT editRequested(int(k));
            return;
        }
    }
}

void ThreeWayMergeView::scrollToConflict(int index, const QList<std::pair<int, int>>& conflictRows) {
    if (index < 0 || index >= conflictRows.size()) return;
    DiffTextView* pane = m_panes[0];
    const auto span = pane->lineSpan(conflictRows[index].first);
    if (!span) return;
    const qreal y = span->first;
    const int visible = pane->viewport()->height();
    if (visible <= 0) return;
    const qreal top = pane->scrollTop();
    // With top 1000 and a viewport of 600, a y from 1020 to 1540 stays put, while 1600 gives a
    // target of 1560. Below 80 pixels of height the band is empty, so the bar is set whatever y
    // is.
    if (y >= top + 20 && y <= top + visible - 60) return;
    QScrollBar* bar = pane->verticalScrollBar();
    const int target = int(std::lround(y - 40));
    // A line near the start gives a negative target, such as 10 - 40 = -30, which becomes 0.
    bar->setValue(std::clamp(target, 0, std::max(0, bar->maximum())));
}

#include "moc_ThreeWayMergeView.cpp"

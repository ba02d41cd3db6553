/*
 * Keeps two column views, the ruler between them and the copy tabs in step. Constructor and
 * setContent take the same path: fill both views, align their rows, give the ruler its bands,
 * attach the navigator, then set up the tabs. m_shown holds the columns last handed in; setContent
 * compares against it and configureTabs reads it, so it must be set before the tabs are
 * configured. Where one view has to stand for the pair, as for ruler, navigator and tabs, it is
 * the right one.
 */
#include "compare/ui/diff/SideBySideDiffView.h"

#include "compare/ui/diff/DiffContainerView.h"
#include "compare/ui/diff/DiffCopyTabs.h"
#include "compare/ui/diff/DiffNavigator.h"
#include "compare/ui/diff/DiffOverviewRuler.h"
#include "compare/ui/diff/DiffTextView.h"
#include "compare/ui/diff/DiffViewSteps.h"

#include <QScrollBar>

#include <utility>

SideBySideDiffView::SideBySideDiffView(const SideBySideContent& content, QWidget* parent)
    : QWidget(parent), m_left(DiffTextView::makeScrollView()), m_right(DiffTextView::makeScrollView()) {
    // Each view drives the other, so a scroll on either side, in either direction, reaches both;
    // sync stops the echo.
    for (auto [from, to] : {std::pair{m_left, m_right}, std::pair{m_right, m_left}}) {
        connect(from->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, from, to] { sync(from, to); });
        connect(from->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this, from, to] { sync(from, to); });
    }
    m_container = new DiffContainerView(m_left, m_right);
    diff_view_steps::fill(this, m_container);
    m_container->ruler()->setScrollView(m_right);
    applyColumns(content.columns);
    m_shown = content.columns;
    for (DiffTextView* view : {m_left, m_right})
        diff_view_steps::askForFolds(this, view, m_preserveScroll, content.expandableFolds);
    connect(m_container->leftTabs(), &DiffCopyTabs::copyRequested, this,
            [this](int block) { Q_EMIT copyChangeRequested(block, true); });
    connect(m_container->rightTabs(), &DiffCopyTabs::copyRequested, this,
            [this](int block) { Q_EMIT copyChangeRequested(block, false); });
    if (content.navigator) content.navigator->attach(m_right, {content.columns.left, content.columns.right});
    configureTabs(content);
}

void SideBySideDiffView::applyColumns(const SideBySideColumns& columns) {
    m_left->setColumn(columns.left);
    m_right->setColumn(columns.right);
    DiffTextView::alignRows({m_left, m_right});
    m_container->ruler()->sources = {{m_left, columns.left.backgrounds}, {m_right, columns.right.backgrounds}};
    m_container->ruler()->rebuildMarks();
}

void SideBySideDiffView::setContent(const SideBySideContent& content) {
    if (m_shown && *m_shown == content.columns) {
        configureTabs(content);
        return;
    }
    m_shown = content.columns;
    // Read before the columns are replaced, since new text can move the bars. The right view's
    // place serves for both.
    const int h = m_right->horizontalScrollBar()->value();
    const int v = m_right->verticalScrollBar()->value();
    // Taking the flag also clears it, so opening a fold keeps the viewport for one new text only.
    const bool preserve = std::exchange(m_preserveScroll, false);
    {
        // Both columns are placed below; filling them must not echo from one to the other.
        const bool wasSyncing = std::exchange(m_syncing, true);
        m_left->setColumn(content.columns.left);
        m_right->setColumn(content.columns.right);
        // Rows must match in height before the bars are set, or the same scroll value would show
        // different lines left and right.
        DiffTextView::alignRows({m_left, m_right});
        for (DiffTextView* view : {m_left, m_right}) {
            view->horizontalScrollBar()->setValue(preserve ? h : 0);
            view->verticalScrollBar()->setValue(preserve ? v : 0);
        }
        m_syncing = wasSyncing;
    }
    m_container->ruler()->sources = {{m_left, content.columns.left.backgrounds},
                                     {m_right, content.columns.right.backgrounds}};
    m_container->ruler()->rebuildMarks();
    if (content.navigator) content.navigator->attach(m_right, {content.columns.left, content.columns.right});
    configureTabs(content);
}

void SideBySideDiffView::configureTabs(const SideBySideContent& content) {
    DiffCopyTabs* leftTabs = m_container->leftTabs();
    DiffCopyTabs* rightTabs = m_container->rightTabs();
    leftTabs->setNavigator(content.navigator);
    rightTabs->setNavigator(content.navigator);
    // The permissions cross over: the left tabs copy into the right side, so they depend on
    // canCopyIntoRight, and the right tabs on canCopyIntoLeft.
    leftTabs->setCopyEnabled(content.copiesChanges && content.canCopyIntoRight);
    rightTabs->setCopyEnabled(content.copiesChanges && content.canCopyIntoLeft);
    const QList<RenderedColumn> sources{m_shown ? m_shown->left : RenderedColumn{},
                                        m_shown ? m_shown->right : RenderedColumn{}};
    leftTabs->updateBlocks(m_right, sources);
    rightTabs->updateBlocks(m_right, sources);
}

// Setting a bar emits valueChanged, which calls back here with the views swapped; m_syncing ends
// that call at once. Without it, a left bar moved to 120 against a right bar ending at 100 would
// be pulled back to 100.
void SideBySideDiffView::sync(DiffTextView* from, DiffTextView* to) {
    if (m_syncing) return;
    m_syncing = true;
    to->horizontalScrollBar()->setValue(from->horizontalScrollBar()->value());
    to->verticalScrollBar()->setValue(from->verticalScrollBar()->value());
    m_syncing = false;
}

#include "moc_SideBySideDiffView.cpp"

/*
 * Shows one column in a text view and passes its bands to the ruler, through apply, for the first
 * text and later ones alike. No copy of the column is held here: the text view itself tells
 * whether new content differs. A fold request sets m_preserveScroll, which the next differing
 * content uses up.
 */
#include "compare/ui/diff/SingleColumnDiffView.h"

#include "compare/ui/diff/DiffContainerView.h"
#include "compare/ui/diff/DiffNavigator.h"
#include "compare/ui/diff/DiffOverviewRuler.h"
#include "compare/ui/diff/DiffTextView.h"
#include "compare/ui/diff/DiffViewSteps.h"

#include <QScrollBar>

#include <utility>

SingleColumnDiffView::SingleColumnDiffView(const SingleColumnContent& content, QWidget* parent)
    : QWidget(parent), m_textView(DiffTextView::makeScrollView()) {
    m_container = new DiffContainerView(m_textView);
    diff_view_steps::fill(this, m_container);
    m_container->ruler()->setScrollView(m_textView);
    diff_view_steps::askForFolds(this, m_textView, m_preserveScroll, content.expandableFolds);
    apply(content.column);
    if (content.navigator) content.navigator->attach(m_textView, {content.column});
}

void SingleColumnDiffView::apply(const RenderedColumn& column) {
    m_textView->setColumn(column);
    m_container->ruler()->sources = {{m_textView, column.backgrounds}};
    m_container->ruler()->rebuildMarks();
}

void SingleColumnDiffView::setContent(const SingleColumnContent& content) {
    if (m_textView->showsColumn(content.column)) return;
    // Both positions must be read before apply, which replaces the text they belong to.
    const int h = m_textView->horizontalScrollBar()->value();
    const int v = m_textView->verticalScrollBar()->value();
    apply(content.column);
    const bool preserve = std::exchange(m_preserveScroll, false);
    // With a kept v of 300 the view returns to 300, or to the bar's end if the new text is
    // shorter.
    m_textView->horizontalScrollBar()->setValue(preserve ? h : 0);
    m_textView->verticalScrollBar()->setValue(preserve ? v : 0);
    if (content.navigator) content.navigator->attach(m_textView, {content.column});
}

#include "moc_SingleColumnDiffView.cpp"

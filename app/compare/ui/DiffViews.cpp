/*
 * Shows a finished diff in one column or in two linked ones. New content is compared with what is
 * shown: equal columns leave the text alone, while changed ones refill the text views, the
 * overview ruler and the navigator together. A click on a fold sets a flag and calls the owner's
 * handler; when the owner then passes the unfolded content to setContent, the flag keeps the
 * scroll position instead of going back to the top. In the two-column view the right side is the
 * reference for ruler, navigator and scroll position.
 */
#include "compare/ui/DiffViews.h"

#include "compare/ui/DiffContainerView.h"
#include "compare/ui/DiffCopyTabs.h"
#include "compare/ui/DiffNavigator.h"
#include "compare/ui/DiffOverviewRuler.h"
#include "compare/ui/DiffTextView.h"

#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

void fill(QWidget* owner, QWidget* child)
{
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

// The fold-click action installed at construction: keeps the viewport and asks the owner.
template <typename View>
std::function<void(int)> foldAction(View* view, bool& preserve, std::function<void(int)>& onExpand)
{
    // The action holds the addresses of two members of the view, which are valid just as long as
    // the view is; the guard is therefore tested before either is used.
    QPointer<View> guard(view);
    bool* flag = &preserve;
    std::function<void(int)>* handler = &onExpand;
    return [guard, flag, handler](int id) {
        if (!guard)
            return;
        *flag = true;
        // The handler is read through its address at click time, so one replaced by setContent is
        // used without installing the action again.
        if (*handler)
            (*handler)(id);
    };
}

}  // namespace

SingleColumnDiffView::SingleColumnDiffView(const SingleColumnContent& content, QWidget* parent)
    : QWidget(parent), m_textView(DiffTextView::makeScrollView())
{
    m_container = new DiffContainerView(m_textView);
    fill(this, m_container);
    m_container->ruler()->setScrollView(m_textView);
    m_onExpandFold = content.onExpandFold;
    m_textView->onLinkClick = [this](const QString& link) { return linkClicked(link); };
    // Installed here or not at all: setContent changes which handler is called, but does not
    // install the action.
    if (content.onExpandFold)
        m_textView->onFoldClick = foldAction(this, m_preserveScroll, m_onExpandFold);
    m_shown = content.column;
    apply(content.column);
    if (content.navigator)
        content.navigator->attach(m_textView, {content.column});
}

// The text and the ruler's backgrounds come from the same column, so the marks match the lines
// shown.
void SingleColumnDiffView::apply(const RenderedColumn& column)
{
    m_textView->setColumn(column);
    m_container->ruler()->sources = {{m_textView, column.backgrounds}};
    m_container->ruler()->rebuildMarks();
}

void SingleColumnDiffView::setContent(const SingleColumnContent& content)
{
    // Replaced before the comparison below, since equal text can still come with a new handler.
    m_onExpandFold = content.onExpandFold;
    // Leaves the text, the scroll position and a pending m_preserveScroll untouched, so the flag
    // waits for the next column that differs.
    if (content.column == m_shown)
        return;
    m_shown = content.column;
    // Read before the new text goes in, because its size can change the scroll range and with it
    // the values.
    const int h = m_textView->horizontalScrollBar()->value();
    const int v = m_textView->verticalScrollBar()->value();
    apply(content.column);
    // Reading the flag also clears it, so one fold click covers one change of content. With the
    // view at 420, the unfolded column returns to 420, while the next unrelated one starts at 0.
    const bool preserve = std::exchange(m_preserveScroll, false);
    m_textView->horizontalScrollBar()->setValue(preserve ? h : 0);
    m_textView->verticalScrollBar()->setValue(preserve ? v : 0);
    if (content.navigator)
        content.navigator->attach(m_textView, {content.column});
}

// Returning false hands an ordinary link back to the text view; true reports a fold link as dealt
// with, even when no handler is set.
bool SingleColumnDiffView::linkClicked(const QString& link)
{
    const auto id = foldIDFromLink(link);
    if (!id)
        return false;
    m_preserveScroll = true;
    if (m_onExpandFold)
        m_onExpandFold(*id);
    return true;
}

SideBySideDiffView::SideBySideDiffView(const SideBySideContent& content, QWidget* parent)
    : QWidget(parent), m_left(DiffTextView::makeScrollView()), m_right(DiffTextView::makeScrollView())
{
    // Connects both scroll bars in both directions, so either side can lead.
    for (auto [from, to] : {std::pair{m_left, m_right}, std::pair{m_right, m_left}}) {
        connect(from->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, from, to] { sync(from, to); });
        connect(from->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this, from, to] { sync(from, to); });
    }
    m_container = new DiffContainerView(m_left, m_right);
    fill(this, m_container);
    m_container->ruler()->setScrollView(m_right);
    applyColumns(content.columns);
    m_onExpandFold = content.onExpandFold;
    m_shown = content.columns;
    for (DiffTextView* view : {m_left, m_right}) {
        view->onLinkClick = [this](const QString& link) { return linkClicked(link); };
        if (content.onExpandFold)
            view->onFoldClick = foldAction(this, m_preserveScroll, m_onExpandFold);
    }
    if (content.navigator)
        content.navigator->attach(m_right, {content.columns.left, content.columns.right});
    configureTabs(content);
}

void SideBySideDiffView::applyColumns(const SideBySideColumns& columns)
{
    m_left->setColumn(columns.left);
    m_right->setColumn(columns.right);
    m_container->ruler()->sources = {{m_left, columns.left.backgrounds}, {m_right, columns.right.backgrounds}};
    m_container->ruler()->rebuildMarks();
}

void SideBySideDiffView::setContent(const SideBySideContent& content)
{
    m_onExpandFold = content.onExpandFold;
    if (m_shown && *m_shown == content.columns) {
        // The navigator, the copy handler and the copy permissions are not part of the columns, so
        // the tabs are set up again even when the text is unchanged.
        configureTabs(content);
        return;
    }
    m_shown = content.columns;
    const int h = m_right->horizontalScrollBar()->value();
    const int v = m_right->verticalScrollBar()->value();
    const bool preserve = std::exchange(m_preserveScroll, false);
    {
        // Both columns are placed below; filling them must not echo from one to the other.
        const bool wasSyncing = std::exchange(m_syncing, true);
        m_left->setColumn(content.columns.left);
        m_right->setColumn(content.columns.right);
        for (DiffTextView* view : {m_left, m_right}) {
            view->horizontalScrollBar()->setValue(preserve ? h : 0);
            view->verticalScrollBar()->setValue(preserve ? v : 0);
        }
        // Puts back the earlier value instead of false, so a call made while syncing was already
        // suspended does not switch it on too early.
        m_syncing = wasSyncing;
    }
    m_container->ruler()->sources = {{m_left, content.columns.left.backgrounds},
                                     {m_right, content.columns.right.backgrounds}};
    m_container->ruler()->rebuildMarks();
    if (content.navigator)
        content.navigator->attach(m_right, {content.columns.left, content.columns.right});
    configureTabs(content);
}

// Reads m_shown, so it has to run after that has been set to the new columns.
void SideBySideDiffView::configureTabs(const SideBySideContent& content)
{
    DiffCopyTabs* leftTabs = m_container->leftTabs();
    DiffCopyTabs* rightTabs = m_container->rightTabs();
    leftTabs->setNavigator(content.navigator);
    rightTabs->setNavigator(content.navigator);
    // Copied so that the tab actions do not depend on the content object, which may be gone by the
    // time of a click.
    const auto copy = content.onCopyChange;
    // The flag passed to the handler means "into the right side": block 3 gives copy(3, true) from
    // the left tabs and copy(3, false) from the right ones. An empty function is set when that
    // direction is not allowed.
    leftTabs->setOnCopy(copy && content.canCopyIntoRight ? std::function<void(int)>([copy](int i) { copy(i, true); })
                                                         : std::function<void(int)>());
    rightTabs->setOnCopy(copy && content.canCopyIntoLeft ? std::function<void(int)>([copy](int i) { copy(i, false); })
                                                         : std::function<void(int)>());
    const QList<RenderedColumn> sources{m_shown ? m_shown->left : RenderedColumn{},
                                        m_shown ? m_shown->right : RenderedColumn{}};
    leftTabs->updateBlocks(m_right, sources);
    rightTabs->updateBlocks(m_right, sources);
}

// Moving the other side's bar fires its own valueChanged, which calls back here with the roles
// reversed. With the left at 300 and a right side that ends at 250, the right stops at 250;
// without the flag, that 250 would be copied back and pull the left side up.
void SideBySideDiffView::sync(DiffTextView* from, DiffTextView* to)
{
    if (m_syncing)
        return;
    m_syncing = true;
    to->horizontalScrollBar()->setValue(from->horizontalScrollBar()->value());
    to->verticalScrollBar()->setValue(from->verticalScrollBar()->value());
    m_syncing = false;
}

bool SideBySideDiffView::linkClicked(const QString& link)
{
    const auto id = foldIDFromLink(link);
    if (!id)
        return false;
    // Set before the handler runs, since the owner may call setContent from inside it.
    m_preserveScroll = true;
    if (m_onExpandFold)
        m_onExpandFold(*id);
    return true;
}

/*
 * Lays a strip over a diff column's viewport, draws an arrow tab for each change block in view,
 * and turns a press on a tab into `copyRequested` with the block's index. Blocks are stored as top
 * and bottom positions in the laid-out text. `tabRects` converts them for the current scroll
 * position, and the mask, painting, tooltips, cursor and presses all use its result, so they
 * agree. Whatever can move or remove tabs ends in `scrolled`, which renews the mask and shows or
 * hides the strip.
 */
#include "compare/ui/diff/DiffCopyTabs.h"

#include "compare/diff/DiffBlocks.h"
#include "compare/ui/diff/DiffNavigator.h"
#include "compare/ui/diff/DiffTextView.h"
#include "widgets/ui/UiStyle.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>

// Without a parent the strip becomes a child of the column. Without a column it follows nothing
// and has no tabs, so it stays hidden.
DiffCopyTabs::DiffCopyTabs(Side side, DiffTextView* column, QWidget* parent)
    : QWidget(parent ? parent : column), m_side(side), m_column(column) {
    setAccessibleName(side == Side::left ? QStringLiteral("Copy changes into B")
                                         : QStringLiteral("Copy changes into A"));
    setAttribute(Qt::WA_TranslucentBackground);
    // Move events must arrive with no button held, or the cursor could not change on hover.
    setMouseTracking(true);
    if (column) {
        // The viewport's own resize comes after the column's, and also when a scroll bar
        // appears or goes.
        column->installEventFilter(this);
        column->viewport()->installEventFilter(this);
        connect(column->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scrolled(); });
        connect(column->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { scrolled(); });
    }
    followColumn();
}

void DiffCopyTabs::setNavigator(DiffNavigator* navigator) {
    if (navigator == m_navigator) return;
    // Otherwise the previous navigator would go on triggering updates here.
    QObject::disconnect(m_navigatorConnection);
    m_navigatorConnection = {};
    m_navigator = navigator;
    if (navigator) m_navigatorConnection = connect(navigator, &DiffNavigator::didChange, this, [this] { scrolled(); });
    scrolled();
}

void DiffCopyTabs::setCopyEnabled(bool enabled) {
    m_copyEnabled = enabled;
    scrolled();
}

// Takes effect only while no navigator is set; see `highlighted`.
void DiffCopyTabs::setCurrent(std::optional<int> current) {
    if (m_current == current) return;
    m_current = current;
    update();
}

void DiffCopyTabs::setHint(const std::optional<QString>& hint) { m_hint = hint; }

QString DiffCopyTabs::toolTipText() const {
    if (m_hint) return *m_hint;
    return m_side == Side::left ? QStringLiteral("Copy this change into B") : QStringLiteral("Copy this change into A");
}

// Both ends of a range are inclusive line indexes. With 10 lines, (8, 9) is kept and (8, 10) is
// dropped whole. The stored positions are a snapshot of the layout, so a new layout needs a new
// call; a null view just clears the blocks.
void DiffCopyTabs::storeBlocks(const QList<std::pair<qsizetype, qsizetype>>& ranges, DiffTextView* layoutView) {
    m_blocks.clear();
    if (layoutView) {
        const int lines = layoutView->lineCount();
        for (const auto& range : ranges) {
            if (range.second >= lines) continue;
            const auto top = layoutView->lineSpan(range.first);
            const auto bottom = layoutView->lineSpan(range.second);
            if (!top || !bottom) continue;
            m_blocks.append({top->first, std::max(top->first, bottom->second)});
        }
    }
    scrolled();
}

void DiffCopyTabs::updateBlocks(DiffTextView* layoutView, const QList<RenderedColumn>& sources) {
    storeBlocks(changeRuns(changedLines(sources)), layoutView);
    const qsizetype n = m_blocks.size();
    // Counts the blocks that were kept, so it has to follow `storeBlocks`.
    setAccessibleDescription(QString::number(n) + QStringLiteral(" change") +
                             (n == 1 ? QString() : QStringLiteral("s")));
}

void DiffCopyTabs::setLineRanges(const QList<std::pair<qsizetype, qsizetype>>& ranges, DiffTextView* layoutView) {
    storeBlocks(ranges, layoutView);
}

QList<DiffCopyTabs::Tab> DiffCopyTabs::tabRects() const {
    QList<Tab> tabs;
    if (!m_copyEnabled || !m_column) return tabs;
    // The column's document coordinates start below the strip's top by nothing: the strip covers
    // the column's viewport.
    const qreal scroll = m_column->scrollTop();
    const qreal x = m_side == Side::left ? width() - tabSize : 0;
    for (qsizetype i = 0; i < m_blocks.size(); ++i) {
        // Clips the block to the strip. With scroll 300 and height 200, a block at 250 to 400
        // gives 0 to 100, while one at 100 to 250 gives 0 to -50 and is skipped below.
        const qreal t = std::max<qreal>(m_blocks[i].first - scroll, 0);
        const qreal b = std::min<qreal>(height(), m_blocks[i].second - scroll);
        if (t >= b) continue;
        // Centres the tab on the visible part, but never above its top. For a tab size of 20, 100
        // to 200 gives y 140, and 100 to 110 gives y 100, with the tab reaching past the block's
        // end.
        const qreal y = std::min(std::max(t, b - tabSize), std::max(t, (t + b) / 2 - tabSize / 2));
        // The index counts all stored blocks, including those out of view, so it does not change
        // with scrolling.
        tabs.append({int(i), QRectF(x, y, tabSize, tabSize)});
    }
    return tabs;
}

std::optional<int> DiffCopyTabs::highlighted() const {
    if (m_navigator) return m_navigator->current();
    return m_current;
}

void DiffCopyTabs::followColumn() {
    if (m_column) {
        // Over the column's viewport, which holds the text.
        const QWidget* viewport = m_column->viewport();
        // `mapTo` needs the strip's parent to be an ancestor of the viewport.
        const QPoint origin = viewport->mapTo(parentWidget(), QPoint(0, 0));
        setGeometry(QRect(origin, viewport->size()));
    }
    scrolled();
}

void DiffCopyTabs::scrolled() {
    // Only the tabs take the mouse: the mask is their union, and without tabs the strip hides.
    const QList<Tab> tabs = tabRects();
    QRegion region;
    // Rounded outwards to whole pixels so that no tab edge is cut off; the mouse handlers
    // therefore still test the exact rectangle.
    for (const Tab& tab : tabs) region += tab.rect.toAlignedRect();
    if (region.isEmpty()) {
        hide();
    } else {
        setMask(region);
        show();
        raise();
    }
    update();
}

bool DiffCopyTabs::eventFilter(QObject* watched, QEvent* event) {
    if (m_column && (watched == m_column || watched == m_column->viewport()) &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Move || event->type() == QEvent::LayoutRequest ||
         event->type() == QEvent::Show))
        followColumn();
    // The events are only observed here; the column still gets them.
    return QWidget::eventFilter(watched, event);
}

bool DiffCopyTabs::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        for (const Tab& tab : tabRects()) {
            if (tab.rect.contains(help->pos())) {
                // The rectangle makes the tooltip disappear once the mouse leaves this tab.
                QToolTip::showText(help->globalPos(), UiStyle::plainToolTip(toolTipText()), this,
                                   tab.rect.toAlignedRect());
                return true;
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    if (event->type() == QEvent::MouseMove) {
        const auto* move = static_cast<QMouseEvent*>(event);
        bool over = false;
        for (const Tab& tab : tabRects()) over = over || tab.rect.contains(move->position());
        if (over)
            setCursor(Qt::PointingHandCursor);
        else
            unsetCursor();
    }
    return QWidget::event(event);
}

void DiffCopyTabs::mousePressEvent(QMouseEvent* event) {
    for (const Tab& tab : tabRects()) {
        if (!tab.rect.contains(event->position())) continue;
        // Marked before the signal, so a receiver already finds this change current. The loop runs
        // over its own list, which stays valid if the blocks change meanwhile.
        if (m_navigator) m_navigator->markCurrent(tab.index);
        event->accept();
        Q_EMIT copyRequested(tab.index);
        return;
    }
    event->ignore();
}

void DiffCopyTabs::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const std::optional<int> current = highlighted();
    const QPalette& pal = palette();
    QFont arrowFont = UiStyle::font(11, QFont::Bold);
    painter.setFont(arrowFont);
    for (const Tab& tab : tabRects()) {
        // An empty optional equals no index, so then no tab is marked.
        const bool marked = current == tab.index;
        QPainterPath shape;
        shape.addRoundedRect(tab.rect, 5, 5);
        // Squares off the corners on the side where the tab meets the strip's edge: the right for
        // the left column, the left for the right one.
        const qreal squareX = m_side == Side::left ? tab.rect.right() - 5 : tab.rect.left();
        QPainterPath square;
        square.addRect(QRectF(squareX, tab.rect.top(), 5, tab.rect.height()));
        shape = shape.united(square);
        QColor fill = marked ? UiStyle::accent(pal) : pal.color(QPalette::Button);
        if (!marked) fill.setAlphaF(0.92f);
        painter.fillPath(shape, fill);
        if (!marked) {
            QPainterPath outline;
            // Half a pixel inwards keeps the whole 1 px line within the tab.
            outline.addRoundedRect(tab.rect.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
            painter.strokePath(outline, QPen(UiStyle::separator(pal), 1));
        }
        painter.setPen(marked ? QColor(Qt::white) : UiStyle::withOpacity(pal.color(QPalette::Text), 0.75));
        painter.drawText(tab.rect, Qt::AlignCenter,
                         m_side == Side::left ? QStringLiteral("\u2192") : QStringLiteral("\u2190"));
    }
}

#include "moc_DiffCopyTabs.cpp"

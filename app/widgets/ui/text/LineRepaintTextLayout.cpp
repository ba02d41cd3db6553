#include "widgets/ui/text/LineRepaintTextLayout.h"

#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

LineRepaintTextLayout::LineRepaintTextLayout(QTextDocument* document) : QPlainTextDocumentLayout(document) {}

void LineRepaintTextLayout::documentChanged(int from, int charsRemoved, int charsAdded) {
    QTextDocument* doc = document();
    const int blocks = doc ? doc->blockCount() : 0;
    const QTextBlock block = doc ? doc->findBlock(from) : QTextBlock();
    // With the same number of blocks, a change whose new text ends inside the block it starts in
    // replaced text inside that block only (a removed or added block break would change the
    // count): the base's one-block path, which lays out that block and repaints it alone.
    const bool oneBlock = blocks == m_blockCount && block.isValid() && charsAdded >= 0 &&
                          qint64(from) + charsAdded <= qint64(block.position()) + block.length();
    if (m_blockCount >= 0 && blocks != m_blockCount)
        dropShiftedShapes(block.isValid() ? block.blockNumber() : -1, blocks - m_blockCount);
    m_blockCount = blocks;
    if (!oneBlock) return QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
    keepShapes(block);
    // New colours drop the block's lines. The base would lay it out twice then: once to learn its
    // old height, once for the new text. The block keeps its old line count, which tells the
    // height, so one layout does.
    if (block.layout()->lineCount() == 0 && block.isVisible() && block.length() > 0) {
        const int linesBefore = block.lineCount();
        (void)blockBoundingRect(block);
        if (block.lineCount() == linesBefore) {
            Q_EMIT updateBlock(block);
        } else {
            // The lines below moved: they are painted again, as the base does.
            Q_EMIT update(QRectF(0., -doc->documentMargin(), 1000000000., 1000000000.));
        }
        return;
    }
    QPlainTextDocumentLayout::documentChanged(from, 0, 1);
}

void LineRepaintTextLayout::keepShapes(const QTextBlock& block) {
    const int number = block.blockNumber();
    if (number != m_shapedLine) {
        // The line left keeps its shapes only while in view. Found by its number: a block handle
        // of a line since removed would be no block at all (another line found by it only loses
        // its shapes).
        const int left = std::exchange(m_shapedLine, -1);
        if (!keeps(left)) dropShapes(left);
    }
    // A line grown long gives its shapes back, in view or not.
    if (block.length() > shapedLineLimit) return dropShapes(number);
    block.layout()->setCacheEnabled(true);
    m_shapedLine = number;
}

bool LineRepaintTextLayout::keeps(int number) const {
    return number >= 0 && (number == m_shapedLine || (number >= m_viewFirst && number <= m_viewLast));
}

void LineRepaintTextLayout::keepShapesInView(int first, int last) {
    QTextDocument* doc = document();
    if (!doc) return;
    if (first < 0 || last < first) first = last = -1;
    const int oldFirst = std::exchange(m_viewFirst, first);
    const int oldLast = std::exchange(m_viewLast, last);
    if (oldFirst >= 0)
        for (int n = oldFirst; n <= oldLast; ++n)
            if (!keeps(n)) dropShapes(n);
    if (first < 0) return;
    QTextBlock block = doc->findBlockByNumber(first);
    for (int n = first; n <= last && block.isValid(); ++n, block = block.next())
        if (block.length() <= shapedLineLimit) block.layout()->setCacheEnabled(true);
}

void LineRepaintTextLayout::dropShapes(int number) {
    if (number < 0) return;
    const QTextBlock block = document()->findBlockByNumber(number);
    if (!block.isValid()) return;
    QTextLayout* layout = block.layout();
    if (!layout->cacheEnabled()) return;
    layout->setCacheEnabled(false);
    // A layout that keeps no shapes frees them at the end of its paint, and one whose clip lies
    // above its first line paints and shapes nothing: the shapes go now, not at the line's next
    // paint, which may never come.
    static QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&pixel);
    layout->draw(&painter, QPointF(), {}, QRectF(0, layout->position().y() - 2, 1, 1));
}

void LineRepaintTextLayout::dropShiftedShapes(int changed, int shift) {
    // Lines up to the one the change starts in keep their numbers; those after it moved by
    // `shift` (or went, and their shapes with them).
    const int first = std::max(m_viewFirst, changed + 1), last = m_viewLast;
    if (m_viewFirst > changed)
        m_viewFirst = m_viewLast = -1;
    else
        m_viewLast = std::min(m_viewLast, changed);
    const int typed = m_shapedLine;
    if (typed > changed) m_shapedLine = -1;
    for (int n = first; n <= last; ++n)
        if (!keeps(n + shift)) dropShapes(n + shift);
    if (typed > changed && !keeps(typed + shift)) dropShapes(typed + shift);
}

#include "widgets/ui/text/LineRepaintTextLayout.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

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
    if (number == m_shapedLine) return;
    // The line left keeps its shapes only until it is laid out again. Found by its number: a
    // block handle of a line since removed would be no block at all (another line found by it
    // only loses its shapes).
    if (const QTextBlock left = document()->findBlockByNumber(m_shapedLine); left.isValid() && left.layout())
        left.layout()->setCacheEnabled(false);
    m_shapedLine = -1;
    if (block.length() > shapedLineLimit) return;
    block.layout()->setCacheEnabled(true);
    m_shapedLine = number;
}

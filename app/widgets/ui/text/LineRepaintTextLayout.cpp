#include "widgets/ui/text/LineRepaintTextLayout.h"

#include <QTextBlock>
#include <QTextDocument>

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
    if (oneBlock)
        QPlainTextDocumentLayout::documentChanged(from, 0, 1);
    else
        QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
    m_blockCount = blocks;
}

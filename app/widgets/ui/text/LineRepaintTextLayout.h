#pragma once

#include <QPlainTextDocumentLayout>

class QTextBlock;

// The plain-text layout of the code and SQL editors. The base repaints the whole view when a
// change's removed plus added length reaches past the block it lies in, which every colour change
// does (a block's formats are reported as the block removed and added again): colouring one line
// repainted every line in view. A change that stays inside one block, and leaves the number of
// blocks as it was, is handed on as that block's change, so only the lines whose text or colours
// changed are laid out and painted again.
class LineRepaintTextLayout : public QPlainTextDocumentLayout {
    Q_OBJECT
public:
    explicit LineRepaintTextLayout(QTextDocument* document);

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    // The line being typed in keeps the shapes of its glyphs from its layout for its paint and
    // caret, which would shape it again otherwise: the cost grows with its colours' runs. Other
    // lines and long ones keep none.
    static constexpr int shapedLineLimit = 2000;
    void keepShapes(const QTextBlock& block);

    int m_blockCount = -1;
    int m_shapedLine = -1;
};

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

    // The lines numbered `first` to `last` are in a view, which paints them: they keep the shapes
    // of their glyphs until they are laid out again, so a paint, the caret and the marks measured
    // on them shape each line once, not at every paint. Lines that left the view give theirs back.
    void keepShapesInView(int first, int last);

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    // The line being typed in keeps the shapes of its glyphs from its layout for its paint and
    // caret, which would shape it again otherwise: the cost grows with its colours' runs. So do
    // the lines in view; other lines and long ones keep none.
    static constexpr int shapedLineLimit = 2000;
    void keepShapes(const QTextBlock& block);
    bool keeps(int number) const;
    // Gives back the shapes of the line numbered `number`, if it keeps any.
    void dropShapes(int number);
    // After a change from the line numbered `changed` on that added or removed lines (`shift` how
    // many more there are), the lines kept after it are found by number no more: they give their
    // shapes back.
    void dropShiftedShapes(int changed, int shift);

    int m_blockCount = -1;
    int m_shapedLine = -1;
    int m_viewFirst = -1;
    int m_viewLast = -1;
};

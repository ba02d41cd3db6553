#pragma once

// The text view of every diff column: read-only and selectable, never wrapping, with full-width
// bands behind its lines. A click on a fold line asks to unfold it; a double click can ask about
// a line. It is its own scroll view, so the column's scroll position is its scroll bars'.
// A line too long to lay out whole is held as pieces of bounded length, each a block of its own
// shown as a row under the one before; lines (for spans, hits, counts) are the text's own.
#include "compare/diff/LineBuilder.h"

#include <QHash>
#include <QTextEdit>
#include <QTextLayout>

class QLabel;
class QLineEdit;
class QMimeData;

#include <optional>
#include <tuple>

class DiffTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit DiffTextView(QWidget* parent = nullptr);

    // A new view set up as every diff column is: both scroll bars as needed, no frame.
    static DiffTextView* makeScrollView(QWidget* parent = nullptr);

    // Shows the column: its text, its formats and its bands.
    void setColumn(const RenderedColumn& column);
    // The column's runs, formats and bands; its text is the document's, not held twice.
    const RenderedColumn& column() const { return m_column; }
    // Whether the column is the one shown: the same text, runs and bands.
    bool showsColumn(const RenderedColumn& column) const;

    const QList<LineBackground>& lineBackgrounds() const { return m_column.backgrounds; }
    void setLineBackgrounds(const QList<LineBackground>& backgrounds);

    // A press on a fold line reports foldClicked instead of starting a selection.
    void setFoldClicks(bool on) { m_foldClicks = on; }
    bool foldClicks() const { return m_foldClicks; }
    // A double click on a line reports lineDoubleClicked instead of selecting a word.
    void setLineDoubleClicks(bool on) { m_lineDoubleClicks = on; }
    bool lineDoubleClicks() const { return m_lineDoubleClicks; }
    // A click (not a drag) on a fold link reports foldLinkClicked; other links stay ordinary
    // clicks.
    void setFoldLinkClicks(bool on) { m_foldLinkClicks = on; }

    // In viewport coordinates. The fold id of the line under the point, when fold clicks are
    // on; the 0-based line under the point, none below the last line.
    std::optional<int> foldID(const QPoint& point) const;
    std::optional<int> lineIndex(const QPoint& point) const;

    // The find bar Ctrl+F opens over the text: a field, Enter for the next match, Shift+Enter
    // for the previous one, Escape to close; made on first use.
    QWidget* findBar() const { return m_findBar; }
    QLineEdit* findField() const { return m_findField; }
    void showFindBar();

    // A line with more formats than this is laid out plain and coloured at paint time for its
    // visible part only: a minified file's one line has a format for every token.
    static constexpr qsizetype kLayoutFormatsPerLine = 256;
    // The lines coloured that way, by block number (each piece of a long line).
    QList<int> paintColouredLines() const { return paintedRuns_.keys(); }

    // The top and bottom of a line in document (content) coordinates, all its pieces.
    std::optional<std::pair<qreal, qreal>> lineSpan(qsizetype line) const;
    // The lines shown (a long line's pieces count as one).
    int lineCount() const;
    // The text shown, whole, as the rows hold it: line feeds between lines, every character in place.
    const QString& shownText() const;
    // Gives the rows of views that scroll together the same heights, where a line is cut into
    // more pieces on one side than on another.
    static void alignRows(const QList<DiffTextView*>& views);
    // The viewport's top in document coordinates.
    qreal scrollTop() const;

    // A column longer than this is laid out as it is shown: its visible part before the first
    // paint, the rest in the document layout's own later steps.
    static constexpr qsizetype kEagerLayoutLength = 1 << 18;
    // Whether the whole text is laid out, so that the place of every line is known without
    // laying out more; wholeLayoutDone follows once it is.
    bool laidOutWhole() const;
    // The text's height as far as it is laid out now, and the rest as the scroll bar has it.
    qreal shownHeight() const;

Q_SIGNALS:
    void wholeLayoutDone();
    void foldClicked(int id);
    void lineDoubleClicked(int line);
    void foldLinkClicked(int id);

protected:
    void paintEvent(QPaintEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The text shown, from the document.
    QString textOfDocument() const;
    // The block under a point in viewport coordinates, when the point lies within its height.
    std::optional<QTextBlock> blockAt(const QPoint& point, bool needTop) const;

    RenderedColumn m_column;
    void findFromField(bool backwards);
    void noteBandOrder();
    void placeFindBar();
    // The block at a viewport height (the last one below the text).
    int blockNumberAt(int y) const;
    // Gives the visible part of every paint-coloured line its colours as its pieces' formats.
    void colourVisibleRuns(const QRect& area);
    // Gives a one-row block these colours and lays it out again where it was.
    static void recolour(const QTextBlock& block, const QList<QTextLayout::FormatRange>& colours);
    // The line a block belongs to, and the first and last blocks of a line.
    int lineOfBlock(int blockNumber) const;
    std::pair<int, int> blocksOfLine(int line) const;
    // Draws the characters the breaks between pieces stand for, at the end of the piece before.
    void paintHeldCharacters(const QRect& area);

    std::optional<QPoint> m_pressAt;
    bool m_foldClicks = false;
    bool m_lineDoubleClicks = false;
    bool m_foldLinkClicks = false;
    bool m_bandsInOrder = false;
    QWidget* m_findBar = nullptr;
    QLineEdit* m_findField = nullptr;
    QLabel* m_findStatus = nullptr;
    // The runs of the column that colour each piece of the lines laid out plain, by block
    // number, as ranges [first, last) of their indexes in the column's order.
    QHash<int, QList<std::pair<int, int>>> paintedRuns_;
    // What the extra selections cover now: (block, from, to) for each line.
    QList<std::tuple<int, int, int>> colouredWindows_;
    // The scroll position and viewport they were found for.
    QList<int> colouredPlace_;
    mutable QString shown_;
    mutable bool shownMade_ = false;
    // The column's length, whether it ended with a line feed (which makes no block), and each
    // character shown as another (line breaks of other kinds, frame marks), by position.
    qsizetype columnLength_ = 0;
    bool endsWithFeed_ = false;
    QList<std::pair<quint32, char16_t>> replaced_;
    // The first block of each line, when some line is held in pieces (empty: a block a line).
    QList<int> lineBlocks_;
    // The colours of each held character, by the number of the block it stands before.
    QHash<int, QTextCharFormat> heldFormats_;
    // The blocks given room below them by alignRows.
    QList<int> paddedBlocks_;
    // Whether wholeLayoutDone is still to be told for the document shown.
    bool awaitingLayout_ = false;
};

// The name other views use for making a column.
inline DiffTextView* makeDiffScrollView(QWidget* parent = nullptr) { return DiffTextView::makeScrollView(parent); }

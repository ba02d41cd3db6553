#pragma once

#include "editor/EditorTextOperations.h"
#include "editor/ui/gutter/InvisibleMarks.h"
#include "editor/syntax/TextLines.h"

#include <QFont>
#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRectF>
#include <QRegion>

#include <optional>
#include <vector>

class DocumentHighlighting;
class LineNumberGutter;
class OrvelPreferences;
class QTextBlock;

// The widget in which code is typed. It keeps all of the base editor's editing, selection, input
// method, undo and scrolling behaviour and adds the typing rules of a code editor (auto-indent,
// pairing and stepping over closers, pair and soft-tab deletion, soft tabs, block indent and
// outdent), each decided by EditorTextOperations. It records every edit for the highlighter,
// draws the caret line's band and the matched bracket pair, and on request marks spaces, tabs and
// line feeds.
//
// It shows a document it does not own (setDocument); the document must outlive it. Editor
// preferences are read at each keystroke, selection change and paint. The coordinator sets fonts,
// tab stops and wrapping.
class OrvelTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr qsizetype bracketSearchLimit = 100000;

    // Whether `document` holds a line longer than the highlighter colours whole.
    static bool holdsLongLine(const QTextDocument* document);

    // Lays an empty document's plain-text layout out for the width a new view has, so a view
    // given the filled text lays out only the lines it shows (DocumentTextLayout::Preparer).
    static bool prepareForViews(QTextDocument* document);

    // `preferences` null: the shared store.
    explicit OrvelTextView(QWidget* parent = nullptr, OrvelPreferences* preferences = nullptr);

    // Shows `document` (which stays its owner's) and follows its edits.
    void setDocument(QTextDocument* document);
    // As the base's, and a text prepared for the views is laid out anew for the new wrapping.
    void setLineWrapMode(LineWrapMode mode);
    // Changes reported while this highlighter colours are not edits.
    void setHighlighting(DocumentHighlighting* highlighting) { m_highlighting = highlighting; }
    void setGutter(LineNumberGutter* gutter);
    LineNumberGutter* gutter() const;
    // Counts the layout's word that lines below a change may have moved (a block changed height,
    // or a change reached past one block): lines that trade heights keep every count of lines.
    quint64 layoutMoves() const { return m_layoutMoves; }
    // Where the lines in view stand: what a pass over them (colouring, line numbers) depends on.
    // Visual lines count every wrapped or separated line, so a block that grew or shrank shows.
    struct ViewShape {
        const QTextDocument* document = nullptr;
        int blocks = 0;
        int visualLines = 0;
        quint64 layoutMoves = 0;
        int firstBlock = 0;
        qreal offset = 0;
        int height = 0;
        QFont font;
        bool operator==(const ViewShape&) const = default;
    };
    ViewShape viewShape() const;

    // Where the last edit's text now lies, and how much longer the text became.
    TextRange lastEditedRange() const { return m_lastEditedRange; }
    qsizetype lastEditDelta() const { return m_lastEditDelta; }
    // An edit made as one step on the coordinator's behalf (replace all) is recorded whole.
    void recordEdit(TextRange range, qsizetype delta) {
        m_lastEditedRange = range;
        m_lastEditDelta = delta;
    }
    const std::optional<EditorTextOperations::BracketMatch>& bracketMatch() const { return m_bracketMatch; }
    // In viewport coordinates; none while the caret's line is out of view.
    const std::optional<QRectF>& currentLineRect() const { return m_currentLineRect; }
    const QList<QRectF>& bracketRects() const { return m_bracketRects; }

    bool showsInvisibles() const { return m_showsInvisibles; }
    void setShowsInvisibles(bool on);
    // The marks of the blocks in view, at document offsets (drawn only while shown).
    QList<InvisibleMarks::Mark> invisibleMarksInView() const;

    // The whole text with a line feed between blocks, in the units the operations count.
    QString text() const;
    // The first block in view, and the viewport rectangle of a block in view (none otherwise).
    QTextBlock firstBlockInView() const;
    std::optional<QRectF> blockRectInView(const QTextBlock& block) const;

    // The base's content offset, and the height a block takes once laid out.
    QPointF contentOffsetInView() const { return contentOffset(); }
    qreal blockHeight(const QTextBlock& block) const { return blockBoundingRect(block).height(); }
    // The same without laying the block out: one changed since its last layout counts the lines
    // it had then, at the font's line spacing. For reaches past what is painted.
    qreal knownBlockHeight(const QTextBlock& block) const;
    // One undoable edit of `range` on someone else's behalf; false, changing nothing, when the
    // view is read-only.
    bool replaceText(TextRange range, const QString& replacement) { return directEdit(range, replacement); }
    // Block indent and outdent of the lines the selection touches: one undoable edit.
    void indentSelection();
    void outdentSelection();
    void updateBracketMatch();
    void refreshDecorations();

    // Find matches, painted behind the text and never part of it: no edit, no undo step. The
    // current one has its own colour; ranges past the end of the text are not painted.
    void setFindHighlights(QList<TextRange> ranges, std::optional<TextRange> current);
    const QList<TextRange>& findHighlights() const { return m_findHighlights; }
    const std::optional<TextRange>& currentFindHighlight() const { return m_currentFindHighlight; }
    // Keeps the matches on their text through an edit (`edited` where the new text lies, `delta`
    // how much longer the text became): those after it move, those it touched go.
    void shiftFindHighlights(TextRange edited, qsizetype delta);
    // What a paint draws for the matches in view: one rectangle per visual line of a match, in
    // viewport coordinates.
    struct PaintedFindHighlight {
        TextRange range;
        bool isCurrent = false;
        QRectF rect;
    };
    // With `within`, only those of the lines that reach into it (what a paint of that rectangle draws).
    QList<PaintedFindHighlight> findHighlightsInView(std::optional<QRectF> within = std::nullopt) const;

Q_SIGNALS:
    // The text changed (typing, a direct edit, undo, redo) and the edit record holds the change;
    // never sent for colouring.
    void edited();

protected:
    // What a file holds as text, not the stand-ins the document stores for it.
    QMimeData* createMimeDataFromSelection() const override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The view's layout of a text prepared for the views, about to wrap its lines for `width`:
    // laid out anew for each width from now on, as for a view that showed the text first.
    void takePreparedLayout(int width);
    // Replaces `range` with one undoable edit; false, changing nothing, on a read-only view.
    bool directEdit(TextRange range, const QString& replacement);
    // The typing rules for a typed bracket or quote; false when the base should insert it.
    bool typeCharacter(const QString& typed);
    bool insertNewline();
    bool insertTab();
    bool deleteBackward();
    void insertReplacingSelection(const QString& text);
    void select(TextRange range);
    void recordChange(int position, int removed, int added);
    // What a bracket match depends on besides the settings: the text, its changes and the caret.
    struct BracketInputs {
        const QTextDocument* document = nullptr;
        quint64 changes = 0;
        int position = 0;
        int anchor = 0;
        bool operator==(const BracketInputs&) const = default;
    };
    BracketInputs bracketInputs() const;
    void matchBracketsIfChanged();
    qsizetype textLength() const;
    qsizetype tabWidth() const;
    void paintInvisibles(QPaintEvent* event);
    void paintHeldCharacters(QPaintEvent* event);
    // Tells the layout which lines are in view, so they keep their shapes between paints.
    void keepShapesInView();
    // Each laid-out block on screen that the paint's rectangle reaches, with its rectangle in the
    // viewport.
    // paint(block, its rectangle, its layout); defined where it is used.
    template <typename Paint>
    void forEachPaintedBlock(const QRectF& dirty, Paint&& paint);
    std::optional<QRectF> unitRectInView(qsizetype position) const;
    QRegion decorationRegion() const;
    // The largest ends again from match `from` on; those before it stand.
    void indexFindHighlights(qsizetype from = 0);

    OrvelPreferences* m_preferences;
    DocumentHighlighting* m_highlighting = nullptr;
    QPointer<LineNumberGutter> m_gutter;
    QMetaObject::Connection m_contentsConnection;
    QMetaObject::Connection m_layoutConnection;
    quint64 m_layoutMoves = 0;
    TextRange m_lastEditedRange;
    qsizetype m_lastEditDelta = 0;
    std::optional<EditorTextOperations::BracketMatch> m_bracketMatch;
    // Those of the last match; the shown text's changes, colouring included.
    std::optional<BracketInputs> m_bracketInputs;
    quint64 m_changeCount = 0;
    std::optional<QRectF> m_currentLineRect;
    QList<QRectF> m_bracketRects;
    QList<TextRange> m_findHighlights;           // sorted by location
    std::vector<qsizetype> m_findHighlightEnds;  // the largest end among the first i + 1
    std::optional<TextRange> m_currentFindHighlight;
    bool m_showsInvisibles = false;
    // The viewport's width when the text was set while the view was hidden, until its first size.
    int m_widthWhenShown = -1;
};

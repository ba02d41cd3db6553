/*
 * Works out which line numbers stand beside the visible text and paints them. A refresh settles
 * the width at once but merely marks the labels stale and queues one check. Whoever needs the
 * labels first, be it that check, a paint or a caller of labels(), brings them up to date through
 * ensureLabels(). That compares a snapshot of the inputs with the last one and walks the visible
 * blocks when they differ.
 */
#include "editor/ui/gutter/LineNumberGutter.h"

#include "common/threads/QueuedCall.h"
#include "editor/EditorPalette.h"
#include "editor/LongLinePieces.h"
#include "editor/TextLineIndex.h"
#include "editor/syntax/TextLines.h"
#include "editor/ui/gutter/LineNumberGutterTesting.h"
#include "editor/ui/OrvelTextView.h"
#include "common/MonospaceFont.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <atomic>
#include <cmath>
#include <utility>

namespace {

QColor gutterColour(EditorPalette::Colour colour) {
    return EditorPalette::color(colour, EditorPalette::currentAppearance());
}

}  // namespace

quint64 lineNumberingWalks() { return TextLineIndex::wholeTextWalks(); }

LineNumberGutter::LineNumberGutter(OrvelTextView* editor, QWidget* parent) : QWidget(parent), m_editor(editor) {
    m_font = monospaceFont();
    m_font.setPointSizeF(10.5 * 0.75);  // 10.5 px
    m_font.setWeight(QFont::Normal);
    // Qt does not clear the background under this attribute, so paintEvent must fill the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(int(initialThickness), 100);
    if (editor) editor->setGutter(this);
}

void LineNumberGutter::setNumberFont(const QFont& font) {
    m_font = font;
    refresh();
    // The font is not among the label inputs, so a new font of equal digit width would leave the
    // labels unchanged and refresh() alone would not repaint.
    update();
}

QFont LineNumberGutter::currentLineFont() const {
    QFont font = monospaceFont();
    if (m_font.pointSizeF() > 0)
        font.setPointSizeF(m_font.pointSizeF());
    else if (m_font.pixelSize() > 0)
        font.setPixelSize(m_font.pixelSize());
    font.setWeight(QFont::DemiBold);
    return font;
}

QSize LineNumberGutter::sizeHint() const { return QSize(int(std::ceil(m_thickness)), 100); }

TextLineIndex* LineNumberGutter::lineIndex() const {
    return m_editor ? TextLineIndex::of(m_editor->document()) : nullptr;
}

qsizetype LineNumberGutter::lineCount() {
    TextLineIndex* index = lineIndex();
    return index ? index->lineCount() : 1;
}

void LineNumberGutter::refresh() {
    if (!m_editor || !m_editor->document()) return;
    // At least two digits are reserved, so the width stays the same from 1 to 99 lines.
    const qsizetype digits = std::max<qsizetype>(QString::number(lineCount()).size(), 2);
    // With digits 6.3 px wide, 1200 lines take ceil(25.2) + 18 = 44 px. The 18 covers the 8 px
    // right margin used in paintEvent and 10 px on the left.
    const qreal width = std::ceil(QFontMetricsF(m_font).horizontalAdvance(u'0') * qreal(digits)) + 18;
    if (std::abs(width - m_thickness) > 0.5) {
        // Stored before the signal goes out, because a receiver may read thickness() or call
        // refresh() again at once.
        m_thickness = width;
        updateGeometry();
        Q_EMIT thicknessChanged(width);
    }
    // A keystroke asks several times; the labels are counted once, and most keystrokes leave them
    // as they were.
    m_labelsStale = true;
    if (!m_labelCheckQueued) {
        m_labelCheckQueued = true;
        queueCall(this, &LineNumberGutter::checkLabels);
    }
}

// Without a document the inputs are empty and never count as unchanged, so computeLabels() runs
// and its empty result clears the old labels.
bool LineNumberGutter::ensureLabels() const {
    if (!m_labelsStale) return false;
    m_labelsStale = false;
    const std::optional<LabelInputs> inputs = labelInputs();
    if (inputs && inputs == m_labelInputs) return false;
    m_labelInputs = inputs;
    QList<Label> fresh = computeLabels();
    if (fresh == m_labels) return false;
    m_labels = std::move(fresh);
    m_labelsChangedUnpainted = true;
    return true;
}

void LineNumberGutter::checkLabels() {
    m_labelCheckQueued = false;
    ensureLabels();
    // Tests the flag and not the result of ensureLabels(): a call to labels() may already have
    // recomputed them, and the repaint would then be missed.
    if (m_labelsChangedUnpainted) update();
}

const QList<LineNumberGutter::Label>& LineNumberGutter::labels() const {
    ensureLabels();
    return m_labels;
}

namespace {

// Where the caret's line starts.
qsizetype caretLineStart(const QTextDocument* document, const QTextCursor& cursor) {
    // characterCount() includes the final block's separator, which is not a caret position of its
    // own, hence the minus one.
    const qsizetype length = std::max(document->characterCount() - 1, 0);
    const qsizetype caret = std::min<qsizetype>(cursor.position(), length);
    const QTextBlock caretBlock = document->findBlock(int(caret));
    return caretBlock.isValid()
               ? caretBlock.position() + TextLines::lineRange(caretBlock.text(), caret - caretBlock.position()).start
               : 0;
}

// From the viewport's coordinates into the gutter's.
qreal viewportToGutter(const OrvelTextView* editor, const QWidget* gutter) {
    // Goes through global coordinates, so the two widgets need not share a parent. A viewport at y
    // 130 and a gutter at y 100 give 30, to be added to viewport positions.
    return editor->viewport()->mapToGlobal(QPoint(0, 0)).y() - gutter->mapToGlobal(QPoint(0, 0)).y();
}

}  // namespace

// Whatever computeLabels() reads must be represented here, or a change in it would leave old
// labels standing. The start of the caret's line stands in for the caret, so moving within a line
// costs no recomputation.
std::optional<LineNumberGutter::LabelInputs> LineNumberGutter::labelInputs() const {
    const OrvelTextView* editor = m_editor;
    QTextDocument* document = editor ? editor->document() : nullptr;
    TextLineIndex* index = lineIndex();
    if (!document || !index) return std::nullopt;
    const QTextCursor cursor = editor->textCursor();
    return LabelInputs{editor->viewShape(),
                       index->numberingChanges(),
                       viewportToGutter(editor, this),
                       width(),
                       caretLineStart(document, cursor),
                       !cursor.hasSelection()};
}

QList<LineNumberGutter::Label> LineNumberGutter::computeLabels() const {
    QList<Label> labels;
    const OrvelTextView* editor = m_editor;
    QTextDocument* document = editor ? editor->document() : nullptr;
    TextLineIndex* index = lineIndex();
    if (!document || !index) return labels;

    const QTextCursor cursor = editor->textCursor();
    const bool noSelection = !cursor.hasSelection();
    const qsizetype caretLineStart = ::caretLineStart(document, cursor);

    const qreal dy = viewportToGutter(editor, this);
    const qreal windowTop = -40;
    const qreal windowBottom = editor->viewport()->height() + 40;

    // From the first block in view down, as the view paints.
    qreal blockTop = editor->contentOffsetInView().y();
    const qreal viewBottom = editor->viewport()->height();
    // The next block's first line, found while looking at this one.
    qsizetype nextNumber = 0;
    for (QTextBlock block = editor->firstBlockInView(); block.isValid(); block = block.next()) {
        const qreal top = blockTop;
        // Advanced before any exit or skip below, so a block without a layout still pushes down
        // those after it.
        blockTop += editor->blockHeight(block);
        // Blocks that start below the view end the walk; the lower 40 px margin therefore serves
        // further lines of a block that starts higher up.
        if (top > viewBottom) break;
        // Zero means not known yet, as for the first block or after one skipped for lack of a
        // layout; the index is then asked.
        const qsizetype firstNumber =
            nextNumber > 0 ? std::exchange(nextNumber, 0) : index->firstLineOfBlock(block.blockNumber());
        const QTextLayout* layout = block.layout();
        if (!layout) continue;
        // Most blocks hold one line, which starts at their start: the index says so (a block the
        // next piece of its long line follows counts one line fewer), and their text is neither
        // copied nor scanned.
        const QTextBlock next = block.next();
        if (next.isValid()) nextNumber = index->firstLineOfBlock(next.blockNumber());
        // A block numbered 12 before one numbered 13 holds one line; if the next is 14, there is a
        // line start inside and the text is scanned. The last block has no successor to compare
        // with, so it is scanned too.
        const bool oneLine = next.isValid() && !LongLinePieces::continuesLine(next) && nextNumber == firstNumber + 1;
        const QString text = oneLine ? QString() : block.text();
        const std::vector<qsizetype> starts =
            oneLine ? std::vector<qsizetype>{0} : TextLineIndex::lineStartsInBlock(text, !next.isValid());
        // A later piece of a long line goes on with the line's number, as a wrapped line does.
        for (size_t i = LongLinePieces::continuesLine(block) ? 1 : 0; i < starts.size(); ++i) {
            // For starts 0 and 5 in a block numbered 12, the labels are 12 and 13. In a later
            // piece of a long line index 0 is skipped, so its next line start gets firstNumber +
            // 1.
            const qsizetype start = starts[i];
            // The empty rest after a terminator that ends the last block is no line.
            if (start == text.size() && start > 0 && !block.next().isValid()) continue;
            // Finds the visual line holding the start, so the wrapped rest of a line gets no
            // number.
            const QTextLine line = layout->lineForTextPosition(int(start));
            if (!line.isValid()) continue;
            const qreal lineTop = top + layout->position().y() + line.y();
            // Later lines lie lower still, so nothing further down can qualify.
            if (lineTop > windowBottom) return labels;
            if (lineTop + line.height() < windowTop) continue;
            labels.append({firstNumber + qsizetype(i), QRectF(0, lineTop + dy, width(), line.height()),
                           noSelection && block.position() + start == caretLineStart});
        }
    }
    return labels;
}

void LineNumberGutter::paintEvent(QPaintEvent*) {
    ensureLabels();
    // Cleared here so that a check still queued does not ask for a second repaint of the same
    // labels.
    m_labelsChangedUnpainted = false;
    QPainter painter(this);
    painter.fillRect(rect(), gutterColour(EditorPalette::Colour::gutterBackground));
    const QFont current = currentLineFont();
    for (const Label& label : m_labels) {
        const QFont& font = label.isCurrent ? current : m_font;
        const QFontMetricsF metrics(font);
        const QString text = QString::number(label.number);
        // Right-aligned with the font actually used, since semibold digits may differ in width.
        const qreal x = width() - metrics.horizontalAdvance(text) - 8;
        const qreal y = label.rect.top() + (label.rect.height() - metrics.height()) * 0.5;
        painter.setFont(font);
        painter.setPen(gutterColour(label.isCurrent ? EditorPalette::Colour::currentLineNumber
                                                    : EditorPalette::Colour::lineNumber));
        // drawText() takes the baseline, so the ascent is added to the top of the centred text.
        painter.drawText(QPointF(x, y + metrics.ascent()), text);
    }
}

#include "moc_LineNumberGutter.cpp"

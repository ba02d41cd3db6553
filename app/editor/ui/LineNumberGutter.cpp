/*
 * Numbers the lines of a text view and paints the numbers beside it. A refresh brings the
 * numbering up to date, derives the width from the line count, then stores the labels for the
 * lines in view; painting only draws those stored labels. The numbering is a table of the first
 * line number of each text block, rebuilt by a walk of the whole text when the document has
 * changed. The view triggers the refreshes, so labels are as current as the last one.
 */
#include "editor/ui/LineNumberGutter.h"

#include "editor/EditorPalette.h"
#include "editor/syntax/TextLines.h"
#include "editor/ui/LineNumberGutterTesting.h"
#include "editor/ui/OrvelTextView.h"
#include "widgets/ui/MonospaceFont.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <atomic>
#include <cmath>

namespace {

std::atomic<quint64> numberingWalks{0};

// Where the lines inside one block start (offsets); CR LF is one terminator.
QList<qsizetype> lineStartsInBlock(QStringView text) {
    // Offset 0 is always present, so the list is never empty; "a\r\nb" gives 0 and 3.
    QList<qsizetype> starts{0};
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!TextLines::isTerminator(text[i].unicode())) continue;
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        starts.append(i + 1);
    }
    return starts;
}

// Asks for the appearance at each call, so a repaint picks up a changed one.
QColor gutterColour(EditorPalette::Colour colour) {
    return EditorPalette::color(colour, EditorPalette::currentAppearance());
}

}  // namespace

quint64 lineNumberingWalks() { return numberingWalks.load(); }

LineNumberGutter::LineNumberGutter(OrvelTextView* editor, QWidget* parent) : QWidget(parent), m_editor(editor) {
    m_font = monospaceFont();
    // 7.875 points, which is 10.5 px at 96 dots per inch.
    m_font.setPointSizeF(10.5 * 0.75);  // 10.5 px
    m_font.setWeight(QFont::Normal);
    // Qt no longer clears the background, so paintEvent must fill the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(int(initialThickness), 100);
    if (editor) editor->setGutter(this);
}

void LineNumberGutter::setNumberFont(const QFont& font) {
    m_font = font;
    refresh();
}

QFont LineNumberGutter::currentLineFont() const {
    QFont font = monospaceFont();
    // A QFont has its size in points or in pixels, and the getter for the other gives -1.
    if (m_font.pointSizeF() > 0) font.setPointSizeF(m_font.pointSizeF());
    else if (m_font.pixelSize() > 0) font.setPixelSize(m_font.pixelSize());
    font.setWeight(QFont::DemiBold);
    return font;
}

QSize LineNumberGutter::sizeHint() const { return QSize(int(std::ceil(m_thickness)), 100); }

void LineNumberGutter::ensureNumbering() {
    QTextDocument* document = m_editor ? m_editor->document() : nullptr;
    if (!document) return;
    // The stored document pointer clears itself when the document is destroyed, so a new one at
    // the same address does not match.
    if (document == m_numberedDocument && document->revision() == m_numberedRevision &&
        document->blockCount() == m_numberedBlocks && document->characterCount() == m_numberedCharacters)
        return;
    ++numberingWalks;
    m_numberedDocument = document;
    m_numberedRevision = document->revision();
    m_numberedBlocks = document->blockCount();
    m_numberedCharacters = document->characterCount();
    m_blockFirstLine.assign(size_t(std::max(m_numberedBlocks, 0)), 1);
    qsizetype terminators = 0;
    bool trailingText = false;
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
        if (size_t(block.blockNumber()) < m_blockFirstLine.size()) m_blockFirstLine[size_t(block.blockNumber())] = terminators + 1;
        const QString text = block.text();
        const QList<qsizetype> starts = lineStartsInBlock(text);
        terminators += starts.size() - 1;
        if (block.next().isValid()) ++terminators;  // the block break is a line feed
        else trailingText = starts.last() < text.size();
    }
    // "a\nb" has one terminator and trailing text, so 2 lines; "a\n" has 1; an empty text still
    // counts as 1.
    m_lineCount = std::max<qsizetype>(terminators + (trailingText ? 1 : 0), 1);
}

qsizetype LineNumberGutter::lineCount() {
    ensureNumbering();
    return m_lineCount;
}

void LineNumberGutter::refresh() {
    if (!m_editor || !m_editor->document()) return;
    ensureNumbering();
    const qsizetype digits = std::max<qsizetype>(QString::number(m_lineCount).size(), 2);
    const qreal width = std::ceil(QFontMetricsF(m_font).horizontalAdvance(u'0') * qreal(digits)) + 18;
    // Done before the labels are computed: they take their width from the widget, which a slot may
    // resize during the signal.
    if (std::abs(width - m_thickness) > 0.5) {
        m_thickness = width;
        updateGeometry();
        Q_EMIT thicknessChanged(width);
    }
    m_labels = computeLabels();
    update();
}

QList<LineNumberGutter::Label> LineNumberGutter::computeLabels() {
    QList<Label> labels;
    OrvelTextView* editor = m_editor;
    QTextDocument* document = editor ? editor->document() : nullptr;
    if (!document) return labels;
    ensureNumbering();

    const QTextCursor cursor = editor->textCursor();
    const bool noSelection = !cursor.hasSelection();
    // The document counts a final paragraph separator that is not part of the text.
    const qsizetype length = std::max(document->characterCount() - 1, 0);
    const qsizetype caret = std::min<qsizetype>(cursor.position(), length);
    const QTextBlock caretBlock = document->findBlock(int(caret));
    const qsizetype caretLineStart =
        caretBlock.isValid()
            ? caretBlock.position() + TextLines::lineRange(caretBlock.text(), caret - caretBlock.position()).start
            : 0;

    // From the viewport's coordinates into the gutter's.
    const qreal dy = editor->viewport()->mapToGlobal(QPoint(0, 0)).y() - mapToGlobal(QPoint(0, 0)).y();
    // Both limits are in viewport coordinates, so they are compared with a line's top before dy is
    // added.
    const qreal windowTop = -40;
    const qreal windowBottom = editor->viewport()->height() + 40;

    for (QTextBlock block = editor->firstBlockInView(); block.isValid(); block = block.next()) {
        const auto blockRect = editor->blockRectInView(block);
        // A block that starts below the viewport has no rectangle, which ends the walk there
        // instead of at the end of the text.
        if (!blockRect) break;
        const QTextLayout* layout = block.layout();
        if (!layout) continue;
        const QString text = block.text();
        const QList<qsizetype> starts = lineStartsInBlock(text);
        const qsizetype firstNumber =
            size_t(block.blockNumber()) < m_blockFirstLine.size() ? m_blockFirstLine[size_t(block.blockNumber())] : 1;
        for (qsizetype i = 0; i < starts.size(); ++i) {
            // An empty last block has its start at 0 and keeps its label.
            const qsizetype start = starts[i];
            // The empty rest after a terminator that ends the last block is no line.
            if (start == text.size() && start > 0 && !block.next().isValid()) continue;
            // A wrapped line gets its number at its first visual line only.
            const QTextLine line = layout->lineForTextPosition(int(start));
            if (!line.isValid()) continue;
            const qreal top = blockRect->top() + layout->position().y() + line.y();
            // Later lines lie lower still, so this leaves both loops.
            if (top > windowBottom) return labels;
            if (top + line.height() < windowTop) continue;
            labels.append({firstNumber + i, QRectF(0, top + dy, width(), line.height()),
                           noSelection && block.position() + start == caretLineStart});
        }
    }
    return labels;
}

void LineNumberGutter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), gutterColour(EditorPalette::Colour::gutterBackground));
    const QFont current = currentLineFont();
    for (const Label& label : m_labels) {
        const QFont& font = label.isCurrent ? current : m_font;
        const QFontMetricsF metrics(font);
        const QString text = QString::number(label.number);
        const qreal x = width() - metrics.horizontalAdvance(text) - 8;
        // Centres the number in its row: a row at 100, 20 high, with 14 px text gives 103. The
        // ascent is added when drawing because drawText takes the baseline.
        const qreal y = label.rect.top() + (label.rect.height() - metrics.height()) * 0.5;
        painter.setFont(font);
        painter.setPen(gutterColour(label.isCurrent ? EditorPalette::Colour::currentLineNumber
                                                    : EditorPalette::Colour::lineNumber));
        painter.drawText(QPointF(x, y + metrics.ascent()), text);
    }
}

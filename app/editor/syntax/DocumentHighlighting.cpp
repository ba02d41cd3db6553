#include "editor/syntax/DocumentHighlighting.h"

#include "common/MonospaceFont.h"
#include "editor/LongLinePieces.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>

DocumentLineSource::DocumentLineSource(const QTextDocument* document, bool wholeText)
    // The last block's separator is not part of the text.
    : m_document(document), m_length(std::max(0, document->characterCount() - 1)) {
    // Block breaks come out as U+2029, a terminator of one unit as a break is, so the lines read
    // from the copy are the blocks' own.
    if (wholeText && m_length <= TextLines::copiedPassLimit) m_wholeText = document->toRawText();
}

void DocumentLineSource::enterBlock(const QTextBlock& block, qsizetype position) {
    m_block = block.text();
    m_blockStart = position;
    m_blockHasBreak = block.next().isValid();
}

LineRange DocumentLineSource::line(qsizetype position, QStringView& text) {
    if (m_wholeText) {
        const LineRange range = TextLines::lineRange(*m_wholeText, position);
        text = QStringView(*m_wholeText).sliced(range.start, range.contentsEnd - range.start);
        return range;
    }
    const qsizetype at = std::clamp<qsizetype>(position, 0, m_length);
    if (m_blockStart < 0 || at < m_blockStart || at > m_blockStart + m_block.size()) {
        const QTextBlock block = m_document->findBlock(int(at));
        if (!block.isValid()) {
            m_blockStart = -1;
            text = {};
            return {};
        }
        enterBlock(block, block.position());
    }
    const qsizetype base = m_blockStart;
    const LineRange inner = TextLines::lineRange(m_block, at - base);
    text = QStringView(m_block).sliced(inner.start, inner.contentsEnd - inner.start);
    LineRange range{base + inner.start, base + inner.contentsEnd, base + inner.end};
    // A line that runs to the block's end ends with the block separator, unless it is the last.
    if (inner.contentsEnd == m_block.size()) range.end = base + m_block.size() + (m_blockHasBreak ? 1 : 0);
    return range;
}

namespace {

// Whether the block is a piece of a long line that starts past the line's coloured units.
bool pastColourLimit(const QTextBlock& block) {
    qsizetype before = 0;
    for (QTextBlock piece = block; LongLinePieces::continuesLine(piece);) {
        piece = piece.previous();
        before += piece.length();
        if (before >= DocumentHighlighting::longLineColourLimit) return true;
    }
    return false;
}

}  // namespace

DocumentHighlighting::DocumentHighlighting(QTextDocument* document)
    : m_document(document), m_textColor(QGuiApplication::palette().color(QPalette::Text)) {
    m_font = monospaceFont();
    m_font.setPointSizeF(12.5);
}

void DocumentHighlighting::setFont(const QFont& font) {
    m_font = font;
    m_paintBuilt = false;
}

QTextCharFormat DocumentHighlighting::baseAttributes() const {
    QTextCharFormat format;
    format.setFont(m_font);
    format.setForeground(m_textColor);
    return format;
}

void DocumentHighlighting::buildPaint() {
    const EditorPalette::Appearance appearance = EditorPalette::currentAppearance();
    if (m_paintBuilt && appearance == m_paintAppearance) return;
    for (int raw = 0; raw < tokenKindCount; ++raw) {
        const auto kind = TokenKind(raw);
        QTextCharFormat format;
        if (const auto colour = EditorPalette::colourOf(kind))
            format.setForeground(EditorPalette::color(*colour, appearance));
        if (kind == TokenKind::heading || kind == TokenKind::strongEmphasis) format.setFontWeight(QFont::Bold);
        if (kind == TokenKind::emphasis) format.setFontItalic(true);
        m_paint[size_t(raw)] = format;
    }
    m_paintAppearance = appearance;
    m_paintBuilt = true;
    ++m_colourGeneration;
}

void DocumentHighlighting::setEnabled(bool enabled) {
    if (!m_document || enabled == m_engine.isEnabled()) return;
    // Switching on reads every line.
    DocumentLineSource source(m_document, enabled);
    ++m_colourGeneration;
    m_engine.setEnabled(enabled, source);
    if (!enabled && source.length() > 0) clearFormats(0, source.length());
}

void DocumentHighlighting::rehighlightAll() {
    if (!m_document) return;
    DocumentLineSource source(m_document, m_engine.isEnabled());
    ++m_colourGeneration;
    m_engine.rehighlightAll(source);
}

void DocumentHighlighting::adoptLineTable(SyntaxHighlighter table) {
    if (!m_document) return;
    ++m_colourGeneration;
    m_engine = std::move(table);
}

TextRange DocumentHighlighting::processEdit(TextRange edited, qsizetype delta) {
    if (!m_document) return edited;
    DocumentLineSource source(m_document);
    return m_engine.processEdit(source, edited, delta);
}

void DocumentHighlighting::applyHighlighting(TextRange range, bool onlyUncoloured) {
    if (!m_document) return;
    DocumentLineSource source(m_document);
    const qsizetype length = source.length();
    if (length == 0) return;
    const qsizetype from = std::clamp<qsizetype>(range.location, 0, length);
    // Huge or negative values must not overflow the end.
    qsizetype end = range.location;
    if (range.length > 0) {
        if (range.location < 0)
            end = range.location + range.length;
        else
            end = range.length > length - range.location ? length : range.location + range.length;
    }
    const qsizetype to = std::clamp<qsizetype>(end, from, length);
    if (from == to && range.location >= length) return;
    // At least one unit, so that a caret's empty range colours its line.
    const qsizetype last = std::min(from + std::max<qsizetype>(to - from, 1), length);
    QStringView unused;
    const qsizetype lineStart = source.line(from, unused).start;
    const qsizetype lineEnd = source.line(last - 1, unused).end;
    if (m_engine.isEnabled() && !m_engine.lineStarts().empty())
        paint(lineStart, lineEnd, onlyUncoloured);
    else
        clearFormats(lineStart, lineEnd);
}

void DocumentHighlighting::markDirty(int from, int to) {
    if (to <= from) return;
    m_applying = true;
    m_document->markContentsDirty(from, std::min(to, m_document->characterCount()) - from);
    m_applying = false;
}

void DocumentHighlighting::clearFormats(qsizetype from, qsizetype to) {
    // A text never coloured has nothing to clear, and walking its blocks costs a large one dearly.
    if (!m_hasColours) return;
    if (from <= 0 && to >= m_document->characterCount() - 1) m_hasColours = false;
    QTextBlock block = m_document->findBlock(int(from));
    // Only the runs of blocks whose formats changed are laid out again.
    int runStart = -1;
    int runEnd = -1;
    for (; block.isValid() && block.position() < to; block = block.next()) {
        // A block never coloured has no formats; asking for its layout would make one.
        if (block.userState() == -1 || block.layout()->formats().isEmpty()) continue;
        block.layout()->clearFormats();
        if (block.position() != runEnd) {
            markDirty(runStart, runEnd);
            runStart = block.position();
        }
        runEnd = block.position() + block.length();
    }
    markDirty(runStart, runEnd);
}

void DocumentHighlighting::paint(qsizetype from, qsizetype to, bool onlyUncoloured) {
    buildPaint();
    const qsizetype length = std::max(0, m_document->characterCount() - 1);
    DocumentLineSource source(m_document);
    QTextBlock block = m_document->findBlock(int(from));
    if (!block.isValid()) return;
    const bool holdsPieces = LongLinePieces::holdsPieces(m_document);
    int runStart = -1;
    int runEnd = -1;
    QList<QTextLayout::FormatRange> formats;
    // A block's formats are replaced whole, so each block is coloured from its own start. Only the
    // runs of blocks whose formats changed are laid out again. Finding a block's position searches
    // the document's tree, so the walk counts it on instead.
    qsizetype nextStart = block.position();
    for (; block.isValid() && nextStart < to; block = block.next()) {
        const qsizetype blockStart = nextStart;
        nextStart += block.length();
        if (onlyUncoloured && block.userState() == m_colourGeneration) continue;
        const bool neverColoured = block.userState() == -1;
        const qsizetype blockEnd = std::min<qsizetype>(nextStart - 1, length);
        formats.clear();
        // The pieces of a long line past the part of it that is coloured are left plain.
        if (!holdsPieces || !pastColourLimit(block)) {
            source.enterBlock(block, blockStart);
            m_engine.tokenizeLines(
                source, {blockStart, std::max<qsizetype>(blockEnd - blockStart, 1)},
                [&](const LineRange& line, const std::vector<SyntaxToken>& tokens) {
                    const qsizetype lineEnd = std::min(blockEnd, line.start + longLineColourLimit);
                    for (const SyntaxToken& token : tokens) {
                        const qsizetype s = std::max(token.location, blockStart);
                        const qsizetype e = std::min(token.end(), lineEnd);
                        if (e <= s || token.kind == TokenKind::plain) continue;
                        formats.append({int(s - blockStart), int(e - s), m_paint[size_t(token.kind)]});
                    }
                },
                longLineColourLimit);
        }
        // A block never coloured has no formats, and one that gets none stays so: asking for its
        // layout would make one, which a blank or plain line need not have before a view shows it.
        if (formats.isEmpty() && neverColoured) continue;
        block.setUserState(m_colourGeneration);
        if (block.layout()->formats() == formats) continue;
        block.layout()->setFormats(formats);
        if (!formats.isEmpty()) m_hasColours = true;
        if (blockStart != runEnd) {
            markDirty(runStart, runEnd);
            runStart = int(blockStart);
        }
        runEnd = int(nextStart);
    }
    markDirty(runStart, runEnd);
}

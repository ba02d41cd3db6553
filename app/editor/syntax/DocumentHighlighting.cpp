#include "editor/syntax/DocumentHighlighting.h"

#include "common/MonospaceFont.h"
#include "editor/LongLinePieces.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>

qsizetype DocumentLineSource::length() const {
    // The last block's separator is not part of the text.
    return std::max(0, m_document->characterCount() - 1);
}

qsizetype DocumentLineSource::lineCountHint() const { return m_document->blockCount(); }

void DocumentLineSource::readChunk(qsizetype position) {
    const qsizetype length = this->length();
    const QTextBlock first = m_document->findBlock(int(position));
    const QTextBlock last = m_document->findBlock(int(std::min(position + chunkLength, length)));
    m_chunkStart = first.isValid() ? first.position() : 0;
    // With the last block's break, unless it is the text's last block, which has none.
    m_chunkEnd = last.isValid() ? std::min<qsizetype>(last.position() + last.length(), length) : length;
    // Block breaks come out as U+2029, a terminator of one unit as a break is, so the lines read
    // from the copy are the blocks' own.
    QTextCursor cursor(m_document);
    cursor.setPosition(int(m_chunkStart));
    cursor.setPosition(int(m_chunkEnd), QTextCursor::KeepAnchor);
    m_chunk = cursor.selectedText();
}

LineRange DocumentLineSource::line(qsizetype position, QStringView& text) {
    const qsizetype length = this->length();
    const qsizetype at = std::clamp<qsizetype>(position, 0, length);
    // The text's end belongs to the chunk that reaches it.
    if (at < m_chunkStart || at > m_chunkEnd || (at == m_chunkEnd && at < length)) readChunk(at);
    const LineRange inner = TextLines::lineRange(m_chunk, at - m_chunkStart);
    text = QStringView(m_chunk).sliced(inner.start, inner.contentsEnd - inner.start);
    return {m_chunkStart + inner.start, m_chunkStart + inner.contentsEnd, m_chunkStart + inner.end};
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
    DocumentLineSource source(m_document);
    ++m_colourGeneration;
    m_engine.setEnabled(enabled, source);
    if (!enabled && source.length() > 0) clearFormats(0, source.length());
}

void DocumentHighlighting::rehighlightAll() {
    if (!m_document) return;
    DocumentLineSource source(m_document);
    ++m_colourGeneration;
    m_engine.rehighlightAll(source);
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
        block.setUserState(m_colourGeneration);
        const qsizetype blockEnd = std::min<qsizetype>(nextStart - 1, length);
        formats.clear();
        // The pieces of a long line past the part of it that is coloured are left plain.
        if (!holdsPieces || !pastColourLimit(block))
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

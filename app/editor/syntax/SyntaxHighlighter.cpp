#include "editor/syntax/SyntaxHighlighter.h"

#include <algorithm>
#include <limits>

namespace {

// The end of a range whose length may come from outside, without overflow.
qsizetype saturatedEnd(qsizetype location, qsizetype length) {
    if (length <= 0) return location;
    if (location > 0 && length > std::numeric_limits<qsizetype>::max() - location)
        return std::numeric_limits<qsizetype>::max();
    return location + length;
}

}  // namespace

LineRange StringLineSource::line(qsizetype position, QStringView& text) {
    const LineRange range = TextLines::lineRange(m_text, position);
    text = m_text.sliced(range.start, range.contentsEnd - range.start);
    return range;
}

void SyntaxHighlighter::setEnabled(bool enabled, TextLineSource& source) {
    if (enabled == m_enabled) return;
    m_enabled = enabled;
    if (enabled) rehighlightAll(source);
}

quint32 SyntaxHighlighter::stateIndex(const TokenizerState& state) {
    // Neighbouring lines mostly share their state.
    if (!m_lineStates.empty() && m_states[m_lineStates.back()] == state) return m_lineStates.back();
    const auto found = m_stateIndex.constFind(state);
    if (found != m_stateIndex.cend()) return found.value();
    const auto index = quint32(m_states.size());
    m_states.push_back(state);
    m_stateIndex.insert(state, index);
    return index;
}

void SyntaxHighlighter::clearTable() {
    m_lineStarts.clear();
    m_lineStates.clear();
    m_states.clear();
    m_stateIndex.clear();
}

std::vector<TokenizerState> SyntaxHighlighter::lineStartStates() const {
    std::vector<TokenizerState> out;
    out.reserve(m_lineStates.size());
    for (const quint32 index : m_lineStates) out.push_back(m_states[index]);
    return out;
}

void SyntaxHighlighter::rehighlightAll(TextLineSource& source) {
    clearTable();
    if (!m_enabled) return;
    const qsizetype length = source.length();
    if (const qsizetype lines = source.lineCountHint(); lines > 0) {
        m_lineStarts.reserve(size_t(lines));
        m_lineStates.reserve(size_t(lines));
    }
    TokenizerState state = TokenizerState::initial();
    qsizetype at = 0;
    QStringView text;
    for (;;) {
        m_lineStarts.push_back(at);
        m_lineStates.push_back(stateIndex(state));
        const LineRange range = source.line(at, text);
        state = LineTokenizer::tokenize(m_language, text, range.start, state, m_tokens);
        if (range.end == range.start) break;
        at = range.end;
        if (at >= length) break;
    }
}

qsizetype SyntaxHighlighter::lineIndex(qsizetype position) const {
    if (m_lineStarts.size() < 2) return 0;
    qsizetype lo = 0;
    qsizetype hi = qsizetype(m_lineStarts.size()) - 1;
    while (lo < hi) {
        const qsizetype mid = (lo + hi + 1) / 2;
        if (position < m_lineStarts[size_t(mid)])
            hi = mid - 1;
        else
            lo = mid;
    }
    return lo;
}

TextRange SyntaxHighlighter::processEdit(TextLineSource& source, TextRange edited, qsizetype delta) {
    if (!m_enabled) return edited;
    const qsizetype length = source.length();
    const qsizetype e = edited.location;
    if (m_lineStarts.empty() || e > length || e < 0) {
        rehighlightAll(source);
        return {0, length};
    }
    size_t k = size_t(lineIndex(std::min(e, length)));
    // A line break typed right after a CR joins it into one CR LF: the line that started between
    // them is gone, so tokenizing starts with the line before.
    QStringView text;
    while (k > 0 && m_lineStarts[k] == e && source.line(e, text).start != e) --k;
    qsizetype f = m_lineStarts[k];
    const qsizetype firstStart = f;
    TokenizerState state = lineStartState(k);
    size_t j = k;
    std::vector<qsizetype> newStarts;
    std::vector<quint32> newStates;
    // Past the edit's end the old table can agree again; inside it (a paste of several lines)
    // shifted old starts mean nothing.
    const qsizetype editEnd = saturatedEnd(e, edited.length);
    while (f <= length) {
        if (f > editEnd) {
            while (j < m_lineStarts.size() && m_lineStarts[j] + delta < f) ++j;
            if (j < m_lineStarts.size() && m_lineStarts[j] + delta == f && lineStartState(j) == state) {
                const qsizetype from = m_lineStarts[k];
                // The old tail shifts in place; the re-tokenized entries replace old ones k … j.
                for (size_t i = j; i < m_lineStarts.size(); ++i) m_lineStarts[i] += delta;
                const auto at = qsizetype(k);
                const auto oldEnd = qsizetype(j);
                m_lineStarts.erase(m_lineStarts.begin() + at, m_lineStarts.begin() + oldEnd);
                m_lineStarts.insert(m_lineStarts.begin() + at, newStarts.begin(), newStarts.end());
                m_lineStates.erase(m_lineStates.begin() + at, m_lineStates.begin() + oldEnd);
                m_lineStates.insert(m_lineStates.begin() + at, newStates.begin(), newStates.end());
                return {from, std::max<qsizetype>(f - from, 0)};
            }
        }
        // As in a rebuild, the empty line after a final terminator (or after the last line) has
        // no entry; only an empty text has its one entry 0.
        if (f >= length && f > 0) break;
        newStarts.push_back(f);
        newStates.push_back(stateIndex(state));
        if (f >= length) break;
        const LineRange range = source.line(f, text);
        state = LineTokenizer::tokenize(m_language, text, range.start, state, m_tokens);
        if (range.end == range.start) break;
        f = range.end;
    }
    m_lineStarts.resize(k);
    m_lineStates.resize(k);
    m_lineStarts.insert(m_lineStarts.end(), newStarts.begin(), newStarts.end());
    m_lineStates.insert(m_lineStates.end(), newStates.begin(), newStates.end());
    // Nothing re-tokenized (the edit removed the last line): an empty range at the end.
    const qsizetype from = std::min(m_lineStarts.size() > k ? m_lineStarts[k] : firstStart, length);
    return {from, std::max<qsizetype>(length - from, 0)};
}

void SyntaxHighlighter::tokenizeLines(TextLineSource& source, TextRange lines, const LineSink& sink,
                                      qsizetype lineLimit) {
    if (!m_enabled || m_lineStarts.empty()) return;
    const qsizetype linesEnd = saturatedEnd(lines.location, lines.length);
    QStringView text;
    for (size_t i = size_t(lineIndex(lines.location)); i < m_lineStarts.size() && m_lineStarts[i] < linesEnd; ++i) {
        const LineRange range = source.line(m_lineStarts[i], text);
        if (lineLimit >= 0 && text.size() > lineLimit) text = text.first(lineLimit);
        LineTokenizer::tokenize(m_language, text, range.start, lineStartState(i), m_tokens);
        sink(range, m_tokens);
    }
}

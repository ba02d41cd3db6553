#include "editor/EditorViewBridge.h"

#include "common/OrvelPreferences.h"
#include "editor/EditorPreferences.h"
#include "editor/EditorTextOperations.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

struct SearchOptions {
    bool caseSensitive = false;
    bool wholeWords = false;
    bool regularExpression = false;
};

struct Found {
    QList<TextRange> ranges;
    // A match attempt ended in an error (PCRE2's match limit on a runaway pattern).
    bool limitHit = false;
};

// The matches in `text`, placed at `base`; appended until the maximum. False when a match attempt
// ended in an error: a match that is not valid at an offset inside the text (the iterator of
// globalMatch cannot tell that from the end).
bool appendMatches(const QRegularExpression& expression, const QString& text, qsizetype base, QList<TextRange>& found) {
    qsizetype offset = 0;
    while (offset <= text.size() && found.size() < EditorViewBridge::maximumMatches) {
        const QRegularExpressionMatch match = expression.match(text, offset);
        if (!match.isValid()) return false;
        if (!match.hasMatch()) break;
        const qsizetype start = match.capturedStart(0);
        const qsizetype length = match.capturedLength(0);
        if (length == 0) {
            // Empty matches are skipped: on past this character (both halves of a pair).
            offset = start + (start < text.size() && text.at(start).isHighSurrogate() ? 2 : 1);
            continue;
        }
        found.append({base + start, length});
        offset = start + length;
    }
    return true;
}

Found regularExpressionMatches(const QString& text, const QString& pattern, bool caseSensitive) {
    Found found;
    const QRegularExpression expression(pattern, caseSensitive ? QRegularExpression::NoPatternOption
                                                               : QRegularExpression::CaseInsensitiveOption);
    if (!expression.isValid()) return found;
    if (appendMatches(expression, text, 0, found.ranges)) return found;
    // The whole text tripped the limit somewhere: line by line, so one runaway line costs only
    // itself and the matches on the others are still found.
    found.ranges.clear();
    found.limitHit = true;
    qsizetype start = 0;
    while (start <= text.size() && found.ranges.size() < EditorViewBridge::maximumMatches) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) end = text.size();
        (void)appendMatches(expression, text.mid(start, end - start), start, found.ranges);
        start = end + 1;
    }
    return found;
}

QList<TextRange> literalMatches(const QString& text, const QString& needle, const SearchOptions& options) {
    QList<TextRange> found;
    const Qt::CaseSensitivity cs = options.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    qsizetype start = 0;
    while (start < text.size() && found.size() < EditorViewBridge::maximumMatches) {
        const qsizetype at = text.indexOf(needle, start, cs);
        if (at < 0) break;
        const TextRange range{at, needle.size()};
        const bool inWord = options.wholeWords && (EditorTextOperations::isWordCharacter(text, at - 1) ||
                                                   EditorTextOperations::isWordCharacter(text, range.end()));
        if (!inWord) found.append(range);
        start = at + std::max<qsizetype>(range.length, 1);
    }
    return found;
}

Found searchText(const QString& text, const QString& needle, const SearchOptions& options) {
    if (options.regularExpression) return regularExpressionMatches(text, needle, options.caseSensitive);
    return {literalMatches(text, needle, options), false};
}

}  // namespace

EditorViewBridge::EditorViewBridge(const QUuid& documentID, EditorDocument* document, OrvelPreferences* preferences,
                                   QObject* parent)
    : QObject(parent), m_documentID(documentID), m_preferences(preferences) {
    m_searchTimer.setSingleShot(true);
    m_searchTimer.setInterval(searchDelayMs);
    connect(&m_searchTimer, &QTimer::timeout, this, &EditorViewBridge::findMatches);
    follow(document);
}

void EditorViewBridge::follow(EditorDocument* document) {
    disconnect(m_documentEdits);
    m_document = document;
    // Once per change, however many views show the document.
    if (m_document)
        m_documentEdits = connect(m_document, &EditorDocument::edited, this, &EditorViewBridge::textDidChange);
}

void EditorViewBridge::setDocument(EditorDocument* document) {
    follow(document);
    if (m_document) textDidChange();
}

void EditorViewBridge::detachHost(EditorTextHost* host) {
    if (m_host == host) m_host = nullptr;
}

void EditorViewBridge::setFindText(const QString& text) {
    if (text == m_findText) return;
    m_findText = text;
    Q_EMIT findTextChanged();
    findMatches();
}

void EditorViewBridge::setReplaceText(const QString& text) {
    if (text == m_replaceText) return;
    m_replaceText = text;
    Q_EMIT replaceTextChanged();
}

void EditorViewBridge::setFindBarVisible(bool visible) {
    if (visible == m_findBarVisible) return;
    m_findBarVisible = visible;
    Q_EMIT isFindBarVisibleChanged();
}

void EditorViewBridge::setReplaceVisible(bool visible) {
    if (visible == m_replaceVisible) return;
    m_replaceVisible = visible;
    Q_EMIT isReplaceVisibleChanged();
}

void EditorViewBridge::setCaseSensitive(bool on) {
    if (on != m_caseSensitive) {
        m_caseSensitive = on;
        Q_EMIT isCaseSensitiveChanged();
    }
    findMatches();
}

void EditorViewBridge::setMatchesWholeWords(bool on) {
    if (on != m_wholeWords) {
        m_wholeWords = on;
        Q_EMIT matchesWholeWordsChanged();
    }
    findMatches();
}

void EditorViewBridge::setUsesRegularExpression(bool on) {
    if (on != m_regularExpression) {
        m_regularExpression = on;
        Q_EMIT usesRegularExpressionChanged();
    }
    findMatches();
}

void EditorViewBridge::setMatches(const QList<TextRange>& matches) {
    if (matches == m_matches) return;
    m_matches = matches;
    Q_EMIT matchesChanged();
}

void EditorViewBridge::setCurrentMatchIndex(qsizetype index) {
    if (index == m_currentMatchIndex) return;
    m_currentMatchIndex = index;
    Q_EMIT currentMatchIndexChanged();
}

void EditorViewBridge::setLine(qsizetype line) {
    if (line == m_line) return;
    m_line = line;
    Q_EMIT lineChanged();
}

void EditorViewBridge::setColumn(qsizetype column) {
    if (column == m_column) return;
    m_column = column;
    Q_EMIT columnChanged();
}

void EditorViewBridge::setSelectionLength(qsizetype length) {
    if (length == m_selectionLength) return;
    m_selectionLength = length;
    Q_EMIT selectionLengthChanged();
}

void EditorViewBridge::setTotalLines(qsizetype lines) {
    if (lines == m_totalLines) return;
    m_totalLines = lines;
    Q_EMIT totalLinesChanged();
}

void EditorViewBridge::findMatches() {
    m_searchTimer.stop();
    if (!m_document) return;
    if (m_findText.isEmpty()) {
        setMatches({});
        setCurrentMatchIndex(0);
        if (m_host) m_host->showFindHighlights({}, std::nullopt);
        return;
    }
    qsizetype anchor = 0;
    if (m_currentMatchIndex >= 0 && m_currentMatchIndex < m_matches.size()) anchor = m_matches[m_currentMatchIndex].location;
    else if (m_host) anchor = m_host->selectedRange().location;

    const QString text = m_document->text();
    const Found found = searchText(text, m_findText, {m_caseSensitive, m_wholeWords, m_regularExpression});
    m_matchLimitHit = found.limitHit;
    setMatches(found.ranges);
    const auto first = std::find_if(m_matches.cbegin(), m_matches.cend(),
                                    [anchor](const TextRange& r) { return r.location >= anchor; });
    setCurrentMatchIndex(first == m_matches.cend() ? 0 : first - m_matches.cbegin());
    showCurrentMatch(false);
}

void EditorViewBridge::showCurrentMatch(bool select) {
    std::optional<TextRange> current;
    if (m_currentMatchIndex >= 0 && m_currentMatchIndex < m_matches.size()) current = m_matches[m_currentMatchIndex];
    if (!m_host) return;
    m_host->showFindHighlights(m_matches, current);
    if (select && current) m_host->select(*current, true);
}

void EditorViewBridge::findNext() {
    if (m_matches.isEmpty()) {
        findMatches();
        return;
    }
    setCurrentMatchIndex((m_currentMatchIndex + 1) % m_matches.size());
    showCurrentMatch(true);
}

void EditorViewBridge::findPrevious() {
    if (m_matches.isEmpty()) {
        findMatches();
        return;
    }
    const qsizetype count = m_matches.size();
    setCurrentMatchIndex(((m_currentMatchIndex % count) + count - 1) % count);
    showCurrentMatch(true);
}

void EditorViewBridge::replaceCurrent() {
    if (m_currentMatchIndex < 0 || m_currentMatchIndex >= m_matches.size()) return;
    if (m_host) m_host->replace(m_matches[m_currentMatchIndex], m_replaceText);
    // The anchor is still the replaced match, so the first match at or after it becomes current.
    findMatches();
}

qsizetype EditorViewBridge::replaceAll() {
    if (m_matches.isEmpty()) return 0;
    const qsizetype count = m_matches.size();
    QList<TextRange> lastFirst(m_matches.crbegin(), m_matches.crend());
    if (m_host) m_host->replaceAll(lastFirst, m_replaceText);
    findMatches();
    return count;
}

QString EditorViewBridge::matchStatus() const {
    if (m_findText.isEmpty()) return QString();
    // A line the pattern was too complex to search is said, so "Not found" is never a guess.
    const QString limited = m_matchLimitHit ? QStringLiteral(" (a line was too complex to search)") : QString();
    if (m_matches.isEmpty()) return QStringLiteral("Not found") + limited;
    return QString::number(m_currentMatchIndex + 1) + QStringLiteral(" of ") + QString::number(m_matches.size()) + limited;
}

void EditorViewBridge::showFindBar(bool replace) {
    setFindBarVisible(true);
    setReplaceVisible(replace);
    if (m_document && m_host) {
        const TextRange selection = m_host->selectedRange();
        if (selection.length >= 1 && selection.length <= 199 && selection.location >= 0) {
            const QString text = m_document->text();
            if (selection.end() <= text.size()) {
                const QString selected = text.mid(selection.location, selection.length);
                if (!selected.contains(u'\n')) setFindText(selected);
            }
        }
    }
    ++m_focusRequests;
    Q_EMIT findFieldFocusRequestsChanged();
}

void EditorViewBridge::closeFindBar() {
    // A search still waiting would bring back the matches the closed bar dropped.
    m_searchTimer.stop();
    setFindBarVisible(false);
    setReplaceVisible(false);
    setMatches({});
    if (!m_host) return;
    m_host->showFindHighlights({}, std::nullopt);
    m_host->focusTextView();
}

void EditorViewBridge::textDidChange() {
    if (!m_document) return;
    setTotalLines(m_document->lineCount());
    // Searching a large text at every keystroke would stall typing: wait for a pause.
    if (!m_findText.isEmpty()) m_searchTimer.start();
}

void EditorViewBridge::selectionDidChange(TextRange range) {
    if (!m_document) return;
    m_document->setSelectedRange(range);
    const auto position = m_document->lineAndColumn(range.location);
    setLine(position.line);
    setColumn(position.column);
    setSelectionLength(range.length);
}

void EditorViewBridge::goToLine(qsizetype line) {
    if (!m_document) return;
    const auto range = EditorTextOperations::lineRange(line, m_document->text());
    if (!range || !m_host) return;
    m_host->select({range->location, 0}, true);
    m_host->focusTextView();
}

void EditorViewBridge::adjustFontSize(double step) {
    EditorPreferences preferences(m_preferences ? *m_preferences : OrvelPreferences::shared());
    const double size = std::clamp(preferences.fontSize() + step, EditorPreferences::minimumFontSize,
                                   EditorPreferences::maximumFontSize);
    preferences.setFontSize(size);
    if (m_host) m_host->applyPreferences();
}

void EditorViewBridge::indentSelection() {
    if (m_host) m_host->indentSelection();
}

void EditorViewBridge::outdentSelection() {
    if (m_host) m_host->outdentSelection();
}

#include "moc_EditorViewBridge.cpp"

#include "editor/EditorViewBridge.h"

#include "common/prefs/OrvelPreferences.h"
#include "editor/EditorPreferences.h"
#include "editor/EditorTextOperations.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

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

// The matches within about `span` units either side of `anchor`, searched in that stretch alone
// (whole lines, so anchors and line ends mean what they mean in the text): what the person looks
// at, shown before the whole text is searched.
QList<TextRange> nearMatches(const QString& text, qsizetype anchor, qsizetype span, const QString& needle,
                             const SearchOptions& options) {
    anchor = std::clamp<qsizetype>(anchor, 0, text.size());
    qsizetype from = std::max<qsizetype>(anchor - span, 0);
    if (from > 0 && text.at(from - 1) != u'\n') {
        const qsizetype lineStart = text.indexOf(u'\n', from) + 1;
        if (lineStart > 0 && lineStart <= anchor) from = lineStart;
    }
    qsizetype to = std::min(anchor + span, text.size());
    if (to < text.size()) {
        const qsizetype lineEnd = text.lastIndexOf(u'\n', to - 1);
        if (lineEnd >= anchor) to = lineEnd;
    }
    QList<TextRange> found = searchText(text.mid(from, to - from), needle, options).ranges;
    for (TextRange& r : found) r.location += from;
    return found;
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
        m_documentEdits = connect(m_document, &EditorDocument::edited, this, [this](TextRange range, qsizetype) {
            copyMeetsEdit(range.location);
            textDidChange();
        });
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
    searchAgain();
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
    searchAgain();
}

void EditorViewBridge::setMatchesWholeWords(bool on) {
    if (on != m_wholeWords) {
        m_wholeWords = on;
        Q_EMIT matchesWholeWordsChanged();
    }
    searchAgain();
}

void EditorViewBridge::setUsesRegularExpression(bool on) {
    if (on != m_regularExpression) {
        m_regularExpression = on;
        Q_EMIT usesRegularExpressionChanged();
    }
    searchAgain();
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

void EditorViewBridge::findMatches() { search(true); }

qsizetype EditorViewBridge::searchAnchor() const {
    if (m_currentMatchIndex >= 0 && m_currentMatchIndex < m_matches.size())
        return m_matches[m_currentMatchIndex].location;
    return m_host ? m_host->selectedRange().location : 0;
}

void EditorViewBridge::searchAgain() {
    dropWaitingReplace();
    if (m_document && !m_findText.isEmpty() && m_document->textLength() > synchronousSearchLimit) {
        // Each keystroke in the find field would otherwise search the whole text on this thread.
        ++m_searchGeneration;
        m_searchRunning = false;
        setAwaitingMatches(true);
        m_pauseAfterEdit = false;
        m_searchTimer.start();
        return;
    }
    search(true);
}

void EditorViewBridge::searchNowIfWaiting() {
    if (isSearching()) search(false);
}

void EditorViewBridge::search(bool allowWorker) {
    m_searchTimer.stop();
    // A search still running on a worker answers for a text or a question that is gone.
    const quint64 generation = ++m_searchGeneration;
    m_searchRunning = false;
    if (!m_document) return;
    if (m_findText.isEmpty()) {
        dropWaitingReplace();
        dropTextCopy();
        m_stepWhenAnswered = 0;
        setMatches({});
        setCurrentMatchIndex(0);
        setAwaitingMatches(false);
        if (m_host) m_host->showFindHighlights({}, std::nullopt);
        return;
    }
    const qsizetype anchor = searchAnchor();
    const SearchOptions options{m_caseSensitive, m_wholeWords, m_regularExpression};
    if (!allowWorker || m_document->textLength() <= synchronousSearchLimit) {
        const Found found = searchText(m_document->text(), m_findText, options);
        installFound(found.ranges, found.limitHit, anchor);
        return;
    }
    m_searchRunning = true;
    m_waitingSearch = WaitingSearch{generation, anchor};
    readTextCopy();
}

void EditorViewBridge::dropTextCopy() { m_textCopy = TextCopy{}; }

void EditorViewBridge::copyMeetsEdit(qsizetype position) {
    // Only an edit that is the one change since the copy's last look: any other change (a view's
    // new layout, edits made inside this one) has the copy read again from the start.
    if (m_textCopy.document != m_document || m_textCopy.changes + 1 != m_document->storageChanges()) return;
    m_textCopy.copy.meetEdit(position);
    m_textCopy.changes = m_document->storageChanges();
}

void EditorViewBridge::readTextCopy() {
    // A search waiting for the copy, or the pause after a new question, reads on; the pause after
    // an edit does not, as the next keystroke would cut what it read.
    const bool wanted = m_searchRunning || (m_searchTimer.isActive() && !m_pauseAfterEdit);
    if (!m_document || !wanted) return;
    // A copy of an earlier text, or of another document, is taken again from the start: into
    // the same memory, since giving back a huge copy's pages holds this thread.
    if (m_textCopy.document != m_document || m_textCopy.changes != m_document->storageChanges()) {
        m_textCopy.document = m_document;
        m_textCopy.changes = m_document->storageChanges();
        m_textCopy.copy.meetEdit(0);
    }
    const qsizetype before = m_textCopy.copy.text().size();
    const bool copied = m_textCopy.copy.takeTurn(m_document->storage());
    m_copiedUnits += m_textCopy.copy.text().size() - before;
    if (!copied) {
        // A new question meanwhile goes on from where this turn ended.
        if (!std::exchange(m_textCopyScheduled, true))
            QTimer::singleShot(StoredTextCopy::turnPause, this, [this] {
                m_textCopyScheduled = false;
                readTextCopy();
            });
        return;
    }
    if (!m_searchRunning || !m_waitingSearch || m_waitingSearch->generation != m_searchGeneration) return;
    const WaitingSearch waiting = *std::exchange(m_waitingSearch, std::nullopt);
    searchCopy(waiting.generation, waiting.anchor);
}

void EditorViewBridge::searchCopy(quint64 generation, qsizetype anchor) {
    // First the stretch around the anchor, shown as highlights alone; then the whole text, whose
    // answer is the matches. Both on a worker, which also finishes the copy: later edits leave it
    // alone.
    const SearchOptions options{m_caseSensitive, m_wholeWords, m_regularExpression};
    const QString needle = m_findText;
    QtConcurrent::run([stored = m_textCopy.copy.text(), standIns = m_document->standIns(), anchor, needle,
                       options]() mutable {
        QString text = EditorDocument::finishedText(std::move(stored), standIns);
        QList<TextRange> near = nearMatches(text, anchor, nearSearchSpan, needle, options);
        return std::make_pair(std::move(text), std::move(near));
    }).then(this, [this, generation, anchor, needle, options](const std::pair<QString, QList<TextRange>>& read) {
        if (generation != m_searchGeneration) return;
        const QList<TextRange>& near = read.second;
        if (m_host) {
            const auto current =
                std::find_if(near.cbegin(), near.cend(), [anchor](const TextRange& r) { return r.location >= anchor; });
            m_host->showFindHighlights(near,
                                       current == near.cend() ? std::nullopt : std::optional<TextRange>(*current));
        }
        QtConcurrent::run([text = read.first, needle, options] {
            return searchText(text, needle, options);
        }).then(this, [this, generation, anchor](const Found& found) {
            if (generation != m_searchGeneration) return;
            m_searchRunning = false;
            installFound(found.ranges, found.limitHit, anchor);
        });
    });
}

void EditorViewBridge::installFound(const QList<TextRange>& ranges, bool limitHit, qsizetype anchor) {
    m_matchLimitHit = limitHit;
    setMatches(ranges);
    const auto first = std::find_if(m_matches.cbegin(), m_matches.cend(),
                                    [anchor](const TextRange& r) { return r.location >= anchor; });
    setCurrentMatchIndex(first == m_matches.cend() ? 0 : first - m_matches.cbegin());
    const int step = std::exchange(m_stepWhenAnswered, 0);
    if (m_replaceWhenAnswered) return startReplacing(*std::exchange(m_replaceWhenAnswered, std::nullopt));
    setAwaitingMatches(false);
    showCurrentMatch(false);
    if (step > 0)
        findNext();
    else if (step < 0)
        findPrevious();
}

void EditorViewBridge::setAwaitingMatches(bool awaiting) {
    if (awaiting == m_awaitingMatches) return;
    m_awaitingMatches = awaiting;
    Q_EMIT isAwaitingMatchesChanged();
}

void EditorViewBridge::showCurrentMatch(bool select) {
    std::optional<TextRange> current;
    if (m_currentMatchIndex >= 0 && m_currentMatchIndex < m_matches.size()) current = m_matches[m_currentMatchIndex];
    if (!m_host) return;
    m_host->showFindHighlights(m_matches, current);
    if (select && current) m_host->select(*current, true);
}

void EditorViewBridge::findNext() {
    // The step is taken among the answer's matches, not the last question's.
    if (m_awaitingMatches) {
        m_stepWhenAnswered = 1;
        return;
    }
    if (m_matches.isEmpty()) {
        findMatches();
        return;
    }
    setCurrentMatchIndex((m_currentMatchIndex + 1) % m_matches.size());
    showCurrentMatch(true);
}

void EditorViewBridge::findPrevious() {
    if (m_awaitingMatches) {
        m_stepWhenAnswered = -1;
        return;
    }
    if (m_matches.isEmpty()) {
        findMatches();
        return;
    }
    const qsizetype count = m_matches.size();
    setCurrentMatchIndex(((m_currentMatchIndex % count) + count - 1) % count);
    showCurrentMatch(true);
}

void EditorViewBridge::replaceCurrent() {
    // The matches of a Replace All going on have moved under its slices.
    if (m_replacing) return;
    // Never the matches of a text or a question that has changed since.
    searchNowIfWaiting();
    if (m_currentMatchIndex < 0 || m_currentMatchIndex >= m_matches.size()) return;
    if (m_host) m_host->replace(m_matches[m_currentMatchIndex], m_replaceText);
    // The anchor is still the replaced match, so the first match at or after it becomes current.
    findMatches();
}

qsizetype EditorViewBridge::replaceAll() {
    if (isReplacing()) return replaceGoesOn;
    const bool longText = m_document && m_document->textLength() > synchronousSearchLimit;
    // Matches of an earlier text or question are never replaced: the worker's answer is.
    if (longText && isSearching()) {
        m_replaceWhenAnswered = m_replaceText;
        setAwaitingMatches(true);
        // An edit's pause is not waited for.
        if (m_searchTimer.isActive()) findMatches();
        return replaceGoesOn;
    }
    if (longText && m_host && !m_matches.isEmpty()) {
        startReplacing(m_replaceText);
        return replaceGoesOn;
    }
    searchNowIfWaiting();
    const qsizetype count = m_matches.size();
    if (count > 0) {
        QList<TextRange> lastFirst(m_matches.crbegin(), m_matches.crend());
        if (m_host) m_host->replaceAll(lastFirst, m_replaceText);
        findMatches();
    }
    Q_EMIT replaceAllEnded(count, false);
    return count;
}

void EditorViewBridge::startReplacing(const QString& text) {
    if (m_matches.isEmpty() || !m_document) {
        setAwaitingMatches(false);
        showCurrentMatch(false);
        Q_EMIT replaceAllEnded(0, false);
        return;
    }
    Replacing replacing;
    replacing.lastFirst = QList<TextRange>(m_matches.crbegin(), m_matches.crend());
    replacing.text = text;
    replacing.document = m_document;
    replacing.changes = m_document->storageChanges();
    m_replacing = std::move(replacing);
    // The matches move with every slice: none is offered until the text is searched again.
    setAwaitingMatches(true);
    replaceSlice();
}

void EditorViewBridge::replaceSlice() {
    if (!m_replacing) return;
    Replacing& r = *m_replacing;
    // Without a view the text is left alone, and the count is still the answer.
    if (!m_host && r.next == 0) {
        r.next = r.lastFirst.size();
        return endReplacing(false);
    }
    // Something else changed the text since the last slice, or the bridge follows another
    // document now: the matches left may have moved.
    if (!m_host || !m_document || m_document != r.document || m_document->storageChanges() != r.changes)
        return endReplacing(true);
    QElapsedTimer clock;
    clock.start();
    const qsizetype sliceEnd = r.lastFirst[r.next].end();
    qsizetype last = r.next;
    while (last + 1 < r.lastFirst.size() && last + 1 - r.next < replaceSliceRanges &&
           sliceEnd - r.lastFirst[last + 1].location <= r.span)
        ++last;
    const QList<TextRange> slice = r.lastFirst.mid(r.next, last + 1 - r.next);
    if (r.started)
        m_host->joinReplaceAll(slice, r.text);
    else
        m_host->replaceAll(slice, r.text);
    r.next = last + 1;
    r.started = r.started || m_document->storageChanges() != r.changes;
    r.changes = m_document->storageChanges();
    // The next span for the budget, from what the span this slice covered cost (its relayout
    // grows with it), grown at most twofold.
    const double spent = std::max(double(clock.nsecsElapsed()) / 1e6, 0.1);
    const double scale = std::min(double(replaceSliceBudget.count()) / spent, 2.0);
    const qsizetype covered = std::max<qsizetype>(sliceEnd - slice.last().location, 1);
    r.span = std::clamp<qsizetype>(qsizetype(double(covered) * scale), 1 << 12, 1 << 24);
    if (r.next >= r.lastFirst.size()) return endReplacing(false);
    QTimer::singleShot(StoredTextCopy::turnPause, this, &EditorViewBridge::replaceSlice);
}

void EditorViewBridge::endReplacing(bool stopped) {
    const qsizetype count = m_replacing ? m_replacing->next : 0;
    const bool searchAfter = m_replacing && m_replacing->searchAfter;
    m_replacing.reset();
    if (searchAfter)
        findMatches();
    else
        setAwaitingMatches(false);
    Q_EMIT replaceAllEnded(count, stopped);
}

void EditorViewBridge::dropWaitingReplace() {
    if (!m_replaceWhenAnswered) return;
    m_replaceWhenAnswered.reset();
    Q_EMIT replaceAllEnded(0, false);
}

QString EditorViewBridge::matchStatus() const {
    if (m_findText.isEmpty() || m_awaitingMatches) return QString();
    // A line the pattern was too complex to search is said, so "Not found" is never a guess.
    const QString limited = m_matchLimitHit ? QStringLiteral(" (a line was too complex to search)") : QString();
    if (m_matches.isEmpty()) return QStringLiteral("Not found") + limited;
    return QString::number(m_currentMatchIndex + 1) + QStringLiteral(" of ") + QString::number(m_matches.size()) +
           limited;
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
    dropWaitingReplace();
    // A replace going on finishes, and brings back no matches.
    if (m_replacing) m_replacing->searchAfter = false;
    // A search still waiting or running would bring back the matches the closed bar dropped.
    m_searchTimer.stop();
    ++m_searchGeneration;
    m_searchRunning = false;
    dropTextCopy();
    m_stepWhenAnswered = 0;
    setAwaitingMatches(false);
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
    // A Replace All's own slices: the text is searched again once they are all in.
    if (m_replacing) return;
    // Searching a large text at every keystroke would stall typing: wait for a pause. An answer
    // a worker is still computing is for the text before this change.
    if (!m_findText.isEmpty()) {
        if (m_searchRunning) ++m_searchGeneration;
        m_searchRunning = false;
        m_pauseAfterEdit = true;
        m_searchTimer.start();
    }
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

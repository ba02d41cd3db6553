/*
 * Turns a document's block numbers into line numbers by keeping the block count plus a sorted,
 * sparse list of the blocks that do not count as exactly one line. An edit arrives through
 * contentsChanged, which replaces the entries of the touched blocks and shifts the later ones;
 * when the old and new block ranges cannot be matched, rebuild counts the whole text instead. The
 * queries call ensureCurrent before reading the shared counts, and prefix sums over the list are
 * made only when a block's first line is asked for.
 */
#include "editor/TextLineIndex.h"

#include "editor/LongLinePieces.h"
#include "editor/syntax/TextLines.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>

#include <algorithm>
#include <atomic>

namespace {

// Atomic because storages, and their indexes with them, are also built on worker threads.
std::atomic<quint64> indexWalks{0};

}  // namespace

TextLineIndex* TextLineIndex::of(QTextDocument* document) {
    if (!document) return nullptr;
    if (auto* index = document->findChild<TextLineIndex*>(QString(), Qt::FindDirectChildrenOnly)) return index;
    return new TextLineIndex(document);
}

TextLineIndex::TextLineIndex(QTextDocument* document) : QObject(document), m_document(document) {
    // Qt reports changes only to a document with a layout.
    document->documentLayout();
    connect(document, &QTextDocument::contentsChange, this, &TextLineIndex::contentsChanged);
    rebuild();
}

quint64 TextLineIndex::wholeTextWalks() { return indexWalks.load(); }

// "a\r\nb" gives {0, 3}, as the pair is stepped over as one terminator. "a\r" gives {0, 2} in the
// last block but {0} in an earlier one, where the break after it ends the line.
std::vector<qsizetype> TextLineIndex::lineStartsInBlock(QStringView text, bool lastBlock) {
    std::vector<qsizetype> starts{0};
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        if (!TextLines::isTerminator(c)) continue;
        if (c == u'\r') {
            if (i + 1 < size && text[i + 1] == u'\n')
                ++i;
            else if (i + 1 == size && !lastBlock)
                continue;  // CR and the break are one terminator
        }
        starts.push_back(i + 1);
    }
    return starts;
}

qsizetype TextLineIndex::extraLines(const QTextBlock& block) {
    // The break before the next piece of a long line is one of its characters, not a line's end.
    const QTextBlock next = block.next();
    return extraLines(block.text(), !next.isValid(), LongLinePieces::continuesLine(next));
}

// The result can be negative: a long line in two pieces is two blocks, and the first one's -1
// brings them back to one line. A joined piece with one terminator inside comes to 0 and so gets
// no entry.
qsizetype TextLineIndex::extraLines(QStringView text, bool lastBlock, bool joined) {
    // Most blocks hold no terminator at all.
    const bool any =
        std::any_of(text.cbegin(), text.cend(), [](QChar c) { return TextLines::isTerminator(c.unicode()); });
    if (!any) return joined ? -1 : 0;
    return qsizetype(lineStartsInBlock(text, lastBlock).size()) - 1 - (joined ? 1 : 0);
}

bool TextLineIndex::rebuildFromText() {
    // Taking each block's text apart searches the document's tree several times; one copy of the
    // whole is read in a line. Its block breaks are U+2029, unless the document holds frames.
    if (m_characterCount - 1 > TextLines::copiedPassLimit) return false;
    const QString raw = m_document->toRawText();
    const bool pieces = LongLinePieces::holdsPieces(m_document);
    QTextBlock block = m_document->firstBlock();
    qsizetype start = 0;
    for (int number = 0; number < m_blockCount; ++number) {
        qsizetype end = raw.indexOf(QChar::ParagraphSeparator, start);
        if (end < 0) end = raw.size();
        const bool last = end == raw.size();
        // The last stretch of text must fall on the last block, neither sooner nor later.
        // Otherwise the separators do not match the blocks and the numbers would drift, so the
        // caller walks the blocks themselves.
        if (last != (number == m_blockCount - 1)) return false;
        bool joined = false;
        if (pieces) {
            block = number == 0 ? block : block.next();
            joined = LongLinePieces::continuesLine(block.next());
        }
        if (const qsizetype lines = extraLines(QStringView(raw).sliced(start, end - start), last, joined)) {
            m_extras.push_back({number, lines});
            m_extraTotal += lines;
        }
        start = end + 1;
    }
    return true;
}

void TextLineIndex::rebuild() {
    ++indexWalks;
    ++m_numberingChanges;
    m_extras.clear();
    m_extraTotal = 0;
    m_prefixValid = false;
    if (!m_document) return;
    m_blockCount = m_document->blockCount();
    m_characterCount = m_document->characterCount();
    if (rebuildFromText()) return;
    // The copied pass may have stopped halfway, leaving entries that the walk below would add a
    // second time.
    m_extras.clear();
    m_extraTotal = 0;
    for (QTextBlock block = m_document->firstBlock(); block.isValid(); block = block.next()) {
        if (const qsizetype lines = extraLines(block)) {
            m_extras.push_back({block.blockNumber(), lines});
            m_extraTotal += lines;
        }
    }
}

// The number of old blocks comes from the change in the document's block total, so `removed` is
// not needed.
void TextLineIndex::contentsChanged(int position, int removed, int added) {
    Q_UNUSED(removed);
    if (!m_document) return;
    const int characters = m_document->characterCount();
    const int blocks = m_document->blockCount();
    // The blocks that now hold the changed range; Qt may report one unit past the end.
    const int from = std::clamp(position, 0, std::max(characters - 1, 0));
    // This is the unit just past the added text, so the block that starts after an inserted break
    // is taken in too.
    const int to = std::clamp(position + std::max(added, 0), from, std::max(characters - 1, 0));
    QTextBlock first = m_document->findBlock(from);
    const QTextBlock last = m_document->findBlock(to);
    // The block before counts one line less when the changed one continues its line.
    if (first.isValid() && first.previous().isValid() && LongLinePieces::holdsPieces(m_document))
        first = first.previous();
    if (!first.isValid() || !last.isValid()) return rebuild();
    const int firstNumber = first.blockNumber();
    const int newBlocks = last.blockNumber() - firstNumber + 1;
    const int delta = blocks - m_blockCount;
    // A break typed in block 3 leaves blocks 3 and 4: two new, a delta of 1, so one old block was
    // replaced. Joining blocks 3 and 4 leaves one new with a delta of -1, so two were.
    const int oldBlocks = newBlocks - delta;
    // The blocks before the change are untouched, so the old ones it replaced start at the same number.
    if (oldBlocks < 1 || firstNumber + oldBlocks > m_blockCount) return rebuild();

    const auto begin = std::lower_bound(m_extras.begin(), m_extras.end(), firstNumber,
                                        [](const Extra& e, int block) { return e.block < block; });
    const auto end = std::lower_bound(begin, m_extras.end(), firstNumber + oldBlocks,
                                      [](const Extra& e, int block) { return e.block < block; });
    for (auto it = begin; it != end; ++it) m_extraTotal -= it->lines;
    // Later entries move to the new numbering, which the fresh ones already use, so the list stays
    // sorted after the insertion.
    if (delta != 0)
        for (auto it = end; it != m_extras.end(); ++it) it->block += delta;
    std::vector<Extra> fresh;
    for (QTextBlock block = first;; block = block.next()) {
        if (const qsizetype lines = extraLines(block)) {
            fresh.push_back({block.blockNumber(), lines});
            m_extraTotal += lines;
        }
        if (block == last) break;
    }
    // Compared before the erase, which invalidates both iterators.
    if (delta != 0 || begin != end || !fresh.empty()) ++m_numberingChanges;
    const auto at = m_extras.erase(begin, end);
    m_extras.insert(at, fresh.begin(), fresh.end());
    // Stored with the list they belong to; with stale counts the next query would find the index
    // out of date and walk the whole text.
    m_blockCount = blocks;
    m_characterCount = characters;
    m_prefixValid = false;
}

bool TextLineIndex::isCurrent() const {
    return m_document && m_document->blockCount() == m_blockCount && m_document->characterCount() == m_characterCount;
}

void TextLineIndex::ensureCurrent() {
    if (m_document && !isCurrent()) rebuild();
}

// Entries of 1 line at block 2 and -1 at block 5 give the sums {0, 1, 0}; the closing total serves
// blocks after the last entry.
void TextLineIndex::ensurePrefix() {
    if (m_prefixValid) return;
    m_prefix.resize(m_extras.size() + 1);
    qsizetype sum = 0;
    for (size_t i = 0; i < m_extras.size(); ++i) {
        m_prefix[i] = sum;
        sum += m_extras[i].lines;
    }
    m_prefix[m_extras.size()] = sum;
    m_prefixValid = true;
}

quint64 TextLineIndex::numberingChanges() {
    ensureCurrent();
    return m_numberingChanges;
}

qsizetype TextLineIndex::lineCount() {
    if (!m_document) return 1;
    ensureCurrent();
    const qsizetype length = std::max(m_document->characterCount() - 1, 0);
    const bool endsWithTerminator =
        length > 0 && TextLines::isTerminator(m_document->characterAt(int(length - 1)).unicode());
    // A single block "a" followed by U+2028 has one terminator, which is also the final one: 1 + 1
    // - 1 leaves one line.
    const qsizetype terminators = qsizetype(m_blockCount - 1) + m_extraTotal;
    return std::max<qsizetype>(1 + terminators - (endsWithTerminator ? 1 : 0), 1);
}

qsizetype TextLineIndex::firstLineOfBlock(int blockNumber) {
    if (!m_document) return 0;
    ensureCurrent();
    if (blockNumber < 0 || blockNumber >= m_blockCount) return 0;
    ensurePrefix();
    const auto it = std::lower_bound(m_extras.begin(), m_extras.end(), blockNumber,
                                     [](const Extra& e, int block) { return e.block < block; });
    return 1 + qsizetype(blockNumber) + m_prefix[size_t(it - m_extras.begin())];
}

#include "moc_TextLineIndex.cpp"

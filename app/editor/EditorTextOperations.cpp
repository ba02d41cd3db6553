/*
 * Works out what typing, indenting, bracket matching and line lookup should do to a text, without
 * changing it. Each function takes a view of the text and returns a position, a string or an
 * EditResult, which holds the block to replace, its new text and the new selection, for the caller
 * to apply. Positions count UTF-16 units. Lines come from TextLines::lineRange, except that
 * lineAndColumn and splitBlock go by line feeds alone. The only shared state is the constant
 * bracket and quote tables.
 */
#include "editor/EditorTextOperations.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

using namespace EditorTextOperations;

// The unit at `index` as a character, or none outside the text or for a surrogate.
std::optional<QChar> characterAt(QStringView text, qsizetype index) {
    if (index < 0 || index >= text.size()) return std::nullopt;
    const QChar c = text[index];
    // Half of a surrogate pair says nothing by itself, so an emoji beside the caret looks to
    // callers just like the edge of the text.
    if (c.isSurrogate()) return std::nullopt;
    return c;
}

// Input of several units, such as a paste or an emoji, gives none, so skipping and pairing react
// to single typed characters only.
std::optional<QChar> typedCharacter(QStringView typed) {
    if (typed.size() != 1) return std::nullopt;
    return characterAt(typed, 0);
}

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

// Counts characters as a reader sees them: the finder starts at 0 and each further boundary closes
// one grapheme, so an e followed by a combining accent counts as 1.
qsizetype graphemeCount(QStringView text) {
    if (text.isEmpty()) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

QString indentUnit(qsizetype tabWidth, bool insertSpaces) {
    // A width of zero or less still gives one space, so an indent is never empty.
    return insertSpaces ? QString(std::max<qsizetype>(tabWidth, 1), u' ') : QStringLiteral("\t");
}

// A covered block split at line feeds; a block that ends with one keeps it aside.
struct BlockPieces {
    TextRange block;
    QList<QString> pieces;
    bool trailingLineFeed = false;
};

// Widens the range to whole lines and cuts them at line feeds. A carriage return before a feed
// stays at the end of its piece, so joining restores it.
BlockPieces splitBlock(QStringView text, qsizetype location, qsizetype length) {
    BlockPieces out;
    out.block = coveredLineRange(text, location, length);
    const QStringView blockText = text.mid(out.block.location, out.block.length);
    for (QStringView piece : blockText.split(u'\n')) out.pieces.append(piece.toString());
    // The block "a\nb\n" splits into a, b and an empty piece that is no line of the block. It is
    // dropped and remembered as a flag. A block with a single empty piece keeps it, hence the test
    // for two.
    if (out.pieces.size() >= 2 && out.pieces.last().isEmpty()) {
        out.pieces.removeLast();
        out.trailingLineFeed = true;
    }
    return out;
}

// Undoes splitBlock: pieces left unchanged give back exactly the text of the block.
QString joinPieces(const BlockPieces& block) {
    QString out = block.pieces.join(u'\n');
    if (block.trailingLineFeed) out += u'\n';
    return out;
}

// Finds the bracket that closes or opens the one at candidate, which must lie inside the text.
// Counting starts on the bracket itself: in "(a(b))" from 0 the depth goes 1, 2, 1, 0 and the
// answer is 5. Only its own kind is counted, so in "([)]" the round pair matches across the square
// one.
std::optional<qsizetype> scanForPartner(QStringView text, qsizetype candidate, qsizetype limit) {
    const QChar c = text[candidate];
    const qsizetype length = text.size();
    // A negative limit finds nothing. With a limit of 10 and the bracket at 20, the forward scan
    // reads units 20 to 29 and the backward scan 20 down to 10.
    limit = std::max<qsizetype>(limit, 0);
    if (isOpeningBracket(c)) {
        const QChar closer = bracketPairs().value(c);
        const qsizetype bound = std::min(candidate + limit, length);
        qsizetype depth = 0;
        for (qsizetype i = candidate; i < bound; ++i) {
            const QChar u = text[i];
            // A surrogate ends the search without a match, in both directions.
            if (u.isSurrogate()) return std::nullopt;
            if (u == c)
                ++depth;
            else if (u == closer && --depth == 0)
                return i;
        }
        return std::nullopt;
    }
    if (isClosingBracket(c)) {
        // A search by value is cheap with three entries, and each closer belongs to one opener, so
        // the result is unambiguous.
        const QChar opener = bracketPairs().key(c);
        const qsizetype bound = std::max<qsizetype>(candidate - limit, 0);
        qsizetype depth = 0;
        for (qsizetype i = candidate; i >= bound; --i) {
            const QChar u = text[i];
            if (u.isSurrogate()) return std::nullopt;
            if (u == c)
                ++depth;
            else if (u == opener && --depth == 0)
                return i;
        }
    }
    return std::nullopt;
}

}  // namespace

// Opening brackets are recognised by this table, but isClosingBracket lists the closers itself, so
// a new pair has to be added in both places.
const QHash<QChar, QChar>& EditorTextOperations::bracketPairs() {
    static const QHash<QChar, QChar> pairs{{u'(', u')'}, {u'[', u']'}, {u'{', u'}'}};
    return pairs;
}

const QString& EditorTextOperations::quoteCharacters() {
    static const QString quotes = QStringLiteral("\"'`");
    return quotes;
}

bool EditorTextOperations::isOpeningBracket(QChar c) { return bracketPairs().contains(c); }

bool EditorTextOperations::isClosingBracket(QChar c) { return c == u')' || c == u']' || c == u'}'; }

bool EditorTextOperations::isQuoteCharacter(QChar c) { return quoteCharacters().contains(c); }

// An index outside the text gives false, so a caller may probe one unit before the start or after
// the end.
bool EditorTextOperations::isWordCharacter(QStringView text, qsizetype index) {
    const auto c = characterAt(text, index);
    return c && (c->isLetterOrNumber() || *c == u'_');
}

LineColumn EditorTextOperations::lineAndColumn(QStringView text, qsizetype location) {
    const qsizetype end = std::min(text.size(), std::max<qsizetype>(location, 0));
    const QStringView head = text.first(end);
    const qsizetype lastFeed = head.lastIndexOf(u'\n');
    const qsizetype lineStart = lastFeed < 0 ? 0 : lastFeed + 1;
    return {1 + head.count(u'\n'), 1 + graphemeCount(head.mid(lineStart))};
}

// Takes the blanks of the whole line, even those after the location: at 0 in a line indented by
// two spaces it returns both.
QString EditorTextOperations::leadingWhitespace(QStringView text, qsizetype location) {
    const LineRange line = TextLines::lineRange(text, std::min(std::max<qsizetype>(location, 0), text.size()));
    qsizetype end = line.start;
    while (end < line.end && isBlank(text[end])) ++end;
    return text.mid(line.start, end - line.start).toString();
}

// Gives a line feed plus the current line's indent, one unit deeper after an opening bracket or a
// colon. With four spaces per level, a caret at the end of "  if x:" gets a feed and six spaces.
// None when the result would be a bare line feed.
std::optional<QString> EditorTextOperations::newlineInsertion(QStringView text, qsizetype location, qsizetype tabWidth,
                                                              bool insertSpaces) {
    // A location past the end is refused, while a negative one is moved to 0.
    if (location > text.size()) return std::nullopt;
    location = std::max<qsizetype>(location, 0);
    const QString indent = leadingWhitespace(text, location);
    const qsizetype lineStart = TextLines::lineRange(text, location).start;
    bool opener = false;
    // Looks back from the caret for the last character that is not blank, within the same line;
    // what follows the caret has no say.
    for (qsizetype i = location - 1; i >= lineStart; --i) {
        const QChar c = text[i];
        if (isBlank(c)) continue;
        opener = c == u'(' || c == u'[' || c == u'{' || c == u':';
        break;
    }
    if (indent.isEmpty() && !opener) return std::nullopt;
    QString out = u'\n' + indent;
    if (opener) out += indentUnit(tabWidth, insertSpaces);
    return out;
}

// True when the typed closer or quote already stands at the caret, so the caret can step over it
// instead of doubling it: typing ) at 2 in "f()" does. Opening brackets do not qualify.
bool EditorTextOperations::skipsOverTyped(QStringView typed, QStringView text, qsizetype location) {
    const auto c = typedCharacter(typed);
    const auto next = characterAt(text, location);
    return c && next && *next == *c && (isClosingBracket(*c) || isQuoteCharacter(*c));
}

std::optional<QChar> EditorTextOperations::closingPartner(QStringView typed, QStringView text, qsizetype location) {
    const auto c = typedCharacter(typed);
    if (!c) return std::nullopt;
    location = std::clamp<qsizetype>(location, 0, text.size());
    const auto next = characterAt(text, location);
    // A partner is offered only where it would not push against existing text: at the end, before
    // a line feed, a blank or a closer. Typing ( right before a word therefore stays single.
    const bool nextAllowsPair = !next || *next == u'\n' || isBlank(*next) || isClosingBracket(*next);
    if (isOpeningBracket(*c)) {
        if (nextAllowsPair) return bracketPairs().value(*c);
        return std::nullopt;
    }
    if (!isQuoteCharacter(*c) || !nextAllowsPair) return std::nullopt;
    if (location == 0) return c;
    const auto previous = characterAt(text, location - 1);
    if (!previous) return c;
    // A quote after a letter or digit is probably an apostrophe, as in don't, and one after the
    // same quote would be the third in a row or close a pair; neither gets a partner.
    if (previous->isLetterOrNumber() || *previous == *c) return std::nullopt;
    return c;
}

// Tells whether the caret stands between two partners with nothing in between, as at 1 in "()". It
// needs a unit on both sides, so the start and the end of the text give false.
bool EditorTextOperations::isInsideEmptyPair(QStringView text, qsizetype location) {
    if (location <= 0 || location >= text.size()) return false;
    const auto before = characterAt(text, location - 1);
    const auto after = characterAt(text, location);
    if (!before || !after) return false;
    if (isOpeningBracket(*before)) return bracketPairs().value(*before) == *after;
    return isQuoteCharacter(*before) && *after == *before;
}

// In "ab\ncd\nef" a range at 1 of length 2 ends with the first feed and covers {0, 3}; with length
// 3 it touches c and covers {0, 6}. A selection that stops at the start of a line thus leaves that
// line out.
TextRange EditorTextOperations::coveredLineRange(QStringView text, qsizetype location, qsizetype length) {
    if (text.isEmpty()) return {0, 0};
    const qsizetype start = std::clamp<qsizetype>(location, 0, text.size());
    // Comparing the length with what remains, instead of adding it to the start, keeps a huge
    // length from overflowing.
    const qsizetype span = std::max<qsizetype>(std::min(text.size() - start, length), 0);
    const LineRange first = TextLines::lineRange(text, start);
    // The last touched line is the one holding the range's last unit.
    const LineRange last = span > 0 ? TextLines::lineRange(text, start + span - 1) : first;
    return {first.start, std::max(last.end, first.end) - first.start};
}

EditResult EditorTextOperations::indentLines(QStringView text, qsizetype location, qsizetype length, qsizetype tabWidth,
                                             bool insertSpaces) {
    const QString unit = indentUnit(tabWidth, insertSpaces);
    BlockPieces block = splitBlock(text, location, length);
    qsizetype added = 0;
    for (QString& piece : block.pieces) {
        // Empty lines stay empty, so indenting leaves no trailing blanks on them.
        if (piece.isEmpty()) continue;
        piece.prepend(unit);
        added += unit.size();
    }
    // The selection's start moves only by what its first line gained; the rest lengthens it.
    // Indenting all of "a\n\nb" by four spaces adds 8, so {0, 4} becomes {4, 8}.
    const qsizetype first = !block.pieces.isEmpty() && !block.pieces.first().isEmpty() ? unit.size() : 0;
    return {block.block, joinPieces(block), {location + first, length + std::max<qsizetype>(added - first, 0)}};
}

EditResult EditorTextOperations::outdentLines(QStringView text, qsizetype location, qsizetype length,
                                              qsizetype tabWidth) {
    const qsizetype width = std::max<qsizetype>(tabWidth, 1);
    BlockPieces block = splitBlock(text, location, length);
    qsizetype removed = 0;
    qsizetype first = 0;
    for (qsizetype i = 0; i < block.pieces.size(); ++i) {
        QString& piece = block.pieces[i];
        qsizetype cut = 0;
        // A line loses one tab or up to a tab width of spaces, not both: two spaces before a tab
        // go and the tab stays.
        if (piece.startsWith(u'\t')) {
            cut = 1;
        } else {
            while (cut < piece.size() && cut < width && piece[cut] == u' ') ++cut;
        }
        piece.remove(0, cut);
        removed += cut;
        if (i == 0) first = cut;
    }
    // A start inside the removed indent is held at the block's start: with the block at 10, a
    // start of 11 and a cut of 4 give 10, not 7. The length shrinks by the cuts of the later lines
    // and stops at 0.
    return {block.block,
            joinPieces(block),
            {std::max(location - first, block.block.location),
             std::max<qsizetype>(length - std::max<qsizetype>(removed - first, 0), 0)}};
}

std::optional<BracketMatch> EditorTextOperations::matchingBracket(QStringView text, qsizetype caret, qsizetype limit) {
    // The bracket before the caret is tried first; the one after it gets its turn only when the
    // first has no partner.
    for (const qsizetype candidate : {caret - 1, caret}) {
        // Keeps scanForPartner from indexing outside the text when the caret is at either end.
        if (!characterAt(text, candidate)) continue;
        if (const auto partner = scanForPartner(text, candidate, limit)) return BracketMatch{candidate, *partner};
    }
    return std::nullopt;
}

std::optional<TextRange> EditorTextOperations::lineRange(qsizetype line, QStringView text) {
    if (line < 1) return std::nullopt;
    qsizetype location = 0;
    // Lines can only be found by walking from the start. Equality with the size lets the walk look
    // past a final terminator, at the empty last line.
    for (qsizetype n = 1; location <= text.size(); ++n) {
        const LineRange range = TextLines::lineRange(text, location);
        // Probing the end of a text without a final terminator lands in the last line again:
        // there is no line after it.
        if (range.start < location) return std::nullopt;
        if (n == line) return TextRange{range.start, range.end - range.start};
        // A range that does not advance would repeat the same step, so it ends the walk.
        if (range.end <= location) return std::nullopt;
        location = range.end;
    }
    return std::nullopt;
}

// Counts a line for each range that holds text, so a final terminator adds none: both "a" and
// "a\n" count 1, and "a\nb" counts 2.
qsizetype EditorTextOperations::lineCount(QStringView text) {
    qsizetype count = 0;
    qsizetype location = 0;
    while (location < text.size()) {
        const LineRange range = TextLines::lineRange(text, location);
        ++count;
        if (range.end <= location) break;
        location = range.end;
    }
    // An empty text still shows one line to number.
    return std::max<qsizetype>(count, 1);
}

#pragma once

#include "editor/syntax/TextLines.h"

#include <QChar>
#include <QHash>
#include <QString>
#include <QStringView>

#include <optional>

// The text decisions of the code editor: what Return, a typed bracket or quote, Delete, Tab and
// block indent do, bracket matching, and the line arithmetic of the caret status and go-to-line.
// Nothing here changes the text; each call reads it and answers.
//
// Offsets are UTF-16 units. Columns count characters (grapheme clusters). A surrogate unit is no
// character: never a letter, bracket or quote. Two notions of a line: the platform line range
// (TextLines::lineRange) for indentation, line ranges and go-to-line; a line feed (U+000A alone)
// for lineAndColumn and for splitting a block, where a CR is an ordinary unit.
namespace EditorTextOperations {

// A replacement the caller applies as one edit, then selects `selection` clamped to the new text.
struct EditResult {
    TextRange range;
    QString replacement;
    TextRange selection;

    bool operator==(const EditResult&) const = default;
};

struct LineColumn {
    qsizetype line = 1;
    qsizetype column = 1;

    bool operator==(const LineColumn&) const = default;
};

struct BracketMatch {
    qsizetype bracket = 0;
    qsizetype partner = 0;

    bool operator==(const BracketMatch&) const = default;
};

// Opening bracket to closing bracket: ( [ {.
const QHash<QChar, QChar>& bracketPairs();
// The quotation mark, the apostrophe and the back-quote.
const QString& quoteCharacters();

bool isOpeningBracket(QChar c);
bool isClosingBracket(QChar c);
bool isQuoteCharacter(QChar c);

// A letter or number of any script, or "_". False outside the text and for a surrogate.
bool isWordCharacter(QStringView text, qsizetype index);

// 1-based; the location is clamped to the text.
LineColumn lineAndColumn(QStringView text, qsizetype location);
// The run of spaces and tabs that starts the line holding the location.
QString leadingWhitespace(QStringView text, qsizetype location);
// What Return inserts: a line feed, the line's indentation and one more unit after an opener
// ( [ { or :. None when there is nothing to add (the caller inserts a plain line break).
std::optional<QString> newlineInsertion(QStringView text, qsizetype location, qsizetype tabWidth, bool insertSpaces);

// `typed` is the typed text; only one non-surrogate unit can be a bracket or quote.
// True when the caret should step over the same closer instead of inserting it.
bool skipsOverTyped(QStringView typed, QStringView text, qsizetype location);
// The closer to insert after a typed opener or quote at an empty selection, or none.
std::optional<QChar> closingPartner(QStringView typed, QStringView text, qsizetype location);
// The caret sits between an opener and its closer, or between two equal quotes.
bool isInsideEmptyPair(QStringView text, qsizetype location);

// The platform lines that the range touches, terminators included.
TextRange coveredLineRange(QStringView text, qsizetype location, qsizetype length);
EditResult indentLines(QStringView text, qsizetype location, qsizetype length, qsizetype tabWidth, bool insertSpaces);
EditResult outdentLines(QStringView text, qsizetype location, qsizetype length, qsizetype tabWidth);

// The bracket beside the caret (before it first) and its partner, looking at most `limit` units
// away. Another bracket kind between them does not count; a surrogate ends the search.
std::optional<BracketMatch> matchingBracket(QStringView text, qsizetype caret, qsizetype limit);

// The platform line `line` (1-based), terminator included; none for a line that does not exist.
std::optional<TextRange> lineRange(qsizetype line, QStringView text);

// The number of platform lines, at least 1; a final terminator starts no counted line.
qsizetype lineCount(QStringView text);

}  // namespace EditorTextOperations

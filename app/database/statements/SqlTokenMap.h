#pragma once

#include <QList>
#include <QSet>
#include <QString>

// What colour each character of the SQL editor's text takes: one entry per UTF-16 code unit of
// the whole text, built in one pass so a comment or literal spanning lines is seen whole.
namespace SqlTokenMap {

enum class Token : quint8 { none, number, keyword, table, schema, column, literal, comment };

// The schema's lower-cased names. Names are coloured only when given and tables or columns
// hold at least one word (the caller passes none until the schema has loaded).
struct Names {
    const QSet<QString>* tables = nullptr;
    const QSet<QString>* schemas = nullptr;
    const QSet<QString>* columns = nullptr;
};

// Numbers and keywords, then names, then string literals, line comments and block comments;
// each later rule overwrites what an earlier one coloured.
QList<Token> build(const QString& text, const Names* names = nullptr);

// The same colours one line (an editor block) at a time, so an edit recolours only the lines
// whose colours it changes. What a line's colours depend on beyond its own text:
//  - the state at its start: whether an odd number of quotes came before (so it starts inside a
//    literal) and whether a block comment is open;
//  - two points of the whole text past which literals and block comments take no colour: a
//    last quote without a partner, and an opener of a block comment that is never closed.
struct LineState {
    bool oddQuotes = false;
    bool inComment = false;

    bool operator==(const LineState&) const = default;
    int code() const { return (oddQuotes ? 1 : 0) | (inComment ? 2 : 0); }
    static LineState fromCode(int code) { return {(code & 1) != 0, (code & 2) != 0}; }
};

struct LineResult {
    QList<Token> tokens;  // one per code unit of the line
    LineState end;
    qsizetype lastQuote = -1;    // offset of the line's last quote; -1: none
    qsizetype openComment = -1;  // offset of the opener of a comment still open at the end, when
                                 // it is on this line; -1 otherwise
};

// literalTail and commentTail are offsets into the line (may lie before or after it) from which
// literals and block comments are not coloured.
LineResult buildLine(const QString& line, LineState start, qsizetype literalTail, qsizetype commentTail,
                     const Names* names = nullptr);

// Editor text as the document's plain text spells it: line and paragraph separators become line
// breaks and no-break spaces spaces.
void spellAsPlainText(QString& text);

}  // namespace SqlTokenMap

#pragma once

// The lexer behind the splitter, the keyword scan, the summary and the read-only guard.
// Private to the database area.

#include <QString>
#include <QStringList>

#include <vector>

namespace sqlscan {

enum class Backslash {
    none,
    single,        // inside '…' only
    singleDouble,  // inside '…' and "…"
    all,           // inside '…', "…" and `…`
    ePrefix,       // inside E'…' only
};

struct Flags {
    bool backtickQuotes = false;
    bool bracketQuotes = false;
    // "]]" inside brackets stands for one "]".
    bool bracketDoubling = false;
    bool hashComments = false;
    bool dollarQuotes = false;
    // PostgreSQL: a "$" right after a letter, digit, "_" or "$" continues a name and starts no
    // tag (x$a$ is one name).
    bool dollarNotInNames = false;
    Backslash backslash = Backslash::none;
    bool nestedComments = false;
    // "--" starts a comment only before white space, a control character or the end.
    bool dashNeedsSpace = false;
    // /*! and /*M! open code, closed by the next */ outside comments.
    bool executableComments = true;
};

enum class Kind {
    space,
    lineEnd,
    word,
    other,
    semicolon,
    openParen,
    closeParen,
    singleQuoted,
    quotedIdentifier,  // "…", `…`, […]
    dollarQuoted,
    lineComment,
    blockComment,
    executableMark,  // /*!, /*M! or the */ that closes them
};

struct Token {
    Kind kind;
    qsizetype begin;  // UTF-16 offsets into the text
    qsizetype end;
    bool closed = true;
};

// The code point at i (a surrogate pair read as one), moving i past it.
char32_t nextCodePoint(const QString& text, qsizetype& i);

// The text as code points with their UTF-16 offsets (offsets has one more entry: the size).
struct CodePoints {
    std::vector<char32_t> cps;
    std::vector<qsizetype> offsets;
    explicit CodePoints(const QString& text);
    size_t size() const { return cps.size(); }
};

std::vector<Token> lex(const CodePoints& text, const Flags& flags);

bool isWordChar(char32_t c);
bool isSpaceChar(char32_t c);

// What the keyword scan and the read-only guard read off one reading of a statement.
struct Reading {
    QStringList keywords;  // depth 0
    QStringList allWords;
    // For each keyword, its index among allWords.
    QList<qsizetype> keywordAt;
    // How many words came before the first quoted identifier; -1 without one.
    qsizetype quotedAfterWords = -1;
    // Stretches between ";" that hold anything but white space and comments.
    int codeStretches = 0;
    bool hasCode = false;
    bool hasQuotedIdentifier = false;
};

Reading read(const QString& text, const Flags& flags);

// The keyword scan's reading: every engine's quotes and brackets, no options.
Flags scannerFlags();

}  // namespace sqlscan

#pragma once

// The lexer behind the splitter, the keyword scan, the summary and the read-only guard.
// Private to the database area.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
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

// The tokens of the text, in order, covering all of it. Walked by code point over the UTF-16
// text itself: every syntax character is ASCII, so a quote stays a quote whatever combining mark
// follows it, and a character outside the basic plane is never cut in two. One pass; no token is
// looked at again.
std::vector<Token> lex(const QString& text, const Flags& flags);

bool isWordChar(char32_t c);
bool isSpaceChar(char32_t c);

// The same letters in upper case, one UTF-16 unit for one (no letter grows into two), for words
// read as views into it.
QString upperUnits(const QString& text);

// What the keyword scan and the read-only guard read off one reading of a statement. The words
// are views into the upper-cased text handed to read(), which must outlive them.
struct Reading {
    std::vector<QStringView> keywords;  // depth 0
    std::vector<QStringView> allWords;
    // For each keyword, its index among allWords.
    std::vector<qsizetype> keywordAt;
    // How many words came before the first quoted identifier; -1 without one.
    qsizetype quotedAfterWords = -1;
    // Stretches between ";" that hold anything but white space and comments.
    int codeStretches = 0;
    bool hasCode = false;
    bool hasQuotedIdentifier = false;
};

// Where the long quoted stretches and comments of one text end, kept across its readings: a
// stretch read the same way ends at the same place whatever else a reading does, so each is
// walked once.
struct StretchCache {
    std::unordered_map<qint64, std::pair<qsizetype, bool>> ends;
};

// `upper` is upperUnits(text); `cache`, when given, serves every reading of this text.
Reading read(const QString& text, const QString& upper, const Flags& flags, StretchCache* cache = nullptr);

// One reading of a text for several flavours (at most 32) at once, in one walk: flavours that
// stand in the same lexical state walk it as one, split where a character means different
// things to them and meet again where their states do, so the text is walked about once for
// each way of reading it that lasts, whatever the number of flavours. Each result names the
// flavours that read the text that way (bit i for flavours[i]); ordered by the first of them.
// The walk reads each stretch once, so it keeps no cache of stretches.
struct SharedReading {
    uint32_t flavours;
    Reading reading;
};
// How far to read: to the end, or until every reading holds a second statement or one holds
// code, when the readings then are cut short there (what is asked of them is decided).
enum class ReadUntil { end, secondStatement, code };
// Which words a reading keeps: all of them, or for the read-only guard, whose every test of a
// word either compares it with a word isGuardWord knows, counts at most four words in a row or
// looks at the first words of a run: a run of unknown words at one depth (0 or deeper) is cut
// to its first four, so a long statement's reading stays small however many names it holds.
enum class Words { all, guard };
std::vector<SharedReading> readShared(const QString& text, const QString& upper, const std::vector<Flags>& flavours,
                                      ReadUntil until = ReadUntil::end, Words words = Words::all);

// Whether the upper-cased word is one the read-only guard compares words with (or holds
// READ_ONLY or QUERY_ONLY, which it looks for inside words).
bool isGuardWord(QStringView upperWord);
// How many unknown words of a run a guard reading keeps.
constexpr int kGuardRunKept = 4;

// Which characters that change a reading occur in the text, and where, with a NUL and a psql
// meta-command line: one walk over it, eight units at a time where none of them can change
// what it found so far. The read-only guard reads the text only as the flavours these allow.
struct TextTriggers {
    bool backslash = false, hash = false, backtick = false, bracket = false, executable = false;
    bool doubleQuote = false, ePrefix = false;
    // A "$" that could open a dollar quote; one right after a name's character or another "$".
    bool dollarTag = false, dollarTagInName = false;
    // A "--" followed by something but white space, which some servers take for no comment.
    bool dashesBeforeCode = false;
    // A "/*" inside what a flat comment opened earlier would still cover.
    bool nestingMatters = false;
    bool nul = false;
    // A line that starts with "\\" after white space: psql reads a meta-command there.
    bool metaCommand = false;

    explicit TextTriggers(const QString& text);
};

// Whether the statement only reads, by its words (the test SQLStatementSplitter::isReadOnly
// and the read-only guard share). `quotedAfterWords` as Reading has it: an EXPLAIN option in
// quotes is read as one that runs the statement.
bool readsByWords(const std::vector<QStringView>& keywords, const std::vector<QStringView>& allWords,
                  qsizetype quotedAfterWords = -1);

// Whether the word is one of these.
bool isOneOf(QStringView word, std::initializer_list<const char*> words);

// The keyword scan's reading: every engine's quotes and brackets, no options.
Flags scannerFlags();

// Hands the tokens from `start` on to `sink(kind, begin, end)` until it answers false.
void scanFrom(const QString& text, qsizetype start, const Flags& flags,
              const std::function<bool(Kind, qsizetype, qsizetype)>& sink);

// The offsets of the ";" that end statements in one reading.
std::vector<qsizetype> statementEnds(const QString& text, const Flags& flags);

}  // namespace sqlscan

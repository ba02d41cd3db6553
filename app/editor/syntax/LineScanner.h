#pragma once

#include "editor/syntax/SyntaxGrammar.h"
#include "editor/syntax/TokenKind.h"
#include "editor/syntax/TokenizerState.h"

#include <QStringView>
#include <QVarLengthArray>

#include <bitset>
#include <vector>

// The working parts of LineTokenizer, private to the syntax folder. One scanner lives while one
// line is tokenized; positions are indexes into the line, tokens are placed at offset + index.
namespace line_scanning {

inline bool isBlank(char16_t unit) { return unit == u' ' || unit == u'\t'; }
inline bool isAsciiDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }
inline bool isAsciiLetter(char16_t unit) { return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z'); }

class LineScanner {
public:
    using Mode = TokenizerState::Mode;

    LineScanner(QStringView line, qsizetype offset, const TokenizerState& start, std::vector<SyntaxToken>& tokens);

    void tokenize(SyntaxLanguage language);
    const TokenizerState& state() const { return m_state; }

private:
    void add(qsizetype start, qsizetype end, TokenKind kind);
    // The text stands at `at` in the whole line; an empty text never does.
    bool matches(QStringView text, qsizetype at) const;

    // The general rules from the current position up to `end`, in `mode`.
    void runGeneral(const SyntaxGrammar& grammar, qsizetype end, Mode& mode);
    void normalStep(const SyntaxGrammar& grammar, qsizetype end, Mode& mode);
    void continueBlockComment(const SyntaxGrammar& grammar, qsizetype end, Mode& mode);
    void continueString(const SyntaxGrammar& grammar, qsizetype end, Mode& mode);
    bool lineComment(const SyntaxGrammar& grammar, const QStringList& prefixes, TokenKind kind, qsizetype end,
                     Mode& mode);
    bool openBlockComment(const SyntaxGrammar& grammar, qsizetype end, Mode& mode);
    bool annotation(const SyntaxGrammar& grammar, qsizetype end);
    void scanString(const SyntaxGrammar& grammar, qsizetype rule, qsizetype end, Mode& mode);
    bool numberStartsAt(qsizetype at) const;
    void scanNumber(qsizetype end);
    void scanWord(const SyntaxGrammar& grammar, qsizetype end);
    bool isWordStart(char16_t unit) const;
    bool isWordCharacter(char16_t unit) const;

    // Embedded regions; true when a markup end tag closed the region at the current position,
    // so that the markup rules read the rest of the line.
    bool runEmbedded();
    void runMarkup(const SyntaxGrammar& grammar);
    void markupStep(const SyntaxGrammar& grammar);
    void markupTag(const SyntaxGrammar& grammar);
    void markupStartTagName(const SyntaxGrammar& grammar, qsizetype start, qsizetype end);
    void runMarkdown();
    void markdownInline();
    void runDiff();

    QStringView m_line;
    qsizetype m_offset;
    TokenizerState m_state;
    std::vector<SyntaxToken>& m_tokens;
    qsizetype m_position = 0;
    // The first unit that is not a space or tab; the line's length when there is none.
    qsizetype m_firstNonBlank = 0;
    // ASCII members of the running grammar's extra word characters (units of U+0080 or more are
    // letters anyway); none before the general rules run.
    const std::bitset<128>* m_extraWordStart = &noExtraCharacters;
    const std::bitset<128>* m_extraWordCharacter = &noExtraCharacters;
    static inline const std::bitset<128> noExtraCharacters;
    // A word lower-cased for a case-insensitive lookup, or a tag name for its closer.
    QVarLengthArray<QChar, 64> m_lowered;
    // A search for "]" from here on has already failed on this line.
    qsizetype m_noBracketFrom = -1;
};

}  // namespace line_scanning

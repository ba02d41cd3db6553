#pragma once

#include "editor/syntax/SyntaxLanguage.h"
#include "editor/syntax/TokenKind.h"
#include "editor/syntax/WordSets.h"

#include <QChar>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <atomic>
#include <bitset>
#include <memory>
#include <optional>

// Which tokenizer runs a language.
enum class SyntaxDialect { general, markup, markdown, diff };

size_t qHash(SyntaxDialect dialect, size_t seed = 0) noexcept;

// One kind of quoted literal.
struct StringRule {
    QString open;
    QString close;
    // Takes the next character with it; absent means the literal has no escape.
    std::optional<QChar> escape;
    // An unclosed literal goes on over the next lines instead of ending with its line.
    bool spansLines = false;
    // The close text twice in a row stands for itself and does not end the literal.
    bool doubledDelimiterEscapes = false;

    bool operator==(const StringRule&) const = default;
};

size_t qHash(const StringRule& rule, size_t seed = 0) noexcept;

// The open and close texts of a block comment.
struct CommentDelimiters {
    QString open;
    QString close;

    bool operator==(const CommentDelimiters&) const = default;
};

// The data that drives the line tokenizer for one language. Built once per language by
// `build` and never changed; the cache hands out shared, immutable grammars.
struct SyntaxGrammar {
    SyntaxDialect dialect = SyntaxDialect::general;
    // Longest first (stable), so the first prefix that matches is the one to take.
    QStringList lineComments;
    QStringList docLineComments;
    std::optional<CommentDelimiters> blockComment;
    std::optional<CommentDelimiters> docBlockComment;
    bool nestsBlockComments = false;
    // Tokenizer states refer to rules by index, so this order is fixed.
    QList<StringRule> strings;
    bool scansNumbers = true;
    QStringList preprocessorPrefixes;
    WordSet keywords;
    WordSet types;
    WordSet builtins;
    WordSet constants;
    // Words are lower-cased before lookup; the sets hold lower-case words only.
    bool caseInsensitiveWords = false;
    QSet<QChar> identifierCharacters{QLatin1Char('_')};
    QSet<QChar> identifierStartCharacters{QLatin1Char('_')};
    bool highlightsFunctionCalls = true;
    QStringList annotationPrefixes;
    QHash<QString, SyntaxLanguage> embeddedLanguages;

    // Made by `build` from the fields above for the tokenizer, which asks them of every unit and
    // word: the ASCII members of the identifier sets (units of U+0080 or more are letters anyway),
    // and the kind of each listed word, the first of keyword, type, constant and builtin that
    // lists it.
    std::bitset<128> asciiIdentifierStart;
    std::bitset<128> asciiIdentifierCharacters;
    QHash<QStringView, TokenKind> wordKinds;
    // The units that a comment, string, directive or annotation text starts with: the ASCII ones,
    // and whether any is not.
    std::bitset<128> asciiRuleStarts;
    bool nonAsciiRuleStarts = false;
    void makeLookups();

    // The index in `strings` of the rule that opens at `at` in `text`: the longest open that
    // matches, the earlier rule among equally long ones; none when no rule opens there.
    std::optional<qsizetype> stringRuleAt(QStringView text, qsizetype at) const;

    bool operator==(const SyntaxGrammar&) const = default;

    // The grammar of a language, made from the fixed lists.
    static SyntaxGrammar build(SyntaxLanguage language);
};

// The process's grammars, built on first request and kept. Any thread may ask.
class SyntaxGrammarCache {
public:
    static SyntaxGrammarCache& shared();

    std::shared_ptr<const SyntaxGrammar> grammar(SyntaxLanguage language);
    // The same grammar, without the lock once built: the tokenizer asks for it at every line. A
    // grammar is never dropped from the cache, so the reference stays valid.
    const SyntaxGrammar& grammarOf(SyntaxLanguage language);

    SyntaxGrammarCache(const SyntaxGrammarCache&) = delete;
    SyntaxGrammarCache& operator=(const SyntaxGrammarCache&) = delete;

private:
    SyntaxGrammarCache() = default;

    QMutex m_lock;
    QHash<SyntaxLanguage, std::shared_ptr<const SyntaxGrammar>> m_cache;
    std::array<std::atomic<const SyntaxGrammar*>, SyntaxLanguage::count> m_built{};
};

/*
 * Builds the tokenizer's lookup tables from a grammar's lists, finds which string rule opens at a
 * position, and serves one built grammar per language. A lookup through `grammarOf` reads an
 * atomic slot first and takes the mutex only if the slot is empty. The locked path stores a new
 * grammar in the map, which owns it, and only then publishes its address in the slot.
 */
#include "editor/syntax/SyntaxGrammar.h"

#include "editor/syntax/SyntaxGrammarTesting.h"

#include <QMutexLocker>

#include <atomic>

namespace {

std::atomic<int> grammarBuilds{0};

}  // namespace

int syntaxGrammarBuildCount() { return grammarBuilds.load(); }

// The cast picks Qt's integer hash; without it the call would be this function again, without end.
size_t qHash(SyntaxDialect dialect, size_t seed) noexcept { return qHash(int(dialect), seed); }

size_t qHash(const StringRule& rule, size_t seed) noexcept {
    // An absent escape hashes apart from every character.
    const int escape = rule.escape ? int(rule.escape->unicode()) : -1;
    return qHashMulti(seed, rule.open, rule.close, escape, rule.spansLines, rule.doubledDelimiterEscapes);
}

std::optional<qsizetype> SyntaxGrammar::stringRuleAt(QStringView text, qsizetype at) const {
    // This also guarantees that `rest` has a first unit to compare below.
    if (at < 0 || at >= text.size()) return std::nullopt;
    const QStringView rest = text.sliced(at);
    std::optional<qsizetype> best;
    for (qsizetype i = 0; i < strings.size(); ++i) {
        const QString& open = strings[i].open;
        // The first unit rules out most openers before the full comparison.
        if (open.isEmpty() || rest.front() != open.front() || !rest.startsWith(open)) continue;
        // With the openers `"` and `"""`, the text `"""a` matches both, and 3 > 1 picks the
        // second. The strict comparison leaves a tie with the earlier rule.
        if (!best || open.size() > strings[*best].open.size()) best = i;
    }
    return best;
}

void SyntaxGrammar::makeLookups() {
    asciiIdentifierStart.reset();
    asciiIdentifierCharacters.reset();
    for (const QChar ch : identifierStartCharacters)
        if (ch.unicode() < 0x80) asciiIdentifierStart.set(ch.unicode());
    for (const QChar ch : identifierCharacters)
        if (ch.unicode() < 0x80) asciiIdentifierCharacters.set(ch.unicode());
    asciiRuleStarts.reset();
    nonAsciiRuleStarts = false;
    const auto startsRule = [&](const QString& text) {
        if (text.isEmpty()) return;
        if (text.front().unicode() < 0x80)
            asciiRuleStarts.set(text.front().unicode());
        else
            nonAsciiRuleStarts = true;
    };
    for (const QStringList* texts : {&lineComments, &docLineComments, &preprocessorPrefixes, &annotationPrefixes})
        for (const QString& text : *texts) startsRule(text);
    for (const std::optional<CommentDelimiters>* block : {&blockComment, &docBlockComment})
        if (*block) startsRule((*block)->open);
    for (const StringRule& rule : strings) startsRule(rule.open);
    // The keys are views, so the word text that `forEach` hands out must outlive this table.
    wordKinds.clear();
    // The earlier kind wins a word that several sets list.
    for (const auto& [set, kind] :
         {std::pair{&keywords, TokenKind::keyword}, std::pair{&types, TokenKind::type},
          std::pair{&constants, TokenKind::constant}, std::pair{&builtins, TokenKind::builtin}})
        set->forEach([&](QStringView word) {
            if (!wordKinds.contains(word)) wordKinds.insert(word, kind);
        });
}

SyntaxGrammarCache& SyntaxGrammarCache::shared() {
    static SyntaxGrammarCache cache;
    return cache;
}

std::shared_ptr<const SyntaxGrammar> SyntaxGrammarCache::grammar(SyntaxLanguage language) {
    const QMutexLocker locker(&m_lock);
    if (const auto it = m_cache.constFind(language); it != m_cache.cend()) return *it;
    // Built under the lock, so a language is built once however many threads ask at once.
    auto built = std::make_shared<const SyntaxGrammar>(SyntaxGrammar::build(language));
    grammarBuilds.fetch_add(1);
    m_cache.insert(language, built);
    // The release store pairs with the acquire load in `grammarOf`: a thread that sees the pointer
    // also sees the finished grammar. A value outside the slots is still served from the map.
    if (const auto slot = size_t(language.value()); slot < m_built.size())
        m_built[slot].store(built.get(), std::memory_order_release);
    return built;
}

const SyntaxGrammar& SyntaxGrammarCache::grammarOf(SyntaxLanguage language) {
    if (const auto slot = size_t(language.value()); slot < m_built.size())
        if (const SyntaxGrammar* built = m_built[slot].load(std::memory_order_acquire)) return *built;
    // The returned pointer is a temporary, but the map's own reference keeps the grammar alive.
    return *grammar(language);
}

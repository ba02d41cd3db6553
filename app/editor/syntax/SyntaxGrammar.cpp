#include "editor/syntax/SyntaxGrammar.h"

#include "editor/syntax/SyntaxGrammarTesting.h"

#include <QMutexLocker>

#include <atomic>

namespace {

std::atomic<int> grammarBuilds{0};

}  // namespace

int syntaxGrammarBuildCount() { return grammarBuilds.load(); }

size_t qHash(SyntaxDialect dialect, size_t seed) noexcept { return qHash(int(dialect), seed); }

size_t qHash(const StringRule& rule, size_t seed) noexcept {
    // An absent escape hashes apart from every character.
    const int escape = rule.escape ? int(rule.escape->unicode()) : -1;
    return qHashMulti(seed, rule.open, rule.close, escape, rule.spansLines, rule.doubledDelimiterEscapes);
}

std::optional<qsizetype> SyntaxGrammar::stringRuleAt(QStringView text, qsizetype at) const {
    if (at < 0 || at >= text.size()) return std::nullopt;
    const QStringView rest = text.sliced(at);
    std::optional<qsizetype> best;
    for (qsizetype i = 0; i < strings.size(); ++i) {
        const QString& open = strings[i].open;
        // The first unit rules out most openers before the full comparison.
        if (open.isEmpty() || rest.front() != open.front() || !rest.startsWith(open)) continue;
        if (!best || open.size() > strings[*best].open.size()) best = i;
    }
    return best;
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
    return built;
}

#include "editor/syntax/SyntaxGrammar.h"
#include "editor/syntax/SyntaxGrammarTesting.h"

#include <gtest/gtest.h>

#include <array>
#include <latch>
#include <thread>
#include <vector>

namespace grammar_cache_test {

using L = SyntaxLanguage;
using Grammars = std::array<std::shared_ptr<const SyntaxGrammar>, L::count>;

// The only test of its process, so the cache starts empty.
TEST(SyntaxGrammarCacheShared, ThreadsAskingAtOnceCauseOneBuildPerLanguage) {
    ASSERT_EQ(syntaxGrammarBuildCount(), 0);
    constexpr int threadCount = 8;
    std::vector<Grammars> got(threadCount);
    std::latch start(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // Half the threads walk the languages backwards, so builds of one language overlap.
            for (int i = 0; i < L::count; ++i) {
                const int index = t % 2 == 0 ? i : L::count - 1 - i;
                got[std::size_t(t)][std::size_t(index)] = SyntaxGrammarCache::shared().grammar(L::Value(index));
            }
        });
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(syntaxGrammarBuildCount(), L::count);
    for (int i = 0; i < L::count; ++i) {
        const SyntaxGrammar expected = SyntaxGrammar::build(L::Value(i));
        for (int t = 0; t < threadCount; ++t) {
            ASSERT_TRUE(got[std::size_t(t)][std::size_t(i)]);
            // One shared grammar, not a copy per caller.
            EXPECT_EQ(got[std::size_t(t)][std::size_t(i)], got[0][std::size_t(i)]);
            EXPECT_EQ(*got[std::size_t(t)][std::size_t(i)], expected);
        }
    }
    // Asked again, every language comes from the cache.
    for (SyntaxLanguage language : L::allCases())
        EXPECT_EQ(SyntaxGrammarCache::shared().grammar(language), got[0][std::size_t(language.value())]);
    EXPECT_EQ(syntaxGrammarBuildCount(), L::count);
}

}  // namespace grammar_cache_test

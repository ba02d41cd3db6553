#include "common/LoadedLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace loaded_library_test {

struct MathCalls {
    double (*first)(double) = nullptr;
    double (*second)(double) = nullptr;
};

// A library is loaded only whole: a missing file or a missing call leaves no table, and the
// problem names the file and, for a call, the first one missing.
TEST(LoadedLibrary, KeepsATableOnlyWhenTheFileHasEveryCall) {
    const struct {
        const char* file;
        const char* first;
        const char* second;
        bool loaded;
        std::string problem;
        // The loader's own reason follows the text.
        bool reasonFollows;
    } cases[] = {
        {"libm.so.6", "cos", "sqrt", true, "", false},
        {"libm.so.6", "cos", "orvel_no_such_call", false, "libm.so.6 lacks orvel_no_such_call", false},
        {"libm.so.6", "orvel_first_missing", "orvel_second_missing", false, "libm.so.6 lacks orvel_first_missing",
         false},
        {"liborvel-no-such-library.so.0", "cos", "sqrt", false,
         "liborvel-no-such-library.so.0 could not be loaded: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.first + " " + c.second);
        const LoadedLibrary<MathCalls> loaded =
            loadLibrary<MathCalls>(c.file, [&](LibraryCalls& library, MathCalls& m) {
                library.resolve(m.first, c.first);
                library.resolve(m.second, c.second);
            });
        EXPECT_EQ(loaded.calls != nullptr, c.loaded);
        const std::string problem = loaded.problem.toStdString();
        if (c.reasonFollows) {
            EXPECT_TRUE(problem.starts_with(c.problem)) << problem;
            EXPECT_GT(problem.size(), c.problem.size()) << problem;
        } else {
            EXPECT_EQ(problem, c.problem);
        }
        if (loaded.calls) {
            EXPECT_DOUBLE_EQ(loaded.calls->first(0.0), 1.0);
            EXPECT_DOUBLE_EQ(loaded.calls->second(9.0), 3.0);
        }
    }
}

struct OnceCalls {
    double (*cosine)(double) = nullptr;
};

// The first call loads; every later one gets the same table without opening the file again.
TEST(LoadedLibrary, LoadsOnceAndKeepsTheAnswer) {
    int resolved = 0;
    const auto resolve = [&](LibraryCalls& library, OnceCalls& c) {
        ++resolved;
        library.resolve(c.cosine, "cos");
    };
    const LoadedLibrary<OnceCalls>& first = loadLibraryOnce<OnceCalls>("libm.so.6", resolve);
    const LoadedLibrary<OnceCalls>& second = loadLibraryOnce<OnceCalls>("libm.so.6", resolve);
    EXPECT_EQ(resolved, 1);
    EXPECT_EQ(&first, &second);
    ASSERT_NE(first.calls, nullptr);
    EXPECT_DOUBLE_EQ(first.calls->cosine(0.0), 1.0);
}

}  // namespace loaded_library_test

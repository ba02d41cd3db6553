// The read-only guard: a verdict for any text, a reason exactly when it refuses, and a statement
// it allows is one statement however each engine's splitter reads it.
#include "FuzzInput.h"
#include "database/SqlReadOnlyGuard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzinput::Input in{data, size};
    const std::uint8_t c = in.choice();
    const QString text = in.text(c & 1);
    const auto v = SQLReadOnlyGuard::verdict(text);
    FUZZ_CHECK(v.allowed == v.reason.isEmpty());
    (void)SQLReadOnlyGuard::isCommentOnly(text);
    if (v.allowed) {
        for (int e = 0; e <= SQLEngine::duckdb; ++e) {
            const auto engine = static_cast<SQLEngine::Case>(e);
            const auto statements = SQLStatementSplitter::split(text, SQLStatementSplitter::Options::forEngine(engine));
            int code = 0;
            for (const auto& s : statements)
                if (!SQLReadOnlyGuard::isCommentOnly(s.sql)) ++code;
            FUZZ_CHECK(code <= 1);
        }
    }
    FUZZ_CHECK(bool(SQLReadOnlyGuard::checkRun(QStringList{text})) == v.allowed || SQLReadOnlyGuard::isCommentOnly(text));
    return 0;
}

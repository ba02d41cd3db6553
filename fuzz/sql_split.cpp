// The statement splitter for each engine, and the keyword reader, read test and summary of each
// statement it finds.
#include "FuzzInput.h"
#include "database/statements/SqlStatementSplitter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzinput::Input in{data, size};
    const std::uint8_t c = in.choice();
    const auto engine = static_cast<SQLEngine::Case>(c % (SQLEngine::duckdb + 1));
    const auto options = SQLStatementSplitter::Options::forEngine(engine);
    const QString script = in.text(c & 128);

    int lastLine = 1;
    for (const auto& s : SQLStatementSplitter::split(script, options)) {
        FUZZ_CHECK(!s.sql.isEmpty());
        FUZZ_CHECK(s.line >= lastLine);
        lastLine = s.line;
        const QStringList keywords = SQLStatementSplitter::keywords(s.sql);
        const QStringList all = SQLStatementSplitter::allWords(s.sql);
        // Keywords are the words at depth 0: never more than every word.
        FUZZ_CHECK(keywords.size() <= all.size());
        (void)SQLStatementSplitter::isReadOnly(s.sql);
        (void)SQLStatementSplitter::returnsRows(s.sql);
        const int limit = 1 + (c % 40);
        // Counted in code points: a character beyond the basic plane is one.
        FUZZ_CHECK(SQLStatementSplitter::summary(s.sql, limit).toUcs4().size() <= limit + 2);
    }
    return 0;
}

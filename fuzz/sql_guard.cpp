// The read-only guard: a verdict for any text, a reason exactly when it refuses, and a statement
// it allows is one statement however each engine's splitter reads it.
#include "FuzzInput.h"
#include "database/statements/SqlReadOnlyGuard.h"
#include "database/statements/SqlScan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzinput::Input in{data, size};
    const std::uint8_t c = in.choice();
    const QString text = in.text(c & 1);
    const auto v = SQLReadOnlyGuard::verdict(text);
    FUZZ_CHECK(v.allowed == v.reason.isEmpty());
    (void)SQLReadOnlyGuard::isCommentOnly(text);
    // The splitter reads /*! */ as code for every engine, where only MySQL and MariaDB do (a
    // PostgreSQL server reads an unclosed comment there and runs nothing), so texts holding one are
    // left out of the comparison.
    const bool executableComment =
        text.contains(QStringLiteral("/*!")) || text.contains(QStringLiteral("/*M!"), Qt::CaseInsensitive);
    if (v.allowed && !executableComment) {
        for (int e = 0; e <= SQLEngine::duckdb; ++e) {
            const auto options = SQLStatementSplitter::Options::forEngine(static_cast<SQLEngine::Case>(e));
            // Each piece is judged as that engine's splitter reads it (a "--K" is a comment on
            // SQL Server, code on MySQL), not "however it is read".
            sqlscan::Flags flags;
            flags.backtickQuotes = options.backtickQuotes;
            flags.bracketQuotes = options.bracketQuotes;
            flags.hashComments = options.hashComments;
            flags.dollarQuotes = options.dollarQuotes;
            flags.backslash = options.backslashEscapes ? sqlscan::Backslash::single : sqlscan::Backslash::none;
            flags.nestedComments = true;
            int code = 0;
            for (const auto& s : SQLStatementSplitter::split(text, options))
                if (sqlscan::read(s.sql, sqlscan::upperUnits(s.sql), flags).hasCode) ++code;
            FUZZ_CHECK(code <= 1);
        }
    }
    FUZZ_CHECK(bool(SQLReadOnlyGuard::checkRun(QStringList{text})) == v.allowed ||
               SQLReadOnlyGuard::isCommentOnly(text));
    return 0;
}

// The SQL lexer under every combination of its reading options: the tokens cover the text in
// order, without gaps or overlaps, none is empty, and the statement ends it finds are ";" of it.
#include "FuzzInput.h"
#include "database/SqlScan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzinput::Input in{data, size};
    const std::uint8_t a = in.choice();
    const std::uint8_t b = in.choice();
    sqlscan::Flags f;
    f.backtickQuotes = a & 1;
    f.bracketQuotes = a & 2;
    f.bracketDoubling = a & 4;
    f.hashComments = a & 8;
    f.dollarQuotes = a & 16;
    f.dollarNotInNames = a & 32;
    f.nestedComments = a & 64;
    f.dashNeedsSpace = a & 128;
    f.executableComments = b & 1;
    f.backslash = static_cast<sqlscan::Backslash>((b >> 1) % 5);
    const QString text = in.text(b & 16);

    const auto tokens = sqlscan::lex(text, f);
    qsizetype at = 0;
    for (const auto& t : tokens) {
        FUZZ_CHECK(t.begin == at);
        FUZZ_CHECK(t.end > t.begin);
        at = t.end;
    }
    FUZZ_CHECK(at == text.size());

    for (const qsizetype end : sqlscan::statementEnds(text, f)) {
        FUZZ_CHECK(end >= 0 && end < text.size());
        FUZZ_CHECK(text[end] == u';');
    }
    const QString upper = sqlscan::upperUnits(text);
    FUZZ_CHECK(upper.size() == text.size());
    sqlscan::StretchCache cache;
    const auto reading = sqlscan::read(text, upper, f, &cache);
    FUZZ_CHECK(reading.keywordAt.size() == reading.keywords.size());
    for (const qsizetype i : reading.keywordAt) FUZZ_CHECK(i >= 0 && std::size_t(i) < reading.allWords.size());
    // A second reading through the same cache reads the same.
    const auto again = sqlscan::read(text, upper, f, &cache);
    FUZZ_CHECK(again.keywords == reading.keywords && again.allWords == reading.allWords);
    return 0;
}

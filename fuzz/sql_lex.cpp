// The SQL lexer under every combination of its reading options: the tokens cover the text in
// order, without gaps or overlaps, none is empty, and the statement ends it finds are ";" of it.
#include "FuzzInput.h"
#include "database/statements/SqlScan.h"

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
    // Read together with its opposite (every option turned the other way), each flavour reads
    // what it reads alone.
    sqlscan::Flags g;
    g.backtickQuotes = !f.backtickQuotes;
    g.bracketQuotes = !f.bracketQuotes;
    g.bracketDoubling = !f.bracketDoubling;
    g.hashComments = !f.hashComments;
    g.dollarQuotes = !f.dollarQuotes;
    g.dollarNotInNames = !f.dollarNotInNames;
    g.nestedComments = !f.nestedComments;
    g.dashNeedsSpace = !f.dashNeedsSpace;
    g.executableComments = !f.executableComments;
    g.backslash = static_cast<sqlscan::Backslash>((int(f.backslash) + 1 + (b >> 5) % 4) % 5);
    const auto other = sqlscan::read(text, upper, g);
    const auto shared = sqlscan::readShared(text, upper, {f, g});
    FUZZ_CHECK(!shared.empty() && shared.size() <= 2);
    for (const auto& r : shared) {
        FUZZ_CHECK(r.flavours != 0);
        const auto& alone = (r.flavours & 1) ? reading : other;
        FUZZ_CHECK(r.reading.keywords == alone.keywords && r.reading.allWords == alone.allWords &&
                   r.reading.keywordAt == alone.keywordAt && r.reading.codeStretches == alone.codeStretches &&
                   r.reading.hasCode == alone.hasCode && r.reading.quotedAfterWords == alone.quotedAfterWords);
        if (r.flavours == 3) FUZZ_CHECK(other.allWords == reading.allWords && other.keywords == reading.keywords);
    }
    return 0;
}

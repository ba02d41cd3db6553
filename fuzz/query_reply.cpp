// A query reply as a broken or hostile core might send it, read by the one-pass reader and by the
// tree parser's event reading: both accept or both refuse it, and read the same fields and cells.
// The first byte picks the reading: odd reads the rest as a streamed piece of rows, which must
// then read as the same rows inside a whole reply.
#include "FuzzInput.h"
#include "QueryReplyReference.h"
#include "database/session/QueryReplyReader.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzinput::Input in{data, size};
    const bool piece = in.choice() & 1;
    const std::string_view text = in.rest();
    if (!piece) {
        const auto got = queryreply::read(text.data(), text.size());
        const auto reference = orveltest::referenceDecode(text.data(), text.size());
        const std::string difference = orveltest::differenceOf(got, reference);
        if (!difference.empty()) std::fprintf(stderr, "the readings differ in %s\n", difference.c_str());
        FUZZ_CHECK(difference.empty());
        return 0;
    }
    std::vector<SQLQueryResult::Row> rows;
    if (!queryreply::appendRows(text.data(), text.size(), rows)) return 0;
    const std::string whole = R"({"ok":true,"rows":[)" + std::string(text) + "]}";
    const auto reference = orveltest::referenceDecode(whole.data(), whole.size());
    FUZZ_CHECK(reference && reference->rows);
    SQLQueryResult got;
    got.ok = true;
    got.rows = std::move(rows);
    FUZZ_CHECK(orveltest::differenceOf(got, reference).empty());
    return 0;
}

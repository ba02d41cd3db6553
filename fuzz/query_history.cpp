// A connection's query history file.
#include "FuzzInput.h"
#include "RoundTrip.h"
#include "database/QueryHistoryStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzinput::Input in{data, size};
    const auto list = decodeQueryHistory(in.bytes());
    // Bytes that do not decode skip the round trip and end as a normal run.
    FUZZ_ROUND_TRIP(list, encodeQueryHistory, decodeQueryHistory);
    // Run for crashes only; the preview text is dropped.
    if (list)
        for (const auto& e : *list) (void)e.preview();
    return 0;
}

// One line of the daily connection log, as read back from disk.
#include "FuzzInput.h"
#include "RoundTrip.h"
#include "telemetry/ConnectionLog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzinput::Input in{data, size};
    QString error;
    const auto entry = ConnectionLog::decode(in.bytes(), &error);
    // A refused line must come with a reason.
    FUZZ_CHECK(entry.has_value() || !error.isEmpty());
    if (entry) {
        // FUZZ_ROUND_TRIP would hand the optional from encode straight to decode; here it is
        // checked and unwrapped first.
        const auto line = ConnectionLog::encode(*entry);
        FUZZ_CHECK(line.has_value());
        const auto again = ConnectionLog::decode(*line);
        FUZZ_CHECK(again.has_value());
        // Compared with the first writing, not with the input, whose spelling may differ.
        FUZZ_CHECK(ConnectionLog::encode(*again) == line);
    }
    (void)ConnectionLog::parseDate(in.text(false));
    return 0;
}

// A session marker file and the launch-time text beside it, as read at start-up.
#include "FuzzInput.h"
#include "RoundTrip.h"
#include "telemetry/sessions/SessionMarker.h"
#include "telemetry/sessions/SessionMarkerStore.h"

namespace {
QByteArray encodeMarker(const SessionMarker& m) { return m.encode(); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzinput::Input in{data, size};
    const QByteArray bytes = in.bytes();
    const auto marker = SessionMarker::decode(bytes);
    FUZZ_ROUND_TRIP(marker, encodeMarker, SessionMarker::decode);
    (void)SessionMarkerStore::parseLaunchText(bytes);
    return 0;
}

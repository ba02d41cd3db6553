// The stored record that brings the main window back as it was left.
#include "FuzzInput.h"
#include "RoundTrip.h"
#include "shell/SessionState.h"

namespace {
QByteArray encodeState(const SessionState& s) { return s.toJsonText(); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzinput::Input in{data, size};
    const auto state = SessionState::fromJsonText(in.bytes());
    FUZZ_ROUND_TRIP(state, encodeState, SessionState::fromJsonText);
    return 0;
}

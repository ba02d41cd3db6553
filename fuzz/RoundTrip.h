#pragma once

// A decoder's round trip: what it read, written out, reads back, and writing that again gives
// the same bytes. (The first writing may normalise: dates to whole seconds, ids to upper case.)
#define FUZZ_ROUND_TRIP(decoded, encode, decode)                                                                       \
    do {                                                                                                               \
        if (decoded) {                                                                                                 \
            const auto written = encode(*decoded);                                                                     \
            const auto again = decode(written);                                                                        \
            FUZZ_CHECK(again.has_value());                                                                             \
            FUZZ_CHECK(encode(*again) == written);                                                                     \
        }                                                                                                              \
    } while (0)

// The spatial value readers: hexadecimal (E)WKB text, WKB/EWKB bytes, SpatiaLite blobs and
// MySQL's SRID-prefixed values. None may crash, and what one reads must stay within its bounds.
#include "FuzzInput.h"
#include "database/spatial/Geometry.h"

#include <cmath>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzinput::Input in{data, size};
    const std::uint8_t which = in.choice() % 4;
    const std::span<const std::uint8_t> bytes(in.data, in.size);
    std::optional<Geometry> g;
    switch (which) {
    case 0:
        g = Geometry::fromHex(in.rest());
        // The hex reader is the byte reader behind a decoding: both agree.
        if (g) {
            const auto raw = wkbDataFromHex(in.rest());
            FUZZ_CHECK(raw.has_value());
        }
        break;
    case 1:
        g = Geometry::fromWkb(bytes);
        break;
    case 2:
        g = Geometry::fromSpatialiteBlob(bytes);
        break;
    case 3:
        g = Geometry::fromMysqlGeometry(bytes);
        break;
    }
    if (g) {
        // Coordinates are always finite: a NaN or infinity is a failed read, never a value.
        for (const auto& ring : g->rings)
            for (const auto& c : ring.points) FUZZ_CHECK(std::isfinite(c.x) && std::isfinite(c.y));
        for (const auto& c : g->points) FUZZ_CHECK(std::isfinite(c.x) && std::isfinite(c.y));
        (void)g->isLonLat();
        (void)g->bounds();
    }
    return 0;
}

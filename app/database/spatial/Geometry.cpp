/*
 * Decodes spatial values into flat lists of rings and points. The entry points strip their own
 * wrapping (hex text, a SpatiaLite frame, a four-byte SRID prefix) and pass plain WKB to
 * Geometry::fromWkb, which runs one WKBReader over the whole span. The reader moves a single
 * position forward and appends to one shared geometry, so nested collections are flattened and
 * only the outermost kind's name is kept. An SRID inside the WKB wins over the wrapping's, which
 * is used only when the former is zero.
 */
#include "database/spatial/Geometry.h"

#include "common/text/HexDigit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace geometry_impl {

constexpr std::array<std::string_view, 8> kindNames = {
    "", "Point", "LineString", "Polygon", "MultiPoint", "MultiLineString", "MultiPolygon", "GeometryCollection"};

// White space and line breaks: ASCII controls 9-13, space, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool isSpaceCodePoint(char32_t c) {
    return (c >= 9 && c <= 13) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point encoded by the UTF-8 sequence s (whole), or a value that is no space.
char32_t decodeUtf8(std::string_view s) {
    // char may be signed; without the cast a byte from 0x80 up would be negative and pass the test
    // for being below 0x80.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    for (std::size_t i = 1; i < s.size(); ++i)
        if ((b(i) & 0xC0) != 0x80) return 0xFFFFFFFF;
    switch (s.size()) {
    case 1:
        return b(0) < 0x80 ? b(0) : 0xFFFFFFFF;
    case 2: {
        const char32_t c = (b(0) & 0xE0) == 0xC0 ? char32_t((b(0) & 0x1F) << 6 | (b(1) & 0x3F)) : 0xFFFFFFFF;
        return c >= 0x80 ? c : 0xFFFFFFFF;  // an overlong form is no character
    }
    case 3: {
        const char32_t c =
            (b(0) & 0xF0) == 0xE0 ? char32_t((b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F)) : 0xFFFFFFFF;
        return c >= 0x800 ? c : 0xFFFFFFFF;
    }
    default:
        return 0xFFFFFFFF;
    }
}

std::string_view trimSpace(std::string_view text) {
    // Every space above is at most 3 bytes long in UTF-8.
    const auto leading = [&]() -> std::size_t {
        // The wrong lengths fail by themselves, as decodeUtf8 takes only a whole sequence: E2 80
        // 89 (U+2009) is refused at one and two bytes and matches at three.
        for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n)
            if (isSpaceCodePoint(decodeUtf8(text.substr(0, n)))) return n;
        return 0;
    };
    const auto trailing = [&]() -> std::size_t {
        for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n)
            if (isSpaceCodePoint(decodeUtf8(text.substr(text.size() - n)))) return n;
        return 0;
    };
    while (std::size_t n = leading()) text.remove_prefix(n);
    while (std::size_t n = trailing()) text.remove_suffix(n);
    return text;
}

// 42 characters: the smallest WKB of a geometry, a two-dimensional point (21 bytes).
constexpr std::size_t minHexLength = 42;

std::optional<std::vector<std::uint8_t>> decodeHex(std::string_view trimmed) {
    if (trimmed.size() < minHexLength || trimmed.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out(trimmed.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hexDigitValue(trimmed[2 * i]);
        const int lo = hexDigitValue(trimmed[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = std::uint8_t(hi << 4 | lo);
    }
    return out;
}

// Checks no bounds: the caller must know that four bytes lie at `at`. The bytes 01 00 00 00 give 1
// in little-endian order and 16777216 in big-endian order.
std::uint32_t wordAt(std::span<const std::uint8_t> b, std::size_t at, bool littleEndian) {
    if (littleEndian)
        return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
               std::uint32_t(b[at + 3]) << 24;
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 |
           std::uint32_t(b[at + 3]);
}

}  // namespace geometry_impl

bool WKBReader::readByte(std::uint8_t& out) {
    if (position_ >= bytes_.size()) return false;
    out = bytes_[position_++];
    return true;
}

bool WKBReader::readWord(std::uint32_t& out) {
    // position_ never passes the end, so this subtraction cannot wrap around; whatever advances
    // position_ has to keep it so.
    if (bytes_.size() - position_ < 4) return false;
    out = geometry_impl::wordAt(bytes_, position_, littleEndian_);
    position_ += 4;
    return true;
}

bool WKBReader::readDouble(double& out) {
    if (bytes_.size() - position_ < 8) return false;
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t byte = bytes_[position_ + std::size_t(i)];
        // Shifting makes the result independent of the host's byte order: the first byte goes to
        // bit 0 for little-endian input and to bit 56 for big-endian.
        bits |= byte << (littleEndian_ ? 8 * i : 8 * (7 - i));
    }
    std::memcpy(&out, &bits, sizeof out);
    position_ += 8;
    return true;
}

bool WKBReader::readPoint(unsigned extra, Geometry::Coordinate& out) {
    if (!readDouble(out.x) || !readDouble(out.y)) return false;
    // PostGIS writes an empty point as NaN coordinates, so such a point fails here and takes the
    // whole value with it.
    if (!std::isfinite(out.x) || !std::isfinite(out.y)) return false;
    // Z and M are skipped unread.
    const std::size_t skip = std::size_t(extra) * 8;
    if (bytes_.size() - position_ < skip) return false;
    position_ += skip;
    return true;
}

bool WKBReader::readPointList(unsigned extra, std::vector<Geometry::Coordinate>& out) {
    std::uint32_t count = 0;
    if (!readWord(count) || count > maxPoints) return false;
    // The announced count is reserved only as far as the bytes left could hold it, so a short
    // value cannot ask for megabytes.
    const std::size_t fits = (bytes_.size() - position_) / (16 + 8 * std::size_t(extra));
    // A point takes 16 bytes plus 8 for each of Z and M. With 40 bytes left and extra = 1, 40 / 24
    // gives room for one point, so an announced million reserves one place and the loop fails on
    // the second point.
    out.reserve(std::min<std::size_t>(count, fits));
    for (std::uint32_t i = 0; i < count; ++i) {
        Geometry::Coordinate c;
        if (!readPoint(extra, c)) return false;
        out.push_back(c);
    }
    return true;
}

std::optional<std::string_view> WKBReader::readGeometry(int depth) {
    // Bounds the recursion: the outermost geometry is at depth 0, so eight levels can nest.
    if (depth > maxDepth) return std::nullopt;
    std::uint8_t order = 0;
    if (!readByte(order) || order > 1) return std::nullopt;
    // A member overwrites this flag and nothing restores it; that works because a collection reads
    // nothing of its own once its members have begun.
    littleEndian_ = order == 1;

    std::uint32_t type = 0;
    if (!readWord(type)) return std::nullopt;
    // The top two bits are EWKB's flags for Z and M, each adding one double to every point.
    unsigned extra = ((type >> 31) & 1) + ((type >> 30) & 1);
    const std::uint32_t code = type & 0x0FFFFFFF;
    const std::uint32_t thousands = code / 1000;
    if (thousands > 3) return std::nullopt;
    // ISO codes put the dimensions in the thousands: 1001 is a point with Z, 2001 with M, 3001
    // with both, hence one, one and two extra doubles.
    extra += thousands == 3 ? 2 : thousands == 0 ? 0 : 1;
    const std::uint32_t kind = code % 1000;
    if (kind < 1 || kind > 7) return std::nullopt;

    // Bit 29 announces an SRID word after the type. It must be read even when it isn't used, to
    // keep the position right; the first nonzero one stands for the whole value.
    if (type & (1u << 29)) {
        std::uint32_t srid = 0;
        if (!readWord(srid)) return std::nullopt;
        if (geometry.srid == 0) geometry.srid = srid;
    }

    switch (kind) {
    case 1: {
        Geometry::Coordinate c;
        if (!readPoint(extra, c)) return std::nullopt;
        geometry.points.push_back(c);
        break;
    }
    case 2: {
        geometry.rings.push_back({{}, false});
        if (!readPointList(extra, geometry.rings.back().points)) return std::nullopt;
        break;
    }
    case 3: {
        std::uint32_t ringCount = 0;
        if (!readWord(ringCount) || ringCount > maxMembers) return std::nullopt;
        for (std::uint32_t i = 0; i < ringCount; ++i) {
            // Outer boundaries and holes go into the same flat list, so the result doesn't tell
            // which ring belongs to which polygon.
            geometry.rings.push_back({{}, true});
            if (!readPointList(extra, geometry.rings.back().points)) return std::nullopt;
        }
        break;
    }
    // Kinds 4 to 7 share one layout, a member count and then whole geometries; each member's own
    // kind decides whether it lands in points or rings.
    default: {
        std::uint32_t members = 0;
        if (!readWord(members) || members > maxMembers) return std::nullopt;
        // Each member carries its own byte order and kind.
        for (std::uint32_t i = 0; i < members; ++i)
            if (!readGeometry(depth + 1)) return std::nullopt;
        break;
    }
    }
    return geometry_impl::kindNames[kind];
}

std::optional<Geometry> Geometry::fromWkb(std::span<const std::uint8_t> bytes) {
    WKBReader reader(bytes);
    const auto name = reader.readGeometry(0);
    // Bytes left over after the geometry reject the value, so data that merely begins like WKB
    // isn't taken for one.
    if (!name || reader.position() != bytes.size()) return std::nullopt;
    Geometry g = std::move(reader.geometry);
    // A collection without members ends here. A LineString of zero points passes, as it leaves an
    // empty ring behind, so a result can have a coordinate count of 0.
    if (g.rings.empty() && g.points.empty()) return std::nullopt;
    g.typeName = std::string(*name);
    return g;
}

std::optional<std::vector<std::uint8_t>> wkbDataFromHex(std::string_view text) {
    return geometry_impl::decodeHex(geometry_impl::trimSpace(text));
}

std::optional<Geometry> Geometry::fromHex(std::string_view text) {
    const std::string_view trimmed = geometry_impl::trimSpace(text);
    // Tested before decoding, so text that doesn't open with a 00 or 01 byte costs no allocation.
    if (trimmed.size() < 2 || trimmed[0] != '0' || (trimmed[1] != '0' && trimmed[1] != '1')) return std::nullopt;
    const auto bytes = geometry_impl::decodeHex(trimmed);
    if (!bytes) return std::nullopt;
    return fromWkb(*bytes);
}

std::optional<Geometry> Geometry::fromSpatialiteBlob(std::span<const std::uint8_t> bytes) {
    // 44 bytes are the least that hold the 39-byte header, a four-byte geometry type and the end
    // mark.
    if (bytes.size() < 44 || bytes[0] != 0x00 || bytes[38] != 0x7C || bytes.back() != 0xFE) return std::nullopt;
    const bool littleEndian = bytes[1] == 1;
    const std::uint32_t headerSrid = geometry_impl::wordAt(bytes, 2, littleEndian);
    // Bytes 6-37 hold the blob's bounding rectangle, which the drawing recomputes.
    std::vector<std::uint8_t> wkb;
    // The payload is size - 40 bytes, between header and end mark. One more is for the byte-order
    // byte that WKB opens with, which the blob keeps in its header instead.
    wkb.reserve(bytes.size() - 39);
    wkb.push_back(littleEndian ? 1 : 0);
    wkb.insert(wkb.end(), bytes.begin() + 39, bytes.end() - 1);
    auto g = fromWkb(wkb);
    if (g && g->srid == 0) g->srid = headerSrid;
    return g;
}

std::optional<Geometry> Geometry::fromMysqlGeometry(std::span<const std::uint8_t> bytes) {
    // The four-byte SRID and the 21 bytes of a two-dimensional point.
    if (bytes.size() < 25) return std::nullopt;
    const std::uint32_t headerSrid = geometry_impl::wordAt(bytes, 0, true);
    if (headerSrid > 999'999 || bytes[4] > 1) return std::nullopt;
    auto g = fromWkb(bytes.subspan(4));
    if (g && g->srid == 0) g->srid = headerSrid;
    return g;
}

bool Geometry::isLonLat() const {
    // A nonzero SRID decides alone: 4326 (WGS 84) and 4269 (NAD83) are geographic, and with
    // another one the answer is no, even if every coordinate would be in range.
    if (srid != 0) return srid == 4326 || srid == 4269;
    const auto inRange = [](const Coordinate& c) { return c.x >= -180 && c.x <= 180 && c.y >= -90 && c.y <= 90; };
    // all_of is true for empty lists, so without this a geometry with no coordinates would pass as
    // longitude and latitude.
    if (coordinateCount() == 0) return false;
    for (const Ring& r : rings)
        if (!std::all_of(r.points.begin(), r.points.end(), inRange)) return false;
    return std::all_of(points.begin(), points.end(), inRange);
}

std::optional<Geometry::Bounds> Geometry::bounds() const {
    std::optional<Bounds> b;
    const auto take = [&](const Coordinate& c) {
        if (!b) {
            // The first coordinate seeds both corners; starting from the zeros of a default Bounds
            // would pull the origin into the box. With no coordinates the result stays unset.
            b = Bounds{c.x, c.y, c.x, c.y};
            return;
        }
        b->minX = std::min(b->minX, c.x);
        b->minY = std::min(b->minY, c.y);
        b->maxX = std::max(b->maxX, c.x);
        b->maxY = std::max(b->maxY, c.y);
    };
    for (const Ring& r : rings)
        for (const Coordinate& c : r.points) take(c);
    for (const Coordinate& c : points) take(c);
    return b;
}

std::size_t Geometry::coordinateCount() const {
    std::size_t n = points.size();
    for (const Ring& r : rings) n += r.points.size();
    return n;
}

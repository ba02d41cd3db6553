#pragma once

// Spatial values read from cells: hexadecimal (E)WKB text, plain WKB or EWKB bytes, SpatiaLite
// geometry blobs and MySQL's internal geometry value. Plain C++ over a byte span, no Qt, so the
// readers can be fed arbitrary bytes in a fuzz loop. Nothing here throws or logs: every failure
// is "no geometry".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct Geometry {
    // x is the easting or longitude, y the northing or latitude; always finite.
    struct Coordinate {
        double x = 0;
        double y = 0;
        bool operator==(const Coordinate&) const = default;
    };
    // A line string (open) or a polygon ring (closed, first point not necessarily repeated).
    struct Ring {
        std::vector<Coordinate> points;
        bool isClosed = false;
        bool operator==(const Ring&) const = default;
    };
    struct Bounds {
        double minX = 0;
        double minY = 0;
        double maxX = 0;
        double maxY = 0;
        bool operator==(const Bounds&) const = default;
    };

    std::vector<Ring> rings;
    std::vector<Coordinate> points;
    // 0 when the value names no spatial reference system.
    std::uint32_t srid = 0;
    // The outermost kind: "Point", "LineString", ..., "GeometryCollection".
    std::string typeName;

    bool operator==(const Geometry&) const = default;

    // Hexadecimal WKB or EWKB text, white space around it ignored; the first byte must be a
    // byte-order byte.
    static std::optional<Geometry> fromHex(std::string_view text);
    static std::optional<Geometry> fromWkb(std::span<const std::uint8_t> bytes);
    static std::optional<Geometry> fromSpatialiteBlob(std::span<const std::uint8_t> bytes);
    // A 4-byte little-endian SRID, then WKB.
    static std::optional<Geometry> fromMysqlGeometry(std::span<const std::uint8_t> bytes);

    // Whether the coordinates are longitude and latitude: by SRID when there is one, else by
    // every coordinate lying within ±180 / ±90.
    bool isLonLat() const;
    std::optional<Bounds> bounds() const;
    // Ring coordinates plus points.
    std::size_t coordinateCount() const;
};

// The bytes that hexadecimal text stands for (same trimming and length rules as
// Geometry::fromHex, without its check of the first byte), or nothing.
std::optional<std::vector<std::uint8_t>> wkbDataFromHex(std::string_view text);

// The WKB reader's state: the input, the read position and the byte order of the geometry
// being read. What it has read so far lands in `geometry`, also after a failure.
class WKBReader {
public:
    static constexpr std::uint32_t maxMembers = 100'000;
    static constexpr std::uint32_t maxPoints = 1'000'000;
    static constexpr int maxDepth = 7;

    explicit WKBReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Reads one geometry at the position and answers its kind's name, or nothing on failure.
    std::optional<std::string_view> readGeometry(int depth);

    std::size_t position() const { return position_; }
    std::size_t size() const { return bytes_.size(); }
    bool littleEndian() const { return littleEndian_; }

    Geometry geometry;

private:
    bool readByte(std::uint8_t& out);
    bool readWord(std::uint32_t& out);
    bool readDouble(double& out);
    bool readPoint(unsigned extra, Geometry::Coordinate& out);
    bool readPointList(unsigned extra, std::vector<Geometry::Coordinate>& out);

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    bool littleEndian_ = true;
};

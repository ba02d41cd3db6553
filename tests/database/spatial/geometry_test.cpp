// The spatial value readers on hand-built bytes: hexadecimal text, (E)WKB, SpatiaLite blobs and
// MySQL values, their limits and failures, isLonLat, bounds, the point summary, and a seeded
// fuzz loop over all four readers (run under ASan by the sanitizer build).
#include "database/spatial/Geometry.h"
#include "database/spatial/GeometrySummary.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace geometry_test {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Coordinate = Geometry::Coordinate;

// Writes WKB in either byte order.
struct Wkb {
    // Grows at the end only. The writing methods return *this, so calls chain in the order in
    // which the bytes are to appear, and nothing checks that the sequence is valid WKB. The
    // failure tests rely on that.
    Bytes b;
    bool le = true;

    explicit Wkb(bool littleEndian = true) : le(littleEndian) {}
    Wkb& byte(std::uint8_t v) {
        b.push_back(v);
        return *this;
    }
    // Shifts the value instead of copying its memory, so the output does not depend on the
    // machine. For v = 1 little-endian gives 01 00 00 00 and big-endian 00 00 00 01.
    Wkb& word(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (le ? 8 * i : 8 * (3 - i))));
        return *this;
    }
    Wkb& dbl(double v) {
        std::uint64_t bits = 0;
        // Copies the bit pattern, since a cast would convert the number. 1.0 becomes
        // 0x3FF0000000000000, so its little-endian bytes end in F0 3F.
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i) b.push_back(std::uint8_t(bits >> (le ? 8 * i : 8 * (7 - i))));
        return *this;
    }
    // Byte-order byte and type word.
    Wkb& head(std::uint32_t type) { return byte(le ? 1 : 0).word(type); }
    // 21 bytes: one for the order, four for the type and 16 for the coordinates.
    Wkb& point(double x, double y) { return head(1).dbl(x).dbl(y); }
    // A count and then the pairs, without a head. This is both the body of a line string and a
    // polygon ring, which has no byte order or type of its own.
    Wkb& coords(const std::vector<Coordinate>& cs) {
        word(std::uint32_t(cs.size()));
        for (const auto& c : cs) dbl(c.x).dbl(c.y);
        return *this;
    }
    Wkb& lineString(const std::vector<Coordinate>& cs) { return head(2).coords(cs); }
    // Takes the bytes as they are, so an appended geometry keeps the byte order it was written in,
    // whatever le is here.
    Wkb& append(const Bytes& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
};

std::string hexOf(const Bytes& bytes, bool upper = false) {
    static const char* lower = "0123456789abcdef";
    static const char* capital = "0123456789ABCDEF";
    const char* digits = upper ? capital : lower;
    std::string out;
    for (auto v : bytes) {
        // High half of the byte first: 0xE9 gives "e9".
        out += digits[v >> 4];
        out += digits[v & 15];
    }
    return out;
}

// A SpatiaLite blob around WKB (whose own first byte is dropped, as in the format).
Bytes spatialite(const Bytes& wkb, std::uint32_t srid, bool littleEndian = true) {
    // The WKB loses its own order byte below, so the one in this header speaks for the outer
    // geometry too, and littleEndian has to match the order wkb was written in.
    Wkb out(littleEndian);
    out.byte(0x00).byte(littleEndian ? 1 : 0).word(srid);
    // The bounding box is left at zero. The tests still expect these blobs to be read, so the
    // reader must not hold the box against the coordinates.
    for (int i = 0; i < 4; ++i) out.dbl(0);
    // Lands at offset 38, after 1 + 1 + 4 + 32 bytes; the test that spoils this mark uses that
    // index.
    out.byte(0x7C);
    // wkb must hold at least one byte, or begin() + 1 would pass its end.
    out.b.insert(out.b.end(), wkb.begin() + 1, wkb.end());
    out.byte(0xFE);
    return out.b;
}

// The SRID prefix is little-endian whatever the order of the WKB behind it. kPoint comes out as 4
// + 21 = 25 bytes, with its order byte at offset 4.
Bytes mysql(const Bytes& wkb, std::uint32_t srid) {
    Wkb out(true);
    out.word(srid);
    return out.append(wkb).b;
}

// A geometry collection nested `levels` levels below the outermost, with a point at the bottom.
Bytes nested(int levels) {
    Wkb inner;
    inner.point(3, 4);
    Bytes current = inner.b;
    // Builds from the inside out, each round adding nine bytes (order, type 7, a count of 1).
    // After seven rounds the outermost collection is level 0 and the point level 7; with no round
    // at all the result is the bare point.
    for (int i = 0; i < levels; ++i) {
        Wkb wrap;
        wrap.head(7).word(1).append(current);
        current = wrap.b;
    }
    return current;
}

// Little-endian and without SRID, so an SRID found in a test that wraps it must come from the
// wrapper.
const Bytes kPoint = Wkb().point(1, 2).b;

TEST(GeometryHex, ReadsOnlyWholeHexadecimalGeometries) {
    const std::string hex = hexOf(kPoint);
    ASSERT_EQ(hex.size(), 42u);
    const auto g = Geometry::fromHex(hex);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->typeName, "Point");
    EXPECT_EQ(g->points, (std::vector<Coordinate>{{1, 2}}));
    EXPECT_TRUE(g->rings.empty());
    EXPECT_EQ(g->srid, 0u);
    // White space here includes the no-break space U+00A0 and the ideographic space U+3000, which
    // take several bytes in UTF-8.
    for (const std::string& same : {hexOf(kPoint, true), " \t\n" + hex + "\r\n ", "\u00a0" + hex + "\u3000"})
        EXPECT_EQ(Geometry::fromHex(same), g) << same;

    // Each text breaks one rule. 40 digits are 20 bytes, one short of a point. 41 spaces and a "0"
    // make 42 characters, the length of a whole point, but only one is left after trimming. C0 A0
    // would decode to an ordinary space if overlong UTF-8 were let through.
    const struct {
        std::string text;
        const char* why;
    } bad[] = {
        {hex.substr(0, 40), "40 characters"},
        {hex + "0", "43 characters"},
        {"02" + hex.substr(2), "first byte 02"},
        {hex.substr(0, 20) + "g" + hex.substr(21), "a g"},
        {hex.substr(0, 20) + " " + hex.substr(21), "space inside"},
        {hexOf(Wkb().point(1, 2).byte(0).b), "one byte more"},
        {"", "empty"},
        {std::string(41, ' ') + "0", "spaces only count before trimming"},
        {"\xC0\xA0" + hex, "an overlong space is no space"},
        {hex + "\xE2\x80", "a cut character"},
        {hex.substr(0, 20) + std::string(1, '\0') + hex.substr(21), "NUL"},
    };
    for (const auto& c : bad) EXPECT_FALSE(Geometry::fromHex(c.text)) << c.why;
}

TEST(GeometryHex, WkbDataKeepsAnyFirstByte) {
    // fromHex refuses this same text for its first byte. wkbDataFromHex only turns digits into
    // bytes and does not judge the geometry.
    const std::string other = "02" + hexOf(kPoint).substr(2);
    const auto bytes = wkbDataFromHex("  " + other + "\n");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 21u);
    EXPECT_EQ((*bytes)[0], 0x02);
    EXPECT_EQ(wkbDataFromHex(hexOf(kPoint)), kPoint);
    // The length rule still holds: 40 digits are too few even though they pair up.
    EXPECT_FALSE(wkbDataFromHex(other.substr(0, 40)));
    EXPECT_FALSE(wkbDataFromHex(other + "0"));
    // Keeps the length at 42, so only the bad digit can be the reason for the refusal.
    EXPECT_FALSE(wkbDataFromHex(other.substr(0, 41) + "x"));
}

TEST(GeometryWkb, ReadsEveryKindInEitherByteOrder) {
    for (bool le : {true, false}) {
        SCOPED_TRACE(le ? "little-endian" : "big-endian");
        const auto line = Geometry::fromWkb(Wkb(le).lineString({{0, 0}, {1, 1}, {2, 0}}).b);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->typeName, "LineString");
        ASSERT_EQ(line->rings.size(), 1u);
        // isClosed follows the kind of geometry, not the points: false for a line string, true for
        // polygon rings, even for the first ring below, whose ends differ.
        EXPECT_FALSE(line->rings[0].isClosed);
        EXPECT_EQ(line->rings[0].points.size(), 3u);

        Wkb polygon(le);
        // The first ring has three points and does not come back to its start; the second repeats
        // its first point.
        polygon.head(3).word(2).coords({{0, 0}, {4, 0}, {4, 4}}).coords({{1, 1}, {2, 1}, {2, 2}, {1, 1}});
        const auto p = Geometry::fromWkb(polygon.b);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->typeName, "Polygon");
        ASSERT_EQ(p->rings.size(), 2u);
        EXPECT_TRUE(p->rings[0].isClosed && p->rings[1].isClosed);
        EXPECT_EQ(p->rings[0].points.back(), (Coordinate{4, 4}));  // not required to repeat the first

        Wkb multi(le);
        multi.head(4).word(2).point(1, 2).point(-3, 5);
        const auto m = Geometry::fromWkb(multi.b);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->typeName, "MultiPoint");
        EXPECT_EQ(m->points, (std::vector<Coordinate>{{1, 2}, {-3, 5}}));
    }
}

TEST(GeometryWkb, MembersKeepTheirOwnByteOrderAndKind) {
    // A big-endian multi-point holding a little-endian line string and a little-endian point.
    Wkb outer(false);
    // The count covers two members, each bringing its own order byte, so the reader has to switch
    // order per member.
    outer.head(4).word(2);
    outer.append(Wkb(true).lineString({{5, 6}, {7, 8}}).b).append(Wkb(true).point(9, 10).b);
    const auto g = Geometry::fromWkb(outer.b);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->typeName, "MultiPoint");
    // What a member is decides where its coordinates go, not the container: the line string
    // becomes a ring although the outer type says multi-point. The name is that of the outermost
    // geometry.
    ASSERT_EQ(g->rings.size(), 1u);
    EXPECT_EQ(g->rings[0].points, (std::vector<Coordinate>{{5, 6}, {7, 8}}));
    EXPECT_EQ(g->points, (std::vector<Coordinate>{{9, 10}}));
}

TEST(GeometryWkb, ExtraOrdinatesAreSkipped) {
    // extra is the number of ordinates after x and y. Thousands 1 and 2 and each of the two top
    // bits stand for one, thousands 3 and both bits together for two. In the last case the bit
    // adds one and 1001 another, so 2.
    const struct {
        std::uint32_t type;
        int extra;
    } cases[] = {
        {1001, 1},
        {2001, 1},
        {3001, 2},
        {0x80000001u, 1},
        {0x40000001u, 1},
        {0xC0000001u, 2},
        // Flags and thousands add up.
        {0x80000000u | 1001, 2},
    };
    for (const auto& c : cases) {
        for (bool le : {true, false}) {
            Wkb w(le);
            w.head(c.type).dbl(1).dbl(2);
            // NaN in x or y would make the value fail, so a successful read shows that these were
            // passed over without a check.
            for (int i = 0; i < c.extra; ++i) w.dbl(std::nan(""));  // never read
            const auto g = Geometry::fromWkb(w.b);
            ASSERT_TRUE(g) << c.type;
            EXPECT_EQ(g->points, (std::vector<Coordinate>{{1, 2}})) << c.type;
            EXPECT_EQ(g->typeName, "Point");
        }
        // One ordinate short fails.
        Wkb shortW;
        shortW.head(c.type).dbl(1).dbl(2);
        // Starts at 1 to write one ordinate fewer than announced: none where extra is 1, one where
        // it is 2.
        for (int i = 1; i < c.extra; ++i) shortW.dbl(0);
        EXPECT_FALSE(Geometry::fromWkb(shortW.b)) << c.type;
    }
    // A Z line string: three ordinates per point.
    Wkb zline;
    // Read as (1, 2, 3) and (4, 5, 6). If z were not skipped, the second point would begin with 3.
    zline.head(1002).word(2).dbl(1).dbl(2).dbl(3).dbl(4).dbl(5).dbl(6);
    const auto g = Geometry::fromWkb(zline.b);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->rings[0].points, (std::vector<Coordinate>{{1, 2}, {4, 5}}));
}

TEST(GeometryWkb, FailuresGiveNoGeometry) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    Wkb emptyPolygon, emptyMulti, emptyCollection, badKind0, badKind8, badThousands, badOrder, tooLong, tooManyRings,
        tooManyMembers, nanPoint, infLine, nanRing, truncated;
    emptyPolygon.head(3).word(0);
    emptyMulti.head(4).word(0);
    emptyCollection.head(7).word(0);
    badKind0.head(0).dbl(1).dbl(2);
    badKind8.head(8).dbl(1).dbl(2);
    badThousands.head(4001).dbl(1).dbl(2);
    // Written byte by byte because head() can only produce an order of 0 or 1.
    badOrder.byte(2).word(1).dbl(1).dbl(2);
    // One above the limit of 1,000,000 points; the rings and members below are likewise one above
    // theirs of 100,000.
    tooLong.head(2).word(1'000'001).dbl(1).dbl(2);
    tooManyRings.head(3).word(100'001).word(0);
    tooManyMembers.head(7).word(100'001).point(1, 2);
    nanPoint.point(nan, nan);
    infLine.lineString({{0, 0}, {inf, 1}});
    nanRing.head(3).word(1).coords({{0, 0}, {1, nan}, {1, 1}});
    truncated.lineString({{0, 0}, {1, 1}});
    // Cuts the last byte off the final y, so everything before it is still well formed.
    truncated.b.pop_back();
    const struct {
        Bytes bytes;
        const char* why;
    } cases[] = {
        {emptyPolygon.b, "polygon without rings"},
        {emptyMulti.b, "empty multi-point"},
        {emptyCollection.b, "empty collection"},
        {badKind0.b, "kind 0"},
        {badKind8.b, "kind 8"},
        {badThousands.b, "type code 4001"},
        {badOrder.b, "byte order 2"},
        {tooLong.b, "1,000,001 points"},
        {tooManyRings.b, "100,001 rings"},
        {tooManyMembers.b, "100,001 members"},
        {nanPoint.b, "NaN point (an empty point)"},
        {infLine.b, "infinite coordinate in a line string"},
        {nanRing.b, "NaN coordinate in a ring"},
        {truncated.b, "read past the end"},
        {Wkb().point(1, 2).byte(0).b, "one byte left over"},
        {Bytes{}, "no bytes"},
    };
    for (const auto& c : cases) EXPECT_FALSE(Geometry::fromWkb(c.bytes)) << c.why;

    // An empty member inside a collection with something else to draw is fine.
    Wkb mixed;
    // The empty polygon fails on its own because it leaves neither a point nor a ring. Here the
    // point next to it is enough for the whole to count.
    mixed.head(7).word(2).append(emptyPolygon.b).point(1, 2);
    EXPECT_TRUE(Geometry::fromWkb(mixed.b));
}

TEST(GeometryWkb, NestingStopsSevenLevelsBelowTheOutermost) {
    // The point sits at level 7, the deepest that is read; one more wrapper puts it at level 8 and
    // the whole value fails, not just the inner part.
    const auto seven = Geometry::fromWkb(nested(7));
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->typeName, "GeometryCollection");
    EXPECT_EQ(seven->points, (std::vector<Coordinate>{{3, 4}}));
    EXPECT_FALSE(Geometry::fromWkb(nested(8)));
}

TEST(GeometryWkb, EmptyLineStringIsOneOpenRing) {
    // Unlike a polygon without rings, this succeeds: the line string adds its ring even with no
    // points in it.
    const auto g = Geometry::fromWkb(Wkb().lineString({}).b);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->rings.size(), 1u);
    EXPECT_TRUE(g->rings[0].points.empty());
    EXPECT_FALSE(g->rings[0].isClosed);
    EXPECT_EQ(pointSummary(*g), "0 points");
    EXPECT_FALSE(g->bounds());
    // With no coordinate there is nothing to judge, and the answer is false rather than true by
    // default.
    EXPECT_FALSE(g->isLonLat());
}

TEST(GeometryWkb, FirstSridMetWins) {
    // No SRID on the collection; the first member carries 3857, the second 4326.
    Wkb w;
    w.head(7).word(2);
    // The bit 0x20000000 announces an SRID, which sits between the type word and the body. Both
    // members are written straight into w, after the collection's count.
    w.head(1 | 0x20000000u).word(3857).dbl(1).dbl(2);
    w.head(1 | 0x20000000u).word(4326).dbl(3).dbl(4);
    const auto g = Geometry::fromWkb(w.b);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->srid, 3857u);
    EXPECT_EQ(g->typeName, "GeometryCollection");

    // A container SRID of 0 leaves the slot free for the first member's.
    Wkb zero;
    // The order is type, SRID 0, member count 1, then the member with its own SRID. 0 counts as
    // not set, so 2154 is taken.
    zero.head(4 | 0x20000000u).word(0).word(1).head(1 | 0x20000000u).word(2154).dbl(1).dbl(2);
    EXPECT_EQ(Geometry::fromWkb(zero.b)->srid, 2154u);
}

TEST(GeometryWkb, ShortValueReservesOnlyWhatItsBytesHold) {
    // 25 bytes announcing 1,000,000 points: room for one.
    Wkb w;
    w.head(2).word(1'000'000).dbl(1).dbl(2);
    // 1 + 4 + 4 + 16 bytes, of which 16 follow the count, enough for one point of two doubles.
    ASSERT_EQ(w.b.size(), 25u);
    EXPECT_FALSE(Geometry::fromWkb(w.b));
    // fromWkb hands nothing back on failure, so the reader is used directly to look at what it had
    // set aside by then. The argument 0 is the level of the outermost geometry.
    WKBReader reader(w.b);
    EXPECT_FALSE(reader.readGeometry(0));
    ASSERT_EQ(reader.geometry.rings.size(), 1u);
    // Reserving by the announced count would take 16 MB for these 25 bytes; the bytes left allow
    // one point.
    EXPECT_LE(reader.geometry.rings[0].points.capacity(), 1u);

    // Polygon rings with Z and M: 32 bytes a point; 10 rings each announcing 1,000,000.
    Wkb rings(false);
    rings.head(3003).word(10);
    // After the first count 36 bytes remain, the nine other counts, and 36 / 32 leaves room for
    // one point.
    for (int i = 0; i < 10; ++i) rings.word(1'000'000);
    WKBReader ringReader(rings.b);
    EXPECT_FALSE(ringReader.readGeometry(0));
    for (const auto& r : ringReader.geometry.rings) EXPECT_LE(r.points.capacity(), 1u);
}

TEST(GeometrySpatialite, HeaderFramesTheGeometry) {
    for (bool le : {true, false}) {
        SCOPED_TRACE(le ? "little-endian" : "big-endian");
        // The same order goes to the WKB and to the header, since the header's order byte replaces
        // the one that is dropped.
        const auto p = Geometry::fromSpatialiteBlob(spatialite(Wkb(le).point(1, 2).b, 4326, le));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->typeName, "Point");
        EXPECT_EQ(p->points, (std::vector<Coordinate>{{1, 2}}));
        EXPECT_EQ(p->srid, 4326u);
    }
    // An SRID of the WKB itself wins over the header's.
    Wkb ewkb;
    // The SRID of the geometry is met while reading it, so the header's 4326 is used only where
    // the geometry brings none.
    ewkb.head(1 | 0x20000000u).word(3857).dbl(1).dbl(2);
    EXPECT_EQ(Geometry::fromSpatialiteBlob(spatialite(ewkb.b, 4326))->srid, 3857u);

    Bytes badMark = spatialite(kPoint, 4326);
    // Offset 38 is the 0x7C between the bounding box and the geometry.
    badMark[38] = 0x7D;
    Bytes badEnd = spatialite(kPoint, 4326);
    badEnd.back() = 0xFF;
    Bytes badStart = spatialite(kPoint, 4326);
    badStart[0] = 0x01;
    // SpatiaLite marks collection members with 0x69, which is no byte-order byte.
    Wkb multi;
    // A valid multi-point apart from 0x69 where the member's order byte would be.
    multi.head(4).word(1).byte(0x69).word(1).dbl(1).dbl(2);
    Bytes shortBlob = spatialite(kPoint, 4326);
    // Takes a zero out of the type word, so the marks at both ends stay right. The first byte of x
    // is zero too and fills the gap, which keeps the type at 1 and leaves the coordinates a byte
    // short.
    shortBlob.erase(shortBlob.begin() + 40);
    for (const Bytes& b : {badMark, badEnd, badStart, spatialite(multi.b, 4326), shortBlob, Bytes(43, 0)})
        EXPECT_FALSE(Geometry::fromSpatialiteBlob(b));
}

TEST(GeometryMysql, SridPrefixThenWkb) {
    const auto g = Geometry::fromMysqlGeometry(mysql(kPoint, 4326));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->points, (std::vector<Coordinate>{{1, 2}}));
    EXPECT_EQ(g->srid, 4326u);
    // The largest SRID accepted; 1,000,000 is refused below. The limit helps to tell this format
    // from other bytes, as it has no mark of its own.
    EXPECT_EQ(Geometry::fromMysqlGeometry(mysql(kPoint, 999'999))->srid, 999'999u);
    EXPECT_EQ(Geometry::fromMysqlGeometry(mysql(kPoint, 0))->srid, 0u);
    Bytes badOrder = mysql(kPoint, 4326);
    // Offset 4 is the first byte after the SRID prefix, the byte order of the WKB.
    badOrder[4] = 2;
    Bytes tooShort = mysql(kPoint, 4326);
    tooShort.pop_back();
    for (const Bytes& b : {mysql(kPoint, 1'000'000), badOrder, tooShort}) EXPECT_FALSE(Geometry::fromMysqlGeometry(b));
}

TEST(GeometryMeasures, LonLatBoundsAndSummary) {
    const auto make = [](std::uint32_t srid, std::vector<Coordinate> pts) {
        Geometry g;
        g.srid = srid;
        g.points = std::move(pts);
        g.typeName = "MultiPoint";
        return g;
    };
    // The SRID decides first: 4326 and 4269 are true without a look at the coordinates, 3857 is
    // false. Only with SRID 0 do the values count, and then each x must lie within 180 and each y
    // within 90 of zero, bounds included.
    const struct {
        Geometry g;
        bool lonLat;
        const char* why;
    } cases[] = {
        {make(3857, {{1, 2}}), false, "3857 with small coordinates"},
        {make(4269, {{500, -900}}), true, "4269 whatever the coordinates"},
        {make(4326, {{1, 2}}), true, "4326"},
        {make(0, {{180.5, 0}, {1, 1}}), false, "SRID 0, one x of 180.5"},
        {make(0, {{0, 90.5}}), false, "SRID 0, y of 90.5"},
        {make(0, {{-180, -90}, {180, 90}}), true, "SRID 0 on the bounds"},
        {make(0, {}), false, "no coordinate"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.g.isLonLat(), c.lonLat) << c.why;

    Geometry ring = make(0, {{1, 1}});
    ring.rings.push_back({{{-5, 3}, {200, 4}}, false});
    EXPECT_FALSE(ring.isLonLat());  // a ring coordinate out of range counts too
    // Minimum x and y, then maximum x and y, over points and rings together: the 1 comes from the
    // point, the rest from the ring.
    EXPECT_EQ(ring.bounds(), (Geometry::Bounds{-5, 1, 200, 4}));
    EXPECT_FALSE(make(0, {}).bounds());

    // Holds the current default locale. The default is shared by the whole process, so it is put
    // back at the end; the checks in between are EXPECT, which do not leave the test early.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Geometry many = make(0, {{1, 2}});
    EXPECT_EQ(pointSummary(many), "1 point");
    // 12,344 ring points and the single point make 12,345, large enough to show the group
    // separator of each locale.
    many.rings.push_back({std::vector<Coordinate>(12'344, {0, 0}), true});
    EXPECT_EQ(pointSummary(many), "12,345 points");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(pointSummary(many), "12.345 points");
    QLocale::setDefault(before);
}

// Every reader on random bytes and on mutations of valid values, seeded so a failure repeats.
TEST(GeometryFuzz, TenThousandInputsNeverCrash) {
    // std::mt19937 gives the same numbers on every platform. The loop takes them with % because
    // the results of the standard distributions differ between libraries.
    std::mt19937 rng(6401);
    Wkb poly;
    poly.head(3).word(1).coords({{0, 0}, {4, 0}, {4, 4}, {0, 0}});
    Wkb coll(false);
    // Big-endian outside with little-endian members, so the mutations also reach the switch of
    // byte order and the SRID field.
    coll.head(7 | 0x20000000u)
        .word(4326)
        .word(3)
        .append(kPoint)
        .append(poly.b)
        .append(Wkb(true).lineString({{1, 1}, {2, 2}}).b);
    const std::vector<Bytes> seeds = {kPoint,
                                      poly.b,
                                      coll.b,
                                      nested(7),
                                      spatialite(coll.b, 4326),
                                      mysql(poly.b, 3857),
                                      Wkb().head(3002).word(2).dbl(1).dbl(2).dbl(3).dbl(4).dbl(5).dbl(6).b};
    const std::set<std::string> names = {"Point",           "LineString",   "Polygon",           "MultiPoint",
                                         "MultiLineString", "MultiPolygon", "GeometryCollection"};
    int read = 0;
    // What must hold for anything a reader accepts. No geometry is a fine answer, so it returns at
    // once and is not counted.
    const auto check = [&](const std::optional<Geometry>& g) {
        if (!g) return;
        ++read;
        ASSERT_TRUE(names.count(g->typeName)) << g->typeName;
        // Rings are added to the count because an empty line string is accepted with no coordinate
        // but one ring.
        ASSERT_GT(g->coordinateCount() + g->rings.size(), 0u);
        for (const auto& r : g->rings)
            for (const auto& c : r.points) ASSERT_TRUE(std::isfinite(c.x) && std::isfinite(c.y));
        for (const auto& c : g->points) ASSERT_TRUE(std::isfinite(c.x) && std::isfinite(c.y));
        (void)g->bounds();
        (void)g->isLonLat();
    };
    for (int i = 0; i < 10'000; ++i) {
        Bytes input;
        // A quarter of the inputs are pure noise of 0 to 95 bytes. The others start from a seed,
        // as noise seldom gets past the first bytes.
        if (i % 4 == 0) {
            input.resize(rng() % 96);
            for (auto& v : input) v = std::uint8_t(rng());
        } else {
            input = seeds[rng() % seeds.size()];
            const int edits = 1 + int(rng() % 4);
            // One to four edits. An erase can empty the input, and rng() % 0 would be undefined,
            // so the loop stops then.
            for (int e = 0; e < edits && !input.empty(); ++e) {
                const std::size_t at = rng() % input.size();
                switch (rng() % 4) {
                case 0:
                    input[at] = std::uint8_t(rng());
                    break;
                case 1:
                    input.erase(input.begin() + std::ptrdiff_t(at));
                    break;
                case 2:
                    input.insert(input.begin() + std::ptrdiff_t(at), std::uint8_t(rng()));
                    break;
                default:
                    // Sets the byte to 0x00 or 0xFF.
                    input[at] = std::uint8_t(0xFF * (rng() % 2));
                    break;  // large counts
                }
            }
        }
        // Each input goes to all four readers whatever format it came from, so each also meets the
        // others' layouts.
        check(Geometry::fromWkb(input));
        check(Geometry::fromSpatialiteBlob(input));
        check(Geometry::fromMysqlGeometry(input));
        // Written as digits, so the input gets past the text check to the geometry behind it; odd
        // rounds use capitals. The call below passes the raw bytes as text instead.
        check(Geometry::fromHex(hexOf(input, i % 2 == 1)));
        (void)wkbDataFromHex(std::string(input.begin(), input.end()));
        // A failed ASSERT inside check only leaves the lambda, so the loop has to ask for it here.
        if (HasFatalFailure()) return;
    }
    // The mutations leave enough values whole that the readers' success paths ran too.
    EXPECT_GT(read, 500);
}

}  // namespace

}  // namespace geometry_test

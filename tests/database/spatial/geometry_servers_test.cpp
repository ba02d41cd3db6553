// Spatial values as real servers write them: PostGIS (hexadecimal EWKB and ISO WKB), MariaDB's
// internal geometry value and SpatiaLite blobs, each read back by the matching reader.
#include "database/spatial/Geometry.h"
#include "support/Peers.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace geometry_servers_test {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Coordinate = Geometry::Coordinate;

// Takes two digits at a time, so "01e9" gives 0x01, 0xe9. The bound i + 1 < size leaves out an
// unpaired last digit and holds for an empty string, which gives no bytes. A non-hexadecimal pair
// makes std::stoi throw.
Bytes bytesOfHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(std::uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A database of the test's own on the postgres peer, with PostGIS, dropped afterwards.
class PostGIS {
public:
    // The process id in the name keeps test processes running at the same time on different
    // databases. Setup uses two connections in turn: one to the existing "orvel" database to
    // create the new one, then c_ to the new one, because PostgreSQL installs an extension per
    // database.
    PostGIS() : name_("orvel_geometry_" + std::to_string(getpid())) {
        PGconn* admin = connect("orvel");
        // A run that died before its destructor can leave a database behind, and process ids come
        // round again, so an old one of the same name goes first.
        run(admin, "DROP DATABASE IF EXISTS " + name_);
        run(admin, "CREATE DATABASE " + name_);
        PQfinish(admin);
        c_ = connect(name_);
        run(c_, "CREATE EXTENSION IF NOT EXISTS postgis");
    }
    ~PostGIS() {
        // PostgreSQL refuses to drop a database that still has sessions, so c_ is closed before
        // the admin connection asks for it.
        PQfinish(c_);
        PGconn* admin = connect("orvel");
        run(admin, "DROP DATABASE IF EXISTS " + name_);
        PQfinish(admin);
    }
    // The first column of the first row as text, nothing for NULL.
    std::optional<std::string> text(const std::string& sql) {
        PGresult* r = PQexec(c_, sql.c_str());
        EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << sql << ": " << PQresultErrorMessage(r);
        std::optional<std::string> out;
        // PQgetvalue gives an empty string for NULL as well, so PQgetisnull is what tells the two
        // apart. The assignment copies the characters, which belong to the result and are gone
        // after PQclear.
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 && !PQgetisnull(r, 0, 0))
            out = PQgetvalue(r, 0, 0);
        PQclear(r);
        return out;
    }

private:
    static PGconn* connect(const std::string& db) {
        const auto p = orveltest::requirePeer("postgres");
        // Named strings rather than temporaries: the values array below holds their c_str()
        // pointers, which have to stay valid until PQconnectdbParams returns.
        const std::string port = std::to_string(p.port()), user = p.get("user"), password = p.get("password");
        // keys and values are matched by position and both end in nullptr, so an entry added to
        // one needs its partner at the same place in the other.
        const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", nullptr};
        const char* values[] = {"127.0.0.1", port.c_str(), user.c_str(), password.c_str(),
                                db.c_str(),  "disable",    nullptr};
        // The last argument, 0, makes libpq take dbname as a plain name and not expand it as a
        // connection string.
        PGconn* c = PQconnectdbParams(keys, values, 0);
        // EXPECT and not ASSERT, because ASSERT leaves the function with a bare return, which does
        // not compile in one that returns a value.
        EXPECT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
        return c;
    }
    // For statements without rows only: a SELECT reports PGRES_TUPLES_OK and would fail the
    // expectation here. Queries go through text().
    static void run(PGconn* c, const std::string& sql) {
        PGresult* r = PQexec(c, sql.c_str());
        EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << sql << ": " << PQresultErrorMessage(r);
        PQclear(r);
    }

    std::string name_;
    PGconn* c_ = nullptr;
};

TEST(GeometryServers, PostgisHexReadsAsGeometry) {
    PostGIS pg;
    const auto ewkb = pg.text("SELECT encode(ST_AsEWKB(ST_SetSRID(ST_MakePoint(1,2),4326)),'hex')");
    ASSERT_TRUE(ewkb);
    // 50 digits are 25 bytes: one for the byte order, four for the type, four for the SRID and two
    // doubles of eight.
    EXPECT_EQ(ewkb->size(), 50u);
    const auto point = Geometry::fromHex(*ewkb);
    ASSERT_TRUE(point);
    EXPECT_EQ(point->typeName, "Point");
    EXPECT_EQ(point->points, (std::vector<Coordinate>{{1, 2}}));
    EXPECT_TRUE(point->rings.empty());
    EXPECT_EQ(point->srid, 4326u);
    EXPECT_TRUE(point->isLonLat());
    std::string shouted = *ewkb;
    // The parameter is unsigned char because std::toupper is undefined for negative values other
    // than EOF.
    std::transform(shouted.begin(), shouted.end(), shouted.begin(), [](unsigned char c) { return std::toupper(c); });
    // Upper-case digits and white space around them must not change the result, so the whole
    // geometry is compared with the first one.
    EXPECT_EQ(Geometry::fromHex("  \n" + shouted + " \r\n\t"), point);
    // What opening the cell as a document stores: the bytes the text stands for.
    EXPECT_EQ(wkbDataFromHex(*ewkb), bytesOfHex(*ewkb));

    // ISO WKB from ST_AsBinary has no place for an SRID, which is why 0 is expected below.
    const auto multi = Geometry::fromHex(*pg.text(
        "SELECT encode(ST_AsBinary('MULTIPOLYGON(((0 0,4 0,4 4,0 0)),((10 10,12 10,12 12,10 10)))'::geometry),'hex')"));
    ASSERT_TRUE(multi);
    EXPECT_EQ(multi->typeName, "MultiPolygon");
    EXPECT_EQ(multi->srid, 0u);
    // The rings of all member polygons land in one flat list, so rings[1] is the outer ring of the
    // second polygon, not a hole in the first.
    ASSERT_EQ(multi->rings.size(), 2u);
    for (const auto& ring : multi->rings) {
        EXPECT_TRUE(ring.isClosed);
        EXPECT_EQ(ring.points.size(), 4u);
    }
    EXPECT_EQ(multi->rings[1].points[2], (Coordinate{12, 12}));

    // An empty point is written with NaN coordinates.
    EXPECT_FALSE(Geometry::fromHex(*pg.text("SELECT encode(ST_AsEWKB('POINT EMPTY'::geometry),'hex')")));

    // Z as the ISO code 1001 and as the EWKB flag.
    const auto iso = *pg.text("SELECT encode(ST_AsBinary('POINT Z (1 2 3)'::geometry),'hex')");
    // 01 is little-endian, and e9 03 00 00 read that way is 0x3e9, which is 1001.
    EXPECT_EQ(iso.substr(0, 10), "01e9030000");
    const auto flagged = *pg.text("SELECT encode(ST_AsEWKB(ST_MakePoint(1,2,3)),'hex')");
    // Here the type word is 0x80000001: kind 1, a point, with the top bit set for Z.
    EXPECT_EQ(flagged.substr(0, 10), "0101000080");
    for (const auto& hex : {iso, flagged}) {
        const auto g = Geometry::fromHex(hex);
        ASSERT_TRUE(g) << hex;
        // Both spellings give the same flat point; the third ordinate, 3, is read over and
        // dropped.
        EXPECT_EQ(g->points, (std::vector<Coordinate>{{1, 2}}));
    }

    // Big-endian EWKB of a collection: the SRID is the container's, members have none.
    const auto xdr = Geometry::fromHex(
        *pg.text("SELECT encode(ST_AsEWKB(ST_SetSRID('GEOMETRYCOLLECTION(POINT(1 2),LINESTRING(0 0,3 1),"
                 "POLYGON((0 0,1 0,1 1,0 0),(0.2 0.1,0.3 0.1,0.3 0.2,0.2 0.1)))'::geometry,3857),'XDR'),'hex')"));
    ASSERT_TRUE(xdr);
    EXPECT_EQ(xdr->typeName, "GeometryCollection");
    EXPECT_EQ(xdr->srid, 3857u);
    EXPECT_EQ(xdr->points, (std::vector<Coordinate>{{1, 2}}));
    // In member order: the line string, then the polygon's outer ring, then its hole. The point
    // goes into points instead.
    ASSERT_EQ(xdr->rings.size(), 3u);
    EXPECT_FALSE(xdr->rings[0].isClosed);
    EXPECT_TRUE(xdr->rings[1].isClosed && xdr->rings[2].isClosed);
    // The coordinates would all fit longitude and latitude, but an SRID of 3857 decides against
    // it.
    EXPECT_FALSE(xdr->isLonLat());
}

TEST(GeometryServers, MariadbInternalValueReadsAsGeometry) {
    const auto p = orveltest::requirePeer("mariadb");
    MYSQL* m = mysql_init(nullptr);
    const unsigned tcp = MYSQL_PROTOCOL_TCP;
    // Connection options count only if they are set before mysql_real_connect.
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &tcp);
    ASSERT_NE(mysql_real_connect(m, "127.0.0.1", p.get("user").c_str(), p.get("password").c_str(),
                                 p.get("database").c_str(), static_cast<unsigned>(p.port()), nullptr, 0),
              nullptr)
        << mysql_error(m);
    // The queries wrap their values in HEX() because the row is copied as a C string, which would
    // end at the first zero byte of a binary value. No result, no row and NULL all give an empty
    // string.
    const auto hexOf = [&](const std::string& sql) {
        EXPECT_EQ(mysql_query(m, sql.c_str()), 0) << sql << ": " << mysql_error(m);
        // Fetches the whole result to the client, which leaves the connection free for the next
        // query.
        MYSQL_RES* r = mysql_store_result(m);
        std::string out;
        if (r) {
            if (MYSQL_ROW row = mysql_fetch_row(r); row && row[0]) out = row[0];
            mysql_free_result(r);
        }
        return out;
    };
    // The internal value is the SRID in four bytes followed by WKB, so 4326 is read from the
    // prefix and not from the geometry.
    const auto point = Geometry::fromMysqlGeometry(bytesOfHex(hexOf("SELECT HEX(ST_GeomFromText('POINT(1 2)',4326))")));
    ASSERT_TRUE(point);
    EXPECT_EQ(point->typeName, "Point");
    EXPECT_EQ(point->points, (std::vector<Coordinate>{{1, 2}}));
    EXPECT_EQ(point->srid, 4326u);

    const auto polygon = Geometry::fromMysqlGeometry(
        bytesOfHex(hexOf("SELECT HEX(ST_GeomFromText('POLYGON((0 0,500000 0,500000 500000,0 0))',3857))")));
    ASSERT_TRUE(polygon);
    EXPECT_EQ(polygon->typeName, "Polygon");
    EXPECT_EQ(polygon->srid, 3857u);
    ASSERT_EQ(polygon->rings.size(), 1u);
    EXPECT_EQ(polygon->rings[0].points.size(), 4u);
    EXPECT_FALSE(polygon->isLonLat());
    // Plain WKB from the same server, no SRID.
    const auto wkb =
        Geometry::fromWkb(bytesOfHex(hexOf("SELECT HEX(ST_AsBinary(ST_GeomFromText('LINESTRING(1 2,3 4)')))")));
    ASSERT_TRUE(wkb);
    EXPECT_EQ(wkb->typeName, "LineString");
    EXPECT_EQ(wkb->srid, 0u);
    mysql_close(m);
}

TEST(GeometryServers, SpatialiteBlobReadsAsGeometry) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // Loaded into the test's own connection only, to make the fixtures.
    ASSERT_EQ(sqlite3_enable_load_extension(db, 1), SQLITE_OK);
    char* error = nullptr;
    // With nullptr as the entry point SQLite works out the name itself. The message stays null on
    // success, hence the check before it is streamed.
    ASSERT_EQ(sqlite3_load_extension(db, "mod_spatialite", nullptr, &error), SQLITE_OK) << (error ? error : "");
    const auto blobOf = [&](const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        Bytes out;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        // st stays null when the statement could not be prepared; then no bytes come back, and
        // sqlite3_finalize does nothing with a null pointer.
        if (st && sqlite3_step(st) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            // The text belongs to the statement, so it has to be turned into bytes before
            // sqlite3_finalize.
            out = bytesOfHex(text ? text : "");
        }
        sqlite3_finalize(st);
        return out;
    };
    const auto point = Geometry::fromSpatialiteBlob(blobOf("SELECT hex(MakePoint(1,2,4326))"));
    ASSERT_TRUE(point);
    EXPECT_EQ(point->typeName, "Point");
    EXPECT_EQ(point->points, (std::vector<Coordinate>{{1, 2}}));
    EXPECT_EQ(point->srid, 4326u);

    const auto polygon = Geometry::fromSpatialiteBlob(
        blobOf("SELECT hex(GeomFromText('POLYGON((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1))', 3857))"));
    ASSERT_TRUE(polygon);
    EXPECT_EQ(polygon->typeName, "Polygon");
    EXPECT_EQ(polygon->srid, 3857u);
    // The outer ring and the one hole.
    EXPECT_EQ(polygon->rings.size(), 2u);
    // SpatiaLite marks collection members with 0x69 instead of a byte order.
    const Bytes multi = blobOf("SELECT hex(GeomFromText('MULTIPOINT(1 2,3 4)', 4326))");
    // Guards the index below. 47 is 39 bytes of header (start, byte order, four of SRID, 32 of
    // bounds, the 0x7C mark), four of kind and four of member count.
    ASSERT_GT(multi.size(), 47u);
    EXPECT_EQ(multi[47], 0x69);  // after the header, the kind and the member count
    // The reader takes only 0 or 1 as a member's byte order, so a genuine multi-point blob gives
    // no geometry.
    EXPECT_FALSE(Geometry::fromSpatialiteBlob(multi));
    sqlite3_close(db);
}

}  // namespace

}  // namespace geometry_servers_test

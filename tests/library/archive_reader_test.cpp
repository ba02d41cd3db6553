// The library export file's strict reader, fed small documents that each lack, mistype or add
// one thing; the errors' texts and the import summary; and hostile files (deep nesting, a
// 50 MB member), which must end in a decode or a refusal in bounded time and stack.

#include "library/archive/LibraryArchive.h"
#include "library/archive/LibraryImporter.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <functional>

namespace archive_reader_test {

namespace {

using Json = nlohmann::ordered_json;
using LibraryImporter::ImportError;

// This one id serves the credential, tunnel, tag, connection, secret and note at once, so an id
// has to be unique at most within its own kind. The other id belongs to the workspace, and the
// references to a workspace use it.
const char* const kId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
const char* const kOther = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";

// A complete version-1 document holding one record of each kind.
Json complete() {
    // The ordered Json type writes members in the order they are added here.
    Json doc;
    doc["version"] = 1;
    doc["exportedAt"] = "2025-03-14T09:26:53Z";
    doc["exportedBy"] = "Orvel 1.0";
    // Json::array keeps a list with one record an array; a bare brace list of name and value pairs
    // would turn into an object.
    doc["credentials"] = Json::array({Json{{"id", kId},
                                           {"label", "ops"},
                                           {"type", "sshKey"},
                                           {"identity", "me"},
                                           {"notes", ""},
                                           {"colorIndex", 1},
                                           {"workspaceIDs", Json::array({kOther})}}});
    doc["tunnels"] = Json::array({Json{{"id", kId},
                                       {"name", "jump"},
                                       {"host", "bastion"},
                                       {"port", 22},
                                       {"username", "u"},
                                       {"auth", "password"},
                                       {"colorIndex", 0}}});
    doc["tags"] = Json::array({Json{{"id", kId}, {"name", "prod"}, {"colorIndex", 2}, {"colorHex", "#FF0000"}}});
    // The icon data is Base64 for the three bytes 00 01 02, which DecodedValues checks. The
    // workspace's tag reference points to the tag record above.
    doc["workspaces"] = Json::array({Json{{"id", kOther},
                                          {"name", "W"},
                                          {"isDefault", true},
                                          {"colorIndex", 0},
                                          {"colorHex", ""},
                                          {"iconSymbol", "folder"},
                                          {"tagIDs", Json::array({kId})},
                                          {"iconImageData", "AAEC"}}});
    doc["connections"] = Json::array({Json{{"id", kId},
                                           {"name", "db"},
                                           {"detail", ""},
                                           {"kind", "postgres"},
                                           {"isFavorite", false},
                                           {"fields", Json{{"host", "db.example"}, {"port", 5432}}},
                                           {"workspaceID", kOther},
                                           {"tagIDs", Json::array()},
                                           {"iconSymbol", ""},
                                           {"iconColorIndex", -1},
                                           {"iconColorHex", ""},
                                           {"accessMode", "readWrite"}}});
    doc["workspaceSecrets"] = Json::array(
        {Json{{"id", kId}, {"name", "TOKEN"}, {"service", "api"}, {"envVar", "TOKEN"}, {"workspaceID", kOther}}});
    // The note names no workspace and the document still decodes, so that reference is optional.
    doc["workspaceNotes"] = Json::array({Json{{"id", kId},
                                              {"title", "t"},
                                              {"body", "b"},
                                              {"createdAt", "2025-03-14T09:26:53Z"},
                                              {"modifiedAt", "2025-03-14T09:26:53Z"}}});
    return doc;
}

// dump() without an indent writes no spaces or line breaks. The tests that splice text rely on
// this, since they search for pieces such as "port":5432.
QByteArray bytesOf(const Json& doc) { return QByteArray::fromStdString(doc.dump()); }

// "ok", "unreadable" or "tooNew N".
std::string outcome(const QByteArray& bytes) {
    // decode returns either an archive or an error, never both. Flattening that to one word lets
    // the tables below state the expected result as plain text.
    const auto result = LibraryArchive::decode(bytes);
    if (std::holds_alternative<LibraryArchive>(result)) return "ok";
    const ImportError& e = std::get<ImportError>(result);
    return e.kind == ImportError::Kind::tooNew ? "tooNew " + std::to_string(e.version) : "unreadable";
}

// Returns a reference into doc, so callers edit the document itself. A misspelt array name is not
// caught: operator[] would add it as a new member, and the row would then test an unknown member
// instead.
Json& first(Json& doc, const char* array) { return doc[array][0]; }

}  // namespace

TEST(ArchiveReader, ErrorTexts) {
    EXPECT_EQ(ImportError::unreadable().description(), QStringLiteral("That file isn\u2019t an Orvel library export."));
    // The number in the text is the version found in the file.
    EXPECT_EQ(ImportError::tooNew(3).description(),
              QStringLiteral(
                  "That export was written by a newer version of Orvel (format 3). Update, then import it again."));
    // The first, second and fourth inputs are valid JSON of the wrong shape, while the empty one
    // is not JSON; the person sees the same text for all of them.
    EXPECT_EQ(outcome("{}"), "unreadable");
    EXPECT_EQ(outcome("[]"), "unreadable");
    EXPECT_EQ(outcome(""), "unreadable");
    EXPECT_EQ(outcome("null"), "unreadable");
    // The document before the extra letter is complete, so the reader has to insist on consuming
    // the whole input.
    EXPECT_EQ(outcome(bytesOf(complete()) + " x"), "unreadable") << "trailing bytes";
    EXPECT_EQ(std::get<ImportError>(LibraryArchive::decode("{}")).description(),
              QStringLiteral("That file isn\u2019t an Orvel library export."));
}

TEST(ArchiveReader, WhatMakesAFileUnreadableAndWhatItMayLack) {
    const struct {
        const char* name;
        // Makes one change to a complete document, so the outcome can be put down to that change.
        // Required members may be neither absent nor null, whereas optional ones may be either.
        std::function<void(Json&)> change;
        // The value rows mark how strict the reader is: a date needs a zone and whole seconds, a
        // UUID needs hyphens and no braces, and Base64 needs full groups of four. Numbers are not
        // converted from text, cut from 22.5 to 22, or wrapped: 18446744073709551615 is past the
        // signed 64-bit range.
        const char* expected;
    } cases[] = {
        {"complete", [](Json&) {}, "ok"},
        {"workspace without tagIDs", [](Json& d) { first(d, "workspaces").erase("tagIDs"); }, "unreadable"},
        {"connection without tagIDs", [](Json& d) { first(d, "connections").erase("tagIDs"); }, "unreadable"},
        {"tunnel without colorIndex", [](Json& d) { first(d, "tunnels").erase("colorIndex"); }, "unreadable"},
        {"required member null", [](Json& d) { first(d, "tags")["name"] = nullptr; }, "unreadable"},
        {"tags missing", [](Json& d) { d.erase("tags"); }, "unreadable"},
        {"a date with a fraction",
         [](Json& d) { first(d, "workspaceNotes")["createdAt"] = "2025-03-14T09:26:53.120Z"; }, "unreadable"},
        {"a date without a zone", [](Json& d) { d["exportedAt"] = "2025-03-14T09:26:53"; }, "unreadable"},
        {"a UUID in braces", [](Json& d) { first(d, "tags")["id"] = std::string("{") + kId + "}"; }, "unreadable"},
        {"a UUID without hyphens", [](Json& d) { first(d, "tags")["id"] = "6F9619FF8B86D011B42D00C04FC964FF"; },
         "unreadable"},
        {"Base64 without padding", [](Json& d) { first(d, "workspaces")["iconImageData"] = "AAE"; }, "unreadable"},
        {"Base64 with a line break", [](Json& d) { first(d, "workspaces")["iconImageData"] = "AA\nEC"; }, "unreadable"},
        {"a port of 22.5", [](Json& d) { first(d, "tunnels")["port"] = 22.5; }, "unreadable"},
        {"a port past 64 bits", [](Json& d) { first(d, "tunnels")["port"] = 18446744073709551615ull; }, "unreadable"},
        {"a port as text", [](Json& d) { first(d, "tunnels")["port"] = "22"; }, "unreadable"},
        {"a boolean as a number", [](Json& d) { first(d, "connections")["isFavorite"] = 1; }, "unreadable"},
        {"fields of the wrong type", [](Json& d) { first(d, "connections")["fields"]["port"] = "5432"; }, "unreadable"},
        {"fields not an object", [](Json& d) { first(d, "connections")["fields"] = "{}"; }, "unreadable"},
        {"a record not an object", [](Json& d) { d["tags"].push_back(1); }, "unreadable"},
        {"credential without notes, colour and workspaces",
         [](Json& d) {
             // All three go at once, which shows that they are optional together and not only one
             // at a time.
             for (const char* key : {"notes", "colorIndex", "workspaceIDs"}) first(d, "credentials").erase(key);
         },
         "ok"},
        {"connection without access and icon",
         [](Json& d) {
             // The complete connection has no iconImageData to begin with; erasing an absent key
             // does nothing.
             for (const char* key : {"accessMode", "iconSymbol", "iconColorIndex", "iconColorHex", "iconImageData"})
                 first(d, "connections").erase(key);
         },
         "ok"},
        {"optional members null", [](Json& d) { first(d, "credentials")["notes"] = nullptr; }, "ok"},
        {"no notes", [](Json& d) { d.erase("workspaceNotes"); }, "ok"},
        {"null notes", [](Json& d) { d["workspaceNotes"] = nullptr; }, "ok"},
        {"a date in whole seconds", [](Json& d) { d["exportedAt"] = "2025-03-14T09:26:53Z"; }, "ok"},
        {"a date with an offset", [](Json& d) { d["exportedAt"] = "2025-03-14T11:26:53+02:00"; }, "ok"},
        {"a lower-case UUID", [](Json& d) { first(d, "tags")["id"] = "6f9619ff-8b86-d011-b42d-00c04fc964ff"; }, "ok"},
        {"unknown members everywhere",
         [](Json& d) {
             // Unknown members are tried at the top level, in a record, inside a connection's
             // fields and as null. A file with additions of that kind stays readable, while a
             // known member of the wrong type does not.
             d["future"] = Json{{"x", 1}};
             first(d, "connections")["future"] = Json::array({1, 2});
             first(d, "connections")["fields"]["futureSetting"] = "x";
             first(d, "workspaceNotes")["future"] = nullptr;
         },
         "ok"},
        {"version 0", [](Json& d) { d["version"] = 0; }, "ok"},
        {"version -1", [](Json& d) { d["version"] = -1; }, "ok"},
        {"version 3", [](Json& d) { d["version"] = 3; }, "tooNew 3"},
        {"version 2 without tags",
         [](Json& d) {
             // Version 2 is not reported as too new, so it is the highest format accepted, and the
             // required members still apply to it. There is no lower bound: 0 and -1 are read like
             // 1.
             d["version"] = 2;
             d.erase("tags");
         },
         "unreadable"},
    };
    for (const auto& c : cases) {
        // A fresh document for every row, so the changes do not pile up.
        Json doc = complete();
        c.change(doc);
        EXPECT_EQ(outcome(bytesOf(doc)), c.expected) << c.name;
    }
}

// One key twice in an object would give the file two readings (which name, which port?): it is
// refused wherever it occurs, while the same key in two different objects is as usual.
TEST(ArchiveReader, RepeatedKeysAreRefused) {
    // The repetition is spliced into the text because a Json object cannot hold one key twice.
    const QByteArray doc = bytesOf(complete());
    const struct {
        const char* name;
        const char* from;
        const char* to;
        // Equal values do not excuse a repetition: the version is refused even when both copies
        // say 1. In the last row the key "a" occurs three times, but each time in a different
        // object, one of them nested in another.
        const char* expected;
    } cases[] = {
        {"a record's name", "\"name\":\"prod\"", "\"name\":\"prod\",\"name\":\"other\"", "unreadable"},
        {"a connection's port", "\"port\":5432", "\"port\":5432,\"port\":22", "unreadable"},
        {"the version", "\"version\":1", "\"version\":1,\"version\":1", "unreadable"},
        {"a whole array", "\"tags\":", "\"tags\":[],\"tags\":", "unreadable"},
        {"inside an unknown member", "\"version\":1", "\"version\":1,\"future\":{\"a\":1,\"a\":2}", "unreadable"},
        {"one key in two objects", "\"version\":1", "\"version\":1,\"f\":{\"a\":1},\"g\":{\"a\":{\"a\":1}}", "ok"},
    };
    for (const auto& c : cases) {
        QByteArray changed = doc;
        // replace() changes every occurrence, so each search text has to be found exactly once in
        // the complete document. The port is searched together with its value because the tunnel
        // has a port as well.
        changed.replace(c.from, c.to);
        // Guards the table itself: if the search text no longer occurs, the document stays as it
        // was and the row would prove nothing.
        ASSERT_NE(changed, doc) << c.name;
        EXPECT_EQ(outcome(changed), c.expected) << c.name;
    }
}

TEST(ArchiveReader, DecodedValues) {
    Json doc = complete();
    // 11:26:53 at two hours ahead of UTC is 09:26:53 UTC, the value expected below.
    doc["exportedAt"] = "2025-03-14T11:26:53+02:00";
    doc.erase("workspaceNotes");
    first(doc, "credentials").erase("notes");
    const auto result = LibraryArchive::decode(bytesOf(doc));
    ASSERT_TRUE(std::holds_alternative<LibraryArchive>(result));
    const LibraryArchive& a = std::get<LibraryArchive>(result);
    EXPECT_EQ(a.exportedAt, QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), Qt::UTC));
    EXPECT_FALSE(a.workspaceNotes) << "a file without the member has no notes";
    ASSERT_EQ(a.credentials.size(), 1);
    // An absent member stays an empty optional and does not become an empty text.
    EXPECT_FALSE(a.credentials[0].notes);
    EXPECT_EQ(a.credentials[0].workspaceIDs, QList<QUuid>{QUuid(QString::fromLatin1(kOther))});
    // The four characters "AAEC" decode to three bytes.
    EXPECT_EQ(a.workspaces[0].iconImageData, QByteArray::fromHex("000102"));
    EXPECT_EQ(a.connections[0].fields.host, QStringLiteral("db.example"));
    EXPECT_EQ(a.connections[0].fields.port, 5432);
    EXPECT_EQ(a.connections[0].workspaceID, QUuid(QString::fromLatin1(kOther)));
    // The complete document never gives the connection a credential.
    EXPECT_FALSE(a.connections[0].credentialID);
}

TEST(ArchiveReader, SummaryOfAnImport) {
    using LibraryImporter::ImportCounts;
    // Fills the counters by position and leaves the rest at their defaults, so {1} means one
    // workspace. At most eight values may be given, as nothing stops the loop at the end of the
    // pointer array.
    const auto counts = [](std::initializer_list<qint64> values) {
        ImportCounts c;
        // This order gives the positions in the rows their meaning: in {0, 0, 0, 0, 0, 2, 0, 1}
        // the sixth value is two secrets and the eighth is one record already present.
        qint64* fields[] = {&c.workspaces, &c.connections, &c.credentials, &c.tunnels,
                            &c.tags,       &c.secrets,     &c.notes,       &c.alreadyPresent};
        int i = 0;
        for (qint64 v : values) *fields[i++] = v;
        return c;
    };
    const struct {
        ImportCounts counts;
        // Counts of zero or less are left out, one takes the singular, and the kinds follow the
        // order above. With nothing imported, the number already present is not mentioned either,
        // even when it is 7.
        const char* expected;
    } cases[] = {
        {counts({0, 0, 0, 0, 0, 0, 0, 7}), "Nothing new to import."},
        {counts({1}), "Imported 1 workspace."},
        {counts({0, 0, 0, 0, 0, 2, 0, 1}), "Imported 2 secret names. 1 already present."},
        {counts({0, 1, 0, 0, 0, 0, 1}), "Imported 1 connection, 1 note."},
        {counts({2, 1, 0, 0, 3, 0, 0, 5}), "Imported 2 workspaces, 1 connection, 3 tags. 5 already present."},
        {counts({-1, 0, 1, 1}), "Imported 1 credential, 1 tunnel."},
        {counts({0, 0, 0, 0, 0, 0, 0, -2}), "Nothing new to import."},
        {counts({0, 0, 0, 0, 0, 1, 0, -2}), "Imported 1 secret name."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibraryImporter::summaryMessage(c.counts), QString::fromUtf8(c.expected)) << c.expected;
}

// Deep nesting inside an unknown member and a 50 MB member: a refusal or a decode, never a
// stack exhausted, in bounded time. A deep member followed by others once ended the process:
// the object grew after it and copied it, recursing once per level.
TEST(ArchiveReader, HostileDocumentsEndInBoundedTime) {
    // Started before the inputs are built, so the limit at the end covers their construction and
    // every decode together.
    QElapsedTimer timer;
    timer.start();
    const int depth = 100000;
    // Cutting the last brace leaves the object open for further members; each row that uses the
    // prefix has to close it again.
    const QByteArray prefix = bytesOf(complete()).chopped(1);  // without the closing brace
    const QByteArray arrays = QByteArray(depth, '[') + QByteArray(depth, ']');
    // Each of the 100000 spaces is replaced by an opening brace with a key, the innermost value is
    // 1, and as many closing braces follow. This gives the depth through objects instead of
    // arrays.
    const QByteArray objects = QByteArray(depth, ' ').replace(' ', "{\"a\":") + "1" + QByteArray(depth, '}');
    // Ordinary members to put behind the deep one, because a reader may cope with the nesting and
    // still fail when it goes on.
    const QByteArray after = ",\"later\":1,\"more\":[1,2],\"most\":{\"x\":true}";
    const struct {
        const char* name;
        QByteArray bytes;
        // The last two rows show where the refusal ends: 30 levels are accepted, and 100000
        // brackets inside a text are no nesting at all.
        const char* expected;
    } cases[] = {
        {"arrays as the last member", prefix + ",\"future\":" + arrays + "}", "unreadable"},
        {"arrays before other members", prefix + ",\"future\":" + arrays + after + "}", "unreadable"},
        {"arrays as the first member", "{\"future\":" + arrays + "," + bytesOf(complete()).mid(1), "unreadable"},
        {"objects before other members", prefix + ",\"future\":" + objects + after + "}", "unreadable"},
        {"deep inside a record",
         QByteArray(bytesOf(complete()))
             .replace("\"label\":\"ops\"", QByteArray(QByteArray("\"label\":\"ops\",\"x\":") + arrays)),
         "unreadable"},
        {"unclosed", prefix + ",\"future\":" + QByteArray(depth, '[') + "}", "unreadable"},
        {"brackets inside a text", prefix + ",\"future\":\"" + QByteArray(depth, '[') + "\"" + after + "}", "ok"},
        {"a few levels deep", prefix + ",\"future\":" + QByteArray(30, '[') + QByteArray(30, ']') + after + "}", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.bytes), c.expected) << c.name;
    // Excessive depth gets the same message as any other unreadable file. The index picks the row
    // with arrays before other members, so it has to follow if rows are moved.
    EXPECT_EQ(std::get<ImportError>(LibraryArchive::decode(cases[1].bytes)).description(),
              QStringLiteral("That file isn\u2019t an Orvel library export."));

    // Spliced into the text, so only the reader handles 50 MB.
    const QByteArray small = bytesOf(complete());
    // 50 * 1024 * 1024 is 52428800 characters.
    const QByteArray huge(50 * 1024 * 1024, 'x');
    QByteArray big = small;
    big.replace("\"body\":\"b\"", QByteArray("\"body\":\"" + huge + "\""));
    // Shows that the splice took place; otherwise the small document would be decoded and the time
    // would mean nothing.
    ASSERT_GT(big.size(), huge.size());
    const auto result = LibraryArchive::decode(big);
    ASSERT_TRUE(std::holds_alternative<LibraryArchive>(result));
    // The whole text has to arrive uncut. Its length can be compared with the byte count because
    // the letter x takes one byte in UTF-8 and one unit once decoded.
    EXPECT_EQ(std::get<LibraryArchive>(result).workspaceNotes->at(0).body.size(), huge.size());
    // One minute in milliseconds, a wide margin meant to catch runaway growth and not to measure
    // speed.
    EXPECT_LT(timer.elapsed(), 60000);
}

}  // namespace archive_reader_test

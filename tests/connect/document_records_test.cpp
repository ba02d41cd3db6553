/*
 * Checks the value types that describe a document: which one it is, what state it was last seen
 * in, and what went wrong with it. Stamps are compared under a conflict rule, error messages are
 * sorted into kinds, and identities are turned into a location text, a draft key and JSON. The
 * JSON tests write a value and read it back, then feed in malformed input that must be refused
 * whole. The tests share no state and touch neither files nor servers, so they can run in any
 * order.
 */
#include "connect/DocumentBackend.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QSet>

namespace document_records_test {

using Json = nlohmann::ordered_json;
using Rule = DocumentConflictDetection;
using Kind = DocumentError::Kind;

// Arguments left out leave the field at its default, so a case names only what it is about. Times
// are milliseconds since the epoch, in UTC. Passing {} for the tag skips it to reach the file
// identifier.
DocumentStamp stamp(qint64 size, std::optional<qint64> msecs = std::nullopt, std::optional<QString> tag = std::nullopt,
                    std::optional<quint64> fileID = std::nullopt) {
    DocumentStamp s;
    s.size = size;
    if (msecs) s.modified = QDateTime::fromMSecsSinceEpoch(*msecs, Qt::UTC);
    s.entityTag = tag;
    s.fileIdentifier = fileID;
    return s;
}

// The rule picks what counts. With none, everything matches. With entityTag, two present tags
// decide alone, even when sizes differ, and a missing tag falls back to the date rule. The date
// rule also compares sizes and file identifiers.
TEST(DocumentStampMatches, RulesInOneTable) {
    const qint64 t = 1'700'000'000'000;
    // One hour later than the stamps it is compared with, far beyond the tolerance, so a match can
    // only come from the guess flag.
    DocumentStamp guessed = stamp(10, t + 3'600'000);
    guessed.modifiedIsGuess = true;
    DocumentStamp guessedNoDate = stamp(10);
    guessedNoDate.modifiedIsGuess = true;
    // Dates match when less than a second apart in either direction: 999 ms passes, 1000 ms does
    // not. Two absent dates match, one absent date does not, unless a side is marked as a guess. A
    // guess excuses only the date, so another size or file identifier still fails. An identifier
    // known on one side only is not compared. A size of -1 matches another -1.
    const struct {
        const char* what;
        DocumentStamp a, b;
        Rule rule;
        bool match;
    } cases[] = {
        {"none always", stamp(1, t, "x"), stamp(2, t + 99'000, "y", 7), Rule::none, true},
        {"equal tags, other sizes", stamp(1, t, "e1"), stamp(2, t + 9'000, "e1"), Rule::entityTag, true},
        {"different tags", stamp(1, t, "e1"), stamp(1, t, "e2"), Rule::entityTag, false},
        {"one tag missing falls back to dates (same)", stamp(1, t, "e1"), stamp(1, t), Rule::entityTag, true},
        {"one tag missing falls back to dates (later)", stamp(1, t, "e1"), stamp(1, t + 5'000), Rule::entityTag, false},
        {"0.999 s apart", stamp(1, t), stamp(1, t + 999), Rule::modificationDate, true},
        {"1.0 s apart", stamp(1, t), stamp(1, t + 1000), Rule::modificationDate, false},
        {"1.0 s before", stamp(1, t + 1000), stamp(1, t), Rule::modificationDate, false},
        {"both dates absent", stamp(1), stamp(1), Rule::modificationDate, true},
        {"one date absent", stamp(1, t), stamp(1), Rule::modificationDate, false},
        {"file ids differ", stamp(1, t, {}, 5), stamp(1, t, {}, 6), Rule::modificationDate, false},
        {"one file id missing", stamp(1, t, {}, 5), stamp(1, t), Rule::modificationDate, true},
        {"sizes -1 and -1", stamp(-1, t), stamp(-1, t), Rule::modificationDate, true},
        {"sizes differ", stamp(1, t), stamp(2, t), Rule::modificationDate, false},
        {"tags ignored under dates", stamp(1, t, "a"), stamp(1, t, "b"), Rule::modificationDate, true},
        {"guessed date, same size", guessed, stamp(10, t), Rule::modificationDate, true},
        {"guessed date, other side", stamp(10, t), guessed, Rule::modificationDate, true},
        {"no date guessed, dated other", guessedNoDate, stamp(10, t), Rule::modificationDate, true},
        {"guessed date, other size", guessed, stamp(11, t), Rule::modificationDate, false},
        {"guessed date, other file id",
         [&] {
             // Works on a copy, so the shared guessed stamp keeps no file identifier for the other
             // rows.
             auto g = guessed;
             g.fileIdentifier = 1;
             return g;
         }(),
         stamp(10, t, {}, 2), Rule::modificationDate, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.a.matches(c.b, c.rule), c.match) << c.what;
}

// Equality and matching are separate questions: the flag changes the result of matches() but not
// of ==. As it is not written out, a stamp loses it on the way through JSON.
TEST(DocumentStampMatches, TheGuessFlagIsNeitherComparedNorStored) {
    DocumentStamp a = stamp(3, 1000), b = a;
    b.modifiedIsGuess = true;
    EXPECT_EQ(a, b);
    EXPECT_FALSE(toJson(b).contains("modifiedIsGuess"));
}

TEST(DocumentErrors, ClassifiedTitledAndCompared) {
    // Some messages could suit two kinds, and these rows fix which wins: "Connection closed:
    // authentication failed" is authentication, not connectivity. Case is ignored, as "ACCESS
    // DENIED" shows. The 550 line names no known cause and gets the fallback kind passed in by the
    // caller.
    const struct {
        const char* message;
        Kind kind;
    } cases[] = {
        {"Permission denied (publickey,password)", Kind::authorization},
        {"403 Forbidden: signature expired", Kind::authorization},
        {"Connection closed: authentication failed", Kind::authentication},
        {"NoSuchKey: The specified key does not exist.", Kind::notFound},
        {"Disk quota exceeded", Kind::quota},
        {"EROFS: read-only file system", Kind::readOnly},
        {"550 Requested action not taken", Kind::server},
        {"ACCESS DENIED", Kind::authorization},
        {"InvalidAccessKeyId", Kind::authentication},
        {"Operation timed out", Kind::connectivity},
    };
    for (const auto& c : cases) {
        const auto error = DocumentError::classified(QString::fromUtf8(c.message), QStringLiteral("h"), Kind::server);
        EXPECT_EQ(error.kind, c.kind) << c.message;
        EXPECT_EQ(error.message, QString::fromUtf8(c.message));
        EXPECT_EQ(error.hint, QStringLiteral("h"));
        EXPECT_FALSE(error.remoteStamp);
    }
    // A fallback other than server shows that the kind for unknown text really comes from the
    // argument.
    EXPECT_EQ(DocumentError::classified(QStringLiteral("weird"), std::nullopt, Kind::connectivity).kind,
              Kind::connectivity);

    // Listed in the order of the enumerators, because the loop below uses the kind's number as the
    // index. A new kind needs its title at the same position, or the later titles shift.
    const QStringList titles = {
        "Sign-in failed",    "Not permitted", "Server not trusted", "Can't reach the server", "No longer there",
        "Changed elsewhere", "No space left", "Read-only",          "The server refused",     "Local storage problem",
        "Encoding problem",  "Too large",     "Cancelled",          "Not supported",          "Save failed"};
    for (int k = 0; k <= int(Kind::unknown); ++k) EXPECT_EQ(DocumentError::userTitle(Kind(k)), titles[k]);
    EXPECT_EQ(kindName(Kind::localCache), "localCache");

    // The hints and remote stamps differ, yet the two errors are equal; changing the message is
    // enough to make them unequal.
    DocumentError a{Kind::conflict, QStringLiteral("m"), QStringLiteral("one"), stamp(1)};
    DocumentError b{Kind::conflict, QStringLiteral("m"), QStringLiteral("two"), std::nullopt};
    EXPECT_EQ(a, b);
    b.message = QStringLiteral("n");
    EXPECT_NE(a, b);
}

TEST(DocumentIdentities, LocationDescriptions) {
    const QString home = QStringLiteral("/home/ann");
    const QUuid id = QUuid::createUuid();
    // Remote places read as scheme, authority, port if set, then the folder without the last path
    // component. S3 and Azure leave the port out even when it is set. A file at the top gives "/",
    // and "/d/" does too, since its trailing slash does not count as a component. A cell value
    // shows its authority alone.
    const struct {
        DocumentIdentity identity;
        const char* text;
    } cases[] = {
        {{DocumentProvider::sftp, id, "server1", 2222, "/var/www/index.html"}, "sftp://server1:2222/var/www"},
        {{DocumentProvider::sftp, id, "server1", std::nullopt, "/var/www/index.html"}, "sftp://server1/var/www"},
        {{DocumentProvider::s3, id, "acme-data", std::nullopt, "reports/2024/q1.csv"}, "s3://acme-data/reports/2024"},
        {{DocumentProvider::s3, id, "acme-data", 9000, "q1.csv"}, "s3://acme-data/"},
        {{DocumentProvider::azureBlob, id, "box", 443, "a/b.txt"}, "azure://box/a"},
        {{DocumentProvider::ftp, id, "ftpbox", std::nullopt, "report.txt"}, "ftp://ftpbox/"},
        {{DocumentProvider::smb, id, "nas/share", std::nullopt, "docs/x.txt"}, "smb://nas/share/docs"},
        {{DocumentProvider::webdav, id, "dav.example", 8443, "/d/"}, "webdav://dav.example:8443/"},
        {{DocumentProvider::cellValue, id, "shop.orders row 4", std::nullopt, "public.orders/4/body"},
         "shop.orders row 4"},
        {{DocumentProvider::local, std::nullopt, "", std::nullopt, "/home/ann/notes.txt"}, "~"},
        {{DocumentProvider::local, std::nullopt, "", std::nullopt, "/home/ann/src/main.c"}, "~/src"},
        {{DocumentProvider::local, std::nullopt, "", std::nullopt, "/x"}, "/"},
        {{DocumentProvider::local, std::nullopt, "", std::nullopt, "/backup/home/ann/home/ann/f"}, "/backup~~"},
        {{DocumentProvider::local, std::nullopt, "", std::nullopt, "bare"}, ""},
    };
    // For local files each occurrence of the home folder becomes "~", not just a leading one: the
    // folder "/backup/home/ann/home/ann" turns into "/backup~~". A bare name has no folder and
    // gives an empty text.
    for (const auto& c : cases) EXPECT_EQ(c.identity.locationDescription(home), QString::fromUtf8(c.text)) << c.text;
    // The root folder as home replaces nothing.
    const DocumentIdentity local{DocumentProvider::local, std::nullopt, "", std::nullopt, "/etc/hosts"};
    // Replacing "/" here would turn "/etc" into "~etc".
    EXPECT_EQ(local.locationDescription(QStringLiteral("/")), "/etc");
}

TEST(DocumentIdentities, DraftKeys) {
    const DocumentIdentity notes{DocumentProvider::local, std::nullopt, "", std::nullopt, "/Users/ann/notes.txt"};
    // A fixed value catches any change in how the key is built; the comparisons below would still
    // pass if all keys changed together.
    EXPECT_EQ(notes.draftKey(), "57cac4f7a5b48945747a1a5ad667e6c5b8e4a2c30ef76aef51e77d4b21aaeb5d");
    const QUuid id = QUuid::fromString(QStringLiteral("a1b2c3d4-0000-4a00-8000-484f5256454c"));
    const DocumentIdentity plain{DocumentProvider::ftp, id, "ftpbox", std::nullopt, "report.txt"};
    DocumentIdentity port21 = plain;
    port21.port = 21;
    // 21 is the usual FTP port, but an unset port is not treated as 21, so these count as two
    // documents.
    EXPECT_NE(plain.draftKey(), port21.draftKey());
    DocumentIdentity sftpNotes = notes;
    sftpNotes.provider = DocumentProvider::sftp;
    EXPECT_NE(notes.draftKey(), sftpNotes.draftKey());
    EXPECT_EQ(plain.draftKey(), DocumentIdentity(plain).draftKey());
    EXPECT_EQ(plain.draftKey().size(), 64);
    // Equal identities hash alike; the set keeps one of each.
    const QSet<DocumentIdentity> set{plain, DocumentIdentity(plain), port21, notes};
    // Four values go in and the copy of plain is dropped, leaving plain, port21 and notes.
    EXPECT_EQ(set.size(), 3);
}

TEST(DocumentJson, IdentitiesStampsAndRules) {
    const QUuid id = QUuid::fromString(QStringLiteral("a1b2c3d4-0000-4a00-8000-484f5256454c"));
    const DocumentIdentity full{DocumentProvider::azureBlob, id, "box", 10000, "a/b.txt"};
    const Json written = toJson(full);
    // Compares the exact text, so the order of the keys and the upper-case form of the UUID are
    // fixed too, although the UUID was parsed from lower case.
    EXPECT_EQ(
        written.dump(),
        R"({"provider":"azureBlob","connectionID":"A1B2C3D4-0000-4A00-8000-484F5256454C","authority":"box","port":10000,"path":"a/b.txt"})");
    EXPECT_EQ(identityFromJson(written), full);

    const auto bare = identityFromJson(Json::parse(R"({"provider":"local","authority":"","path":"/x"})"));
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->connectionID);
    EXPECT_FALSE(bare->port);
    // A missing provider or path, a wrong type, an unknown name or a name in the wrong case
    // refuses the whole identity. That holds for optional fields as well: a port given as text or
    // an unreadable connectionID is not simply dropped.
    for (const char* bad :
         {R"({"provider":"local","authority":""})", R"({"provider":"Local","authority":"","path":"/x"})",
          R"({"provider":"nfs","authority":"","path":"/x"})", R"({"authority":"","path":"/x"})",
          R"({"provider":"local","authority":"","path":5})",
          R"({"provider":"sftp","authority":"h","path":"/x","port":"22"})",
          R"({"provider":"sftp","authority":"h","path":"/x","connectionID":"nope"})", R"([1])"})
        EXPECT_FALSE(identityFromJson(Json::parse(bad))) << bad;

    // The size is the one field a stamp cannot do without; the others may be absent. A negative
    // file identifier is refused, as the field is unsigned.
    const auto sizeOnly = stampFromJson(Json::parse(R"({"size":12})"));
    ASSERT_TRUE(sizeOnly);
    EXPECT_EQ(*sizeOnly, stamp(12));
    EXPECT_FALSE(stampFromJson(Json::parse(R"({"entityTag":"x"})")));
    EXPECT_FALSE(stampFromJson(Json::parse(R"({"size":"12"})")));
    EXPECT_FALSE(stampFromJson(Json::parse(R"({"size":1,"fileIdentifier":-1})")));

    // The identifier is the largest unsigned 64-bit number, which would be rounded if it passed
    // through a double or become negative in a signed type.
    DocumentStamp rich = stamp(-1, 1'700'000'000'123, "\"etag\"", 18446744073709551615ULL);
    rich.versionID = QStringLiteral("v2");
    rich.mode = 0644;
    const Json richJson = toJson(rich);
    EXPECT_NE(richJson.dump().find("18446744073709551615"), std::string::npos) << richJson.dump();
    // Parses the dumped text again instead of using the object in memory, so the digits must
    // survive being written out.
    const auto back = stampFromJson(Json::parse(richJson.dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, rich);
    EXPECT_EQ(back->fileIdentifier, 18446744073709551615ULL);

    // The enclosing file's own date form is used both ways.
    const auto writer = [](const QDateTime& d) { return Json(d.toSecsSinceEpoch()); };
    // Returning nothing for a value of the wrong type makes stampFromJson refuse the stamp, as the
    // "yesterday" check below shows, instead of reading it without a date.
    const auto reader = [](const Json& j) -> std::optional<QDateTime> {
        if (!j.is_number_integer()) return std::nullopt;
        return QDateTime::fromSecsSinceEpoch(j.get<qint64>(), Qt::UTC);
    };
    // This writer keeps whole seconds only, so the stamp has no milliseconds to lose:
    // 1700000000000 ms is written as 1700000000 and comes back equal.
    const DocumentStamp whole = stamp(4, 1'700'000'000'000);
    EXPECT_EQ(toJson(whole, writer)["modified"], 1'700'000'000);
    EXPECT_EQ(stampFromJson(toJson(whole, writer), reader), whole);
    EXPECT_FALSE(stampFromJson(Json::parse(R"({"size":4,"modified":"yesterday"})"), reader));

    EXPECT_EQ(toJson(Rule::modificationDate), "modificationDate");
    EXPECT_EQ(conflictDetectionFromJson(Json("entityTag")), Rule::entityTag);
    // Names are matched with exact case, and a number is not accepted in place of a name.
    EXPECT_FALSE(conflictDetectionFromJson(Json("EntityTag")));
    EXPECT_FALSE(conflictDetectionFromJson(Json(2)));
    EXPECT_EQ(providerFromName(QStringLiteral("cellValue")), DocumentProvider::cellValue);
    EXPECT_FALSE(providerFromName(QStringLiteral("cellvalue")));
}

}  // namespace document_records_test

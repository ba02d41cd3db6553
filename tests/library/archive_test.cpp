// The library export over a store in a temp folder: the snapshot of every record kind written
// byte for byte as the golden file holds it, what the export leaves out or normalises, texts
// that must come back exactly, and the round trip through the reader.

#include "store_support.h"

#include "library/Connection.h"
#include "library/Credential.h"
#include "library/LibraryArchive.h"
#include "library/SSHTunnel.h"
#include "library/Tag.h"
#include "library/Workspace.h"
#include "library/WorkspaceNote.h"
#include "library/WorkspaceSecret.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

namespace archive_test {

namespace {

using Json = nlohmann::ordered_json;

const QDateTime kExportedAt = QDateTime(QDate(2026, 12, 18), QTime(12, 0, 0), Qt::UTC);

QUuid fixedId(int n) { return QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'))); }

QString goldenPath() {
    return qEnvironmentVariable("ORVEL_SOURCE_DIR") + QStringLiteral("/tests/library/data/library-export.json");
}

// Texts that a JSON writer may mangle: quotes, backslash, slash, a line break, a control
// character, U+2028 and an emoji.
const QString kAwkward = QStringLiteral("say \"hi\" \\ a/b\nnext\u0001 \u2028 \U0001F600");

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        QCoreApplication::setApplicationVersion(QStringLiteral("2.3.1"));
        container = storetest::open(storetest::tempStorePath(QStringLiteral("archive")));
        context = container->mainContext();
    }
    void TearDown() override { QCoreApplication::setApplicationVersion(QString()); }

    // One object of every kind, with fixed ids, awkward texts and both kinds of odd stored values.
    void fillLibrary() {
        auto* prod = new Tag(QStringLiteral("prod"), 1);
        prod->setId(fixedId(1));
        prod->setColorHex(QStringLiteral("#FF3B30"));
        auto* team = new Tag(kAwkward, 4);
        team->setId(fixedId(2));
        for (Tag* t : {prod, team}) context->insert(t);

        ops = new Workspace(fixedId(10), QStringLiteral("Ops / Billing"), false, 3);
        ops->setColorHex(QStringLiteral("#34C759"));
        ops->setIconSymbol(QStringLiteral("server.rack"));
        ops->setIconImageData(QByteArray("\x89PNG\r\n\x1a\n\x00\x01", 10));
        context->insert(ops);
        auto* home = new Workspace(fixedId(11), QStringLiteral("Default"), true, 0);
        context->insert(home);
        ops->setTags({prod, team});

        auto* key = new Credential(QStringLiteral("deploy key"), CredentialType::sshKey, QStringLiteral("deploy"), kAwkward, 2);
        key->setId(fixedId(20));
        auto* odd = new Credential(QStringLiteral("odd"), CredentialType::usernamePassword, QStringLiteral("u"), QString(), 0);
        odd->setId(fixedId(21));
        odd->setTypeRaw(QStringLiteral("bogus"));
        for (Credential* c : {key, odd}) context->insert(c);
        key->setWorkspaces({ops});

        auto* jump = new SSHTunnel(QStringLiteral("bastion"), QStringLiteral("jump.example"), 2222, QStringLiteral("ops"),
                                   SSHTunnelAuth::privateKey, 5);
        jump->setId(fixedId(30));
        jump->setAuthRaw(QStringLiteral("PrivateKey"));
        context->insert(jump);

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
        fields.pinnedCertSHA256 = QString(64, QLatin1Char('a'));
        fields.automationExec = true;
        full->setFields(fields);

        bare = new Connection(fixedId(41), QStringLiteral("later"), QString(), ConnectionKind::postgres, false, QString(),
                              nullptr, nullptr);
        bare->setKindRaw(QStringLiteral("futureKind"));
        bare->setAccessModeRaw(QStringLiteral("weird"));
        bare->setFieldsJSON(QStringLiteral("not json"));
        context->insert(bare);

        auto* secret = new WorkspaceSecret(QStringLiteral("API_TOKEN"), QStringLiteral("api"), QStringLiteral("API_TOKEN"), ops);
        secret->setId(fixedId(50));
        secret->setIsAgentReadable(true);
        context->insert(secret);

        auto* note = new WorkspaceNote(QStringLiteral("Runbook"), kAwkward, ops);
        note->setId(fixedId(60));
        note->setCreatedAt(QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53, 120), Qt::UTC));
        note->setModifiedAt(QDateTime(QDate(2025, 3, 15), QTime(10, 0, 0, 999), Qt::UTC));
        context->insert(note);
        ASSERT_FALSE(context->save());
    }

    LibraryArchive snapshot() {
        auto result = LibraryArchive::snapshot(context, kExportedAt);
        EXPECT_TRUE(std::holds_alternative<LibraryArchive>(result));
        return std::get<LibraryArchive>(result);
    }
    static QByteArray encoded(const LibraryArchive& archive) {
        auto result = LibraryArchive::encoded(archive);
        EXPECT_TRUE(std::holds_alternative<QByteArray>(result));
        return std::holds_alternative<QByteArray>(result) ? std::get<QByteArray>(result) : QByteArray();
    }

    std::unique_ptr<ModelContainer> container;
    ModelContext* context = nullptr;
    Workspace* ops = nullptr;
    Connection* full = nullptr;
    Connection* bare = nullptr;
};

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
    if (qEnvironmentVariableIsSet("ORVEL_WRITE_GOLDEN")) {
        ASSERT_TRUE(golden.open(QIODevice::WriteOnly));
        golden.write(bytes);
        golden.close();
    }
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << goldenPath().toStdString();
    EXPECT_EQ(bytes.toStdString(), golden.readAll().toStdString());
    // The export only read: the stored connection keeps its pin and exec setting.
    EXPECT_EQ(full->fields().pinnedCertSHA256, QString(64, QLatin1Char('a')));
    EXPECT_EQ(full->fields().automationExec, true);
    EXPECT_FALSE(context->hasChanges());
}

// What the export leaves out or normalises, read back from the file's own JSON.
TEST_F(ArchiveTest, WhatTheFileCarries) {
    fillLibrary();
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
    for (const char* key : {"workspaceID", "credentialID", "tunnelID", "iconImageData"})
        EXPECT_FALSE(second.contains(key)) << key;
    EXPECT_EQ(second["tagIDs"], Json::array());
    EXPECT_EQ(second["fields"], Json::object()) << "unreadable stored settings";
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
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(LibraryArchive::exporterName(), QStringLiteral("Orvel "));
}

TEST_F(ArchiveTest, RoundTripGivesTheSameRecords) {
    fillLibrary();
    LibraryArchive original = snapshot();
    const auto decoded = LibraryArchive::decode(encoded(original));
    ASSERT_TRUE(std::holds_alternative<LibraryArchive>(decoded));
    LibraryArchive expected = original;
    expected.exportedAt = toSecond(expected.exportedAt);
    for (auto& note : *expected.workspaceNotes) {
        note.createdAt = toSecond(note.createdAt);
        note.modifiedAt = toSecond(note.modifiedAt);
    }
    const LibraryArchive& back = std::get<LibraryArchive>(decoded);
    EXPECT_EQ(back.connections, expected.connections);
    EXPECT_EQ(back.credentials, expected.credentials);
    EXPECT_EQ(back.tags, expected.tags);
    EXPECT_EQ(back.workspaceNotes, expected.workspaceNotes);
    EXPECT_EQ(back, expected);
    EXPECT_EQ(back.tags[1].name, kAwkward) << "texts come back exactly";
}

// A text with an unpaired surrogate is written with U+FFFD in its place; nothing else changes.
TEST_F(ArchiveTest, TextsRoundTripExactlyButForUnpairedSurrogates) {
    const QString lone = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b") + QChar(0xDC00) + QStringLiteral("\U0001F600");
    const QString mended = QStringLiteral("a\uFFFDb\uFFFD\U0001F600");
    const QString controls = QString::fromUtf16(u"\u0000\u0008\u000C\u001F\u007F</script>", 14);
    for (const QString& name : {lone, controls, kAwkward}) {
        auto* tag = new Tag(name, 0);
        context->insert(tag);
    }
    ASSERT_FALSE(context->save());
    const QByteArray bytes = encoded(snapshot());
    EXPECT_TRUE(bytes.contains("<\\/script>"));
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
    for (const char* key : {"credentials", "tunnels", "tags", "workspaces", "connections", "workspaceSecrets", "workspaceNotes"})
        EXPECT_EQ(doc[key], Json::array()) << key;
    EXPECT_EQ(doc.size(), 10u);
    EXPECT_TRUE(bytes.startsWith("{\n  \"connections\" : [],\n  \"credentials\" : [],\n  \"exportedAt\" : "))
        << bytes.toStdString();
}

}  // namespace archive_test

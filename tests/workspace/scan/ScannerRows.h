#pragma once

// Table rows for the credential scanners: a file (name, path, text) and every finding it must
// give, field by field, in order.
#include "workspace/scan/CredentialScanner.h"
#include "workspace/scan/WorkspaceScanEngine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace scanner_rows {

struct Expect {
    ScanFindingKind kind = ScanFindingKind::database;
    QString title;
    QString subtitle;
    std::optional<ConnectionKind> engine;
    std::optional<QString> host;
    std::optional<int> port;
    std::optional<QString> database;
    std::optional<QString> user;
    std::optional<QString> secret;
    std::optional<QString> service;
    std::optional<QString> envVar;
    bool ticked = true;
    std::optional<QString> bucket;
    std::optional<QString> region;
};

// A ticked database finding with no service or variable name.
inline Expect db(const QString& title, const QString& subtitle, ConnectionKind engine, std::optional<QString> host,
                 std::optional<int> port, std::optional<QString> database = {}, std::optional<QString> user = {},
                 std::optional<QString> secret = {}) {
    return Expect{.title = title,
                  .subtitle = subtitle,
                  .engine = engine,
                  .host = std::move(host),
                  .port = port,
                  .database = std::move(database),
                  .user = std::move(user),
                  .secret = std::move(secret)};
}

struct Row {
    const char* label;
    QString name;
    QString path;
    QString text;
    QList<Expect> expected;
    int merged = -1;  // findings left after the engine's merge, when the row checks it
};

inline std::string show(const std::optional<QString>& v) { return v ? '"' + v->toStdString() + '"' : "(none)"; }

inline void expectFindings(const QList<ScanFinding>& found, const QList<Expect>& expected, const QString& path,
                           const std::string& label) {
    ASSERT_EQ(found.size(), expected.size()) << label;
    for (qsizetype i = 0; i < found.size(); ++i) {
        const ScanFinding& f = found.at(i);
        const Expect& e = expected.at(i);
        const std::string at = label + " #" + std::to_string(i);
        EXPECT_EQ(f.kind, e.kind) << at;
        EXPECT_EQ(f.title, e.title) << at;
        EXPECT_EQ(f.subtitle, e.subtitle) << at;
        EXPECT_EQ(f.connectionKind, e.engine) << at;
        ConnectionFields fields;
        fields.host = e.host;
        fields.port = e.port;
        fields.database = e.database;
        fields.bucket = e.bucket;
        fields.region = e.region;
        EXPECT_TRUE(f.fields == fields) << at << " host " << show(f.fields.host) << " port "
                                        << f.fields.port.value_or(-1) << " database " << show(f.fields.database);
        EXPECT_EQ(f.username, e.user) << at << " user " << show(f.username);
        EXPECT_EQ(f.secretValue, e.secret) << at << " secret " << show(f.secretValue);
        EXPECT_EQ(f.service, e.service) << at;
        EXPECT_EQ(f.envVar, e.envVar) << at;
        EXPECT_EQ(f.selectedByDefault, e.ticked) << at;
        EXPECT_EQ(f.source, path) << at;
        EXPECT_FALSE(f.detectedByAI || f.aiVerdict || f.aiConfidence) << at;
    }
}

inline void runRows(const CredentialScanner& scanner, const QList<Row>& rows) {
    for (const Row& row : rows) {
        EXPECT_TRUE(scanner.applies(row.name, row.path)) << row.label;
        const QList<ScanFinding> found = scanner.scan(row.text, row.name, row.path);
        expectFindings(found, row.expected, row.path, row.label);
        if (row.merged >= 0) EXPECT_EQ(WorkspaceScanEngine::deduplicate(found).size(), row.merged) << row.label;
        // Pure: the same file gives the same findings again, with fresh ids.
        const QList<ScanFinding> again = scanner.scan(row.text, row.name, row.path);
        ASSERT_EQ(again.size(), found.size()) << row.label;
        for (qsizetype i = 0; i < found.size(); ++i) {
            EXPECT_EQ(again[i].dedupKey(), found[i].dedupKey()) << row.label;
            EXPECT_NE(again[i].id, found[i].id) << row.label;
        }
    }
}

}  // namespace scanner_rows

#pragma once

// A library store file with one workspace, and the import run to its end on the event loop.
#include "../../library/store_support.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "workspace/scan/ScanImport.h"

#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

namespace scan_import_fixture {

struct Library {
    explicit Library(const QString& name, int busyTimeoutMs = 2000)
        : path(storetest::tempStorePath(name)), container(storetest::open(path, busyTimeoutMs)) {
        context = container->mainContext();
        workspace = new Workspace(QUuid::createUuid(), QStringLiteral("Shop"), false, 0);
        context->insert(workspace);
        EXPECT_FALSE(context->save());
    }
    QString path;
    std::unique_ptr<ModelContainer> container;
    ModelContext* context = nullptr;
    Workspace* workspace = nullptr;
};

// Runs the import and turns the event loop until it has ended; `turned` tells whether the loop
// ran other work while the keychain writes were under way.
inline ScanImport::Outcome importAll(Library& lib, const QList<ScanFinding>& findings, const QSet<QUuid>& selected,
                                     bool* turned = nullptr) {
    QObject receiver;
    std::optional<ScanImport::Outcome> outcome;
    ScanImport::importFindings(findings, selected, lib.workspace, lib.context, &receiver,
                               [&](const ScanImport::Outcome& o) { outcome = o; });
    EXPECT_FALSE(outcome);  // never before the import returned
    bool ran = false;
    QMetaObject::invokeMethod(
        &receiver, [&] { ran = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 120000));
    if (turned) *turned = ran;
    return outcome.value_or(ScanImport::Outcome{});
}

inline QSet<QUuid> idsOf(const QList<ScanFinding>& findings) {
    QSet<QUuid> ids;
    for (const ScanFinding& f : findings) ids.insert(f.id);
    return ids;
}

inline ScanFinding login(const QString& title, std::optional<ConnectionKind> kind, const std::optional<QString>& user,
                         const std::optional<QString>& password) {
    ScanFinding f;
    f.kind = ScanFindingKind::database;
    f.title = title;
    f.connectionKind = kind;
    f.fields.host = QStringLiteral("db");
    f.fields.port = 5432;
    f.fields.database = title;
    f.username = user;
    f.secretValue = password;
    f.subtitle = f.databaseSummary();
    return f;
}

}  // namespace scan_import_fixture

#pragma once

#include "library/LibrarySchema.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "support/TestEnv.h"
#include "telemetry/activity/ActivityFeed.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QUuid>

#include <memory>

namespace feedtest {

// The library schema as start-up assembles it, without the automation area's audit entries
// (an area above this one).
inline Schema schema() {
    SchemaRegistry registry;
    OrvelSchemaV1::registerLibraryModels(registry);
    ActivityEvent::registerModel(registry);
    QStringList names = OrvelSchemaV1::modelNames();
    names.removeAll(QStringLiteral("AgentAuditEntry"));
    QString error;
    const auto s = registry.schema(OrvelSchemaV1::name(), OrvelSchemaV1::version(), names, &error);
    EXPECT_TRUE(s.has_value()) << error.toStdString();
    return s.value_or(Schema());
}

// A new store file in the test's home.
inline QString storePath() {
    const QString dir = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/stores/") +
                        QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(dir);
    return dir + QStringLiteral("/library.store");
}

inline std::unique_ptr<ModelContainer> open(const QString& path, int busyTimeoutMs = 2000) {
    StoreConfiguration configuration = StoreConfiguration::file(path);
    configuration.busyTimeoutMs = busyTimeoutMs;
    StoreError error;
    auto container = ModelContainer::open(schema(), configuration, &error);
    EXPECT_TRUE(container) << error.message.toStdString();
    return container;
}

// A saved row at the given moment; returns its id.
inline QUuid addRow(ModelContext* context, const QDateTime& at, const QString& action = QStringLiteral("old")) {
    auto* e = new ActivityEvent();
    e->setAt(at);
    e->setAction(action);
    context->insert(e);
    return e->id();
}

// The ids of the rows another container reads from the file.
inline QSet<QUuid> storedIds(const QString& path) {
    QSet<QUuid> ids;
    auto reader = open(path);
    if (!reader) return ids;
    for (ActivityEvent* e : reader->mainContext()->fetch<ActivityEvent>()) ids.insert(e->id());
    return ids;
}

}  // namespace feedtest

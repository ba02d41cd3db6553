/*
 * Opens a library store for tests and fills it with activity events and audit entries timed in
 * minutes from one fixed instant. A test calls open(), with a path from storePath() or none for
 * memory, then hands a context to addEvent() and addAudit(). open() also makes the container the
 * feed's shared one, state that outlasts the call and that the next successful open() replaces.
 * The add helpers insert and leave any explicit save to the caller.
 */
#pragma once

#include "automation/approvals/AgentAuditEntry.h"
#include "automation/approvals/AuditActivityRows.h"
#include "library/LibrarySchema.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "support/TestEnv.h"
#include "telemetry/activity/ActivityEvent.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QUuid>

#include <memory>

namespace activitytest {

// The whole library schema, audit entries included, as start-up assembles it.
inline Schema schema() {
    SchemaRegistry registry;
    OrvelSchemaV1::registerLibraryModels(registry);
    AgentAuditEntry::registerModel(registry);
    ActivityEvent::registerModel(registry);
    QString error;
    const auto s = OrvelSchemaV1::schema(registry, &error);
    // A failed expectation doesn't return, so value_or() still gives the caller a default Schema
    // to carry on with.
    EXPECT_TRUE(s.has_value()) << error.toStdString();
    return s.value_or(Schema());
}

inline QString storePath() {
    // A new UUID per call keeps stores apart; only the folder is made here, not the store file.
    const QString dir = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/stores/") +
                        QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(dir);
    return dir + QStringLiteral("/library.store");
}

// A store file (memory when path is empty) that is also the shared container of the feed.
inline std::unique_ptr<ModelContainer> open(const QString& path = QString(), int busyTimeoutMs = 2000) {
    StoreConfiguration configuration = path.isEmpty() ? StoreConfiguration::memory() : StoreConfiguration::file(path);
    configuration.busyTimeoutMs = busyTimeoutMs;
    StoreError error;
    auto container = ModelContainer::open(schema(), configuration, &error);
    EXPECT_TRUE(container) << error.message.toStdString();
    // The feed gets a raw pointer while the caller owns the container. After a failed open the
    // previous pointer stays.
    if (container) ActivityEvent::setSharedContainer(container.get());
    AuditActivityRows::registerWithActivityFeed();
    return container;
}

inline const QDateTime& base() {
    static const QDateTime t = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00Z"), Qt::ISODate);
    return t;
}

struct Event {
    int minute = 0;
    QString action = QStringLiteral("Saved");
    QString category = QStringLiteral("file");
    QString detail = QString();
    QString connection = QString();
    qint64 count = 0;
    qint64 bytes = 0;
    bool succeeded = true;
    QString failure = QString();
};

inline ActivityEvent* addEvent(ModelContext* context, const Event& e) {
    auto* ev = new ActivityEvent();
    // Minute 5 gives 12:05:00Z; a negative minute lands before base().
    ev->setAt(base().addSecs(60 * e.minute));
    ev->setAction(e.action);
    ev->setCategoryRaw(e.category);
    ev->setDetail(e.detail);
    ev->setConnectionName(e.connection);
    ev->setCount(e.count);
    ev->setBytes(e.bytes);
    ev->setSucceeded(e.succeeded);
    ev->setFailureReason(e.failure);
    context->insert(ev);
    return ev;
}

struct Audit {
    int minute = 0;
    QString command = QStringLiteral("fs.read");
    AgentSource source = AgentSource::localSocket;
    QString caller = QStringLiteral("cli");
    QString path = QString();
    QString connection = QString();
    qint64 bytes = 0;
    qint64 files = 0;
    bool succeeded = true;
    QString outcome = QStringLiteral("ok");
};

inline AgentAuditEntry* addAudit(ModelContext* context, const Audit& a) {
    // The empty string and the 0 fill constructor arguments that Audit has no field for.
    auto* entry = new AgentAuditEntry(a.source, a.caller, a.command, a.connection, QString(), a.path, a.bytes, a.files,
                                      0, a.succeeded, a.outcome);
    // The constructor takes no time, so it is set afterwards.
    entry->setAt(base().addSecs(60 * a.minute));
    context->insert(entry);
    return entry;
}

}  // namespace activitytest

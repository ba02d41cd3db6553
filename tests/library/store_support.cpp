#include "store_support.h"

#include "automation/approvals/AgentAuditEntry.h"
#include "library/LibrarySchema.h"
#include "support/TestEnv.h"
#include "telemetry/activity/ActivityEvent.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QUuid>
#include <sqlite3.h>

#include <algorithm>

namespace storetest {

Schema fullSchema() {
    SchemaRegistry registry;
    OrvelSchemaV1::registerLibraryModels(registry);
    AgentAuditEntry::registerModel(registry);
    ActivityEvent::registerModel(registry);
    QString error;
    const auto schema = OrvelSchemaV1::schema(registry, &error);
    EXPECT_TRUE(schema.has_value()) << error.toStdString();
    return schema.value_or(Schema());
}

std::optional<StoreError> settled(const std::function<std::optional<StoreError>(OrvelStore::SecretsDeleted)>& deletion,
                                  bool* allRemoved) {
    auto outcome = std::make_shared<std::optional<bool>>();
    const std::optional<StoreError> error = deletion([outcome](bool all) { *outcome = all; });
    if (error) return error;
    // Generous: a loaded machine, a keyring on D-Bus.
    const QDeadlineTimer deadline(120000);
    while (!outcome->has_value() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    EXPECT_TRUE(outcome->has_value()) << "the keychain part of the deletion never reported back";
    if (allRemoved) *allRemoved = outcome->value_or(false);
    return std::nullopt;
}

std::unique_ptr<ModelContainer> open(const QString& path, int busyTimeoutMs) {
    StoreConfiguration configuration = path.isEmpty() ? StoreConfiguration::memory() : StoreConfiguration::file(path);
    configuration.busyTimeoutMs = busyTimeoutMs;
    StoreError error;
    auto container = ModelContainer::open(fullSchema(), configuration, &error);
    EXPECT_TRUE(container) << storeErrorKindName(error.kind).toStdString() << ": " << error.message.toStdString();
    return container;
}

static QString idOf(const PersistentModel* m) {
    return m->valueNamed(QStringLiteral("id")).toUuid().toString(QUuid::WithoutBraces).toUpper();
}

static QString render(const QVariant& v, AttributeType type) {
    if (!v.isValid() || v.isNull()) return QStringLiteral("none");
    switch (type) {
    case AttributeType::uuid:
        return v.toUuid().toString(QUuid::WithoutBraces).toUpper();
    case AttributeType::date:
        return QString::number(v.toDateTime().toMSecsSinceEpoch());
    case AttributeType::optionalBytes:
        return QString::fromLatin1(v.toByteArray().toHex());
    case AttributeType::boolean:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return QLatin1Char('"') + v.toString() + QLatin1Char('"');
    }
}

QString dump(ModelContext* context) {
    QStringList lines;
    for (const EntityDescription* e : context->schema().entities()) {
        QList<PersistentModel*> objects = context->fetch(e->name());
        std::sort(objects.begin(), objects.end(),
                  [](const PersistentModel* a, const PersistentModel* b) { return idOf(a) < idOf(b); });
        for (const PersistentModel* m : objects) {
            lines.append(e->name() + QLatin1Char(' ') + idOf(m));
            for (int i = 0; i < e->properties().size(); ++i) {
                const PropertyDescription& p = e->property(i);
                if (p.isAttribute()) {
                    lines.append(QStringLiteral("  ") + p.name + QLatin1Char('=') + render(m->value(i), p.type));
                } else {
                    QStringList ids;
                    for (const PersistentModel* other : m->toMany(i)) ids.append(idOf(other));
                    ids.sort();
                    lines.append(QStringLiteral("  ") + p.name + QStringLiteral("->[") + ids.join(QLatin1Char(',')) +
                                 QLatin1Char(']'));
                }
            }
        }
    }
    return lines.join(QLatin1Char('\n'));
}

void runSql(const QString& path, const QString& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in " << sql.toStdString();
    sqlite3_free(message);
    sqlite3_close(db);
}

QString tempStorePath(const QString& name) {
    const QString dir = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/stores/") +
                        QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

}  // namespace storetest

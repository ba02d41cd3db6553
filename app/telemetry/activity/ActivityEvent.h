#pragma once

#include "library/store/PersistentModel.h"
#include "library/store/PropertyList.h"
#include "telemetry/activity/ActivityCategory.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class ModelContainer;
class ModelContext;
class SchemaRegistry;

// Stored properties, in schema order: the property indexes and the entity description both
// come from this list.
#define ORVEL_ACTIVITY_EVENT_PROPERTIES(X)                                                                             \
    X(id, uuid)                                                                                                        \
    X(at, date)                                                                                                        \
    X(categoryRaw, text, "file")                                                                                       \
    X(action, text)                                                                                                    \
    X(detail, text)                                                                                                    \
    X(connectionName, text)                                                                                            \
    X(count, integer, 0)                                                                                               \
    X(bytes, integer, 0)                                                                                               \
    X(succeeded, boolean, true)                                                                                        \
    X(failureReason, text)

// One recorded user-visible action of the activity feed, kept in the library store.
class ActivityEvent : public PersistentModel {
    Q_OBJECT

public:
    static const EntityDescription& entityDescription();

    // A new ActivityEvent with every default.
    ActivityEvent();
    // Puts the entity into the registry the store's schema is assembled from.
    static void registerModel(SchemaRegistry& registry);

    // Stored properties, in schema order.
    QUuid id() const { return uuidValue(P_id); }
    void setId(const QUuid& value) { setValue(P_id, QVariant::fromValue(value)); }
    QDateTime at() const { return dateValue(P_at); }
    void setAt(const QDateTime& value) { setValue(P_at, value.toUTC()); }
    QString categoryRaw() const { return textValue(P_categoryRaw); }
    void setCategoryRaw(const QString& value) { setTextValue(P_categoryRaw, value); }
    QString action() const { return textValue(P_action); }
    void setAction(const QString& value) { setTextValue(P_action, value); }
    QString detail() const { return textValue(P_detail); }
    void setDetail(const QString& value) { setTextValue(P_detail, value); }
    QString connectionName() const { return textValue(P_connectionName); }
    void setConnectionName(const QString& value) { setTextValue(P_connectionName, value); }
    qint64 count() const { return integerValue(P_count); }
    void setCount(qint64 value) { setValue(P_count, value); }
    qint64 bytes() const { return integerValue(P_bytes); }
    void setBytes(qint64 value) { setValue(P_bytes, value); }
    bool succeeded() const { return boolValue(P_succeeded); }
    void setSucceeded(bool value) { setValue(P_succeeded, value); }
    QString failureReason() const { return textValue(P_failureReason); }
    void setFailureReason(const QString& value) { setTextValue(P_failureReason, value); }

    // The category of categoryRaw; a text that names none (letter case included) counts as file.
    ActivityCategory category() const;

    // Recording (ActivityFeed.cpp). Everything below belongs to the main thread.

    // Adds one row to the feed in the shared container's main context and saves it. Dropped,
    // and not counted, while no container is set. A row that cannot be saved is logged and
    // taken out of the context again, so it cannot hold up the library's later saves; it still
    // counts toward the next prune. Every 50th counted row prunes the feed.
    static void record(ActivityCategory category, const QString& action, const QString& detail,
                       const QString& connectionName, qint64 count, qint64 bytes, bool succeeded,
                       const std::optional<QString>& failureReason = std::nullopt);
    // Trims the feed to 30 calendar days before now (local time) and then to the newest 5,000
    // rows, and saves once. Reports nothing.
    static void prune(ModelContext* context);
    static void prune(ModelContext* context, const QDateTime& now);

    // The library's container; none until start-up sets it, and none again if it goes away.
    static ModelContainer* sharedContainer();
    static void setSharedContainer(ModelContainer* container);
    // What start-up does once the store is open: set the shared container, then prune once.
    static void startRecording(ModelContainer* container);
    // Rows counted since the last prune that recording triggered: 0 to 49.
    static int insertsSincePrune();

Q_SIGNALS:
    void idChanged();
    void atChanged();
    void categoryRawChanged();
    void actionChanged();
    void detailChanged();
    void connectionNameChanged();
    void countChanged();
    void bytesChanged();
    void succeededChanged();
    void failureReasonChanged();

private:
    enum Property : int { ORVEL_ACTIVITY_EVENT_PROPERTIES(ORVEL_PROPERTY_INDEX) };
};

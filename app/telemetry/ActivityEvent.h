/*
 * Gives one activity record typed accessors over the generic property storage of its base class,
 * so the class has no data members of its own. Each accessor names its property by a Property
 * number, and the base converts the stored value to the type asked for. Setters tidy their input
 * where needed before passing it on: times go to UTC and null text is replaced.
 */
#pragma once

#include "library/store/PersistentModel.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class SchemaRegistry;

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
    // The instant stays the same, only its form changes: 14:00 at two hours ahead of UTC is kept
    // as 12:00 UTC.
    void setAt(const QDateTime& value) { setValue(P_at, value.toUTC()); }
    QString categoryRaw() const { return textValue(P_categoryRaw); }
    // A null string is replaced, so this setter never hands a null on to the store. The text is
    // not checked against the known categories. The other text setters treat null the same way.
    void setCategoryRaw(const QString& value) { setValue(P_categoryRaw, value.isNull() ? QStringLiteral("") : value); }
    QString action() const { return textValue(P_action); }
    void setAction(const QString& value) { setValue(P_action, value.isNull() ? QStringLiteral("") : value); }
    QString detail() const { return textValue(P_detail); }
    void setDetail(const QString& value) { setValue(P_detail, value.isNull() ? QStringLiteral("") : value); }
    QString connectionName() const { return textValue(P_connectionName); }
    void setConnectionName(const QString& value) { setValue(P_connectionName, value.isNull() ? QStringLiteral("") : value); }
    qint64 count() const { return integerValue(P_count); }
    void setCount(qint64 value) { setValue(P_count, value); }
    qint64 bytes() const { return integerValue(P_bytes); }
    void setBytes(qint64 value) { setValue(P_bytes, value); }
    bool succeeded() const { return boolValue(P_succeeded); }
    // Independent of the failure reason: neither setter touches or checks the other, so the caller
    // sets both.
    void setSucceeded(bool value) { setValue(P_succeeded, value); }
    QString failureReason() const { return textValue(P_failureReason); }
    void setFailureReason(const QString& value) { setValue(P_failureReason, value.isNull() ? QStringLiteral("") : value); }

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
    // Numbered by position, from 0 for P_id to 9 for P_failureReason, in the order of the list in
    // entityDescription(). Inserting a property shifts all numbers after it, so put it at the same
    // place in both.
    enum Property : int {
        P_id,
        P_at,
        P_categoryRaw,
        P_action,
        P_detail,
        P_connectionName,
        P_count,
        P_bytes,
        P_succeeded,
        P_failureReason,
    };
};

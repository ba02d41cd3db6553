#pragma once

#include "dynamo/DynamoValue.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

class DynamoDBTabModel;

// The process-wide announcement that a document wrote a DynamoDB item: the item document sources
// post it after each save, and the open table views of the same connection bring the item into
// their rows without reading the table again. Lives and is used on the GUI thread.
class DynamoItemEvents : public QObject {
    Q_OBJECT
public:
    static DynamoItemEvents& shared();

    // Emits itemDidChange. `created`: the item is new rather than changed.
    void post(const std::optional<QUuid>& connectionID, const QString& table, const DynamoItem& item, bool created);

    // Whether an announcement concerns the connection: only when it names that very connection.
    // One that names none concerns no tab, whatever the tab's connection.
    static bool isFor(const std::optional<QUuid>& announced, const QUuid& connection);
    // Brings an announced item into the model's rows (appended when created, else in place of the
    // row with its key) when the announcement is for the model's connection; false when it is not.
    static bool applyTo(DynamoDBTabModel& model, const std::optional<QUuid>& connectionID, const QString& table,
                        const DynamoItem& item, bool created);

Q_SIGNALS:
    void itemDidChange(const std::optional<QUuid>& connectionID, const QString& table, const DynamoItem& item,
                       bool created);

private:
    DynamoItemEvents() = default;
};

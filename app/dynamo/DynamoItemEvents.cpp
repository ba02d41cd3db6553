/*
 * Announces written items to the whole process and brings them into a tab's rows. post only emits
 * the signal; applyTo filters by connection and leaves the check of the table to the model.
 */
#include "dynamo/DynamoItemEvents.h"

#include "dynamo/DynamoDBTabModel.h"

DynamoItemEvents& DynamoItemEvents::shared() {
    // Never destroyed: views that outlive the application object may still disconnect from it.
    static DynamoItemEvents* events = new DynamoItemEvents();
    return *events;
}

void DynamoItemEvents::post(const std::optional<QUuid>& connectionID, const QString& table, const DynamoItem& item,
                            bool created) {
    Q_EMIT itemDidChange(connectionID, table, item, created);
}

bool DynamoItemEvents::isFor(const std::optional<QUuid>& announced, const QUuid& connection) {
    // A null id counts as naming none, so two null ids don't match.
    return announced && !announced->isNull() && *announced == connection;
}

bool DynamoItemEvents::applyTo(DynamoDBTabModel& model, const std::optional<QUuid>& connectionID, const QString& table,
                               const DynamoItem& item, bool created) {
    if (!model.connection() || !isFor(connectionID, model.connection()->id())) return false;
    if (created)
        model.itemWasCreated(item, table);
    else
        model.itemDidChange(item, table);
    // True even if the model ignored the item for its table.
    return true;
}

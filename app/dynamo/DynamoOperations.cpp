/*
 * Builds the JSON body for the DynamoDB operations, sends it through DynamoDBEngine::send and
 * turns the reply into a typed outcome when the future completes. Single-request reads go through
 * sendAndRead, and writes through sendWrite on top of it, so a failed send takes the same path in
 * both. ListTables instead chains one request per page, with state shared between the
 * continuations. In key conditions, updates and write conditions, attribute names travel as #
 * placeholders and values as : placeholders, so a reserved word or an odd character in a name
 * cannot break the expression.
 */
#include "dynamo/DynamoOperations.h"

#include "dynamo/DynamoListing.h"

#include <QPromise>

#include <memory>

namespace {

using Json = nlohmann::ordered_json;

std::string operationText(const QString& text) { return text.toStdString(); }

// Sends one request and maps its reply with read. The continuation keeps its own copy of read,
// because it can run after this function has returned. A failed result passes its error on and
// skips read, so a reader can count on having a reply.
template <typename T, typename Read>
QFuture<DynamoOutcome<T>> sendAndRead(const DynamoDBEngine& engine, const QString& operation, const Json& body,
                                      Read read) {
    return engine.send(operation, body).then([read](const DynamoDBResult& r) -> DynamoOutcome<T> {
        if (!r.ok()) return DynamoOutcome<T>::failed(r.error);
        return read(*r.value);
    });
}

// A write succeeds as soon as the send does: the reply body is dropped and the outcome holds an
// empty value with no error. A condition that does not hold comes back from DynamoDB as an error,
// so it reaches the caller as a failed outcome.
QFuture<DynamoDone> sendWrite(const DynamoDBEngine& engine, const QString& operation, const Json& body) {
    return sendAndRead<std::monostate>(engine, operation, body, [](const Json&) {
        return DynamoDone{std::monostate{}, {}};
    });
}

// What a listing needs between pages. It is held by shared_ptr, and each pending continuation owns
// a share, so it lives until the last reply is handled even though listTables returned long
// before. The engine is a copy for the same reason: the caller's engine may be gone by then.
struct TableListing {
    DynamoDBEngine engine;
    QPromise<DynamoOutcome<QStringList>> promise;
    DynamoTableListing pages;
    std::optional<QString> previous;
};

// Ends the listing. A path through listPage must come here once and then return, since a promise
// that is never finished leaves the caller's future waiting.
void finishListing(const std::shared_ptr<TableListing>& state, DynamoOutcome<QStringList> outcome) {
    state->promise.addResult(std::move(outcome));
    state->promise.finish();
}

// One page after another on whatever thread answers: the loop holds no thread while it waits.
void listPage(const std::shared_ptr<TableListing>& state) {
    Json body{{"Limit", 100}};
    // The first request has no start name. Later ones name the last table of the page before, and
    // DynamoDB goes on after it.
    if (state->previous) body["ExclusiveStartTableName"] = operationText(*state->previous);
    state->engine.send(QStringLiteral("ListTables"), body).then([state](const DynamoDBResult& r) {
        if (!r.ok()) return finishListing(state, DynamoOutcome<QStringList>::failed(r.error));
        const DynamoTableListing::Step step = state->pages.take(*r.value);
        if (step.failure)
            return finishListing(state,
                                 DynamoOutcome<QStringList>::failed({*step.failure, std::nullopt, std::nullopt}));
        if (!step.next) return finishListing(state, {state->pages.names(), {}});
        // Must be set before the next listPage call, which reads it to build its body; otherwise
        // the same page would be asked for again.
        state->previous = step.next;
        listPage(state);
    });
}

}  // namespace

// Looks for parts of DynamoDB's error names, case-sensitively, so "AccessDeniedException" matches
// through "AccessDenied". A 403 is enough by itself, whatever the message says; a missing status
// code compares unequal to 403 and leaves the decision to the text.
bool DynamoDBEngine::isAuthFailure(const QString& message, std::optional<int> statusCode) {
    return message.contains(QLatin1String("AccessDenied")) || message.contains(QLatin1String("UnrecognizedClient")) ||
           message.contains(QLatin1String("InvalidSignature")) || statusCode == 403;
}

// Reads the reply shape that Scan, Query and ExecuteStatement share. Parts that are missing or of
// the wrong type are left out instead of failing, so a reply that is not an object gives an empty
// page. Entries of Items that are not objects are skipped.
DynamoPage DynamoDBEngine::page(const Json& reply) {
    DynamoPage page;
    if (!reply.is_object()) return page;
    if (const auto items = reply.find("Items"); items != reply.end() && items->is_array())
        for (const Json& item : *items)
            if (item.is_object()) page.items.push_back(DynamoValue::itemFromDynamoJSON(item));
    if (const auto last = reply.find("LastEvaluatedKey"); last != reply.end() && last->is_object())
        page.lastKey = DynamoValue::itemFromDynamoJSON(*last);
    // ScannedCount counts items read before filtering, so it can exceed the items returned.
    // Without it the items kept stand in: a reply with 2 items and no count gives 2.
    const auto scanned = reply.find("ScannedCount");
    if (scanned != reply.end() && scanned->is_number_integer())
        page.scanned = scanned->get<std::int64_t>();
    else
        page.scanned = std::int64_t(page.items.size());
    return page;
}

QFuture<DynamoOutcome<QStringList>> DynamoDBEngine::listTables() const {
    auto state = std::make_shared<TableListing>(TableListing{*this, {}, {}, std::nullopt});
    QFuture<DynamoOutcome<QStringList>> future = state->promise.future();
    state->promise.start();
    // The future is taken and the promise started first, because a reply can arrive, and finish
    // the listing, before listPage returns.
    listPage(state);
    return future;
}

QFuture<DynamoOutcome<DynamoTableInfo>> DynamoDBEngine::describeTable(const QString& table) const {
    return sendAndRead<DynamoTableInfo>(
        *this, QStringLiteral("DescribeTable"), Json{{"TableName", operationText(table)}},
        [table](const Json& reply) -> DynamoOutcome<DynamoTableInfo> {
            const auto found = reply.find("Table");
            if (found == reply.end() || !found->is_object())
                return DynamoOutcome<DynamoTableInfo>::failed(
                    {QStringLiteral("DescribeTable returned no table"), std::nullopt, std::nullopt});
            // The description carries the name the caller asked for, not the one in the reply.
            return {DynamoTableInfo::from(table, *found), {}};
        });
}

QFuture<DynamoOutcome<DynamoPage>> DynamoDBEngine::scan(const QString& table, int limit,
                                                        const std::optional<DynamoItem>& startKey) const {
    Json body{{"TableName", operationText(table)}, {"Limit", limit}};
    // Sent only to continue: startKey is the lastKey of the page before, and without it the scan
    // begins at the start of the table.
    if (startKey) body["ExclusiveStartKey"] = DynamoValue::itemDynamoJSON(*startKey);
    return sendAndRead<DynamoPage>(*this, QStringLiteral("Scan"), body, [](const Json& reply) {
        return DynamoOutcome<DynamoPage>{page(reply), {}};
    });
}

QFuture<DynamoOutcome<DynamoPage>> DynamoDBEngine::query(const QString& table, const QString& partitionKey,
                                                         const DynamoValue& partitionValue,
                                                         const std::optional<QString>& sortKey,
                                                         const std::optional<DynamoValue>& sortValue,
                                                         const std::optional<QString>& indexName, int limit,
                                                         const std::optional<DynamoItem>& startKey) const {
    // The sort key takes part only when both its name and its value are given; with just one of
    // them the query matches on the partition key alone.
    const bool bySort = sortKey && sortValue;
    Json names{{"#pk", operationText(partitionKey)}};
    Json values{{":pv", partitionValue.dynamoJSON()}};
    // The placeholders are added only when the condition uses them, because DynamoDB refuses a
    // request that defines a name or value its expressions never mention.
    if (bySort) {
        names["#sk"] = operationText(*sortKey);
        values[":sv"] = sortValue->dynamoJSON();
    }
    Json body{{"TableName", operationText(table)},
              {"KeyConditionExpression", bySort ? "#pk = :pv AND #sk = :sv" : "#pk = :pv"},
              {"ExpressionAttributeNames", names},
              {"ExpressionAttributeValues", values},
              {"Limit", limit}};
    if (indexName) body["IndexName"] = operationText(*indexName);
    if (startKey) body["ExclusiveStartKey"] = DynamoValue::itemDynamoJSON(*startKey);
    return sendAndRead<DynamoPage>(*this, QStringLiteral("Query"), body, [](const Json& reply) {
        return DynamoOutcome<DynamoPage>{page(reply), {}};
    });
}

QFuture<DynamoOutcome<DynamoPage>> DynamoDBEngine::executeStatement(const QString& statement, int limit,
                                                                    const std::optional<QString>& nextToken) const {
    Json body{{"Statement", operationText(statement)}, {"Limit", limit}};
    if (nextToken) body["NextToken"] = operationText(*nextToken);
    return sendAndRead<DynamoPage>(*this, QStringLiteral("ExecuteStatement"), body, [](const Json& reply) {
        // PartiQL statements page by an opaque token instead of a start key, so it is read here on
        // top of what page collects.
        DynamoPage p = page(reply);
        if (const auto token = reply.find("NextToken"); token != reply.end() && token->is_string())
            p.nextToken = QString::fromStdString(token->get<std::string>());
        return DynamoOutcome<DynamoPage>{std::move(p), {}};
    });
}

QFuture<DynamoOutcome<std::optional<DynamoItem>>> DynamoDBEngine::getItem(const QString& table,
                                                                          const DynamoItem& key) const {
    using Outcome = DynamoOutcome<std::optional<DynamoItem>>;
    return sendAndRead<std::optional<DynamoItem>>(
        *this, QStringLiteral("GetItem"),
        Json{{"TableName", operationText(table)}, {"Key", DynamoValue::itemDynamoJSON(key)}, {"ConsistentRead", true}},
        [](const Json& reply) -> Outcome {
            // DynamoDB leaves Item out when no item has the key. That is a success holding
            // nullopt, which callers can tell from a failed outcome.
            const auto item = reply.find("Item");
            if (item == reply.end() || !item->is_object()) return {std::optional<DynamoItem>(std::nullopt), {}};
            return {std::optional<DynamoItem>(DynamoValue::itemFromDynamoJSON(*item)), {}};
        });
}

QFuture<DynamoDone> DynamoDBEngine::updateAttribute(const QString& table, const DynamoItem& key,
                                                    const QString& partitionKey, const QString& attribute,
                                                    const DynamoValue& value) const {
    // UpdateItem would create an item that is not there. Requiring the partition attribute to
    // exist makes the write fail when the item was deleted in the meantime, instead of leaving a
    // new item with just its key and this attribute.
    return sendWrite(*this, QStringLiteral("UpdateItem"),
                     Json{{"TableName", operationText(table)},
                          {"Key", DynamoValue::itemDynamoJSON(key)},
                          {"UpdateExpression", "SET #target = :value"},
                          {"ConditionExpression", "attribute_exists(#partition)"},
                          {"ExpressionAttributeNames",
                           {{"#target", operationText(attribute)}, {"#partition", operationText(partitionKey)}}},
                          {"ExpressionAttributeValues", {{":value", value.dynamoJSON()}}}});
}

// Like updateAttribute, but the write also fails if the attribute no longer holds what the caller
// last saw. For a current value of 5 the condition is "attribute_exists(#partition) AND #target =
// :old" with :old as 5. With no current value it demands that the attribute is still absent, and
// :old is not sent because nothing would use it.
QFuture<DynamoDone> DynamoDBEngine::updateAttributeHolding(const QString& table, const DynamoItem& key,
                                                           const QString& partitionKey, const QString& attribute,
                                                           const DynamoValue& value,
                                                           const std::optional<DynamoValue>& current) const {
    Json values{{":value", value.dynamoJSON()}};
    std::string condition = "attribute_exists(#partition) AND ";
    if (current) {
        condition += "#target = :old";
        values[":old"] = current->dynamoJSON();
    } else {
        condition += "attribute_not_exists(#target)";
    }
    return sendWrite(*this, QStringLiteral("UpdateItem"),
                     Json{{"TableName", operationText(table)},
                          {"Key", DynamoValue::itemDynamoJSON(key)},
                          {"UpdateExpression", "SET #target = :value"},
                          {"ConditionExpression", condition},
                          {"ExpressionAttributeNames",
                           {{"#target", operationText(attribute)}, {"#partition", operationText(partitionKey)}}},
                          {"ExpressionAttributeValues", values}});
}

// PutItem overwrites the item as a whole, so attributes missing from item are gone afterwards. The
// condition limits it to an item that already exists under the same key.
QFuture<DynamoDone> DynamoDBEngine::replaceItem(const QString& table, const DynamoItem& item,
                                                const QString& partitionKey) const {
    return sendWrite(*this, QStringLiteral("PutItem"),
                     Json{{"TableName", operationText(table)},
                          {"Item", DynamoValue::itemDynamoJSON(item)},
                          {"ConditionExpression", "attribute_exists(#partition)"},
                          {"ExpressionAttributeNames", {{"#partition", operationText(partitionKey)}}}});
}

// The reverse condition of replaceItem: it fails when an item with the same full key exists.
// DynamoDB tests the condition against that one item, so another item sharing the partition value
// under a different sort value does not block it.
QFuture<DynamoDone> DynamoDBEngine::createItem(const QString& table, const DynamoItem& item,
                                               const QString& partitionKey) const {
    return sendWrite(*this, QStringLiteral("PutItem"),
                     Json{{"TableName", operationText(table)},
                          {"Item", DynamoValue::itemDynamoJSON(item)},
                          {"ConditionExpression", "attribute_not_exists(#partition)"},
                          {"ExpressionAttributeNames", {{"#partition", operationText(partitionKey)}}}});
}

// Carries no condition, and DynamoDB reports success for a key that holds no item, so deleting
// twice is not an error.
QFuture<DynamoDone> DynamoDBEngine::deleteItem(const QString& table, const DynamoItem& key) const {
    return sendWrite(*this, QStringLiteral("DeleteItem"),
                     Json{{"TableName", operationText(table)}, {"Key", DynamoValue::itemDynamoJSON(key)}});
}

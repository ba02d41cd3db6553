#pragma once

#include "common/http/HttpClient.h"
#include "dynamo/DynamoTableInfo.h"
#include "dynamo/DynamoValue.h"
#include "library/records/ConnectionFields.h"

#include <QFuture>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

// Where and as whom to talk to DynamoDB. Made per use from a connection and its
// credential; it holds the secret, so it is never logged (there is no debug
// printer for it), drafted, archived or stored: documents name the connection,
// table and key and resolve the secret again.
struct DynamoDBConfig {
    QString accessKey;
    QString secret;
    QString region;                   // "us-east-1" when the fields have none
    std::optional<QString> endpoint;  // as typed; none: the regional endpoint

    static DynamoDBConfig from(const ConnectionFields& fields, const QString& accessKey, const QString& secret);
};

// What a DynamoDB request reports when it fails: the service's error code (or
// its message, "HTTP <status>", or a sentence of this client), advice or the
// service's own message, and the HTTP status when a reply came back. Never a
// URL.
struct DynamoDBError {
    QString message;
    std::optional<QString> hint;
    std::optional<int> statusCode;
    // Set when no HTTP reply came back, with why.
    std::optional<HttpTransportError> transport = std::nullopt;

    bool operator==(const DynamoDBError&) const = default;
};

// The reply object of a request, or the error in its place.
struct DynamoDBResult {
    std::optional<nlohmann::ordered_json> value;
    DynamoDBError error;

    bool ok() const { return value.has_value(); }
};

// What an operation answers, or the error in its place.
template <typename T>
struct DynamoOutcome {
    std::optional<T> value;
    DynamoDBError error;

    bool ok() const { return value.has_value(); }
    static DynamoOutcome failed(DynamoDBError e) { return {std::nullopt, std::move(e)}; }
};
// The outcome of an operation whose reply is not read.
using DynamoDone = DynamoOutcome<std::monostate>;

// The transfers of the engines that share it, so that their owner can abort every one at once
// (cancelling an operation's future would not reach its transfer). Safe from any thread.
class DynamoTransfers {
public:
    // Keeps the transfer until it ends; cancels it at once after cancelAll.
    void add(QFuture<HttpReply> transfer);
    // Aborts every transfer in flight and every later one.
    void cancelAll();

private:
    std::mutex mutex_;
    std::vector<QFuture<HttpReply>> transfers_;
    bool cancelled_ = false;
};

// DynamoDB's JSON 1.0 protocol with no vendor SDK: one signed POST per
// operation through the shared HTTP client, never retried. A value with no
// state of its own, usable from any thread.
class DynamoDBEngine {
public:
    static constexpr int kTimeoutMs = 60000;
    // Pages stay under 1 MB; anything far larger is not a DynamoDB reply.
    static constexpr qint64 kMaxReplyBytes = 16LL * 1024 * 1024;

    DynamoDBEngine() : config_{QString(), QString(), QStringLiteral("us-east-1"), std::nullopt} {}
    explicit DynamoDBEngine(DynamoDBConfig config) : config_(std::move(config)) {}

    const DynamoDBConfig& config() const { return config_; }
    // Every later request is added to these transfers.
    void setTransfers(std::shared_ptr<DynamoTransfers> transfers) { transfers_ = std::move(transfers); }

    // The URL every request goes to, or none when the region or the endpoint
    // makes no usable URL.
    static std::optional<QUrl> url(const DynamoDBConfig& config);

    // The signed request of one operation, or none (Bad endpoint) when there is
    // no URL.
    std::optional<HttpRequest> request(const QString& operation, const QByteArray& body,
                                       std::chrono::system_clock::time_point now) const;

    // Sends the operation ("Scan", "PutItem", …) with the body and answers the
    // reply object.
    QFuture<DynamoDBResult> send(const QString& operation, const nlohmann::ordered_json& body) const;

    // The result of a reply as it came back.
    static DynamoDBResult result(const HttpReply& reply);

    static DynamoDBError badEndpoint();

    // The operations (DynamoOperations.cpp): each is one call of send, or one per page for
    // listTables, and passes on send's failures unchanged.

    // Every table name, over as many pages as there are, in reply order. Stops with a failure
    // after DynamoTableListing::kMaxPages pages, when a reply gives a continuation name it gave
    // before, or when the names pass DynamoContinuations::kMaxBytes.
    QFuture<DynamoOutcome<QStringList>> listTables() const;
    // Fails with "DescribeTable returned no table" when the reply has no table object.
    QFuture<DynamoOutcome<DynamoTableInfo>> describeTable(const QString& table) const;
    QFuture<DynamoOutcome<DynamoPage>> scan(const QString& table, int limit,
                                            const std::optional<DynamoItem>& startKey = std::nullopt) const;
    // Equality on the partition key, and on the sort key when both its name and value are given.
    QFuture<DynamoOutcome<DynamoPage>> query(const QString& table, const QString& partitionKey,
                                             const DynamoValue& partitionValue, const std::optional<QString>& sortKey,
                                             const std::optional<DynamoValue>& sortValue,
                                             const std::optional<QString>& indexName, int limit,
                                             const std::optional<DynamoItem>& startKey = std::nullopt) const;
    // A PartiQL statement's page and the token of the next one.
    QFuture<DynamoOutcome<DynamoPage>> executeStatement(const QString& statement, int limit,
                                                        const std::optional<QString>& nextToken = std::nullopt) const;
    // The item, or none when the key has no item.
    QFuture<DynamoOutcome<std::optional<DynamoItem>>> getItem(const QString& table, const DynamoItem& key) const;
    // Only while the item exists.
    QFuture<DynamoDone> updateAttribute(const QString& table, const DynamoItem& key, const QString& partitionKey,
                                        const QString& attribute, const DynamoValue& value) const;
    // Only while the item exists and the attribute still holds `current` (none: while it is
    // missing), so a change made since `current` was read is not overwritten.
    QFuture<DynamoDone> updateAttributeHolding(const QString& table, const DynamoItem& key, const QString& partitionKey,
                                               const QString& attribute, const DynamoValue& value,
                                               const std::optional<DynamoValue>& current) const;
    // Only while the item exists.
    QFuture<DynamoDone> replaceItem(const QString& table, const DynamoItem& item, const QString& partitionKey) const;
    // Only while no item has the key.
    QFuture<DynamoDone> createItem(const QString& table, const DynamoItem& item, const QString& partitionKey) const;
    QFuture<DynamoDone> deleteItem(const QString& table, const DynamoItem& key) const;

    // The page of a Scan, Query or ExecuteStatement reply.
    static DynamoPage page(const nlohmann::ordered_json& reply);
    // A refused or unknown key, a bad signature, or status 403.
    static bool isAuthFailure(const QString& message, std::optional<int> statusCode);

private:
    DynamoDBConfig config_;
    std::shared_ptr<DynamoTransfers> transfers_;
};

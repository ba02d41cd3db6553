// The DynamoDB operations against dynalite: tables listed over pages, a table described into
// keys and indexes, pages by Scan and Query, and single-item writes under their existence
// conditions, with the service's own errors.

#include "dynamo/DynamoOperations.h"
#include "common/http/HttpClient.h"
#include "support/DynaliteTables.h"
#include "support/Futures.h"
#include "support/HttpStub.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <algorithm>

namespace dynamo_operations_dynalite_test {

namespace {

using Json = nlohmann::ordered_json;
using V = DynamoValue;
using orveltest::resultOf;

// Builds a fresh engine on each call from the region and endpoint of the dynalite peer, so the
// tests share no engine. The key pair is made up, which the peer accepts because it checks no
// signature.
DynamoDBEngine dynalite() {
    const orveltest::Peer peer = orveltest::requirePeer("dynalite");
    return DynamoDBEngine({QStringLiteral("AKIDDYNALITE"), QStringLiteral("dynalite-secret"),
                           QString::fromStdString(peer.get("region")), QString::fromStdString(peer.get("endpoint"))});
}

// Id128 prints the UUID as 32 hex digits without braces or dashes, and the first ten are kept, so
// "idx" gives "orvel-idx-" and ten random digits. The tests here leave their tables on the shared
// peer, where a fixed name would clash with the table of an earlier run.
QString uniqueName(const char* stem) {
    return QStringLiteral("orvel-") + QLatin1String(stem) + QLatin1Char('-') +
           QUuid::createUuid().toString(QUuid::Id128).left(10);
}

// CreateTable through send, with a HASH pk (S) and, when asked, a RANGE sk (S).
void createTable(const QString& name, bool withSort, Json extra = Json::object()) {
    // Json::array keeps the two key lists arrays whatever their length; with plain braces nlohmann
    // would infer array or object from the contents. Both lists must be arrays for the push_back
    // calls below.
    Json body{{"TableName", name.toStdString()},
              {"AttributeDefinitions", Json::array({{{"AttributeName", "pk"}, {"AttributeType", "S"}}})},
              {"KeySchema", Json::array({{{"AttributeName", "pk"}, {"KeyType", "HASH"}}})},
              {"ProvisionedThroughput", {{"ReadCapacityUnits", 5}, {"WriteCapacityUnits", 5}}}};
    if (withSort) {
        body["AttributeDefinitions"].push_back({{"AttributeName", "sk"}, {"AttributeType", "S"}});
        body["KeySchema"].push_back({{"AttributeName", "sk"}, {"KeyType", "RANGE"}});
    }
    // Attribute definitions are added to those of pk and sk, since DynamoDB wants the key
    // attributes of the table and its indexes in one list. With a sort key and extra definitions
    // a, b and c, the list becomes pk, sk, a, b, c. Other members are set whole, so a KeySchema in
    // extra would replace the one built above.
    for (auto& [member, value] : extra.items()) {
        if (member == "AttributeDefinitions")
            for (const Json& d : value) body["AttributeDefinitions"].push_back(d);
        else
            body[member] = value;
    }
    const DynamoDBResult made = orveltest::createActiveTable(dynalite(), body);
    // A fatal assertion returns only from this helper: the calling test carries on with its next
    // statement after a failure here.
    ASSERT_TRUE(made.ok()) << made.error.message.toStdString() << " " << made.error.hint.value_or("").toStdString();
}

// Seeds an item through a bare PutItem rather than createItem or replaceItem, so no existence
// condition applies and the seeding does not lean on the operations under test. A second put with
// the same key overwrites the first item.
void put(const QString& table, const DynamoItem& item) {
    const DynamoDBResult r = resultOf(dynalite().send(
        QStringLiteral("PutItem"), Json{{"TableName", table.toStdString()}, {"Item", V::itemDynamoJSON(item)}}));
    ASSERT_TRUE(r.ok()) << r.error.message.toStdString();
}

// HttpStub (a scripted HTTP server) as a recording proxy in front of dynalite: every request
// is kept and passed on unchanged but for its URL; dynalite checks no signature.
void forwardToDynalite(orveltest::HttpStub& stub) {
    // Read once and captured by value, because the responder stays in the stub after this function
    // has returned.
    const QString endpoint = QString::fromStdString(orveltest::requirePeer("dynalite").get("endpoint"));
    stub.setResponder([endpoint](const orveltest::HttpStub::Request& r) -> std::optional<orveltest::HttpStub::Action> {
        HttpRequest forward;
        forward.verb = r.method;
        forward.url = QUrl(endpoint + QString::fromUtf8(r.target));
        // Host names the proxy rather than dynalite, and Content-Length belongs to the request
        // that was received, so neither is copied. The rest must go through, above all
        // X-Amz-Target, which tells the service which operation is meant. Header names are
        // compared without regard to case, as HTTP requires.
        for (const auto& header : r.headers)
            if (header.first.compare("Host", Qt::CaseInsensitive) != 0 &&
                header.first.compare("Content-Length", Qt::CaseInsensitive) != 0)
                forward.headers.append(header);
        forward.body = HttpRequest::Body::data;
        forward.data = r.body;
        forward.cookies = false;
        const HttpReply reply = resultOf(HttpClient::shared().send(forward));
        // A status of 0 is no HTTP status that could be passed on, so the engine gets 502 (Bad
        // Gateway) instead. Only status and body are returned; the headers of dynalite's reply are
        // not copied.
        return orveltest::HttpStub::reply(reply.status ? reply.status : 502, reply.body);
    });
}

// Describes one index that projects all attributes. The shape serves local and global indexes
// alike; callers add ProvisionedThroughput for a global one, which has its own capacity, while a
// local index uses that of its table.
Json projection(const char* name, Json keys) {
    return {{"IndexName", name}, {"KeySchema", std::move(keys)}, {"Projection", {{"ProjectionType", "ALL"}}}};
}

}  // namespace

// With 100 names to a page, 250 tables need at least three requests (100, 100 and 50). The listing
// runs through the recording proxy, so both the joined result and the requests that produced it
// can be checked.
TEST(DynamoOperationsDynalite, ListTablesReadsEveryPage) {
    const QString stem = uniqueName("many");
    QStringList made;
    for (int i = 0; i < 250; ++i) {
        // Three digits with leading zeros make the lexical order equal to the order of creation,
        // which the comparison of ours with made relies on. Unpadded, "-10" would sort before
        // "-2".
        const QString name = stem + QStringLiteral("-%1").arg(i, 3, 10, QLatin1Char('0'));
        createTable(name, false);
        made.append(name);
    }
    // createTable talks to dynalite directly, so the proxy records the requests of the listing and
    // none of the 250 creations.
    orveltest::HttpStub proxy;
    forwardToDynalite(proxy);
    const DynamoDBEngine engine({QStringLiteral("AKIDDYNALITE"), QStringLiteral("dynalite-secret"),
                                 QStringLiteral("us-east-1"), proxy.origin()});
    const DynamoOutcome<QStringList> listed = resultOf(engine.listTables());
    ASSERT_TRUE(listed.ok()) << listed.error.message.toStdString();
    const std::vector<orveltest::HttpStub::Request> seen = proxy.requests();
    // Limit 100 on every page, and a start name on each but the first.
    ASSERT_GE(seen.size(), 3u);
    int starts = 0;
    for (const auto& r : seen) {
        const Json body = Json::parse(r.body.toStdString());
        // A body without Limit reads as 0 here and fails the check.
        EXPECT_EQ(body.value("Limit", 0), 100);
        starts += body.contains("ExclusiveStartTableName");
    }
    // One start name fewer than there are requests, together with the check below that the first
    // request has none, proves that each later request carries one.
    EXPECT_EQ(starts, int(seen.size()) - 1);
    // Alone on the peer: three pages, so two start names.
    if (listed.value->size() == 250) EXPECT_EQ(starts, 2);
    EXPECT_FALSE(Json::parse(seen.front().body.toStdString()).contains("ExclusiveStartTableName"));
    // Other tests share the peer: ours are the names with our stem, in the peer's order.
    QStringList ours;
    for (const QString& name : *listed.value)
        if (name.startsWith(stem)) ours.append(name);
    EXPECT_EQ(ours, made);
    EXPECT_GE(listed.value->size(), 250);
}

// Covers a local index and two global ones. Attribute b has type N while the other key attributes
// have S, so a type taken from the wrong definition would show up in the comparison.
TEST(DynamoOperationsDynalite, DescribeTableGivesKeysAndIndexes) {
    const QString table = uniqueName("idx");
    const Json attributes = Json::array({{{"AttributeName", "a"}, {"AttributeType", "S"}},
                                         {{"AttributeName", "b"}, {"AttributeType", "N"}},
                                         {{"AttributeName", "c"}, {"AttributeType", "S"}}});
    const Json throughput{{"ReadCapacityUnits", 5}, {"WriteCapacityUnits", 5}};
    Json c = projection("ix_c", Json::array({{{"AttributeName", "c"}, {"KeyType", "HASH"}}}));
    c["ProvisionedThroughput"] = throughput;
    Json b = projection("ix_b", Json::array({{{"AttributeName", "b"}, {"KeyType", "HASH"}}}));
    b["ProvisionedThroughput"] = throughput;
    // The global indexes are sent as ix_c, ix_b, yet the checks below expect ix_b before ix_c,
    // with the local ix_a ahead of both: the order of creation is not what the caller sees.
    createTable(table, true,
                Json{{"AttributeDefinitions", attributes},
                     {"LocalSecondaryIndexes",
                      Json::array({projection("ix_a", Json::array({
                                                          {{"AttributeName", "pk"}, {"KeyType", "HASH"}},
                                                          {{"AttributeName", "a"}, {"KeyType", "RANGE"}},
                                                      }))})},
                     {"GlobalSecondaryIndexes", Json::array({c, b})}});

    std::optional<DynamoTableInfo> info;
    // A new table may still be in the CREATING state, so the description is read again until it
    // says ACTIVE. A failed call counts as not ready yet. info keeps the last description read,
    // and the fatal assertion ensures it holds one below.
    ASSERT_TRUE(orveltest::eventually([&] {
        const DynamoOutcome<DynamoTableInfo> d = resultOf(dynalite().describeTable(table));
        if (!d.ok()) return false;
        info = d.value;
        return info->status == QStringLiteral("ACTIVE");
    }));
    using Role = DynamoKey::Role;
    EXPECT_EQ(info->name, table);
    EXPECT_EQ(info->keys, (std::vector<DynamoKey>{{"pk", Role::partition, "S"}, {"sk", Role::sort, "S"}}));
    ASSERT_EQ(info->indexes.size(), 3u);
    // The last member is false for the local index and true for the two global ones.
    EXPECT_EQ(info->indexes[0], (DynamoIndex{"ix_a", {{"pk", Role::partition, "S"}, {"a", Role::sort, "S"}}, false}));
    EXPECT_EQ(info->indexes[1], (DynamoIndex{"ix_b", {{"b", Role::partition, "N"}}, true}));
    EXPECT_EQ(info->indexes[2], (DynamoIndex{"ix_c", {{"c", Role::partition, "S"}}, true}));
    EXPECT_EQ(info->itemCount, 0);
    EXPECT_EQ(info->partitionKey(), "pk");
    EXPECT_EQ(info->sortKey(), "sk");
    EXPECT_EQ(info->keysForIndex(QStringLiteral("ix_c")), info->indexes[2].keys);

    // For an unknown table the message is the bare exception name. The service's own wording goes
    // into the hint, which is only checked for not being empty, so a change of wording breaks
    // nothing.
    const DynamoOutcome<DynamoTableInfo> nope = resultOf(dynalite().describeTable(QStringLiteral("nope")));
    ASSERT_FALSE(nope.ok());
    EXPECT_EQ(nope.error.message, "ResourceNotFoundException");
    ASSERT_TRUE(nope.error.hint);
    EXPECT_FALSE(nope.error.hint->isEmpty());
    EXPECT_EQ(nope.error.statusCode, 400);
}

TEST(DynamoOperationsDynalite, ScanAndQueryPages) {
    const QString table = uniqueName("pages");
    createTable(table, true,
                Json{{"AttributeDefinitions", Json::array({{{"AttributeName", "c"}, {"AttributeType", "S"}}})},
                     {"GlobalSecondaryIndexes", Json::array({[] {
                          // Built in a lambda called on the spot, because the throughput has to be
                          // added to what projection returns.
                          Json c = projection("ix_c", Json::array({{{"AttributeName", "c"}, {"KeyType", "HASH"}}}));
                          c["ProvisionedThroughput"] = {{"ReadCapacityUnits", 5}, {"WriteCapacityUnits", 5}};
                          return c;
                      }()})}});
    // Partition a holds three items and b two, and two of the five have c set to "red". The items
    // without c do not appear in ix_c, as DynamoDB indexes only items that have the index key. The
    // counts expected below follow from this data.
    put(table, {{"pk", V::string("a")}, {"sk", V::string("x")}, {"c", V::string("red")}});
    put(table, {{"pk", V::string("a")}, {"sk", V::string("y")}, {"c", V::string("blue")}});
    put(table, {{"pk", V::string("a")}, {"sk", V::string("z")}});
    put(table, {{"pk", V::string("b")}, {"sk", V::string("x")}, {"c", V::string("red")}});
    put(table, {{"pk", V::string("b")}, {"sk", V::string("y")}});

    const DynamoDBEngine engine = dynalite();
    std::vector<int> sizes;
    std::optional<DynamoItem> start;
    std::vector<DynamoItem> seen;
    // An empty start reads from the beginning; after that each page's lastKey is the start of the
    // next, until a page has none. Five items at two a page give 2, 2 and 1.
    do {
        const DynamoOutcome<DynamoPage> page = resultOf(engine.scan(table, 2, start));
        ASSERT_TRUE(page.ok()) << page.error.message.toStdString();
        sizes.push_back(int(page.value->items.size()));
        seen.insert(seen.end(), page.value->items.begin(), page.value->items.end());
        // Scan is called without a filter, so the rows examined and the rows returned must be
        // equal in number.
        EXPECT_EQ(page.value->scanned, qsizetype(page.value->items.size()));
        start = page.value->lastKey;
        // Ends the test at the tenth page should lastKey never run out.
        ASSERT_LT(sizes.size(), 10u);
    } while (start);
    EXPECT_EQ(sizes, (std::vector<int>{2, 2, 1}));
    EXPECT_EQ(seen.size(), 5u);

    // A failed query is reported with EXPECT, since ASSERT cannot be used in a lambda that returns
    // a value, and then yields no items, so the size checks fail too. The sort key name is passed
    // each time but matters only when a sort value is given.
    const auto query = [&](const std::optional<DynamoValue>& sort, const std::optional<QString>& index,
                           const QString& key, const DynamoValue& value) {
        const DynamoOutcome<DynamoPage> page =
            resultOf(engine.query(table, key, value, QStringLiteral("sk"), sort, index, 100));
        EXPECT_TRUE(page.ok()) << page.error.message.toStdString();
        return page.value.value_or(DynamoPage{}).items;
    };
    EXPECT_EQ(query(std::nullopt, std::nullopt, "pk", V::string("a")).size(), 3u);
    const std::vector<DynamoItem> one = query(V::string("x"), std::nullopt, "pk", V::string("a"));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].at("c"), V::string("red"));
    // The index has c as its partition key, so the query finds red items across the table's
    // partitions: (a, x) and (b, x).
    const std::vector<DynamoItem> red = query(std::nullopt, QStringLiteral("ix_c"), "c", V::string("red"));
    ASSERT_EQ(red.size(), 2u);
    for (const DynamoItem& item : red) EXPECT_EQ(item.at("c"), V::string("red"));
}

// The steps build on one another and must keep their order: the item is absent, created, refused a
// second creation, updated, replaced and deleted, and then the writes that need an existing item
// are refused.
TEST(DynamoOperationsDynalite, SingleItemsUnderTheirConditions) {
    const QString table = uniqueName("items");
    createTable(table, false);
    const DynamoDBEngine engine = dynalite();
    const DynamoItem key{{"pk", V::string("k")}};
    const QString pk = QStringLiteral("pk");

    const DynamoOutcome<std::optional<DynamoItem>> missing = resultOf(engine.getItem(table, key));
    ASSERT_TRUE(missing.ok()) << missing.error.message.toStdString();
    // A missing item is no error: the outcome is ok and holds an empty optional. Hence the two
    // levels, the outer one for the call and the inner one for the item.
    EXPECT_EQ(*missing.value, std::nullopt);

    const DynamoItem item{{"pk", V::string("k")}, {"n", V::number("1")}};
    ASSERT_TRUE(resultOf(engine.createItem(table, item, pk)).ok());
    const DynamoDone again = resultOf(engine.createItem(table, item, pk));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error.message, "ConditionalCheckFailedException");

    // Setting an attribute to null stores a NULL value and does not remove the attribute: the read
    // below still finds n.
    ASSERT_TRUE(resultOf(engine.updateAttribute(table, key, pk, QStringLiteral("n"), V::null())).ok());
    const DynamoOutcome<std::optional<DynamoItem>> back = resultOf(engine.getItem(table, key));
    ASSERT_TRUE(back.ok() && *back.value);
    EXPECT_EQ(**back.value, (DynamoItem{{"pk", V::string("k")}, {"n", V::null()}}));

    ASSERT_TRUE(resultOf(engine.replaceItem(table, item, pk)).ok());
    ASSERT_TRUE(resultOf(engine.deleteItem(table, key)).ok());
    const DynamoOutcome<std::optional<DynamoItem>> gone = resultOf(engine.getItem(table, key));
    ASSERT_TRUE(gone.ok());
    EXPECT_EQ(*gone.value, std::nullopt);

    // Without a condition DynamoDB would create the missing item on UpdateItem as well as on
    // PutItem. Both calls must therefore fail their condition, and the last read confirms that
    // neither left an item behind.
    const DynamoDone update = resultOf(engine.updateAttribute(table, key, pk, QStringLiteral("n"), V::number("2")));
    ASSERT_FALSE(update.ok());
    EXPECT_EQ(update.error.message, "ConditionalCheckFailedException");
    const DynamoDone replace = resultOf(engine.replaceItem(table, item, pk));
    ASSERT_FALSE(replace.ok());
    EXPECT_EQ(replace.error.message, "ConditionalCheckFailedException");
    EXPECT_EQ(*resultOf(engine.getItem(table, key)).value, std::nullopt);
}

}  // namespace dynamo_operations_dynalite_test

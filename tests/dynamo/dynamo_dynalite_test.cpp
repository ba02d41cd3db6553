// Our own requests against dynalite: tables made and items written and read
// back through `send`, every kind of value unchanged on the way, and the
// service's errors as the tab will show them.

#include "dynamo/DynamoDBEngine.h"
#include "dynamo/DynamoValue.h"
#include "support/DynaliteTables.h"
#include "support/Futures.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QUuid>

namespace dynamo_dynalite_test {

namespace {

using Json = nlohmann::ordered_json;
using V = DynamoValue;
using orveltest::resultOf;

// Makes a new engine on each call from the region and endpoint of the shared dynalite, so the
// tests here keep no engine state between requests.
DynamoDBEngine dynalite() {
    const orveltest::Peer peer = orveltest::requirePeer("dynalite");
    return DynamoDBEngine({QStringLiteral("AKIDDYNALITE"), QStringLiteral("dynalite-secret"),
                           QString::fromStdString(peer.get("region")), QString::fromStdString(peer.get("endpoint"))});
}

DynamoDBResult send(const QString& operation, const Json& body) { return resultOf(dynalite().send(operation, body)); }

}  // namespace

TEST(DynamoDBDynalite, ItemsRoundTripUnchanged) {
    // The shared peer holds other tests' tables, so the name has to be unique. Id128 gives 32 hex
    // digits without braces or dashes, and 12 of them after "orvel-" make a name of 18 characters.
    const QString table = QStringLiteral("orvel-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    Json create = Json::parse(R"({
        "AttributeDefinitions": [{"AttributeName": "pk", "AttributeType": "S"}],
        "KeySchema": [{"AttributeName": "pk", "KeyType": "HASH"}],
        "ProvisionedThroughput": {"ReadCapacityUnits": 5, "WriteCapacityUnits": 5}})");
    create["TableName"] = table.toStdString();
    // The table has to be active before the PutItem below, which DynamoDB refuses while a table is
    // still being created.
    const DynamoDBResult made = orveltest::createActiveTable(dynalite(), create);
    ASSERT_TRUE(made.ok()) << made.error.message.toStdString();
    EXPECT_EQ(made.value->value("TableDescription", Json::object()).value("TableName", ""), table.toStdString());

    // The values are ones a careless conversion would damage: a 38-digit number that no double can
    // hold, binary with a zero and an FF byte, a set that JSON knows just as an array, a null
    // inside nested maps, and text with quotes, a backslash, a newline and a character outside the
    // BMP.
    const DynamoItem item{
        {"pk", V::string("item-1")},
        {"big", V::number("12345678901234567890123456789012345678")},
        {"tags", V::stringSet({"a", "b", "c"})},
        {"blob", V::binary("AAEC/w==")},
        {"nested", V::map({{"list", V::list({V::number("1"), V::string("two"), V::boolean(true)})},
                           {"inner", V::map({{"deep", V::null()}})}})},
        {"nothing", V::null()},
        {"text", V::string(QString::fromUtf8("é 😀 \"q\" \\ \n"))},
    };
    const DynamoDBResult put =
        send("PutItem", Json{{"TableName", table.toStdString()}, {"Item", V::itemDynamoJSON(item)}});
    ASSERT_TRUE(put.ok()) << put.error.message.toStdString() << " " << put.error.hint.value_or("").toStdString();

    // A consistent read has to reflect the put that was just acknowledged; DynamoDB's default read
    // may lag behind it.
    const DynamoDBResult got = send("GetItem", Json{{"TableName", table.toStdString()},
                                                    {"Key", V::itemDynamoJSON({{"pk", V::string("item-1")}})},
                                                    {"ConsistentRead", true}});
    ASSERT_TRUE(got.ok()) << got.error.message.toStdString();
    // If the reply had no Item, the empty default would make the comparison below fail instead of
    // throwing.
    const DynamoItem back = V::itemFromDynamoJSON(got.value->value("Item", Json::object()));
    EXPECT_EQ(back, item);
    ASSERT_TRUE(back.count("big"));
    EXPECT_EQ(back.at("big").text(), "12345678901234567890123456789012345678");

    // A key that matches nothing is no error: the reply is a success without an Item member, and
    // callers have to look for that.
    const DynamoDBResult missing = send(
        "GetItem", Json{{"TableName", table.toStdString()}, {"Key", V::itemDynamoJSON({{"pk", V::string("none")}})}});
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing.value->contains("Item"));
}

TEST(DynamoDBDynalite, ServiceErrors) {
    const DynamoDBResult unknown = send("ExecuteStatement", Json{{"Statement", "SELECT * FROM \"abc\""}});
    EXPECT_FALSE(unknown.ok());
    // The reply carries a code and no message, so the code becomes the message and the hint stays
    // unset.
    EXPECT_EQ(unknown.error, (DynamoDBError{"UnknownOperationException", std::nullopt, 400}));

    const DynamoDBResult noTable = send("DescribeTable", Json{{"TableName", "no-such-table"}});
    EXPECT_FALSE(noTable.ok());
    EXPECT_EQ(noTable.error.message, "ResourceNotFoundException");
    // The hint is the peer's own wording, so the test asks that there is one and leaves its text
    // open.
    EXPECT_TRUE(noTable.error.hint && !noTable.error.hint->isEmpty());
    EXPECT_EQ(noTable.error.statusCode, 400);

    // DynamoDB table names have at least three characters, so "ab" is refused for its form before
    // any lookup of the table.
    const DynamoDBResult badName = send("DescribeTable", Json{{"TableName", "ab"}});
    EXPECT_FALSE(badName.ok());
    EXPECT_EQ(badName.error.message, "ValidationException");
    EXPECT_EQ(badName.error.statusCode, 400);
}

}  // namespace dynamo_dynalite_test

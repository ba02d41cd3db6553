// The DynamoDB operations against HttpStub, a scripted HTTP server standing in for the
// service: the exact request bodies, and the replies dynalite never gives (a RANGE key listed
// before the HASH key, keys without attribute types, no ScannedCount, PartiQL pages, a
// listing that never ends).

#include "dynamo/DynamoJSONReader.h"
#include "dynamo/DynamoOperations.h"
#include "support/Futures.h"
#include "support/HttpStub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace dynamo_operations_stub_test {

namespace {

using Json = nlohmann::ordered_json;
using V = DynamoValue;
using orveltest::HttpStub;
using orveltest::resultOf;

// Points the engine at the stub through its origin, so the stub has to stay alive for as long as
// the engine sends requests.
DynamoDBEngine engineFor(const HttpStub& stub) {
    return DynamoDBEngine(
        {QStringLiteral("AKIDEXAMPLE"), QStringLiteral("stub-secret"), QStringLiteral("us-east-1"), stub.origin()});
}

// ordered_json keeps its members in sequence and compares them in sequence, so a comparison with
// this result checks the order of the members as well as their values.
Json body(const HttpStub::Request& r) { return Json::parse(r.body.toStdString()); }

// A request without the header gives an empty array, which fails the comparison in the test
// instead of reading an empty optional.
QByteArray target(const HttpStub::Request& r) { return r.header("x-amz-target").value_or(QByteArray()); }

}  // namespace

// Each call is answered with an empty object, which the engine must accept as success. The ten
// calls and the ten entries of expected are matched by position, so a call added here needs its
// entry at the same place.
TEST(DynamoOperationsStub, RequestBodies) {
    HttpStub stub;
    stub.setDefault(HttpStub::reply(200, "{}"));
    const DynamoDBEngine engine = engineFor(stub);
    const DynamoItem key{{"pk", V::string("a")}, {"sk", V::number("1")}};
    // The quotation mark has to be escaped in the request body; pasted in raw, it would end the
    // JSON string early and the body would not parse.
    const QString table = QStringLiteral("we\"ird.table-1");

    // With a sort value, the condition names both keys: "#pk = :pv AND #sk = :sv".
    ASSERT_TRUE(
        resultOf(engine.query(table, "pk", V::string("a"), QStringLiteral("sk"), V::number("1"), std::nullopt, 25))
            .ok());
    // The sort key is named but has no value, so its clause and both its placeholders must be left
    // out. DynamoDB rejects a request that defines a placeholder its expressions do not use. This
    // call also covers the index name and the start key.
    ASSERT_TRUE(resultOf(engine.query(table, "pk", V::string("a"), QStringLiteral("sk"), std::nullopt,
                                      QStringLiteral("ix"), 10, key))
                    .ok());
    ASSERT_TRUE(resultOf(engine.updateAttribute(table, key, "pk", "n", V::boolean(true))).ok());
    // replaceItem and createItem both send PutItem with the same item and differ only in the
    // condition: attribute_exists for the first, attribute_not_exists for the second.
    ASSERT_TRUE(resultOf(engine.replaceItem(table, key, "pk")).ok());
    ASSERT_TRUE(resultOf(engine.createItem(table, key, "pk")).ok());
    ASSERT_TRUE(resultOf(engine.deleteItem(table, key)).ok());
    ASSERT_TRUE(resultOf(engine.getItem(table, key)).ok());
    ASSERT_TRUE(resultOf(engine.scan(table, 7)).ok());
    ASSERT_TRUE(resultOf(engine.scan(table, 7, key)).ok());
    ASSERT_TRUE(resultOf(engine.executeStatement(QStringLiteral("SELECT 1"), 5, QStringLiteral("tok"))).ok());

    // The key in DynamoDB's typed form, {"pk":{"S":"a"},"sk":{"N":"1"}}, in which a number travels
    // as a string.
    const Json typedKey = V::itemDynamoJSON(key);
    const std::string t = table.toStdString();
    const std::vector<std::pair<QByteArray, Json>> expected{
        {"Query",
         {{"TableName", t},
          {"KeyConditionExpression", "#pk = :pv AND #sk = :sv"},
          {"ExpressionAttributeNames", {{"#pk", "pk"}, {"#sk", "sk"}}},
          {"ExpressionAttributeValues", {{":pv", {{"S", "a"}}}, {":sv", {{"N", "1"}}}}},
          {"Limit", 25}}},
        {"Query",
         {{"TableName", t},
          {"KeyConditionExpression", "#pk = :pv"},
          {"ExpressionAttributeNames", {{"#pk", "pk"}}},
          {"ExpressionAttributeValues", {{":pv", {{"S", "a"}}}}},
          {"Limit", 10},
          {"IndexName", "ix"},
          {"ExclusiveStartKey", typedKey}}},
        {"UpdateItem",
         {{"TableName", t},
          {"Key", typedKey},
          {"UpdateExpression", "SET #target = :value"},
          {"ConditionExpression", "attribute_exists(#partition)"},
          {"ExpressionAttributeNames", {{"#target", "n"}, {"#partition", "pk"}}},
          {"ExpressionAttributeValues", {{":value", {{"BOOL", true}}}}}}},
        {"PutItem",
         {{"TableName", t},
          {"Item", typedKey},
          {"ConditionExpression", "attribute_exists(#partition)"},
          {"ExpressionAttributeNames", {{"#partition", "pk"}}}}},
        {"PutItem",
         {{"TableName", t},
          {"Item", typedKey},
          {"ConditionExpression", "attribute_not_exists(#partition)"},
          {"ExpressionAttributeNames", {{"#partition", "pk"}}}}},
        {"DeleteItem", {{"TableName", t}, {"Key", typedKey}}},
        {"GetItem", {{"TableName", t}, {"Key", typedKey}, {"ConsistentRead", true}}},
        {"Scan", {{"TableName", t}, {"Limit", 7}}},
        {"Scan", {{"TableName", t}, {"Limit", 7}, {"ExclusiveStartKey", typedKey}}},
        {"ExecuteStatement", {{"Statement", "SELECT 1"}, {"Limit", 5}, {"NextToken", "tok"}}},
    };
    const std::vector<HttpStub::Request> got = stub.requests();
    // Fatal, because the loop uses the index of got to read expected.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(target(got[i]), "DynamoDB_20120810." + expected[i].first) << i;
        EXPECT_EQ(body(got[i]), expected[i].second) << i << " " << got[i].body.toStdString();
    }
}

// The names are joined in the order of the replies, not sorted: b, a, then d, c, then e. The 7
// among the names is skipped, and a last name that is no string, here 5, ends the listing like a
// missing one.
TEST(DynamoOperationsStub, ListTablesFollowsPagesInReplyOrder) {
    HttpStub stub;
    stub.push(HttpStub::reply(200, R"({"TableNames":["b","a"],"LastEvaluatedTableName":"a"})"));
    stub.push(HttpStub::reply(200, R"({"TableNames":["d",7,"c"],"LastEvaluatedTableName":"c"})"));
    stub.push(HttpStub::reply(200, R"({"TableNames":["e"],"LastEvaluatedTableName":5})"));
    const DynamoOutcome<QStringList> listed = resultOf(engineFor(stub).listTables());
    ASSERT_TRUE(listed.ok()) << listed.error.message.toStdString();
    EXPECT_EQ(*listed.value, (QStringList{"b", "a", "d", "c", "e"}));
    const std::vector<HttpStub::Request> got = stub.requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(body(got[0]), Json::parse(R"({"Limit":100})"));
    EXPECT_EQ(body(got[1]), Json::parse(R"({"Limit":100,"ExclusiveStartTableName":"a"})"));
    EXPECT_EQ(body(got[2]), Json::parse(R"({"Limit":100,"ExclusiveStartTableName":"c"})"));
}

// A hostile endpoint's listing that never ends is cut off, not followed for ever.
TEST(DynamoOperationsStub, ListTablesThatNeverEndsFails) {
    const DynamoDBError endless{
        QStringLiteral("ListTables led back to a page it gave before, so the listing stopped there."), std::nullopt,
        std::nullopt};
    {
        HttpStub stub;
        // The first reply names x as the place to go on from, and the second, asked to start after
        // x, names x again. The repeat is noticed at that point, so exactly two requests are sent.
        stub.setDefault(HttpStub::reply(200, R"({"TableNames":["x"],"LastEvaluatedTableName":"x"})"));
        const DynamoOutcome<QStringList> listed = resultOf(engineFor(stub).listTables());
        EXPECT_FALSE(listed.ok());
        EXPECT_EQ(listed.error, endless);
        EXPECT_EQ(stub.requests().size(), 2u);
    }
}

// Replies a hostile endpoint may give: a listing that leads back to an earlier page, names past
// their bound, bodies cut short, nesting past the bound, keys twice and numbers of 38 and more
// digits. Each ends in an error the person sees, or reads exactly; none runs on for ever.
TEST(DynamoOperationsStub, HostileReplies) {
    // Forty digits are more than the 38 DynamoDB keeps and far more than a 64-bit integer can
    // hold, so only a reader that keeps the text can return them unchanged.
    const QByteArray forty(40, '7');
    const QByteArray wideName(1000, 'n');
    // One reply script and its expected end. The function receives the number of the request,
    // counted from 1, and the error is compared as the whole message.
    const struct Case {
        const char* name;
        std::function<std::optional<HttpStub::Action>(int page)> reply;
        bool listing;                  // ListTables, else Scan
        std::optional<QString> error;  // none: read
        int requests;                  // how many the engine sent (0: not checked)
    } cases[] = {
        {"a listing that comes back A, B, A",
         [](int page) {
             // Odd pages point to A and even ones to B, so the third reply names A for the second
             // time. A check against the previous name alone would miss this cycle.
             const char* next = page % 2 ? "A" : "B";
             return HttpStub::reply(200,
                                    QByteArray(R"({"TableNames":["t"],"LastEvaluatedTableName":")") + next + "\"}");
         },
         true, QStringLiteral("ListTables led back to a page it gave before, so the listing stopped there."), 3},
        {"names past their bound",
         [&](int page) {
             // Each page carries 100 distinct names of a little over 1,000 bytes, ending in 100 to
             // 199 on page 1 and 200 to 299 on page 2. The last name differs on each page as well,
             // so it is the size bound that ends the listing, not the check for repeated pages,
             // and long before the bound of 1,000 pages.
             QByteArray names;
             for (int i = 0; i < 100; ++i)
                 names += (i ? ",\"" : "\"") + wideName + QByteArray::number(page * 100 + i) + "\"";
             return HttpStub::reply(200, "{\"TableNames\":[" + names + "],\"LastEvaluatedTableName\":\"p" +
                                             QByteArray::number(page) + "\"}");
         },
         true, QStringLiteral("ListTables gave more table names than Orvel keeps (8 MiB)."), 79},
        {"a listing page cut short", [](int) { return HttpStub::reply(200, R"({"TableNames":["a","b")"); }, true,
         QStringLiteral("DynamoDB's reply could not be read"), 1},
        {"a page cut short", [](int) { return HttpStub::reply(200, R"({"Items":[{"pk":{"S":"a"}})"); }, false,
         QStringLiteral("DynamoDB's reply could not be read"), 1},
        {"a page whose connection closes early",
         [](int) { return HttpStub::cut(R"({"Items":[{"pk":{"S":"a"}}],"ScannedCount":1})", 10); }, false, std::nullopt,
         1},
        {"a page nested too deep",
         [](int) { return HttpStub::reply(200, "{\"Items\":" + QByteArray(200, '[') + QByteArray(200, ']') + "}"); },
         false, QStringLiteral("DynamoDB's reply could not be read"), 1},
        {"a page that is not JSON", [](int) { return HttpStub::reply(200, "<html>ok</html>"); }, false,
         QStringLiteral("DynamoDB's reply could not be read"), 1},
        {"numbers of forty digits",
         [&](int) {
             // The same forty digits are used as an attribute value, where they must survive
             // exactly, and as ScannedCount, where they fit no integer.
             return HttpStub::reply(200,
                                    "{\"Items\":[{\"pk\":{\"N\":\"" + forty + "\"}}],\"ScannedCount\":" + forty + "}");
         },
         false, std::nullopt, 1},
    };
    // Each case has its own stub and its own counter, so page numbers and request counts start
    // afresh. SCOPED_TRACE adds the name of the case to a failure, since all cases share the same
    // assertions.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpStub stub;
        std::atomic<int> page{0};
        stub.setResponder([&](const HttpStub::Request&) { return c.reply(++page); });
        const DynamoDBEngine engine = engineFor(stub);
        if (c.listing) {
            const DynamoOutcome<QStringList> listed = resultOf(engine.listTables());
            // Fatal on purpose: each listing case sets an error, which the next line reads without
            // testing for it.
            ASSERT_FALSE(listed.ok());
            EXPECT_EQ(listed.error.message, *c.error);
        } else {
            const DynamoOutcome<DynamoPage> read = resultOf(engine.scan(QStringLiteral("t"), 10));
            // This case is picked out by name because its empty error would otherwise mean a reply
            // that was read. What it expects is a transport error rather than a message. The name
            // is wrapped in std::string because == on two char pointers would compare addresses.
            if (std::string(c.name) == "a page whose connection closes early") {
                // The transport says what broke; it is never an empty page.
                EXPECT_FALSE(read.ok());
                EXPECT_TRUE(read.error.transport.has_value());
            } else if (c.error) {
                ASSERT_FALSE(read.ok());
                EXPECT_EQ(read.error.message, *c.error);
            } else {
                ASSERT_TRUE(read.ok()) << read.error.message.toStdString();
                ASSERT_EQ(read.value->items.size(), 1u);
                // The expected number is built from the text, so all forty digits must match; a
                // double would keep only about 17 of them.
                EXPECT_EQ(read.value->items[0].at("pk"), V::number(QString::fromLatin1(forty)));
                EXPECT_EQ(read.value->scanned, 1) << "a count no integer holds counts the rows";
            }
        }
        // The count also shows that a reply which cannot be read is not asked for again: those
        // cases expect a single request.
        if (c.requests) EXPECT_EQ(int(stub.requests().size()), c.requests);
    }
    // The strict reader of edited items refuses a key twice and keeps forty digits as typed.
    EXPECT_FALSE(DynamoJSONReader::read(R"({"pk": 1, "pk": 2})").ok());
    const DynamoValue::ParseResult digits = DynamoJSONReader::read("{\"n\": " + forty + "}");
    ASSERT_TRUE(digits.ok());
    EXPECT_EQ(*digits.value, V::map({{"n", V::number(QString::fromLatin1(forty))}}));
}

TEST(DynamoOperationsStub, DescriptionsOnlyTheStubGives) {
    HttpStub stub;
    // A reply that bends the usual shape in several ways: h is defined twice, one definition is a
    // bare number, RANGE comes before HASH, one key has an unknown type and another no name, one
    // global index has no name, and ItemCount is a string.
    stub.push(HttpStub::reply(200, R"({"Table":{
        "AttributeDefinitions":[{"AttributeName":"h","AttributeType":"S"},{"AttributeName":"h","AttributeType":"N"},7],
        "KeySchema":[{"AttributeName":"r","KeyType":"RANGE"},{"AttributeName":"h","KeyType":"HASH"},
                     {"AttributeName":"z","KeyType":"OTHER"},{"KeyType":"HASH"}],
        "LocalSecondaryIndexes":[{"IndexName":"a","KeySchema":[{"AttributeName":"h","KeyType":"HASH"}]}],
        "GlobalSecondaryIndexes":[{"IndexName":"c"},{"KeySchema":[]},{"IndexName":"b"}],
        "ItemCount":"12","TableSizeBytes":345,"TableStatus":"ACTIVE"}})"));
    // Table is present but is no object, which must end in the same error as having no table to
    // describe.
    stub.push(HttpStub::reply(200, R"({"Table":"no"})"));
    const DynamoDBEngine engine = engineFor(stub);
    const DynamoOutcome<DynamoTableInfo> d = resultOf(engine.describeTable(QStringLiteral("asked")));
    ASSERT_TRUE(d.ok()) << d.error.message.toStdString();
    using Role = DynamoKey::Role;
    // The reply has no TableName, so the name that was asked for is used.
    EXPECT_EQ(d.value->name, "asked");
    // The partition key comes first although the reply lists it second. Of the two definitions of
    // h the later one, N, wins, and r has no definition and therefore no type. The key of type
    // OTHER and the key without a name are dropped.
    EXPECT_EQ(d.value->keys, (std::vector<DynamoKey>{{"h", Role::partition, "N"}, {"r", Role::sort, std::nullopt}}));
    // Three of the four indexes remain, as the one without a name is dropped. The global ones
    // arrive as c, b and come out as b, c after the local a, and without a KeySchema their keys
    // are empty.
    ASSERT_EQ(d.value->indexes.size(), 3u);
    EXPECT_EQ(d.value->indexes[0], (DynamoIndex{"a", {{"h", Role::partition, "N"}}, false}));
    EXPECT_EQ(d.value->indexes[1], (DynamoIndex{"b", {}, true}));
    EXPECT_EQ(d.value->indexes[2], (DynamoIndex{"c", {}, true}));
    // "12" is a string, not a JSON number, so the count is unknown rather than 12 or 0.
    EXPECT_EQ(d.value->itemCount, std::nullopt);
    EXPECT_EQ(d.value->sizeBytes, 345);
    EXPECT_EQ(d.value->status, "ACTIVE");
    // An unknown index name and no index at all both fall back to the keys of the table.
    EXPECT_EQ(d.value->keysForIndex(QStringLiteral("nope")), d.value->keys);
    EXPECT_EQ(d.value->keysForIndex(std::nullopt), d.value->keys);
    EXPECT_EQ(d.value->keysForIndex(QStringLiteral("a")), d.value->indexes[0].keys);

    const DynamoOutcome<DynamoTableInfo> none = resultOf(engine.describeTable(QStringLiteral("asked")));
    EXPECT_FALSE(none.ok());
    EXPECT_EQ(none.error,
              (DynamoDBError{QStringLiteral("DescribeTable returned no table"), std::nullopt, std::nullopt}));
}

// The stub hands out the four replies in the order they were pushed, so the two scans and the two
// statements below must stay in this order.
TEST(DynamoOperationsStub, PagesOnlyTheStubGives) {
    HttpStub stub;
    // The 5 is not an item and is skipped, which leaves two. Without a ScannedCount the items are
    // counted, giving 2, and a LastEvaluatedKey that is an array is treated as no key.
    stub.push(HttpStub::reply(200, R"({"Items":[{"pk":{"S":"a"}},{"pk":{"S":"b"}},5],"LastEvaluatedKey":[1]})"));
    // One item with a ScannedCount of 9: the number in the reply takes precedence over the number
    // of rows.
    stub.push(HttpStub::reply(200, R"({"Items":[{"pk":{"S":"a"}}],"ScannedCount":9})"));
    stub.push(HttpStub::reply(200, R"({"Items":[{"pk":{"S":"a"}},{"pk":{"N":"2"}}],"NextToken":"next-1"})"));
    // A NextToken that is no string ends the paging, and a ScannedCount given as a string is
    // ignored in favour of the row count, here 0 and not 4.
    stub.push(HttpStub::reply(200, R"({"Items":[],"NextToken":3,"ScannedCount":"4"})"));
    const DynamoDBEngine engine = engineFor(stub);

    const DynamoOutcome<DynamoPage> counted = resultOf(engine.scan(QStringLiteral("t"), 10));
    ASSERT_TRUE(counted.ok());
    EXPECT_EQ(counted.value->items.size(), 2u);
    EXPECT_EQ(counted.value->scanned, 2);
    EXPECT_EQ(counted.value->lastKey, std::nullopt);
    const DynamoOutcome<DynamoPage> scanned = resultOf(engine.scan(QStringLiteral("t"), 10));
    ASSERT_TRUE(scanned.ok());
    EXPECT_EQ(scanned.value->scanned, 9);

    const DynamoOutcome<DynamoPage> first =
        resultOf(engine.executeStatement(QStringLiteral("SELECT * FROM \"t\""), 100));
    ASSERT_TRUE(first.ok()) << first.error.message.toStdString();
    EXPECT_EQ(first.value->items, (std::vector<DynamoItem>{{{"pk", V::string("a")}}, {{"pk", V::number("2")}}}));
    EXPECT_EQ(first.value->nextToken, "next-1");
    const DynamoOutcome<DynamoPage> last =
        resultOf(engine.executeStatement(QStringLiteral("SELECT * FROM \"t\""), 100));
    ASSERT_TRUE(last.ok());
    EXPECT_EQ(last.value->nextToken, std::nullopt);
    EXPECT_EQ(last.value->scanned, 0);

    const std::vector<HttpStub::Request> got = stub.requests();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(target(got[2]), "DynamoDB_20120810.ExecuteStatement");
    // No token was passed in, so the body must have no NextToken member at all.
    EXPECT_EQ(body(got[2]), (Json{{"Statement", "SELECT * FROM \"t\""}, {"Limit", 100}}));
}

// Columns come from the attributes the items have, whatever their value: a, b and c hold only
// nulls and still count. The key columns lead in the order of the table's keys, and the others
// follow sorted by name.
TEST(DynamoOperationsStub, AttributeColumns) {
    using Role = DynamoKey::Role;
    const DynamoTableInfo table{"t", {{"pk", Role::partition, "S"}, {"sk", Role::sort, "S"}}, {}, {}, {}, {}};
    const DynamoItem first{{"pk", V::string("1")}, {"b", V::null()}, {"a", V::null()}};
    const DynamoItem second{{"pk", V::string("2")}, {"sk", V::string("x")}, {"c", V::null()}};
    // sk comes second although only the second item has it; a, b and c are merged from both items.
    EXPECT_EQ(attributeColumns({first, second}, table), (QStringList{"pk", "sk", "a", "b", "c"}));
    // No item here has sk, so the column is left out even though the table declares it as a key.
    EXPECT_EQ(attributeColumns({first}, table), (QStringList{"pk", "a", "b"}));
    const DynamoItem noSort{{"pk", V::string("3")}, {"c", V::null()}};
    EXPECT_EQ(attributeColumns({first, noSort}, table), (QStringList{"pk", "a", "b", "c"}));
    // Without a table no attribute is known as a key, so pk and sk are sorted in among the others.
    EXPECT_EQ(attributeColumns({first, second}, std::nullopt), (QStringList{"a", "b", "c", "pk", "sk"}));
    // Without items there are no columns, not even those of the table's keys.
    EXPECT_EQ(attributeColumns({}, table), QStringList{});
}

}  // namespace dynamo_operations_stub_test

// The announcement of a saved DynamoDB item: it reaches the listeners as posted, and a tab's
// model takes it in only when it names the tab's own connection.

#include "DynamoTabSupport.h"

#include "dynamo/DynamoItemEvents.h"

namespace dynamo_item_events_test {

using namespace dynamotab;

namespace {

// Tables "tab" with two rows keyed pk (S) and sk (S).
std::optional<HttpStub::Action> service(const QString& op, const Json&) {
    // Wraps a JSON body as a reply with status 200, so each branch below only has to build its own
    // body.
    const auto json = [](const Json& body) { return HttpStub::reply(200, QByteArray::fromStdString(body.dump())); };
    if (op == QLatin1String("ListTables")) return json({{"TableNames", {"tab"}}});
    if (op == QLatin1String("DescribeTable"))
        return json({{"Table",
                      {{"TableName", "tab"},
                       {"KeySchema", Json::array({{{"AttributeName", "pk"}, {"KeyType", "HASH"}},
                                                  {{"AttributeName", "sk"}, {"KeyType", "RANGE"}}})}}}});
    // The reply carries no LastEvaluatedKey, which in DynamoDB marks a complete scan, so these two
    // rows are the whole table. Both have pk "a" and differ only in sk.
    if (op == QLatin1String("Scan"))
        return json(
            {{"Items", {{{"pk", {{"S", "a"}}}, {"sk", {{"S", "1"}}}}, {{"pk", {{"S", "a"}}}, {"sk", {{"S", "2"}}}}}}});
    return std::nullopt;
}

}  // namespace

using DynamoItemEventsTest = TabFixture;

TEST_F(DynamoItemEventsTest, ListenersGetTheAnnouncementAsPosted) {
    const QUuid id = QUuid::createUuid();
    const DynamoItem item{{"pk", V::string(QStringLiteral("a"))}};
    int heard = 0;
    QObject receiver;
    // The receiver is the connection's context object. The announcer is shared and outlives this
    // test, while the lambda refers to locals, so the connection has to end when the receiver is
    // destroyed.
    QObject::connect(
        &DynamoItemEvents::shared(), &DynamoItemEvents::itemDidChange, &receiver,
        [&](const std::optional<QUuid>& connection, const QString& table, const DynamoItem& got, bool created) {
            ++heard;
            EXPECT_EQ(connection, id);
            EXPECT_EQ(table, QStringLiteral("tab"));
            EXPECT_EQ(got, item);
            EXPECT_TRUE(created);
        });
    DynamoItemEvents::shared().post(id, QStringLiteral("tab"), item, true);
    // No event loop runs between the post and this check, so delivery has to happen inside post().
    // The count also proves that the expectations in the lambda ran exactly once.
    EXPECT_EQ(heard, 1);
}

TEST_F(DynamoItemEventsTest, OnlyAnAnnouncementNamingTheTabsConnectionChangesItsRows) {
    Proxy proxy(std::nullopt);
    proxy.setScript(service);
    // Its key (a, 2) is that of the second scanned row, and the extra note attribute makes the
    // replacement visible.
    const DynamoItem saved{{"pk", V::string(QStringLiteral("a"))},
                           {"sk", V::string(QStringLiteral("2"))},
                           {"note", V::string(QStringLiteral("saved"))}};
    // The key (b, 9) matches neither scanned row, so taking this item in has to add a third.
    const DynamoItem created{{"pk", V::string(QStringLiteral("b"))}, {"sk", V::string(QStringLiteral("9"))}};
    enum class Who { own, other, none, nullId };
    const struct {
        const char* what;
        Who who;
        bool created;
        int rows;      // rows afterwards
        bool changed;  // the rows differ from those read
    } cases[] = {
        {"own, saved", Who::own, false, 2, true},      {"own, created", Who::own, true, 3, true},
        {"other, saved", Who::other, false, 2, false}, {"other, created", Who::other, true, 2, false},
        {"none, created", Who::none, true, 2, false},  {"null id, created", Who::nullId, true, 2, false},
    };
    // Each case builds and loads a fresh model, so a row added or replaced in one case can't
    // affect the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = ready(proxy.endpoint());
        ASSERT_TRUE(finished(model->selectTable(QStringLiteral("tab"))));
        // This is a copy, taken before the announcement, so it still holds the rows as read when
        // they are compared below.
        const std::vector<DynamoItem> read = model->items();
        // Left empty for Who::none. Who::nullId instead gives an optional that does hold a value,
        // a null QUuid, and neither may match the tab's connection.
        std::optional<QUuid> named;
        if (c.who == Who::own) named = model->connection()->id();
        if (c.who == Who::other) named = QUuid::createUuid();
        if (c.who == Who::nullId) named = QUuid();
        const DynamoItem& item = c.created ? created : saved;
        EXPECT_EQ(DynamoItemEvents::applyTo(*model, named, QStringLiteral("tab"), item, c.created), c.who == Who::own);
        EXPECT_EQ(model->items().size(), std::size_t(c.rows));
        // The row count alone can't tell a replaced row from an ignored announcement: "own, saved"
        // and "other, saved" both end with 2 rows.
        EXPECT_EQ(model->items() != read, c.changed);
        if (c.changed) {
            // After a created item the model is inspecting something; after a saved one it isn't.
            // The created item is expected last, the saved one in its old place at index 1.
            EXPECT_EQ(model->inspecting().has_value(), c.created);
            EXPECT_EQ(c.created ? model->items().back() : model->items().at(1), item);
        }
    }
}

}  // namespace dynamo_item_events_test

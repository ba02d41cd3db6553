// The DynamoDB tab's status bar over a real model whose service is HttpStub (a scripted HTTP
// server): the count and its wording, the table's estimate, the next page and the end.

#include "../DynamoTabSupport.h"

#include "dynamo/ui/DynamoStatusBar.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace dynamo_status_bar_test {

using namespace dynamotab;

namespace {

HttpStub::Action json(const Json& body) { return HttpStub::reply(200, QByteArray::fromStdString(body.dump())); }

Json item(const char* pk) { return {{"pk", {{"S", pk}}}}; }

// "counted" knows its size, "plain" does not, "stale" counts fewer than it holds; a Scan gives one item per page, two pages in all.
std::optional<HttpStub::Action> service(const QString& op, const Json& body) {
    if (op == QLatin1String("ListTables")) return json({{"TableNames", {"counted", "plain", "stale"}}});
    if (op == QLatin1String("DescribeTable")) {
        Json table{{"TableName", body.value("TableName", "")},
                   {"KeySchema", Json::array({{{"AttributeName", "pk"}, {"KeyType", "HASH"}}})}};
        if (body.value("TableName", "") == "counted") table["ItemCount"] = 2;
        // The server's count lags: one item, where a scan reads two.
        if (body.value("TableName", "") == "stale") table["ItemCount"] = 1;
        return json({{"Table", table}});
    }
    if (op == QLatin1String("Scan")) {
        if (body.contains("ExclusiveStartKey")) return json({{"Items", {item("b")}}});
        return json({{"Items", {item("a")}}, {"LastEvaluatedKey", item("a")}});
    }
    if (op == QLatin1String("ExecuteStatement")) return json({{"Items", {item("x")}}});
    return std::nullopt;
}

}  // namespace

class DynamoStatusBarTest : public TabFixture {
protected:
    void SetUp() override {
        TabFixture::SetUp();
        proxy_.setScript(service);
    }
    Proxy proxy_{std::nullopt};
};

// An estimate below the items already read is not shown.
TEST_F(DynamoStatusBarTest, AnEstimateBelowWhatWasReadIsHidden) {
    auto model = ready(proxy_.endpoint());
    DynamoStatusBar bar(model.get());
    model->setPageSize(1);
    ASSERT_TRUE(finished(model->selectTable(QStringLiteral("stale"))));
    EXPECT_EQ(bar.countLabel()->text(), QStringLiteral("1 item read"));
    EXPECT_FALSE(bar.estimateLabel()->isHidden());
    bar.loadMoreButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->items().size() == 2 && !model->isLoading(); }, 60000));
    EXPECT_EQ(bar.countLabel()->text(), QStringLiteral("2 items read"));
    EXPECT_TRUE(bar.estimateLabel()->isHidden());
}

TEST_F(DynamoStatusBarTest, CountsTheItemsAndOffersTheNextPageUntilTheEnd) {
    auto model = ready(proxy_.endpoint());
    DynamoStatusBar bar(model.get());
    EXPECT_EQ(bar.countLabel()->text(), QStringLiteral("0 items read"));
    EXPECT_TRUE(bar.endLabel()->isHidden());
    EXPECT_TRUE(bar.loadMoreButton()->isHidden());
    EXPECT_TRUE(bar.columnsLabel()->isHidden());

    model->setPageSize(1);
    QFuture<void> selecting = model->selectTable(QStringLiteral("counted"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->isLoading(); }, 60000));
    EXPECT_FALSE(bar.progress()->isHidden());
    ASSERT_TRUE(finished(selecting));
    EXPECT_TRUE(bar.progress()->isHidden());
    EXPECT_EQ(bar.countLabel()->text(), QStringLiteral("1 item read"));
    EXPECT_FALSE(bar.estimateLabel()->isHidden());
    EXPECT_EQ(bar.estimateLabel()->text(),
              QStringLiteral("· about 2 in the table (the server\u2019s estimate, which may lag)"));
    EXPECT_FALSE(bar.columnsLabel()->isHidden());
    ASSERT_FALSE(bar.loadMoreButton()->isHidden());
    EXPECT_EQ(bar.loadMoreButton()->text(), QStringLiteral("Load 1 more"));
    EXPECT_EQ(bar.loadMoreButton()->toolTip(), QStringLiteral("Each page is a billed read of up to 1 items."));
    EXPECT_TRUE(bar.endLabel()->isHidden());

    bar.loadMoreButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->items().size() == 2 && !model->isLoading(); }, 60000));
    EXPECT_EQ(bar.countLabel()->text(), QStringLiteral("2 items read"));
    EXPECT_TRUE(bar.loadMoreButton()->isHidden());
    EXPECT_FALSE(bar.endLabel()->isHidden());

    // A statement's rows: its own wording, no estimate and no end.
    ASSERT_TRUE(finished(model->executeStatement(QStringLiteral("SELECT * FROM counted"))));
    EXPECT_EQ(bar.countLabel()->text(), QStringLiteral("1 item from the statement"));
    EXPECT_TRUE(bar.estimateLabel()->isHidden());
    EXPECT_TRUE(bar.endLabel()->isHidden());
    EXPECT_TRUE(bar.loadMoreButton()->isHidden());

    // A table of unknown size has no estimate.
    ASSERT_TRUE(finished(model->selectTable(QStringLiteral("plain"))));
    EXPECT_EQ(bar.countLabel()->text(), QStringLiteral("1 item read"));
    EXPECT_TRUE(bar.estimateLabel()->isHidden());
}

}  // namespace dynamo_status_bar_test

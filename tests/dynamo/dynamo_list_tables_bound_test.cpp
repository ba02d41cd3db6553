// A ListTables reply that always names a further page, against HttpStub (a scripted HTTP
// server): the listing stops after the page bound instead of following it for ever.

#include "dynamo/DynamoOperations.h"
#include "support/Futures.h"
#include "support/HttpStub.h"

#include <gtest/gtest.h>

#include <atomic>

namespace dynamo_list_tables_bound_test {

using orveltest::HttpStub;
using orveltest::resultOf;

TEST(DynamoListTablesBound, StopsAfterAThousandPages) {
    HttpStub stub;
    std::atomic<int> page{0};
    stub.setResponder([&page](const HttpStub::Request&) -> std::optional<HttpStub::Action> {
        const QByteArray name = "t" + QByteArray::number(++page);
        return HttpStub::reply(200, R"({"TableNames":[")" + name + R"("],"LastEvaluatedTableName":")" + name + "\"}");
    });
    const DynamoDBEngine engine(
        {QStringLiteral("AKIDEXAMPLE"), QStringLiteral("stub-secret"), QStringLiteral("us-east-1"), stub.origin()});
    const DynamoOutcome<QStringList> listed = resultOf(engine.listTables());
    EXPECT_FALSE(listed.ok());
    EXPECT_EQ(listed.error, (DynamoDBError{QStringLiteral("ListTables did not come to an end after 1,000 pages."),
                                           std::nullopt, std::nullopt}));
    EXPECT_EQ(page.load(), 1000);
}

}  // namespace dynamo_list_tables_bound_test

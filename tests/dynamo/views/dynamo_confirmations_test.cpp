// The DynamoDB tab's questions before it deletes an item or runs a writing statement, over a
// real model whose service is HttpStub (a scripted HTTP server).

#include "../DynamoTabSupport.h"

#include "dynamo/ui/DynamoConfirmations.h"

#include <QMessageBox>
#include <QPushButton>

#include <atomic>

namespace dynamo_confirmations_test {

using namespace dynamotab;

namespace {

HttpStub::Action json(const Json& body) { return HttpStub::reply(200, QByteArray::fromStdString(body.dump())); }

// The number is passed as text because typed JSON carries numbers as strings: item("a", "2") gives
// sk as {"N":"2"}.
Json item(const char* pk, const char* sk) { return {{"pk", {{"S", pk}}}, {"sk", {{"N", sk}}}}; }

// Table "T" keyed pk (S) and sk (N); its Scan lists (a,1) (a,2) (b,3), or, once turned,
// (a,2) (b,3) (a,1).
std::atomic<bool> turned{false};
// Answers by operation name alone and ignores the request body, so what was sent has to be checked
// through the proxy's records. An operation not named here gets no scripted answer.
std::optional<HttpStub::Action> service(const QString& op, const Json&) {
    if (op == QLatin1String("ListTables")) return json({{"TableNames", {"T"}}});
    if (op == QLatin1String("DescribeTable"))
        return json({{"Table",
                      {{"TableName", "T"},
                       {"KeySchema", Json::array({{{"AttributeName", "pk"}, {"KeyType", "HASH"}},
                                                  {{"AttributeName", "sk"}, {"KeyType", "RANGE"}}})}}}});
    // The flag is read at each Scan, so turning it changes the next read and not the rows already
    // loaded.
    if (op == QLatin1String("Scan"))
        return json({{"Items", turned ? Json::array({item("a", "2"), item("b", "3"), item("a", "1")})
                                      : Json::array({item("a", "1"), item("a", "2"), item("b", "3")})}});
    // Both writes succeed with an empty object and change nothing in the script: a Scan after a
    // delete would still list three items.
    if (op == QLatin1String("DeleteItem") || op == QLatin1String("ExecuteStatement")) return json(Json::object());
    return std::nullopt;
}

// Finds a button by its exact label. The result is null if no button has that text.
QPushButton* button(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

// The same item as item() describes, but as the values the model holds, for comparing with its
// rows.
DynamoItem key(const char* pk, const char* sk) {
    return {{"pk", V::string(QLatin1String(pk))}, {"sk", V::number(QLatin1String(sk))}};
}

}  // namespace

class DynamoConfirmationsTest : public TabFixture {
protected:
    // The flag is global and outlives a test, so it is reset before the first Scan. The script has
    // to be in place before the model connects, and every test then starts with table T selected
    // and its three rows loaded.
    void SetUp() override {
        TabFixture::SetUp();
        turned = false;
        proxy_.setScript(service);
        model_ = ready(proxy_.endpoint());
        ASSERT_TRUE(finished(model_->selectTable(QStringLiteral("T"))));
        ASSERT_EQ(model_->items().size(), 3u);
    }
    // Members are destroyed in reverse order, so the window and the model are gone before the
    // proxy the model talks to.
    Proxy proxy_{std::nullopt};
    std::unique_ptr<DynamoDBTabModel> model_;
    QWidget window_;
};

TEST_F(DynamoConfirmationsTest, TheDeleteQuestionNamesTheKeyAndCancelDeletesNothing) {
    // Row 1 is the second item, (a,2), which the text below has to name by both of its key
    // attributes.
    QPointer<QMessageBox> box = DynamoConfirmations::askToDelete(&window_, model_.get(), 1);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Delete this item?"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("pk a, sk 2 will be removed from T. This can't be undone."));
    // Cancel is the default, so pressing Enter on the question deletes nothing.
    EXPECT_EQ(box->defaultButton(), button(box, QStringLiteral("Cancel")));
    button(box, QStringLiteral("Cancel"))->click();
    // Lets anything the click has queued run first; otherwise a delete still waiting in the event
    // loop would escape the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(model_->items().size(), 3u);
    EXPECT_EQ(proxy_.count(QStringLiteral("DeleteItem")), 0);

    // With neither key attribute present there is nothing to name the item by, so a general phrase
    // takes its place.
    EXPECT_EQ(DynamoConfirmations::keyDescription(*model_, {{"other", V::null()}}), QStringLiteral("This item"));
    // Row 7 is past the three rows. A box still comes back, but without a question, and even its
    // delete button sends no request.
    QPointer<QMessageBox> gone = DynamoConfirmations::askToDelete(&window_, model_.get(), 7);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->text().isEmpty());
    button(gone, QStringLiteral("Delete Item"))->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(proxy_.count(QStringLiteral("DeleteItem")), 0);
}

// The rows change places while the question is open. Row 1 was (a,2) when asked and is (b,3) when
// answered, so a delete that went by row number would remove the wrong item.
TEST_F(DynamoConfirmationsTest, DeleteItemDeletesTheItemAskedAboutAfterTheRowsWereReadAgain) {
    QPointer<QMessageBox> box = DynamoConfirmations::askToDelete(&window_, model_.get(), 1);
    ASSERT_TRUE(box);
    turned = true;
    model_->setMode(DynamoDBTabModel::ReadMode::scan);
    ASSERT_TRUE(finished(model_->readFromStart()));
    // Makes sure the new order has really arrived before the answer is given.
    ASSERT_EQ(model_->items().at(0), key("a", "2"));
    button(box, QStringLiteral("Delete Item"))->click();
    // The request finishes after the click returns, hence the wait. The count can reach 2 only if
    // the model drops the row itself, as the scripted Scan keeps listing three.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->items().size() == 2; }, 60000));
    const std::vector<Json> sent = proxy_.bodies(QStringLiteral("DeleteItem"));
    ASSERT_EQ(sent.size(), 1u);
    // Both key attributes are sent, with the number as text.
    EXPECT_EQ(sent[0]["Key"], (Json{{"pk", {{"S", "a"}}}, {"sk", {{"N", "2"}}}}));
    EXPECT_EQ(model_->items(), (std::vector<DynamoItem>{key("b", "3"), key("a", "1")}));
}

TEST_F(DynamoConfirmationsTest, AWriteIsAskedAboutAndRunOnceOrNotAtAll) {
    const QString update = QStringLiteral("UPDATE T SET a = 1");
    // With no write pending there is nothing to ask, so no box is made.
    EXPECT_EQ(DynamoConfirmations::askToRunWrite(&window_, model_.get()), nullptr);
    for (const char* answer : {"Cancel", "Run UPDATE"}) {
        SCOPED_TRACE(answer);
        model_->setStatement(update);
        // Running a writing statement ends without executing it: the model holds it as the pending
        // write until the question is answered.
        ASSERT_TRUE(finished(model_->runStatement()));
        ASSERT_TRUE(model_->pendingWrite());
        QPointer<QMessageBox> box = DynamoConfirmations::askToRunWrite(&window_, model_.get());
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), QStringLiteral("Run this UPDATE?"));
        EXPECT_EQ(box->informativeText(),
                  QStringLiteral("This statement changes data in T and cannot be undone.\n\n") + update);
        EXPECT_EQ(box->defaultButton(), button(box, QStringLiteral("Cancel")));
        button(box, QLatin1String(answer))->click();
        // Either answer clears the pending write at once, before any reply from the service, so it
        // can't be run a second time.
        EXPECT_FALSE(model_->pendingWrite());
        // The confirmed statement may still be under way; the next round and the final count must
        // wait for it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->isQuerying(); }, 60000));
    }
    // Counted over both rounds: none for Cancel and one for Run UPDATE.
    EXPECT_EQ(proxy_.count(QStringLiteral("ExecuteStatement")), 1);
}

}  // namespace dynamo_confirmations_test

// The DynamoDB tab's inspector over a real model whose service is HttpStub (a scripted HTTP
// server): the order of the attributes, the key badges, which values open apart, and the
// requests to open the item or an attribute.

#include "../DynamoTabSupport.h"

#include "dynamo/ui/DynamoInspector.h"

#include <QToolButton>

namespace dynamo_inspector_test {

using namespace dynamotab;

namespace {

HttpStub::Action json(const Json& body) { return HttpStub::reply(200, QByteArray::fromStdString(body.dump())); }

// Table "t" keyed pk (S) and sk (S); its one row carries b (200 characters) and c (201).
std::optional<HttpStub::Action> service(const QString& op, const Json&) {
    if (op == QLatin1String("ListTables")) return json({{"TableNames", {"t"}}});
    if (op == QLatin1String("DescribeTable"))
        return json({{"Table",
                      {{"TableName", "t"},
                       {"KeySchema", Json::array({{{"AttributeName", "pk"}, {"KeyType", "HASH"}},
                                                  {{"AttributeName", "sk"}, {"KeyType", "RANGE"}}})}}}});
    // b and c sit on either side of the size limit for opening apart: at 200 characters b gets no
    // open button, at 201 c does.
    if (op == QLatin1String("Scan"))
        return json({{"Items",
                      {{{"c", {{"S", std::string(201, 'c')}}},
                        {"pk", {{"S", "p"}}},
                        {"sk", {{"S", "s"}}},
                        {"b", {{"S", std::string(200, 'b')}}}}}}});
    return std::nullopt;
}

}  // namespace

TEST(DynamoInspectorOrder, ColumnsTheItemCarriesThenTheRestInCodePointOrder) {
    const DynamoItem item{
        {"pk", V::null()}, {"x", V::null()}, {"Zed", V::null()}, {"alpha", V::null()}, {QStringLiteral("ä"), V::null()},
        {"b", V::null()}};
    // "sk" is a column the item lacks, so it is dropped, and b keeps its column place ahead of the
    // rest. The others compare by code point, not by locale or ignoring case: Z (U+005A), a
    // (U+0061), x (U+0078), ä (U+00E4).
    EXPECT_EQ(DynamoInspector::attributeNames({"pk", "sk", "b"}, item),
              (QStringList{"pk", "b", "Zed", "alpha", "x", QStringLiteral("ä")}));
    EXPECT_TRUE(DynamoInspector::attributeNames({"pk"}, {}).isEmpty());
}

class DynamoInspectorTest : public TabFixture {
protected:
    void SetUp() override {
        TabFixture::SetUp();
        // The script has to be in place before a test calls ready() on this proxy's endpoint,
        // since the model's requests are answered from it.
        proxy_.setScript(service);
    }
    Proxy proxy_{std::nullopt};
};

TEST_F(DynamoInspectorTest, ShowsTheInspectedItemAndAsksToOpenItOrItsLargeValues) {
    auto model = ready(proxy_.endpoint());
    ASSERT_TRUE(finished(model->selectTable(QStringLiteral("t"))));
    ASSERT_EQ(model->columns(), (QStringList{"pk", "sk", "b", "c"}));
    // The inspector takes a raw pointer to the model, so it is declared after the model and
    // destroyed before it.
    DynamoInspector inspector(model.get());
    EXPECT_TRUE(inspector.shownNames().isEmpty());

    // A copy of the scanned row. The two attributes added below are therefore in no column of the
    // model, which puts them after c, with "Extra" (U+0045) ahead of "m" (U+006D).
    DynamoItem item = model->items().at(0);
    item.insert_or_assign(QStringLiteral("m"), V::map({}));
    item.insert_or_assign(QStringLiteral("Extra"), V::number(QStringLiteral("1")));
    model->setInspecting(item);
    EXPECT_EQ(inspector.shownNames(), (QStringList{"pk", "sk", "b", "c", "Extra", "m"}));
    const struct {
        const char* name;
        const char* badge;
        bool opens;
    } rows[] = {{"pk", "PK", false}, {"sk", "SK", false},  {"b", "", false},
                {"c", "", true},     {"Extra", "", false}, {"m", "", true}};
    // m opens although its map is empty, so for a map the type decides and not the size.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(inspector.badge(QLatin1String(r.name)), QLatin1String(r.badge));
        EXPECT_EQ(inspector.openButton(QLatin1String(r.name)) != nullptr, r.opens);
    }
    EXPECT_EQ(inspector.openButton(QStringLiteral("m"))->toolTip(), QStringLiteral("Open m as JSON in a new tab"));

    // Both signals append to one list, the whole item with an empty name, so a single comparison
    // checks their order, their number and their arguments.
    std::vector<std::pair<DynamoItem, QString>> asked;
    QObject::connect(&inspector, &DynamoInspector::openItemRequested,
                     [&](const DynamoItem& i) { asked.emplace_back(i, QString()); });
    QObject::connect(&inspector, &DynamoInspector::openAttributeRequested,
                     [&](const DynamoItem& i, const QString& name) { asked.emplace_back(i, name); });
    inspector.wholeItemButton()->click();
    inspector.openButton(QStringLiteral("c"))->click();
    // An attribute request carries the full inspected item too, including the attributes added
    // above.
    EXPECT_EQ(asked, (std::vector<std::pair<DynamoItem, QString>>{{item, QString()}, {item, QStringLiteral("c")}}));

    // Closing clears the model's inspected item, and the inspector's names empty with it.
    inspector.closeButton()->click();
    EXPECT_FALSE(model->inspecting());
    EXPECT_TRUE(inspector.shownNames().isEmpty());
}

}  // namespace dynamo_inspector_test

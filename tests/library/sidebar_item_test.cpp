/*
 * Pins down how a SidebarItem is written as JSON, read back, compared and hashed. The JSON is an
 * object whose one known key names the case, with a payload under "_0" or an empty object when the
 * case carries none. The first test goes from item to text and back, the second feeds the reader
 * extras and malformed input, and the last checks that case and payload both count towards
 * identity.
 */
#include "library/records/SidebarItem.h"

#include <gtest/gtest.h>

#include <QSet>

#include <unordered_set>

namespace sidebar_item_test {

namespace {
const QUuid kId = QUuid::fromString(QStringLiteral("7b2e4c1a-90f3-4d2e-8a61-0c5d9e3f1b27"));
// The same UUID as kId in upper case, the form the writer must produce.
const char* kIdText = "7B2E4C1A-90F3-4D2E-8A61-0C5D9E3F1B27";
}  // namespace

TEST(SidebarItem, RoundTripsEveryCase) {
    const QList<std::pair<SidebarItem, QByteArray>> rows = {
        {SidebarItem::workspace(kId), QByteArray(R"({"workspace":{"_0":")") + kIdText + R"("}})"},
        {SidebarItem::library(LibraryFilter::recent), R"({"library":{"_0":"recent"}})"},
        {SidebarItem::library(LibraryFilter::fileServers), R"({"library":{"_0":"fileServers"}})"},
        {SidebarItem::accounts(), R"({"accounts":{}})"},
        {SidebarItem::tunnels(), R"({"tunnels":{}})"},
        {SidebarItem::secrets(), R"({"secrets":{}})"},
        {SidebarItem::automationLog(), R"({"automationLog":{}})"},
        {SidebarItem::automationRequests(), R"({"automationRequests":{}})"},
        {SidebarItem::favorite(kId), QByteArray(R"({"favorite":{"_0":")") + kIdText + R"("}})"},
        {SidebarItem::tag(kId), QByteArray(R"({"tag":{"_0":")") + kIdText + R"("}})"},
    };
    for (const auto& [item, text] : rows) {
        SCOPED_TRACE(text.toStdString());
        // Compared byte for byte, so added whitespace or a lower-case UUID would fail here even
        // though the JSON meant the same.
        EXPECT_EQ(item.toJsonText(), text);
        QString error;
        const auto back = SidebarItem::fromJsonText(text, &error);
        ASSERT_TRUE(back) << error.toStdString();
        EXPECT_EQ(*back, item);
        EXPECT_EQ(back->toJsonText(), text);
    }
}

TEST(SidebarItem, ReadingIsTolerantOfExtrasButStrictOnTheCase) {
    QString error;
    auto item = SidebarItem::fromJsonText(R"({"accounts":{},"x":1})", &error);
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, SidebarItem::accounts());
    item = SidebarItem::fromJsonText(R"({"library":{"_0":"all","_1":2}})");
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, SidebarItem::library(LibraryFilter::all));
    // Lower-case UUID text is read; writing gives upper case.
    item = SidebarItem::fromJsonText(R"({"tag":{"_0":"7b2e4c1a-90f3-4d2e-8a61-0c5d9e3f1b27"}})");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->id(), kId);

    // Only known, exactly spelled case names count as keys: the first text has two, the other
    // three have none. That is why "accounts" beside "x" passes above while "x" alone fails.
    for (const char* text : {R"({"accounts":{},"tunnels":{}})", R"({})", R"({"x":{}})", R"({"Accounts":{}})"}) {
        error.clear();
        EXPECT_FALSE(SidebarItem::fromJsonText(text, &error)) << text;
        EXPECT_EQ(error, "Invalid number of keys found, expected one.") << text;
    }
    // Here the payload or the JSON itself is wrong, and only some error text is required.
    // QUuid::fromString accepts braces, so the braced UUID shows that the reader must be stricter
    // than that call.
    for (const char* text :
         {R"({"library":{"_0":"Recent"}})", R"({"library":{}})", R"({"library":{"_0":3}})",
          R"({"workspace":{"_0":"not-a-uuid"}})", R"({"workspace":{"_0":"{7b2e4c1a-90f3-4d2e-8a61-0c5d9e3f1b27}"}})",
          R"({"favorite":{}})", R"({"accounts":[]})", R"({"accounts":null})", R"([])", R"("accounts")", "", "{"}) {
        // Cleared each round so that a message left by the previous text cannot satisfy the check.
        error.clear();
        EXPECT_FALSE(SidebarItem::fromJsonText(text, &error)) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
    }
}

TEST(SidebarItem, EqualityAndHashingByCaseAndValue) {
    const QUuid other = QUuid::createUuid();
    EXPECT_NE(SidebarItem::workspace(kId), SidebarItem::favorite(kId));
    EXPECT_NE(SidebarItem::workspace(kId), SidebarItem::workspace(other));
    EXPECT_EQ(SidebarItem::library(LibraryFilter::all), SidebarItem::library(LibraryFilter::all));
    EXPECT_NE(SidebarItem::library(LibraryFilter::all), SidebarItem::library(LibraryFilter::recent));
    // Six entries with workspace and accounts given twice leave four; the three items sharing kId
    // stay apart by case.
    QSet<SidebarItem> set{SidebarItem::workspace(kId), SidebarItem::favorite(kId), SidebarItem::tag(kId),
                          SidebarItem::workspace(kId), SidebarItem::accounts(),    SidebarItem::accounts()};
    EXPECT_EQ(set.size(), 4);
    EXPECT_TRUE(set.contains(SidebarItem::favorite(kId)));
    // Instantiating this set also needs a std::hash for SidebarItem, apart from the qHash lookup
    // QSet uses.
    std::unordered_set<SidebarItem> stdSet{SidebarItem::workspace(kId), SidebarItem::favorite(kId)};
    EXPECT_EQ(stdSet.size(), 2u);
}

}  // namespace sidebar_item_test

// Which tabs the bar shows, which overflow and how wide they are, for the widths and tab counts
// the bar meets; pure arithmetic, no widgets.

#include "shell/TabLayout.h"

#include <gtest/gtest.h>

#include <QList>
#include <QUuid>

#include <optional>

namespace tab_layout_test {

namespace {

QList<QUuid> makeTabs(int n) {
    QList<QUuid> ids;
    for (int i = 0; i < n; ++i) ids.append(QUuid::createUuid());
    return ids;
}

// 1-based positions of ids within tabs.
QList<int> positions(const QList<QUuid>& tabs, const QList<QUuid>& ids) {
    QList<int> at;
    for (const QUuid& id : ids) at.append(int(tabs.indexOf(id)) + 1);
    return at;
}

struct LayoutCase {
    double width;
    int tabs;
    // 1-based; 0 is Home.
    int active;
    QList<int> visible;
    QList<int> overflow;
    double tabWidth;
    double labelWidth;
};

}  // namespace

TEST(TabLayout, ReproducesTheTableWithTheWideLeadingPad) {
    const QList<LayoutCase> cases = {
        {1000, 0, 0, {}, {}, 240, 218},
        {1000, 4, 0, {1, 2, 3, 4}, {}, 195.5, 173.5},
        {1000, 2, 0, {1, 2}, {}, 240, 218},
        {1000, 6, 0, {1, 2, 3, 4}, {5, 6}, 186, 164},
        {1000, 6, 6, {1, 2, 3, 6}, {4, 5}, 186, 164},
        {300, 1, 0, {1}, {}, 56, 34},
        {100, 1, 0, {1}, {}, -42, 0},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "W " << c.width << ", " << c.tabs << " tabs, active " << c.active);
        const QList<QUuid> tabs = makeTabs(c.tabs);
        const std::optional<QUuid> active = c.active ? std::optional<QUuid>(tabs[c.active - 1]) : std::nullopt;
        const TabLayout::Result r = TabLayout::layoutTabs(c.width, tabs, active, 80, TabLayout::macLeadingPad);
        EXPECT_EQ(positions(tabs, r.visible), c.visible);
        EXPECT_EQ(positions(tabs, r.overflow), c.overflow);
        EXPECT_DOUBLE_EQ(r.tabWidth, c.tabWidth);
        EXPECT_DOUBLE_EQ(TabLayout::labelWidth(r.tabWidth), c.labelWidth);
    }
}

TEST(TabLayout, TheRoomLeftForTabsFollowsThePadAndTheMeasuredHomeTab) {
    EXPECT_DOUBLE_EQ(TabLayout::available(1000, 80, TabLayout::macLeadingPad), 798);
    EXPECT_DOUBLE_EQ(TabLayout::available(1000, 80, TabLayout::leadingPad), 868);
    EXPECT_DOUBLE_EQ(TabLayout::available(1000, 80), 868);
    EXPECT_DOUBLE_EQ(TabLayout::available(100, 80), 0);
    // A wider Home tab leaves less: five tabs fit beside an 80-wide one and overflow beside a
    // 160-wide one.
    const QList<QUuid> tabs = makeTabs(5);
    EXPECT_TRUE(TabLayout::layoutTabs(1000, tabs, std::nullopt, 80).overflow.isEmpty());
    EXPECT_EQ(TabLayout::layoutTabs(1000, tabs, std::nullopt, 160).overflow.size(), 1);
}

TEST(TabLayout, AnActiveIdThatIsNoOpenTabReplacesNothing) {
    const QList<QUuid> tabs = makeTabs(6);
    const TabLayout::Result r = TabLayout::layoutTabs(1000, tabs, QUuid::createUuid(), 80, TabLayout::macLeadingPad);
    EXPECT_EQ(positions(tabs, r.visible), (QList<int>{1, 2, 3, 4}));
    // The active tab already in view stays where it is.
    const TabLayout::Result second = TabLayout::layoutTabs(1000, tabs, tabs[1], 80, TabLayout::macLeadingPad);
    EXPECT_EQ(positions(tabs, second.visible), (QList<int>{1, 2, 3, 4}));
}

}  // namespace tab_layout_test

// The connection tab bar as a person meets it, offscreen: the Home tab's badge and tooltips,
// the overflow menu, selecting on press (and saving only a change), the close button of an
// unselected tab, and the tabs' tooltips.

#include "uistate_support.h"

#include "automation/approvals/AutomationRequestCenter.h"
#include "automation/approvals/RequestApprovals.h"
#include "automation/approvals/TrustRequestCenter.h"
#include "shell/TabLayout.h"
#include "shell/UIState.h"
#include "window/ConnectionTabBar.h"
#include "window/ConnectionTabLabel.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <functional>

namespace tab_bar_test {

using namespace uistatetest;

namespace {

// Runs the event loop while it polls, so layout and paint work the bar has queued can happen. It
// returns as soon as the condition holds, and false once ms have passed without it.
bool waitFor(const std::function<bool()>& condition, int ms = 10000) { return QTest::qWaitFor(condition, ms); }

// Each call makes fresh ids, so repeated calls file separate requests even for the same requester.
// Keep the returned id when the test has to remove that one request later.
TrustRequestCenter::Request trustRequest(const QString& requester) {
    TrustRequestCenter::Request r;
    r.id = QUuid::createUuid();
    r.connectionID = QUuid::createUuid();
    r.connectionName = QStringLiteral("db");
    r.challenge.host = QStringLiteral("db.example");
    r.challenge.kind = TrustSubject::sshHostKey;
    r.requester = requester;
    return r;
}

// The request centers and the stored session are shared by the whole process, so the fixture
// clears them around each test. What one test files or saves would otherwise show up in the next
// one's badge or session checks.
class TabBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        forgetStoredSession();
        team = library.workspace(QStringLiteral("Team"));
        // An index in tabs is one less than the number in the name: tabs[4] is "conn 5". Odd
        // numbers get the Team workspace and even ones get none, which the menu and tooltip tests
        // rely on.
        for (int i = 1; i <= 6; ++i)
            tabs.append(library.openable(QStringLiteral("conn %1").arg(i), i % 2 ? team : nullptr));
    }
    void TearDown() override {
        // Walks a copy of the pending list, because removeRequest changes the center's list during
        // the loop.
        for (const auto& r : QList(TrustRequestCenter::shared().pending()))
            TrustRequestCenter::shared().removeRequest(r.id);
        AutomationRequestCenter::shared().setRequests({});
        forgetStoredSession();
    }

    // Opens the first n tabs, Home in front, and shows the bar at a width.
    void showBar(int n, int width) {
        // The open tabs are set before the bar is built, so its first layout already has them. The
        // active connection is not touched here, so a test can choose one beforehand.
        ui.setOpenConnections(tabs.mid(0, n));
        bar = std::make_unique<ConnectionTabBar>(ui);
        bar->resize(width, ConnectionTabBar::barHeight);
        bar->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
        // widthFor computes from homeTabWidth(), so the helper waits until that figure agrees with
        // the laid-out Home tab. A width worked out earlier could put a different number of tabs
        // in view.
        ASSERT_TRUE(
            waitFor([&] { return bar->homeTab()->width() > 0 && bar->homeTabWidth() == bar->homeTab()->width(); }));
    }
    // A bar width that leaves R for the tabs beside the menu.
    int widthFor(double R) const { return int(R + 38 + bar->homeTabWidth() + 52); }

    // Declaration order matters: shutdowns must exist before ui, whose initializer uses it.
    // Destruction runs the other way, so the bar goes before the ui it was built on, and the ui
    // before the library that supplied its connections.
    LibraryObjects library;
    Workspace* team = nullptr;
    QList<Connection*> tabs;
    ShutdownLog shutdowns = std::make_shared<QStringList>();
    UIState ui{recordingFactories(shutdowns)};
    std::unique_ptr<ConnectionTabBar> bar;
};

}  // namespace

TEST_F(TabBarTest, TheHomeTabShowsThePendingCountInItsBadgeTooltipAndAccessibleName) {
    showBar(0, 800);
    struct Case {
        int count;
        QString tooltip;
        QString accessible;
    };
    // Counts must rise from case to case, because requests are only added between them. The
    // accessible name for 0 is left empty and is not checked, since the badge is hidden then.
    const QList<Case> cases = {
        {0, QStringLiteral("Home"), QString()},
        {1, QStringLiteral("Home. 1 automation request is waiting: see Automation Requests in the sidebar."),
         QStringLiteral("1 automation request waiting")},
        {3, QStringLiteral("Home. 3 automation requests are waiting: see Automation Requests in the sidebar."),
         QStringLiteral("3 automation requests waiting")},
        {250, QStringLiteral("Home. 250 automation requests are waiting: see Automation Requests in the sidebar."),
         QStringLiteral("250 automation requests waiting")},
    };
    int filed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // Files only the difference from the case before: 0, then 1, then 2, then 247 more to
        // reach 250.
        while (filed < c.count) {
            TrustRequestCenter::shared().append(trustRequest(QStringLiteral("agent")));
            ++filed;
        }
        // Count, tooltip and badge are read straight after the append, with no wait, so the bar
        // has to update them within that call. Only the badge's width, which depends on layout, is
        // polled.
        EXPECT_EQ(ConnectionTabBar::pendingCount(), c.count);
        EXPECT_EQ(bar->homeTab()->toolTip(), c.tooltip);
        EXPECT_EQ(bar->homeBadge()->isVisible(), c.count > 0);
        if (c.count > 0) {
            EXPECT_EQ(bar->homeBadge()->text(), QString::number(c.count));
            EXPECT_EQ(bar->homeBadge()->accessibleName(), c.accessible);
            // No cap: the whole number fits in the capsule.
            EXPECT_TRUE(waitFor([&] {
                return bar->homeBadge()->width() >=
                       bar->homeBadge()->fontMetrics().horizontalAdvance(QString::number(c.count));
            }));
        }
    }
    // Answered requests take the badge away again.
    for (const auto& r : QList(TrustRequestCenter::shared().pending()))
        TrustRequestCenter::shared().removeRequest(r.id);
    EXPECT_FALSE(bar->homeBadge()->isVisible());
    EXPECT_EQ(bar->homeTab()->toolTip(), QStringLiteral("Home"));
}

// Approval requests wait beside trust requests: the badge counts both, and answering or
// withdrawing each takes one off until the badge goes.
TEST_F(TabBarTest, ApprovalAndTrustRequestsShareTheHomeBadge) {
    showBar(0, 800);
    AutomationRequestCenter& approvals = AutomationRequestCenter::shared();
    QList<AutomationRequestCenter::Request> filed;
    for (const char* subject : {"a", "b"}) {
        AutomationRequestCenter::Request r;
        r.id = QUuid::createUuid();
        r.kind = AutomationRequestCenter::Kind::deleteNote;
        r.subject = QLatin1String(subject);
        r.requester = QStringLiteral("agent");
        r.at = QDateTime::currentDateTimeUtc();
        filed << r;
    }
    // setRequests replaces the whole approval list in one call, while trust requests are appended
    // singly. Two approvals and one trust request make the 3 expected below.
    approvals.setRequests(filed);
    const auto trust = trustRequest(QStringLiteral("agent"));
    TrustRequestCenter::shared().append(trust);
    EXPECT_EQ(bar->homeBadge()->text(), QStringLiteral("3"));
    // Declining goes through RequestApprovals and withdrawing through the center itself, so both
    // ways of ending an approval must reach the badge: 3 to 2, then 2 to 1. The 1 left over is the
    // trust request.
    ASSERT_TRUE(RequestApprovals::decline(approvals, filed.at(0).id, nullptr));
    EXPECT_EQ(bar->homeBadge()->text(), QStringLiteral("2"));
    ASSERT_TRUE(approvals.cancel(filed.at(1).id));
    EXPECT_EQ(bar->homeBadge()->text(), QStringLiteral("1"));
    EXPECT_TRUE(bar->homeBadge()->isVisible());
    TrustRequestCenter::shared().removeRequest(trust.id);
    EXPECT_FALSE(bar->homeBadge()->isVisible());
    EXPECT_EQ(bar->homeTab()->toolTip(), QStringLiteral("Home"));
}

TEST_F(TabBarTest, TabsThatDoNotFitGoToTheOverflowMenuAndPickingOneBringsItIn) {
    showBar(6, 800);
    // With a Home tab 80 wide this is 700 + 38 + 80 + 52 = 870. Four tabs get 175 each out of the
    // 700, gaps included; five would get 140, which is too narrow, so two of the six overflow.
    bar->resize(widthFor(700), ConnectionTabBar::barHeight);
    ASSERT_TRUE(waitFor([&] { return bar->tabLayout().overflow.size() == 2; }));
    QToolButton* more = bar->overflowButton();
    ASSERT_TRUE(more);
    EXPECT_EQ(more->toolTip(), QStringLiteral("2 more open tabs"));
    EXPECT_EQ(more->text(), QStringLiteral("2"));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(bar->tab(tabs[i]->id())) << i;
    EXPECT_FALSE(bar->tab(tabs[4]->id()));

    QMenu* menu = bar->overflowMenu();
    ASSERT_TRUE(menu);
    const QList<QAction*> items = menu->actions();
    // Three entries for two hidden tabs: the first is a separator whose text serves as the
    // heading, so the tabs start at index 1.
    ASSERT_EQ(items.size(), 3);
    EXPECT_TRUE(items[0]->isSeparator());
    EXPECT_EQ(items[0]->text(), QStringLiteral("Not shown in the tab bar"));
    // conn 5 belongs to the workspace, conn 6 to none.
    EXPECT_EQ(items[1]->text(), QStringLiteral("conn 5\tTeam"));
    // In a QMenu the text after a tab character is drawn in the shortcut column. The workspace is
    // also kept alone in a property, which is empty for a connection without one.
    EXPECT_EQ(items[1]->property("secondaryText").toString(), QStringLiteral("Team"));
    EXPECT_EQ(items[2]->text(), QStringLiteral("conn 6"));
    EXPECT_EQ(items[2]->property("secondaryText").toString(), QString());

    // The selection and the stored session change during the trigger, but the bar lays itself out
    // later, hence the wait before its tabs are checked.
    items[2]->trigger();
    EXPECT_EQ(ui.activeConnectionID(), tabs[5]->id());
    ASSERT_TRUE(storedSession());
    EXPECT_EQ(storedSession()->activeConnectionID, tabs[5]->id());
    // It takes the last visible slot; the fourth goes to the menu.
    ASSERT_TRUE(waitFor([&] { return bar->tab(tabs[5]->id()) != nullptr; }));
    EXPECT_FALSE(bar->tab(tabs[3]->id()));
    // The overflow keeps the order of the open tabs, so conn 4 comes before conn 5 although it was
    // pushed out later.
    EXPECT_EQ(bar->tabLayout().overflow, (QList<QUuid>{tabs[3]->id(), tabs[4]->id()}));
    // Tabs are never reordered.
    EXPECT_EQ(ui.openConnections(), tabs);

    // 850 gives five tabs 170 each. Without the menu, six would share 888, or 148 each, which is
    // still too narrow, so one stays hidden.
    bar->resize(widthFor(850), ConnectionTabBar::barHeight);
    ASSERT_TRUE(waitFor([&] { return bar->tabLayout().overflow.size() == 1; }));
    EXPECT_EQ(bar->overflowButton()->toolTip(), QStringLiteral("1 more open tab"));
    // Six tabs at their widest need 6 × 244 = 1464 with gaps, well within 2000. They stop at 240
    // instead of filling the bar, and the menu button is gone, not merely hidden.
    bar->resize(2000, ConnectionTabBar::barHeight);
    ASSERT_TRUE(waitFor([&] { return bar->overflowButton() == nullptr; }));
    for (Connection* c : tabs) EXPECT_EQ(bar->tab(c->id())->width(), 240);
}

TEST_F(TabBarTest, APressSelectsAndSavesWhileAPressOnTheTabInFrontSavesNothing) {
    showBar(3, 1200);
    TabChrome* second = bar->tab(tabs[1]->id());
    ASSERT_TRUE(second);
    // Selected on the press, before any release.
    QTest::mousePress(second, Qt::LeftButton, {}, QPoint(5, second->height() / 2));
    EXPECT_EQ(ui.activeConnectionID(), tabs[1]->id());
    ASSERT_TRUE(storedSession());
    EXPECT_EQ(storedSession()->activeConnectionID, tabs[1]->id());
    QTest::mouseRelease(second, Qt::LeftButton, {}, QPoint(5, second->height() / 2));
    // Looks the tab up again on each poll, so the check does not depend on the same widget
    // surviving the change of selection.
    ASSERT_TRUE(waitFor([&] { return bar->tab(tabs[1]->id()) && bar->tab(tabs[1]->id())->selected(); }));
    EXPECT_FALSE(bar->homeTab()->selected());

    // Clearing the stored session first makes any save visible: if the click wrote one, even with
    // the same selection, storedSession() would no longer be empty.
    forgetStoredSession();
    QTest::mouseClick(bar->tab(tabs[1]->id()), Qt::LeftButton, {}, QPoint(5, 10));
    EXPECT_FALSE(storedSession());

    QTest::mouseClick(bar->homeTab(), Qt::LeftButton, {}, QPoint(5, 10));
    // Home is the absence of an active connection. A saved session with no active id therefore
    // means Home was chosen, which differs from having no saved session at all.
    EXPECT_FALSE(ui.activeConnectionID());
    ASSERT_TRUE(storedSession());
    EXPECT_FALSE(storedSession()->activeConnectionID);
    ASSERT_TRUE(waitFor([&] { return bar->homeTab()->selected(); }));

    forgetStoredSession();
    QTest::mouseClick(bar->homeTab(), Qt::LeftButton, {}, QPoint(5, 10));
    EXPECT_FALSE(storedSession());

    // The sidebar button flips the sidebar.
    const bool visible = ui.isSidebarVisible();
    QTest::mouseClick(bar->sidebarButton(), Qt::LeftButton);
    EXPECT_EQ(ui.isSidebarVisible(), !visible);
    EXPECT_EQ(bar->sidebarButton()->toolTip(), QStringLiteral("Hide or show the sidebar"));
}

TEST_F(TabBarTest, TheCloseButtonOfAnUnselectedTabIsInvisibleAndInertUntilHovered) {
    ui.setOpenConnections(tabs.mid(0, 2));
    // Selected before the bar exists; showBar then sets the same two tabs again, and the selection
    // has to survive that for the first tab to come up in front.
    ui.setActiveConnectionID(tabs[0]->id());
    showBar(2, 1200);
    ConnectionTabLabel* front = bar->tabLabel(tabs[0]->id());
    ConnectionTabLabel* back = bar->tabLabel(tabs[1]->id());
    ASSERT_TRUE(front && back);
    // The icon and the close button take turns: a tab shows the button when it is selected or
    // hovered, and its icon otherwise.
    EXPECT_TRUE(front->closeButton()->isVisible());
    EXPECT_FALSE(front->iconView()->isVisible());
    EXPECT_FALSE(back->closeButton()->isVisible());
    EXPECT_TRUE(back->iconView()->isVisible());

    // A click where the close button would be selects the tab and closes nothing.
    const QPoint closeAt = back->closeButton()->mapTo(back, back->closeButton()->rect().center());
    QTest::mouseClick(back, Qt::LeftButton, {}, closeAt);
    EXPECT_EQ(ui.openConnections().size(), 2);
    // The click above selected the second tab, so the first is put in front again to make the
    // second unselected for the hover part.
    ui.setActiveConnectionID(tabs[0]->id());
    ASSERT_TRUE(waitFor([&] {
        // Assigns the outer pointer, so the steps after the wait use the label that is current
        // once the selection has changed.
        back = bar->tabLabel(tabs[1]->id());
        return back && !back->selected();
    }));

    // Under the pointer it shows and closes the tab.
    QTest::mouseMove(back, QPoint(back->width() / 2, back->height() / 2));
    ASSERT_TRUE(waitFor([&] { return back->hovering(); }));
    EXPECT_TRUE(back->closeButton()->isVisible());
    EXPECT_FALSE(back->iconView()->isVisible());
    QTest::mouseClick(back->closeButton(), Qt::LeftButton);
    EXPECT_EQ(ui.openConnections(), QList<Connection*>{tabs[0]});
    // Asks by id and leaves back alone, since closing the tab may already have destroyed that
    // label.
    ASSERT_TRUE(waitFor([&] { return bar->tab(tabs[1]->id()) == nullptr; }));
}

TEST_F(TabBarTest, ATabsTooltipIsItsNameThenItsWorkspaceAndMarkupStaysText) {
    // conn 2 has no workspace, so its tooltip is the name alone. Qt guesses whether tooltip text
    // is rich text, so a name with tags has to be escaped to appear as typed.
    tabs[1]->setName(QStringLiteral("<b>bold</b> & co"));
    showBar(2, 1200);
    EXPECT_EQ(bar->tab(tabs[0]->id())->toolTip(), QStringLiteral("conn 1\nTeam"));
    // No workspace: the name alone, and markup in it is not read as markup.
    const QString tip = bar->tab(tabs[1]->id())->toolTip();
    EXPECT_NE(tip, QStringLiteral("<b>bold</b> & co"));
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt; &amp; co"))) << tip.toStdString();
    // The label draws the name as it stands, elided in the middle when short of room.
    EXPECT_EQ(bar->tabLabel(tabs[0]->id())->displayedName(), QStringLiteral("conn 1"));
    tabs[0]->setName(QStringLiteral("a very long connection name that cannot fit in one tab at all"));
    // Opening a third tab gives the bar a visible change to wait for; once its label exists, the
    // layout has run after the rename.
    ui.setOpenConnections(tabs.mid(0, 3));
    ASSERT_TRUE(waitFor([&] { return bar->tabLabel(tabs[2]->id()) != nullptr; }));
    const QString shown = bar->tabLabel(tabs[0]->id())->displayedName();
    // U+2026 is the ellipsis. Eliding in the middle keeps both the start and the end of the name,
    // so both are checked.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("a very")) && shown.endsWith(QStringLiteral("all")) &&
                shown.contains(QChar(0x2026)))
        << shown.toStdString();
}

}  // namespace tab_bar_test

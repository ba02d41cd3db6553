// The UI automation center's maps: the guarded transitions of each, one request per connection,
// signals for their own connection alone, and the registry the file browsers publish to.

#include "automation/verbs/window/UIAutomationCenter.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace ui_center_test {

namespace {

// Drives the process-wide center through its request, finish, fail and store calls, then reads
// back its maps and pending getters. Because that one object outlives every test, the fixture
// empties it before and after each of them. No window or real panel takes part: tests put states
// straight into the maps, listen to the signals with spies, or connect small lambdas that play the
// panel.
class UICenterTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // A map added to the center has to be cleared here too, or entries left by one test would
    // still be there for the next.
    static void clear() {
        UIAutomationCenter& c = UIAutomationCenter::shared();
        c.navigations.clear();
        c.selections.clear();
        c.localNavigations.clear();
        c.localSelections.clear();
        c.remoteBrowsers.clear();
        c.localBrowsers.clear();
        c.panelModals.clear();
    }
    UIAutomationCenter& center = UIAutomationCenter::shared();
    // Fresh ids for each test: one for the connection acted on, one to show that a second
    // connection stays untouched.
    const QUuid mine = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
};

}  // namespace

TEST_F(UICenterTest, NavigationTransitions) {
    using N = RemoteNavigation;
    // An empty before means the map starts without an entry, and an empty after means it must end
    // without one. Finishing counts only while navigating and only for the same path: navigating
    // to /a becomes done on /a but stays as it was on /b. Failing works from requested or
    // navigating and leaves done alone. An answer for an absent entry creates none. A path is
    // pending only in the requested state.
    const struct {
        std::optional<N> before;
        std::function<void(UIAutomationCenter&, const QUuid&)> event;
        std::optional<N> after;
        std::optional<QString> pending;
    } cases[] = {
        {std::nullopt, [](auto& c, auto& id) { c.requestNavigation(id, QStringLiteral("/a")); }, N::requested("/a"),
         "/a"},
        {N::done("/x"), [](auto& c, auto& id) { c.requestNavigation(id, QStringLiteral("/b")); }, N::requested("/b"),
         "/b"},
        {N::navigating("/a"),
         [](auto& c, auto& id) { c.finishNavigation(id, QStringLiteral("/a")); },
         N::done("/a"),
         {}},
        {N::navigating("/a"),
         [](auto& c, auto& id) { c.finishNavigation(id, QStringLiteral("/b")); },
         N::navigating("/a"),
         {}},
        {N::requested("/a"), [](auto& c, auto& id) { c.finishNavigation(id, QStringLiteral("/a")); },
         N::requested("/a"), "/a"},
        {N::requested("/a"),
         [](auto& c, auto& id) { c.failNavigation(id, QStringLiteral("no")); },
         N::failed("no"),
         {}},
        {N::navigating("/a"),
         [](auto& c, auto& id) { c.failNavigation(id, QStringLiteral("no")); },
         N::failed("no"),
         {}},
        {N::done("/a"), [](auto& c, auto& id) { c.failNavigation(id, QStringLiteral("no")); }, N::done("/a"), {}},
        {N::failed("old"),
         [](auto& c, auto& id) { c.finishNavigation(id, QStringLiteral("/a")); },
         N::failed("old"),
         {}},
        {std::nullopt, [](auto& c, auto& id) { c.failNavigation(id, QStringLiteral("late")); }, std::nullopt, {}},
        {std::nullopt, [](auto& c, auto& id) { c.finishNavigation(id, QStringLiteral("/a")); }, std::nullopt, {}},
    };
    int row = 0;
    for (const auto& c : cases) {
        // The trace counts from zero, so a failure traced as 3 is the row that finishes /b while
        // /a is navigating.
        SCOPED_TRACE(row++);
        // Rows share one id, so those that start without an entry depend on this.
        center.navigations.clear();
        if (c.before) center.navigations.insert(mine, *c.before);
        c.event(center, mine);
        // Looks for the key first, since value() gives a default-constructed state for a missing
        // one and would hide that nothing is stored.
        EXPECT_EQ(center.navigations.contains(mine) ? std::optional<N>(center.navigations.value(mine)) : std::nullopt,
                  c.after);
        EXPECT_EQ(center.pendingNavigation(mine), c.pending);
    }
}

TEST_F(UICenterTest, SelectionAndLocalTransitions) {
    center.requestSelection(mine, QStringLiteral("a.txt"));
    EXPECT_EQ(center.pendingSelection(mine), QStringLiteral("a.txt"));
    center.storeSelection(mine, RemoteSelection::done(QStringLiteral("/srv/a.txt")));
    EXPECT_FALSE(center.pendingSelection(mine));
    // Unlike a navigation, which stays done when a failure arrives, a finished selection is
    // overwritten.
    center.failSelection(mine, QStringLiteral("gone"));
    EXPECT_EQ(center.selections.value(mine), RemoteSelection::failed(QStringLiteral("gone"))) << "done still fails";
    center.failSelection(other, QStringLiteral("x"));
    EXPECT_FALSE(center.selections.contains(other)) << "nothing is created";

    // Local requests go directly into their two maps, so one connection can have a navigation and
    // a selection pending together.
    center.localNavigations.insert(mine, LocalOutcome::requested(QStringLiteral("..")));
    center.localSelections.insert(mine, LocalOutcome::requested(QStringLiteral("b")));
    EXPECT_EQ(center.pendingLocalNavigation(mine), QStringLiteral(".."));
    EXPECT_EQ(center.pendingLocalSelection(mine), QStringLiteral("b"));
    center.storeLocalNavigation(mine, LocalOutcome::done(QStringLiteral("/home")));
    EXPECT_FALSE(center.pendingLocalNavigation(mine));
    EXPECT_FALSE(center.pendingLocalSelection(other));
}

// Signals carry one connection's id; a panel of another connection finds nothing pending.
TEST_F(UICenterTest, RequestsReachOnlyTheirConnection) {
    QSignalSpy navigation(&center, &BrowserAutomation::navigationRequested);
    QSignalSpy selection(&center, &BrowserAutomation::selectionRequested);
    QSignalSpy local(&center, &BrowserAutomation::localRequested);
    QList<QString> actedOn;
    // The id is captured by value because the handler outlives this call; a reference to the
    // parameter would dangle.
    const auto panel = [&](const QUuid& own) {
        return QObject::connect(&center, &BrowserAutomation::navigationRequested, &center, [&, own](const QUuid& id) {
            if (id != own) return;
            if (const auto path = center.pendingNavigation(own)) actedOn << *path;
        });
    };
    const auto a = panel(mine);
    const auto b = panel(other);
    center.requestNavigation(mine, QStringLiteral("/first"));
    // The handler runs inside requestNavigation, so /first was already read when this replaces it.
    // That is why both paths are acted on although the map keeps only /second.
    center.requestNavigation(mine, QStringLiteral("/second"));
    center.requestSelection(mine, QStringLiteral("n"));
    center.postLocalRequest(other);
    // The center is also the connection's context and lives on after the test, so handlers left
    // connected would later write to a destroyed list.
    QObject::disconnect(a);
    QObject::disconnect(b);
    ASSERT_EQ(navigation.size(), 2);
    EXPECT_EQ(navigation[1][0].toUuid(), mine);
    EXPECT_EQ(selection.size(), 1);
    ASSERT_EQ(local.size(), 1);
    EXPECT_EQ(local[0][0].toUuid(), other);
    EXPECT_EQ(actedOn, (QList<QString>{QStringLiteral("/first"), QStringLiteral("/second")}));
    EXPECT_EQ(center.navigations.value(mine), RemoteNavigation::requested(QStringLiteral("/second"))) << "replaced";
    EXPECT_FALSE(center.pendingNavigation(other));
}

TEST_F(UICenterTest, InstalledItHoldsWhatPanelsPublish) {
    // From here shared() leads to this center, so what is published through the base interface can
    // be read from its maps.
    BrowserAutomation::install(&center);
    RemoteBrowserSnapshot snapshot;
    snapshot.directory = QStringLiteral("/srv");
    snapshot.selectedPath = QStringLiteral("/srv/x");
    BrowserAutomation::shared().setRemoteSnapshot(mine, snapshot);
    BrowserAutomation::shared().setPanelModal(mine, PanelModal{QStringLiteral("host"), QStringLiteral("ab"), true, {}});
    EXPECT_EQ(center.remoteBrowsers.value(mine), snapshot);
    EXPECT_TRUE(center.panelModals.value(mine).trustIsChange);
    BrowserAutomation::shared().removeRemoteSnapshot(mine);
    EXPECT_FALSE(center.remoteBrowsers.contains(mine));
    // Takes the center out again, so later tests in the same process do not start with it
    // installed.
    BrowserAutomation::install(nullptr);
}

}  // namespace ui_center_test

/*
 * Checks how a breadcrumb bar narrows. The candidate layouts are first asked for as plain lists,
 * then a shown bar is resized to each candidate's own width and the layout it picked is read back.
 * A layout is a list of segment indexes, with the fold marker standing where segments are hidden.
 * The menus of the fold button and of the current button are then triggered to check that a choice
 * reports the segment's own index.
 */
#include "files/ui/PathBreadcrumb.h"

#include <QMenu>
#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

namespace path_breadcrumb_test {

constexpr int F = PathBreadcrumb::fold;

TEST(PathBreadcrumb, CandidateLayoutsWidestFirst) {
    EXPECT_TRUE(PathBreadcrumb::candidateLayouts(0).isEmpty());
    // A single segment still yields two candidates, both {0}; equal layouts are not merged.
    EXPECT_EQ(PathBreadcrumb::candidateLayouts(1), (QList<QList<int>>{{0}, {0}}));
    // Two segments never fold the middle: there is none.
    EXPECT_EQ(PathBreadcrumb::candidateLayouts(2), (QList<QList<int>>{{0, 1}, {F, 1}}));
    EXPECT_EQ(PathBreadcrumb::candidateLayouts(3), (QList<QList<int>>{{0, 1, 2}, {0, F, 2}, {F, 2}}));
}

// Six segments a…f at each candidate's own width show that candidate; too narrow shows the last.
TEST(PathBreadcrumb, ShowsTheFirstLayoutThatFits) {
    PathBreadcrumb bar;
    bar.show();
    bar.setSegments({"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"});
    const QList<QList<int>> expected{{0, 1, 2, 3, 4, 5}, {0, F, 3, 4, 5}, {0, F, 4, 5}, {0, F, 5}, {F, 5}};
    const QList<int> widths = bar.candidateWidths();
    ASSERT_EQ(widths.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        bar.resize(widths.at(i), 24);
        EXPECT_EQ(bar.shownLayout(), expected.at(i)) << i << " at " << widths.at(i);
    }
    bar.resize(1, 24);
    EXPECT_EQ(bar.shownLayout(), expected.last());

    // Width 3 belongs to {0, F, 5}, so segments 1 to 4 are folded and the fold button must exist.
    bar.resize(widths.at(3), 24);
    QToolButton* fold = bar.foldButton();
    ASSERT_TRUE(fold);
    EXPECT_EQ(fold->toolTip(), "bravo › charlie › delta › echo");
    QSignalSpy chosen(&bar, &PathBreadcrumb::segmentChosen);
    const QList<QAction*> folded = fold->menu()->actions();
    ASSERT_EQ(folded.size(), 4);
    // The fold menu starts at segment 1, so its action 2 is delta and the signal must carry 1 + 2
    // = 3, not the position in the menu.
    folded.at(2)->trigger();
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.last().at(0).toInt(), 3);
    const QList<QAction*> every = bar.currentButton()->menu()->actions();
    ASSERT_EQ(every.size(), 6);
    every.at(0)->trigger();
    EXPECT_EQ(chosen.last().at(0).toInt(), 0);
}

TEST(PathBreadcrumb, TwoSegmentsFoldTheFirstAndNoneShowNothing) {
    PathBreadcrumb bar;
    bar.show();
    bar.setSegments({"home", "projects"});
    bar.resize(1, 24);
    EXPECT_EQ(bar.shownLayout(), (QList<int>{F, 1}));
    EXPECT_EQ(bar.foldButton()->toolTip(), "home");
    // Clearing the segments must take the fold button away as well, not only the layout.
    bar.setSegments({});
    EXPECT_TRUE(bar.shownLayout().isEmpty());
    EXPECT_FALSE(bar.foldButton());
}

}  // namespace path_breadcrumb_test

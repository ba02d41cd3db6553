// Separator tidying on real menus, and the main window's bar tidied before its menus open and
// after any other menu of the process shows.

#include "window/menus/MenuSeparatorTidy.h"
#include "window/menus/MenuSeparatorTidyTesting.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWidget>

namespace menu_separator_tidy_test {

namespace {

// Builds a menu from a pattern: "-" a separator, "A" a visible item, "(B)" a hidden one.
QList<QAction*> fill(QMenu& menu, const QStringList& pattern) {
    QList<QAction*> items;
    for (const QString& p : pattern) {
        QAction* a = p == QLatin1String("-") ? menu.addSeparator() : menu.addAction(p);
        if (p.startsWith(QLatin1Char('('))) a->setVisible(false);
        items.append(a);
    }
    return items;
}

// The pattern as it shows: separators as "-" when shown and "x" when hidden; items by title.
QStringList shown(const QList<QAction*>& items) {
    QStringList out;
    for (QAction* a : items) {
        if (a->isSeparator())
            out.append(a->isVisible() ? QStringLiteral("-") : QStringLiteral("x"));
        else
            out.append(a->text());
    }
    return out;
}

}  // namespace

TEST(MenuSeparatorTidyTest, SeparatorsStandOnlyBetweenVisibleGroups) {
    struct TidyCase {
        QStringList items;
        QStringList expected;
    };
    const QList<TidyCase> cases = {
        {{"-", "A", "-", "-", "B", "-"}, {"x", "A", "-", "x", "B", "x"}},
        {{"A", "-", "(B)", "-", "C"}, {"A", "-", "(B)", "x", "C"}},
        {{"-", "(B)", "-", "-"}, {"x", "(B)", "x", "x"}},
        {{"(A)", "(B)"}, {"(A)", "(B)"}},
        {{"A", "-", "B", "-", "(C)", "-"}, {"A", "-", "B", "x", "(C)", "x"}},
    };
    for (const TidyCase& c : cases) {
        SCOPED_TRACE(c.items.join(QLatin1Char(' ')).toStdString());
        QMenu menu;
        const QList<QAction*> items = fill(menu, c.items);
        MenuSeparatorTidy::tidyMenuSeparators(&menu);
        EXPECT_EQ(shown(items), c.expected);
        // Tidy twice, same result.
        MenuSeparatorTidy::tidyMenuSeparators(&menu);
        EXPECT_EQ(shown(items), c.expected);
    }
    MenuSeparatorTidy::tidyMenuSeparators(nullptr);
}

TEST(MenuSeparatorTidyTest, ASeparatorHiddenEarlierShowsAgainWhenItsGroupReturns) {
    QMenu menu;
    const QList<QAction*> items = fill(menu, {"A", "-", "(B)", "-", "C"});
    MenuSeparatorTidy::tidyMenuSeparators(&menu);
    ASSERT_EQ(shown(items), (QStringList{"A", "-", "(B)", "x", "C"}));
    items.at(2)->setVisible(true);
    MenuSeparatorTidy::tidyMenuSeparators(&menu);
    EXPECT_EQ(shown(items), (QStringList{"A", "-", "(B)", "-", "C"}));
    EXPECT_TRUE(items.at(3)->isVisible());
}

TEST(MenuSeparatorTidyTest, SubmenusOfVisibleItemsAreTidiedAndOfHiddenOnesLeftAlone) {
    QMenu menu;
    QMenu visibleSub(QStringLiteral("Visible"));
    QMenu hiddenSub(QStringLiteral("Hidden"));
    const QList<QAction*> inVisible = fill(visibleSub, {"-", "A", "-"});
    const QList<QAction*> inHidden = fill(hiddenSub, {"-", "A", "-"});
    menu.addMenu(&visibleSub);
    menu.addMenu(&hiddenSub)->setVisible(false);
    MenuSeparatorTidy::tidyMenuSeparators(&menu);
    EXPECT_EQ(shown(inVisible), (QStringList{"x", "A", "x"}));
    EXPECT_EQ(shown(inHidden), (QStringList{"-", "A", "-"}));
}

TEST(MenuSeparatorTidyTest, TheMainBarIsTidiedBeforeAnyOfItsMenusOpens) {
    QMainWindow window;
    window.setObjectName(QStringLiteral("main-1"));
    QMenu* file = window.menuBar()->addMenu(QStringLiteral("File"));
    QMenu* view = window.menuBar()->addMenu(QStringLiteral("View"));
    const QList<QAction*> fileItems = fill(*file, {"-", "A", "-", "B"});
    const QList<QAction*> viewItems = fill(*view, {"A", "-", "B"});
    window.show();

    MenuSeparatorTidy::install();
    EXPECT_EQ(MenuSeparatorTidy::mainMenuBar(), window.menuBar());
    EXPECT_EQ(shown(fileItems), (QStringList{"x", "A", "-", "B"}));
    // Once per process: a second install changes nothing.
    MenuSeparatorTidy::install();

    // An item hidden later: opening another menu of the bar tidies the whole bar.
    viewItems.at(2)->setVisible(false);
    fileItems.at(3)->setVisible(false);
    view->popup(QPoint(10, 10));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fileItems.at(2)->isVisible(); }, 10000));
    EXPECT_FALSE(viewItems.at(1)->isVisible());
    view->hide();

    // A menu added after the install is watched as well.
    QMenu* late = window.menuBar()->addMenu(QStringLiteral("Late"));
    const QList<QAction*> lateItems = fill(*late, {"A", "-"});
    fileItems.at(3)->setVisible(true);
    late->popup(QPoint(10, 10));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fileItems.at(2)->isVisible() && !lateItems.at(1)->isVisible(); }, 10000));
    late->hide();
}

TEST(MenuSeparatorTidyTest, AContextMenuElsewhereTidiesTheMainBarOnce) {
    QMainWindow window;
    window.setObjectName(QStringLiteral("main-2"));
    QMenu* file = window.menuBar()->addMenu(QStringLiteral("File"));
    const QList<QAction*> fileItems = fill(*file, {"A", "-", "-", "B", "-"});
    window.show();
    MenuSeparatorTidy::install();
    MenuSeparatorTidy::install();

    // Tidies still queued by menus shown before are done first.
    QCoreApplication::processEvents();
    // Shown again behind the watcher's back, as items coming and going at run time leave them.
    for (QAction* a : fileItems) a->setVisible(true);
    ASSERT_EQ(shown(fileItems), (QStringList{"A", "-", "-", "B", "-"}));
    const int before = MenuSeparatorTidyTesting::tidiesAfterShow();

    // A context menu of some widget, in no bar.
    QWidget elsewhere;
    QMenu context(&elsewhere);
    context.addAction(QStringLiteral("Copy"));
    context.popup(QPoint(20, 20));
    EXPECT_TRUE(QTest::qWaitFor([&] { return MenuSeparatorTidyTesting::tidiesAfterShow() > before; }, 10000));
    EXPECT_EQ(shown(fileItems), (QStringList{"A", "-", "x", "B", "x"}));
    // Installed twice, one filter: the show queued one tidy.
    QCoreApplication::processEvents();
    EXPECT_EQ(MenuSeparatorTidyTesting::tidiesAfterShow(), before + 1);
    context.hide();
}

}  // namespace menu_separator_tidy_test

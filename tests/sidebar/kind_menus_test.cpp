// The menu of connection kinds, the closure item it is built from, and the blank-area menu of a
// list, driven offscreen through the window as a person's clicks arrive (so the context-menu
// event that follows a right press arrives too).

#include "sidebar_support.h"

#include "sidebar/ui/menus/ClosureMenuItem.h"
#include "sidebar/ui/menus/ConnectionKindMenu.h"
#include "sidebar/ui/ConnectionListView.h"
#include "sidebar/ui/ListBlankAreaMenu.h"
#include "sidebar/ui/menus/ListMenus.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QStringListModel>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <functional>
#include <memory>

namespace kind_menus_test {

using namespace sidebartest;
using K = ConnectionKind;

namespace {

// A submenu's items by section: the text before a tab (an unavailable kind's note follows it).
QList<QStringList> sectionsOf(const QMenu* menu) {
    // Begins with one empty section, so last() is valid before any separator. Two separators give
    // three lists, and a menu without items gives a single empty one.
    QList<QStringList> sections{{}};
    for (const QAction* a : menu->actions()) {
        if (a->isSeparator())
            sections.append(QStringList());
        else
            sections.last() << a->text().section(QLatin1Char('\t'), 0, 0);
    }
    return sections;
}

// A list that counts what reaches it.
class CountingList : public QListView {
public:
    using QListView::QListView;
    int presses = 0;
    int contextMenus = 0;

protected:
    // Counts the press and passes it on, so selection still works. A press that a filter takes
    // beforehand never gets here, which is how the tests tell the two apart.
    void mousePressEvent(QMouseEvent* event) override {
        ++presses;
        QListView::mousePressEvent(event);
    }
    // Accepted here and not passed on, so the event does not travel up to the parent widget.
    void contextMenuEvent(QContextMenuEvent* event) override {
        ++contextMenus;
        event->accept();
    }
};

// Answers every popup menu that opens while it lives: act may pick an item, then it closes.
class PopupAnswer {
public:
    // Running a menu blocks its caller in a nested event loop, so the answer has to come from a
    // timer that fires inside that loop. Create it before the click that opens the menu, or the
    // test hangs.
    explicit PopupAnswer(std::function<void(QMenu*)> act = {}) : act_(std::move(act)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible()) return;
            // Noted before act_ runs, because picking an item may already close the menu.
            ++shown;
            names << menu->objectName();
            positions << menu->pos();
            if (act_) act_(menu);
            // Closing hides the menu at once, so the next tick finds no visible popup and does not
            // count this one twice.
            menu->close();
        });
        timer_.start();
    }
    int shown = 0;
    QStringList names;
    QList<QPoint> positions;

private:
    std::function<void(QMenu*)> act_;
    QTimer timer_;
};

// A window holding a three-row list.
struct ListWindow {
    QWidget window;
    QStringListModel rows{{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}};
    // The window owns the list through Qt's parent link, so it must be declared before it. A test
    // that moves the list elsewhere or deletes it also ends that ownership.
    CountingList* list = new CountingList(&window);

    ListWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(list);
        list->setModel(&rows);
        // Tall enough to leave blank area below the three rows, which blank() relies on.
        window.resize(260, 260);
    }
    bool show() {
        // Must come before click(), since the native window handle does not exist until the window
        // has been created. The layout also gives the viewport its real size by then.
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
    QPoint onRow() const { return list->visualRect(rows.index(1)).center(); }
    // Ten pixels above the viewport's bottom edge, so it is right only once the list has its final
    // height.
    QPoint blank() const { return QPoint(20, list->viewport()->height() - 10); }
    // A press and its release through the window, as the platform delivers them.
    void click(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint& inViewport) {
        // The events go to the native window and Qt finds the widget under them, so the point must
        // be in window coordinates.
        const QPoint at = list->viewport()->mapTo(&window, inViewport);
        QTest::mousePress(window.windowHandle(), button, modifiers, at);
        QTest::mouseRelease(window.windowHandle(), button, modifiers, at);
    }
};

}  // namespace

TEST(ConnectionKindMenu, FiveEntriesGroupEveryKindOnceAndReportThePick) {
    QList<K> picked;
    // Two pointers to one menu: this one has the type that declares the picked signal, the next
    // one owns it.
    ConnectionKindMenu::EntriesMenu* made = ConnectionKindMenu::connectionKindMenuEntries();
    std::unique_ptr<QMenu> menu(made);
    QObject::connect(made, &ConnectionKindMenu::EntriesMenu::picked, [&](K kind) { picked << kind; });
    ASSERT_TRUE(menu);
    const QList<QAction*> top = menu->actions();
    // Fatal on a mismatch, because the loop below indexes this list by case number.
    ASSERT_EQ(top.size(), 5);

    struct Case {
        QString title;
        QString symbol;
        QList<QList<K>> sections;  // empty for the one item
        QStringList renamed;       // titles that replace the display names, in order
    };
    // An empty section list marks the entry that is a plain item without a submenu. Where renamed
    // is filled, its titles are expected in place of the display names.
    const QList<Case> cases{
        {QStringLiteral("Database"),
         QStringLiteral("cylinder.split.1x2"),
         {{K::postgres, K::mysql, K::sqlServer, K::oracle},
          {K::sqlite, K::duckdb},
          {K::clickhouse, K::athena},
          {K::dynamodb}},
         {}},
        {QStringLiteral("SSH Server"), QStringLiteral("terminal"), {}, {}},
        {QStringLiteral("File Server"),
         QStringLiteral("folder"),
         {{K::sftp, K::ftp, K::webdav, K::smb}, {K::localFolder}},
         {}},
        {QStringLiteral("Cloud Storage"),
         QStringLiteral("cloud"),
         {{K::s3, K::azureBlob}},
         {QStringLiteral("Amazon S3 Bucket"), QStringLiteral("Azure Blob Container")}},
        {QStringLiteral("Source Control"),
         QStringLiteral("arrow.triangle.branch"),
         {{K::gitRepository, K::svnWorkingCopy}},
         {QStringLiteral("Git Repository"), displayName(K::svnWorkingCopy)}},
    };
    // Filled in the same order as the items are triggered, so the final comparison checks the
    // order of the picks as well as their kinds.
    QList<K> expectedPicks;
    for (int i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.title.toStdString());
        QAction* entry = top[i];
        EXPECT_EQ(entry->text(), c.title);
        EXPECT_EQ(entry->property("symbol").toString(), c.symbol);
        EXPECT_FALSE(entry->icon().isNull());
        if (c.sections.isEmpty()) {
            // The one item: SSH Server, a closure item with its image.
            EXPECT_EQ(entry->menu(), nullptr);
            EXPECT_NE(qobject_cast<ClosureMenuItem*>(entry), nullptr);
            entry->trigger();
            expectedPicks << K::ssh;
            continue;
        }
        QMenu* sub = entry->menu();
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(sub->title(), c.title);
        QList<QStringList> titles;
        for (const QList<K>& section : c.sections) {
            titles.append(QStringList());
            for (K k : section) titles.last() << displayName(k);
        }
        // Replaces all sections with one list, which fits because both renamed submenus have a
        // single section.
        if (!c.renamed.isEmpty()) titles = {c.renamed};
        EXPECT_EQ(sectionsOf(sub), titles);
        for (QAction* item : sub->actions()) {
            if (item->isSeparator()) continue;
            EXPECT_NE(qobject_cast<ClosureMenuItem*>(item), nullptr);
            // Items inside submenus carry no image.
            EXPECT_TRUE(item->icon().isNull()) << item->text().toStdString();
            // Triggering the action reports the pick without the submenu being shown.
            item->trigger();
        }
        for (const QList<K>& section : c.sections) expectedPicks << section;
    }
    EXPECT_EQ(picked, expectedPicks);
    // Each of the 19 kinds exactly once.
    QList<K> sorted = picked;
    // The picks come in menu order, so they are sorted to match the full list of kinds. They add
    // up as 9 databases, 1 SSH, 5 file servers, 2 cloud stores and 2 source controls, 19 in all; a
    // missing or repeated kind would break the equality.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, allCases<ConnectionKind>());

    // Every call builds a menu of its own.
    std::unique_ptr<QMenu> again(ConnectionKindMenu::connectionKindMenuEntries());
    EXPECT_NE(again.get(), menu.get());
    // The submenus must differ too, so that deleting one menu cannot take away part of another.
    EXPECT_NE(again->actions().first()->menu(), top.first()->menu());
}

TEST(ClosureMenuItem, ChoosingRunsTheStoredHandler) {
    int runs = 0;
    ClosureMenuItem item(QStringLiteral("Go"), [&] { ++runs; });
    EXPECT_EQ(item.text(), QStringLiteral("Go"));
    EXPECT_TRUE(item.shortcut().isEmpty());
    item.trigger();
    // Calling fire directly runs the same handler as trigger, which brings the count to 2.
    item.fire();
    EXPECT_EQ(runs, 2);
    // Chosen from a menu with the keyboard, as a person does.
    QMenu menu;
    // addAction does not take ownership, so the item can live on the stack. It is declared before
    // the menu and outlives it.
    menu.addAction(&item);
    // Nothing is highlighted when the menu opens, so Down moves to the first item and Return picks
    // it. exec then returns that item.
    PopupAnswer answer([](QMenu* shown) {
        QTest::keyClick(shown, Qt::Key_Down);
        QTest::keyClick(shown, Qt::Key_Return);
    });
    EXPECT_EQ(menu.exec(QPoint(10, 10)), &item);
    EXPECT_EQ(runs, 3);
    // No handler: choosing it does nothing.
    ClosureMenuItem empty(QStringLiteral("Nothing"), nullptr);
    empty.trigger();
    EXPECT_EQ(runs, 3);
}

TEST(ListBlankAreaMenu, APressOnBlankAreaRunsTheMenuAndTheListSeesNeitherPressNorContextMenu) {
    struct Case {
        const char* name;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        bool onRow;
        bool makesMenu;
        bool menuShown;  // and the press kept from the list
    };
    // A menu appears when three things hold together: a right press or Ctrl-click, a point on
    // blank area, and a maker that returns a menu. Each false row breaks one of them.
    const QList<Case> cases{
        {"right press below the rows", Qt::RightButton, Qt::NoModifier, false, true, true},
        {"right press on a row", Qt::RightButton, Qt::NoModifier, true, true, false},
        {"Ctrl-click below the rows", Qt::LeftButton, Qt::ControlModifier, false, true, true},
        {"Ctrl-click on a row", Qt::LeftButton, Qt::ControlModifier, true, true, false},
        {"plain click below the rows", Qt::LeftButton, Qt::NoModifier, false, true, false},
        {"right press, no menu to show", Qt::RightButton, Qt::NoModifier, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListWindow host;
        int asked = 0;
        auto* blank = new ListBlankAreaMenu(host.list, [&]() -> QMenu* {
            ++asked;
            // With no menu to show, the press must go on to the list as usual: asked is 1, shown
            // is 0, and the list counts one press and one context menu.
            if (!c.makesMenu) return nullptr;
            // Parented to the list so that the search at the end of the loop can tell whether it
            // was deleted.
            auto* menu = new QMenu(host.list);
            menu->setObjectName(QStringLiteral("blank"));
            menu->addAction(QStringLiteral("New"));
            return menu;
        });
        // Creating the object is not enough to start monitoring; that begins once the list is
        // shown in its window.
        EXPECT_FALSE(blank->isMonitoring());
        ASSERT_TRUE(host.show());
        EXPECT_TRUE(blank->isMonitoring());
        // Starts with nothing selected, so a selected row later on can only come from the click.
        host.list->selectionModel()->clear();

        PopupAnswer answer;
        const QPoint at = c.onRow ? host.onRow() : host.blank();
        host.click(c.button, c.modifiers, at);
        EXPECT_EQ(answer.shown, c.menuShown ? 1 : 0);
        // Asked only on blank area, once per press.
        EXPECT_EQ(asked, (c.onRow || (c.button == Qt::LeftButton && !c.modifiers)) ? 0 : 1);
        EXPECT_EQ(host.list->presses, c.menuShown ? 0 : 1);
        // The platform sends the context-menu event separately from the right press. When the
        // press was used for the blank-area menu, that event must be kept from the list as well,
        // or a second menu could follow.
        EXPECT_EQ(host.list->contextMenus, (!c.menuShown && c.button == Qt::RightButton) ? 1 : 0);
        if (c.menuShown) {
            EXPECT_EQ(answer.names, QStringList{QStringLiteral("blank")});
            // At the pointer.
            EXPECT_EQ(answer.positions.value(0), host.list->viewport()->mapToGlobal(at));
        }
        // A row's own press still selects it (Ctrl-click adds to a multiple selection).
        if (c.onRow && c.button == Qt::LeftButton) {
            EXPECT_TRUE(host.list->selectionModel()->isSelected(host.rows.index(1)));
        }
        // The menu is gone once it has run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(host.list->findChildren<QMenu*>(QStringLiteral("blank")).isEmpty());
    }
}

TEST(ListBlankAreaMenu, AHiddenListAnotherWindowAndALeftWindowGetNothingSpecial) {
    ListWindow host;
    int asked = 0;
    auto* blank = new ListBlankAreaMenu(host.list, [&]() -> QMenu* {
        ++asked;
        return new QMenu(host.list);
    });
    // Turns null by itself when the object is destroyed, which the last check uses.
    QPointer<ListBlankAreaMenu> watch(blank);
    ASSERT_TRUE(host.show());
    ListWindow other;
    ASSERT_TRUE(other.show());
    PopupAnswer answer;

    // A right press on blank area of another window's list.
    other.click(Qt::RightButton, Qt::NoModifier, other.blank());
    // The other window has no blank-area menu of its own, so its list gets both the press and the
    // context-menu event.
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(other.list->presses, 1);
    EXPECT_EQ(other.list->contextMenus, 1);

    // A hidden list: the press reaches it unchanged.
    host.list->hide();
    // Sent straight to the viewport, because a press through the window would never be routed to a
    // hidden widget.
    QMouseEvent press(QEvent::MouseButtonPress, host.blank(), host.list->viewport()->mapToGlobal(host.blank()),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(host.list->viewport(), &press);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(host.list->presses, 1);
    host.list->show();

    // Out of its window: no filter left; into another window: it monitors there.
    host.list->setParent(nullptr);
    EXPECT_FALSE(blank->isMonitoring());
    other.window.layout()->addWidget(host.list);
    host.list->show();
    EXPECT_TRUE(blank->isMonitoring());
    // The new layout sizes the list in later events, and the point below is computed from the
    // viewport's height, so the test waits for a usable one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.list->isVisible() && host.list->viewport()->height() > 40; }, 5000));
    const QPoint blankThere(20, host.list->viewport()->height() - 5);
    // Mapped by hand, because click() on the old host would map into the window that the list has
    // left.
    const QPoint at = host.list->viewport()->mapTo(&other.window, blankThere);
    QTest::mousePress(other.window.windowHandle(), Qt::RightButton, Qt::NoModifier, at);
    QTest::mouseRelease(other.window.windowHandle(), Qt::RightButton, Qt::NoModifier, at);
    // Still counted from the start of the test, so this is the first time the maker was asked at
    // all.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(answer.shown, 1);

    // Destroyed with its list.
    delete host.list;
    EXPECT_TRUE(watch.isNull());
}

TEST(ListBlankAreaMenu, TheConnectionListsBlankAreaStartsANewConnectionOfThePickedKind) {
    Library library;
    Workspace* w = library.workspace(QStringLiteral("W"));
    library.connection(QStringLiteral("Only"), QStringLiteral("postgres"), w);
    library.save();
    UIState ui;
    // The selected workspace is where the new connection is expected to go, as the pending
    // workspace ID shows at the end.
    ui.setSelection(SidebarItem::workspace(w->id()));
    ConnectionListView view(&ui, library.context, std::make_shared<ListMenus::Parts>());
    view.resize(560, 420);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The rows may arrive after the view is shown, so the blank point is not chosen until at least
    // one is there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.list()->model()->rowCount() > 0; }, 5000));

    QStringList titles;
    // Runs while the menu is open: it notes the titles, then triggers the SSH entry inside the
    // submenu without opening that submenu.
    PopupAnswer answer([&](QMenu* menu) {
        for (QAction* a : menu->actions()) titles << a->text();
        for (QAction* a : menu->actions())
            if (a->menu() && a->text() == QStringLiteral("New Connection"))
                for (QAction* entry : a->menu()->actions())
                    if (entry->text() == QStringLiteral("SSH Server")) entry->trigger();
    });
    const QPoint blank(20, view.list()->viewport()->height() - 5);
    // Stops the test if the point lies on a row, where the press would not ask for the blank-area
    // menu.
    ASSERT_FALSE(view.list()->indexAt(blank).isValid());
    const QPoint at = view.list()->viewport()->mapTo(&view, blank);
    QTest::mousePress(view.windowHandle(), Qt::RightButton, Qt::NoModifier, at);
    QTest::mouseRelease(view.windowHandle(), Qt::RightButton, Qt::NoModifier, at);
    EXPECT_EQ(answer.names, QStringList{QStringLiteral("blankAreaMenu")});
    EXPECT_EQ(titles, (QStringList{QStringLiteral("New Connection"), QStringLiteral("New Credential\u2026")}));
    // The pick sets the kind, the sidebar selection sets the workspace, and the sheet is then
    // marked as showing. All three must hold for the new connection to start in the right place.
    EXPECT_EQ(ui.pendingKind(), std::optional<K>(K::ssh));
    EXPECT_EQ(ui.pendingWorkspaceID(), std::optional<QUuid>(w->id()));
    EXPECT_TRUE(ui.isShowingAddSheet());
}

}  // namespace kind_menus_test

// The list column as a person meets it, driven offscreen over a real library store and the
// window's state: the header, the one list and its selection, scrolling to a selection made
// elsewhere, the pane picker, the notes request, the rows following status and preferences,
// and deleting a connection through the confirmation (also when another process holds the
// store's write lock).

#include "sidebar_support.h"

#include "common/HomePathsTesting.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "common/prefs/PreferencesHub.h"
#include "library/archive/SampleLibrary.h"
#include "shell/SessionState.h"
#include "sidebar/ui/ConnectionListView.h"
#include "sidebar/ui/ConnectionListViewTesting.h"
#include "sidebar/ui/ConnectionRow.h"
#include "sidebar/ui/WorkspacePaneBar.h"
#include "support/StoreLocks.h"
#include "widgets/ui/LibraryHeader.h"
#include "widgets/ui/ListSearchField.h"
#include "widgets/ui/StatusIndicator.h"
#include "widgets/ui/UiStyle.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QScopeGuard>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QTest>
#include <QHelpEvent>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace list_view_test {

using namespace sidebartest;

namespace {

QStringList buttonTexts(const WorkspacePaneBar& bar) {
    QStringList out;
    for (const QToolButton* b : bar.buttons()) out.append(b->text());
    return out;
}

// Waits (generously) for the dialog the view opened.
QMessageBox* waitForBox(QWidget& parent, const QString& name) {
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        for (QMessageBox* box : parent.findChildren<QMessageBox*>(name))
            if (box->isVisible()) return box;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return nullptr;
}

// The open tabs the saved session record names.
QList<QUuid> storedSessionIDs() {
    const auto bytes = appGroupDefaults().data(QString::fromLatin1(SessionState::storageKey));
    if (!bytes) return {};
    const auto state = SessionState::fromJsonText(*bytes);
    return state ? state->openConnectionIDs : QList<QUuid>{};
}

QAbstractButton* buttonNamed(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return b;
    return nullptr;
}

class ListView : public ::testing::Test {
protected:
    void SetUp() override {
        appGroupDefaults().remove(QString::fromLatin1(SessionState::storageKey));
        ASSERT_TRUE(OrvelPreferences::shared().defaults().setBool(QStringLiteral("showLastUsed"), true));
    }

    // Made on first use, after the test filled the library.
    ConnectionListView& view() {
        if (!view_) {
            view_ = std::make_unique<ConnectionListView>(&ui, library.context);
            view_->resize(560, 420);
            view_->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
        }
        return *view_;
    }

    ConnectionRow* rowOf(const Connection* c) {
        const int row = view().listModel()->rowOf(c->id());
        return row < 0 ? nullptr : qobject_cast<ConnectionRow*>(view().rowWidget(row));
    }

    void clickRow(int row) {
        QListView* list = view().list();
        const QRect rect = list->visualRect(view().listModel()->index(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }

    Library library{storeFile()};
    UIState ui;
    std::unique_ptr<ConnectionListView> view_;
};

}  // namespace

TEST_F(ListView, HeaderAndListShowTheSelection) {
    EnglishLocale english;
    Workspace* w = library.workspace(QStringLiteral("Prod"));
    Connection* db =
        library.connection(QStringLiteral("Orders"), QStringLiteral("postgres"), w, QStringLiteral("db:5432"));
    library.connection(QStringLiteral("Box"), QStringLiteral("ssh"), w, QStringLiteral("me@box"));
    Workspace* empty = library.workspace(QStringLiteral("Empty"));
    library.save();
    ui.setSelection(SidebarItem::workspace(w->id()));

    EXPECT_EQ(view().header()->titleLabel()->text(), QStringLiteral("Prod"));
    EXPECT_EQ(view().header()->subtitleLabel()->text(), QStringLiteral("2 connections"));
    EXPECT_TRUE(view().searchField()->isVisibleTo(&view()));
    EXPECT_EQ(view().searchField()->lineEdit()->placeholderText(), QStringLiteral("Search workspace"));
    EXPECT_EQ(view().content()->currentWidget(), view().list());
    EXPECT_EQ(view().listModel()->rowCount(), 4);
    // Rows span the list's width, so the status ends at its right edge.
    EXPECT_EQ(rowOf(db)->width(), view().list()->viewport()->width());
    EXPECT_EQ(rowOf(db)->geometry(),
              view().list()->visualRect(view().listModel()->index(view().listModel()->rowOf(db->id()))));
    // The row's tooltip shows over its name and detail, though the row lets clicks through.
    {
        ConnectionRow* row = rowOf(db);
        const QPoint over = row->textColumn()->mapTo(view().list()->viewport(), row->textColumn()->rect().center());
        QHelpEvent help(QEvent::ToolTip, over, view().list()->viewport()->mapToGlobal(over));
        QCoreApplication::sendEvent(view().list()->viewport(), &help);
        EXPECT_EQ(QToolTip::text(), QStringLiteral("Orders\ndb:5432"));
        QToolTip::hideText();
    }

    // A status set on a shown connection shows in its row and in the header at once.
    db->setStatusRaw(QStringLiteral("connected"));
    EXPECT_EQ(rowOf(db)->status()->status(), ConnectionStatus::connected);
    EXPECT_EQ(view().header()->subtitleLabel()->text(), QStringLiteral("2 connections \u00B7 1 active"));

    // Typing searches through the window's state; the list follows.
    QTest::keyClicks(view().searchField()->lineEdit(), QStringLiteral("box"));
    EXPECT_EQ(ui.searchText(), QStringLiteral("box"));
    EXPECT_EQ(view().listModel()->rowCount(), 2);
    EXPECT_EQ(view().header()->subtitleLabel()->text(), QStringLiteral("1 connection"));
    ui.setSearchText(QStringLiteral("nothing at all"));
    EXPECT_EQ(view().searchField()->lineEdit()->text(), QStringLiteral("nothing at all"));
    EXPECT_TRUE(view().searchField()->isVisibleTo(&view()));
    EXPECT_EQ(view().content()->currentWidget()->objectName(), QStringLiteral("searchPage"));

    // An empty workspace without a search: no subtitle, no field, its empty view.
    ui.setSearchText(QString());
    ui.setSelection(SidebarItem::workspace(empty->id()));
    EXPECT_FALSE(view().header()->subtitleLabel()->isVisibleTo(&view()));
    EXPECT_FALSE(view().searchField()->isVisibleTo(&view()));
    ASSERT_TRUE(view().currentContent());
    EXPECT_EQ(view().currentContent()->objectName(), QStringLiteral("workspaceEmpty"));
    // A search in a library group reads "Search connections"; no picker there.
    ui.setSelection(SidebarItem::library(LibraryFilter::all));
    EXPECT_EQ(view().searchField()->lineEdit()->placeholderText(), QStringLiteral("Search connections"));
    EXPECT_FALSE(view().paneBar()->isVisibleTo(&view()));
    ui.setSearchText(QStringLiteral("zzz"));
    ASSERT_TRUE(view().currentContent());
    const auto* hint = view().currentContent()->findChild<QLabel*>(QStringLiteral("detail"));
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text(), QStringLiteral("Try a different name, host, or path."));
}

TEST_F(ListView, SelectionIsTheWindowStatesSelectedIdBothWays) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    QList<Connection*> connections;
    for (int i = 0; i < 40; ++i)
        connections.append(
            library.connection(QStringLiteral("db %1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("postgres"), w));
    Credential* credential = library.credential(QStringLiteral("admin"));
    w->addToCredentials(credential);
    library.save();
    ui.setSelection(SidebarItem::workspace(w->id()));
    // Selected before the first show: selected, not scrolled to.
    ui.setSelectedConnectionID(connections.at(35)->id());
    ConnectionListView& v = view();
    QScrollBar* bar = v.list()->verticalScrollBar();
    EXPECT_EQ(bar->value(), 0);
    ASSERT_EQ(v.list()->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(v.list()->selectionModel()->selectedRows().first().row(), v.listModel()->rowOf(connections.at(35)->id()));

    // Clicking a row selects it in the window's state; a header cannot be selected.
    clickRow(1);
    EXPECT_EQ(ui.selectedConnectionID(), connections.at(0)->id());
    clickRow(0);
    EXPECT_EQ(ui.selectedConnectionID(), connections.at(0)->id());
    // A credential row stores its own id.
    const int credentialRow = v.listModel()->rowOf(credential->id());
    v.list()->scrollTo(v.listModel()->index(credentialRow));
    clickRow(credentialRow);
    EXPECT_EQ(ui.selectedConnectionID(), credential->id());

    // A selection made elsewhere scrolls into view; clearing it does not scroll.
    bar->setValue(0);
    ui.setSelectedConnectionID(connections.at(38)->id());
    const QModelIndex selected = v.listModel()->index(v.listModel()->rowOf(connections.at(38)->id()));
    EXPECT_GT(bar->value(), 0);
    EXPECT_TRUE(v.list()->viewport()->rect().contains(v.list()->visualRect(selected)));
    EXPECT_EQ(v.list()->selectionModel()->selectedRows(), QModelIndexList{selected});
    bar->setValue(0);
    ui.setSelectedConnectionID(std::nullopt);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(v.list()->selectionModel()->selectedRows().isEmpty());

    // A rebuilt list keeps the selection.
    ui.setSelectedConnectionID(connections.at(2)->id());
    library.connection(QStringLiteral("new one"), QStringLiteral("ssh"), w);
    library.save();
    ASSERT_EQ(v.list()->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(v.listModel()->idAt(v.list()->selectionModel()->selectedRows().first().row()), connections.at(2)->id());
}

// A workspace of 2,000 connections: rows are made for what is in view (and a little around it),
// not for the whole list, while the counts, the order and the search stay those of every
// connection; scrolling finds its rows made, each the connection of its place, and rows far out
// of view go again.
TEST_F(ListView, ALongListMakesRowsOnlyForWhatIsInView) {
    EnglishLocale english;
    Workspace* w = library.workspace(QStringLiteral("Many"));
    QList<Connection*> connections;
    for (int i = 0; i < 2000; ++i)
        connections.append(library.connection(QStringLiteral("server-%1").arg(i, 4, 10, QLatin1Char('0')),
                                              QStringLiteral("postgres"), w, QStringLiteral("db:%1").arg(i)));
    library.save();
    ui.setSelection(SidebarItem::workspace(w->id()));
    ConnectionListView& v = view();
    QListView* list = v.list();
    const auto madeRows = [&] { return list->viewport()->findChildren<ConnectionRow*>().size(); };
    // Every row in the viewport shows its own connection, in the model's order.
    const auto checkVisibleRows = [&] {
        int seen = 0;
        for (int y = 1; y < list->viewport()->height(); y += 10) {
            const QModelIndex index = list->indexAt(QPoint(5, y));
            if (!index.isValid() || v.listModel()->rowKind(index.row()) != ConnectionListModel::RowKind::connection)
                continue;
            auto* row = qobject_cast<ConnectionRow*>(list->indexWidget(index));
            ASSERT_NE(row, nullptr) << "row " << index.row() << " is visible without its widget";
            EXPECT_EQ(row->connection(), v.listModel()->connectionAt(index.row()));
            EXPECT_TRUE(row->geometry().intersects(list->visualRect(index)));
            ++seen;
        }
        EXPECT_GT(seen, 3);
    };

    EXPECT_EQ(v.header()->subtitleLabel()->text(), QStringLiteral("2,000 connections"));
    EXPECT_EQ(v.listModel()->rowCount(), 2001);  // the kind's header and every connection
    for (int i = 0; i < 2000; i += 199) EXPECT_EQ(v.listModel()->connectionAt(i + 1), connections.at(i)) << i;
    EXPECT_LT(madeRows(), 150);
    checkVisibleRows();

    // Scrolled through to the end: each stop finds its rows, and rows far behind go.
    QScrollBar* bar = list->verticalScrollBar();
    for (int value = 0; value < bar->maximum(); value += 4 * bar->pageStep()) {
        bar->setValue(value);
        QCoreApplication::processEvents();
        checkVisibleRows();
    }
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_LT(madeRows(), 150);
    EXPECT_EQ(list->indexWidget(v.listModel()->index(1)), nullptr);
    checkVisibleRows();
    const QModelIndex last = v.listModel()->index(2000);
    EXPECT_TRUE(list->viewport()->rect().intersects(list->visualRect(last)));
    ASSERT_NE(qobject_cast<ConnectionRow*>(list->indexWidget(last)), nullptr);
    EXPECT_EQ(qobject_cast<ConnectionRow*>(list->indexWidget(last))->connection(), connections.last());

    // A selection far away scrolls to a made row.
    ui.setSelectedConnectionID(connections.at(1000)->id());
    QCoreApplication::processEvents();
    const QModelIndex middle = v.listModel()->index(v.listModel()->rowOf(connections.at(1000)->id()));
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(middle)));
    checkVisibleRows();

    // The search narrows the list to every match, each with its row.
    ui.setSearchText(QStringLiteral("server-199"));
    QCoreApplication::processEvents();
    EXPECT_EQ(v.listModel()->rowCount(), 11);
    for (int row = 1; row < 11; ++row) {
        auto* widget = qobject_cast<ConnectionRow*>(v.rowWidget(row));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->connection(), connections.at(1990 + row - 1));
    }
}

// A new list makes the rows in view first, so the window paints without waiting for the rows
// around them; those follow once the list has painted, so a short scroll still finds its rows
// made. The same holds at the first show and for a list rebuilt by a search.
TEST_F(ListView, RowsAroundTheViewAreMadeAfterTheListPainted) {
    Workspace* w = library.workspace(QStringLiteral("Many"));
    for (int i = 0; i < 300; ++i)
        library.connection(QStringLiteral("server-%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("postgres"), w,
                           QStringLiteral("db:%1").arg(i));
    library.save();
    ui.setSelection(SidebarItem::workspace(w->id()));
    ConnectionListView v(&ui, library.context);
    v.resize(560, 420);
    QListView* list = v.list();
    // The made rows in view, and those out of it.
    const auto made = [&] {
        std::pair<int, int> inAndOut;
        for (int row = 0; row < v.listModel()->rowCount(); ++row) {
            const QWidget* widget = list->indexWidget(v.listModel()->index(row));
            if (!widget) continue;
            if (widget->geometry().intersects(list->viewport()->rect()))
                ++inAndOut.first;
            else
                ++inAndOut.second;
        }
        return inAndOut;
    };
    const auto rebuilds = std::vector<std::pair<const char*, std::function<void()>>>{
        {"first show", [&] { v.show(); }},
        {"search", [&] { ui.setSearchText(QStringLiteral("server-01")); }},
    };
    for (const auto& [when, rebuild] : rebuilds) {
        rebuild();
        list->doItemsLayout();
        EXPECT_GT(made().first, 3) << when;
        EXPECT_EQ(made().second, 0) << when;
        EXPECT_TRUE(QTest::qWaitFor([&] { return made().second > 3; }, 5000)) << when;
        EXPECT_GT(made().first, 3) << when;
    }
    // Keys move past the rows made: the row reached is made, in view and selected.
    ui.setSearchText(QString());
    QCoreApplication::processEvents();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_End);
    const QModelIndex last = v.listModel()->index(v.listModel()->rowCount() - 1);
    EXPECT_TRUE(list->viewport()->rect().intersects(list->visualRect(last)));
    ASSERT_NE(qobject_cast<ConnectionRow*>(list->indexWidget(last)), nullptr);
    EXPECT_EQ(ui.selectedConnectionID(), v.listModel()->idAt(last.row()));
}

// The rows are placed once for what the list shows: at the first show (and once more when the
// scroll bar takes its width), then only when the rows or the list's size change. A new row
// widget of the height its row was placed at, a scroll or a selection places none again.
TEST_F(ListView, RowsArePlacedOnlyWhenWhatPlacesThemChanges) {
    Workspace* w = library.workspace(QStringLiteral("Many"));
    QList<Connection*> connections;
    for (int i = 0; i < 300; ++i)
        connections.append(library.connection(QStringLiteral("server-%1").arg(i, 4, 10, QLatin1Char('0')),
                                              QStringLiteral("postgres"), w, QStringLiteral("db:%1").arg(i)));
    library.save();
    ui.setSelection(SidebarItem::workspace(w->id()));
    ui.setSelectedConnectionID(connections.at(2)->id());
    const quint64 start = connectionListLayouts();
    ConnectionListView v(&ui, library.context);
    v.resize(560, 420);
    QListView* list = v.list();
    ConnectionListModel* model = v.listModel();
    const auto madeOutOfView = [&] {
        int out = 0;
        for (const QWidget* row : list->viewport()->findChildren<ConnectionRow*>())
            if (!row->geometry().intersects(list->viewport()->rect())) ++out;
        return out;
    };
    // Every made row in its own place, one below the other.
    const auto checkPlaces = [&](const char* when) {
        int made = 0;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row);
            const QWidget* widget = list->indexWidget(index);
            if (!widget) continue;
            ++made;
            EXPECT_EQ(list->visualRect(index).height(), widget->sizeHint().height() + 6) << when << " row " << row;
            EXPECT_TRUE(widget->geometry().intersects(list->visualRect(index))) << when << " row " << row;
        }
        EXPECT_GT(made, 3) << when;
    };
    EXPECT_EQ(connectionListLayouts(), start) << "laid out before it shows";
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    ASSERT_TRUE(QTest::qWaitFor([&] { return madeOutOfView() > 3; }, 5000));
    EXPECT_LE(connectionListLayouts() - start, 2u);
    checkPlaces("first show");
    EXPECT_EQ(list->selectionModel()->currentIndex().row(), model->rowOf(connections.at(2)->id()));

    const std::vector<std::tuple<const char*, std::function<void()>, quint64>> steps{
        {"scroll", [&] { list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2); }, 0},
        {"selection", [&] { ui.setSelectedConnectionID(connections.at(250)->id()); }, 0},
        {"keys", [&] { QTest::keyClick(list, Qt::Key_End); }, 0},
        {"search", [&] { ui.setSearchText(QStringLiteral("server-01")); }, 1},
        {"taller", [&] { v.resize(560, 600); }, 1},
        {"search cleared", [&] { ui.setSearchText(QString()); }, 1},
    };
    list->setFocus();
    for (const auto& [when, step, layouts] : steps) {
        const quint64 before = connectionListLayouts();
        step();
        QCoreApplication::processEvents();
        QTest::qWait(150);  // a resize lays out after a short wait
        EXPECT_LE(connectionListLayouts() - before, layouts) << when;
        checkPlaces(when);
    }
    EXPECT_EQ(ui.selectedConnectionID(), connections.last()->id());
}

// Rows of one kind whose widgets differ in height: each takes its own place, as tall as it is,
// though the rows around it were placed with another height, after each scroll that makes new ones.
TEST_F(ListView, RowsOfOneKindTakeEachTheirOwnHeight) {
    Workspace* w = library.workspace(QStringLiteral("Creds"));
    library.connection(QStringLiteral("server"), QStringLiteral("postgres"), w);
    for (int i = 0; i < 120; ++i) w->addToCredentials(library.credential(QStringLiteral("admin-%1").arg(i)));
    library.save();
    ui.setSelection(SidebarItem::workspace(w->id()));
    struct Parts : ConnectionListStandIns {
        QWidget* credentialRow(const Workspace::CredentialUse& use) override {
            auto* row = new QWidget;
            auto* column = new QVBoxLayout(row);
            column->setContentsMargins(0, 0, 0, 0);
            column->addSpacing(use.credential->label().endsWith(QLatin1Char('7')) ? 61 : 23);
            return row;
        }
    };
    ConnectionListView v(&ui, library.context, std::make_shared<Parts>());
    v.resize(560, 420);
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    QListView* list = v.list();
    ConnectionListModel* model = v.listModel();
    for (const int at : {0, 1, 2, 3, 4, 5}) {
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() * at / 5);
        QCoreApplication::processEvents();
        QTest::qWait(20);
        int tall = 0;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row);
            const QWidget* widget = list->indexWidget(index);
            if (!widget) continue;
            tall += widget->sizeHint().height() == 61;
            // Its place is as tall as it is, and the next row starts below it.
            EXPECT_EQ(list->visualRect(index).height(), widget->sizeHint().height() + 6)
                << "at " << at << " row " << row;
            if (row + 1 < model->rowCount())
                EXPECT_EQ(list->visualRect(model->index(row + 1)).top(), list->visualRect(index).bottom() + 1)
                    << "at " << at << " row " << row;
        }
        EXPECT_GT(tall, 0) << "at " << at;
    }
}

// Rows of kinds of different heights (connections, then the stand-in credential and secret
// rows): each row's place in the list is its own widget's height, and the widgets made for what
// is in view sit in their places one below the other, at the first show and after a scroll.
TEST_F(ListView, RowsOfEachKindTakeTheirOwnHeight) {
    Workspace* w = library.workspace(QStringLiteral("Mixed"));
    for (int i = 0; i < 12; ++i)
        library.connection(QStringLiteral("server-%1").arg(i), QStringLiteral("postgres"), w,
                           QStringLiteral("db:%1").arg(i));
    for (int i = 0; i < 8; ++i) w->addToCredentials(library.credential(QStringLiteral("admin-%1").arg(i)));
    for (int i = 0; i < 8; ++i)
        library.secret(QStringLiteral("Token %1").arg(i), QStringLiteral("TOKEN_%1").arg(i), QString(), w);
    library.save();
    ui.setSelection(SidebarItem::workspace(w->id()));
    ConnectionListView& v = view();
    QListView* list = v.list();
    ConnectionListModel* model = v.listModel();
    const auto checkMadeRows = [&](const char* when) {
        QRect previous;
        int made = 0;
        QSet<int> kinds;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row);
            QWidget* widget = list->indexWidget(index);
            if (!widget) continue;
            ++made;
            kinds.insert(int(model->rowKind(row)));
            EXPECT_EQ(list->visualRect(index).height(), widget->sizeHint().height() + 6) << when << " row " << row;
            EXPECT_TRUE(widget->geometry().intersects(list->visualRect(index))) << when << " row " << row;
            if (previous.isValid()) EXPECT_GE(widget->geometry().top(), previous.bottom()) << when << " row " << row;
            previous = widget->geometry();
        }
        EXPECT_GT(made, 10) << when;
        return kinds.size();
    };
    QCoreApplication::processEvents();
    EXPECT_GE(checkMadeRows("first show"), 2);
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    EXPECT_EQ(checkMadeRows("at the end"), 3);
}

// The page (the list or the empty state) is chosen as the library stands, also while the column
// is out of sight, and a page chosen out of sight is laid out when it shows, at the size it
// shows at, not at a widget's placeholder size before.
TEST_F(ListView, ThePageFollowsTheLibraryAndIsLaidOutOnceShown) {
    // An empty view that counts how often a layout asked its size.
    class SizeProbe final : public QWidget {
    public:
        QSize sizeHint() const override {
            ++asked;
            return {200, 80};
        }
        QSize minimumSizeHint() const override {
            ++asked;
            return {40, 20};
        }
        mutable int asked = 0;
    };
    struct Parts final : ConnectionListStandIns {
        QWidget* emptyView(ConnectionListView&, const ListEmptyState&) override {
            made = new SizeProbe;
            made->setObjectName(QStringLiteral("probe"));
            return made;
        }
        QPointer<SizeProbe> made;
    };
    auto parts = std::make_shared<Parts>();
    ConnectionListView list(&ui, library.context, parts);
    list.resize(560, 420);
    const auto page = [&] { return list.content()->currentWidget()->objectName(); };
    const auto laidOutAtItsSize = [&] {
        return parts->made && list.currentContent() == parts->made && parts->made->isVisible() &&
               parts->made->asked > 0 && parts->made->size() == list.content()->size();
    };

    const auto place = [&](bool onScreen) {
        list.setVisible(onScreen);
        return !onScreen || QTest::qWaitForWindowExposed(&list);
    };
    struct Step {
        const char* name;
        bool onScreen;  // the column while the library changes
    };
    Connection* c = nullptr;
    for (const Step& step :
         {Step{"before the first show", false}, Step{"on screen", true}, Step{"hidden after it was shown", false}}) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(place(step.onScreen));
        if (c) {
            library.context->remove(c);
            library.save();
        }
        EXPECT_EQ(page(), QStringLiteral("emptyPage"));
        ASSERT_TRUE(parts->made);
        EXPECT_EQ(list.currentContent(), parts->made);
        if (!step.onScreen) EXPECT_EQ(parts->made->asked, 0);
        ASSERT_TRUE(place(true));
        EXPECT_TRUE(QTest::qWaitFor(laidOutAtItsSize, 10000));

        // A connection comes: the list, shown with the column.
        ASSERT_TRUE(place(step.onScreen));
        c = library.connection(QStringLiteral("Orders"));
        library.save();
        EXPECT_EQ(page(), QStringLiteral("connectionList"));
        ASSERT_TRUE(place(true));
        EXPECT_TRUE(list.list()->isVisible());
        EXPECT_GE(list.listModel()->rowOf(c->id()), 0);
    }
}

TEST_F(ListView, PanePickerFollowsTheWorkspace) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    library.connection(QStringLiteral("a"), QStringLiteral("postgres"), w);
    Workspace* other = library.workspace(QStringLiteral("Other"));
    library.save();
    ui.setSelection(SidebarItem::workspace(w->id()));
    WorkspacePaneBar* bar = view().paneBar();
    EXPECT_TRUE(bar->isVisibleTo(&view()));
    EXPECT_EQ(bar->picker()->accessibleName(), QStringLiteral("Show"));
    EXPECT_EQ(buttonTexts(*bar), (QStringList{"All", "Connections (1)", "Notes", "Files"}));
    EXPECT_EQ(bar->checkedButton()->text(), QStringLiteral("All"));

    Credential* credential = library.credential(QStringLiteral("admin"));
    w->addToCredentials(credential);
    library.save();
    EXPECT_EQ(buttonTexts(*bar), (QStringList{"All", "Connections (1)", "Credentials (1)", "Notes", "Files"}));
    QTest::mouseClick(bar->buttons().at(2), Qt::LeftButton);
    EXPECT_EQ(view().listModel()->pane(), WorkspacePane::credentials);
    EXPECT_EQ(view().searchField()->lineEdit()->placeholderText(), QStringLiteral("Search credentials"));
    // Bare credential rows, no header.
    EXPECT_EQ(view().listModel()->rowCount(), 1);
    EXPECT_EQ(view().listModel()->idAt(0), credential->id());

    // The last credential goes: the connections pane shows and is marked; it comes back alone.
    w->setCredentials({});
    library.save();
    EXPECT_EQ(bar->checkedButton()->text(), QStringLiteral("Connections (1)"));
    EXPECT_EQ(view().listModel()->rowCount(), 2);
    w->addToCredentials(credential);
    library.save();
    EXPECT_EQ(bar->checkedButton()->text(), QStringLiteral("Credentials (1)"));

    // Files, then another workspace: back to All.
    QTest::mouseClick(bar->buttons().last(), Qt::LeftButton);
    EXPECT_EQ(view().currentContent()->objectName(), QStringLiteral("filesPane"));
    ui.setSelection(SidebarItem::workspace(other->id()));
    EXPECT_EQ(bar->checkedButton()->text(), QStringLiteral("All"));
}

TEST_F(ListView, NotesRequestWaitsForItsWorkspace) {
    Workspace* a = library.workspace(QStringLiteral("A"));
    Workspace* b = library.workspace(QStringLiteral("B"));
    library.save();
    ui.setSelection(SidebarItem::workspace(a->id()));
    view();
    // For another workspace: it waits.
    ui.setPendingNotesWorkspaceID(b->id());
    EXPECT_EQ(view().listModel()->pane(), WorkspacePane::all);
    EXPECT_EQ(ui.pendingNotesWorkspaceID(), b->id());
    // Selecting it resets to All, then honours the request and clears it.
    ui.setSelection(SidebarItem::workspace(b->id()));
    EXPECT_EQ(view().listModel()->pane(), WorkspacePane::notes);
    EXPECT_EQ(ui.pendingNotesWorkspaceID(), std::nullopt);
    EXPECT_EQ(view().currentContent()->objectName(), QStringLiteral("notesPane"));
    // For the shown one: at once.
    QTest::mouseClick(view().paneBar()->buttons().first(), Qt::LeftButton);
    ui.setPendingNotesWorkspaceID(b->id());
    EXPECT_EQ(view().listModel()->pane(), WorkspacePane::notes);
    EXPECT_EQ(ui.pendingNotesWorkspaceID(), std::nullopt);

    // A request already waiting when the column appears is looked at then.
    ui.setPendingNotesWorkspaceID(a->id());
    ui.setSelection(SidebarItem::workspace(a->id()));
    ConnectionListView fresh(&ui, library.context);
    EXPECT_EQ(ui.pendingNotesWorkspaceID(), std::nullopt);
}

TEST_F(ListView, LastUseFollowsThePreferenceInEveryRow) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    QList<Connection*> connections;
    for (int i = 0; i < 3; ++i) {
        Connection* c = library.connection(QStringLiteral("c%1").arg(i), QStringLiteral("postgres"), w);
        c->setLastUsed(QStringLiteral("today"));
        connections.append(c);
    }
    library.save();
    ui.setSelection(SidebarItem::workspace(w->id()));
    view();
    for (const Connection* c : connections) EXPECT_TRUE(rowOf(c)->lastUsedLabel()->isVisibleTo(rowOf(c)));
    ASSERT_TRUE(OrvelPreferences::shared().defaults().setBool(QStringLiteral("showLastUsed"), false));
    PreferencesHub::instance().postDidChange();
    for (const Connection* c : connections) EXPECT_FALSE(rowOf(c)->lastUsedLabel()->isVisibleTo(rowOf(c)));
    // Rows of a library group carry the workspace in their subtitle.
    ui.setSelection(SidebarItem::library(LibraryFilter::databases));
    EXPECT_EQ(rowOf(connections.first())->detailLine()->text(), QStringLiteral(" \u00B7 W"));
}

// Rows shorten paths under the home folder as it is when their list is made; a new list reads it
// again.
TEST_F(ListView, RowsShortenPathsUnderTheHomeFolderOfTheirList) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    Workspace* other = library.workspace(QStringLiteral("Other"));
    Connection* first = library.connection(QStringLiteral("a"), QStringLiteral("sqlite"), w);
    first->setDetail(QStringLiteral("/home/u1/db/app.sqlite"));
    Connection* second = library.connection(QStringLiteral("b"), QStringLiteral("sqlite"), w);
    second->setDetail(QStringLiteral("cp /home/u1/a /home/u2/b"));
    Connection* third = library.connection(QStringLiteral("c"), QStringLiteral("sqlite"), other);
    third->setDetail(QStringLiteral("/home/u2/x /home/u1/y"));
    library.save();
    const auto restore = qScopeGuard([] { HomePaths::testing::setRealHomeFolder(std::nullopt); });
    HomePaths::testing::setRealHomeFolder(QStringLiteral("/home/u1"));
    ui.setSelection(SidebarItem::workspace(w->id()));
    view();
    EXPECT_EQ(rowOf(first)->detailLine()->text(), QStringLiteral("~/db/app.sqlite"));
    EXPECT_EQ(rowOf(second)->detailLine()->text(), QStringLiteral("cp ~/a /home/u2/b"));
    HomePaths::testing::setRealHomeFolder(QStringLiteral("/home/u2"));
    ui.setSelection(SidebarItem::workspace(other->id()));
    EXPECT_EQ(rowOf(third)->detailLine()->text(), QStringLiteral("~/x /home/u1/y"));
}

TEST_F(ListView, DeleteAsksClosesTheTabThenDeletesAndSaves) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    Connection* keep = library.connection(QStringLiteral("keep"), QStringLiteral("sqlite"), w);
    Connection* doomed = library.connection(QStringLiteral("Orders \u201Cmain\u201D"), QStringLiteral("sqlite"), w);
    library.save();
    const QUuid id = doomed->id();
    ui.setSelection(SidebarItem::workspace(w->id()));
    ASSERT_TRUE(ui.openTab(*keep));
    ASSERT_TRUE(ui.openTab(*doomed));
    ASSERT_EQ(storedSessionIDs().size(), 2);
    view();

    // Cancel, and closing the dialog otherwise, change nothing.
    for (const char* answer : {"Cancel", ""}) {
        view().requestDelete(doomed);
        QMessageBox* box = waitForBox(view(), QStringLiteral("deleteConfirmation"));
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), QStringLiteral("Delete \u201COrders \u201Cmain\u201D\u201D?"));
        EXPECT_EQ(box->informativeText(), QStringLiteral("Its credential is kept in Credentials and is not removed."));
        EXPECT_EQ(view().pendingDelete(), doomed);
        if (*answer)
            buttonNamed(box, QString::fromUtf8(answer))->click();
        else
            box->reject();
        QCoreApplication::processEvents();
        EXPECT_EQ(view().pendingDelete(), nullptr);
        EXPECT_EQ(library.all<Connection>().size(), 2);
        EXPECT_EQ(ui.openConnections().size(), 2);
    }

    // Delete: the tab closes while the connection still exists, then it is deleted and saved.
    bool existedWhenTabClosed = false;
    QObject::connect(&ui, &UIState::openConnectionsChanged, &view(),
                     [&] { existedWhenTabClosed = library.all<Connection>().contains(doomed); });
    view().requestDelete(doomed);
    QMessageBox* box = waitForBox(view(), QStringLiteral("deleteConfirmation"));
    ASSERT_TRUE(box);
    QAbstractButton* remove = buttonNamed(box, QStringLiteral("Delete"));
    ASSERT_TRUE(remove);
    EXPECT_EQ(box->buttonRole(remove), QMessageBox::DestructiveRole);
    remove->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(existedWhenTabClosed);
    EXPECT_EQ(ui.openConnections(), QList<Connection*>{keep});
    EXPECT_EQ(storedSessionIDs(), QList<QUuid>{keep->id()});
    EXPECT_EQ(library.all<Connection>(), QList<Connection*>{keep});
    EXPECT_EQ(view().listModel()->rowOf(id), -1);
    Library reopened(library.path);
    EXPECT_EQ(reopened.all<Connection>().size(), 1);
}

TEST_F(ListView, RefusedSaveBringsTheConnectionBackAndSaysSo) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    Connection* doomed = library.connection(QStringLiteral("doomed"), QStringLiteral("postgres"), w);
    library.save();
    ui.setSelection(SidebarItem::workspace(w->id()));
    view();
    {
        orveltest::LockingCli cli(library.path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held);
        view().requestDelete(doomed);
        QMessageBox* box = waitForBox(view(), QStringLiteral("deleteConfirmation"));
        ASSERT_TRUE(box);
        buttonNamed(box, QStringLiteral("Delete"))->click();
        QMessageBox* alert = waitForBox(view(), QStringLiteral("deleteFailed"));
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->text(), QStringLiteral("Couldn't Delete Connection"));
        EXPECT_FALSE(alert->informativeText().isEmpty());
        alert->accept();
    }
    EXPECT_EQ(library.all<Connection>(), QList<Connection*>{doomed});
    EXPECT_GE(view().listModel()->rowOf(doomed->id()), 0);
    EXPECT_FALSE(library.context->hasChanges());
    Library reopened(library.path);
    EXPECT_EQ(reopened.all<Connection>().size(), 1);
}

TEST_F(ListView, ConnectionDeletedWhileAskingIsLeftAlone) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    Connection* keep = library.connection(QStringLiteral("keep"), QStringLiteral("postgres"), w);
    Connection* doomed = library.connection(QStringLiteral("doomed"), QStringLiteral("postgres"), w);
    library.save();
    ui.setSelection(SidebarItem::workspace(w->id()));
    view().requestDelete(doomed);
    QMessageBox* box = waitForBox(view(), QStringLiteral("deleteConfirmation"));
    ASSERT_TRUE(box);
    // Deleted meanwhile (automation, another view): the answer finds nothing to delete.
    library.context->remove(doomed);
    library.save();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view().pendingDelete(), nullptr);
    buttonNamed(box, QStringLiteral("Delete"))->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(library.all<Connection>(), QList<Connection*>{keep});
    EXPECT_FALSE(library.context->hasChanges());
    EXPECT_TRUE(view().findChildren<QMessageBox*>(QStringLiteral("deleteFailed")).isEmpty());
}

TEST_F(ListView, SlotsReceiveTheRowsIdsAndTheirPlaces) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    Connection* c = library.connection(QStringLiteral("db"), QStringLiteral("postgres"), w);
    WorkspaceSecret* secret = library.secret(QStringLiteral("Token"), QStringLiteral("TOKEN"), QString(), w);
    library.save();
    ui.setSelection(SidebarItem::workspace(w->id()));

    QList<QUuid> opened;
    QList<QList<QUuid>> menus;
    int blankMenus = 0;
    struct Parts : ConnectionListStandIns {
        QList<QList<QUuid>>& menus;
        int& blankMenus;
        Parts(QList<QList<QUuid>>& menus, int& blankMenus) : menus(menus), blankMenus(blankMenus) {}
        QMenu* rowMenu(ConnectionListView&, const QList<QUuid>& ids) override {
            menus.append(ids);
            return nullptr;
        }
        QMenu* blankAreaMenu(ConnectionListView&) override {
            ++blankMenus;
            return nullptr;
        }
        QWidget* newMenu(ConnectionListView&) override {
            auto* button = new QToolButton;
            button->setObjectName(QStringLiteral("newMenu"));
            return button;
        }
        QWidget* storeRecoveryBanner(ConnectionListView&) override { return new QLabel(QStringLiteral("recovered")); }
        QWidget* draftsBanner(ConnectionListView&) override { return new QLabel(QStringLiteral("drafts")); }
        QWidget* footerContent(ConnectionListView&) override { return new QLabel(QStringLiteral("footer text")); }
    };
    ConnectionListView v(&ui, library.context, std::make_shared<Parts>(menus, blankMenus));
    QObject::connect(&v, &ConnectionListView::primaryActionRequested, [&](const QUuid& id) { opened.append(id); });
    v.resize(560, 420);
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    EXPECT_TRUE(v.header()->findChild<QToolButton*>(QStringLiteral("newMenu")));

    // Double-click and Return open the row's object; the menus get the row's id, or none.
    const QRect first = v.list()->visualRect(v.listModel()->index(v.listModel()->rowOf(c->id())));
    QTest::mouseClick(v.list()->viewport(), Qt::LeftButton, {}, first.center());
    QTest::mouseDClick(v.list()->viewport(), Qt::LeftButton, {}, first.center());
    const int secretRow = v.listModel()->rowOf(secret->id());
    ui.setSelectedConnectionID(secret->id());
    v.list()->setFocus();
    QTest::keyClick(v.list(), Qt::Key_Return);
    EXPECT_EQ(opened, (QList<QUuid>{c->id(), secret->id()}));
    const QRect secretRect = v.list()->visualRect(v.listModel()->index(secretRow));
    Q_EMIT v.list()->customContextMenuRequested(secretRect.center());
    Q_EMIT v.list()->customContextMenuRequested(QPoint(5, v.list()->viewport()->height() - 3));
    EXPECT_EQ(menus, QList<QList<QUuid>>{{secret->id()}});
    EXPECT_EQ(blankMenus, 1);

    // Banners come and go with what they stand for.
    const auto shown = [&v](const QString& text) {
        for (QLabel* label : v.findChildren<QLabel*>())
            if (label->text() == text && label->isVisibleTo(&v)) return true;
        return false;
    };
    EXPECT_FALSE(shown(QStringLiteral("recovered")));
    EXPECT_FALSE(shown(QStringLiteral("drafts")));
    ui.setStoreRecovery(OrvelStore::StoreRecovery{std::nullopt, QStringLiteral("damaged"), true});
    EXPECT_TRUE(shown(QStringLiteral("recovered")));
    ui.setPendingDrafts({EditorDraftSummary{}});
    EXPECT_TRUE(shown(QStringLiteral("drafts")));
    ui.setStoreRecovery(std::nullopt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(shown(QStringLiteral("recovered")));

    // The footer: at the bottom, its content inside 14 and 5 of padding, a divider on top.
    EXPECT_TRUE(shown(QStringLiteral("footer text")));
    EXPECT_EQ(v.footer()->geometry().bottom(), v.height() - 1);
    EXPECT_EQ(v.footer()->layout()->contentsMargins(), QMargins(14, 5, 14, 5));
    EXPECT_EQ(v.footer()->layout()->spacing(), 14);
    QWidget* divider = v.footer()->findChild<QWidget*>(QStringLiteral("rowSeparator"));
    ASSERT_TRUE(divider);
    EXPECT_EQ(divider->geometry(), QRect(0, 0, v.footer()->width(), 1));
}

TEST_F(ListView, SheetsHoldTheirObjectUntilDismissed) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    Credential* credential = library.credential(QStringLiteral("admin"));
    WorkspaceSecret* secret = library.secret(QStringLiteral("Token"), QStringLiteral("TOKEN"), QString(), w);
    library.save();
    QList<QPair<Credential*, Workspace*>> credentialSheets;
    struct Parts : ConnectionListStandIns {
        QList<QPair<Credential*, Workspace*>>& credentialSheets;
        explicit Parts(QList<QPair<Credential*, Workspace*>>& sheets) : credentialSheets(sheets) {}
        QDialog* credentialEditor(QWidget* parent, Credential* editing, Workspace* initial) override {
            credentialSheets.append({editing, initial});
            return new QDialog(parent);
        }
    };
    ConnectionListView v(&ui, library.context, std::make_shared<Parts>(credentialSheets));
    v.editCredential(credential);
    EXPECT_EQ(v.editingCredential(), credential);
    v.newCredential(w);
    EXPECT_EQ(v.newCredentialWorkspace(), w);
    v.editSecret(secret);
    EXPECT_EQ(v.editingSecret(), secret);
    EXPECT_EQ(credentialSheets, (QList<QPair<Credential*, Workspace*>>{{credential, nullptr}, {nullptr, w}}));
    for (QDialog* dialog : v.findChildren<QDialog*>())
        if (dialog->isVisible()) dialog->reject();
    EXPECT_EQ(v.editingCredential(), nullptr);
    EXPECT_EQ(v.newCredentialWorkspace(), nullptr);
    EXPECT_EQ(v.editingSecret(), nullptr);

    // The samples action selects the Samples workspace.
    v.showSamples();
    EXPECT_EQ(ui.selection(), SidebarItem::workspace(SampleLibrary::workspaceID()));
}

// The editors still to come: their stand-in sheets say it is this version, not this system,
// that lacks them.
TEST(ListViewStandIns, SheetsOfEditorsToComeSayTheyComeInALaterVersion) {
    ConnectionListStandIns slots;
    const struct {
        const char* name;
        std::function<QDialog*()> make;
    } rows[] = {
        {"The credential editor", [&] { return slots.credentialEditor(nullptr, nullptr, nullptr); }},
        {"The secret editor", [&] { return slots.secretEditor(nullptr, nullptr); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::unique_ptr<QDialog> sheet(r.make());
        ASSERT_TRUE(sheet);
        QStringList texts;
        for (QLabel* l : sheet->findChildren<QLabel*>()) texts << l->text();
        EXPECT_EQ(texts,
                  QStringList{QString::fromLatin1(r.name) + QStringLiteral(" is not available in this version yet.")});
    }
}

}  // namespace list_view_test

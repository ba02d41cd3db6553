// The main window offscreen: which rail and detail view each state shows, the sheets and the
// alert it presents from the window's state and the trust queue, and its appearances.

#include "uistate_support.h"

#include "automation/approvals/TrustRequestCenter.h"
#include "common/FileRevealer.h"
#include "common/prefs/DefaultsSuite.h"
#include "library/records/ConnectionKind.h"
#include "security/ui/TrustSheet.h"
#include "shell/RailRules.h"
#include "shell/SoftwareUpdateController.h"
#include "shell/UIState.h"
#include "window/ConnectionTabBar.h"
#include "window/ContentView.h"
#include "window/DetailArea.h"
#include "window/FocusTracker.h"
#include "window/menus/MenuSeparatorTidy.h"
#include "widgets/ui/RailResizeHandle.h"
#include "window/SheetPresenter.h"
#include "window/ViewRegistry.h"
#include "support/WithoutDuckDB.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>

namespace content_view_test {

using namespace uistatetest;
using View = ViewRegistry::View;
using Sheet = SheetPresenter::Sheet;

namespace {

bool waitFor(const std::function<bool()>& condition, int ms = 10000) { return QTest::qWaitFor(condition, ms); }

class CountingUpdater final : public Updater {
public:
    void start() override { ++starts; }
    bool canCheckForUpdates() const override { return false; }
    void checkForUpdates() override {}
    int starts = 0;
};

class ContentViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // This build's core has the DuckDB driver; the window is tried as a build without it.
        withoutDuckDB = orveltest::driversWithoutDuckDB();
    }
    static inline bool withoutDuckDB = false;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        suite = std::make_unique<DefaultsSuite>(dir.filePath(QStringLiteral("defaults.json")));
        suite->setDouble(QString::fromLatin1(RailRules::libraryWidthKey), 300);
        suite->setDouble(QString::fromLatin1(RailRules::schemaWidthKey), 250);
        RailRules::registerPhaseReader(
            [this](const TabModel& model) { return phases.value(&model, RailRules::TabPhase::idle); });
        forgetStoredSession();
    }
    void TearDown() override {
        window.reset();
        RailRules::registerPhaseReader({});
        ViewRegistry::shared().reset();
        for (const auto& r : QList(TrustRequestCenter::shared().pending()))
            TrustRequestCenter::shared().removeRequest(r.id);
        forgetStoredSession();
    }

    void makeWindow() {
        window = std::make_unique<ContentView>(ui, nullptr, *suite, registry);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    Connection* activate(const QString& kindRaw) {
        Connection* c = library.connection(kindRaw, kindRaw);
        QList<Connection*> open = ui.openConnections();
        open.append(c);
        ui.setOpenConnections(open);
        ui.setActiveConnectionID(c->id());
        return c;
    }
    void setPhase(Connection* c, RailRules::TabPhase phase) {
        TabModel* model = c->kind() == ConnectionKind::dynamodb ? ui.dynamoModel(*c) : ui.databaseModel(*c);
        phases.insert(model, phase);
        RailRules::notifyPhaseChanged(*model);
    }
    QDialog* sheet() const { return window->sheets()->currentDialog(); }
    bool waitForSheet(Sheet s) {
        return waitFor([&] { return window->sheets()->current() == s && sheet() && sheet()->isVisible(); });
    }

    QTemporaryDir dir;
    std::unique_ptr<DefaultsSuite> suite;
    QHash<const TabModel*, RailRules::TabPhase> phases;
    LibraryObjects library;
    ShutdownLog shutdowns = std::make_shared<QStringList>();
    UIState ui{recordingFactories(shutdowns)};
    ViewRegistry registry;
    std::unique_ptr<ContentView> window;
};

// A view that counts how often a layout asked its size or its content's.
class LayoutProbe final : public QWidget {
public:
    explicit LayoutProbe(const QString& name) {
        setObjectName(name);
        (new QVBoxLayout(this))->addWidget(new Content(asked));
    }
    QSize sizeHint() const override {
        ++asked;
        return {120, 40};
    }
    mutable int asked = 0;

private:
    class Content final : public QWidget {
    public:
        explicit Content(int& asked) : asked_(asked) {}
        QSize sizeHint() const override {
            ++asked_;
            return {100, 30};
        }

    private:
        int& asked_;
    };
};

}  // namespace

TEST_F(ContentViewTest, TheFirstRailIsLaidOutWithTheWindowAndALaterOneShowsAtOnce) {
    std::map<View, QPointer<LayoutProbe>> made;
    const auto probe = [&made](View kind) -> LayoutProbe* { return made[kind].data(); };
    for (View kind : {View::sidebar, View::databaseRail}) {
        registry.registerView(kind, [&made, kind](const ViewRegistry::ViewContext&) {
            auto* view = new LayoutProbe(QStringLiteral("probe.") + ViewRegistry::viewName(kind));
            made[kind] = view;
            return view;
        });
    }
    window = std::make_unique<ContentView>(ui, nullptr, *suite, registry);
    // The first rail waits for the window: nothing lays it out at a placeholder size.
    ASSERT_TRUE(probe(View::sidebar));
    EXPECT_EQ(window->railView(), probe(View::sidebar));
    EXPECT_EQ(probe(View::sidebar)->asked, 0);
    EXPECT_FALSE(probe(View::sidebar)->isHidden());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(probe(View::sidebar)->isVisible());
    EXPECT_GT(probe(View::sidebar)->asked, 0);

    // Once the window is shown, a new rail is visible as soon as it is made.
    Connection* db = activate(QStringLiteral("postgres"));
    setPhase(db, RailRules::TabPhase::ready);
    ASSERT_TRUE(probe(View::databaseRail));
    EXPECT_EQ(window->railView(), probe(View::databaseRail));
    EXPECT_TRUE(probe(View::databaseRail)->isVisible());
    // The rail hidden for a failed connection comes back with its new view visible.
    setPhase(db, RailRules::TabPhase::failed);
    EXPECT_FALSE(window->railHolder()->isVisible());
    setPhase(db, RailRules::TabPhase::connecting);
    EXPECT_TRUE(window->railHolder()->isVisible());
    EXPECT_TRUE(window->railView() && window->railView()->isVisible());
}

// The detail area's first view, as the first rail, appears with the window and is laid out at the
// window's size only; one made later, with the window shown, shows at once.
TEST_F(ContentViewTest, TheFirstDetailViewIsLaidOutWithTheWindowAndALaterOneShowsAtOnce) {
    std::map<View, QPointer<LayoutProbe>> made;
    for (View kind : {View::connectionList, View::credentials}) {
        registry.registerView(kind, [&made, kind](const ViewRegistry::ViewContext&) {
            auto* view = new LayoutProbe(QStringLiteral("probe.") + ViewRegistry::viewName(kind));
            made[kind] = view;
            return view;
        });
    }
    window = std::make_unique<ContentView>(ui, nullptr, *suite, registry);
    LayoutProbe* first = made[View::connectionList].data();
    ASSERT_TRUE(first);
    EXPECT_EQ(window->detailArea()->currentView(), first);
    EXPECT_EQ(first->asked, 0);
    EXPECT_FALSE(first->isHidden());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(first->isVisible());
    EXPECT_GT(first->asked, 0);
    EXPECT_EQ(first->size(), window->detailArea()->size());

    ui.setSelection(SidebarItem::accounts());
    LayoutProbe* later = made[View::credentials].data();
    ASSERT_TRUE(later);
    EXPECT_EQ(window->detailArea()->currentView(), later);
    EXPECT_TRUE(later->isVisible());
}

// Rails made, dropped and made again while the window is not on screen (before its first show, or
// hidden after it) all show with the window, at the window's size.
TEST_F(ContentViewTest, RailsMadeWhileTheWindowIsNotShownAppearWithIt) {
    std::map<View, QPointer<LayoutProbe>> made;
    for (View kind : {View::sidebar, View::databaseRail, View::dynamoRail}) {
        registry.registerView(kind, [&made, kind](const ViewRegistry::ViewContext&) {
            auto* view = new LayoutProbe(QStringLiteral("probe.") + ViewRegistry::viewName(kind));
            made[kind] = view;
            return view;
        });
    }
    const auto railShows = [&](View kind) {
        LayoutProbe* view = made[kind].data();
        return view && window->railView() == view && view->isVisible() && window->railHolder()->isVisible() &&
               view->asked > 0 && view->width() > 0 && view->height() > 0;
    };
    window = std::make_unique<ContentView>(ui, nullptr, *suite, registry);
    // Before the first show: a tab's rail replaces the sidebar, goes with a failure and comes back.
    Connection* db = activate(QStringLiteral("postgres"));
    setPhase(db, RailRules::TabPhase::ready);
    setPhase(db, RailRules::TabPhase::failed);
    setPhase(db, RailRules::TabPhase::connecting);
    ASSERT_TRUE(made[View::databaseRail]);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(waitFor([&] { return railShows(View::databaseRail); }));

    // Hidden after it was shown: another tab's rail, then back home to the sidebar.
    struct Step {
        const char* name;
        std::function<void()> change;
        View rail;
    };
    const std::vector<Step> steps = {
        {"another tab's rail", [&] { setPhase(activate(QStringLiteral("dynamodb")), RailRules::TabPhase::ready); },
         View::dynamoRail},
        {"the sidebar",
         [&] {
             ui.setOpenConnections({});
             ui.setActiveConnectionID(std::nullopt);
         },
         View::sidebar},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        window->hide();
        step.change();
        ASSERT_TRUE(made[step.rail]);
        EXPECT_EQ(window->railView(), made[step.rail].data());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        EXPECT_TRUE(waitFor([&] { return railShows(step.rail); }));
    }
}

TEST_F(ContentViewTest, TheRailAndTheDetailFollowTheActiveTabItsPhaseAndTheSelection) {
    makeWindow();
    const auto railWidth = [&] { return window->railHolder()->isVisible() ? window->railHolder()->width() : -1; };
    const auto detail = [&] { return window->detailArea()->currentKind(); };
    const auto detailName = [&] { return window->detailArea()->currentView()->objectName(); };

    // Home: the library sidebar at its own width, the page of the selection.
    EXPECT_EQ(window->railKind(), View::sidebar);
    EXPECT_EQ(window->railHandle()->widthKey(), QString::fromLatin1(RailRules::libraryWidthKey));
    EXPECT_TRUE(waitFor([&] { return railWidth() == 300; }));
    EXPECT_EQ(detail(), View::connectionList);
    EXPECT_EQ(detailName(), QStringLiteral("standIn.connectionList"));

    struct Case {
        QString kindRaw;
        RailRules::TabPhase phase;
        std::optional<View> rail;
        View detail;
    };
    const QList<Case> cases = {
        {QStringLiteral("postgres"), RailRules::TabPhase::connecting, View::databaseRail, View::databaseDetail},
        {QStringLiteral("postgres"), RailRules::TabPhase::ready, View::databaseRail, View::databaseDetail},
        {QStringLiteral("postgres"), RailRules::TabPhase::failed, std::nullopt, View::databaseDetail},
        {QStringLiteral("dynamodb"), RailRules::TabPhase::idle, std::nullopt, View::dynamoDetail},
        {QStringLiteral("dynamodb"), RailRules::TabPhase::ready, View::dynamoRail, View::dynamoDetail},
        {QStringLiteral("ssh"), RailRules::TabPhase::idle, std::nullopt, View::sshTerminal},
        {QStringLiteral("gitRepository"), RailRules::TabPhase::idle, std::nullopt, View::gitRepository},
        {QStringLiteral("sftp"), RailRules::TabPhase::idle, std::nullopt, View::fileBrowser},
        // A kind this version does not know counts as PostgreSQL.
        {QStringLiteral("cassandra"), RailRules::TabPhase::ready, View::databaseRail, View::databaseDetail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(c.kindRaw + QLatin1Char(' ') + QString::number(int(c.phase))).toStdString());
        Connection* tab = activate(c.kindRaw);
        setPhase(tab, c.phase);
        EXPECT_EQ(window->railKind(), c.rail);
        EXPECT_EQ(detail(), c.detail);
        if (c.rail) {
            EXPECT_EQ(window->railHandle()->widthKey(), QString::fromLatin1(RailRules::schemaWidthKey));
            EXPECT_TRUE(waitFor([&] { return railWidth() == 250; }));
        } else {
            EXPECT_FALSE(window->railHandle());
            EXPECT_EQ(railWidth(), -1);
        }
    }

    // Dragging the schema rail's handle moves every schema rail and leaves the library's alone.
    {
        Connection* wide = activate(QStringLiteral("sqlite"));
        setPhase(wide, RailRules::TabPhase::ready);
        RailResizeHandle* handle = window->railHandle();
        ASSERT_TRUE(handle);
        const QPoint grip(RailResizeHandle::stripWidth / 2, handle->height() / 2);
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        QTest::mouseMove(handle, grip + QPoint(30, 0));
        QTest::mouseMove(handle, grip + QPoint(60, 0));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(60, 0));
        EXPECT_TRUE(waitFor([&] { return railWidth() == 310; })) << railWidth();
        EXPECT_EQ(suite->doubleValue(QString::fromLatin1(RailRules::schemaWidthKey)), 310);
        EXPECT_EQ(suite->doubleValue(QString::fromLatin1(RailRules::libraryWidthKey)), 300);
    }

    // The database tab's rail comes back when it connects again.
    Connection* db = activate(QStringLiteral("mysql"));
    setPhase(db, RailRules::TabPhase::failed);
    EXPECT_FALSE(window->railKind());
    QWidget* shownDetail = window->detailArea()->currentView();
    setPhase(db, RailRules::TabPhase::connecting);
    EXPECT_EQ(window->railKind(), View::databaseRail);
    // The detail view stays the same object while its tab stays in front.
    EXPECT_EQ(window->detailArea()->currentView(), shownDetail);

    // The sidebar switched off: no rail and no handle for any tab.
    ui.setIsSidebarVisible(false);
    EXPECT_FALSE(window->railKind());
    EXPECT_FALSE(window->railHandle());
    ui.setActiveConnectionID(std::nullopt);
    EXPECT_FALSE(window->railKind());
    ui.setIsSidebarVisible(true);
    EXPECT_EQ(window->railKind(), View::sidebar);
    EXPECT_TRUE(waitFor([&] { return railWidth() == 300; }));
    Connection* other = activate(QStringLiteral("duckdb"));
    setPhase(other, RailRules::TabPhase::connecting);
    EXPECT_TRUE(waitFor([&] { return railWidth() == 310; }));
    ui.setActiveConnectionID(std::nullopt);

    // Home pages by selection.
    const QList<std::pair<std::optional<SidebarItem>, View>> pages = {
        {SidebarItem::tunnels(), View::tunnels},
        {SidebarItem::automationRequests(), View::automationRequests},
        {SidebarItem::automationLog(), View::automationLog},
        {SidebarItem::accounts(), View::credentials},
        {SidebarItem::secrets(), View::secrets},
        {SidebarItem::workspace(QUuid::createUuid()), View::connectionList},
        {SidebarItem::tag(QUuid::createUuid()), View::connectionList},
        {std::nullopt, View::connectionList},
    };
    for (const auto& [item, view] : pages) {
        ui.setSelection(item);
        EXPECT_EQ(detail(), view);
        EXPECT_EQ(detailName(), QStringLiteral("standIn.") + ViewRegistry::viewName(view));
    }
    ui.setSelection(SidebarItem::automationRequests());
    EXPECT_EQ(window->detailArea()->currentView()->property("preferenceKeys").toStringList(),
              QStringList{QStringLiteral("automation.badgesOffNoticeDismissed")});

    // A registered view replaces its stand-in.
    registry.registerView(View::tunnels, [](const ViewRegistry::ViewContext& c) {
        auto* w = new QLabel(QStringLiteral("tunnels"));
        w->setObjectName(QStringLiteral("realTunnels"));
        w->setProperty("hasState", c.ui != nullptr);
        return w;
    });
    ui.setSelection(SidebarItem::tunnels());
    EXPECT_EQ(detailName(), QStringLiteral("realTunnels"));
    EXPECT_TRUE(window->detailArea()->currentView()->property("hasState").toBool());
}

TEST_F(ContentViewTest, TheChooserHandsItsKindToTheNewConnectionSheetOnlyOnceItHasClosed) {
    bool chooserGoneAtEditor = false;
    QList<std::pair<Connection*, ConnectionKind>> editors;
    QPointer<QDialog> chooser;
    registry.registerDatabaseChooser([&](QWidget* parent, UIState&) {
        chooser = new QDialog(parent);
        return chooser.data();
    });
    registry.registerConnectionEditor([&](QWidget* parent, UIState&, Connection* editing, ConnectionKind kind) {
        chooserGoneAtEditor = !chooser || !chooser->isVisible();
        editors.append({editing, kind});
        return new QDialog(parent);
    });
    makeWindow();

    ui.setIsShowingDatabaseChooser(true);
    ASSERT_TRUE(waitForSheet(Sheet::databaseChooser));
    EXPECT_TRUE(sheet()->isModal());
    EXPECT_EQ(sheet()->windowModality(), Qt::WindowModal);
    ui.setChosenDatabaseKind(ConnectionKind::mysql);
    sheet()->accept();
    ASSERT_TRUE(waitForSheet(Sheet::addConnection));
    EXPECT_TRUE(chooserGoneAtEditor);
    ASSERT_EQ(editors.size(), 1);
    EXPECT_EQ(editors[0].first, nullptr);
    EXPECT_EQ(editors[0].second, ConnectionKind::mysql);
    EXPECT_FALSE(ui.isShowingDatabaseChooser());
    EXPECT_FALSE(ui.chosenDatabaseKind());
    EXPECT_FALSE(ui.pendingKind());
    sheet()->reject();
    ASSERT_TRUE(waitFor([&] { return window->sheets()->current() == Sheet::none; }));
    EXPECT_FALSE(ui.isShowingAddSheet());

    // Cancelled: nothing follows.
    ui.setIsShowingDatabaseChooser(true);
    ASSERT_TRUE(waitForSheet(Sheet::databaseChooser));
    sheet()->reject();
    ASSERT_TRUE(waitFor([&] { return window->sheets()->current() == Sheet::none && !ui.isShowingDatabaseChooser(); }));
    QTest::qWait(50);
    EXPECT_EQ(window->sheets()->current(), Sheet::none);
    EXPECT_EQ(editors.size(), 1);

    // A new connection from the menu starts as PostgreSQL.
    ui.setIsShowingAddSheet(true);
    ASSERT_TRUE(waitForSheet(Sheet::addConnection));
    EXPECT_EQ(editors.last().second, ConnectionKind::postgres);
    // The flag going back closes it.
    ui.setIsShowingAddSheet(false);
    ASSERT_TRUE(waitFor([&] { return window->sheets()->current() == Sheet::none; }));

    // Editing: closing clears the connection; setting it again reopens the editor.
    Connection* c = library.openable(QStringLiteral("edit me"));
    ui.setEditingConnection(c);
    ASSERT_TRUE(waitForSheet(Sheet::editConnection));
    EXPECT_EQ(editors.last().first, c);
    sheet()->reject();
    ASSERT_TRUE(waitFor([&] { return window->sheets()->current() == Sheet::none; }));
    EXPECT_EQ(ui.editingConnection(), nullptr);
    ui.setEditingConnection(c);
    ASSERT_TRUE(waitForSheet(Sheet::editConnection));
    EXPECT_EQ(editors.size(), 4);
}

TEST_F(ContentViewTest, ANewWorkspaceIsSelectedAndTheSessionSaved) {
    Workspace* created = library.workspace(QStringLiteral("Fresh"));
    registry.registerWorkspaceEditor(
        [&](QWidget* parent, UIState&, ModelContext*, Workspace* editing, std::function<void(Workspace*)> onCreate) {
            EXPECT_EQ(editing, nullptr);
            auto* d = new QDialog(parent);
            QObject::connect(d, &QDialog::accepted, d, [onCreate, created] { onCreate(created); });
            return d;
        });
    makeWindow();
    ui.setIsCreatingWorkspace(true);
    ASSERT_TRUE(waitForSheet(Sheet::workspaceEditor));
    sheet()->accept();
    ASSERT_TRUE(waitFor([&] { return window->sheets()->current() == Sheet::none; }));
    EXPECT_FALSE(ui.isCreatingWorkspace());
    EXPECT_EQ(ui.selection(), SidebarItem::workspace(created->id()));
    ASSERT_TRUE(storedSession());
    EXPECT_EQ(storedSession()->selection, SidebarItem::workspace(created->id()));
}

TEST_F(ContentViewTest, ALocalFolderNoFileManagerCanShowIsOfferedInTheFileBrowser) {
    // No session bus and no xdg-open: nothing can show the folder.
    const QByteArray oldPath = qgetenv("PATH");
    const QByteArray oldBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    QTemporaryDir emptyBin;
    ASSERT_TRUE(emptyBin.isValid());
    qputenv("PATH", QFile::encodeName(emptyBin.path()));
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvel-test-bus");
    FileRevealer::install(std::make_shared<FileRevealer>());
    makeWindow();
    Connection* folder = library.connection(QStringLiteral("Folder"), QStringLiteral("localFolder"));
    ConnectionFields fields;
    fields.path = dir.path();
    folder->setFields(fields);
    for (const QString& answer : {QStringLiteral("Cancel"), QStringLiteral("Open in File Browser")}) {
        SCOPED_TRACE(answer.toStdString());
        ui.openConnection(*folder);
        ASSERT_TRUE(waitForSheet(Sheet::unrevealedFolder));
        auto* alert = qobject_cast<QMessageBox*>(sheet());
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->text(), QStringLiteral("Can't Show the Folder"));
        EXPECT_EQ(alert->informativeText(), SheetPresenter::unrevealedMessage(dir.path()));
        EXPECT_TRUE(alert->informativeText().contains(dir.path()));
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* b : alert->buttons())
            if (b->text() == answer) chosen = b;
        ASSERT_TRUE(chosen);
        EXPECT_TRUE(ui.openConnections().isEmpty());
        QTest::mouseClick(chosen, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return window->sheets()->current() == Sheet::none; }));
        EXPECT_EQ(ui.unrevealedFolder(), nullptr);
    }
    // The second answer opened the folder's tab, which gets the file browser.
    ASSERT_TRUE(waitFor([&] { return ui.openConnections() == QList<Connection*>{folder}; }));
    EXPECT_EQ(ui.activeConnectionID(), folder->id());
    // Its browser starts in the folder itself.
    EXPECT_EQ(static_cast<RecordingFileBrowser*>(ui.fileBrowserModel(*folder))->folder,
              QFileInfo(dir.path()).absoluteFilePath());
    qputenv("PATH", oldPath);
    if (oldBus.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", oldBus);
}

TEST_F(ContentViewTest, OpeningDuckDBWithoutItsDriverRaisesTheAlertUntilOK) {
    ASSERT_TRUE(withoutDuckDB);
    EXPECT_EQ(SheetPresenter::unsupportedTitle(std::nullopt), QStringLiteral("Can't Open Here"));
    EXPECT_EQ(SheetPresenter::unsupportedMessage(std::nullopt), QString());
    EXPECT_EQ(
        SheetPresenter::unsupportedMessage(ConnectionKind::mysql),
        QStringLiteral("MySQL connections can't be opened here. You can still edit this connection from its menu."));
    makeWindow();
    Connection* duck = library.connection(QStringLiteral("ducks"), QStringLiteral("duckdb"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ui.openConnection(*duck);
        ASSERT_TRUE(waitForSheet(Sheet::unsupportedKind));
        auto* alert = qobject_cast<QMessageBox*>(sheet());
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->text(), QStringLiteral("Can't Open DuckDB Here"));
        EXPECT_EQ(alert->informativeText(), *availability(ConnectionKind::duckdb).reason);
        EXPECT_TRUE(ui.openConnections().isEmpty());
        QList<QAbstractButton*> buttons = alert->buttons();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0]->text(), QStringLiteral("OK"));
        QTest::mouseClick(buttons[0], Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return window->sheets()->current() == Sheet::none; }));
        EXPECT_FALSE(ui.unsupportedConnectKind());
    }
}

TEST_F(ContentViewTest, TrustRequestsShowOldestFirstIgnoreEscapeAndTheNextFollowsAtOnce) {
    const auto request = [](const QString& host, const QString& requester) {
        TrustRequestCenter::Request r;
        r.id = QUuid::createUuid();
        r.connectionID = QUuid::createUuid();
        r.challenge.host = host;
        r.challenge.subject = host;
        r.challenge.kind = TrustSubject::sshHostKey;
        r.challenge.fingerprintSHA256 = QString(64, QLatin1Char('a'));
        r.requester = requester;
        return r;
    };
    makeWindow();
    // Queued calls run in order: once this marker has run, so has a pass of the presenter asked
    // for before it, and with no request that pass shows nothing.
    window->sheets()->schedule();
    bool passed = false;
    QMetaObject::invokeMethod(
        window->sheets(), [&] { passed = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(waitFor([&] { return passed; }));
    EXPECT_EQ(window->sheets()->current(), Sheet::none);
    const auto older = request(QStringLiteral("old.example"), QStringLiteral("<b>agent</b>"));
    const auto newer = request(QStringLiteral("new.example"), QStringLiteral("other"));
    TrustRequestCenter::shared().append(older);
    TrustRequestCenter::shared().append(newer);
    ASSERT_TRUE(waitForSheet(Sheet::trust));
    EXPECT_EQ(window->sheets()->trustRequestID(), older.id);
    // The requester's name is text, not markup.
    auto* said = sheet()->findChild<QLabel*>(QStringLiteral("trustSheetRequester"));
    ASSERT_TRUE(said);
    EXPECT_EQ(said->textFormat(), Qt::PlainText);
    EXPECT_TRUE(said->text().contains(QStringLiteral("<b>agent</b>")));

    // Neither Escape, the window's close nor reject take it away.
    QPointer<QDialog> shown = sheet();
    QTest::keyClick(shown, Qt::Key_Escape);
    shown->close();
    shown->reject();
    QTest::qWait(50);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(TrustRequestCenter::shared().pending().size(), 2);

    // Answered, the next one shows at once.
    auto* trust = dynamic_cast<TrustSheet*>(shown.data());
    ASSERT_TRUE(trust);
    EXPECT_FALSE(trust->trustOnceButton());
    QTest::mouseClick(trust->trustButton(), Qt::LeftButton);
    ASSERT_TRUE(
        waitFor([&] { return window->sheets()->trustRequestID() == newer.id && sheet() && sheet()->isVisible(); }));
    EXPECT_EQ(TrustRequestCenter::shared().pending().size(), 1);

    // Resolved elsewhere: the sheet goes without an answer from it.
    TrustRequestCenter::shared().removeRequest(newer.id);
    ASSERT_TRUE(waitFor([&] { return window->sheets()->current() == Sheet::none; }));
}

TEST_F(ContentViewTest, AppearancesRunTheStartTaskAndHidingEndsTheWindowSessionOnly) {
    std::atomic<int> purges{0};
    std::atomic<int> purgeAge{0};
    int welcomeSteps = 0;
    auto counting = std::make_unique<CountingUpdater>();
    CountingUpdater* updater = counting.get();
    SoftwareUpdateController updates(std::move(counting));
    struct Steps : ContentView::StartSteps {
        std::atomic<int>& purges;
        std::atomic<int>& purgeAge;
        int& welcomeSteps;
        SoftwareUpdateController& updates;
        Steps(std::atomic<int>& purges, std::atomic<int>& purgeAge, int& welcomeSteps,
              SoftwareUpdateController& updates)
            : purges(purges), purgeAge(purgeAge), welcomeSteps(welcomeSteps), updates(updates) {}
        void purgeScratch(int age) override {
            purgeAge = age;
            ++purges;
        }
        void presentWelcomeIfNeeded() override {
            ++welcomeSteps;
            ContentView::presentWelcomeIfNeeded(true, updates, {});
        }
    };
    ContentView::registerStartSteps(std::make_shared<Steps>(purges, purgeAge, welcomeSteps, updates));
    Connection* a = library.openable(QStringLiteral("a"));
    Connection* b = library.openable(QStringLiteral("b"));
    ui.openTab(*a);
    ui.openTab(*b);
    const auto saved = storedSession();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->openConnectionIDs.size(), 2);

    makeWindow();
    EXPECT_TRUE(ui.isMainWindowOpen());
    ASSERT_TRUE(waitFor([&] { return purges == 1; }));
    EXPECT_EQ(purgeAge, ContentView::scratchPurgeAgeSeconds);
    EXPECT_EQ(welcomeSteps, 1);
    EXPECT_TRUE(MenuSeparatorTidy::mainMenuBar());
    const qsizetype appChildren = qApp->children().size();

    // The window cannot shrink below its minimum.
    window->resize(300, 200);
    EXPECT_GE(window->width(), 900);
    EXPECT_GE(window->height(), 540);

    // The focused tab reaches the menus.
    window->activateWindow();
    if (QTest::qWaitForWindowActive(window.get())) {
        EXPECT_TRUE(waitFor([&] {
            const auto& focus = FocusTracker::shared().tabFocus();
            return focus && focus->connectionID == b->id() && focus->ui == &ui;
        }));
    }

    window->hide();
    EXPECT_FALSE(ui.isMainWindowOpen());
    EXPECT_TRUE(ui.openConnections().isEmpty());
    EXPECT_FALSE(ui.activeConnectionID());
    EXPECT_EQ(storedSession(), saved);

    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(ui.isMainWindowOpen());
    ASSERT_TRUE(waitFor([&] { return purges == 2; }));
    EXPECT_EQ(welcomeSteps, 2);
    EXPECT_EQ(updater->starts, 1);
    // The tidy hook was made once: the second appearance added nothing to the application.
    EXPECT_EQ(qApp->children().size(), appChildren);

    // Not seen yet: the welcome step leaves the updater alone.
    CountingUpdater* fresh = new CountingUpdater();
    SoftwareUpdateController notYet{std::unique_ptr<Updater>(fresh)};
    bool welcomed = false;
    ContentView::presentWelcomeIfNeeded(false, notYet, [&] { welcomed = true; });
    EXPECT_TRUE(welcomed);
    EXPECT_EQ(fresh->starts, 0);
    struct Quiet : ContentView::StartSteps {
        void purgeScratch(int) override {}
        void presentWelcomeIfNeeded() override {}
    };
    ContentView::registerStartSteps(std::make_shared<Quiet>());
}

}  // namespace content_view_test

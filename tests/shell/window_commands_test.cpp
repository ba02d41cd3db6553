// The window's small commands: the rail's rules and its resize handle, the automation items, the
// hidden-files switch (read again by another process) and the software update item.

#include "editor_focus_support.h"
#include "uistate_support.h"

#include "common/prefs/DefaultsSuite.h"
#include "library/records/SidebarItem.h"
#include "shell/RailRules.h"
#include "shell/SoftwareUpdateController.h"
#include "shell/UIState.h"
#include "widgets/ui/RailResizeHandle.h"
#include "window/menus/WindowCommands.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMenuBar>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <thread>

namespace window_commands_test {

using namespace uistatetest;
using editorfocustest::makeKey;

namespace {

// Names the environment variable that carries the suite file's path from the hidden-files test to
// the second process. Unset or empty, it makes the child test skip itself.
constexpr const char* childSuiteVariable = "ORVEL_TEST_HIDDEN_FILES_SUITE";

// Gives each test a fresh directory, suite, library and UI state. Members are destroyed in reverse
// order, so ui goes before the library that made its connections, and the suite before the
// directory holding its file.
class WindowCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // null suite.
        ASSERT_TRUE(dir.isValid());
        suite = std::make_unique<DefaultsSuite>(dir.filePath(QStringLiteral("defaults.json")));
        // The stored session lives outside the fixture's members, so it is cleared before a test
        // as well as after it. Otherwise one test's tabs could show up in the next.
        forgetStoredSession();
    }
    void TearDown() override {
        // The reader is registered globally, and the rail test's lambda holds a reference to a map
        // local to that test. Replacing it with an empty one keeps later tests from calling into a
        // dead map.
        RailRules::registerPhaseReader({});
        forgetStoredSession();
    }

    // Opens a new connection as the sole tab and makes it active. The raw kind doubles as its
    // name, and a second call replaces the earlier tab instead of adding to it.
    Connection* showTab(const QString& kindRaw) {
        Connection* c = library.connection(kindRaw, kindRaw);
        ui.setOpenConnections({c});
        ui.setActiveConnectionID(c->id());
        return c;
    }

    QTemporaryDir dir;
    std::unique_ptr<DefaultsSuite> suite;
    LibraryObjects library;
    ShutdownLog shutdowns = std::make_shared<QStringList>();
    // Declared after shutdowns because its initializer reads that member.
    UIState ui{recordingFactories(shutdowns)};
};

// A press at the handle, moves by the given global offsets (the handle itself stays put, as it
// would not while the rail follows), then a release.
void drag(RailResizeHandle& handle, const QList<double>& offsets) {
    const QPointF local(4, 20);
    // Every offset is counted from this point, not from the previous move: {0, 100, 500} ends 500
    // to the right of the press, not 600.
    const QPointF start = handle.mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, start, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&handle, &press);
    for (double dx : offsets) {
        // The local position never changes, so the handle must work from the global one to see any
        // movement. A move has no causing button; the held left button is given in the second
        // button argument.
        QMouseEvent move(QEvent::MouseMove, local, start + QPointF(dx, 0), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&handle, &move);
    }
    // With an empty list, value(-1) yields 0 and the release lands where the press did.
    QMouseEvent release(QEvent::MouseButtonRelease, local, start + QPointF(offsets.value(offsets.size() - 1), 0),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&handle, &release);
}

class FakeUpdater : public Updater {
public:
    void start() override { ++starts; }
    bool canCheckForUpdates() const override { return can.load(); }
    void checkForUpdates() override { ++checks; }
    // The value is set before the signal goes out, so a listener that reads it on hearing the
    // signal gets the new one.
    void flip(bool value) {
        can = value;
        Q_EMIT canCheckForUpdatesChanged();
    }
    // Atomic because the last test writes it from a second thread while the controller may read it
    // on the main one.
    std::atomic<bool> can{false};
    int starts = 0;
    int checks = 0;
};

}  // namespace

TEST_F(WindowCommandsTest, RailShowsAndPicksItsWidthByTheActiveTab) {
    // Phases are keyed by the model's address, and a model without an entry counts as idle. The
    // test can thus put a tab in any phase without a real connection.
    std::map<const TabModel*, RailRules::TabPhase> phases;
    RailRules::registerPhaseReader([&phases](const TabModel& m) {
        const auto at = phases.find(&m);
        return at == phases.end() ? RailRules::TabPhase::idle : at->second;
    });
    using P = RailRules::TabPhase;
    struct RailCase {
        const char* kind;  // none: the Home tab
        P phase;
        bool shows;
        bool schema;
    };
    // A failed phase hides the rail for postgres, but connecting still shows it. DynamoDB shows it
    // in the ready phase alone. The schema flag depends on the kind, not the phase, so it stays
    // true even where the rail is hidden. The last five rows have neither.
    const QList<RailCase> cases = {
        {nullptr, P::idle, true, false},           {"postgres", P::connecting, true, true},
        {"postgres", P::ready, true, true},        {"postgres", P::failed, false, true},
        {"duckdb", P::idle, true, true},           {"dynamodb", P::idle, false, true},
        {"dynamodb", P::connecting, false, true},  {"dynamodb", P::ready, true, true},
        {"dynamodb", P::failed, false, true},      {"cassandra", P::failed, false, true},
        {"cassandra", P::ready, true, true},       {"ssh", P::ready, false, false},
        {"gitRepository", P::ready, false, false}, {"svnWorkingCopy", P::ready, false, false},
        {"localFolder", P::ready, false, false},   {"sftp", P::ready, false, false},
    };
    for (const RailCase& c : cases) {
        SCOPED_TRACE(c.kind ? c.kind : "home");
        if (!c.kind) {
            ui.setActiveConnectionID(std::nullopt);
        } else {
            Connection* tab = showTab(QString::fromLatin1(c.kind));
            const ConnectionKind kind = tab->kind();
            // DynamoDB tabs have a model of their own, so the phase must be filed under that one.
            // Kinds matching neither branch get no entry, and their listed phase has no effect.
            if (kind == ConnectionKind::dynamodb)
                phases[ui.dynamoModel(*tab)] = c.phase;
            else if (RailRules::hasSqlEngine(kind))
                phases[ui.databaseModel(*tab)] = c.phase;
        }
        EXPECT_EQ(RailRules::showsRail(ui), c.shows);
        EXPECT_EQ(RailRules::usesSchemaRail(ui), c.schema);
    }
}

TEST_F(WindowCommandsTest, DraggingTheHandleClampsStoresEachStepAndReturnsToItsStart) {
    // Nothing is stored under this key yet, so the handle starts at the default of 280.
    RailResizeHandle handle(*suite, QString::fromLatin1(RailRules::libraryWidthKey));
    handle.resize(RailResizeHandle::stripWidth, 400);
    EXPECT_EQ(handle.width(), 8);
    EXPECT_EQ(handle.cursor().shape(), Qt::SizeHorCursor);
    EXPECT_EQ(handle.toolTip(), QStringLiteral("Drag to resize"));
    EXPECT_DOUBLE_EQ(handle.railWidth(), 280);

    QList<double> steps;
    QObject::connect(&handle, &RailResizeHandle::railWidthChanged, [&](double w) {
        steps.append(w);
        // Stored by the time anyone hears of it.
        EXPECT_DOUBLE_EQ(suite->doubleValue(QString::fromLatin1(RailRules::libraryWidthKey)), w);
    });
    // From 280, offset 0 changes nothing and emits nothing, 100 gives 380, and 500 would give 780
    // but is clamped to 520. The release repeats the last offset and adds no step.
    drag(handle, {0, 100, 500});
    EXPECT_EQ(steps, (QList<double>{380, 520}));
    EXPECT_DOUBLE_EQ(handle.railWidth(), 520);

    // Back to where the drag began restores the width it began with.
    steps.clear();
    // From 520, the steps are 320, then 120 clamped to 200, then 520 again. Each width comes from
    // the one at the press, so time spent beyond the limit does not shift the result.
    drag(handle, {-200, -400, 0});
    EXPECT_EQ(steps, (QList<double>{320, 200, 520}));

    // Written past the handle, so the next drag must start from the stored 280: 280 - 200 = 80,
    // clamped to 200. A remembered 520 would end at 320.
    suite->setDouble(QString::fromLatin1(RailRules::libraryWidthKey), 280);
    drag(handle, {-200});
    EXPECT_DOUBLE_EQ(handle.railWidth(), 200);

    // The schema rail keeps its own width.
    RailResizeHandle schema(*suite, QString::fromLatin1(RailRules::schemaWidthKey));
    EXPECT_DOUBLE_EQ(schema.railWidth(), 280);
    drag(schema, {40});
    EXPECT_DOUBLE_EQ(schema.railWidth(), 320);
    EXPECT_DOUBLE_EQ(handle.railWidth(), 200);

    // A stored width outside the range holds until the next drag clamps it.
    suite->setDouble(QString::fromLatin1(RailRules::schemaWidthKey), 600);
    EXPECT_DOUBLE_EQ(schema.railWidth(), 600);
    // 600 - 5 = 595, still above the limit, so it lands on 520.
    drag(schema, {-5});
    EXPECT_DOUBLE_EQ(schema.railWidth(), 520);

    // Not a width at all: the default.
    suite->setString(QString::fromLatin1(RailRules::schemaWidthKey), QStringLiteral("wide"));
    EXPECT_DOUBLE_EQ(schema.railWidth(), 280);
}

TEST_F(WindowCommandsTest, AutomationItemsGoHomeSelectAndRaiseTheMainWindow) {
    editorfocustest::StandInMainWindow main(&ui);
    QWidget elsewhere;
    elsewhere.setWindowTitle(QStringLiteral("Activity"));
    int opened = 0;
    QMenu view;
    AutomationLogCommands commands(ui, &view);
    // The commands ask for a window through this signal. The test merely counts it, so no window
    // really opens.
    QObject::connect(&commands, &AutomationLogCommands::mainWindowWanted, [&] { ++opened; });
    EXPECT_EQ(commands.automationLogAction()->text(), QStringLiteral("Automation Log"));
    EXPECT_EQ(commands.automationLogAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L));
    EXPECT_EQ(commands.automationRequestsAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));

    ASSERT_TRUE(makeKey(&main));
    // The other window is made active last, so the later wait for the main window passes only if
    // the command raised it.
    ASSERT_TRUE(makeKey(&elsewhere));
    ui.setIsMainWindowOpen(true);
    Connection* db = showTab(QStringLiteral("postgres"));
    // The session is stored with the tab active, so finding no active tab after the trigger shows
    // that the command stored the change itself.
    ui.persistSession();
    ASSERT_EQ(storedSession()->activeConnectionID, db->id());

    commands.automationLogAction()->trigger();
    EXPECT_FALSE(ui.activeConnectionID().has_value());
    EXPECT_EQ(ui.selection(), SidebarItem::automationLog());
    ASSERT_TRUE(storedSession().has_value());
    EXPECT_FALSE(storedSession()->activeConnectionID.has_value());
    // Going Home clears the active tab but leaves the connection open.
    EXPECT_EQ(storedSession()->openConnectionIDs, QList<QUuid>{db->id()});
    EXPECT_TRUE(QTest::qWaitForWindowActive(&main, 10000));
    EXPECT_EQ(opened, 0);

    // No main window: one opens, and its sidebar shows the requests on the Home tab.
    main.close();
    ui.setIsMainWindowOpen(false);
    // A tab is made active again so that this second path also has something to leave.
    ui.setActiveConnectionID(db->id());
    commands.automationRequestsAction()->trigger();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(ui.selection(), SidebarItem::automationRequests());
    EXPECT_FALSE(ui.activeConnectionID().has_value());
}

TEST_F(WindowCommandsTest, ShowHiddenFilesFlipsTheStoredFlagThatAnotherProcessReads) {
    QMenu view;
    FileBrowserCommands commands(&view, *suite);
    QAction* toggle = commands.showHiddenFilesAction();
    EXPECT_EQ(toggle->text(), QStringLiteral("Show Hidden Files"));
    EXPECT_EQ(toggle->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Period));
    EXPECT_TRUE(toggle->isCheckable());
    EXPECT_FALSE(toggle->isChecked());

    toggle->trigger();
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(suite->boolValue(QString::fromLatin1(FileBrowserCommands::showHiddenKey)));

    // The file browsers write the same value: the check follows it.
    suite->setBool(QString::fromLatin1(FileBrowserCommands::showHiddenKey), false);
    // Emitted by hand in place of opening the menu, which is when the check is read again from the
    // suite.
    Q_EMIT view.aboutToShow();
    EXPECT_FALSE(toggle->isChecked());
    // Turns the flag from false back to true, the value the second process must find.
    toggle->trigger();

    // Ctrl+Shift+. in the main window flips it, as the menu item does.
    QMainWindow main;
    main.setObjectName(QStringLiteral("main"));
    QMenu* viewMenu = main.menuBar()->addMenu(QStringLiteral("View"));
    FileBrowserCommands inBar(viewMenu, *suite);
    // A window shortcut fires only while its window is active, so the key presses below depend on
    // this.
    ASSERT_TRUE(makeKey(&main));
    const bool before = FileBrowserCommands::showHidden(*suite);
    QTest::keyClick(&main, Qt::Key_Period, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(FileBrowserCommands::showHidden(*suite), !before);
    QTest::keyClick(&main, Qt::Key_Period, Qt::ControlModifier | Qt::ShiftModifier);
    // The two presses must cancel out. If they did not, the child would read the wrong value, so
    // the test stops here.
    ASSERT_EQ(FileBrowserCommands::showHidden(*suite), before);
    main.close();

    // After a restart: another process reads what this one stored.
    QProcess child;
    // The child inherits the whole environment, platform settings included, and gains one
    // variable.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childSuiteVariable), suite->filePath());
    child.setProcessEnvironment(env);
    // Starts this same test program again, limited to the one test that reads the flag.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=WindowCommandsTest.ChildReadsTheHiddenFilesFlag")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // A skipped test also exits with 0, so the printed line is what proves that the child read the
    // file.
    EXPECT_TRUE(out.contains(QStringLiteral("showHiddenFiles=1"))) << out.toStdString();
}

// Run by the test above as a second process; skipped on its own.
TEST_F(WindowCommandsTest, ChildReadsTheHiddenFilesFlag) {
    const QString path = qEnvironmentVariable(childSuiteVariable);
    if (path.isEmpty()) GTEST_SKIP() << "run by ShowHiddenFilesFlipsTheStoredFlagThatAnotherProcessReads";
    // Opens the parent's file, not the fixture's own suite, which lies in a different temporary
    // directory.
    DefaultsSuite stored(path);
    QMenu view;
    FileBrowserCommands commands(&view, stored);
    // Printed and flushed before the check, so the parent can show the value even when the check
    // fails.
    std::printf("showHiddenFiles=%d\n", commands.showHiddenFilesAction()->isChecked() ? 1 : 0);
    std::fflush(stdout);
    EXPECT_TRUE(commands.showHiddenFilesAction()->isChecked());
}

TEST_F(WindowCommandsTest, CheckForUpdatesFollowsTheUpdater) {
    // This system's updater: present, disabled, never starts a check.
    {
        SoftwareUpdateController updates(std::make_unique<NullUpdater>());
        QMenu app;
        SoftwareUpdateCommands commands(updates, &app);
        EXPECT_EQ(commands.checkForUpdatesAction()->text(), QStringLiteral("Check for Updates…"));
        updates.startIfNeeded();
        // Lets queued updates arrive first, so the item is seen disabled after they have run and
        // not just before.
        QCoreApplication::processEvents();
        EXPECT_FALSE(updates.canCheck());
        EXPECT_FALSE(commands.checkForUpdatesAction()->isEnabled());
        EXPECT_FALSE(commands.checkForUpdatesAction()->toolTip().isEmpty());
    }

    auto fake = std::make_unique<FakeUpdater>();
    // Ownership moves to the controller on the next line. This plain pointer stays usable as long
    // as the controller keeps the updater.
    FakeUpdater* updater = fake.get();
    SoftwareUpdateController updates(std::move(fake));
    QMenu app;
    SoftwareUpdateCommands commands(updates, &app);
    QAction* item = commands.checkForUpdatesAction();
    EXPECT_FALSE(item->isEnabled());
    updates.startIfNeeded();
    // The second call must be a no-op, which the count of one start confirms.
    updates.startIfNeeded();
    EXPECT_EQ(updater->starts, 1);
    EXPECT_TRUE(updates.started());

    updater->flip(true);
    // The item may follow the updater through the event loop, so the test waits instead of
    // checking at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return item->isEnabled(); }, 10000));
    item->trigger();
    EXPECT_EQ(updater->checks, 1);

    // A change announced from another thread is read again here.
    std::thread other([updater] { updater->flip(false); });
    // Joined first, so the new value is set before the wait begins. The wait then runs the events
    // that bring the change to this thread.
    other.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !item->isEnabled(); }, 10000));
    // Triggering a disabled action does nothing, so the count stays at 1.
    item->trigger();
    EXPECT_EQ(updater->checks, 1);
}

}  // namespace window_commands_test

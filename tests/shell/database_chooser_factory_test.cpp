// The window's database chooser: the registered factory makes the real chooser, the kind a
// person picks reaches the window's state, and once the chooser has closed the sheet presenter
// opens the new-connection sheet for it; a cancelled chooser opens nothing.

#include "uistate_support.h"

#include "connect/ui/DatabaseTypeChooser.h"
#include "shell/UIState.h"
#include "window/DatabaseChooserFactory.h"
#include "window/SheetPresenter.h"
#include "window/ViewRegistry.h"
#include "support/WithoutDuckDB.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPointer>
#include <QTest>

#include <memory>

namespace database_chooser_factory_test {

using namespace uistatetest;
using K = ConnectionKind;
using Sheet = SheetPresenter::Sheet;

// Runs a SheetPresenter on a real UIState, window and ViewRegistry, so a test moves only the
// state's flags and the chooser's own widgets. Raising the chooser flag makes the presenter show
// the registered chooser; accepting it sets the chosen kind, which is taken out again before the
// new-connection sheet is asked for. Two connections made in SetUp record that hand-over: one logs
// each change of the chosen kind, the other takes a snapshot at the moment the add sheet is
// requested. The connection editor is a plain dialog that logs its arguments, and analytics go to
// a recorder. The presenter is built last and torn down first because it works on the other
// members.
class DatabaseChooserFactoryTest : public ::testing::Test {
protected:
    // Runs once, before the first test. The outcome is kept in a static because a suite-level step
    // has no fixture object to store it in, and each SetUp then stops its test if the drivers
    // could not be set up this way.
    static void SetUpTestSuite() {
        // This build's core has the DuckDB driver; the chooser is tried as a build without it.
        withoutDuckDB = orveltest::driversWithoutDuckDB();
    }
    static inline bool withoutDuckDB = false;

    void SetUp() override {
        ASSERT_TRUE(withoutDuckDB);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        AnalyticsSeam::install(analytics);
        registerDatabaseTypeChooser(registry);
        // Stands in for the real connection editor: it notes which connection is edited and which
        // kind it was opened for, then returns an empty dialog the presenter can show and a test
        // can reject.
        registry.registerConnectionEditor([this](QWidget* parent, UIState&, Connection* editing, K kind) -> QDialog* {
            editors.append({editing, kind});
            return new QDialog(parent);
        });
        // What the window's state holds when the new-connection sheet is asked for.
        QObject::connect(&ui, &UIState::isShowingAddSheetChanged, &window, [this] {
            // The signal also fires when the sheet goes away; without this return the closing
            // would overwrite the snapshot taken at the opening.
            if (!ui.isShowingAddSheet()) return;
            atAddSheet.pendingKind = ui.pendingKind();
            atAddSheet.chosen = ui.chosenDatabaseKind();
            // The chooser counts as gone when it has been deleted, which empties the QPointer, or
            // when it still exists but is hidden. Either way it no longer covers the window.
            atAddSheet.chooserGone = !chooser || !chooser->isVisible();
        });
        // Clearing the value is logged too, as an empty optional, so the list shows the order of
        // set and clear and not just the last state.
        QObject::connect(&ui, &UIState::chosenDatabaseKindChanged, &window,
                         [this] { chosenValues.append(ui.chosenDatabaseKind()); });
        window.resize(900, 700);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        presenter = std::make_unique<SheetPresenter>(ui, &window, nullptr, registry);
    }
    // The presenter goes while the state, registry and window still exist. The analytics seam and
    // the default locale are process-wide, so they are put back for whatever test runs next.
    void TearDown() override {
        presenter.reset();
        AnalyticsSeam::install(nullptr);
        QLocale::setDefault(QLocale::c());
    }

    // Raises the flag and waits up to ten seconds for the presenter to have a visible dialog. The
    // cast gives null when that dialog is of another class, and a timeout is only an EXPECT
    // failure, so callers assert on the returned pointer before using it.
    DatabaseTypeChooser* showChooser() {
        ui.setIsShowingDatabaseChooser(true);
        const bool shown = QTest::qWaitFor(
            [&] { return presenter->current() == Sheet::databaseChooser && presenter->currentDialog()->isVisible(); },
            10000);
        EXPECT_TRUE(shown);
        chooser = qobject_cast<DatabaseTypeChooser*>(presenter->currentDialog());
        return chooser.data();
    }
    bool waitFor(Sheet sheet) {
        return QTest::qWaitFor([&] { return presenter->current() == sheet; }, 10000);
    }

    // What the state held at the instant the add sheet was requested. Reading it after the wait
    // would be too late, since the presenter has acted on the values by then.
    struct AtAddSheet {
        std::optional<K> pendingKind;
        std::optional<K> chosen;
        bool chooserGone = false;
    } atAddSheet;
    QList<std::optional<K>> chosenValues;
    QList<std::pair<Connection*, K>> editors;
    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    UIState ui;
    ViewRegistry registry;
    QWidget window;
    std::unique_ptr<SheetPresenter> presenter;
    // A QPointer, since the presenter decides when the dialog is deleted; a raw pointer could
    // dangle by the time the snapshot looks at it.
    QPointer<DatabaseTypeChooser> chooser;
};

TEST_F(DatabaseChooserFactoryTest, TheChosenKindOpensTheNewConnectionSheetOnceTheChooserHasClosed) {
    // One way of choosing: text to type into the search field, then Return, or a double click on
    // the row of the kind. The first case has spaces around "aws" and still has to reach Athena,
    // whose name does not contain the typed text; the second types nothing, so the list is
    // unfiltered.
    struct Case {
        QString typed;
        bool doubleClick;  // else Return
        K kind;
    };
    // DuckDB is unavailable in this run, yet it can be chosen like any other.
    for (const Case& c : {Case{QStringLiteral("  aws  "), false, K::athena}, Case{QString(), true, K::oracle},
                          Case{QStringLiteral("duck"), false, K::duckdb}}) {
        SCOPED_TRACE(c.typed.toStdString());
        // The passes share one fixture, so what the last pass recorded has to go, or the exact
        // list comparisons below would count it.
        atAddSheet = {};
        chosenValues.clear();
        editors.clear();
        DatabaseTypeChooser* shown = showChooser();
        ASSERT_NE(shown, nullptr);
        // Each pass must get a chooser in its initial state: the text typed and the row picked in
        // the pass before must not come back.
        EXPECT_TRUE(shown->query().isEmpty());
        EXPECT_FALSE(shown->selection());
        EXPECT_EQ(shown->windowModality(), Qt::WindowModal);
        QTest::keyClicks(shown->searchField(), c.typed);
        if (c.doubleClick) {
            QListView* list = shown->list();
            QModelIndex row;
            // Finds the row by its shown name, so the case does not depend on the order of the
            // list. If no row matches, the index stays invalid and the assertion after the loop
            // ends the test.
            for (int r = 0; r < list->model()->rowCount(); ++r)
                if (list->model()->index(r, 0).data().toString() == displayName(c.kind))
                    row = list->model()->index(r, 0);
            ASSERT_TRUE(row.isValid());
            // visualRect is in viewport coordinates, which is why the clicks go to the viewport
            // and not to the list itself.
            const QPoint at = list->visualRect(row).center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        } else {
            QTest::keyClick(shown->searchField(), Qt::Key_Return);
        }
        ASSERT_TRUE(waitFor(Sheet::addConnection));
        // Set by the chooser, then taken out once it had closed and handed to the new sheet.
        EXPECT_EQ(chosenValues, (QList<std::optional<K>>{c.kind, std::nullopt}));
        // At the request the kind has already moved from the chosen value to the pending one. For
        // the first case that reads pending = athena, chosen = empty.
        EXPECT_EQ(atAddSheet.pendingKind, std::optional<K>(c.kind));
        EXPECT_EQ(atAddSheet.chosen, std::nullopt);
        EXPECT_TRUE(atAddSheet.chooserGone);
        ASSERT_EQ(editors.size(), 1);
        // A null connection means the editor was opened to make a new one, not to edit one that
        // exists.
        EXPECT_EQ(editors[0].first, nullptr);
        EXPECT_EQ(editors[0].second, c.kind);
        EXPECT_FALSE(ui.isShowingDatabaseChooser());
        // One event is expected in every pass, so this also depends on take() emptying the
        // recorder: an event left behind would make two in the second pass.
        const QList<SentEvent> sent = analytics->take();
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].name, QStringLiteral("DatabaseTypeChosen"));
        EXPECT_EQ(sent[0].parameters.value(QStringLiteral("ConnectionType")), storedForm(c.kind));

        // Dismissing the sheet brings the presenter back to none, the state the next pass starts
        // from, and has to clear the add-sheet flag as well.
        presenter->currentDialog()->reject();
        ASSERT_TRUE(waitFor(Sheet::none));
        EXPECT_FALSE(ui.isShowingAddSheet());
    }
}

TEST_F(DatabaseChooserFactoryTest, ACancelledChooserOpensNothing) {
    DatabaseTypeChooser* shown = showChooser();
    ASSERT_NE(shown, nullptr);
    QTest::keyClicks(shown->searchField(), QStringLiteral("sql"));
    QTest::keyClick(shown->searchField(), Qt::Key_Escape);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return presenter->current() == Sheet::none && !ui.isShowingDatabaseChooser(); }, 10000));
    // Another turn of the event loop gives a wrongly queued sheet the chance to appear before the
    // checks that nothing opened.
    QCoreApplication::processEvents();
    EXPECT_EQ(presenter->current(), Sheet::none);
    EXPECT_TRUE(editors.isEmpty());
    EXPECT_TRUE(chosenValues.isEmpty());
    EXPECT_FALSE(ui.isShowingAddSheet());
    const QList<SentEvent> sent = analytics->take();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].name, QStringLiteral("DatabaseChooserCancelled"));
    // "Searched" is true because "sql" was typed before Escape. The whole parameter set is
    // compared, so an extra parameter fails too.
    EXPECT_EQ(sent[0].parameters, (AnalyticsParameters{{QStringLiteral("Searched"), QStringLiteral("true")}}));
}

TEST_F(DatabaseChooserFactoryTest, AKindThisBuildLacksSaysSoInItsCaption) {
    DatabaseTypeChooser* shown = showChooser();
    ASSERT_NE(shown, nullptr);
    const QAbstractItemModel* rows = shown->list()->model();
    for (int r = 0; r < rows->rowCount(); ++r) {
        const QString name = rows->index(r, 0).data().toString();
        const QString read = rows->index(r, 0).data(Qt::AccessibleTextRole).toString();
        SCOPED_TRACE(name.toStdString());
        // Compares two booleans, so it fails both when DuckDB or Oracle lacks the suffix and when
        // any other kind has it.
        EXPECT_EQ(read.endsWith(QStringLiteral(", not in this build)")),
                  name == displayName(K::duckdb) || name == displayName(K::oracle));
    }
    // Pins the full text of one row, with its place in the list: row 5 has to be DuckDB, so a
    // change of the order shows up here.
    EXPECT_EQ(rows->index(5, 0).data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("DuckDB, A database file on this device (needs DuckDB, not in this build)"));
    // Closes the chooser and waits for the presenter to notice, so teardown does not begin with a
    // sheet still up.
    shown->reject();
    ASSERT_TRUE(waitFor(Sheet::none));
}

}  // namespace database_chooser_factory_test

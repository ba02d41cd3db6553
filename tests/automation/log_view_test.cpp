// The automation log page driven offscreen over a library in memory, as a person meets it: the
// empty log, the 500-row limit, the empty states of the filters, the filter bar and popover, the
// context menus and the command transcript, keeping the newest entry in view, clearing, and
// texts from agents shown as written.

#include "../library/store_support.h"
#include "automation/approvals/AutomationLogFilterTesting.h"
#include "automation/ui/log/AutomationLogView.h"
#include "automation/ui/log/AutomationLogViewTesting.h"
#include "automation/ui/log/CommandTranscript.h"
#include "automation/ui/log/CommandTranscriptTesting.h"
#include "common/Paths.h"
#include "widgets/ui/LibraryHeader.h"
#include "widgets/ui/ListSearchField.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/SearchEmptyView.h"
#include "widgets/ui/UiStyle.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace log_view_test {

namespace {

using Row = AutomationLogView::PopoverRow;

// One audit entry to be, by default a successful "query" over the local socket with no names. The
// setters return the record itself, so a test chains just what matters to it.
struct LogRecord {
    QString command = QStringLiteral("query");
    QString connection;
    bool succeeded = true;
    QString outcome = QStringLiteral("ok");
    AgentSource source = AgentSource::localSocket;
    QString caller;
    QString workspace;
    QString path;

    // Returns a reference, also when called on the temporary from cmd(). That holds for the
    // initializer lists here, which copy the record before the full expression ends.
    LogRecord& on(const QString& name) {
        connection = name;
        return *this;
    }
    LogRecord& by(const QString& name) {
        caller = name;
        return *this;
    }
    LogRecord& in(const QString& name) {
        workspace = name;
        return *this;
    }
    LogRecord& from(AgentSource value) {
        source = value;
        return *this;
    }
    // Sets the flag and the text together, so that a failed record does not keep the default
    // outcome "ok".
    LogRecord& failing(const QString& text) {
        succeeded = false;
        outcome = text;
        return *this;
    }
    LogRecord& inPath(const QString& text) {
        path = text;
        return *this;
    }
};

// Starts a chain, as in cmd("ssh.exec").on("box").by("ci").
LogRecord cmd(const QString& command) {
    LogRecord r;
    r.command = command;
    return r;
}

// The views are built on the main context of a store in memory. Tests change the store with
// record() or remove() and then check the view directly, as it follows each save without a refresh
// call.
class LogViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        container = storetest::open();
        context = container->mainContext();
    }
    // The opener and the alert outlive a test, and the lambdas set by a test refer to its local
    // variables. Left in place, they would be called by a later test after those variables are
    // gone.
    void TearDown() override {
        CommandTranscriptTesting::setOpener({});
        CommandTranscriptTesting::setAlert({});
    }

    // Entries a second apart, the newest recorded last; one save for the lot.
    void record(const QList<LogRecord>& records) {
        for (const LogRecord& r : records) {
            auto* e = new AgentAuditEntry(r.source, r.caller, r.command, r.connection, r.workspace, r.path, 0, 0, 3,
                                          r.succeeded, QString());
            e->setOutcome(r.outcome);
            // The counter is raised first, so the nth entry of a test is at base plus n seconds,
            // also across several record() calls. The newest of 501 entries is at base + 501 s.
            e->setAt(base.addSecs(++recorded));
            context->insert(e);
        }
        ASSERT_FALSE(context->save());
    }
    // n default records: successful queries without connection, caller or workspace.
    void record(int n) { record(QList<LogRecord>(n)); }

    // The view must be shown, because isVisible() is false for every child of a hidden window. The
    // fixed size keeps the layout and the scroll range alike between runs.
    std::unique_ptr<AutomationLogView> makeView() {
        auto view = std::make_unique<AutomationLogView>(context);
        view->resize(900, 600);
        view->show();
        return view;
    }
    // Finds the label by object name and gives an empty text when there is none, so that the
    // comparison fails instead of the test crashing.
    static QString emptyTitle(QWidget* page) {
        auto* title = page->findChild<QLabel*>(QStringLiteral("emptyTitle"));
        return title ? title->text() : QString();
    }
    // Separators appear as "-", so an expected list also checks where the groups are divided.
    static QStringList menuTexts(QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }
    // A separator in a QComboBox is an item without text, which explains the "" after the first
    // entry in the expected lists.
    static QStringList comboTexts(QComboBox* box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
        return out;
    }
    // Matches the raw text, in which a literal ampersand is written "&&". Returns null when
    // nothing matches, so a test that triggers the result at once must have the text exactly
    // right.
    static QAction* action(QMenu* menu, const QString& text) {
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        return nullptr;
    }

    // Views are local variables of the tests, so they are destroyed before the container they read
    // from.
    std::unique_ptr<ModelContainer> container;
    ModelContext* context = nullptr;
    QDateTime base = QDateTime::currentDateTimeUtc().addSecs(-3600);
    int recorded = 0;
};

}  // namespace

TEST_F(LogViewTest, AnEmptyLogShowsOnlyItsEmptyState) {
    auto view = makeView();
    EXPECT_EQ(view->header()->titleLabel()->text(), QStringLiteral("Automation Log"));
    EXPECT_FALSE(view->header()->subtitleLabel()->isVisible());
    EXPECT_FALSE(view->searchField()->isVisible());
    EXPECT_FALSE(view->clearButton()->isVisible());
    EXPECT_FALSE(view->filterBar()->isVisible());
    EXPECT_EQ(view->currentContent(), view->noAutomation());
    EXPECT_EQ(emptyTitle(view->noAutomation()), QStringLiteral("No Automation Yet"));

    // Saved while the view is open: the same view must leave its empty state and show the search
    // field, the clear button and the filter bar.
    record(1);
    EXPECT_TRUE(view->searchField()->isVisible());
    EXPECT_EQ(view->searchField()->width(), 220);
    EXPECT_EQ(view->clearButton()->text(), QStringLiteral("Clear Log\u2026"));
    EXPECT_EQ(view->clearButton()->toolTip(), QStringLiteral("Remove every recorded command"));
    EXPECT_TRUE(view->filterBar()->isVisible());
    EXPECT_EQ(view->header()->subtitleLabel()->text(), QStringLiteral("1 command"));
    EXPECT_EQ(view->currentContent(), static_cast<QWidget*>(view->list()));
    EXPECT_EQ(comboTexts(view->actionMenu()),
              (QStringList{"Any action", "", "Reads", "Writes", "Deletes", "SQL statements", "Commands", "Other"}));
}

TEST_F(LogViewTest, AtMost500RowsAndALineAboutTheRest) {
    // One more than the list shows, the smallest log for which the line about the rest appears.
    record(501);
    auto view = makeView();
    EXPECT_EQ(view->rows().size(), 500);
    EXPECT_TRUE(view->moreLine()->isVisible());
    EXPECT_EQ(view->moreLine()->text(),
              QStringLiteral("Showing the newest 500 of 501. Search or filter to reach older entries."));
    EXPECT_EQ(view->rows().first()->data().at, base.addSecs(501)) << "newest first";
    // Which entry goes does not matter: 500 remain, all of them fit, and the line disappears.
    context->remove(context->fetch<AgentAuditEntry>().first());
    ASSERT_FALSE(context->save());
    EXPECT_EQ(view->rows().size(), 500);
    EXPECT_FALSE(view->moreLine()->isVisible());
}

// 5,000 entries with 10 KB outcomes: a change of a filter or of the search builds at most 500
// rows and one kinds map.
TEST_F(LogViewTest, AFilterChangeOverAFullLogBuildsAtMost500Rows) {
    // Odd entries fail, connections run from c0 to c6, and every third entry is a file command.
    // The three changes add up, since nothing is reset between them: 2,500 entries fail, and 358
    // of those are on c1.
    QList<LogRecord> records(5000);
    for (int i = 0; i < records.size(); ++i) {
        records[i].succeeded = i % 2 == 0;
        records[i].outcome = QString(10 * 1024, QLatin1Char('o'));
        records[i].connection = QStringLiteral("c%1").arg(i % 7);
        records[i].command = i % 3 == 0 ? QStringLiteral("fs.get") : QStringLiteral("query");
    }
    record(records);
    auto view = makeView();
    for (const auto& change : QList<std::function<void()>>{
             [&] { QTest::mouseClick(view->failuresOnlyBox(), Qt::LeftButton); },
             [&] { view->searchField()->lineEdit()->setText(QStringLiteral("c1")); },
             [&] {
                 view->actionMenu()->setCurrentIndex(view->actionMenu()->findText(QStringLiteral("SQL statements")));
             }}) {
        // The counters keep running for the whole process, so each change is measured as a
        // difference from the values just before it.
        const int rows = AutomationLogViewTesting::rowsBuilt();
        const int kinds = AutomationLogFilterTesting::kindsMapsBuilt();
        change();
        EXPECT_LE(AutomationLogViewTesting::rowsBuilt() - rows, 500);
        EXPECT_EQ(AutomationLogFilterTesting::kindsMapsBuilt() - kinds, 1);
        // Without this check a change that had no effect would pass the upper limit with 0 rows
        // built.
        EXPECT_GT(AutomationLogViewTesting::rowsBuilt() - rows, 0) << "the list changed";
        EXPECT_LE(view->rows().size(), 500);
    }
}

TEST_F(LogViewTest, EmptyStatesOfTheFilters) {
    record(2);
    auto view = makeView();
    // A real click on the box; the ASSERT confirms that it reached the filter before the pages are
    // compared.
    QTest::mouseClick(view->failuresOnlyBox(), Qt::LeftButton);
    ASSERT_TRUE(view->filter()->failuresOnly());
    // "No Failures" has its own page while it is the single filter. Adding an action below
    // switches to the general page, even though failures are still the only ones asked for.
    EXPECT_EQ(view->currentContent(), view->noFailures());
    EXPECT_EQ(emptyTitle(view->noFailures()), QStringLiteral("No Failures"));
    EXPECT_EQ(view->header()->subtitleLabel()->text(), QStringLiteral("0 of 2 commands"));

    view->actionMenu()->setCurrentIndex(view->actionMenu()->findText(QStringLiteral("Reads")));
    EXPECT_EQ(view->currentContent(), view->nothingMatches());
    EXPECT_EQ(view->nothingMatchesMessage()->text(), QStringLiteral("No recorded command matches these filters."));
    // Set on the filter itself and not through the popover. The message then gains a sentence
    // about entries that do not appear in a typed view.
    view->filter()->setKindGroup(KindGroup::databases);
    EXPECT_TRUE(view->nothingMatchesMessage()->text().contains(QLatin1String("does not appear in a typed view")));

    // A search text takes precedence over the other filters, which are all still set, and the
    // title shows it without its blanks.
    QTest::keyClicks(view->searchField()->lineEdit(), QStringLiteral("  zebra "));
    EXPECT_EQ(view->currentContent(), static_cast<QWidget*>(view->noResults()));
    EXPECT_EQ(view->noResults()->titleLabel()->text(), SearchEmptyView::titleFor(QStringLiteral("zebra")));
    EXPECT_EQ(view->noResults()->hintLabel()->text(),
              QStringLiteral("Search matches commands, connections, workspaces, paths, callers and errors."));

    // "Reset Filters" brings every entry back and empties the search field.
    view->filter()->setSearchText(QString());
    ASSERT_EQ(view->currentContent(), view->nothingMatches());
    QTest::mouseClick(view->resetFiltersButton(), Qt::LeftButton);
    EXPECT_EQ(view->currentContent(), static_cast<QWidget*>(view->list()));
    EXPECT_FALSE(view->failuresOnlyBox()->isChecked());
    EXPECT_EQ(view->actionMenu()->currentIndex(), 0);
    // Without filters the subtitle goes back from "0 of 2 commands" to the plain total.
    EXPECT_EQ(view->header()->subtitleLabel()->text(), QStringLiteral("2 commands"));
}

TEST_F(LogViewTest, TheFiltersButtonCountsThePopoversFiltersOnly) {
    // Two different callers, because the popover offers its caller menu once there are two values
    // to choose from.
    record(
        {cmd(QStringLiteral("fs.get")).by(QStringLiteral("a")), cmd(QStringLiteral("query")).by(QStringLiteral("b"))});
    auto view = makeView();
    EXPECT_EQ(view->filtersButton()->text(), QStringLiteral("Filters"));
    EXPECT_FALSE(view->resetButton()->isVisible());
    // An action and failures-only belong to the bar: they make the reset button appear but leave
    // the number on the Filters button alone.
    view->actionMenu()->setCurrentIndex(view->actionMenu()->findText(QStringLiteral("Reads")));
    QTest::mouseClick(view->failuresOnlyBox(), Qt::LeftButton);
    EXPECT_EQ(view->filtersButton()->text(), QStringLiteral("Filters"));
    EXPECT_TRUE(view->resetButton()->isVisible());

    QTest::mouseClick(view->filtersButton(), Qt::LeftButton);
    ASSERT_TRUE(view->popover()->isVisible());
    EXPECT_EQ(view->popover()->width(), 340);
    QComboBox* surface = view->popoverMenu(Row::surface);
    EXPECT_EQ(comboTexts(surface), (QStringList{"Any", "", "Files", "SQL", "Commands", "Library", "SSH tunnels",
                                                "Requests & trust", "Window", "Web"}));
    surface->setCurrentIndex(surface->findText(QStringLiteral("Files")));
    QComboBox* caller = view->popoverMenu(Row::caller);
    caller->setCurrentIndex(caller->findText(QStringLiteral("a")));
    // Surface and caller make 2; the two filters set in the bar are still active and not counted.
    EXPECT_EQ(view->filtersButton()->text(), QStringLiteral("Filters (2)"));
    EXPECT_TRUE(view->clearFiltersButton()->isVisible());
    QTest::mouseClick(view->clearFiltersButton(), Qt::LeftButton);
    EXPECT_EQ(view->filtersButton()->text(), QStringLiteral("Filters"));
    EXPECT_TRUE(view->filter()->failuresOnly()) << "the popover's button keeps the bar's filters";
    // The bar's button resets everything, the bar's own filters included.
    QTest::mouseClick(view->resetButton(), Qt::LeftButton);
    EXPECT_FALSE(view->resetButton()->isVisible());
    view->popover()->hide();
}

TEST_F(LogViewTest, PopoverRowsNeedTwoValuesOrASetFilter) {
    // One value in each field, so there is nothing to choose between and the four rows below are
    // hidden.
    record({cmd(QStringLiteral("query")).on(QStringLiteral("db")).by(QStringLiteral("x")).in(QStringLiteral("W"))});
    auto view = makeView();
    view->showFilters();
    for (Row row : {Row::workspace, Row::connection, Row::source, Row::caller})
        EXPECT_FALSE(view->isPopoverRowShown(row)) << int(row);
    // These two rows offer fixed groups, not values found in the log, and show even for a single
    // entry.
    EXPECT_TRUE(view->isPopoverRowShown(Row::surface));
    EXPECT_TRUE(view->isPopoverRowShown(Row::connectionType));
    // A filter that is set brings its row back although the log still has one value, so it can be
    // seen and undone. Workspace has no filter and stays hidden.
    view->filter()->setCaller(QStringLiteral("x"));
    view->filter()->setSource(AgentSource::localSocket);
    EXPECT_TRUE(view->isPopoverRowShown(Row::caller));
    EXPECT_TRUE(view->isPopoverRowShown(Row::source));
    EXPECT_FALSE(view->isPopoverRowShown(Row::workspace));
    // Without this reset, caller and source would be shown because of their filters, and the next
    // check would prove nothing about the second value.
    view->filter()->resetAll();
    // Differs from the first record in connection, source, caller and workspace, so all four rows
    // get their second value at once.
    record({cmd(QStringLiteral("query"))
                .on(QStringLiteral("db2"))
                .from(AgentSource::network)
                .by(QStringLiteral("y"))
                .in(QStringLiteral("V"))});
    for (Row row : {Row::workspace, Row::connection, Row::source, Row::caller})
        EXPECT_TRUE(view->isPopoverRowShown(row)) << int(row);
    EXPECT_EQ(comboTexts(view->popoverMenu(Row::source)), (QStringList{"Any", "", "local socket", "network"}));
    view->popover()->hide();
}

TEST_F(LogViewTest, ContextMenusAndTheCommandTranscript) {
    // Rows are listed newest first, the reverse of this order: the mcp query is row 0, ssh.exec
    // row 1 and the plain query row 2.
    record(
        {cmd(QStringLiteral("query")).on(QStringLiteral("db")),
         cmd(QStringLiteral("ssh.exec")).on(QStringLiteral("box")).by(QStringLiteral("ci")).in(QStringLiteral("Ops")),
         cmd(QStringLiteral("query")).from(AgentSource::mcp).by(QStringLiteral("mcp"))});
    auto view = makeView();
    ASSERT_EQ(view->rows().size(), 3);
    AutomationLogRow* mcp = view->rows().at(0);
    AutomationLogRow* exec = view->rows().at(1);
    AutomationLogRow* query = view->rows().at(2);
    // The caller's name equals the source's, so it is shown once; the ssh.exec row below shows
    // both parts.
    EXPECT_EQ(mcp->detailsText(), QStringLiteral("mcp")) << "no second \u00B7 mcp";
    EXPECT_EQ(exec->detailsText(), QStringLiteral("local socket \u00B7 ci"));

    // The test owns each menu it asks for. Every reset() deletes the previous menu together with
    // its actions, so these have to be looked up again in the new one.
    std::unique_ptr<QMenu> menu(view->contextMenu(query->data()));
    EXPECT_EQ(menuTexts(menu.get()), (QStringList{QStringLiteral("Show Only \u201Cdb\u201D"),
                                                  QStringLiteral("Show Only local socket Calls")}));
    // An entry offers an item for each field it has, so this one adds workspace and caller. The
    // transcript item shows for ssh.exec and not for the query.
    menu.reset(view->contextMenu(exec->data()));
    EXPECT_EQ(
        menuTexts(menu.get()),
        (QStringList{QStringLiteral("Show Only \u201Cbox\u201D"), QStringLiteral("Show Only Workspace \u201COps\u201D"),
                     QStringLiteral("Show Only Caller \u201Cci\u201D"), QStringLiteral("Show Only local socket Calls"),
                     QStringLiteral("-"), QStringLiteral("Open Command Transcript")}));

    // The transcript: the day's file, else its folder, else the alert.
    QList<QUrl> opened;
    int alerts = 0;
    // Stands in for the desktop, so nothing is really opened. Returning true reports that the
    // opening worked.
    CommandTranscriptTesting::setOpener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    CommandTranscriptTesting::setAlert([&] { ++alerts; });
    // Removes what an earlier run may have left; with neither file nor folder, the alert is the
    // one outcome possible.
    QDir(CommandTranscript::folder()).removeRecursively();
    action(menu.get(), QStringLiteral("Open Command Transcript"))->trigger();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(alerts, 1);
    // The folder now exists without the day's file, so the folder itself is opened.
    ASSERT_TRUE(QDir().mkpath(CommandTranscript::folder()));
    action(menu.get(), QStringLiteral("Open Command Transcript"))->trigger();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.last(), QUrl::fromLocalFile(CommandTranscript::folder()));
    // The file is named after the local date of the entry, while the entry's time is in UTC. Near
    // midnight the two dates can differ.
    const QString today = OrvelPaths::logs() + QStringLiteral("/Commands/") +
                          exec->data().at.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd")) +
                          QStringLiteral(".log");
    EXPECT_EQ(CommandTranscript::fileFor(exec->data().at), today);
    // Opening for writing creates an empty file; its existence is enough for it to be chosen over
    // the folder.
    QFile file(today);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    action(menu.get(), QStringLiteral("Open Command Transcript"))->trigger();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened.last(), QUrl::fromLocalFile(today));
    EXPECT_EQ(alerts, 1);
    QDir(CommandTranscript::folder()).removeRecursively();

    // "Show Only" sets its one filter; while filtering, the menu ends with "Reset Filters".
    action(menu.get(), QStringLiteral("Show Only Caller \u201Cci\u201D"))->trigger();
    EXPECT_EQ(view->filter()->caller(), QStringLiteral("ci"));
    ASSERT_EQ(view->rows().size(), 1);
    // The rows are asked for again, as a filter change replaces them and the earlier row pointers
    // may no longer be valid.
    menu.reset(view->contextMenu(view->rows().first()->data()));
    EXPECT_EQ(menuTexts(menu.get()).mid(menuTexts(menu.get()).size() - 2),
              (QStringList{QStringLiteral("-"), QStringLiteral("Reset Filters")}));
    action(menu.get(), QStringLiteral("Reset Filters"))->trigger();
    EXPECT_EQ(view->rows().size(), 3);
}

TEST_F(LogViewTest, TheNewestEntryStaysInViewOnlyAtTheTop) {
    record(60);
    auto view = makeView();
    QScrollBar* bar = view->list()->verticalScrollBar();
    // The scroll range is known after the layout has run. It must exceed 100, or setValue(100)
    // below would be cut to the maximum.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 100; }));
    // Slightly scrolled, but within the 4 pixels that still count as the top.
    bar->setValue(3);
    record(1);
    EXPECT_EQ(view->rows().first()->data().at, base.addSecs(61));
    EXPECT_EQ(bar->value(), 0) << "near the top, the list shows the newest entry";

    bar->setValue(100);
    ASSERT_EQ(bar->value(), 100);
    record(1);
    EXPECT_EQ(view->rows().first()->data().at, base.addSecs(62));
    EXPECT_EQ(bar->value(), 100) << "scrolled down, the list stays where it is";
    // Gives the event loop time to delete the replaced rows, because a late change of the
    // content's height could still move the list.
    QTest::qWait(50);
    EXPECT_EQ(bar->value(), 100) << "also once the replaced rows are gone";
    // The exact border: 4 is still the top, 5 is not.
    EXPECT_TRUE(AutomationLogView::isAtTop(4));
    EXPECT_FALSE(AutomationLogView::isAtTop(5));
}

TEST_F(LogViewTest, ClearingDeletesEveryEntryAndKeepsTheFilters) {
    // One entry succeeds and one fails, so failures-only hides one of the two that clearing must
    // delete.
    record({cmd(QStringLiteral("fs.get")), cmd(QStringLiteral("query")).failing(QStringLiteral("boom"))});
    auto view = makeView();
    QTest::mouseClick(view->failuresOnlyBox(), Qt::LeftButton);
    ASSERT_EQ(view->rows().size(), 1);

    // Cancel changes nothing.
    QTest::mouseClick(view->clearButton(), Qt::LeftButton);
    // The click returns with the confirmation still open; it does not block, so the test can press
    // its buttons itself.
    ASSERT_TRUE(view->confirmation());
    EXPECT_EQ(view->confirmation()->text(), QStringLiteral("Clear the automation log?"));
    EXPECT_EQ(view->confirmation()->informativeText(),
              QStringLiteral("Removes every recorded command. This is the only record of what automation did with your "
                             "connections, and it can\u2019t be undone."));
    // Buttons are found by their text, since their order in a message box depends on the platform.
    QPushButton* cancel = nullptr;
    for (QAbstractButton* b : view->confirmation()->buttons())
        if (b->text() == QLatin1String("Cancel")) cancel = qobject_cast<QPushButton*>(b);
    ASSERT_TRUE(cancel);
    cancel->click();
    // The box goes away through the event loop. Without the wait, the second click on Clear Log
    // could meet the old box.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->confirmation(); }));
    // Counts the store and not the rows, because the view shows just one of the two entries.
    EXPECT_EQ(context->fetch<AgentAuditEntry>().size(), 2);

    QTest::mouseClick(view->clearButton(), Qt::LeftButton);
    ASSERT_TRUE(view->confirmation());
    QPushButton* clear = nullptr;
    for (QAbstractButton* b : view->confirmation()->buttons())
        if (b->text() == QLatin1String("Clear Log")) clear = qobject_cast<QPushButton*>(b);
    ASSERT_TRUE(clear);
    // The role marks the button as the destructive choice, not as a plain accept.
    EXPECT_EQ(view->confirmation()->buttonRole(clear), QMessageBox::DestructiveRole);
    clear->click();
    EXPECT_TRUE(context->fetch<AgentAuditEntry>().isEmpty()) << "the hidden entry too";
    // An empty log takes precedence over the filter: the page is the one for no automation, not
    // "No Failures", although failures-only is still on.
    EXPECT_EQ(view->currentContent(), view->noAutomation());
    EXPECT_TRUE(view->filter()->failuresOnly());
}

TEST_F(LogViewTest, TextsFromAgentsAreShownAsWritten) {
    // Holds what could be misread: tags for rich text, an ampersand for a menu mnemonic and a tab
    // for a menu's shortcut column.
    const QString marked = QStringLiteral("<b>x</b> & co\tb");
    // The second record is newer and takes row 0, so the marked one is row 1. Its different caller
    // also gives the popover's caller menu two values.
    record({cmd(QStringLiteral("fs.put"))
                .on(marked)
                .failing(QStringLiteral("<i>denied</i>\n") + QString(2000, QLatin1Char('e')))
                .by(marked)
                .in(marked)
                .inPath(QStringLiteral("/srv/<a href=\"x\">click</a>")),
            cmd(QStringLiteral("query")).by(QStringLiteral("other"))});
    auto view = makeView();
    AutomationLogRow* row = view->rows().at(1);
    // A QLabel left at its default format guesses, and would render "<b>x</b>" as bold text.
    for (QLabel* label : row->findChildren<QLabel*>())
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    EXPECT_TRUE(row->detailsText().contains(marked));
    // fullText() is compared, as the label may show the path shortened in the middle.
    EXPECT_EQ(row->pathLabel()->fullText(), QStringLiteral("/srv/<a href=\"x\">click</a>"));
    ASSERT_TRUE(row->outcomeLabel());
    EXPECT_EQ(row->outcomeLabel()->maxLines(), 2);
    // Tooltips guess the format as well, so the outcome goes through plainToolTip() and is
    // available in full although the label stops at two lines.
    EXPECT_EQ(row->outcomeLabel()->toolTip(), UiStyle::plainToolTip(row->data().outcome));
    EXPECT_EQ(row->statusLabel()->text(), QStringLiteral("Failed"));

    std::unique_ptr<QMenu> menu(view->contextMenu(row->data()));
    QStringList shown;
    // In a menu "&&" shows as one "&". The replacement works on a copy of the text, so the action
    // keeps its own.
    for (QAction* a : menu->actions()) shown << a->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
    // A tab would start the menu's shortcut column: it shows as a space.
    EXPECT_TRUE(shown.contains(QStringLiteral("Show Only Caller \u201C<b>x</b> & co b\u201D")))
        << shown.join(QLatin1Char('|')).toStdString();
    // Looked up by the raw text, with the ampersand doubled and the tab already a space.
    QAction* onlyCaller = action(menu.get(), QStringLiteral("Show Only Caller \u201C<b>x</b> && co b\u201D"));
    ASSERT_TRUE(onlyCaller);
    onlyCaller->trigger();
    // The filter gets the caller as stored, tab included. If it took the text of the menu item, it
    // would match no entry.
    EXPECT_EQ(view->filter()->caller(), marked);
    view->showFilters();
    EXPECT_TRUE(comboTexts(view->popoverMenu(Row::caller)).contains(marked));
    view->popover()->hide();
}

}  // namespace log_view_test

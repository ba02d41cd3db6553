// The query mode's results area and pane, offscreen, over runs on the postgres peer: the
// placeholder with the Run key and tip, the result-set switcher and its menu, the export menu's
// presence, what the content shows, and the shortcuts from the editor.
#include "../PeerSessions.h"
#include "../SessionAwait.h"
#include "../TabRunFixture.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/tab/DatabaseTabTesting.h"
#include "database/ui/MessagesPane.h"
#include "database/ui/QueryResultsFrame.h"
#include "database/ui/grid/ResultExportMenu.h"
#include "database/ui/ResultsPane.h"
#include "database/ui/SQLQueryEditor.h"
#include "shell/ShortcutStore.h"
#include "widgets/ui/text/CompletingTextView.h"
#include "widgets/ui/text/SqlCompletionsPanel.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <unistd.h>

namespace query_results_frame_test {

using orveltest::waitUntil;
using Mode = DatabaseTabModel::QueryResultsMode;
using StatementResult = DatabaseTabModel::StatementResult;

StatementResult statement(std::optional<QString> error, std::optional<qint64> rows = std::nullopt) {
    StatementResult s;
    s.id = QUuid::createUuid();
    s.result.ok = !error;
    s.result.error = error;
    if (rows) {
        s.result.columns = QStringList{"n"};
        s.result.rows =
            std::vector<SQLSession::QueryResult::Row>(size_t(*rows), SQLSession::QueryResult::Row{QString("1")});
    }
    return s;
}

// A query pane on the postgres peer, shown, with a table of the test's own.
class QueryResultsFrameTest : public orveltest::TabRunFixture {
protected:
    void SetUp() override {
        orveltest::TabRunFixture::SetUp();
        DatabaseTabTesting::setTipSeed(6);
    }
    void open(const QString& access = QStringLiteral("readWrite")) {
        connectionRecord = connection(QStringLiteral("postgres"), access);
        model = std::make_unique<DatabaseTabModel>(*connectionRecord);
        model->connectionState().setSession(orveltest::openPeerSession(SQLEngine::postgres, "postgres"));
        ASSERT_TRUE(model->connectionState().session());
        pane = std::make_unique<QueryPane>(*model);
        pane->resize(1000, 700);
        pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
        frame = pane->resultsFrame();
    }
    void TearDown() override {
        pane.reset();
        if (model && model->connectionState().session()) {
            orveltest::await(model->connectionState().session()->query("DROP TABLE IF EXISTS " + table));
        }
        model.reset();
        DatabaseTabTesting::setTipSeed(std::nullopt);
        ShortcutStore::shared().resetAll();
        orveltest::TabRunFixture::TearDown();
    }
    void run(const QString& sql) {
        model->queryMode().setQuery(sql);
        model->queryMode().runQuery();
        ASSERT_TRUE(waitUntil([&] { return !model->running(); }));
    }
    // The menu as it is when opened.
    QStringList menuTitles() const {
        Q_EMIT frame->resultSetMenu()->aboutToShow();
        QStringList out;
        for (QAction* a : frame->resultSetMenu()->actions()) out.append(a->text());
        return out;
    }
    QStringList marks() const {
        Q_EMIT frame->resultSetMenu()->aboutToShow();
        QStringList out;
        for (QAction* a : frame->resultSetMenu()->actions()) out.append(a->data().toString());
        return out;
    }
    bool shown(QWidget* w) const { return w->isVisibleTo(frame); }

    std::unique_ptr<Connection> connectionRecord;
    std::unique_ptr<DatabaseTabModel> model;
    std::unique_ptr<QueryPane> pane;
    QueryResultsFrame* frame = nullptr;
    const QString table = QStringLiteral("orvel_frame_%1").arg(getpid());
};

TEST_F(QueryResultsFrameTest, PlaceholderShowsTheRunKeyAndTheTip) {
    open();
    EXPECT_EQ(frame->content()->currentWidget(), frame->noRunPlaceholder());
    EXPECT_TRUE(shown(frame->runKeyCap()));
    EXPECT_EQ(frame->runKeyCap()->text(), "Ctrl+Return");
    EXPECT_EQ(frame->placeholderText()->text(), "Run a query to see results");
    EXPECT_EQ(frame->tipLabel()->text(), "Tip: double-click a cell to edit it, then Apply your pending changes");
    EXPECT_FALSE(shown(frame->runningIndicator()));
    EXPECT_FALSE(shown(frame->resultSetSwitcher()));
    EXPECT_FALSE(shown(frame->exportMenu()));

    // The same seed on a read-only connection picks from the shorter list.
    connectionRecord->setAccessModeRaw("readOnly");
    EXPECT_EQ(frame->tipLabel()->text(), "Tip: type a table name followed by . for column suggestions");

    // Without a Run key the text stands alone; a key of the person's own shows as set.
    ShortcutStore::shared().clearShortcut(ShortcutAction::runQuery);
    EXPECT_FALSE(shown(frame->runKeyCap()));
    EXPECT_TRUE(shown(frame->placeholderText()));
    ShortcutStore::shared().setShortcut(KeyShortcut{"r", true, true, false, false}, ShortcutAction::runQuery);
    EXPECT_TRUE(shown(frame->runKeyCap()));
    EXPECT_EQ(frame->runKeyCap()->text(), "Ctrl+Alt+R");

    // During the first run the placeholder says so, once the run has lasted a moment.
    model->queryMode().setQuery("select pg_sleep(1)");
    model->queryMode().runQuery();
    EXPECT_FALSE(shown(frame->runningIndicator()));
    ASSERT_TRUE(waitUntil([&] { return shown(frame->runningIndicator()); }));
    EXPECT_FALSE(shown(frame->runKeyCap()));
    ASSERT_TRUE(waitUntil([&] { return !model->running(); }));
    EXPECT_EQ(frame->content()->currentWidget(), frame->resultsPane());
}

TEST_F(QueryResultsFrameTest, ResultSetSwitcherMovesBetweenTheRunsResults) {
    open();
    run("select 1 as a;\nselect 2 as b, 3 as c;\nselect * from missing_table_x");
    ASSERT_EQ(model->queryMode().statementResults().size(), 3);
    EXPECT_TRUE(shown(frame->resultSetSwitcher()));
    EXPECT_EQ(frame->resultSetMenuButton()->text(), "Result 3 of 3 — Error");
    EXPECT_TRUE(frame->previousButton()->isEnabled());
    EXPECT_FALSE(frame->nextButton()->isEnabled());
    EXPECT_TRUE(shown(frame->errorMark()));
    EXPECT_FALSE(shown(frame->exportMenu()));  // an error has no columns
    const QString error = *model->queryMode().statementResults().at(2).result.error;
    ASSERT_EQ(menuTitles().size(), 3);
    EXPECT_EQ(menuTitles().at(0), "Result 1 — 1 row");
    EXPECT_EQ(menuTitles().at(1), "Result 2 — 1 row");
    EXPECT_EQ(menuTitles().at(2), "Result 3 — " + (error.size() > 60 ? error.left(60) + "…" : error));
    EXPECT_EQ(marks(), (QStringList{"", "", "checkmark"}));

    // Choosing from the menu shows that result at once and drops staged edits.
    // The chosen entry outlives its own trigger (the menu goes on to report it), and stepping
    // between results leaves the entries alone until the menu opens again.
    model->edits().setPendingCellEdits({{GridCellKey{0, "b"}, QStringLiteral("9")}});
    QPointer<QAction> chosen = frame->resultSetMenu()->actions().at(1);
    QString reported;
    QObject::connect(frame->resultSetMenu(), &QMenu::triggered, frame, [&](QAction* a) { reported = a->text(); });
    chosen->trigger();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(reported, "Result 2 — 1 row");
    QTest::mouseClick(frame->nextButton(), Qt::LeftButton);
    QTest::mouseClick(frame->previousButton(), Qt::LeftButton);
    EXPECT_TRUE(chosen);
    EXPECT_EQ(model->queryMode().selectedResultIndex(), 1);
    EXPECT_TRUE(model->edits().pendingCellEdits().isEmpty());
    EXPECT_EQ(frame->resultSetMenuButton()->text(), "Result 2 of 3 — 1 row");
    EXPECT_EQ(frame->resultsPane()->body(), ResultsPane::Body::grid);
    EXPECT_EQ(model->result()->columns, (QStringList{"b", "c"}));
    EXPECT_FALSE(shown(frame->errorMark()));
    EXPECT_TRUE(shown(frame->exportMenu()));
    EXPECT_EQ(frame->exportMenu()->columns(), (QStringList{"b", "c"}));
    EXPECT_EQ(marks(), (QStringList{"", "checkmark", "exclamationmark.triangle"}));

    QTest::mouseClick(frame->previousButton(), Qt::LeftButton);
    EXPECT_EQ(model->queryMode().selectedResultIndex(), 0);
    EXPECT_FALSE(frame->previousButton()->isEnabled());
    EXPECT_TRUE(frame->nextButton()->isEnabled());

    // The default keys, with the focus in the editor.
    CompletingTextView* editor = pane->editor()->textView();
    editor->setFocus();
    ASSERT_TRUE(waitUntil([&] { return editor->hasFocus(); }, 10000));
    QTest::keyClick(editor, Qt::Key_Right, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(waitUntil([&] { return model->queryMode().selectedResultIndex() == 1; }, 10000));
    QTest::keyClick(editor, Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(waitUntil([&] { return model->queryMode().selectedResultIndex() == 0; }, 10000));
    QTest::keyClick(editor, Qt::Key_M, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(model->queryMode().queryResultsMode(), Mode::messages);

    // The messages mode has neither switcher nor export menu, and shows the messages.
    EXPECT_EQ(frame->content()->currentWidget(), frame->messagesPane());
    EXPECT_FALSE(shown(frame->resultSetSwitcher()));
    EXPECT_FALSE(shown(frame->exportMenu()));
    QTest::keyClick(editor, Qt::Key_M, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(model->queryMode().queryResultsMode(), Mode::results);
    EXPECT_EQ(frame->content()->currentWidget(), frame->resultsPane());

    // One statement: no switcher. A statement without columns: no export menu.
    run("select 1");
    EXPECT_FALSE(shown(frame->resultSetSwitcher()));
    EXPECT_TRUE(shown(frame->exportMenu()));
    run("create table " + table + " (a integer)");
    EXPECT_FALSE(shown(frame->exportMenu()));
    EXPECT_EQ(frame->resultsPane()->body(), ResultsPane::Body::affectedRows);
}

// The result keys answer only with the focus inside their own pane: two panes in one window each
// take the key when focused, and a field elsewhere in the window keeps it.
TEST_F(QueryResultsFrameTest, ResultKeysAnswerInsideTheirOwnPane) {
    open();
    run("select 1 as a;\nselect 2 as b;\nselect 3 as c");
    model->selectResult(2);
    ASSERT_EQ(model->queryMode().selectedResultIndex(), 2);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    auto* first = new QueryPane(*model, &window);
    auto* second = new QueryPane(*model, &window);
    column->addWidget(field);
    column->addWidget(first);
    column->addWidget(second);
    window.resize(1000, 900);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto focus = [](QWidget* w) {
        w->setFocus();
        return waitUntil([&] { return w->hasFocus(); }, 10000);
    };
    const auto left = [](QWidget* w) { QTest::keyClick(w, Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier); };

    ASSERT_TRUE(focus(first->editor()->textView()));
    left(first->editor()->textView());
    EXPECT_TRUE(waitUntil([&] { return model->queryMode().selectedResultIndex() == 1; }, 10000));
    // The field's key is its own; the second pane's key, pressed after it, is the only step.
    ASSERT_TRUE(focus(field));
    left(field);
    ASSERT_TRUE(focus(second->editor()->textView()));
    left(second->editor()->textView());
    EXPECT_TRUE(waitUntil([&] { return model->queryMode().selectedResultIndex() == 0; }, 10000));
    EXPECT_FALSE(second->resultsFrame()->previousResultAction()->isEnabled());
    EXPECT_TRUE(second->resultsFrame()->nextResultAction()->isEnabled());
    QTest::keyClick(second->editor()->textView(), Qt::Key_Right, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(waitUntil([&] { return model->queryMode().selectedResultIndex() == 1; }, 10000));
}

// The texts of the switcher and its menu over results set by hand.
TEST_F(QueryResultsFrameTest, SwitcherTexts) {
    open();
    const QString sixty(60, u'e');
    const QString sixtyOne = sixty + u'f';
    // A pair at the cut stays whole: characters, not code units.
    const QString pairAtCut = QString(59, u'e') + QString::fromUtf16(u"\U0001F600") + u'g';
    struct Case {
        StatementResult result;
        QString title;
    };
    const Case cases[] = {
        {statement(sixty), "Result 1 — " + sixty},
        {statement(sixtyOne), "Result 1 — " + sixty + "…"},
        {statement(pairAtCut), "Result 1 — " + pairAtCut.left(61) + "…"},
        {statement(std::nullopt, 2), "Result 1 — 2 rows"},
        {statement(std::nullopt, 1), "Result 1 — 1 row"},
    };
    for (const Case& c : cases) EXPECT_EQ(QueryResultsFrame::resultSetEntryTitle(0, c.result), c.title);

    model->queryMode().setStatementResults(
        {statement(std::nullopt, 3), statement("boom & bust"), statement(std::nullopt, 1)});
    model->selectResult(1);
    EXPECT_EQ(QueryResultsFrame::resultSetLabel(*model), "Result 2 of 3 — Error");
    EXPECT_EQ(frame->resultSetMenuButton()->text(), "Result 2 of 3 — Error");
    EXPECT_TRUE(frame->previousButton()->isEnabled());
    EXPECT_TRUE(frame->nextButton()->isEnabled());
    EXPECT_TRUE(shown(frame->errorMark()));
    // A server's "&" is shown as written, not taken for a mnemonic.
    EXPECT_EQ(menuTitles().at(1), "Result 2 — boom && bust");
}

}  // namespace query_results_frame_test

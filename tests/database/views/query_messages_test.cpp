// The query mode's messages list, results/messages switch and status line, offscreen, over runs
// on the postgres peer: rows, colours and counts, the read-only refusal, and the toggle's
// shortcut from outside the switch.
#include "../PeerSessions.h"
#include "../SessionAwait.h"
#include "../TabRunFixture.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/ui/MessagesPane.h"
#include "shell/ShortcutStore.h"
#include "widgets/ui/UiStyle.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace query_messages_test {

using orveltest::waitUntil;
using Mode = DatabaseTabModel::QueryResultsMode;

QColor textColour(const QLabel* label) { return label->palette().color(QPalette::WindowText); }

// A tab on the postgres peer, and the three pieces in one shown window beside a text field.
class QueryMessages : public orveltest::TabRunFixture {
protected:
    void open(const QString& access = QStringLiteral("readWrite")) {
        connectionRecord = connection(QStringLiteral("postgres"), access);
        model = std::make_unique<DatabaseTabModel>(*connectionRecord);
        model->connectionState().setSession(orveltest::openPeerSession(SQLEngine::postgres, "postgres"));
        ASSERT_TRUE(model->connectionState().session());
        host = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(host.get());
        field = new QLineEdit(host.get());
        toggle = new ResultsMessagesSwitch(*model, host.get());
        messages = new MessagesPane(*model, host.get());
        status = new QueryStatusLine(*model, host.get());
        // As the query pane does: the toggle answers anywhere inside it.
        host->addAction(toggle->toggleAction());
        for (QWidget* w : {static_cast<QWidget*>(field), static_cast<QWidget*>(toggle), static_cast<QWidget*>(messages),
                           static_cast<QWidget*>(status)})
            layout->addWidget(w);
        host->resize(900, 500);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }
    void TearDown() override {
        host.reset();
        model.reset();
        ShortcutStore::shared().resetAll();
        orveltest::TabRunFixture::TearDown();
    }
    QStringList rowTexts() const {
        QStringList out;
        for (int i = 0; i < messages->rowCount(); ++i)
            out.append(messages->numberLabel(i)->text() + "|" + messages->messageLabel(i)->text() + "|" +
                       messages->lineLabel(i)->text());
        return out;
    }

    std::unique_ptr<Connection> connectionRecord;
    std::unique_ptr<DatabaseTabModel> model;
    std::unique_ptr<QWidget> host;
    QLineEdit* field = nullptr;
    ResultsMessagesSwitch* toggle = nullptr;
    MessagesPane* messages = nullptr;
    QueryStatusLine* status = nullptr;
};

TEST_F(QueryMessages, OneRowPerStatementWithCountsAndColours) {
    open();
    const QColor secondary = UiStyle::secondary(status->palette());
    EXPECT_EQ(status->text(), "Ready");
    EXPECT_EQ(messages->rowCount(), 0);
    EXPECT_EQ(toggle->messagesButton()->text(), "Messages");

    // A statement that fails after two that ran: one row each, the failed one red. The first
    // lasts, so "Running…" shows once the run has gone on for a moment.
    model->queryMode().setQuery("select pg_sleep(1);\nselect 2;\nselect * from missing_table_x");
    model->queryMode().runQuery();
    EXPECT_EQ(status->text(), "Ready");
    ASSERT_TRUE(waitUntil([&] { return status->text() == "Running…"; }));
    EXPECT_EQ(textColour(status->label()), secondary);
    ASSERT_TRUE(waitUntil([&] { return !model->running(); }));

    ASSERT_EQ(messages->rowCount(), 3);
    const QString error = *model->queryMode().statementResults().at(2).result.error;
    EXPECT_TRUE(error.contains("missing_table_x")) << error.toStdString();
    EXPECT_TRUE(messages->messageLabel(0)->text().startsWith("1 row returned ("))
        << messages->messageLabel(0)->text().toStdString();
    EXPECT_EQ(messages->messageLabel(2)->text(), error);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(messages->numberLabel(i)->text(), QString::number(i + 1));
        EXPECT_EQ(messages->lineLabel(i)->text(), QStringLiteral("(Line %1)").arg(i + 1));
    }
    EXPECT_EQ(textColour(messages->messageLabel(2)), UiStyle::red());
    EXPECT_EQ(textColour(messages->messageLabel(0)), messages->palette().color(QPalette::Text));
    EXPECT_EQ(toggle->messagesButton()->text(), "Messages (1 failed)");
    EXPECT_EQ(toggle->resultsButton()->text(), "Results");

    // The results mode shows the selected statement's line: the failed one, chosen by the run.
    EXPECT_EQ(model->queryMode().queryResultsMode(), Mode::results);
    EXPECT_EQ(model->queryMode().selectedResultIndex(), 2);
    EXPECT_EQ(status->text(), error);
    EXPECT_EQ(textColour(status->label()), UiStyle::red());
    // Red whichever statement is selected.
    model->selectResult(0);
    EXPECT_TRUE(status->text().startsWith("1 row returned ("));
    EXPECT_EQ(textColour(status->label()), UiStyle::red());

    QTest::mouseClick(toggle->messagesButton(), Qt::LeftButton);
    EXPECT_EQ(model->queryMode().queryResultsMode(), Mode::messages);
    EXPECT_EQ(status->text(), "1 of 3 statements failed");
    EXPECT_EQ(textColour(status->label()), UiStyle::red());

    // The run stops at a failure: the statement after it never runs and has no row.
    model->queryMode().setQuery("select 1;\nselect * from missing_table_x;\nselect 2");
    model->queryMode().runQuery();
    ASSERT_TRUE(waitUntil([&] { return !model->running(); }));
    EXPECT_EQ(model->queryMode().queryResultsMode(), Mode::messages);  // a new run keeps the chosen mode
    ASSERT_EQ(messages->rowCount(), 2);
    EXPECT_EQ(textColour(messages->messageLabel(1)), UiStyle::red());
    EXPECT_EQ(messages->lineLabel(1)->text(), "(Line 2)");
    EXPECT_EQ(status->text(), "1 of 2 statements failed");

    struct Run {
        QString script;
        QString status;
        bool red;
    };
    const Run runs[] = {
        {"select 1", "1 statement succeeded", false},
        {"select 1; select 2;\n\nselect 3;\n  select 4", "4 statements succeeded", false},
        {"select * from missing_table_x", "Statement failed", true},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.script.toStdString());
        model->queryMode().setQuery(r.script);
        model->queryMode().runQuery();
        ASSERT_TRUE(waitUntil([&] { return !model->running(); }));
        EXPECT_EQ(status->text(), r.status);
        EXPECT_EQ(textColour(status->label()), r.red ? UiStyle::red() : secondary);
    }
    EXPECT_EQ(rowTexts().last(), "1|" + *model->queryMode().statementResults().first().result.error + "|(Line 1)");
    // One failed statement in the results mode: its own line, red too.
    QTest::mouseClick(toggle->resultsButton(), Qt::LeftButton);
    EXPECT_EQ(status->text(), *model->queryMode().statementResults().first().result.error);
    EXPECT_EQ(textColour(status->label()), UiStyle::red());
}

// Messages from a server are shown as written, never read as markup.
// Counts the rows put into a widget while it is on screen.
struct ChildrenAdded : QObject {
    int count = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded) ++count;
        return QObject::eventFilter(watched, event);
    }
};

// A run of many statements: the rows are built off screen and handed over at once, never added
// one by one to the shown list; all of them are there, in order.
TEST_F(QueryMessages, ManyStatementsAreHandedOverAtOnce) {
    open();
    ChildrenAdded added;
    QPointer<QWidget> shownRows = messages->widget();
    ASSERT_TRUE(shownRows);
    shownRows->installEventFilter(&added);
    QStringList statements;
    for (int i = 0; i < 300; ++i) statements.append(QStringLiteral("select %1").arg(i));
    model->queryMode().setQuery(statements.join(";\n"));
    model->queryMode().runQuery();
    ASSERT_TRUE(waitUntil([&] { return !model->running(); }, 60000));
    ASSERT_EQ(messages->rowCount(), 300);
    EXPECT_EQ(added.count, 0);
    EXPECT_NE(messages->widget(), shownRows.data());
    EXPECT_EQ(messages->numberLabel(299)->text(), "300");
    EXPECT_EQ(messages->lineLabel(299)->text(), "(Line 300)");
    EXPECT_TRUE(messages->messageLabel(0)->isVisible());
}

TEST_F(QueryMessages, ServerTextIsShownAsPlainText) {
    open();
    model->queryMode().setQuery("select * from \"<b>x</b>\"");
    model->queryMode().runQuery();
    ASSERT_TRUE(waitUntil([&] { return !model->running(); }));
    ASSERT_EQ(messages->rowCount(), 1);
    EXPECT_EQ(messages->messageLabel(0)->textFormat(), Qt::PlainText);
    EXPECT_TRUE(messages->messageLabel(0)->text().contains("<b>x</b>"));
}

TEST_F(QueryMessages, ReadOnlyRefusalSwitchesToMessages) {
    for (const QString& access : {QStringLiteral("readOnly"), QStringLiteral("admin")}) {
        SCOPED_TRACE(access.toStdString());
        open(access);
        model->queryMode().setQuery("UPDATE t SET a = 1");
        model->queryMode().runQuery();
        EXPECT_FALSE(model->running());
        EXPECT_EQ(model->queryMode().queryResultsMode(), Mode::messages);
        EXPECT_TRUE(toggle->messagesButton()->isChecked());
        ASSERT_EQ(messages->rowCount(), 1);
        EXPECT_EQ(messages->messageLabel(0)->text(),
                  "Shop DB is read-only. Change Access in the connection editor to allow writes.");
        EXPECT_EQ(textColour(messages->messageLabel(0)), UiStyle::red());
        EXPECT_EQ(status->text(), "Statement failed");
        host.reset();
        model.reset();
    }
}

TEST_F(QueryMessages, ToggleShortcutWorksWithoutFocusOnTheSwitch) {
    open();
    EXPECT_EQ(toggle->toggleAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_M));
    field->setFocus();
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }, 10000));
    QTest::keyClick(field, Qt::Key_M, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(model->queryMode().queryResultsMode(), Mode::messages);
    EXPECT_TRUE(toggle->messagesButton()->isChecked());
    QTest::keyClick(field, Qt::Key_M, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(model->queryMode().queryResultsMode(), Mode::results);
    EXPECT_TRUE(toggle->resultsButton()->isChecked());

    // A key of the person's own takes its place at once.
    ShortcutStore& store = ShortcutStore::shared();
    store.setShortcut(KeyShortcut{"j", true, false, false, true}, ShortcutAction::toggleResultsMessages);
    QTest::keyClick(field, Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(model->queryMode().queryResultsMode(), Mode::messages);
    store.clearShortcut(ShortcutAction::toggleResultsMessages);
    EXPECT_TRUE(toggle->toggleAction()->shortcut().isEmpty());
}

}  // namespace query_messages_test

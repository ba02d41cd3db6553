// The PartiQL statement field, offscreen, typed into as a person types: what its completion popup
// offers and when it shows, Return that runs the statement or takes the popup's entry, names that
// are inserted as the completions give them, and the field bound to a tab model connected to
// dynalite through a recording proxy.

#include "../DynamoTabSupport.h"

#include "dynamo/PartiQL.h"
#include "dynamo/ui/PartiQLField.h"
#include "widgets/ui/text/CompletingTextView.h"
#include "widgets/ui/text/SqlCompletionsPanel.h"

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QVBoxLayout>

namespace dynamo_partiql_field_test {

using namespace dynamotab;

namespace {

const QStringList kTables{"orders", "Outbox", "Reorders", "ledger"};
const QStringList kAttributes{"id", "status"};

}  // namespace

class DynamoPartiQLFieldTest : public TabFixture {
protected:
    void SetUp() override {
        TabFixture::SetUp();
        field_ = new PartiQLField(&window_);
        auto* layout = new QVBoxLayout(&window_);
        layout->addWidget(field_);
        layout->addStretch(1);
        window_.resize(520, 200);
        field_->setTables(kTables);
        field_->setAttributes(kAttributes);
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
        view()->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view()->hasFocus(); }));
    }

    CompletingTextView* view() const { return field_->textView(); }
    bool shown() const { return view()->hasCompletionsPanel() && view()->completionsPanel()->isVisible(); }
    QStringList offered() const {
        QStringList out;
        if (!shown()) return out;
        for (const SQLCompletion::Item& item : view()->completionsPanel()->items()) out.append(item.name);
        return out;
    }
    void type(const QString& text) { QTest::keyClicks(view(), text); }
    void clear() {
        field_->setText(QString());
        ASSERT_FALSE(shown());
    }

    QWidget window_;
    PartiQLField* field_ = nullptr;
};

TEST_F(DynamoPartiQLFieldTest, TypingOffersTablesAttributesAndKeywordsOfTheWord) {
    EXPECT_EQ(view()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(view()->font(), PartiQLField::editorFont());
    struct Case {
        const char* typed;
        QStringList popup;
    };
    const Case cases[] = {
        {"SELECT * FROM o", {"\"orders\"", "\"Outbox\""}},
        // No table or keyword begins with "st".
        {"SELECT st", {"status"}},
        {"SELECT * FROM \"orders\" WHERE s", {"status", "SELECT", "SET", "size"}},
        {"UPDATE R", {"\"Reorders\""}},
        {"SELECT 1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        clear();
        type(QString::fromUtf8(c.typed));
        EXPECT_EQ(offered(), c.popup);
        EXPECT_EQ(field_->text(), QString::fromUtf8(c.typed));
    }
}

TEST_F(DynamoPartiQLFieldTest, ThePopupFollowsTheWordThroughBlanksDeletionsPastesAndSelections) {
    type(QStringLiteral("SELECT * FROM \"orders\" WHERE st"));
    EXPECT_EQ(offered(), QStringList{"status"});
    // A blank after the word hides it; a letter after the blank shows it for the new word.
    type(QStringLiteral(" "));
    EXPECT_FALSE(shown());
    type(QStringLiteral("s"));
    EXPECT_EQ(offered(), (QStringList{"status", "SELECT", "SET", "size"}));
    type(QStringLiteral("t"));
    EXPECT_EQ(offered(), QStringList{"status"});
    // Backspace with the caret still after a letter: the shorter word's entries.
    QTest::keyClick(view(), Qt::Key_Backspace);
    EXPECT_EQ(offered(), (QStringList{"status", "SELECT", "SET", "size"}));
    // Back to the blank: hidden; Backspace while hidden leaves it hidden, after a letter too.
    QTest::keyClick(view(), Qt::Key_Backspace);
    EXPECT_FALSE(shown());
    QTest::keyClick(view(), Qt::Key_Backspace);
    EXPECT_FALSE(shown());
    EXPECT_EQ(field_->text(), QStringLiteral("SELECT * FROM \"orders\" WHERE st"));

    // A paste counts as typing.
    clear();
    QApplication::clipboard()->setText(QStringLiteral("SELECT * FROM Ou"));
    QTest::keyClick(view(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field_->text(), QStringLiteral("SELECT * FROM Ou"));
    EXPECT_EQ(offered(), QStringList{"\"Outbox\""});
    // A selection hides it.
    QTest::keyClick(view(), Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_TRUE(view()->textCursor().hasSelection());
    EXPECT_FALSE(shown());
}

TEST_F(DynamoPartiQLFieldTest, ReturnRunsTheStatementUnlessThePopupTakesIt) {
    QSignalSpy submitted(field_, &PartiQLField::submitted);
    type(QStringLiteral("SELECT 1"));
    ASSERT_FALSE(shown());
    QTest::keyClick(view(), Qt::Key_Return);
    EXPECT_EQ(submitted.count(), 1);
    EXPECT_EQ(field_->text(), QStringLiteral("SELECT 1"));
    // Enter, and Return with Shift, run it too and break no line.
    QTest::keyClick(view(), Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(view(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(submitted.count(), 3);
    EXPECT_EQ(field_->text(), QStringLiteral("SELECT 1"));

    // With the popup up, Return inserts its entry, runs nothing, and the insertion opens no popup.
    clear();
    type(QStringLiteral("SELECT * FROM o"));
    ASSERT_EQ(offered(), (QStringList{"\"orders\"", "\"Outbox\""}));
    QTest::keyClick(view(), Qt::Key_Down);
    QTest::keyClick(view(), Qt::Key_Return);
    EXPECT_EQ(field_->text(), QStringLiteral("SELECT * FROM \"Outbox\""));
    EXPECT_EQ(submitted.count(), 3);
    EXPECT_FALSE(shown());
    EXPECT_FALSE(view()->suppressNextAutoComplete);
    // The next Return runs it.
    QTest::keyClick(view(), Qt::Key_Return);
    EXPECT_EQ(submitted.count(), 4);
    EXPECT_EQ(field_->text(), QStringLiteral("SELECT * FROM \"Outbox\""));
}

// Names no real service would give: completed, each goes in exactly as the completions give it,
// between double quotes, with nothing added and nothing run.
TEST_F(DynamoPartiQLFieldTest, ANameFromTheServerIsInsertedAsItsCompletionGivesIt) {
    const QStringList hostile{QStringLiteral("zline\nbreak"), QStringLiteral("zquo\"te"), QString(500, u'z')};
    field_->setTables(hostile);
    QSignalSpy submitted(field_, &PartiQLField::submitted);
    for (int i = 0; i < hostile.size(); ++i) {
        SCOPED_TRACE(i);
        clear();
        const QString typed = QStringLiteral("SELECT * FROM z");
        type(typed);
        const QList<SQLCompletion::Item> items = partiQLCompletions(typed, typed.size() - 1, 1, hostile, kAttributes);
        ASSERT_EQ(items.size(), hostile.size());
        ASSERT_EQ(offered().size(), hostile.size());
        for (int down = 0; down < i; ++down) QTest::keyClick(view(), Qt::Key_Down);
        QTest::keyClick(view(), Qt::Key_Return);
        EXPECT_EQ(field_->text(), QStringLiteral("SELECT * FROM ") + items.at(i).name);
        EXPECT_EQ(items.at(i).name, u'"' + hostile.at(i) + u'"');
        EXPECT_FALSE(shown());
    }
    EXPECT_EQ(submitted.count(), 0);
}

TEST_F(DynamoPartiQLFieldTest, BoundToATabTheTextIsItsStatementAndReturnAsksBeforeAWrite) {
    Proxy proxy(dynaliteEndpoint());
    auto model = ready(proxy.endpoint());
    model->setStatement(QStringLiteral("SELECT  FROM t"));
    field_->bindTo(model.get());
    EXPECT_EQ(field_->text(), QStringLiteral("SELECT  FROM t"));
    EXPECT_EQ(field_->tables(), model->tables());

    // Typing in the middle writes the statement and the echo leaves the caret where it was.
    QTextCursor caret = view()->textCursor();
    caret.setPosition(7);
    view()->setTextCursor(caret);
    type(QStringLiteral("1"));
    EXPECT_EQ(model->statement(), QStringLiteral("SELECT 1 FROM t"));
    EXPECT_EQ(view()->textCursor().position(), 8);
    // The model's own change comes in whole.
    model->setStatement(QStringLiteral("SELECT 2"));
    EXPECT_EQ(field_->text(), QStringLiteral("SELECT 2"));
    EXPECT_FALSE(shown());

    // A write waits for confirmation: nothing is sent.
    clear();
    type(QStringLiteral("UPDATE \"orders\" SET a=1 WHERE id='x'"));
    ASSERT_FALSE(shown());
    QTest::keyClick(view(), Qt::Key_Return);
    ASSERT_TRUE(model->pendingWrite());
    EXPECT_EQ(model->pendingWrite()->statement, QStringLiteral("UPDATE \"orders\" SET a=1 WHERE id='x'"));
    EXPECT_EQ(model->pendingWrite()->verb, QStringLiteral("UPDATE"));
    EXPECT_EQ(proxy.count(QStringLiteral("ExecuteStatement")), 0);
    EXPECT_FALSE(field_->text().contains(u'\n'));

    // A read is sent; dynalite does not know the operation, and says so as the statement's error.
    model->setPendingWrite(std::nullopt);
    clear();
    type(QStringLiteral("SELECT * FROM \"orders\""));
    ASSERT_FALSE(shown());
    QTest::keyClick(view(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->queryError().has_value() && !model->isQuerying(); }, 60000));
    EXPECT_TRUE(model->queryError()->startsWith(QStringLiteral("UnknownOperationException")))
        << model->queryError()->toStdString();
    EXPECT_EQ(proxy.count(QStringLiteral("ExecuteStatement")), 1);
    EXPECT_EQ(proxy.bodies(QStringLiteral("ExecuteStatement")).front().value("Statement", ""),
              "SELECT * FROM \"orders\"");
    EXPECT_FALSE(model->pendingWrite());
}

}  // namespace dynamo_partiql_field_test

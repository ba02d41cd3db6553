// The query mode's SQL editor offscreen: the colours the text is drawn with, the colouring that
// follows the schema as it loads, the binding to the tab's text, undo, and the completion popup
// over a catalog from the postgres peer.
#include "../PeerSessions.h"
#include "../SessionAwait.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/SchemaMetadata.h"
#include "database/session/SqlEngineSpec.h"
#include "database/ui/SQLQueryEditor.h"
#include "database/ui/SqlHighlighter.h"
#include "library/records/Connection.h"
#include "widgets/ui/text/CompletingTextView.h"
#include "widgets/ui/text/SqlCompletionsPanel.h"
#include "widgets/ui/UiStyle.h"

#include <QApplication>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <functional>

namespace sql_query_editor_test {

using orveltest::waitUntil;
using SqlTokenMap::Token;

std::unique_ptr<Connection> pgConnection() {
    return std::make_unique<Connection>(QUuid::createUuid(), QStringLiteral("Shop DB"), QString(),
                                        ConnectionKind::postgres, false, QString(), nullptr, nullptr);
}

// The foreground the view draws the character at pos with; invalid when uncoloured.
QColor drawnColour(CompletingTextView* view, int pos) {
    const QTextBlock block = view->document()->findBlock(pos);
    const int offset = pos - block.position();
    for (const QTextLayout::FormatRange& r : block.layout()->formats())
        if (offset >= r.start && offset < r.start + r.length && r.format.hasProperty(QTextFormat::ForegroundBrush))
            return r.format.foreground().color();
    return {};
}

QColor light(Token token) { return SqlHighlighter::color(token, false); }

// An editor shown in its own window, focused, over a tab model.
struct ShownEditor {
    explicit ShownEditor(DatabaseTabModel& model) : editor(model) {
        editor.resize(600, 200);
        editor.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&editor));
        view()->setFocus();
        EXPECT_TRUE(waitUntil([&] { return view()->hasFocus(); }, 10000));
    }
    CompletingTextView* view() const { return editor.textView(); }
    SQLQueryEditor editor;
};

TEST(SqlQueryEditor, TypedTextIsDrawnInItsColours) {
    auto c = pgConnection();
    DatabaseTabModel model(*c);
    ShownEditor shown(model);
    CompletingTextView* view = shown.view();

    QTest::keyClicks(view, "SeLeCt");
    EXPECT_EQ(drawnColour(view, 0), light(Token::keyword));
    EXPECT_EQ(drawnColour(view, 5), light(Token::keyword));

    view->clear();
    QTest::keyClicks(view, "x 42 'a -- b'");
    EXPECT_FALSE(drawnColour(view, 0).isValid());
    EXPECT_EQ(drawnColour(view, 2), light(Token::number));
    EXPECT_EQ(drawnColour(view, 5), light(Token::literal));
    EXPECT_EQ(drawnColour(view, 8), light(Token::comment));
    EXPECT_EQ(drawnColour(view, 12), light(Token::comment));

    // Opening a block comment on the first line greys the lines below it; closing it again by
    // deleting the opener gives them their own colours back.
    view->setPlainText("x\nselect\n1 */ y");
    EXPECT_EQ(drawnColour(view, 2), light(Token::keyword));
    QTextCursor start(view->document());
    view->setTextCursor(start);
    QTest::keyClicks(view, "/*");
    for (int pos : {0, 4, 9, 11, 14}) EXPECT_EQ(drawnColour(view, pos), light(Token::comment)) << pos;
    EXPECT_FALSE(drawnColour(view, 16).isValid());
    QTest::keyClick(view, Qt::Key_Backspace);
    QTest::keyClick(view, Qt::Key_Backspace);
    EXPECT_EQ(view->toPlainText(), "x\nselect\n1 */ y");
    EXPECT_EQ(drawnColour(view, 2), light(Token::keyword));
    EXPECT_EQ(drawnColour(view, 9), light(Token::number));
    EXPECT_FALSE(drawnColour(view, 11).isValid());

    // A dark palette takes the dark name colours; the fixed token colours stay.
    EXPECT_NE(SqlHighlighter::color(Token::table, true), SqlHighlighter::color(Token::table, false));
    EXPECT_EQ(SqlHighlighter::color(Token::table, false), QColor::fromRgbF(0.514f, 0.424f, 0.157f));
    EXPECT_EQ(SqlHighlighter::color(Token::column, true), QColor::fromRgbF(0.435f, 0.706f, 0.812f));
}

// A comment or literal opened first and closed two lines later greys (or reddens) the lines above
// the closer, across an empty line; deleting the closer gives them their own colours back.
TEST(SqlQueryEditor, ClosingOnALaterLineRecoloursTheLinesAbove) {
    auto c = pgConnection();
    DatabaseTabModel model(*c);
    ShownEditor shown(model);
    CompletingTextView* view = shown.view();
    struct Typed {
        const char* opener;
        const char* closer;
        Token token;
    };
    for (const Typed& t : {Typed{"/*", "*/", Token::comment}, Typed{"'", "'", Token::literal}}) {
        const QString opener = QString::fromUtf8(t.opener);
        view->setPlainText(" a\n\nselect 1\nb ");
        view->setTextCursor(QTextCursor(view->document()));
        QTest::keyClicks(view, opener);
        QTextCursor end(view->document());
        end.movePosition(QTextCursor::End);
        view->setTextCursor(end);
        QTest::keyClicks(view, t.closer);
        ASSERT_EQ(view->toPlainText(), opener + " a\n\nselect 1\nb " + t.closer);
        const int select = int(opener.size()) + 4;
        const auto colours = [&](QColor first, QColor keyword, QColor number) {
            return drawnColour(view, 0) == first && drawnColour(view, select) == keyword &&
                   drawnColour(view, select + 7) == number;
        };
        const QColor colour = light(t.token);
        EXPECT_TRUE(waitUntil([&] { return colours(colour, colour, colour); }, 10000)) << t.opener;

        // From a text coloured as a whole, too.
        view->setPlainText(opener + " a\n\nselect 1\nb " + t.closer);
        ASSERT_TRUE(colours(colour, colour, colour));
        end.movePosition(QTextCursor::End);
        view->setTextCursor(end);
        QTest::keyClick(view, Qt::Key_Backspace);
        EXPECT_TRUE(waitUntil([&] { return colours(QColor(), light(Token::keyword), light(Token::number)); }, 10000))
            << t.opener;
    }
}

// Typed text goes into the tab's text as it is typed; a text the tab sets (a history entry)
// replaces the editor's and is coloured; the editor never writes the tab's text back to itself.
// Typing writes the tab's text in place, without a copy of the whole script per key: after every
// kind of edit (a key, a line break, a paste of lines, deletes across lines and at the end, undo
// and redo, characters the plain text spells otherwise, the whole text replaced, text given by the
// tab) the tab holds the view's plain text exactly.
TEST(SqlQueryEditor, EveryEditLeavesTheTabHoldingTheViewsText) {
    auto c = pgConnection();
    DatabaseTabModel model(*c);
    model.queryMode().setQuery("select 1;\nselect 2;\n-- end");
    ShownEditor shown(model);
    CompletingTextView* view = shown.view();
    QTextDocument& document = *view->document();
    const auto at = [&](int position, int anchor = -1) {
        QTextCursor cursor(&document);
        cursor.setPosition(anchor < 0 ? position : anchor);
        if (anchor >= 0) cursor.setPosition(position, QTextCursor::KeepAnchor);
        view->setTextCursor(cursor);
    };
    const int end = -2;  // the end of the text
    const struct {
        const char* name;
        int from, to;  // selected before the step (to < 0: none); end: the text's end
        std::function<void()> step;
    } steps[] = {
        {"a key typed", 6, -1, [&] { QTest::keyClicks(view, "x"); }},
        {"a word typed", 0, -1, [&] { QTest::keyClicks(view, "with "); }},
        {"a line break", 10, -1, [&] { QTest::keyClick(view, Qt::Key_Return); }},
        {"a paste of lines", 3, -1, [&] { view->insertPlainText("a\nb\r\nc\n"); }},
        {"a selection across lines typed over", 2, 14, [&] { QTest::keyClicks(view, "yz"); }},
        {"backspace joining two lines", 0, -1,
         [&] {
             at(int(document.findBlockByNumber(2).position()));
             QTest::keyClick(view, Qt::Key_Backspace);
         }},
        {"typed at the end", end, -1, [&] { QTest::keyClicks(view, " done"); }},
        {"a line break at the end", end, -1, [&] { QTest::keyClick(view, Qt::Key_Return); }},
        {"the last character deleted", end, -1, [&] { QTest::keyClick(view, Qt::Key_Backspace); }},
        {"a no-break space, line separator and tab", 4, -1,
         [&] { view->insertPlainText(QString(QChar::Nbsp) + QChar::LineSeparator + u'\t'); }},
        {"a character outside the basic plane", 1, -1, [&] { view->insertPlainText(QStringLiteral("\U0001F600")); }},
        {"undo", 0, -1, [&] { view->undo(); }},
        {"undo again", 0, -1, [&] { view->undo(); }},
        {"redo", 0, -1, [&] { view->redo(); }},
        {"the tab's own text", 0, -1, [&] { model.queryMode().setQuery(QStringLiteral("a\u00a0b\nc")); }},
        {"typed after it", 1, -1, [&] { QTest::keyClicks(view, "q"); }},
        {"the whole text replaced", 0, end, [&] { view->insertPlainText("select 3"); }},
        {"everything deleted", 0, end, [&] { QTest::keyClick(view, Qt::Key_Delete); }},
        {"typed into the empty text", 0, -1, [&] { QTest::keyClicks(view, "s"); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const int last = document.characterCount() - 1;
        const int from = step.from == end ? last : std::min(step.from, last);
        if (step.to == -1)
            at(from);
        else
            at(step.to == end ? last : std::min(step.to, last), from);
        step.step();
        // The tab's own text stays as given (its no-break space too) until the next edit.
        if (QLatin1String(step.name) == QLatin1String("the tab's own text"))
            EXPECT_EQ(model.queryMode().query(), QStringLiteral("a\u00a0b\nc"));
        else
            EXPECT_EQ(model.queryMode().query(), view->toPlainText());
    }
}

TEST(SqlQueryEditor, TextIsBoundToTheTabBothWays) {
    auto c = pgConnection();
    DatabaseTabModel model(*c);
    model.queryMode().setQuery("select 1");
    ShownEditor shown(model);
    CompletingTextView* view = shown.view();
    EXPECT_EQ(view->toPlainText(), "select 1");
    EXPECT_EQ(drawnColour(view, 0), light(Token::keyword));

    QTextCursor end(view->document());
    end.movePosition(QTextCursor::End);
    view->setTextCursor(end);
    QTest::keyClicks(view, " as n");
    EXPECT_EQ(model.queryMode().query(), "select 1 as n");
    // Not replaced from the tab while typing: the caret stayed where typing left it.
    EXPECT_EQ(view->textCursor().position(), 13);

    model.queryMode().setQuery("-- loaded\ndelete from t");
    EXPECT_EQ(view->toPlainText(), "-- loaded\ndelete from t");
    EXPECT_EQ(drawnColour(view, 0), light(Token::comment));
    EXPECT_EQ(drawnColour(view, 10), light(Token::keyword));
    EXPECT_FALSE(view->completionsPanel()->isVisible());

    // Undo takes back text: one step for the typed word, then one step per replacement from the
    // tab, so typing that was never run is not lost; each undo is written back to the tab.
    model.queryMode().setQuery(QString());
    QTest::keyClicks(view, "select");
    EXPECT_TRUE(view->document()->isModified());
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view->toPlainText(), "");
    EXPECT_EQ(model.queryMode().query(), "");
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view->toPlainText(), "-- loaded\ndelete from t");
    EXPECT_EQ(model.queryMode().query(), "-- loaded\ndelete from t");
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view->toPlainText(), "select 1 as n");
    EXPECT_EQ(model.queryMode().query(), "select 1 as n");
    EXPECT_EQ(drawnColour(view, 0), light(Token::keyword));
}

// A tab on a scratch database of the postgres peer with users(id, name) in the public schema and
// sales.orders(total).
class SqlQueryEditorPeers : public ::testing::Test {
protected:
    void SetUp() override {
        db = std::make_unique<orveltest::ScratchDatabase>(SQLEngine::postgres, "postgres", "orvel_editor");
        ASSERT_TRUE(db->db);
        db->run({"CREATE TABLE users (id integer PRIMARY KEY, name text)", "CREATE SCHEMA sales",
                 "CREATE TABLE sales.orders (total numeric)"});
        connection = pgConnection();
        model = std::make_unique<DatabaseTabModel>(*connection);
    }
    void TearDown() override {
        model.reset();
        db.reset();
    }
    void loadMetadata() {
        metadata.load(db->db, SQLEngine(SQLEngine::postgres).spec());
        ASSERT_TRUE(waitUntil([&] { return metadata.isLoaded(); }));
    }

    std::unique_ptr<orveltest::ScratchDatabase> db;
    std::unique_ptr<Connection> connection;
    std::unique_ptr<DatabaseTabModel> model;
    SchemaMetadata metadata;
};

TEST_F(SqlQueryEditorPeers, NamesTypedBeforeTheSchemaLoadsAreColouredWhenItArrives) {
    model->connectionState().setMetadata(&metadata);
    ShownEditor shown(*model);
    CompletingTextView* view = shown.view();
    model->queryMode().setQuery("select name from sales.orders, users");
    view->document()->setModified(false);
    const int undoSteps = view->document()->availableUndoSteps();
    EXPECT_FALSE(drawnColour(view, 7).isValid());

    // Nothing typed from here on.
    metadata.load(db->db, SQLEngine(SQLEngine::postgres).spec());
    ASSERT_TRUE(waitUntil([&] { return drawnColour(view, 31) == light(Token::table); }, 60000));
    EXPECT_EQ(drawnColour(view, 7), light(Token::column));
    EXPECT_EQ(drawnColour(view, 17), light(Token::schema));
    EXPECT_EQ(drawnColour(view, 23), light(Token::table));
    EXPECT_EQ(drawnColour(view, 0), light(Token::keyword));
    EXPECT_EQ(shown.editor.highlightedWordVersion(), 2 + 3);
    // Colouring is no edit.
    EXPECT_FALSE(view->document()->isModified());
    EXPECT_EQ(view->document()->availableUndoSteps(), undoSteps);

    // The palette turning dark recolours the names with their dark values.
    QPalette dark = view->palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    view->setPalette(dark);
    EXPECT_TRUE(waitUntil([&] { return drawnColour(view, 31) == SqlHighlighter::color(Token::table, true); }, 10000));
}

TEST_F(SqlQueryEditorPeers, PopupOpensWhileANameIsTyped) {
    loadMetadata();
    model->connectionState().setMetadata(&metadata);
    ShownEditor shown(*model);
    CompletingTextView* view = shown.view();
    SQLCompletionsPanel* panel = view->completionsPanel();
    const auto names = [&] {
        QStringList out;
        for (const auto& item : panel->items()) out.append(item.name);
        return out;
    };

    // "." after a schema opens it with the schema's tables; closed, typing a name opens it again.
    QTest::keyClicks(view, "select * from public.");
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(names(), (QStringList{"users"}));
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());
    QTest::keyClicks(view, "us");
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(names(), (QStringList{"users"}));

    // A space hides it.
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_FALSE(panel->isVisible());
    // Deleting while it is closed opens nothing, even back onto a name.
    QTest::keyClick(view, Qt::Key_Backspace);
    EXPECT_EQ(view->toPlainText(), "select * from public.us");
    EXPECT_FALSE(panel->isVisible());

    // "." after a table name opens it with the table's columns.
    QTest::keyClicks(view, "ers where users.");
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(names(), (QStringList{"id", "name"}));
    QTest::keyClicks(view, "na");
    EXPECT_EQ(names(), (QStringList{"name"}));
    // Deleting while it is open refreshes it.
    QTest::keyClick(view, Qt::Key_Backspace);
    QTest::keyClick(view, Qt::Key_Backspace);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(names(), (QStringList{"id", "name"}));

    // A set suppressNextAutoComplete skips exactly one refresh.
    view->clear();
    QTest::keyClicks(view, "select * from public.");
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());
    view->suppressNextAutoComplete = true;
    QTest::keyClick(view, Qt::Key_U);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(view->suppressNextAutoComplete);
    QTest::keyClick(view, Qt::Key_S);
    EXPECT_EQ(view->toPlainText(), "select * from public.us");
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(names().contains("users"));
}

}  // namespace sql_query_editor_test

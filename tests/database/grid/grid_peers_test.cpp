// The results grid over rows that really came from PostgreSQL through the SQL session:
// numbers shortened and right-aligned, NULL in italics, long texts cut, wide results unmeasured.
#include "../SessionAwait.h"
#include "database/session/SqlEngine.h"
#include "database/session/SqlSession.h"
#include "database/ui/grid/DataGridView.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QTest>

namespace grid_peers_test {

using orveltest::await;

// Each test gets its own connection to the PostgreSQL peer, made in SetUp() before show() can
// query through session_. show() runs one statement and leaves the displayed grid in view_ for the
// test to read. The view outlives the close in TearDown() and goes with the fixture.
class PostgresGrid : public ::testing::Test {
protected:
    void SetUp() override {
        const auto peer = orveltest::requirePeer("postgres");
        SQLEngine::ConnectParams p;
        p.host = QString::fromStdString(peer.get("host"));
        p.port = peer.port();
        p.user = QString::fromStdString(peer.get("user"));
        p.password = QString::fromStdString(peer.get("password"));
        p.database = QString::fromStdString(peer.get("database"));
        p.tls = QStringLiteral("require");
        const auto o = await(SQLSession::connect(p, SQLEngine::postgres));
        ASSERT_TRUE(o);
        ASSERT_EQ(o->kind, SQLSession::ConnectOutcome::Kind::success) << o->message.toStdString();
        session_ = o->session;
    }
    void TearDown() override {
        // googletest calls TearDown() even after a fatal failure in SetUp(), so session_ may still
        // be empty here.
        if (session_) session_->close();
    }
    // The statement's result handed to a shown grid the way its owner does.
    void show(const QString& sql) {
        const auto r = await(session_->query(sql));
        ASSERT_TRUE(r);
        ASSERT_TRUE(r->ok) << r->error.value_or(QString()).toStdString();
        // Both are checked before they are dereferenced below.
        ASSERT_TRUE(r->columns && r->rows);
        GridInputs inputs;
        inputs.columns = *r->columns;
        inputs.rows = GridRows(r->rows->begin(), r->rows->end());
        view_ = std::make_unique<DataGridView>(inputs);
        view_->resize(1440, 900);
        view_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    }

    std::shared_ptr<const SQLSession> session_;
    std::unique_ptr<DataGridView> view_;
};

TEST_F(PostgresGrid, ShowsNumbersNullsJsonAndLongText) {
    show(QStringLiteral("select 12.5::numeric(12,7) as a, 3::numeric(12,7) as b, null::int as c, "
                        "'{\"b\":1,\"a\":2}'::json as d, repeat('x',301) as e"));
    GridModel* model = view_->table()->gridModel();
    ASSERT_EQ(model->columnCount(), 5);
    ASSERT_EQ(model->rowCount(), 1);
    // The model keeps the server's full text, padded to the seven decimals of numeric(12,7). Only
    // the look drops the trailing zeros, so 12.5000000 is shown as 12.5 and 3.0000000 as 3.
    EXPECT_EQ(*model->cellValue(0, 0), QStringLiteral("12.5000000"));

    const GridCellLook a = model->look(0, 0);
    EXPECT_EQ(a.text, QStringLiteral("12.5"));
    EXPECT_TRUE(a.alignRight);
    const GridCellLook b = model->look(0, 1);
    EXPECT_EQ(b.text, QStringLiteral("3"));
    EXPECT_TRUE(b.alignRight);
    const GridCellLook c = model->look(0, 2);
    EXPECT_EQ(c.text, QStringLiteral("NULL"));
    EXPECT_TRUE(c.placeholder);
    EXPECT_FALSE(model->isNumericColumn(2)) << "a column of only NULLs is not numeric";
    EXPECT_FALSE(model->look(0, 3).alignRight);
    // The look cuts the 301 characters to 300, while the text offered for editing keeps them all,
    // so an edit does not start from a shortened value.
    EXPECT_EQ(model->look(0, 4).text, QString(300, QLatin1Char('x')));
    EXPECT_EQ(model->editText(0, 4).size(), 301);
    // The json type returns its input as written, with b before a, so finding a first shows that
    // the popover sorts the keys.
    const QString pretty = GridTableView::popoverText(view_->table()->cellValue(0, 3), QStringLiteral("NULL"));
    EXPECT_LT(pretty.indexOf(QStringLiteral("\"a\"")), pretty.indexOf(QStringLiteral("\"b\"")));
}

// The select list is built as "0 as c0, 1 as c1" up to c50. The values are one or two characters
// long, so a width of 200 cannot come from measuring them.
TEST_F(PostgresGrid, FiftyOneColumnsAreAllTwoHundredWide) {
    QStringList items;
    for (int i = 0; i < 51; ++i) items << QStringLiteral("%1 as c%1").arg(i);
    show(QStringLiteral("select ") + items.join(QStringLiteral(", ")));
    GridTableView* t = view_->table();
    ASSERT_EQ(t->gridModel()->columnCount(), 51);
    for (int c = 0; c < 51; ++c) ASSERT_EQ(t->columnWidth(c), 200) << c;
}

}  // namespace grid_peers_test

// The history page of a database tab, offscreen, over history recorded by real runs against the
// postgres peer: filter typed, rows clicked and double-clicked, the context menu's items
// triggered, and the clearing confirmation answered.
#include "PeerSessions.h"
#include "common/text/RelativeTime.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/session/SqlSession.h"
#include "database/ui/QueryHistoryView.h"
#include "library/records/Connection.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include "support/QtestEntry.h"

namespace tst_query_history_view {

namespace {

using orveltest::await;
using orveltest::waitUntil;

// Every call makes a new id. History is looked up by connection id, so each test starts with none
// of its own, even when another test has already recorded some. Only the name is the caller's
// choice, and it turns up again in the title of the clearing confirmation.
std::unique_ptr<Connection> historyConnection(const QString& name) {
    return std::make_unique<Connection>(QUuid::createUuid(), name, QString(), ConnectionKind::postgres, false,
                                        QString(), nullptr, nullptr);
}

// Finds a row by its preview text, which equals the statement only while the statement is short
// enough not to be cut. A statement that the current filter hides has no row, so the result is
// then an invalid index. Callers use this both to find a row and to prove that it is gone.
QModelIndex rowOf(QListView* list, const QString& sql) {
    QAbstractItemModel* m = list->model();
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, 0).data(QueryHistoryView::previewRole).toString() == sql) return m->index(r, 0);
    return {};
}

// Replaces the filter text as typing does.
void typeFilter(QueryHistoryView& view, const QString& text) {
    QLineEdit* field = view.filterField();
    field->setFocus();
    // Selecting everything first lets a single Backspace empty the field. With an empty text
    // argument the last step sends no keys, so typeFilter(view, QString()) removes the filter.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

// Waits up to ten seconds for a menu to become the active popup, then looks for an action whose
// text matches exactly. The result is null both when no menu opens and when the menu lacks the
// item, so callers check it before triggering.
QAction* popupAction(const QString& title) {
    QMenu* menu = nullptr;
    if (!waitUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }, 10000))
        return nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == title) return a;
    return nullptr;
}

void openRowMenu(QListView* list, const QModelIndex& index) {
    // visualRect is in viewport coordinates, so the event goes to the viewport and not to the list
    // itself. The global position is mapped from the same point, so the two agree.
    const QPoint at = list->visualRect(index).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    // sendEvent delivers the event directly and returns once it is handled. The menu therefore has
    // to open without blocking, or popupAction would never get to run.
    QApplication::sendEvent(list->viewport(), &event);
}

}  // namespace

// Both tests share one open postgres session, while each builds its own connection, model and
// view. The class uses Q_OBJECT inside a source file, which is why the generated moc file is
// included at the end.
class TestQueryHistoryView : public QObject {
    Q_OBJECT

    std::shared_ptr<const SQLSession> pg_;

    // Runs a statement on the peer and records it in the tab's history, as a run does.
    void runAndRecord(DatabaseTabModel& model, const QString& sql) {
        QElapsedTimer clock;
        clock.start();
        // A statement that the server rejects still passes the check below: the result then
        // carries the error, which recordHistory receives like any other outcome. The
        // missing-table statement in filterLoadCopyAndClear relies on this.
        const auto r = await(pg_->query(sql));
        QVERIFY(r);
        const double elapsed = clock.nsecsElapsed() / 1e9;
        model.queryMode().recordHistory({{QUuid::createUuid(), sql, 1, elapsed, *r}}, SQLEngine::postgres);
        const qsizetype before = model.queryMode().history().size();
        // Waits until the statement just run heads the list. Without this, a following run or
        // check could see the history before the entry has arrived.
        QVERIFY(waitUntil(
            [&] {
                return !model.queryMode().history().isEmpty() && model.queryMode().history().first().sql == sql &&
                       model.queryMode().history().size() >= before;
            },
            30000));
    }

private Q_SLOTS:
    // The default locale is fixed before any view exists, because the tests compare exact English
    // texts, among them a row count written with a grouping comma.
    void initTestCase() {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        pg_ = orveltest::openPeerSession(SQLEngine::postgres, "postgres");
        QVERIFY(pg_);
    }

    void cleanupTestCase() {
        // Qt Test calls this even after initTestCase has failed, so the session may be null here.
        if (pg_) pg_->close();
    }

    void filterLoadCopyAndClear() {
        auto connection = historyConnection(QStringLiteral("Prod"));
        DatabaseTabModel model(*connection);
        const QStringList statements{
            QStringLiteral("SELECT 1 AS one"),
            QStringLiteral("SELECT count(*) FROM pg_class"),
            QStringLiteral("SELECT relname FROM pg_class LIMIT 2"),
            QStringLiteral("select oid from PG_CLASS limit 1"),
            QStringLiteral("SELECT 2 AS two"),
            QStringLiteral("SELECT now()"),
            QStringLiteral("SELECT 'x' || 'y'"),
            QStringLiteral("SELECT current_user"),
            QStringLiteral("SELECT version()"),
            QStringLiteral("SELECT * FROM no_such_table_here"),
        };
        for (const QString& sql : statements) runAndRecord(model, sql);
        // Ten different statements give ten entries, the failed one included.
        QCOMPARE(model.queryMode().history().size(), 10);

        // A fresh page loads the history when it is shown.
        model.queryMode().setHistory({});
        // The model's list has just been emptied, so the ten rows awaited below can only come from
        // the stored history, not from what the runs left in memory.
        QueryHistoryView view(model);
        view.resize(700, 500);
        view.show();
        QListView* list = view.list();
        QVERIFY(waitUntil([&] { return list->model()->rowCount() == 10; }, 30000));
        QCOMPARE(view.countLabel()->text(), QStringLiteral("10 statements"));
        // The newest statement comes first, so row 0 is the one that was run last.
        QCOMPARE(list->model()->index(0, 0).data(QueryHistoryView::previewRole).toString(), statements.last());
        // Loading needs a selection, and nothing is selected yet. Clearing only needs some
        // history.
        QVERIFY(!view.loadButton()->isEnabled());
        QVERIFY(view.clearButton()->isEnabled());
        // The failed run shows its error.
        QVERIFY(list->model()
                    ->index(0, 0)
                    .data(QueryHistoryView::detailRole)
                    .toString()
                    .contains(QStringLiteral("no_such_table_here")));

        // Matching ignores case both ways: "PG_class" finds two statements with pg_class and one
        // with PG_CLASS, hence "3 of 10". Blanks alone count as no filter. "select" matches all
        // ten, and the label then reads "10 statements", not "10 of 10". The no-match case has to
        // stay last, because the empty-page texts are checked right after the loop.
        const struct {
            const char* filter;
            const char* count;
            int rows;
        } filters[] = {
            {"PG_class", "3 of 10", 3},
            {"   ", "10 statements", 10},
            {"select", "10 statements", 10},
            {"  zzz  ", "0 of 10", 0},
        };
        for (const auto& f : filters) {
            typeFilter(view, QString::fromUtf8(f.filter));
            // The model keeps the text as typed, with its outer blanks, and the empty-page
            // description quotes it in that form.
            QCOMPARE(model.queryMode().historyFilter(), QString::fromUtf8(f.filter));
            QCOMPARE(view.countLabel()->text(), QString::fromUtf8(f.count));
            QCOMPARE(list->model()->rowCount(), f.rows);
        }
        QCOMPARE(view.emptyTitle(), QStringLiteral("Nothing matches"));
        QCOMPARE(view.emptyDescription(),
                 QStringLiteral("No statement in this connection's history contains “  zzz  ”."));

        // A selection the filter hides stays loadable.
        typeFilter(view, QString());
        QVERIFY(view.emptyTitle().isEmpty());
        const QModelIndex one = rowOf(list, QStringLiteral("SELECT 1 AS one"));
        QVERIFY(one.isValid());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(one).center());
        QVERIFY(view.selectedEntry());
        QCOMPARE(view.selectedEntry()->sql, QStringLiteral("SELECT 1 AS one"));
        typeFilter(view, QStringLiteral("pg_class"));
        // The selected row is no longer in the list, so the load that follows depends on the
        // remembered entry and not on a row index.
        QVERIFY(!rowOf(list, QStringLiteral("SELECT 1 AS one")).isValid());
        QVERIFY(view.loadButton()->isEnabled());
        QTest::mouseClick(view.loadButton(), Qt::LeftButton);
        QCOMPARE(model.queryMode().query(), QStringLiteral("SELECT 1 AS one"));
        QCOMPARE(model.mode(), DatabaseTabModel::DetailMode::query);

        // Double-click loads the row.
        model.setMode(DatabaseTabModel::DetailMode::content);
        const QModelIndex relname = rowOf(list, QStringLiteral("SELECT relname FROM pg_class LIMIT 2"));
        QVERIFY(relname.isValid());
        // A double-click: its first click, then the second press that the platform reports as double.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(relname).center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(relname).center());
        QCOMPARE(model.queryMode().query(), QStringLiteral("SELECT relname FROM pg_class LIMIT 2"));
        // The mode was set to content before the double-click, so finding query here shows that
        // loading a row also switches the page.
        QCOMPARE(model.mode(), DatabaseTabModel::DetailMode::query);

        // The context menu's items.
        const QModelIndex count = rowOf(list, QStringLiteral("SELECT count(*) FROM pg_class"));
        openRowMenu(list, count);
        QAction* copy = popupAction(QStringLiteral("Copy Statement"));
        QVERIFY(copy);
        copy->trigger();
        // trigger() runs the action but leaves the popup open. Unless it is closed, the next
        // popupAction call could pick up this old menu.
        QApplication::activePopupWidget()->close();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("SELECT count(*) FROM pg_class"));
        // Copying must leave the editor text alone, so it still holds the statement loaded by the
        // double-click.
        QCOMPARE(model.queryMode().query(), QStringLiteral("SELECT relname FROM pg_class LIMIT 2"));
        openRowMenu(list, count);
        QAction* load = popupAction(QStringLiteral("Load into Editor"));
        QVERIFY(load);
        load->trigger();
        QApplication::activePopupWidget()->close();
        QCOMPARE(model.queryMode().query(), QStringLiteral("SELECT count(*) FROM pg_class"));

        // Clearing asks first; Cancel keeps everything.
        typeFilter(view, QString());
        QTest::mouseClick(view.clearButton(), Qt::LeftButton);
        // The confirmation has to open without blocking the click, since its answer is given by
        // the code further down.
        QVERIFY(waitUntil([&] { return view.confirmation() && view.confirmation()->isVisible(); }, 10000));
        QMessageBox* box = view.confirmation();
        QCOMPARE(box->windowTitle(), QStringLiteral("Clear the query history for “Prod”?"));
        QCOMPARE(box->text(), QStringLiteral("Clear the query history for “Prod”?"));
        QCOMPARE(box->informativeText(),
                 QStringLiteral(
                     "This removes every statement kept for this connection. It does not affect the activity log."));
        QAbstractButton* confirm = nullptr;
        QAbstractButton* cancel = nullptr;
        // The destructive button is found by its label and Cancel by its role, so the wording of
        // Cancel is not checked.
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == QStringLiteral("Clear History")) confirm = b;
            if (box->buttonRole(b) == QMessageBox::RejectRole) cancel = b;
        }
        QVERIFY(confirm && cancel);
        QCOMPARE(box->buttonRole(confirm), QMessageBox::DestructiveRole);
        QTest::mouseClick(cancel, Qt::LeftButton);
        // Waits for the confirmation to be gone, so that the second click on Clear is not matched
        // with the old box.
        QVERIFY(waitUntil([&] { return !view.confirmation(); }, 10000));
        QCOMPARE(model.queryMode().history().size(), 10);

        QTest::mouseClick(view.clearButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return view.confirmation() && view.confirmation()->isVisible(); }, 10000));
        for (QAbstractButton* b : view.confirmation()->buttons())
            if (b->text() == QStringLiteral("Clear History")) QTest::mouseClick(b, Qt::LeftButton);
        // At once, before the store has answered.
        QCOMPARE(view.emptyTitle(), QStringLiteral("No queries yet"));
        QCOMPARE(
            view.emptyDescription(),
            QStringLiteral("Statements you run from the Query tab are kept here, on this computer, so you can find "
                           "and run them again."));
        QVERIFY(!view.clearButton()->isEnabled());
        QCOMPARE(view.countLabel()->text(), QStringLiteral("0 statements"));
        // And for good: the store answers an empty list for the connection.
        std::optional<QList<QueryHistoryEntry>> stored;
        // The answer arrives through a callback. The optional keeps "no answer yet" apart from
        // "answered with an empty list", which a plain list could not do.
        QueryHistoryStore::shared().entries(connection->id(), this,
                                            [&](const QList<QueryHistoryEntry>& list) { stored = list; });
        QVERIFY(waitUntil([&] { return stored.has_value(); }, 10000));
        QVERIFY(stored->isEmpty());
    }

    void rowTexts() {
        auto connection = historyConnection(QStringLiteral("Solo"));
        DatabaseTabModel model(*connection);
        QueryHistoryView view(model);
        view.resize(700, 400);
        view.show();
        runAndRecord(model, QStringLiteral("SELECT 42"));
        QCOMPARE(view.countLabel()->text(), QStringLiteral("1 statement"));
        QListView* list = view.list();
        // The run count is left out of the caption while a statement has run only once.
        QVERIFY(
            !list->model()->index(0, 0).data(QueryHistoryView::detailRole).toString().contains(QStringLiteral("run ")));
        QVERIFY(list->model()
                    ->index(0, 0)
                    .data(QueryHistoryView::detailRole)
                    .toString()
                    .endsWith(QStringLiteral("· 1 row")));
        // Repeating a statement raises the count of its entry instead of adding a row, and a
        // trailing semicolon makes no difference. One run above and two here give a single entry
        // with "run 3 times".
        runAndRecord(model, QStringLiteral("SELECT 42"));
        runAndRecord(model, QStringLiteral("SELECT 42;"));
        QCOMPARE(model.queryMode().history().size(), 1);
        QVERIFY(list->model()
                    ->index(0, 0)
                    .data(QueryHistoryView::detailRole)
                    .toString()
                    .endsWith(QStringLiteral(" · 1 row · run 3 times")));

        // 8 characters before the x's, 227 x's and 15 after them make 250. The preview keeps the
        // first 200 and adds an ellipsis, 201 in all.
        const QString longSql = QStringLiteral("SELECT '") + QString(227, u'x') + QStringLiteral("' AS long_value");
        QCOMPARE(longSql.size(), 250);
        runAndRecord(model, longSql);
        const QString preview = list->model()->index(0, 0).data(QueryHistoryView::previewRole).toString();
        QCOMPARE(preview, longSql.left(200) + QStringLiteral("…"));

        // The caption line: the relative time, the duration, then the error alone.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Stopping the clock makes the caption exact: a start 300 seconds before this moment
        // always reads "5 min. ago", however slowly the test runs.
        RelativeTime::setClock([now] { return now; });
        QueryHistoryEntry failed = model.queryMode().history().first();
        failed.id = QUuid::createUuid();
        failed.startedAt = now.addSecs(-300);
        failed.elapsed = 1.234;
        // The caption must stay on one line: the inner line break becomes a space and the final
        // one disappears. The row count of 5 set below must not show, because an error takes its
        // place.
        failed.error = QStringLiteral("relation \"t\" does not exist\nLINE 1: SELECT * FROM t\n");
        failed.rowCount = 5;
        failed.runCount = 1;
        model.queryMode().setHistory({failed});
        QCOMPARE(list->model()->index(0, 0).data(QueryHistoryView::detailRole).toString(),
                 QStringLiteral("5 min. ago · 1.23s · relation \"t\" does not exist LINE 1: SELECT * FROM t"));
        // With the error gone, the same entry shows its row count and run count again.
        failed.error.reset();
        failed.rowCount = 1234;
        failed.runCount = 3;
        model.queryMode().setHistory({failed});
        QCOMPARE(list->model()->index(0, 0).data(QueryHistoryView::detailRole).toString(),
                 QStringLiteral("5 min. ago · 1.23s · 1,234 rows · run 3 times"));
        // The clock is shared state outside this test, so the fixed time is dropped once the
        // captions are checked.
        RelativeTime::setClock({});
        // The rows draw.
        QVERIFY(!view.grab().isNull());
    }
};

ORVEL_QTEST_ENTRY(database_query_history_view) { return orveltest::runQtestInHome<TestQueryHistoryView>(argc, argv); }

}  // namespace tst_query_history_view

#include "tst_query_history_view.moc"

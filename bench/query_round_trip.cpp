// A 1-row query in the database tab, key to repaint: Ctrl+Return in the query mode of a shown
// DatabaseDetailView (1200 × 800, offscreen) over a session on the PostgreSQL test server on
// loopback, until the results grid has painted the new row. The reference is a plain Qt window
// of the same size: Ctrl+Return hands the same query to libpq on a worker thread, whose rows
// reset a QTableView's model, until the table has painted them. Each round selects its own
// number, so every round is a new result; the rounds take turns between the two. 5 rounds of
// each warm up, then 50 of each (or the rounds given) are timed; it prints the ratio's min/median/max. Goal: a median
// ratio of at most 1.5; exits 1 when it is above.
//
//   build-run/bench/query_round_trip [rounds]
//
// Uses the server named by $ORVEL_PG_ENV or $ORVEL_PEERS_DIR/postgres/env (the env file the test
// fixture writes), else starts one with tests/peers/postgres.sh and stops it at the end.
#include "BenchHome.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/tab/DatabaseTabTesting.h"
#include "database/session/SqlConnectParams.h"
#include "database/session/SqlCoreApi.h"
#include "database/session/SqlSession.h"
#include "database/ui/DatabaseDetailView.h"
#include "database/ui/grid/GridTableView.h"
#include "library/records/Connection.h"
#include "shell/ShortcutStore.h"
#include "shell/UIState.h"

#include "BenchPostgres.h"
#include "BenchReport.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QShortcut>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>

#include <libpq-fe.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#ifndef ORVEL_SOURCE_DIR
#error "ORVEL_SOURCE_DIR must name the source tree"
#endif

namespace {

constexpr int warmUps = 5;
constexpr int defaultRounds = 50;
constexpr double goalRatio = 1.5;

// Notes the first paint of a table's cells once the awaited row is in its result.
class PaintWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!painted && event->type() == QEvent::Paint && watched->parent() && isTable && isTable(watched->parent()) &&
            shown && shown())
            painted = true;
        return false;
    }
    std::function<bool(QObject*)> isTable;
    std::function<bool()> shown;
    bool painted = false;
};

// The reference's rows: strings, as libpq hands them over.
class ReferenceModel : public QAbstractTableModel {
public:
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(columns.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid()) return {};
        return rows.at(index.row()).at(index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole) return {};
        return orientation == Qt::Horizontal ? QVariant(columns.value(section)) : QVariant(section + 1);
    }
    void reset(QStringList newColumns, QList<QStringList> newRows) {
        beginResetModel();
        columns = std::move(newColumns);
        rows = std::move(newRows);
        endResetModel();
    }
    QStringList columns;
    QList<QStringList> rows;
};

// Runs each query with PQexec on its own thread and hands the rows back to the GUI thread.
class ReferenceWorker : public QObject {
public:
    explicit ReferenceWorker(const std::string& conninfo) : conninfo_(conninfo) {}
    ~ReferenceWorker() override {
        if (pq_) PQfinish(pq_);
    }
    // On the worker thread.
    void run(const QByteArray& sql, QObject* context, std::function<void(QStringList, QList<QStringList>)> done) {
        if (!pq_) pq_ = PQconnectdb(conninfo_.c_str());
        QStringList columns;
        QList<QStringList> rows;
        PGresult* res = PQexec(pq_, sql.constData());
        if (PQresultStatus(res) == PGRES_TUPLES_OK) {
            const int n = PQntuples(res), m = PQnfields(res);
            for (int c = 0; c < m; ++c) columns.append(QString::fromUtf8(PQfname(res, c)));
            for (int r = 0; r < n; ++r) {
                QStringList row;
                for (int c = 0; c < m; ++c)
                    row.append(QString::fromUtf8(PQgetvalue(res, r, c), PQgetlength(res, r, c)));
                rows.append(std::move(row));
            }
        }
        PQclear(res);
        QMetaObject::invokeMethod(context,
                                  [done = std::move(done), columns = std::move(columns),
                                   rows = std::move(rows)]() mutable { done(std::move(columns), std::move(rows)); });
    }

private:
    std::string conninfo_;
    PGconn* pq_ = nullptr;
};

// A plain window: a table, and Ctrl+Return runs the query on the worker.
class ReferenceWindow : public QWidget {
public:
    explicit ReferenceWindow(const std::string& conninfo) : worker_(conninfo) {
        auto* layout = new QVBoxLayout(this);
        table_ = new QTableView(this);
        table_->setModel(&model_);
        layout->addWidget(table_);
        worker_.moveToThread(&thread_);
        thread_.start();
        auto* run = new QShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_Return), this);
        connect(run, &QShortcut::activated, this, [this] {
            QMetaObject::invokeMethod(&worker_, [this, sql = query.toUtf8()] {
                worker_.run(sql, this, [this](QStringList columns, QList<QStringList> rows) {
                    model_.reset(std::move(columns), std::move(rows));
                });
            });
        });
    }
    ~ReferenceWindow() override {
        QMetaObject::invokeMethod(
            &worker_, [this] { worker_.moveToThread(thread()); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    QTableView* table() const { return table_; }
    const ReferenceModel& model() const { return model_; }
    QString query;

private:
    ReferenceModel model_;
    QTableView* table_ = nullptr;
    QThread thread_;
    ReferenceWorker worker_;
};

// Stops and removes a server this run started, on every way out.
struct StartedServer {
    bench::PgServer server;
    ~StartedServer() { bench::stopPgServer(server, nullptr); }
};

}  // namespace

int main(int argc, char** argv) {
    const bench::PrivateHome home;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : defaultRounds;
    const StartedServer started{bench::findPgServer(nullptr)};
    const std::map<std::string, std::string>& env = started.server.env;

    SQLEngine::ConnectParams params;
    params.host = QString::fromStdString(env.at("host"));
    params.port = std::stoi(env.at("port"));
    params.user = QString::fromStdString(env.at("user"));
    params.password = QString::fromStdString(env.at("password"));
    params.database = QString::fromStdString(env.at("database"));
    params.tls = QStringLiteral("disable");
    QFutureWatcher<SQLSession::ConnectOutcome> connecting;
    connecting.setFuture(SQLSession::connect(params, SQLEngine::postgres, SqlCoreApi::real()));
    while (!connecting.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const SQLSession::ConnectOutcome outcome = connecting.result();
    if (!outcome.session) {
        std::fprintf(stderr, "connect failed: %s\n", qPrintable(outcome.message));
        return 1;
    }

    // The tab is given its session here; its own connect does nothing.
    DatabaseTabTesting::Operations ops;
    ops.connect = [](DatabaseTabModel&, DatabaseTabModel::ConnectTrigger) {};
    DatabaseTabTesting::setOperations(ops);
    Connection connection(QUuid::createUuid(), QStringLiteral("bench"), QString(), ConnectionKind::postgres, false,
                          QString(), nullptr, nullptr);
    DatabaseTabModel model(connection);
    model.connectionState().setSession(outcome.session);
    model.connectionState().setPhase(DatabaseTabModel::Phase::ready());
    model.setMode(DatabaseTab::DetailMode::query);
    UIState ui;
    DatabaseDetailView view(model, ui, ShortcutStore::shared());
    view.resize(1200, 800);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) return 1;
    view.activateWindow();
    (void)QTest::qWaitForWindowActive(&view);
    std::string conninfo = "host=" + env.at("host") + " port=" + env.at("port") + " user=" + env.at("user") +
                           " password=" + env.at("password") + " dbname=" + env.at("database") + " sslmode=disable";
    ReferenceWindow reference(conninfo);
    reference.resize(1200, 800);
    reference.show();
    if (!QTest::qWaitForWindowExposed(&reference)) return 1;

    PaintWatch watch;
    app.installEventFilter(&watch);
    // One round: the key, then the events until the awaited row was painted; its milliseconds,
    // or a negative figure when it was not shown within 10 s.
    const auto round = [&watch](QWidget* window, std::function<bool(QObject*)> isTable, std::function<bool()> shown) {
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window);
        QCoreApplication::processEvents();
        watch.painted = false;
        watch.isTable = std::move(isTable);
        watch.shown = std::move(shown);
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
        while (!watch.painted && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        return watch.painted ? double(clock.nsecsElapsed()) / 1e6 : -1.0;
    };

    std::vector<double> ours, theirs;
    for (int i = 0; i < warmUps + rounds; ++i) {
        const QString expected = QString::number(1000 + i);
        const QString sql = QStringLiteral("SELECT ") + expected + QStringLiteral(" AS n");
        model.queryMode().setQuery(sql);
        const double a = round(
            &view, [](QObject* o) { return qobject_cast<GridTableView*>(o) != nullptr; },
            [&model, expected] {
                return !model.running() && model.result() && model.result()->rows && !model.result()->rows->empty() &&
                       model.result()->rows->front().front() == expected;
            });
        reference.query = sql;
        const double b = round(
            &reference, [&reference](QObject* o) { return o == reference.table(); },
            [&reference, expected] {
                return !reference.model().rows.isEmpty() && reference.model().rows.front().front() == expected;
            });
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "round %d: the row was not shown within 10 s (%s)\n", i,
                         a < 0 ? "Orvel" : "reference");
            return 1;
        }
        if (i >= warmUps) {
            ours.push_back(a);
            theirs.push_back(b);
        }
    }
    model.connectionState().setSession(nullptr);
    DatabaseTabTesting::setOperations({});

    const std::vector<double> r = bench::ratios(ours, theirs);
    const double mid = bench::medianOf(r);
    std::printf("1-row query, key to repaint: Orvel median %.2f ms, reference (Qt window, libpq on a worker) median "
                "%.2f ms over %d rounds each; ratio min %.2f median %.2f max %.2f (goal: median at most %.1f)\n",
                bench::medianOf(ours), bench::medianOf(theirs), rounds, *std::min_element(r.begin(), r.end()), mid,
                *std::max_element(r.begin(), r.end()), goalRatio);
    const bool met = mid <= goalRatio;
    std::printf("%s\n", met ? "met" : "MISSED");
    bench::tableRow("query_round_trip 1-row query, key to repaint", bench::format("%.2f ms", bench::medianOf(ours)),
                    bench::format("%.2f ms", bench::medianOf(theirs)), r, bench::format("ratio <= %.1f", goalRatio),
                    met);
    return met ? 0 : 1;
}

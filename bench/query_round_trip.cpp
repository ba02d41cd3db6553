// A 1-row query in the database tab, key to repaint: Ctrl+Return in the query mode of a shown
// DatabaseDetailView (1200 × 800, offscreen) over a session on the PostgreSQL test server on
// loopback, until the results grid has painted the new row. Each round selects its own number,
// so every round is a new result. 5 rounds warm up, then 50 are timed; it prints the median and
// slowest round against the goal. Goal: a median under 30 ms; exits 1 when it is above.
//
//   build-run/bench/query_round_trip
//
// Uses the server named by $ORVEL_PG_ENV or $ORVEL_PEERS_DIR/postgres/env (the env file the test
// fixture writes), else starts one with tests/peers/postgres.sh and stops it at the end.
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

#include "BenchReport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QTest>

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
constexpr int rounds = 50;
constexpr double goalMs = 30.0;

std::map<std::string, std::string> readEnv(const std::string& path) {
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

bool runHelper(const std::string& verb, const std::string& dir) {
    const std::string helper = std::string(ORVEL_SOURCE_DIR) + "/tests/peers/postgres.sh";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(helper.c_str(), helper.c_str(), verb.c_str(), dir.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The server's env file, and the folder of a server this run started (empty when it found one).
std::pair<std::map<std::string, std::string>, std::string> findServer() {
    std::string path;
    if (const char* p = std::getenv("ORVEL_PG_ENV"))
        path = p;
    else if (const char* d = std::getenv("ORVEL_PEERS_DIR"))
        path = std::string(d) + "/postgres/env";
    if (!path.empty() && std::filesystem::exists(path)) return {readEnv(path), std::string()};
    char tmpl[] = "/tmp/orvel-bench-pg.XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    if (!runHelper("start", dir)) {
        std::fprintf(stderr, "could not start the PostgreSQL test server\n");
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        std::exit(1);
    }
    return {readEnv(dir + "/env"), dir};
}

// Notes the first paint of a results grid's cells once the awaited row is in the result.
class PaintWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!painted && event->type() == QEvent::Paint && watched->parent() &&
            qobject_cast<GridTableView*>(watched->parent()) && shown && shown())
            painted = true;
        return false;
    }
    std::function<bool()> shown;
    bool painted = false;
};

// Stops and removes a server this run started, on every way out.
struct StartedServer {
    std::string dir;
    ~StartedServer() {
        if (dir.empty()) return;
        runHelper("stop", dir);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const auto [env, startedIn] = findServer();
    const StartedServer started{startedIn};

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
    PaintWatch watch;
    app.installEventFilter(&watch);

    std::vector<double> times;
    for (int i = 0; i < warmUps + rounds; ++i) {
        const QString expected = QString::number(1000 + i);
        model.queryMode().setQuery(QStringLiteral("SELECT ") + expected + QStringLiteral(" AS n"));
        QCoreApplication::processEvents();
        watch.painted = false;
        watch.shown = [&model, expected] {
            return !model.running() && model.result() && model.result()->rows && !model.result()->rows->empty() &&
                   model.result()->rows->front().front() == expected;
        };
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(&view, Qt::Key_Return, Qt::ControlModifier);
        // A grid painted with the new row in the result.
        while (!watch.painted && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (!watch.painted) {
            std::fprintf(stderr, "round %d: the row was not shown within 10 s\n", i);
            return 1;
        }
        if (i >= warmUps) times.push_back(ms);
    }
    model.connectionState().setSession(nullptr);
    DatabaseTabTesting::setOperations({});

    const double med = median(times);
    std::printf("1-row query, key to repaint: median %.2f ms, slowest %.2f ms over %d rounds (goal: median under "
                "%.0f ms)\n",
                med, *std::max_element(times.begin(), times.end()), rounds, goalMs);
    std::printf("%s\n", med < goalMs ? "met" : "MISSED");
    bench::tableRow("query_round_trip 1-row query, key to repaint", bench::format("%.2f ms", med), "-", {},
                    bench::format("median < %.0f ms", goalMs), med < goalMs);
    return med < goalMs ? 0 : 1;
}

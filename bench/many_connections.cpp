// The real app started on a library of 2,000 connections in one workspace against an empty
// library: the time from starting the process to the main window's first paint, and the resident
// size then. The library is made through the store's own API in a child process; each start is a
// child of its own on a private HOME and XDG folders, under the offscreen platform unless a
// display is named. Goals: the first window within 1.25x the empty library's time and at most
// 40 MB more resident.
//
//   many_connections              both libraries, best of 5 starts each (taking turns), figures and goals
//   many_connections make DIR N   (child) a library of N connections under DIR
//   many_connections app DIR      (child) starts the app on DIR and prints "clock-ms kB" at first paint
#include "BenchHome.h"
#include "automation/approvals/AgentAuditEntry.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionKind.h"
#include "library/LibrarySchema.h"
#include "library/OrvelStore.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "telemetry/activity/ActivityEvent.h"
#include "window/ContentView.h"

#include "BenchReport.h"
#include "window/OrvelApp.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int kConnections = 2000;
constexpr int kStarts = 5;
constexpr double kTimeGoal = 1.25;

void pointAt(const QString& dir) {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString sub = dir + QLatin1Char('/') + QString::fromLatin1(name);
        QDir().mkpath(sub);
        qputenv(name, sub.toUtf8());
    }
    qputenv("HOME", dir.toUtf8());
    QDir().mkpath(dir + QStringLiteral("/runtime"));
    QFile::setPermissions(dir + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", (dir + QStringLiteral("/runtime")).toUtf8());
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

void registerModels() {
    SchemaRegistry& models = SchemaRegistry::shared();
    OrvelSchemaV1::registerLibraryModels(models);
    AgentAuditEntry::registerModel(models);
    ActivityEvent::registerModel(models);
}

// Connections of several kinds with names and details that search and sort can tell apart.
int makeLibrary(const QString& dir, int n, int argc, char** argv) {
    pointAt(dir);
    QCoreApplication app(argc, argv);
    registerModels();
    OrvelStore::OpenedStore store = OrvelStore::openChain();
    if (!store.container || store.container->isInMemory()) {
        std::fprintf(stderr, "the library file could not be opened\n");
        return 1;
    }
    ModelContext* context = store.container->mainContext();
    if (auto failed = OrvelStore::ensureDefaultWorkspace(context)) {
        std::fprintf(stderr, "no default workspace\n");
        return 1;
    }
    Workspace* workspace = OrvelStore::defaultWorkspace(context);
    const ConnectionKind kinds[] = {ConnectionKind::postgres, ConnectionKind::mysql, ConnectionKind::ssh,
                                    ConnectionKind::sqlite, ConnectionKind::clickhouse};
    for (int i = 0; i < n; ++i) {
        const QString name = QStringLiteral("server-%1").arg(i, 4, 10, QLatin1Char('0'));
        const QString detail = QStringLiteral("db%1.example.internal:%2").arg(i % 97).arg(5000 + i % 1000);
        context->insert(new Connection(QUuid::createUuid(), name, detail, kinds[i % 5], i % 50 == 0, QString(),
                                       workspace, nullptr));
    }
    if (auto failed = context->save()) {
        std::fprintf(stderr, "the save failed\n");
        return 1;
    }
    return 0;
}

long residentKb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
    if (f) std::fclose(f);
    return kb;
}

// The monotonic clock in milliseconds: the child reports the first paint by it and the parent
// takes its start by the same clock, to the microsecond (the process's own start time in /proc
// counts clock ticks, 10 ms apart, as much as the difference the goal is about).
double monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// Reports at the main window's first paint, once the paint is done.
class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (!reported_ && event->type() == QEvent::Paint && widget && qobject_cast<ContentView*>(widget->window())) {
            reported_ = true;
            QMetaObject::invokeMethod(
                this,
                [] {
                    std::printf("%.3f %ld\n", monotonicMs(), residentKb());
                    std::fflush(stdout);
                    std::_Exit(0);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool reported_ = false;
};

int startApp(const QString& dir, int argc, char** argv) {
    pointAt(dir);
    // Started as the program's main starts it.
    FirstPaint watcher;
    return OrvelApp::start(argc, argv, [&watcher](QApplication& app) { app.installEventFilter(&watcher); });
}

struct Figures {
    double ms = 1e18;
    long kb = 0;
    bool ok = true;
    std::vector<double> times;  // each start's, in order
};

// One start of the app on the library in `dir`: the first paint's time and resident size.
bool startOnce(const QString& self, const QString& dir, Figures& out) {
    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const double began = monotonicMs();
    app.start(self, {QStringLiteral("app"), dir});
    if (!app.waitForFinished(120000)) {
        app.kill();
        app.waitForFinished();
        return false;
    }
    double painted = 0;
    long kb = 0;
    if (std::sscanf(app.readAllStandardOutput().constData(), "%lf %ld", &painted, &kb) != 2) return false;
    const double ms = painted - began;
    out.ms = std::min(out.ms, ms);
    out.kb = std::max(out.kb, kb);  // the largest, so a lucky start cannot hide growth
    out.times.push_back(ms);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::PrivateHome home;
    if (argc == 4 && std::strcmp(argv[1], "make") == 0)
        return makeLibrary(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), 1, argv);
    if (argc == 3 && std::strcmp(argv[1], "app") == 0) return startApp(QString::fromLocal8Bit(argv[2]), 1, argv);

    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    // Both libraries made first; then the starts take turns between them.
    QTemporaryDir emptyDir, manyDir;
    if (QProcess::execute(self, {QStringLiteral("make"), emptyDir.path(), QStringLiteral("0")}) != 0 ||
        QProcess::execute(self, {QStringLiteral("make"), manyDir.path(), QString::number(kConnections)}) != 0) {
        std::fprintf(stderr, "a library could not be made\n");
        return 2;
    }
    Figures empty, many;
    for (int i = 0; i < kStarts; ++i) {
        empty.ok = empty.ok && startOnce(self, emptyDir.path(), empty);
        many.ok = many.ok && startOnce(self, manyDir.path(), many);
    }
    const double ratio = many.ms / empty.ms;
    const double extraMb = double(many.kb - empty.kb) / 1024.0;
    std::printf("first window, empty library:        %8.1f ms  %7.1f MB resident\n", empty.ms, empty.kb / 1024.0);
    std::printf("first window, %d connections:     %8.1f ms  %7.1f MB resident\n", kConnections, many.ms,
                many.kb / 1024.0);
    std::printf("time ratio %.2f (goal <= %.2f): %s\n", ratio, kTimeGoal, ratio <= kTimeGoal ? "met" : "MISSED");
    std::printf("extra resident %.1f MB (goal <= 40.0): %s\n", extraMb, extraMb <= 40.0 ? "met" : "MISSED");
    bench::tableRow("many_connections first window, 2,000 connections (best of starts)",
                    bench::format("%.1f ms", many.ms), bench::format("empty library %.1f ms", empty.ms),
                    bench::ratios(many.times, empty.times), bench::format("ratio <= %.2f", kTimeGoal),
                    ratio <= kTimeGoal);
    bench::tableRow("many_connections extra resident at first window", bench::format("%.1f MB", many.kb / 1024.0),
                    bench::format("empty library %.1f MB", empty.kb / 1024.0), {}, "<= 40.0 MB more", extraMb <= 40.0);
    return ratio <= kTimeGoal && extraMb <= 40.0 ? 0 : 1;
}

// The real program started on a library of 2,000 connections in one workspace against an empty
// library, as a person starts it: under a private Xvfb with a private session bus (BenchDesktop.h),
// timed from exec to the first window the X server maps, its resident size 2 s later. The
// libraries are made through the store's own API in a child process, and each start gets a fresh
// copy of one. The two take turns, the first of each pair alternating, after one untimed start of
// each; judged on the median of the rounds' ratios. Goals: the first window within 1.15x the empty
// library's time and at most 40 MB more resident.
//
//   many_connections [rounds]     both libraries, 9 rounds unless given
//   many_connections make DIR N   (child) a library of N connections under DIR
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

#include "BenchDesktop.h"
#include "BenchReport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kConnections = 2000;
constexpr double kTimeGoal = 1.15;
constexpr double kMemoryGoalMb = 40.0;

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

}  // namespace

int main(int argc, char** argv) {
    const bench::PrivateHome home;
    if (argc == 4 && std::strcmp(argv[1], "make") == 0)
        return makeLibrary(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), 1, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;

    std::string emptyDir, manyDir;
    {
        QCoreApplication app(argc, argv);
        const QString self = QCoreApplication::applicationFilePath();
        // Both libraries made first, in folders laid out as a home's XDG folders; every start gets a
        // fresh copy of one.
        const QString base = QString::fromStdString(home.path().string());
        const QString empty = base + QStringLiteral("/empty"), many = base + QStringLiteral("/many");
        if (QProcess::execute(self, {QStringLiteral("make"), empty, QStringLiteral("0")}) != 0 ||
            QProcess::execute(self, {QStringLiteral("make"), many, QString::number(kConnections)}) != 0) {
            std::fprintf(stderr, "a library could not be made\n");
            return 2;
        }
        emptyDir = empty.toStdString();
        manyDir = many.toStdString();
    }
    bench::Desktop desktop;
    if (!desktop.open()) return 1;
    const std::vector<std::string> app{ORVEL_APP_PATH};
    // Not timed: the first start after a build reads a binary just written.
    if (desktop.start(app, emptyDir).ms < 0 || desktop.start(app, manyDir).ms < 0) {
        std::fprintf(stderr, "the untimed first start mapped no window within 30 s\n");
        return 1;
    }
    std::vector<double> emptyMs, manyMs, emptyMiB, manyMiB;
    for (int r = 0; r < rounds; ++r) {
        const bool emptyFirst = r % 2 == 0;
        const bench::Start a = desktop.start(app, emptyFirst ? emptyDir : manyDir);
        const bench::Start b = desktop.start(app, emptyFirst ? manyDir : emptyDir);
        const bench::Start& e = emptyFirst ? a : b;
        const bench::Start& m = emptyFirst ? b : a;
        if (e.ms < 0 || m.ms < 0) {
            std::fprintf(stderr, "round %d: a window was not mapped within 30 s\n", r + 1);
            return 1;
        }
        std::printf("round %d: empty library %.0f ms %.1f MiB, %d connections %.0f ms %.1f MiB\n", r + 1, e.ms,
                    e.rssMiB, kConnections, m.ms, m.rssMiB);
        emptyMs.push_back(e.ms);
        manyMs.push_back(m.ms);
        emptyMiB.push_back(e.rssMiB);
        manyMiB.push_back(m.rssMiB);
    }
    const std::vector<double> ratios = bench::ratios(manyMs, emptyMs);
    const double ratio = bench::medianOf(ratios);
    const double extraMb = (bench::medianOf(manyMiB) - bench::medianOf(emptyMiB)) * 1.048576;
    const bool timeMet =
        bench::tableRow("many_connections first window, 2,000 connections vs empty library (real start)",
                        bench::format("%.0f ms", bench::medianOf(manyMs)),
                        bench::format("empty library %.0f ms", bench::medianOf(emptyMs)), ratios,
                        bench::format("ratio <= %.2f", kTimeGoal), ratio <= kTimeGoal);
    const bool memoryMet = bench::tableRow("many_connections extra resident 2 s after the first window",
                                           bench::format("%.1f MiB", bench::medianOf(manyMiB)),
                                           bench::format("empty library %.1f MiB", bench::medianOf(emptyMiB)), {},
                                           bench::format("<= %.0f MB more", kMemoryGoalMb), extraMb <= kMemoryGoalMb);
    return timeMet && memoryMet ? 0 : 1;
}

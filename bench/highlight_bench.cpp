// The editor's own highlighting of a file against a reference highlighter: a C file, a Python file
// and a one-line JSON array, each just under the editor's reduced-mode limit
// (EditorDocument::reducedModeLimit, 2 MiB): above it the editor opens a file in reduced mode and
// colours nothing, so a larger file would time no highlighting at all. Ours opens the file as the
// editor does (an EditorDocument over the local backend: read, decode, detect, the storage laid
// out as the views lay it out, the line table), colours the whole text through the document's
// own highlighter, as a view applying the preferences does, and writes the text in 24-bit colour
// from the colours the storage holds; the reference reads, highlights and writes the same. Each
// side runs as its own process, five times, alternating; wall time from fork to exit, start-up
// included on both sides, and each program's own peak RSS (see peak_rss.c). Its own main; run
// by hand (bench/highlight_reference.sh installs the reference first) or with every benchmark
// (bash scripts/bench.sh). Exits non-zero when the ratio (reference time / ours) is below 2 on
// the C or the Python file, or when our peak resident set is more than 1.5 times the
// reference's on them.
#include "BenchHome.h"
#include "common/prefs/OrvelPreferences.h"
#include "editor/document/DocumentTextLayout.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/LocalDocumentBackend.h"
#include "editor/EditorPreferences.h"
#include "editor/ui/OrvelTextView.h"
#include "widgets/ui/text/LineRepaintTextLayout.h"

#include "BenchProcess.h"
#include "BenchReport.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHash>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QUrl>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Under the reduced-mode limit with room for the cut at a line's end.
constexpr qint64 inputSize = EditorDocument::reducedModeLimit - 64 * 1024;

// With ORVEL_HIGHLIGHT_STAGES set, the child tells on stderr how long each stage took and the
// resident set (now, and the peak so far) after it, to show where time and memory go.
class Stages {
public:
    Stages() : m_on(qEnvironmentVariableIsSet("ORVEL_HIGHLIGHT_STAGES")), m_last(std::chrono::steady_clock::now()) {}
    void done(const char* stage) {
        if (!m_on) return;
        const auto now = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(now - m_last).count();
        m_last = now;
        long rss = 0, peak = 0;
        if (FILE* status = std::fopen("/proc/self/status", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, status)) {
                std::sscanf(line, "VmRSS: %ld", &rss);
                std::sscanf(line, "VmHWM: %ld", &peak);
            }
            std::fclose(status);
        }
        std::fprintf(stderr, "stage %-8s %7.1f ms  rss %6.1f MB  peak %6.1f MB\n", stage, ms, double(rss) / 1024.0,
                     double(peak) / 1024.0);
    }

private:
    bool m_on;
    std::chrono::steady_clock::time_point m_last;
};

// The child: the file opened and coloured as the editor does, then written in 24-bit colour.
int runOurs(int argc, char** argv) {
    Stages stages;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    stages.done("start");
    const QString inputPath = QString::fromLocal8Bit(argv[2]);
    const QString outputPath = QString::fromLocal8Bit(argv[3]);
    // As start-up does: documents get the editor views' plain-text layout from the start, laid
    // out for the views before their text goes in.
    DocumentTextLayout::registerMaker(
        [](QTextDocument* document) -> QAbstractTextDocumentLayout* { return new LineRepaintTextLayout(document); });
    DocumentTextLayout::registerPreparer(&OrvelTextView::prepareForViews);
    // The private home holds no settings: highlighting on, as it is by default.
    EditorPreferences(OrvelPreferences::shared()).setSyntaxHighlighting(true);
    EditorDocument document(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(inputPath)));
    const QFuture<void> opened = document.open(QFileInfo(inputPath).size(), true);
    // The loop sleeps until the open is done, as the app's own loop does: polling it would take
    // a core from the worker that decodes the file.
    if (!opened.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<void> watcher;
        QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(opened);
        if (!opened.isFinished()) loop.exec();
    }
    if (document.loadState() != DocumentLoadState::ready() || document.isReducedFeatureMode()) return 3;
    stages.done("open");
    DocumentHighlighting& highlighting = document.highlighter();
    if (!highlighting.isEnabled()) return 3;
    highlighting.applyHighlighting({0, document.textLength()});
    stages.done("colour");

    QFile output(outputPath);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 2;
    QStringEncoder toUtf8(QStringEncoder::Utf8);
    constexpr qsizetype flushAt = 1 << 18;
    QString buffer;
    buffer.reserve(flushAt + 4096);
    const auto flush = [&] {
        output.write(toUtf8.encode(buffer));
        buffer.clear();
    };
    QHash<QRgb, QString> openers;
    const QString reset = QStringLiteral("\x1b[0m");
    for (QTextBlock block = document.storage()->begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        const QStringView line(text);
        qsizetype at = 0;
        // A block the highlighter never coloured holds no colours (its user state says so), and
        // asking for its layout would make one, as no view does for a line it does not show.
        static const QList<QTextLayout::FormatRange> none;
        const QList<QTextLayout::FormatRange> formats = block.userState() == -1 ? none : block.layout()->formats();
        for (const QTextLayout::FormatRange& range : formats) {
            const qsizetype from = std::clamp<qsizetype>(range.start, at, line.size());
            const qsizetype to = std::clamp<qsizetype>(range.start + range.length, from, line.size());
            if (from > at) buffer += line.sliced(at, from - at);
            if (to == from) continue;
            const QColor c = range.format.foreground().color();
            auto opener = openers.find(c.rgb());
            if (opener == openers.end())
                opener = openers.insert(
                    c.rgb(), QStringLiteral("\x1b[38;2;%1;%2;%3m").arg(c.red()).arg(c.green()).arg(c.blue()));
            buffer += *opener;
            buffer += line.sliced(from, to - from);
            buffer += reset;
            at = to;
        }
        if (at < line.size()) buffer += line.sliced(at);
        buffer += u'\n';
        if (buffer.size() > flushAt) flush();
    }
    flush();
    output.close();
    stages.done("write");
    return output.error() == QFileDevice::NoError ? 0 : 2;
}

struct Run {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Runs a program through the small peak_rss process, so its peak resident set is its own (a
// child forked from here starts with this process's high-water mark); wall time from fork to exit.
Run timeProcess(const std::vector<QByteArray>& argv) {
    std::vector<std::string> args;
    for (const QByteArray& a : argv) args.push_back(a.toStdString());
    const bench::Measured m = bench::measured(ORVEL_PEAK_RSS, args, {}, nullptr, nullptr);
    return {m.seconds, m.peakKb, m.status == 0};
}

// Concatenates the matching files under `root`, sorted by path, and cuts the whole at the last
// line end within `size` bytes.
bool concatenate(const QString& root, const QStringList& patterns, qint64 size, const QString& outPath) {
    QStringList paths;
    QDirIterator it(root, patterns, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) paths << it.next();
    std::sort(paths.begin(), paths.end());
    QByteArray all;
    for (const QString& path : paths) {
        if (all.size() >= size) break;
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) continue;
        all += in.readAll();
        if (!all.endsWith('\n')) all += '\n';
    }
    if (all.size() < size) return false;
    all.truncate(all.lastIndexOf('\n', size - 1) + 1);
    QFile out(outPath);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(all) == all.size();
}

bool writeJson(const QString& outPath) {
    QRandomGenerator random(20261218);
    QByteArray json = "[";
    while (json.size() < inputSize - 100) {
        if (json.size() > 1) json += ", ";
        json += "{\"id\": " + QByteArray::number(random.bounded(1000000)) + ", \"name\": \"item" +
                QByteArray::number(random.bounded(100000)) + "\", \"ok\": " + (random.bounded(2) ? "true" : "false") +
                ", \"v\": " + QByteArray::number(random.bounded(100000) / 100.0) + "}";
    }
    json += "]";
    QFile out(outPath);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(json) == json.size();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const bench::PrivateHome home;
    if (argc == 4 && QByteArray(argv[1]) == "--ours") return runOurs(argc, argv);
    QCoreApplication app(argc, argv);

    QTemporaryDir dir;
    if (!dir.isValid()) return 2;
    const QString cPath = dir.filePath(QStringLiteral("headers.c"));
    const QString pyPath = dir.filePath(QStringLiteral("library.py"));
    const QString jsonPath = dir.filePath(QStringLiteral("array.json"));
    QString pythonRoot = QStringLiteral("/usr/lib/python3.11");
    if (!QFileInfo::exists(pythonRoot)) pythonRoot = QStringLiteral("/usr/lib/python3");
    if (!concatenate(QStringLiteral("/usr/include"), {QStringLiteral("*.h")}, inputSize, cPath) ||
        !concatenate(pythonRoot, {QStringLiteral("*.py")}, inputSize, pyPath) || !writeJson(jsonPath)) {
        std::fprintf(stderr, "could not make the inputs\n");
        return 2;
    }

    const QString reference = QStandardPaths::findExecutable(QStringLiteral("kate-syntax-highlighter"));
    if (reference.isEmpty())
        std::printf("reference missing (run bench/highlight_reference.sh): ours only, no goal checked\n");

    struct Input {
        const char* name;
        QString path;
        const char* syntax;
        bool goal;
    };
    const Input inputs[] = {
        {"C", cPath, "C", true}, {"Python", pyPath, "Python", true}, {"JSON one line", jsonPath, "JSON", false}};
    const QByteArray self = QCoreApplication::applicationFilePath().toLocal8Bit();
    const QByteArray out = dir.filePath(QStringLiteral("out.txt")).toLocal8Bit();
    int failures = 0;
    for (const Input& input : inputs) {
        const QByteArray path = input.path.toLocal8Bit();
        const double megabytes = double(QFileInfo(input.path).size()) / 1e6;
        std::vector<double> ours, theirs;
        long oursPeak = 0, theirsPeak = 0;
        for (int round = 0; round < 5; ++round) {
            const Run o = timeProcess({self, "--ours", path, out});
            if (!o.ok) {
                std::printf("%s: our run failed\n", input.name);
                return 2;
            }
            ours.push_back(o.seconds);
            oursPeak = std::max(oursPeak, o.peakKiB);
            if (reference.isEmpty()) continue;
            const Run t = timeProcess({reference.toLocal8Bit(), "-f", "ansi", "-s", input.syntax, "-o", out, path});
            if (!t.ok) {
                std::printf("%s: the reference run failed\n", input.name);
                return 2;
            }
            theirs.push_back(t.seconds);
            theirsPeak = std::max(theirsPeak, t.peakKiB);
        }
        const double o = median(ours);
        std::printf("%-14s %6.1f MB  ours %7.3f s %8.1f MB/s peak %6.1f MB", input.name, megabytes, o, megabytes / o,
                    double(oursPeak) / 1024.0);
        if (!theirs.empty()) {
            const double t = median(theirs);
            const double ratio = bench::medianOf(bench::ratios(theirs, ours));  // the rounds' median
            const bool met = !input.goal || ratio >= 2.0;
            if (!met) ++failures;
            std::printf(" | reference %7.3f s %8.1f MB/s peak %6.1f MB | ratio %5.2f%s %s", t, megabytes / t,
                        double(theirsPeak) / 1024.0, ratio, input.goal ? " goal >= 2.0" : "", met ? "met" : "MISSED");
            std::printf("\n");
            // The goal is the reference's time over ours, so the row's ratios are that way round.
            bench::tableRow(
                std::string("highlight_bench 1.9 MiB as the editor opens and colours it, reference time / ours, ") +
                    input.name,
                bench::format("%.3f s, peak %.1f MB", o, double(oursPeak) / 1024.0),
                bench::format("kate-syntax-highlighter %.3f s, peak %.1f MB", t, double(theirsPeak) / 1024.0),
                bench::ratios(theirs, ours), input.goal ? "ratio >= 2.0" : "",
                input.goal ? std::optional<bool>(met) : std::nullopt);
            const double memory = theirsPeak > 0 ? double(oursPeak) / double(theirsPeak) : 0;
            const bool memoryMet = !input.goal || (memory > 0 && memory <= 1.5);
            if (!memoryMet) ++failures;
            std::printf("%-14s peak ours / reference %.2f%s %s\n", input.name, memory, input.goal ? " goal <= 1.5" : "",
                        memoryMet ? "met" : "MISSED");
            bench::tableRow(
                std::string(
                    "highlight_bench 1.9 MiB as the editor opens and colours it, peak memory ours / reference, ") +
                    input.name,
                bench::format("%.1f MB", double(oursPeak) / 1024.0),
                bench::format("kate-syntax-highlighter %.1f MB", double(theirsPeak) / 1024.0), {memory},
                input.goal ? "ratio <= 1.5" : "", input.goal ? std::optional<bool>(memoryMet) : std::nullopt);
        } else {
            std::printf("\n");
            bench::tableRow(std::string("highlight_bench ") + input.name, bench::format("%.3f s", o),
                            "reference missing", {}, input.goal ? "ratio >= 2.0" : "",
                            input.goal ? std::optional<bool>(false) : std::nullopt);
        }
    }
    return failures == 0 && !reference.isEmpty() ? 0 : 1;
}

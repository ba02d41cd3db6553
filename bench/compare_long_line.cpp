// The text comparison view on two minified one-line scripts of 1.3 MB each, from opening to its
// first paint, beside a plain window of two QPlainTextEdits showing the same two texts, offscreen.
// Two pairs: one 7-character change in the middle, and 3 characters changed every 5,000. Each
// side runs in a child process of its own through the small peak_rss process (so the peak
// resident set is the program's own), the two taking turns for 5 rounds; the child times itself
// from building the view to the end of its first paint. Before timing, the view's changed words
// are checked: the line is coloured at paint time and the change shows in the word colour.
// Goals: the view painted within 0.5 s, and its peak resident set at most 10 times the two files'
// size above the same child's on a pair of one-line files. Exits 1 when a goal is missed.
// Run by hand (build-run/bench/compare_long_line) or with every benchmark: bash scripts/bench.sh
#include "BenchHome.h"
#include "common/prefs/DefaultsSuite.h"
#include "compare/CompareEditState.h"
#include "compare/CompareEngine.h"
#include "compare/FileComparisonModel.h"
#include "compare/diff/DiffPalette.h"
#include "compare/ui/FileComparisonView.h"
#include "compare/ui/diff/DiffTextView.h"
#include "compare/ui/diff/SingleColumnDiffView.h"

#include "BenchProcess.h"
#include "BenchReport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 5;
constexpr double kGoalSeconds = 0.5;
constexpr double kGoalFilesTimes = 10.0;

// About `size` bytes of minified script on one line, the same every run.
std::string minified(size_t size) {
    static const char* const pieces[] = {"var ",    "function", "(a,b)", "{return ", "a+b",    ";}",   "x1=",   "0x1f",
                                         "\"str\"", ",",        "if(",   "){",       "}else{", "null", "this.", "q"};
    std::string out;
    out.reserve(size + 16);
    unsigned seed = 7;
    while (out.size() < size) {
        seed = seed * 1103515245u + 12345u;
        out += pieces[(seed >> 16) % 16];
    }
    return out;
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text << '\n';
}

double residentMiB() {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return -1;
    const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
    std::fclose(statm);
    return read == 2 ? double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : -1;
}

[[noreturn]] void quickExit(int code) {
    std::fflush(stdout);
    ::_exit(code);
}

// The view's own window: opens the pair, waits for the comparison, paints once. Prints the
// seconds that took; with `check`, also whether the first change shows in the word colour.
int orvelChild(const char* a, const char* b, bool check) {
    // Beside the pair, in the folder the benchmark removes: the child ends without unwinding.
    QTemporaryDir dir(QFileInfo(QString::fromLocal8Bit(a)).absolutePath() + QStringLiteral("/defaults-XXXXXX"));
    DefaultsSuite suite(dir.filePath(QStringLiteral("defaults.json")));
    CompareEditState state;
    QWidget window;
    window.resize(1100, 680);
    auto* layout = new QVBoxLayout(&window);
    QElapsedTimer timer;
    timer.start();
    FileComparisonSetup setup;
    setup.left = QString::fromLocal8Bit(a);
    setup.right = QString::fromLocal8Bit(b);
    setup.language = SyntaxLanguage::detect(QStringLiteral("bundle.min.js"));
    const auto bytes = [](const char* path) {
        QFile file(QString::fromLocal8Bit(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    setup.comparison = CompareEngine::compareFiles(bytes(a), bytes(b));
    setup.editState = &state;
    auto* view = new FileComparisonView(std::move(setup), suite, &window);
    layout->addWidget(view);
    window.show();
    if (view->model()->running()) {
        QEventLoop loop;
        QObject::connect(view->model(), &FileComparisonModel::runSettled, &loop, &QEventLoop::quit);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const QImage painted = window.grab().toImage();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (painted.isNull() || !view->singleColumn()) quickExit(3);
    if (check) {
        DiffTextView& text = *view->singleColumn()->textView();
        const QString shown = text.shownText();
        const qsizetype at = shown.indexOf(QStringLiteral("CHANGED"));
        QTextCursor cursor(text.document());
        cursor.setPosition(int(at));
        text.setTextCursor(cursor);
        text.ensureCursorVisible();
        QScrollBar* across = text.horizontalScrollBar();
        across->setValue(across->value() + text.cursorRect(cursor).left() - text.viewport()->width() / 2);
        const QImage image = text.viewport()->grab().toImage();
        const QRect cell = text.cursorRect(cursor);
        const QColor colour =
            image.pixelColor(cell.left() + text.fontMetrics().horizontalAdvance(QLatin1Char('C')), cell.top() + 1);
        const bool green = colour.green() > colour.red() + 20;
        std::printf("%.6f %d %d\n", seconds, green ? 1 : 0, int(text.paintColouredLines().size()));
        quickExit(0);
    }
    // The resident size once painted, beside the peak the parent reads.
    std::printf("%.6f %.1f\n", seconds, residentMiB());
    quickExit(0);
}

// Two plain text editors side by side with the same texts, painted once.
int plainChild(const char* a, const char* b) {
    QWidget window;
    window.resize(1100, 680);
    auto* layout = new QHBoxLayout(&window);
    QElapsedTimer timer;
    timer.start();
    for (const char* path : {a, b}) {
        QFile file(QString::fromLocal8Bit(path));
        if (!file.open(QIODevice::ReadOnly)) quickExit(3);
        auto* edit = new QPlainTextEdit(&window);
        edit->setReadOnly(true);
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        edit->setPlainText(QString::fromUtf8(file.readAll()));
        layout->addWidget(edit);
    }
    window.show();
    const QImage painted = window.grab().toImage();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (painted.isNull()) quickExit(3);
    std::printf("%.6f\n", seconds);
    quickExit(0);
}

struct Run {
    double seconds = -1;
    double peakMiB = 0;
    double settledMiB = 0;  // the view's child only
    std::string out;
};

Run run(const std::string& self, const char* mode, const fs::path& a, const fs::path& b, const fs::path& out) {
    const bench::Measured m =
        bench::measured(ORVEL_PEAK_RSS, {self, "--child", mode, a.string(), b.string()}, {}, out.c_str(), nullptr);
    Run r;
    r.peakMiB = double(m.peakKb) / 1024.0;
    std::ifstream in(out);
    std::getline(in, r.out);
    if (m.status == 0 && std::sscanf(r.out.c_str(), "%lf %lf", &r.seconds, &r.settledMiB) < 1) r.seconds = -1;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::PrivateHome home;
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
        QApplication app(argc, argv);
        if (std::strcmp(argv[2], "orvel") == 0) return orvelChild(argv[3], argv[4], false);
        if (std::strcmp(argv[2], "check") == 0) return orvelChild(argv[3], argv[4], true);
        if (std::strcmp(argv[2], "plain") == 0) return plainChild(argv[3], argv[4]);
        return 2;
    }
    const std::string self = fs::read_symlink("/proc/self/exe");
    char folderTemplate[] = "/tmp/compare_long_line.XXXXXX";
    if (!::mkdtemp(folderTemplate)) {
        std::perror("mkdtemp");
        return 2;
    }
    const fs::path dir = folderTemplate;
    const fs::path out = dir / "out.txt";
    bool ok = true;

    // The same child on two one-line files: what the process costs before the texts do.
    writeFile(dir / "tinyA", "a");
    writeFile(dir / "tinyB", "b");
    std::vector<double> tinyPeaks, tinySettled;
    for (int k = 0; k < 3; ++k) {
        const Run tiny = run(self, "orvel", dir / "tinyA", dir / "tinyB", out);
        tinyPeaks.push_back(tiny.peakMiB);
        tinySettled.push_back(tiny.settledMiB);
    }
    const double tinyPeak = bench::medianOf(tinyPeaks);
    const double tinySettle = bench::medianOf(tinySettled);

    const std::string old = minified(1300000);
    struct Pair {
        const char* label;
        int every;  // 0: one change in the middle
    };
    for (const Pair& pair : {Pair{"one 7-character change", 0}, Pair{"3 characters every 5,000", 5000}}) {
        std::string changed = old;
        changed.replace(changed.size() / 2, 7, "CHANGED");
        for (size_t at = size_t(pair.every); pair.every > 0 && at + 3 < changed.size(); at += size_t(pair.every))
            if (at < changed.size() / 2 - 8 || at > changed.size() / 2 + 8) changed.replace(at, 3, "ZZZ");
        const fs::path a = dir / "a.min.js", b = dir / "b.min.js";
        writeFile(a, old);
        writeFile(b, changed);
        const double filesMiB = double(fs::file_size(a) + fs::file_size(b)) / (1024.0 * 1024.0);

        // The rows shown are the ones meant: the change in the word colour, the line coloured
        // at paint time.
        const Run check = run(self, "check", a, b, out);
        int green = 0, painted = 0;
        double ignored = 0;
        if (check.seconds < 0 || std::sscanf(check.out.c_str(), "%lf %d %d", &ignored, &green, &painted) != 3 ||
            !green || painted < 1) {
            std::printf("%s: the change does not show as it should (%s)\n", pair.label, check.out.c_str());
            ok = false;
            continue;
        }

        std::vector<double> ours, plain, ourPeaks, plainPeaks, ourSettled;
        for (int k = 0; k < kRounds; ++k) {
            const Run o = run(self, "orvel", a, b, out);
            const Run p = run(self, "plain", a, b, out);
            if (o.seconds < 0 || p.seconds < 0) {
                std::printf("a run failed: view %.3f, plain %.3f\n", o.seconds, p.seconds);
                ok = false;
                break;
            }
            ours.push_back(o.seconds);
            plain.push_back(p.seconds);
            ourPeaks.push_back(o.peakMiB);
            ourSettled.push_back(o.settledMiB);
            plainPeaks.push_back(p.peakMiB);
        }
        if (ours.empty()) continue;
        const double mid = bench::medianOf(ours);
        const double peak = *std::max_element(ourPeaks.begin(), ourPeaks.end());
        const double plainPeak = *std::max_element(plainPeaks.begin(), plainPeaks.end());
        const double growth = peak - tinyPeak;
        std::printf("%s (%.1f MiB of files): view %.3f s (peak %.1f MiB, %.1f MiB above one-line files; settled "
                    "%.1f MiB above theirs once painted), plain editors %.3f s (peak %.1f MiB)\n",
                    pair.label, filesMiB, mid, peak, growth, bench::medianOf(ourSettled) - tinySettle,
                    bench::medianOf(plain), plainPeak);
        const std::string name = std::string("compare_long_line ") + pair.label + ", ";
        ok =
            bench::tableRow(name + "open to first paint", bench::format("%.3f s", mid),
                            bench::format("2 plain editors %.3f s", bench::medianOf(plain)), bench::ratios(ours, plain),
                            bench::format("<= %.1f s", kGoalSeconds), mid <= kGoalSeconds) &&
            ok;
        std::vector<double> growths;
        for (double p : ourPeaks) growths.push_back(p - tinyPeak);
        ok = bench::tableRow(name + "peak RSS above one-line files", bench::format("%.1f MiB", growth),
                             bench::format("files %.1f MiB, plain editors %.1f MiB", filesMiB, plainPeak),
                             bench::ratios(growths, std::vector<double>(growths.size(), filesMiB)),
                             bench::format("<= %.0fx the files", kGoalFilesTimes),
                             growth <= kGoalFilesTimes * filesMiB) &&
             ok;
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    std::printf("%s\n", ok ? "all goals met" : "a goal was missed");
    return ok ? 0 : 1;
}

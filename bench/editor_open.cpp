// Opening a 60 MB C file of 600,000 lines in the editor pane against a plain QPlainTextEdit given
// the same text, offscreen, each in a 900 x 700 window and each in a process of its own, the two
// taking turns for five rounds. Each child measures, from asking to open until the editor's first
// paint, the longest its GUI thread stayed away from the event loop (how late a 5 ms timer fired)
// and how much its resident set grew. Prints the figures of both sides and the rounds' ratios
// (ours over the plain editor's). Goals: ours never away longer than 50 ms, and grown by at most 4
// times the file. Exits 1 when a goal is missed. Run by hand from a Release build:
//
//   build-run/bench/editor_open    (or every benchmark: bash scripts/bench.sh)
#include "BenchHome.h"
#include "editor/document/DocumentTextLayout.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/LocalDocumentBackend.h"
#include "editor/ui/CodeEditorView.h"
#include "editor/ui/EditorPane.h"
#include "editor/ui/OrvelTextView.h"
#include "widgets/ui/text/LineRepaintTextLayout.h"

#include "BenchProcess.h"
#include "BenchReport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int rounds = 5;
constexpr double latenessGoalMs = 50;
constexpr double memoryGoal = 4.0;

qint64 residentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// Counts the paints of text views showing more than one line (the file's text), watching the whole
// application: the view is made and may paint within one turn of the event loop, before a filter
// set on it afterwards would see.
class PaintCount : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            if (auto* view = qobject_cast<QPlainTextEdit*>(watched->parent());
                view && view->viewport() == watched && view->document()->blockCount() > 1)
                ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// One side's open, in this process: prints "<lateness ms> <grown bytes> <first paint ms>".
int runChild(const std::string& side, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 2;
    const qint64 size = file.size();
    file.close();
    QWidget window;
    window.resize(900, 700);
    std::shared_ptr<EditorDocument> document;
    QPlainTextEdit* plain = nullptr;
    EditorPane* pane = nullptr;
    if (side == "ours") {
        document = std::make_shared<EditorDocument>(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)));
        pane = new EditorPane(document, nullptr, nullptr, nullptr, &window);
        pane->resize(900, 700);
    } else {
        plain = new QPlainTextEdit(&window);
        plain->resize(900, 700);
        plain->setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    window.show();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 before = residentBytes();
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 worst = 0;
    QTimer ticks;
    ticks.setInterval(5);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        worst = std::max(worst, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
    });
    PaintCount paints;
    QCoreApplication::instance()->installEventFilter(&paints);
    clock.start();
    ticks.start();
    if (document) {
        (void)document->open(size, true);
    } else {
        // What a plain editor does: read the file and give it the text.
        QFile input(path);
        if (!input.open(QIODevice::ReadOnly)) return 2;
        plain->setPlainText(QString::fromUtf8(input.readAll()));
    }
    while (clock.elapsed() < 300000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (paints.paints > 0) break;
    }
    worst = std::max(worst, clock.elapsed() - lastTick);
    const qint64 elapsed = clock.elapsed();
    ticks.stop();
    QCoreApplication::instance()->removeEventFilter(&paints);
    if (paints.paints == 0) return 3;
    std::printf("%lld %lld %lld\n", static_cast<long long>(worst), static_cast<long long>(residentBytes() - before),
                static_cast<long long>(elapsed));
    return 0;
}

struct Figures {
    double latenessMs = 0;
    double grownBytes = 0;
    double firstPaintMs = 0;
};

// Runs this program as one side's child and reads its figures.
bool runSide(const char* self, const std::string& side, const QString& path, Figures& out) {
    const std::string figures = QDir::tempPath().toStdString() + "/orvel-editor-open." + side + ".txt";
    const int status = bench::spawnAndWait({self, "--child", side, path.toStdString()}, {}, figures.c_str());
    bool ok = false;
    if (std::FILE* in = std::fopen(figures.c_str(), "r")) {
        ok = status == 0 && std::fscanf(in, "%lf %lf %lf", &out.latenessMs, &out.grownBytes, &out.firstPaintMs) == 3;
        std::fclose(in);
    }
    std::remove(figures.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::PrivateHome home;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setCursorFlashTime(0);
    // As start-up does: documents get the editor views' plain-text layout from the start, laid out
    // for the views before their text goes in.
    DocumentTextLayout::registerMaker(
        [](QTextDocument* document) -> QAbstractTextDocumentLayout* { return new LineRepaintTextLayout(document); });
    DocumentTextLayout::registerPreparer(&OrvelTextView::prepareForViews);
    if (argc == 4 && std::string(argv[1]) == "--child") return runChild(argv[2], QString::fromLocal8Bit(argv[3]));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.c"));
    {
        const QByteArray line =
            QByteArray("int value = 42; /* a line of a large generated C file */ ").leftJustified(99, 'x') + '\n';
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(line.repeated(600000)) != 60000000) return 2;
    }
    const double fileBytes = 60000000;
    std::vector<double> ourLateness, plainLateness, ourMemory, plainMemory, ourPaint, plainPaint;
    for (int round = 0; round < rounds; ++round) {
        Figures ours, plain;
        // The sides take turns, and which goes first alternates.
        const bool oursFirst = round % 2 == 0;
        if (!runSide(argv[0], oursFirst ? "ours" : "plain", path, oursFirst ? ours : plain) ||
            !runSide(argv[0], oursFirst ? "plain" : "ours", path, oursFirst ? plain : ours)) {
            std::printf("a child did not open the file (round %d)\n", round + 1);
            return 2;
        }
        std::printf("round %d: ours %.0f ms, %.2f x the file, first paint %.0f ms; plain %.0f ms, %.2f x, %.0f ms\n",
                    round + 1, ours.latenessMs, ours.grownBytes / fileBytes, ours.firstPaintMs, plain.latenessMs,
                    plain.grownBytes / fileBytes, plain.firstPaintMs);
        std::fflush(stdout);
        ourLateness.push_back(ours.latenessMs);
        plainLateness.push_back(plain.latenessMs);
        ourMemory.push_back(ours.grownBytes / fileBytes);
        plainMemory.push_back(plain.grownBytes / fileBytes);
        ourPaint.push_back(ours.firstPaintMs);
        plainPaint.push_back(plain.firstPaintMs);
    }
    const double worstLateness = *std::max_element(ourLateness.begin(), ourLateness.end());
    const double worstMemory = *std::max_element(ourMemory.begin(), ourMemory.end());
    bool ok = true;
    ok &= bench::tableRow("editor_open 60 MB, longest GUI-thread wait",
                          bench::format("%.0f ms (worst %.0f)", bench::medianOf(ourLateness), worstLateness),
                          bench::format("QPlainTextEdit %.0f ms", bench::medianOf(plainLateness)),
                          bench::ratios(ourLateness, plainLateness), "ours <= 50 ms", worstLateness <= latenessGoalMs);
    ok &= bench::tableRow("editor_open 60 MB, memory grown / file",
                          bench::format("%.2f x (worst %.2f)", bench::medianOf(ourMemory), worstMemory),
                          bench::format("QPlainTextEdit %.2f x", bench::medianOf(plainMemory)),
                          bench::ratios(ourMemory, plainMemory), "ours <= 4 x", worstMemory <= memoryGoal);
    bench::tableRow("editor_open 60 MB, first paint", bench::format("%.0f ms", bench::medianOf(ourPaint)),
                    bench::format("QPlainTextEdit %.0f ms", bench::medianOf(plainPaint)),
                    bench::ratios(ourPaint, plainPaint), "", std::nullopt);
    return ok ? 0 : 1;
}

// Typing in the code editor view against a plain QPlainTextEdit holding the same text, offscreen,
// each in a 1200 x 800 window, both shown at once and the keystrokes taking turns between them
// (five rounds): 200 characters typed in the middle of
//  - C files of 80 KiB, 100 KB, 1 MB and just under 2 MiB, highlighting on;
//  - the same text repeated to 5 MB and 8 MiB, opened in reduced-feature mode;
//  - and to 50 MB, reduced, 40 characters;
//  - a 1 MB JSON array on one line (minified), highlighted: also the time from the open until the
//    first paint of each editor.
// Then on 60 MB, reduced: the longest step of the GUI thread while "table_7" is typed into the
// find field until the search answers, and from a click on Replace All until its matches are
// replaced and searched again (five rounds, each undone in one step); goal at most 50 ms each.
// Ours shows the document with line numbers on and its bridge searching for "int"; the plain editor
// gets the same font, tab stops and wrapping, and its text is as wide as ours beside the line
// numbers, so both scroll alike; both type into the same empty line. Each keystroke
// is timed from the key event until its paint has been handled (the event loop's paint, or a
// synchronous one when the loop ran none), then charged with the work it left for the event loop:
// the loop runs until it has been idle for a moment, and the GUI thread's CPU time meanwhile (less
// what an idle wait costs) is added to the keystroke that left it. So a timer or queued call of one
// editor is never timed as the other's keystroke, which lands in the next key's loop otherwise.
// Prints the median and the 99th percentile of both editors and the median of the rounds' ratios
// (each round's median over the plain editor's).
// Goals: ours at most 1.5 times the plain editor's at 100 KB, 1 MB and 5 MB and at most 3 times on
// the other inputs; the 8 MiB median within 1.5 times the 80 KiB one; the one-line file shown
// within 1 s of its open and each keystroke in it under 50 ms. Exits 1 when a goal is missed. Run by hand from a Release build:
//
//   build-run/bench/editor_typing    (or every benchmark: bash scripts/bench.sh)
#include "BenchHome.h"
#include "common/prefs/OrvelPreferences.h"
#include "editor/document/DocumentTextLayout.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/LocalDocumentBackend.h"
#include "editor/EditorPreferences.h"
#include "editor/EditorViewBridge.h"
#include "editor/ui/CodeEditorView.h"
#include "editor/ui/OrvelTextView.h"
#include "widgets/ui/text/LineRepaintTextLayout.h"

#include "BenchReport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int rounds = 5;
constexpr double plainRatioGoal = 3.0;
constexpr double closeRatioGoal = 1.5;
constexpr double oneLineOpenGoalMs = 1000;
constexpr double oneLineKeystrokeGoalMs = 50;
constexpr double sizeRatioGoal = 1.5;

QByteArray cSource(qsizetype bytes) {
    QByteArray out;
    out.reserve(bytes + 200);
    for (int n = 0; out.size() < bytes; ++n) {
        out += "/* step " + QByteArray::number(n) + " of the table */\n";
        out += "static int table_" + QByteArray::number(n) + "(const char *name, int count) {\n";
        out += "    int total = 0; // running sum\n";
        out += "    for (int i = 0; i < count; ++i) total += name[i] == '\\n' ? 1 : 0;\n";
        out += "    return total + " + QByteArray::number(n) + ";\n}\n\n";
    }
    out.truncate(bytes);
    return out;
}

// A minified JSON array of about `bytes` bytes on one line.
QByteArray oneLineJson(qsizetype bytes) {
    QByteArray out = "[";
    for (int n = 0; out.size() < bytes - 80; ++n) {
        if (n > 0) out += ',';
        out += "{\"id\":" + QByteArray::number(n * 7919 % 1000003) + ",\"name\":\"item" + QByteArray::number(n) +
               "\",\"ok\":" + (n % 3 ? "true" : "false") +
               ",\"tags\":[\"a\",\"b(c)\"],\"v\":" + QByteArray::number(n % 1000) + "." + QByteArray::number(n % 97) +
               "}";
    }
    out += "]";
    return out;
}

// Counts the paint events a viewport gets.
class PaintCounter final : public QObject {
public:
    int paints = 0;
    int forced = 0;  // keystrokes whose loop ran no paint, painted by the benchmark
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// The CPU time the GUI thread has used, in ms: waiting in the event loop adds none.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

constexpr int quietMs = 3;           // the loop counts as idle after this long without work
constexpr double quietWorkMs = 0.1;  // work below this in a quiet window is the wait's own
constexpr int leftoverLimitMs = 200;

// One wait of quietMs in the event loop: the GUI thread's CPU ms it took.
double quietWindow() {
    const double before = threadCpuMs();
    QEventLoop wait;
    QTimer::singleShot(quietMs, &wait, &QEventLoop::quit);
    wait.exec();
    return threadCpuMs() - before;
}

// What the idle waits cost by themselves (the median of some), taken off each keystroke's leftovers.
double idleWaitMs = 0;

// Runs the event loop until a quiet window passes without work (at most leftoverLimitMs): the GUI
// thread's CPU ms spent on what was left waiting in the windows that had work, less the waits' own.
double leftoverWork() {
    double spent = 0;
    QElapsedTimer limit;
    limit.start();
    for (;;) {
        const double work = quietWindow() - idleWaitMs;
        if (work < quietWorkMs) break;
        spent += work;
        if (limit.elapsed() > leftoverLimitMs) break;
    }
    return spent;
}

// One keystroke at the caret, timed from the key event until its paint has been handled: the
// event loop's work after it (the update request's paint among it), and a paint of the viewport
// when the loop ran none; then the work it left for the loop.
double keystroke(QPlainTextEdit* view, PaintCounter& counter, int i) {
    const QChar c = QLatin1Char(char('a' + i % 26));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + i % 26, Qt::NoModifier, QString(c));
    counter.paints = 0;
    QElapsedTimer clock;
    clock.start();
    QApplication::sendEvent(view, &press);
    QApplication::sendEvent(view, &release);
    QApplication::processEvents();
    if (counter.paints == 0) {
        ++counter.forced;
        view->viewport()->repaint();
    }
    const double untilPainted = double(clock.nsecsElapsed()) / 1e6;
    return untilPainted + leftoverWork();
}

// The caret to the first empty line from the middle on (the end of the middle line when there is
// none near), so every input types into the same line: one that starts empty, and scrolls
// sideways from the same keystroke on.
void toMiddle(QPlainTextEdit* view) {
    const QTextBlock middle = view->document()->findBlock(view->document()->characterCount() / 2);
    QTextBlock empty = middle;
    for (int n = 0; empty.isValid() && empty.length() > 1 && n < 1000; ++n) empty = empty.next();
    QTextCursor cursor(empty.isValid() && empty.length() == 1 ? empty : middle);
    cursor.movePosition(QTextCursor::EndOfBlock);
    view->setTextCursor(cursor);
    view->ensureCursorVisible();
    QApplication::processEvents();
}

struct Row {
    std::string name;
    double ratioGoal = plainRatioGoal;
    double oursOpenMs = -1, plainOpenMs = -1;   // from the open until the first paint
    std::vector<double> ours, plain;            // every keystroke
    std::vector<double> oursRound, plainRound;  // the median of each round
    int oursForced = 0, plainForced = 0;        // keystrokes painted by the benchmark, not the loop
};

// Both editors shown side by side, the keystrokes taking turns between them (ours, then the
// plain editor's), so a load that changes during the run weighs on both.
// Waits until `counter` has seen a paint; the milliseconds since `clock` started then.
double untilPainted(PaintCounter& counter, const QElapsedTimer& clock) {
    while (counter.paints == 0 && clock.elapsed() < 600000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    return double(clock.nsecsElapsed()) / 1e6;
}

Row measure(const std::string& name, const QString& path, const QByteArray& bytes, int keystrokes) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    file.close();
    QElapsedTimer openClock;
    openClock.start();
    auto document = std::make_shared<EditorDocument>(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)));
    QFuture<void> opened = document->open(bytes.size(), true);
    while (!opened.isFinished()) QApplication::processEvents(QEventLoop::AllEvents, 10);
    auto bridge = std::make_shared<EditorViewBridge>(document->id(), document.get());
    Row row;
    row.name = name;
    CodeEditorView view(document, bridge);
    view.resize(1200, 800);
    PaintCounter firstPaint;
    view.textView()->viewport()->installEventFilter(&firstPaint);
    view.show();
    row.oursOpenMs = untilPainted(firstPaint, openClock);
    view.textView()->viewport()->removeEventFilter(&firstPaint);
    QApplication::processEvents();
    bridge->setFindText(QStringLiteral("int"));
    // The plain editor shows the text as ours does: same font, tab stops and wrapping.
    openClock.start();
    QPlainTextEdit plain;
    plain.setPlainText(QString::fromUtf8(bytes));
    plain.setFont(view.textView()->font());
    plain.setTabStopDistance(view.textView()->tabStopDistance());
    plain.setLineWrapMode(view.textView()->lineWrapMode());
    plain.resize(1200, 800);
    PaintCounter plainFirstPaint;
    plain.viewport()->installEventFilter(&plainFirstPaint);
    plain.show();
    row.plainOpenMs = untilPainted(plainFirstPaint, openClock);
    plain.viewport()->removeEventFilter(&plainFirstPaint);
    QApplication::processEvents();
    // The plain editor's text as wide as ours beside its line numbers, so both scroll sideways at
    // the same keystroke.
    plain.resize(plain.width() + view.textView()->viewport()->width() - plain.viewport()->width(), plain.height());
    QApplication::processEvents();
    toMiddle(view.textView());
    toMiddle(&plain);
    view.textView()->setFocus();
    plain.setFocus();
    PaintCounter oursPaints, plainPaints;
    view.textView()->viewport()->installEventFilter(&oursPaints);
    plain.viewport()->installEventFilter(&plainPaints);
    QApplication::processEvents();
    // Nothing left from the opens (the find's answer among it), then what an idle wait costs.
    QElapsedTimer settling;
    settling.start();
    while (leftoverWork() > 0 && settling.elapsed() < 120000) {
    }
    std::vector<double> idle;
    for (int i = 0; i < 21; ++i) idle.push_back(quietWindow());
    idleWaitMs = bench::medianOf(idle);
    // A few untimed keystrokes first: the first ones pay for glyph caches and first layouts.
    for (int i = 0; i < 5; ++i) {
        keystroke(view.textView(), oursPaints, i);
        keystroke(&plain, plainPaints, i);
    }
    const int perRound = std::max(1, keystrokes / rounds);
    for (int r = 0; r < rounds; ++r) {
        std::vector<double> ours, theirs;
        for (int k = 0; k < perRound; ++k) {
            const int i = r * perRound + k;
            ours.push_back(keystroke(view.textView(), oursPaints, i));
            theirs.push_back(keystroke(&plain, plainPaints, i));
        }
        row.ours.insert(row.ours.end(), ours.begin(), ours.end());
        row.plain.insert(row.plain.end(), theirs.begin(), theirs.end());
        row.oursRound.push_back(bench::medianOf(ours));
        row.plainRound.push_back(bench::medianOf(theirs));
    }
    view.textView()->viewport()->removeEventFilter(&oursPaints);
    plain.viewport()->removeEventFilter(&plainPaints);
    row.oursForced = oursPaints.forced;
    row.plainForced = plainPaints.forced;
    return row;
}

struct FindTiming {
    double worstKeyMs = 0;   // the longest keystroke in the find field, on the GUI thread
    double worstStepMs = 0;  // the longest event-loop step until the search answered
    double answeredMs = 0;   // from the last keystroke until the matches were in
    qsizetype matches = 0;
};

// A large document written to `path`, opened and shown in the editor as the pane shows it.
struct ShownDocument {
    std::shared_ptr<EditorDocument> document;
    std::shared_ptr<EditorViewBridge> bridge;
    std::unique_ptr<CodeEditorView> view;  // goes first
};

ShownDocument showDocument(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    file.close();
    ShownDocument shown;
    shown.document =
        std::make_shared<EditorDocument>(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)));
    QFuture<void> opened = shown.document->open(bytes.size(), true);
    while (!opened.isFinished()) QApplication::processEvents(QEventLoop::AllEvents, 10);
    shown.bridge = std::make_shared<EditorViewBridge>(shown.document->id(), shown.document.get());
    shown.view = std::make_unique<CodeEditorView>(shown.document, shown.bridge);
    shown.view->resize(1200, 800);
    shown.view->show();
    QApplication::processEvents();
    return shown;
}

// Typing "table_7" into the find field of a large document shown in the editor, a key every 40
// ms: how long each keystroke holds the GUI thread, and how long its event loop is held at most
// until the search has answered.
FindTiming measureFind(const QString& path, const QByteArray& bytes) {
    const ShownDocument shown = showDocument(path, bytes);
    const auto& bridge = shown.bridge;
    FindTiming t;
    const QString needle = QStringLiteral("table_7");
    QElapsedTimer clock;
    for (qsizetype n = 1; n <= needle.size(); ++n) {
        clock.start();
        bridge->setFindText(needle.left(n));
        t.worstKeyMs = std::max(t.worstKeyMs, double(clock.nsecsElapsed()) / 1e6);
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 40) {
            QElapsedTimer step;
            step.start();
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            t.worstStepMs = std::max(t.worstStepMs, double(step.nsecsElapsed()) / 1e6);
        }
    }
    clock.start();
    while (bridge->isSearching() && clock.elapsed() < 120000) {
        QElapsedTimer step;
        step.start();
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        t.worstStepMs = std::max(t.worstStepMs, double(step.nsecsElapsed()) / 1e6);
    }
    t.answeredMs = double(clock.nsecsElapsed()) / 1e6;
    t.matches = bridge->matches().size();
    return t;
}

struct ReplaceTiming {
    std::vector<double> longestMs;  // each round's longest GUI step from the click until replaced and searched again
    std::vector<double> doneMs;     // each round's time from the click until then
    std::vector<double> undoMs;     // each round's one undo step, which takes the whole replace back
    qsizetype replaced = 0;
    bool undone = true;
};

// Replace All of "table_7" by "row_7" in a large document shown in the editor, once the find
// has answered, in rounds, each undone before the next: how long the GUI thread is held at most
// from the click until the text is replaced and the search after it has answered, as a person
// waiting for it meets it (replaceAll's own call among the steps), and what its undo costs.
ReplaceTiming measureReplace(const QString& path, const QByteArray& bytes) {
    const ShownDocument shown = showDocument(path, bytes);
    const auto& document = shown.document;
    const auto& bridge = shown.bridge;
    const QString before = document->text();
    bridge->setFindText(QStringLiteral("table_7"));
    bridge->setReplaceText(QStringLiteral("row_7"));
    ReplaceTiming t;
    bool ended = false;
    QObject::connect(bridge.get(), &EditorViewBridge::replaceAllEnded, bridge.get(),
                     [&](qsizetype count, bool stopped) {
                         t.replaced = stopped ? -count : count;
                         ended = true;
                     });
    const auto settle = [&bridge] {
        QElapsedTimer limit;
        limit.start();
        while (bridge->isSearching() && limit.elapsed() < 120000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    for (int r = 0; r < rounds; ++r) {
        settle();
        ended = false;
        double longest = 0;
        QElapsedTimer clock;
        clock.start();
        (void)bridge->replaceAll();
        longest = double(clock.nsecsElapsed()) / 1e6;
        QElapsedTimer limit;
        limit.start();
        while (!(ended && !bridge->isReplacing() && !bridge->isSearching()) && limit.elapsed() < 120000) {
            QElapsedTimer step;
            step.start();
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            longest = std::max(longest, double(step.nsecsElapsed()) / 1e6);
        }
        t.doneMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        t.longestMs.push_back(longest);
        clock.start();
        shown.view->textView()->undo();
        t.undoMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        t.undone = t.undone && document->text() == before;
    }
    return t;
}

std::string minMedianMax(const std::vector<double>& v) {
    if (v.empty()) return "-";
    return bench::format("%.1f / %.1f / %.1f", *std::min_element(v.begin(), v.end()), bench::medianOf(v),
                         *std::max_element(v.begin(), v.end()));
}

double p99(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
}

}  // namespace

int main(int argc, char** argv) {
    const bench::PrivateHome home;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // No caret blinks: a blink repaints its editor's caret line, which for the plain editor's
    // one-line file is a paint of a megabyte, and would land in the other editor's keystroke.
    QApplication::setCursorFlashTime(0);
    // As start-up does: documents get the editor views' plain-text layout from the start.
    DocumentTextLayout::registerMaker(
        [](QTextDocument* document) -> QAbstractTextDocumentLayout* { return new LineRepaintTextLayout(document); });
    QTemporaryDir dir;
    // Read, never written: these are the person's settings.
    const EditorPreferences preferences(OrvelPreferences::shared());
    if (!preferences.showLineNumbers() || !preferences.syntaxHighlighting())
        std::printf("note: line numbers or highlighting are off in the settings; the figures are not the goal's\n");
    const QByteArray c2 = cSource(EditorDocument::reducedModeLimit - 4096);
    const auto repeated = [&](qsizetype size) {
        QByteArray out;
        out.reserve(size + c2.size());
        while (out.size() < size) out += c2;
        out.truncate(size);
        return out;
    };
    struct Input {
        std::string name;
        QByteArray bytes;
        int keystrokes;
    };
    // The sizes up to 8 MiB open highlighted below the reduced-mode limit, reduced above it; 50 MB
    // takes fewer keystrokes (each costs more on both sides).
    std::vector<Input> inputs;
    inputs.push_back({"80 KiB", c2.left(80 * 1024), 200});
    inputs.push_back({"100 KB", c2.left(100 * 1000), 200});
    inputs.push_back({"1 MB", c2.left(1000 * 1000), 200});
    inputs.push_back({"2 MiB, highlighted", c2, 200});
    inputs.push_back({"5 MB, reduced", repeated(5 * 1000 * 1000), 200});
    inputs.push_back({"8 MiB, reduced", repeated(EditorDocument::confirmationLimit), 200});
    inputs.push_back({"50 MB, reduced", repeated(50 * 1000 * 1000), 40});
    inputs.push_back({"1 MB one line", oneLineJson(1000 * 1000), 40});
    std::vector<Row> rows;
    int n = 0;
    // Names on the command line: only those inputs (the summaries that need others are left out).
    QStringList only;
    for (int i = 1; i < argc; ++i) only << QString::fromLocal8Bit(argv[i]);
    bool findMet = true;
    if (only.isEmpty() || only.contains(QStringLiteral("60 MB find"))) {
        const FindTiming f = measureFind(dir.filePath(QStringLiteral("find.c")), repeated(60 * 1000 * 1000));
        std::printf("60 MB find, \"table_7\" typed: longest keystroke %.1f ms, longest event-loop step (goal <= 50 ms) "
                    "until answered %.1f ms, answered %.0f ms after the last key, %lld matches\n",
                    f.worstKeyMs, f.worstStepMs, f.answeredMs, static_cast<long long>(f.matches));
        // Judged on the longest step the GUI thread took from the first key until the answer, as a
        // person typing meets it, not on the keystroke's own call alone.
        const double longest = std::max(f.worstKeyMs, f.worstStepMs);
        bench::tableRow("editor_typing 60 MB, typing in the find field: longest GUI step until answered",
                        bench::format("%.1f ms", longest),
                        bench::format("keystroke %.1f ms, answered %.0f ms after", f.worstKeyMs, f.answeredMs), {},
                        "<= 50 ms", longest <= 50);
        findMet = longest <= 50;
        std::fflush(stdout);
    }
    if (only.isEmpty() || only.contains(QStringLiteral("60 MB replace"))) {
        const ReplaceTiming r = measureReplace(dir.filePath(QStringLiteral("replace.c")), repeated(60 * 1000 * 1000));
        const double longest = bench::medianOf(r.longestMs);
        std::printf("60 MB replace all, \"table_7\" by \"row_7\", %d rounds: longest GUI step (goal <= 50 ms) until "
                    "replaced and searched again, min/median/max %s ms; done %s ms after the click; %lld replaced; "
                    "its one undo step %s ms%s\n",
                    rounds, minMedianMax(r.longestMs).c_str(), minMedianMax(r.doneMs).c_str(),
                    static_cast<long long>(r.replaced), minMedianMax(r.undoMs).c_str(),
                    r.undone ? "" : ", WHICH DID NOT RESTORE THE TEXT");
        // Judged on the median round's longest step; a replace that stopped or an undo that did not
        // give the text back misses whatever the time.
        const bool replaceMet = longest <= 50 && r.replaced > 0 && r.undone;
        bench::tableRow(
            "editor_typing 60 MB, replace all: longest GUI step until replaced (median of rounds)",
            bench::format("%.1f ms", longest),
            "rounds " + minMedianMax(r.longestMs) + " ms; done " +
                bench::format("%.0f ms after; undo %.0f ms", bench::medianOf(r.doneMs), bench::medianOf(r.undoMs)),
            {}, "<= 50 ms", replaceMet);
        findMet = findMet && replaceMet;
        std::fflush(stdout);
    }
    for (const Input& input : inputs) {
        if (!only.isEmpty() && !only.contains(QString::fromStdString(input.name))) continue;
        const bool json = input.name == "1 MB one line";
        rows.push_back(measure(input.name, dir.filePath(QString::fromLatin1(json ? "f%1.json" : "f%1.c").arg(n++)),
                               input.bytes, input.keystrokes));
        if (input.name == "100 KB" || input.name == "1 MB" || input.name == "5 MB, reduced")
            rows.back().ratioGoal = closeRatioGoal;
        std::fflush(stdout);
    }
    bool met = findMet;
    std::printf("each keystroke timed until its paint has been handled; %d rounds, the editors taking turns\n", rounds);
    std::printf("%-20s %12s %12s %12s %12s %8s\n", "input", "ours median", "ours p99", "plain median", "plain p99",
                "ratio");
    for (const Row& r : rows) {
        const double om = bench::medianOf(r.ours), pm = bench::medianOf(r.plain);
        const std::vector<double> q = bench::ratios(r.oursRound, r.plainRound);
        const double ratio = bench::medianOf(q);
        std::printf(
            "%-20s %9.3f ms %9.3f ms %9.3f ms %9.3f ms %8.2f %s (goal %.1f); open to first paint %.0f / %.0f ms; "
            "painted outside the loop %d / %d\n",
            r.name.c_str(), om, p99(r.ours), pm, p99(r.plain), ratio, ratio <= r.ratioGoal ? "met" : "MISSED",
            r.ratioGoal, r.oursOpenMs, r.plainOpenMs, r.oursForced, r.plainForced);
        met = bench::tableRow("editor_typing keystroke+paint, " + r.name, bench::format("%.3f ms", om),
                              bench::format("QPlainTextEdit %.3f ms", pm), q,
                              bench::format("ratio <= %.1f", r.ratioGoal), ratio <= r.ratioGoal) &&
              met;
    }
    const auto row = [&rows](const std::string& name) -> const Row* {
        for (const Row& r : rows)
            if (r.name == name) return &r;
        return nullptr;
    };
    if (const Row* found = row("1 MB one line")) {
        const Row& oneLine = *found;
        const bool shown = oneLine.oursOpenMs <= oneLineOpenGoalMs;
        const bool typed = p99(oneLine.ours) < oneLineKeystrokeGoalMs;
        std::printf(
            "1 MB one line: open to first paint %.0f ms (goal %.0f ms) %s; keystroke p99 %.1f ms (goal < %.0f ms) %s\n",
            oneLine.oursOpenMs, oneLineOpenGoalMs, shown ? "met" : "MISSED", p99(oneLine.ours), oneLineKeystrokeGoalMs,
            typed ? "met" : "MISSED");
        met = bench::tableRow("editor_typing 1 MB one line, open to first paint",
                              bench::format("%.0f ms", oneLine.oursOpenMs),
                              bench::format("QPlainTextEdit %.0f ms", oneLine.plainOpenMs), {},
                              bench::format("<= %.0f ms", oneLineOpenGoalMs), shown) &&
              met;
        met = bench::tableRow("editor_typing 1 MB one line, keystroke p99", bench::format("%.1f ms", p99(oneLine.ours)),
                              bench::format("QPlainTextEdit %.1f ms", p99(oneLine.plain)), {},
                              bench::format("< %.0f ms", oneLineKeystrokeGoalMs), typed) &&
              met;
    }
    if (row("80 KiB") && row("8 MiB, reduced")) {
        const Row& small = *row("80 KiB");
        const Row& large = *row("8 MiB, reduced");
        const std::vector<double> growth = bench::ratios(large.oursRound, small.oursRound);
        const double sizeRatio = bench::medianOf(growth);
        std::printf("8 MiB median / 80 KiB median: %.2f (goal %.1f) %s\n", sizeRatio, sizeRatioGoal,
                    sizeRatio <= sizeRatioGoal ? "met" : "MISSED");
        met = bench::tableRow("editor_typing 8 MiB keystroke / 80 KiB keystroke (ours)",
                              bench::format("%.3f ms", bench::medianOf(large.ours)),
                              bench::format("80 KiB %.3f ms", bench::medianOf(small.ours)), growth,
                              bench::format("ratio <= %.1f", sizeRatioGoal), sizeRatio <= sizeRatioGoal) &&
              met;
    }
    std::printf(met ? "goals met\n" : "goal missed\n");
    return met ? 0 : 1;
}

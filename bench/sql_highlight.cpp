// The SQL editor's colouring while typing in large scripts, against a plain QPlainTextEdit
// holding the same text, offscreen in a 900 x 700 window:
//  - a keystroke inside a line in the middle of the script (100 KiB, 1 MiB, 5 MiB: 60 keystrokes;
//    50 MiB: 20), both editors shown at once and the keystrokes taking turns between them over
//    five rounds: the median time of the keystroke until its paint has been handled, and of the
//    insertion alone (with its colouring). Goal at 100 KiB, 1 MiB and 5 MiB: the keystroke with
//    its paint at most 1.5 times the plain editor's. The paint's extra cost is drawing coloured
//    runs (each is shaped apart), the same whatever the script's size;
//  - "/*" typed at the top of a 5 MB script whose only "*/" is its last line: the time until every
//    visible line shows the colours of a whole-text rebuild (goal: 50 ms), the longest single
//    step of the event loop while the rest is coloured (the GUI's responsiveness), and the time
//    until all is done. The same for a script with no "*/" at all, where the opener colours
//    nothing: shown, without a goal.
// Exits 1 when a goal is missed. Run by hand from a Release build:
//
//   build-run/bench/sql_highlight    (or every benchmark: bash scripts/bench.sh)
#include "BenchHome.h"
#include "database/statements/SqlTokenMap.h"
#include "database/ui/SqlHighlighter.h"
#include "widgets/ui/text/CompletingTextView.h"
#include "widgets/ui/text/SqlCompletionsPanel.h"

#include "BenchReport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int keystrokes = 60;
constexpr int rounds = 5;
constexpr double keystrokeGoal = 1.5;
constexpr double visibleGoalMs = 50.0;

// Statements of a working script: line comments, literals with doubled quotes, keywords, names
// and numbers; block comments only where asked for.
QString script(qsizetype bytes, bool blockComments = true) {
    QString out;
    out.reserve(bytes + 400);
    for (int n = 0; out.size() < bytes; ++n) {
        out += QStringLiteral("-- order report %1\n").arg(n);
        out += QStringLiteral("SELECT o.id, o.total, c.name FROM orders o JOIN customers c ON c.id = o.customer_id\n"
                              "WHERE o.note = 'it''s %1' AND o.total > 45.5 ORDER BY o.id;\n")
                   .arg(n);
        if (blockComments) out += QStringLiteral("/* checked by %1 */\n").arg(n);
        out += QStringLiteral("INSERT INTO log (id, what) VALUES (%1, 'done');\n\n").arg(n);
    }
    return out;
}

struct Keystroke {
    double handling = 0;  // the insertion and its colouring
    double cycle = 0;     // until its paint has been handled
};

double median(std::vector<double> v) { return bench::medianOf(std::move(v)); }

// Counts the paint events a viewport gets.
class PaintCounter final : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Ours is the SQL editor's own text view (its layout repaints only the lines a change touched);
// the plain one a QPlainTextEdit.
struct Editor {
    explicit Editor(const QString& text, bool coloured)
        : owned(coloured ? new CompletingTextView : new QPlainTextEdit), view(*owned) {
        view.resize(900, 700);
        view.setPlainText(text);
        if (coloured) highlighter = std::make_unique<SqlHighlighter>(view.document(), nullptr);
        view.show();
        QApplication::processEvents();
        if (highlighter)
            while (highlighter->busy()) QApplication::processEvents();
        view.viewport()->installEventFilter(&paints);
    }
    ~Editor() { view.viewport()->removeEventFilter(&paints); }
    std::unique_ptr<QPlainTextEdit> owned;
    QPlainTextEdit& view;
    std::unique_ptr<SqlHighlighter> highlighter;
    PaintCounter paints;
    int position = 0;
};

// One keystroke: the insertion (with the colouring it runs at once), then the event loop's work
// after it, the update request's paint among it, or a paint of the viewport when the loop ran none.
Keystroke keystrokeMs(Editor& e) {
    QTextCursor cursor(e.view.document());
    cursor.setPosition(e.position);
    e.paints.paints = 0;
    QElapsedTimer clock;
    clock.start();
    cursor.insertText(QStringLiteral("x"));
    Keystroke k;
    k.handling = double(clock.nsecsElapsed()) / 1e6;
    QApplication::processEvents();
    if (e.paints.paints == 0) e.view.viewport()->repaint();
    k.cycle = double(clock.nsecsElapsed()) / 1e6;
    return k;
}

void toMiddle(Editor& e, qsizetype bytes) {
    const QTextBlock middle = e.view.document()->findBlock(int(bytes / 2));
    QTextCursor at(middle);
    at.movePosition(QTextCursor::NextWord);
    at.movePosition(QTextCursor::NextWord);
    e.view.setTextCursor(at);
    e.view.ensureCursorVisible();
    e.position = at.position();
    QApplication::processEvents();
}

struct Typing {
    std::vector<double> oursHandling, plainHandling, oursCycle, plainCycle;  // each round's median
};

// Both editors shown at once, the keystrokes taking turns between them, so a load that changes
// during the run weighs on both.
Typing typing(qsizetype bytes, int count) {
    const QString text = script(bytes);
    Editor ours(text, true), plain(text, false);
    toMiddle(ours, bytes);
    toMiddle(plain, bytes);
    // A few untimed keystrokes first: the first ones pay for glyph caches and first layouts.
    for (int i = 0; i < 3; ++i) {
        keystrokeMs(ours);
        keystrokeMs(plain);
    }
    Typing t;
    const int perRound = std::max(1, count / rounds);
    for (int r = 0; r < rounds; ++r) {
        std::vector<double> oh, ph, oc, pc;
        for (int i = 0; i < perRound; ++i) {
            const Keystroke a = keystrokeMs(ours);
            const Keystroke b = keystrokeMs(plain);
            oh.push_back(a.handling);
            oc.push_back(a.cycle);
            ph.push_back(b.handling);
            pc.push_back(b.cycle);
        }
        t.oursHandling.push_back(median(oh));
        t.plainHandling.push_back(median(ph));
        t.oursCycle.push_back(median(oc));
        t.plainCycle.push_back(median(pc));
    }
    return t;
}

// The colours of the lines in view, as drawn.
using Snapshot = std::vector<std::vector<std::pair<int, QColor>>>;
Snapshot visibleColours(QPlainTextEdit& view) {
    Snapshot out;
    const int lines = view.viewport()->height() / std::max(1, view.fontMetrics().lineSpacing()) + 2;
    for (QTextBlock b = view.cursorForPosition(QPoint(0, 0)).block(); b.isValid() && int(out.size()) < lines;
         b = b.next()) {
        std::vector<std::pair<int, QColor>> line;
        for (int i = 0; i < b.length() - 1; ++i) line.emplace_back(b.position() + i, QColor());
        for (const QTextLayout::FormatRange& r : b.layout()->formats())
            for (int i = r.start; i < r.start + r.length && i < int(line.size()); ++i)
                line[size_t(i)].second = r.format.foreground().color();
        out.push_back(std::move(line));
    }
    return out;
}

bool matches(const Snapshot& shot, const QList<SqlTokenMap::Token>& map) {
    for (const auto& line : shot)
        for (const auto& [at, colour] : line)
            if (colour != SqlHighlighter::color(map.at(at), false)) return false;
    return true;
}

struct Opened {
    double visibleMs = -1, longestStep = 0, allMs = 0;
};

// "/*" typed at the top: when the visible lines first show the whole-text colours.
Opened openAtTop(const QString& text) {
    Editor e(text, true);
    e.view.moveCursor(QTextCursor::Start);
    QApplication::processEvents();
    QTextCursor top(e.view.document());
    std::vector<std::pair<double, Snapshot>> shots;
    Opened o;
    QElapsedTimer clock;
    clock.start();
    top.insertText(QStringLiteral("/"));
    top.insertText(QStringLiteral("*"));
    shots.emplace_back(double(clock.nsecsElapsed()) / 1e6, visibleColours(e.view));
    while (e.highlighter->busy()) {
        QElapsedTimer step;
        step.start();
        QApplication::processEvents();
        o.longestStep = std::max(o.longestStep, double(step.nsecsElapsed()) / 1e6);
        if (shots.size() < 400) shots.emplace_back(double(clock.nsecsElapsed()) / 1e6, visibleColours(e.view));
    }
    QApplication::processEvents();
    o.allMs = double(clock.nsecsElapsed()) / 1e6;
    const QList<SqlTokenMap::Token> map = SqlTokenMap::build(e.view.document()->toPlainText());
    for (const auto& [at, shot] : shots)
        if (matches(shot, map)) {
            o.visibleMs = at;
            break;
        }
    if (o.visibleMs < 0 && matches(visibleColours(e.view), map)) o.visibleMs = o.allMs;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::PrivateHome home;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool missed = false;

    std::printf("%-16s %26s %26s %10s %10s\n", "keystroke", "handling ours / plain", "with its paint ours / plain",
                "handling", "with paint");
    for (const qsizetype bytes :
         {qsizetype(100) * 1024, qsizetype(1024) * 1024, qsizetype(5) * 1024 * 1024, qsizetype(50) * 1024 * 1024}) {
        const bool huge = bytes > qsizetype(5) * 1024 * 1024;
        const Typing t = typing(bytes, huge ? 20 : keystrokes);
        const std::vector<double> handlingRatios = bench::ratios(t.oursHandling, t.plainHandling);
        const std::vector<double> cycleRatios = bench::ratios(t.oursCycle, t.plainCycle);
        const double handlingRatio = median(handlingRatios), cycleRatio = median(cycleRatios);
        const bool goal = !huge;
        if (goal && cycleRatio > keystrokeGoal) missed = true;
        const std::string size =
            bytes >= 1024 * 1024 ? std::to_string(bytes / 1024 / 1024) + " MiB" : std::to_string(bytes / 1024) + " KiB";
        std::printf("%-16s %13.3f / %8.3f ms %13.3f / %8.3f ms %10.2f %10.2f%s\n", (size + " script").c_str(),
                    median(t.oursHandling), median(t.plainHandling), median(t.oursCycle), median(t.plainCycle),
                    handlingRatio, cycleRatio,
                    goal ? (cycleRatio <= keystrokeGoal ? "  (goal <= 1.5 with its paint: met)"
                                                        : "  (goal <= 1.5 with its paint: MISSED)")
                         : "");
        const std::string name = "sql_highlight keystroke, " + size + " script";
        bench::tableRow(name + ", until painted", bench::format("%.3f ms", median(t.oursCycle)),
                        bench::format("QPlainTextEdit %.3f ms", median(t.plainCycle)), cycleRatios,
                        goal ? bench::format("ratio <= %.1f", keystrokeGoal) : std::string(),
                        goal ? std::optional<bool>(cycleRatio <= keystrokeGoal) : std::nullopt);
        bench::tableRow(name + ", insertion alone", bench::format("%.3f ms", median(t.oursHandling)),
                        bench::format("QPlainTextEdit %.3f ms", median(t.plainHandling)), handlingRatios, "",
                        std::nullopt);
    }

    const qsizetype big = qsizetype(5) * 1024 * 1024;
    const Opened closed = openAtTop(script(big, false) + QStringLiteral("*/\n"));
    const bool visibleMet = closed.visibleMs >= 0 && closed.visibleMs <= visibleGoalMs;
    missed = missed || !visibleMet;
    std::printf(
        "\"/*\" at the top of 5 MB, closed on the last line: visible lines coloured after %.1f ms (goal <= %.0f "
        "ms: %s)\n",
        closed.visibleMs, visibleGoalMs, visibleMet ? "met" : "MISSED");
    bench::tableRow("sql_highlight \"/*\" atop 5 MiB: visible lines coloured",
                    bench::format("%.1f ms", closed.visibleMs), "-", {}, bench::format("<= %.0f ms", visibleGoalMs),
                    visibleMet);
    std::printf("  longest event-loop step while the rest is coloured %.1f ms; all coloured after %.1f ms\n",
                closed.longestStep, closed.allMs);
    const Opened open = openAtTop(script(big, false));
    std::printf("\"/*\" at the top of 5 MB, never closed: visible lines right after %.1f ms; longest step %.1f ms; all "
                "done after %.1f ms\n",
                open.visibleMs, open.longestStep, open.allMs);
    return missed ? 1 : 0;
}

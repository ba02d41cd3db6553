// The SQL editor's colouring while typing in large scripts, against a plain QPlainTextEdit
// holding the same text, offscreen in a 900 x 700 window:
//  - a keystroke inside a line in the middle of the script (100 KB, 1 MB, 5 MB), 60 keystrokes
//    each: the median time of the keystroke's handling (the insertion and its colouring), and of
//    the whole cycle with the repaint the event loop runs after it. Goal at 5 MB: the handling at
//    most 5 times the plain editor's. The repaint's extra cost is drawing coloured runs (each is
//    shaped apart), the same whatever the script's size;
//  - "/*" typed at the top of a 5 MB script whose only "*/" is its last line: the time until every
//    visible line shows the colours of a whole-text rebuild (goal: 50 ms), the longest single
//    step of the event loop while the rest is coloured (the GUI's responsiveness), and the time
//    until all is done. The same for a script with no "*/" at all, where the opener colours
//    nothing: shown, without a goal.
// Exits 1 when a goal is missed. Run by hand from a Release build:
//
//   build-bench/bench/sql_highlight
#include "database/SqlTokenMap.h"
#include "database/ui/SqlHighlighter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int keystrokes = 60;
constexpr double keystrokeGoal = 5.0;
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
    double cycle = 0;     // with the event loop's work after it (the repaint)
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Editor {
    explicit Editor(const QString& text, bool coloured) {
        view.resize(900, 700);
        view.setPlainText(text);
        if (coloured) highlighter = std::make_unique<SqlHighlighter>(view.document(), [] { return false; });
        view.show();
        QApplication::processEvents();
        if (highlighter)
            while (highlighter->busy()) QApplication::processEvents();
    }
    QPlainTextEdit view;
    std::unique_ptr<SqlHighlighter> highlighter;
};

Keystroke keystrokeMs(Editor& e, int position) {
    QTextCursor cursor(e.view.document());
    cursor.setPosition(position);
    QElapsedTimer clock;
    clock.start();
    cursor.insertText(QStringLiteral("x"));
    Keystroke k;
    k.handling = double(clock.nsecsElapsed()) / 1e6;
    QApplication::processEvents();
    k.cycle = double(clock.nsecsElapsed()) / 1e6;
    return k;
}

Keystroke typingMedian(qsizetype bytes, bool coloured) {
    Editor e(script(bytes), coloured);
    const QTextBlock middle = e.view.document()->findBlock(int(bytes / 2));
    QTextCursor at(middle);
    at.movePosition(QTextCursor::NextWord);
    at.movePosition(QTextCursor::NextWord);
    e.view.setTextCursor(at);
    e.view.ensureCursorVisible();
    QApplication::processEvents();
    std::vector<double> handling, cycle;
    for (int i = 0; i < keystrokes; ++i) {
        const Keystroke k = keystrokeMs(e, at.position());
        handling.push_back(k.handling);
        cycle.push_back(k.cycle);
    }
    return {median(handling), median(cycle)};
}


// The colours of the lines in view, as drawn.
using Snapshot = std::vector<std::vector<std::pair<int, QColor>>>;
Snapshot visibleColours(QPlainTextEdit& view) {
    Snapshot out;
    const int lines = view.viewport()->height() / std::max(1, view.fontMetrics().lineSpacing()) + 2;
    for (QTextBlock b = view.cursorForPosition(QPoint(0, 0)).block(); b.isValid() && int(out.size()) < lines; b = b.next()) {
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool missed = false;

    std::printf("%-16s %22s %22s %16s\n", "keystroke", "handling ours / plain", "with repaint ours / plain",
                "handling ratio");
    for (const qsizetype bytes : {qsizetype(100) * 1024, qsizetype(1024) * 1024, qsizetype(5) * 1024 * 1024}) {
        const Keystroke ours = typingMedian(bytes, true);
        const Keystroke plain = typingMedian(bytes, false);
        const double ratio = ours.handling / std::max(plain.handling, 1e-6);
        const bool goal = bytes >= qsizetype(5) * 1024 * 1024;
        if (goal && ratio > keystrokeGoal) missed = true;
        std::printf("%-16s %9.3f / %6.3f ms %12.3f / %6.3f ms %10.2f%s\n",
                    QStringLiteral("%1 KB script").arg(bytes / 1024).toUtf8().constData(), ours.handling,
                    plain.handling, ours.cycle, plain.cycle, ratio,
                    goal ? (ratio <= keystrokeGoal ? "  (goal <= 5: met)" : "  (goal <= 5: MISSED)") : "");
    }

    const qsizetype big = qsizetype(5) * 1024 * 1024;
    const Opened closed = openAtTop(script(big, false) + QStringLiteral("*/\n"));
    const bool visibleMet = closed.visibleMs >= 0 && closed.visibleMs <= visibleGoalMs;
    missed = missed || !visibleMet;
    std::printf("\"/*\" at the top of 5 MB, closed on the last line: visible lines coloured after %.1f ms (goal <= %.0f "
                "ms: %s)\n",
                closed.visibleMs, visibleGoalMs, visibleMet ? "met" : "MISSED");
    std::printf("  longest event-loop step while the rest is coloured %.1f ms; all coloured after %.1f ms\n",
                closed.longestStep, closed.allMs);
    const Opened open = openAtTop(script(big, false));
    std::printf("\"/*\" at the top of 5 MB, never closed: visible lines right after %.1f ms; longest step %.1f ms; all "
                "done after %.1f ms\n",
                open.visibleMs, open.longestStep, open.allMs);
    return missed ? 1 : 0;
}

// The SQL editor's colouring while typing in large scripts, against a plain QPlainTextEdit
// holding the same text, offscreen in a 900 x 700 window:
//  - a keystroke inside a line in the middle of the script (100 KB, 1 MB, 5 MB): the median time
//    of the insertion and the event loop's work after it, 60 keystrokes each; goal at 5 MB: at
//    most 5 times the plain editor's;
//  - "/*" typed at the top of the 5 MB script: the time until every visible line shows the
//    colours of a whole-text rebuild (goal: 50 ms), the longest single step of the event loop
//    while the rest is coloured (the GUI's responsiveness), and the time until all is done.
// Exits 1 when a goal is missed. Run by hand from a Release build:
//
//   build-bench/bench/sql_highlight
#include "database/SqlTokenMap.h"
#include "database/ui/SqlHighlighter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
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

// Statements of a working script: line and block comments, literals with doubled quotes,
// keywords, names and numbers.
QString script(qsizetype bytes) {
    QString out;
    out.reserve(bytes + 400);
    for (int n = 0; out.size() < bytes; ++n) {
        out += QStringLiteral("-- order report %1\n").arg(n);
        out += QStringLiteral("SELECT o.id, o.total, c.name FROM orders o JOIN customers c ON c.id = o.customer_id\n"
                              "WHERE o.note = 'it''s %1' AND o.total > 45.5 ORDER BY o.id;\n")
                   .arg(n);
        out += QStringLiteral("/* checked by %1 */\nINSERT INTO log (id, what) VALUES (%1, 'done');\n\n").arg(n);
    }
    return out;
}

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

// Milliseconds for one keystroke: the insertion and the event loop's work after it.
double keystrokeMs(Editor& e, int position) {
    QTextCursor cursor(e.view.document());
    cursor.setPosition(position);
    QElapsedTimer clock;
    clock.start();
    cursor.insertText(QStringLiteral("x"));
    QApplication::processEvents();
    return double(clock.nsecsElapsed()) / 1e6;
}

double typingMedian(qsizetype bytes, bool coloured) {
    Editor e(script(bytes), coloured);
    const QTextBlock middle = e.view.document()->findBlock(int(bytes / 2));
    QTextCursor at(middle);
    at.movePosition(QTextCursor::NextWord);
    at.movePosition(QTextCursor::NextWord);
    e.view.setTextCursor(at);
    e.view.ensureCursorVisible();
    QApplication::processEvents();
    std::vector<double> times;
    for (int i = 0; i < keystrokes; ++i) times.push_back(keystrokeMs(e, at.position()));
    return median(times);
}

// The colours of the lines in view, as drawn.
using Snapshot = std::vector<std::vector<std::pair<int, QColor>>>;
Snapshot visibleColours(QPlainTextEdit& view) {
    Snapshot out;
    const int bottom = view.viewport()->height();
    for (QTextBlock b = view.firstVisibleBlock(); b.isValid(); b = b.next()) {
        if (view.document()->documentLayout()->blockBoundingRect(b).top() - view.verticalScrollBar()->value() > bottom &&
            out.size() > 40)
            break;
        std::vector<std::pair<int, QColor>> line;
        for (int i = 0; i < b.length() - 1; ++i) line.emplace_back(b.position() + i, QColor());
        for (const QTextLayout::FormatRange& r : b.layout()->formats())
            for (int i = r.start; i < r.start + r.length && i < int(line.size()); ++i)
                line[size_t(i)].second = r.format.foreground().color();
        out.push_back(std::move(line));
        if (out.size() > 80) break;
    }
    return out;
}

bool matches(const Snapshot& shot, const QList<SqlTokenMap::Token>& map) {
    for (const auto& line : shot)
        for (const auto& [at, colour] : line)
            if (colour != SqlHighlighter::color(map.at(at), false)) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool missed = false;

    std::printf("%-30s %12s %12s %8s\n", "keystroke inside a line", "coloured", "plain", "ratio");
    for (const qsizetype bytes : {qsizetype(100) * 1024, qsizetype(1024) * 1024, qsizetype(5) * 1024 * 1024}) {
        const double ours = typingMedian(bytes, true);
        const double plain = typingMedian(bytes, false);
        const double ratio = ours / std::max(plain, 1e-6);
        const bool goal = bytes >= qsizetype(5) * 1024 * 1024;
        if (goal && ratio > keystrokeGoal) missed = true;
        std::printf("%-30s %9.3f ms %9.3f ms %8.2f%s\n",
                    QStringLiteral("%1 KB script").arg(bytes / 1024).toUtf8().constData(), ours, plain, ratio,
                    goal ? (ratio <= keystrokeGoal ? "  (goal <= 5: met)" : "  (goal <= 5: MISSED)") : "");
    }

    // "/*" at the top of 5 MB: the visible lines turn grey down to the first "*/".
    Editor e(script(qsizetype(5) * 1024 * 1024), true);
    e.view.moveCursor(QTextCursor::Start);
    QApplication::processEvents();
    QTextCursor top(e.view.document());
    std::vector<std::pair<double, Snapshot>> shots;
    double longestStep = 0;
    QElapsedTimer clock;
    clock.start();
    top.insertText(QStringLiteral("/"));
    top.insertText(QStringLiteral("*"));
    shots.emplace_back(double(clock.nsecsElapsed()) / 1e6, visibleColours(e.view));
    while (e.highlighter->busy()) {
        QElapsedTimer step;
        step.start();
        QApplication::processEvents();
        longestStep = std::max(longestStep, double(step.nsecsElapsed()) / 1e6);
        if (shots.size() < 200) shots.emplace_back(double(clock.nsecsElapsed()) / 1e6, visibleColours(e.view));
    }
    const double allMs = double(clock.nsecsElapsed()) / 1e6;
    const QList<SqlTokenMap::Token> map = SqlTokenMap::build(e.view.document()->toPlainText());
    double visibleMs = -1;
    for (const auto& [at, shot] : shots)
        if (matches(shot, map)) {
            visibleMs = at;
            break;
        }
    if (visibleMs < 0 && matches(visibleColours(e.view), map)) visibleMs = allMs;
    const bool visibleMet = visibleMs >= 0 && visibleMs <= visibleGoalMs;
    missed = missed || !visibleMet;
    std::printf("\"/*\" at the top of 5 MB: visible lines coloured after %.1f ms (goal <= %.0f ms: %s)\n", visibleMs,
                visibleGoalMs, visibleMet ? "met" : "MISSED");
    std::printf("  longest event-loop step while the rest is coloured %.1f ms; all coloured after %.1f ms\n",
                longestStep, allMs);
    return missed ? 1 : 0;
}

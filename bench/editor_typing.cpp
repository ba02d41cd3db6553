// Typing in the code editor view against a plain QPlainTextEdit holding the same text, offscreen,
// each in a 1200 x 800 window: 200 characters typed in the middle of
//  - a C file just under 2 MiB, highlighting on;
//  - the same text repeated to 8 MiB, opened in reduced-feature mode;
//  - an 80 KiB slice of it.
// Ours shows the document with line numbers on and its bridge searching for "int"; the plain editor
// gets the same font, tab stops and wrapping, so both scroll alike. Each keystroke
// is timed from the key event to the end of the paint the event loop runs after it. Prints the
// median and the 99th percentile of both editors and the ratio of the medians. Goals: ours at most
// 3 times the plain editor's median on every input, and the 8 MiB median within 1.5 times the
// 80 KiB one. Exits 1 when a goal is missed. Run by hand from a Release build:
//
//   QT_QPA_PLATFORM=offscreen build-bench/bench/editor_typing
#include "common/OrvelPreferences.h"
#include "documents/DocumentTextLayout.h"
#include "documents/EditorDocument.h"
#include "documents/EditorViewDocumentAdapter.h"
#include "documents/LocalDocumentBackend.h"
#include "editor/EditorPreferences.h"
#include "editor/EditorViewBridge.h"
#include "editor/ui/CodeEditorView.h"
#include "editor/ui/OrvelTextView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int keystrokes = 200;
constexpr double plainRatioGoal = 3.0;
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

struct Figures {
    double median = 0;
    double p99 = 0;
};

Figures figures(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))]};
}

// Types at the caret; each keystroke is timed through the event loop's paint.
Figures type(QPlainTextEdit* view) {
    view->setFocus();
    QApplication::processEvents();
    std::vector<double> times;
    for (int i = 0; i < keystrokes; ++i) {
        const QChar c = QLatin1Char(char('a' + i % 26));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + i % 26, Qt::NoModifier, QString(c));
        QElapsedTimer clock;
        clock.start();
        QApplication::sendEvent(view, &press);
        QApplication::sendEvent(view, &release);
        QApplication::processEvents();
        view->viewport()->repaint();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return figures(times);
}

void toMiddle(QPlainTextEdit* view) {
    QTextCursor cursor(view->document()->findBlock(view->document()->characterCount() / 2));
    cursor.movePosition(QTextCursor::EndOfBlock);
    view->setTextCursor(cursor);
    view->ensureCursorVisible();
    QApplication::processEvents();
}

struct Row {
    const char* name;
    Figures ours, plain;
};

Row measure(const char* name, const QString& path, const QByteArray& bytes) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    file.close();
    auto document = std::make_shared<EditorDocument>(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)));
    QFuture<void> opened = document->open(bytes.size(), true);
    while (!opened.isFinished()) QApplication::processEvents(QEventLoop::AllEvents, 10);
    auto adapter = std::make_shared<EditorViewDocumentAdapter>(document);
    auto bridge = std::make_shared<EditorViewBridge>(document->id(), adapter.get());
    Row row{name, {}, {}};
    // The plain editor shows the text as ours does: same font, tab stops and wrapping.
    QFont font;
    qreal tabStop = 80;
    QPlainTextEdit::LineWrapMode wrap = QPlainTextEdit::WidgetWidth;
    {
        CodeEditorView view(adapter, bridge);
        view.resize(1200, 800);
        view.show();
        QApplication::processEvents();
        bridge->setFindText(QStringLiteral("int"));
        font = view.textView()->font();
        tabStop = view.textView()->tabStopDistance();
        wrap = view.textView()->lineWrapMode();
        toMiddle(view.textView());
        row.ours = type(view.textView());
    }
    {
        QPlainTextEdit plain;
        plain.setPlainText(QString::fromUtf8(bytes));
        plain.setFont(font);
        plain.setTabStopDistance(tabStop);
        plain.setLineWrapMode(wrap);
        plain.resize(1200, 800);
        plain.show();
        QApplication::processEvents();
        toMiddle(&plain);
        row.plain = type(&plain);
    }
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // As start-up does: documents get the editor views' plain-text layout from the start.
    DocumentTextLayout::registerMaker(
        [](QTextDocument* document) -> QAbstractTextDocumentLayout* { return new QPlainTextDocumentLayout(document); });
    QTemporaryDir dir;
    // Read, never written: these are the person's settings.
    const EditorPreferences preferences(OrvelPreferences::shared());
    if (!preferences.showLineNumbers() || !preferences.syntaxHighlighting())
        std::printf("note: line numbers or highlighting are off in the settings; the figures are not the goal's\n");
    const QByteArray c2 = cSource(EditorDocument::reducedModeLimit - 4096);
    QByteArray c8;
    while (c8.size() < EditorDocument::confirmationLimit) c8 += c2;
    c8.truncate(EditorDocument::confirmationLimit);
    const QByteArray c80 = c2.left(80 * 1024);
    std::vector<Row> rows;
    rows.push_back(measure("2 MiB, highlighted", dir.filePath(QStringLiteral("two.c")), c2));
    rows.push_back(measure("8 MiB, reduced", dir.filePath(QStringLiteral("eight.c")), c8));
    rows.push_back(measure("80 KiB", dir.filePath(QStringLiteral("slice.c")), c80));
    bool met = true;
    std::printf("%-20s %12s %12s %12s %12s %8s\n", "input", "ours median", "ours p99", "plain median", "plain p99", "ratio");
    for (const Row& r : rows) {
        const double ratio = r.ours.median / std::max(r.plain.median, 1e-6);
        std::printf("%-20s %9.3f ms %9.3f ms %9.3f ms %9.3f ms %8.2f\n", r.name, r.ours.median, r.ours.p99, r.plain.median,
                    r.plain.p99, ratio);
        if (ratio > plainRatioGoal) met = false;
    }
    const double sizeRatio = rows[1].ours.median / std::max(rows[2].ours.median, 1e-6);
    std::printf("8 MiB median / 80 KiB median: %.2f (goal %.1f)\n", sizeRatio, sizeRatioGoal);
    if (sizeRatio > sizeRatioGoal) met = false;
    std::printf(met ? "goals met\n" : "goal missed\n");
    return met ? 0 : 1;
}

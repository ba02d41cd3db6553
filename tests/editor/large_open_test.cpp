// Opening large files through the real editor pane, offscreen, with the plain-text layout the
// window registers: how late a GUI-thread timer gets between asking to open and the text view's
// first paint, and how much the process grows; and how late it gets while a draft of a large text
// is written. The figures are printed, not asserted: load on the machine would decide a bound.
#include "editor/document/DocumentTextLayout.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorDocumentTesting.h"
#include "editor/document/EditorDraftStore.h"
#include "editor/document/LocalDocumentBackend.h"
#include "editor/LongLinePieces.h"
#include "editor/ui/CodeEditorView.h"
#include "editor/ui/EditorPane.h"
#include "editor/ui/OrvelTextView.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <memory>
#include <ostream>

namespace large_open_test {

// The resident size of this process, from /proc.
qint64 residentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// Counts the paints of text views' viewports, watching the whole application: a view made and
// painted within one turn of the event loop paints before a filter set on it afterwards would see.
class PaintCount : public QObject {
public:
    int paints = 0;
    QPointer<OrvelTextView> painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            if (auto* view = qobject_cast<OrvelTextView*>(watched->parent()); view && view->viewport() == watched) {
                ++paints;
                painted = view;
            }
        return QObject::eventFilter(watched, event);
    }
};

// The plain-text layout, counting on the GUI thread the changes that reach over the whole text
// (a new font, tab stops or wrapping for it), each a pass over every line; and the passes a view
// makes when it lays every line out anew for a width, each ending in an update of everything.
class PassCountingLayout : public QPlainTextDocumentLayout {
public:
    explicit PassCountingLayout(QTextDocument* document) : QPlainTextDocumentLayout(document) {
        connect(this, &QAbstractTextDocumentLayout::update, this, [this](const QRectF& rect) {
            if (rect == QRectF(0., 0., 1000000000., 1000000000.) && this->document()->blockCount() > 1) ++widthPasses;
        });
    }
    static inline int wholeTextPasses = 0;
    static inline int widthPasses = 0;

protected:
    void documentChanged(int from, int removed, int added) override {
        if (QThread::currentThread() == QCoreApplication::instance()->thread() && document()->blockCount() > 1 &&
            from == 0 && added >= document()->characterCount())
            ++wholeTextPasses;
        QPlainTextDocumentLayout::documentChanged(from, removed, added);
    }
};

struct Opened {
    qint64 worstLatenessMs = 0;
    qint64 elapsedMs = 0;
    qint64 grownBytes = 0;
    bool shown = false;
    qsizetype textLength = 0;
};

// Opens the file in a pane shown in a window and waits for the text view's first paint, while a
// 5 ms timer measures how long the GUI thread stays away from its event loop.
// `shown`, when given, is called with the document and its text view once the view has painted.
Opened openThroughPane(const QString& path, qint64 size,
                       const std::function<void(EditorDocument&, OrvelTextView&)>& shown = {}, int width = 900) {
    Opened result;
    const qint64 before = residentBytes();
    auto document = std::make_shared<EditorDocument>(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)));
    QWidget window;
    window.resize(width, 700);
    auto* pane = new EditorPane(document, nullptr, nullptr, nullptr, &window);
    pane->resize(width, 700);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    QElapsedTimer clock;
    qint64 lastTick = 0;
    QTimer ticks;
    ticks.setInterval(5);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        result.worstLatenessMs = std::max(result.worstLatenessMs, now - lastTick);
        lastTick = now;
    });
    PaintCount paints;
    QCoreApplication::instance()->installEventFilter(&paints);
    clock.start();
    ticks.start();
    (void)document->open(size, true);
    while (clock.elapsed() < 240000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (paints.painted) break;
    }
    result.elapsedMs = clock.elapsed();
    // The last stretch up to now counts too.
    result.worstLatenessMs = std::max(result.worstLatenessMs, clock.elapsed() - lastTick);
    ticks.stop();
    QCoreApplication::instance()->removeEventFilter(&paints);
    QPointer<OrvelTextView> watched = paints.painted;
    result.shown = watched && pane->codeEditor() && pane->codeEditor()->textView() == watched;
    result.textLength = document->textLength();
    result.grownBytes = residentBytes() - before;
    if (shown && result.shown) shown(*document, *watched);
    return result;
}

class LargeOpen : public ::testing::Test {
protected:
    void SetUp() override {
        DocumentTextLayout::registerMaker([](QTextDocument* document) -> QAbstractTextDocumentLayout* {
            return new QPlainTextDocumentLayout(document);
        });
    }
    void TearDown() override {
        DocumentTextLayout::registerMaker(nullptr);
        DocumentTextLayout::registerPreparer(nullptr);
    }

    static QString write(const QString& name, const QByteArray& bytes) {
        const QString dir = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/large-open");
        QDir().mkpath(dir);
        const QString path = dir + u'/' + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
};

TEST_F(LargeOpen, SixtyMegabytesOfLinesShowWithoutFreezingTheWindow) {
    // As start-up does: the storage is laid out for the views before its text goes in.
    DocumentTextLayout::registerPreparer(&OrvelTextView::prepareForViews);
    // 60 MB in lines of 100 bytes.
    const QByteArray line =
        QByteArray("int value = 42; /* a line of a large generated C file */ ").leftJustified(99, 'x') + '\n';
    const QByteArray bytes = line.repeated(600000);
    const QString path = write(QStringLiteral("large.c"), bytes);
    const Opened opened = openThroughPane(path, bytes.size());
    std::printf(
        "60 MB open: worst GUI-thread lateness %lld ms, first paint after %lld ms, process grew %.1f x the file\n",
        static_cast<long long>(opened.worstLatenessMs), static_cast<long long>(opened.elapsedMs),
        double(opened.grownBytes) / double(bytes.size()));
    ASSERT_TRUE(opened.shown);
    EXPECT_EQ(opened.textLength, bytes.size());
}

TEST_F(LargeOpen, TheViewTakesItsFontTabsAndWrappingBeforeItShowsTheText) {
    // Each setting given to a view already showing the text made the GUI thread walk every line.
    DocumentTextLayout::registerMaker(
        [](QTextDocument* document) -> QAbstractTextDocumentLayout* { return new PassCountingLayout(document); });
    const QByteArray bytes = QByteArray("int value = 42; // one of many lines\n").repeated(20000);
    const QString path = write(QStringLiteral("many-lines.c"), bytes);
    PassCountingLayout::wholeTextPasses = 0;
    PassCountingLayout::widthPasses = 0;
    const Opened opened = openThroughPane(path, bytes.size());
    ASSERT_TRUE(opened.shown);
    EXPECT_EQ(opened.textLength, bytes.size());
    // The one that showing a text makes.
    EXPECT_LE(PassCountingLayout::wholeTextPasses, 1);
    // The view is given the text before the pane shows it at its size: its lines, which do not
    // wrap, are laid out for a width once, not once more when the view takes its size.
    EXPECT_EQ(PassCountingLayout::widthPasses, 1);
}

TEST_F(LargeOpen, AStoragePreparedForTheViewsIsShownWithoutAPassOverItsLines) {
    // As start-up does: the storage is laid out for the views' width before its text goes in.
    DocumentTextLayout::registerMaker(
        [](QTextDocument* document) -> QAbstractTextDocumentLayout* { return new PassCountingLayout(document); });
    DocumentTextLayout::registerPreparer(&OrvelTextView::prepareForViews);
    const QByteArray bytes = QByteArray("int value = 42; // one of many lines\n").repeated(20000);
    const QString path = write(QStringLiteral("prepared.c"), bytes);
    PassCountingLayout::wholeTextPasses = 0;
    PassCountingLayout::widthPasses = 0;
    const Opened opened = openThroughPane(path, bytes.size());
    DocumentTextLayout::registerPreparer(nullptr);
    ASSERT_TRUE(opened.shown);
    EXPECT_EQ(opened.textLength, bytes.size());
    EXPECT_EQ(PassCountingLayout::wholeTextPasses, 0);
    EXPECT_EQ(PassCountingLayout::widthPasses, 0);
}

// What a view shows of a text: its lines as wrapped, how far it scrolls, where the caret and a
// found word stand, the colours of the first line.
struct Shown {
    int blocks = 0;
    int visualLines = 0;
    int verticalRange = 0;
    int horizontalRange = 0;
    int firstBlock = 0;
    QRect caret;
    int found = -1;
    QList<QTextLayout::FormatRange> colours;
    bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& shown, std::ostream* out) {
    *out << "blocks " << shown.blocks << ", visual lines " << shown.visualLines << ", ranges " << shown.verticalRange
         << "/" << shown.horizontalRange << ", first block " << shown.firstBlock << ", caret " << shown.caret.x() << ","
         << shown.caret.y() << ", found " << shown.found << ", colour runs " << shown.colours.size();
}

TEST_F(LargeOpen, AStoragePreparedForTheViewsShowsWhatOneLaidOutByTheViewShows) {
    struct Case {
        const char* name;
        QByteArray line;
        int width;        // the pane's when shown
        int narrowedTo;   // then, when not 0
        bool wrapsAfter;  // wrapping switched on once shown
    };
    const QByteArray shortLine = "x = 1; /* short */\n";
    const QByteArray longLine = "int value = 42; /* " + QByteArray(160, 'w') + " needle */\n";
    const Case cases[] = {
        {"short lines, wide pane", shortLine, 900, 0, false},
        {"long lines, wide pane", longLine, 900, 0, false},
        {"short lines, narrow pane", shortLine, 420, 0, false},
        {"short lines, narrowed once shown", shortLine, 900, 420, false},
        {"long lines, wrapped once shown", longLine, 900, 0, true},
        {"long lines, narrow pane, wrapped once shown", longLine, 420, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = c.line.repeated(3000);
        const QString path = write(QStringLiteral("shown.c"), bytes);
        const auto open = [&](bool prepared) {
            DocumentTextLayout::registerPreparer(prepared ? &OrvelTextView::prepareForViews : nullptr);
            Shown shown;
            const Opened opened = openThroughPane(
                path, bytes.size(),
                [&](EditorDocument& document, OrvelTextView& view) {
                    if (c.narrowedTo) view.window()->findChild<EditorPane*>()->resize(c.narrowedTo, 700);
                    if (c.wrapsAfter) view.setLineWrapMode(QPlainTextEdit::WidgetWidth);
                    QCoreApplication::processEvents();
                    QTextCursor caret(document.storage());
                    caret.setPosition(int(bytes.size() / 2));
                    view.setTextCursor(caret);
                    view.ensureCursorVisible();
                    QCoreApplication::processEvents();
                    QTextDocument* text = view.document();
                    shown.blocks = text->blockCount();
                    shown.visualLines = text->lineCount();
                    shown.verticalRange = view.verticalScrollBar()->maximum();
                    shown.horizontalRange = view.horizontalScrollBar()->maximum();
                    shown.firstBlock = view.firstBlockInView().blockNumber();
                    shown.caret = view.cursorRect();
                    shown.found = text->find(QStringLiteral("needle"), caret).position();
                    shown.colours = text->firstBlock().layout()->formats();
                },
                c.width);
            EXPECT_TRUE(opened.shown);
            return shown;
        };
        const Shown laidOutByTheView = open(false);
        const Shown prepared = open(true);
        EXPECT_EQ(prepared, laidOutByTheView);
    }
    DocumentTextLayout::registerPreparer(nullptr);
}

TEST_F(LargeOpen, ADraftOfSixtyMegabytesIsWrittenOffTheGUIThread) {
    const QByteArray line =
        QByteArray("a line of a large log file, repeated until it makes sixty megabytes").leftJustified(99, '.') + '\n';
    const QByteArray bytes = line.repeated(600000);
    const QString path = write(QStringLiteral("large.log"), bytes);
    auto document = std::make_shared<EditorDocument>(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)));
    const QFuture<void> opened = document->open(bytes.size(), true);
    QElapsedTimer waiting;
    waiting.start();
    while (!opened.isFinished() && waiting.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(document->loadState(), DocumentLoadState::ready());
    QTextCursor end(document->storage());
    end.movePosition(QTextCursor::End);
    end.insertText(QStringLiteral("x"));
    ASSERT_TRUE(document->draftTask() && document->draftTask()->isPending());

    // From the edit until the store has written the draft: the draft is taken and written while
    // a 5 ms timer keeps running.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 worst = 0;
    QTimer ticks;
    ticks.setInterval(5);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        worst = std::max(worst, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
    });
    ticks.start();
    // The text is copied in steps and then handed to the store: until the store holds it.
    std::optional<EditorDraft> stored;
    while (!stored && clock.elapsed() < 120000) {
        const QFuture<std::optional<EditorDraft>> load = EditorDraftStore::shared().load(document->identity());
        while (!load.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        stored = load.result();
    }
    worst = std::max(worst, clock.elapsed() - lastTick);
    ticks.stop();
    std::printf("60 MB draft: worst GUI-thread lateness %lld ms, written after %lld ms\n",
                static_cast<long long>(worst), static_cast<long long>(clock.elapsed()));

    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->text.size(), bytes.size() + 1);
    EXPECT_TRUE(stored->text.endsWith(QStringLiteral("...\nx")));
    document->discardDraft();
}

TEST_F(LargeOpen, AnEditMadeWhileALargeDraftIsTakenIsInTheDraft) {
    // Ten megabytes, copied into the draft over a few turns of the event loop.
    const QByteArray bytes = QByteArray("a line of a long log, taken into its draft in steps\n").repeated(200000);
    const QString path = write(QStringLiteral("steps.log"), bytes);
    auto document = std::make_shared<EditorDocument>(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)));
    const QFuture<void> opened = document->open(bytes.size(), true);
    QElapsedTimer waiting;
    waiting.start();
    while (!opened.isFinished() && waiting.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(document->loadState(), DocumentLoadState::ready());
    QTextCursor end(document->storage());
    end.movePosition(QTextCursor::End);
    end.insertText(QStringLiteral("x"));
    EditorDocumentTesting::writeDraft(*document);
    // Typed before the window got back to its event loop, while the copy is under way.
    QTextCursor(document->storage()).insertText(QStringLiteral("y"));
    std::optional<EditorDraft> stored;
    while (!stored && waiting.elapsed() < 240000) {
        const QFuture<std::optional<EditorDraft>> load = EditorDraftStore::shared().load(document->identity());
        while (!load.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        stored = load.result();
    }
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->text == u'y' + QString::fromUtf8(bytes) + u'x');
    document->discardDraft();
}

TEST_F(LargeOpen, AnEditBesideThePartOfADraftAlreadyTakenIsInTheDraft) {
    // The copy keeps what it took before an edit's position and takes the rest again: an edit
    // before, at, across and after the point the copy had reached, each made in the pause after
    // the draft's first turn.
    const QByteArray bytes = QByteArray("one line of a long log whose draft is taken in turns\n").repeated(200000);
    const QString path = write(QStringLiteral("turns.log"), bytes);
    auto document = std::make_shared<EditorDocument>(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)));
    const QFuture<void> opened = document->open(bytes.size(), true);
    QElapsedTimer waiting;
    waiting.start();
    while (!opened.isFinished() && waiting.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(document->loadState(), DocumentLoadState::ready());
    QString expected = QString::fromUtf8(bytes);

    struct Edit {
        const char* name;
        bool fromTheStart;  // else from the point the copy had reached
        qsizetype from;
        qsizetype removed;  // from the start: beyond the point reached
        QString inserted;
    };
    const Edit edits[] = {
        {"an insertion in the part taken", false, -40000, 0, QStringLiteral("early")},
        {"an insertion where the copy stands", false, 0, 0, QStringLiteral("here")},
        {"an insertion past it", false, 5000, 0, QStringLiteral("later")},
        {"a removal across it", false, -30, 60, QString()},
        {"a removal past it", false, 700, 300, QString()},
        {"a replacement ending where it stands", false, -12, 12, QStringLiteral("\nnew line\n")},
        {"a removal of all that was taken", true, 0, 0, QString()},
        {"a replacement from the start past it", true, 0, 20, QStringLiteral("top")},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        QTextCursor(document->storage()).insertText(QStringLiteral("+"));
        expected.prepend(u'+');
        EditorDocumentTesting::writeDraft(*document);
        const qsizetype copied = EditorDocumentTesting::draftCopied(*document);
        ASSERT_GT(copied, 40000);
        ASSERT_LT(copied + 6000, document->textLength());
        const qsizetype from = edit.fromTheStart ? 0 : copied + edit.from;
        const qsizetype removed = edit.fromTheStart ? copied + edit.removed : edit.removed;
        QTextCursor at(document->storage());
        at.setPosition(int(from));
        at.setPosition(int(from + removed), QTextCursor::KeepAnchor);
        at.insertText(edit.inserted);
        expected.replace(from, removed, edit.inserted);
        while (EditorDocumentTesting::draftCopied(*document) >= 0 && waiting.elapsed() < 240000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The store's queue is serial: the load comes after the write.
        const QFuture<std::optional<EditorDraft>> load = EditorDraftStore::shared().load(document->identity());
        while (!load.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const std::optional<EditorDraft> stored = load.result();
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->text.size(), expected.size());
        EXPECT_TRUE(stored->text == expected);
    }
    document->discardDraft();
}

TEST_F(LargeOpen, AOneMegabyteLineIsShown) {
    // Minified JSON: one line.
    QByteArray bytes = "[";
    while (bytes.size() < 1000000) bytes += "{\"id\":12345,\"name\":\"item\",\"tags\":[\"a\",\"b\"]},";
    bytes.back() = ']';
    const QString path = write(QStringLiteral("minified.json"), bytes);
    const Opened opened = openThroughPane(path, bytes.size());
    std::printf("1 MB one-line open: worst GUI-thread lateness %lld ms, first paint after %lld ms\n",
                static_cast<long long>(opened.worstLatenessMs), static_cast<long long>(opened.elapsedMs));
    ASSERT_TRUE(opened.shown);
    EXPECT_EQ(opened.textLength, bytes.size());
}

// The longest block of the storage: what a view lays out and shapes whole at a keystroke in it.
qsizetype longestBlock(const QTextDocument* storage) {
    qsizetype longest = 0;
    for (QTextBlock block = storage->begin(); block.isValid(); block = block.next())
        longest = std::max<qsizetype>(longest, block.length());
    return longest;
}

TEST_F(LargeOpen, ALongLineIsLaidOutAPieceAtATime) {
    struct Case {
        const char* name;
        qsizetype bytes;
    };
    // Minified JSON of a megabyte, and a line of sixty, which opens in reduced mode.
    for (const Case& c : {Case{"1 MB", 1000000}, Case{"60 MB", 60000000}}) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = "[";
        bytes.reserve(c.bytes + 64);
        while (bytes.size() < c.bytes) bytes += "{\"id\":12345,\"name\":\"item\",\"tags\":[\"a\",\"b\"]},";
        bytes.back() = ']';
        const QString path = write(QStringLiteral("one-line.json"), bytes);
        qsizetype longest = 0;
        QByteArray typed;
        const Opened opened = openThroughPane(path, bytes.size(), [&](EditorDocument& document, OrvelTextView& view) {
            // A keystroke at the end of the line, which the person reaches with End.
            QTextCursor end(document.storage());
            end.movePosition(QTextCursor::End);
            view.setTextCursor(end);
            QTest::keyClick(&view, 'x');
            longest = longestBlock(document.storage());
            typed = document.text().toUtf8();
        });
        std::printf("%s one-line open: worst GUI-thread lateness %lld ms, first paint after %lld ms\n", c.name,
                    static_cast<long long>(opened.worstLatenessMs), static_cast<long long>(opened.elapsedMs));
        ASSERT_TRUE(opened.shown);
        EXPECT_EQ(opened.textLength, bytes.size());
        EXPECT_LE(longest, LongLinePieces::pieceLength + 1);
        EXPECT_TRUE(typed == bytes + "x");
    }
}

}  // namespace large_open_test

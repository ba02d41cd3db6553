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

namespace large_open_test {

// The resident size of this process, from /proc.
qint64 residentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// Counts the paints of a widget.
class PaintCount : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// The plain-text layout, counting on the GUI thread the changes that reach over the whole text
// (a new font, tab stops or wrapping for it), each a pass over every line; and the passes a view
// makes when it lays every line out anew for a width, each ending in an update of everything.
class PassCountingLayout : public QPlainTextDocumentLayout {
public:
    explicit PassCountingLayout(QTextDocument* document) : QPlainTextDocumentLayout(document) {
        connect(this, &QAbstractTextDocumentLayout::update, this, [](const QRectF& rect) {
            if (rect == QRectF(0., 0., 1000000000., 1000000000.)) ++widthPasses;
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
                       const std::function<void(EditorDocument&, OrvelTextView&)>& shown = {}) {
    Opened result;
    const qint64 before = residentBytes();
    auto document = std::make_shared<EditorDocument>(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)));
    QWidget window;
    window.resize(900, 700);
    auto* pane = new EditorPane(document, nullptr, nullptr, nullptr, &window);
    pane->resize(900, 700);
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
    QPointer<OrvelTextView> watched;
    clock.start();
    ticks.start();
    (void)document->open(size, true);
    while (clock.elapsed() < 240000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        CodeEditorView* editor = pane->codeEditor();
        if (editor && editor->textView() && watched != editor->textView()) {
            watched = editor->textView();
            watched->viewport()->installEventFilter(&paints);
        }
        if (watched && paints.paints > 0) break;
    }
    result.elapsedMs = clock.elapsed();
    // The last stretch up to now counts too.
    result.worstLatenessMs = std::max(result.worstLatenessMs, clock.elapsed() - lastTick);
    ticks.stop();
    result.shown = watched && paints.paints > 0;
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
    void TearDown() override { DocumentTextLayout::registerMaker(nullptr); }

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

// The save conflict comparison over a real document on a local temp file changed on disk after it
// was opened, offscreen with QTest: both sides as plain text, the unreadable source, and the
// sheet's three ways out.
#include "support/ShownTexts.h"
#include "common/MonospaceFont.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/LocalDocumentBackend.h"
#include "editor/EditorViewBridge.h"
#include "editor/ui/CodeEditorView.h"
#include "editor/ui/ConflictComparisonSheet.h"
#include "editor/ui/EditorBanner.h"
#include "editor/ui/EditorPane.h"
#include "widgets/ui/text/EditorMessageView.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace conflict_comparison_test {

// Polls `condition` while turning the Qt event loop, because replies queued to the GUI thread
// arrive only while that loop runs. The condition is tested before the clock, so one that already
// holds returns true without processing a single event. False means the time ran out, which
// callers turn into a failure with ASSERT_TRUE.
template <typename F>
bool conflictEventually(F condition, int ms = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Replaces the whole content of the file. The QFile closes when it goes out of scope, so the bytes
// are out of its buffer once this returns. A failed ASSERT_TRUE leaves only this helper; the
// calling test is marked failed but carries on.
void writeConflictFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The result of open() is not checked: a file that cannot be opened reads as an empty array, which
// then fails the comparison with any non-empty expected content.
QByteArray conflictFileBytes(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// A file on this computer that can name itself as remote, and whose loads and saves can be held
// at a gate until the test opens it.
class ConflictBackend : public LocalDocumentBackend {
public:
    ConflictBackend(QUrl url, bool remote) : LocalDocumentBackend(std::move(url)), remote_(remote) {}
    DocumentIdentity identity() const override {
        DocumentIdentity id = LocalDocumentBackend::identity();
        // Only the reported provider changes. The url and the bytes stay those of the local file,
        // so a remote document needs no server here.
        if (remote_) id.provider = DocumentProvider::sftp;
        return id;
    }
    QFuture<LoadResult> load() const override {
        if (!gate) return LocalDocumentBackend::load();
        // The continuation starts on a pool thread once the gate finishes, and result() blocks
        // that thread, not the GUI thread, until the real load is done. It captures a bare `this`,
        // so the backend has to outlive a held call.
        return gate->future().then(QtFuture::Launch::Async, [this] { return LocalDocumentBackend::load().result(); });
    }
    QFuture<SaveResult> save(const QByteArray& data, const std::optional<DocumentStamp>& expected,
                             const DocumentPayload& payload, bool overwrite) const override {
        if (!gate) return LocalDocumentBackend::save(data, expected, payload, overwrite);
        // Everything is captured by value, since the caller's references may be gone by the time
        // the gate opens.
        return gate->future().then(QtFuture::Launch::Async, [=, this] {
            return LocalDocumentBackend::save(data, expected, payload, overwrite).result();
        });
    }
    // Holds loads and saves requested from now on; calls already passed to the base class are not
    // affected. The gate stays set after openGate(), so later calls still go through it but find
    // it finished and run straight away.
    void closeGate() {
        gate = std::make_shared<QPromise<void>>();
        gate->start();
    }
    // Needs an earlier closeGate(), as `gate` is null until then.
    void openGate() { gate->finish(); }

private:
    bool remote_;
    // Null until the first closeGate(), and while it is null load() and save() go directly to the
    // base class.
    std::shared_ptr<QPromise<void>> gate;
};

// Each test calls open(), then usually showSheet(), and acts on the sheet. Tests that loop over
// cases call TearDown() themselves between rounds, so it has to be repeatable, and open() has to
// rebuild every member it uses.
class ConflictComparisonTest : public ::testing::Test {
protected:
    // Opens `original`, types `typed` at its start, then writes `onDisk` in its place.
    void open(const QByteArray& original, const QString& typed, const QByteArray& onDisk, bool remote = false) {
        // Gives each call of open() its own folder, so that a round in a loop never meets the file
        // left by the one before.
        static std::atomic<int> counter{0};
        const QString dir =
            QString::fromStdString(orveltest::testHome()) + QStringLiteral("/conflict-%1").arg(counter++);
        QDir().mkpath(dir);
        path = dir + QStringLiteral("/notes.txt");
        writeConflictFile(path, original);
        const QUrl url = QUrl::fromLocalFile(path);
        backend = std::make_shared<ConflictBackend>(url, remote);
        document = std::make_shared<EditorDocument>(backend);
        const QFuture<void> loaded = document->open(original.size(), true);
        ASSERT_TRUE(conflictEventually([&] { return loaded.isFinished(); }));
        ASSERT_EQ(document->loadState(), DocumentLoadState::ready());
        bridge = std::make_shared<EditorViewBridge>(document->id(), document.get());
        window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        editor = new CodeEditorView(document, bridge, window.get());
        column->addWidget(editor);
        window->resize(1000, 700);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // A freshly opened view has its cursor at position 0, so the typed text lands in front:
        // "mine " typed into "first\n" gives "mine first\n".
        editor->textView()->setFocus();
        QTest::keyClicks(editor->textView(), typed);
        // With nothing typed the document is still clean, and the test has to make its own edit.
        if (!typed.isEmpty()) {
            ASSERT_TRUE(document->isDirty());
        }
        // This has to come after the load. The document then remembers the original file, and the
        // next save finds a different one, which is what produces the conflict.
        writeConflictFile(path, onDisk);
    }
    void TearDown() override {
        // The sheet goes before the window it was given as parent. Deleting a null pointer does
        // nothing, so this also works for tests that already deleted the sheet and for the second
        // call GoogleTest makes after a loop.
        delete sheet.data();
        window.reset();
    }

    // Saves into the change on disk, then makes the comparison and shows its sheet.
    void showSheet() {
        const QFuture<bool> saved = document->save(false);
        ASSERT_TRUE(conflictEventually([&] { return saved.isFinished(); }));
        ASSERT_EQ(document->saveState().kind, DocumentSaveState::Kind::conflict);
        const QFuture<ConflictComparison> made = makeConflictComparison(document);
        ASSERT_TRUE(conflictEventually([&] { return made.isFinished(); }));
        // result() below needs a result to be there; a future can also finish without one.
        ASSERT_EQ(made.resultCount(), 1);
        sheet = new ConflictComparisonSheet(made.result(), document, window.get());
        // open() returns at once, unlike exec(), so the test can go on to drive the sheet.
        sheet->open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.data()));
    }

    QString path;
    std::shared_ptr<ConflictBackend> backend;
    std::shared_ptr<EditorDocument> document;
    std::shared_ptr<EditorViewBridge> bridge;
    std::unique_ptr<QWidget> window;
    // Owned by `window` through the Qt parent chain, so it is valid only between open() and
    // TearDown().
    CodeEditorView* editor = nullptr;
    // Becomes null by itself when the sheet is deleted, whoever deletes it.
    QPointer<ConflictComparisonSheet> sheet;
};

TEST_F(ConflictComparisonTest, ShowsBothSidesAsPlainText) {
    // A widget that took this as rich text would swallow the tags and keep little more than the
    // "x", so comparing its plain text with the raw bytes tells the two apart.
    const QByteArray hostile = "<b>x</b><img src=\"file:///etc/passwd\">\n";
    open("first\n", QStringLiteral("mine "), hostile);
    showSheet();
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->minimumSize(), QSize(760, 460));
    EXPECT_EQ(sheet->size(), QSize(900, 600));
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("Compare “notes.txt”"));
    EXPECT_TRUE(sheet->comparison().couldRead);
    // Both columns are null when the source could not be read, so this stops the test before the
    // pointers are used.
    ASSERT_TRUE(sheet->mineText() && sheet->theirsText());
    EXPECT_EQ(sheet->mineTitle()->text(), QStringLiteral("Your version (unsaved)"));
    EXPECT_EQ(sheet->theirsTitle()->text(), QStringLiteral("On disk"));
    EXPECT_EQ(sheet->mineText()->toPlainText(), QStringLiteral("mine first\n"));
    // The markup is shown as the characters it is made of.
    EXPECT_EQ(sheet->theirsText()->toPlainText(), QString::fromUtf8(hostile));
    EXPECT_TRUE(sheet->mineText()->isReadOnly());
    EXPECT_TRUE(sheet->theirsText()->isReadOnly());
    EXPECT_EQ(sheet->theirsText()->font().family(), monospaceFont().family());
    EXPECT_EQ(sheet->unreadableNotice(), nullptr);
    // The columns scroll apart.
    EXPECT_NE(sheet->mineText()->verticalScrollBar(), sheet->theirsText()->verticalScrollBar());
}

TEST_F(ConflictComparisonTest, SourceColumnNamesWhereTheOtherVersionLives) {
    open("first\n", QStringLiteral("mine "), "theirs\n", true);
    showSheet();
    EXPECT_EQ(sheet->theirsTitle()->text(), QStringLiteral("On the server"));
}

TEST_F(ConflictComparisonTest, AnEmptySideReadsEmpty) {
    // The first case empties the disk side: "x" typed before "first\n" gives "xfirst\n" against
    // "(empty)". The second types nothing and clears the editor with select all and delete, so the
    // placeholder moves to the other column.
    const struct {
        QString typed;
        QByteArray onDisk;
        bool emptyEditor;
        QString mine, theirs;
    } cases[] = {
        {QStringLiteral("x"), QByteArray(), false, QStringLiteral("xfirst\n"), QStringLiteral("(empty)")},
        {QString(), "theirs\n", true, QStringLiteral("(empty)"), QStringLiteral("theirs\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mine.toStdString());
        open("first\n", c.typed, c.onDisk);
        if (c.emptyEditor) {
            QTest::keyClick(editor->textView(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(editor->textView(), Qt::Key_Delete);
            ASSERT_TRUE(document->text().isEmpty());
        }
        showSheet();
        ASSERT_TRUE(sheet->comparison().couldRead);
        EXPECT_EQ(sheet->mineText()->toPlainText(), c.mine);
        EXPECT_EQ(sheet->theirsText()->toPlainText(), c.theirs);
        TearDown();
    }
}

TEST_F(ConflictComparisonTest, AnUnreadableSourceStillOpensTheSheet) {
    open("first\n", QStringLiteral("mine "), "theirs\n");
    // The steps of showSheet() are repeated here because the source has to vanish between the save
    // that finds the conflict and the comparison that reads it.
    const QFuture<bool> saved = document->save(false);
    ASSERT_TRUE(conflictEventually([&] { return saved.isFinished(); }));
    ASSERT_EQ(document->saveState().kind, DocumentSaveState::Kind::conflict);
    // The source goes away; a folder in its place cannot be read as a file either.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkdir(path));
    const QFuture<ConflictComparison> made = makeConflictComparison(document);
    ASSERT_TRUE(conflictEventually([&] { return made.isFinished(); }));
    sheet = new ConflictComparisonSheet(made.result(), document, window.get());
    sheet->open();
    EXPECT_FALSE(sheet->comparison().couldRead);
    EXPECT_TRUE(sheet->comparison().theirs.isEmpty());
    ASSERT_TRUE(sheet->unreadableNotice());
    EXPECT_EQ(sheet->unreadableNotice()->titleLabel()->text(), QStringLiteral("Couldn't read the other version"));
    EXPECT_EQ(sheet->unreadableNotice()->messageLabel()->text(),
              QStringLiteral("Your edits are safe. Try again when the source is reachable."));
    EXPECT_EQ(sheet->unreadableNotice()->symbolLabel()->pixmap().isNull(), false);
    // The notice takes the place of the text columns, so there is no column to ask for.
    EXPECT_EQ(sheet->mineText(), nullptr);
    for (QPushButton* button : {sheet->keepEditingButton(), sheet->reloadButton(), sheet->overwriteButton()})
        EXPECT_TRUE(button->isVisible() && button->isEnabled()) << button->text().toStdString();
    EXPECT_EQ(sheet->keepEditingButton()->text(), QStringLiteral("Keep Editing"));
    // QPushButton reads a single ampersand as a shortcut mark and needs a literal one doubled, so
    // this label is compared as shown and not as stored.
    EXPECT_EQ(orveltest::shownText(sheet->reloadButton()->text()), QStringLiteral("Discard Mine & Reload"));
    EXPECT_EQ(sheet->overwriteButton()->text(), QStringLiteral("Overwrite With Mine"));
}

TEST_F(ConflictComparisonTest, EscapeDoneAndKeepEditingLeaveTheConflict) {
    for (const char* way : {"Escape", "Done", "Keep Editing"}) {
        SCOPED_TRACE(way);
        open("first\n", QStringLiteral("mine "), "theirs\n");
        showSheet();
        // Has to be connected before the sheet is dismissed; the count then proves that it
        // finished exactly once.
        QSignalSpy finished(sheet.data(), &QDialog::finished);
        if (QByteArray(way) == "Escape")
            QTest::keyClick(sheet->mineText(), Qt::Key_Escape);
        else if (QByteArray(way) == "Done")
            sheet->doneButton()->click();
        else
            sheet->keepEditingButton()->click();
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(finished.count(), 1);
        // All three parts stay as they were: the conflict, the edited text and the file on disk.
        EXPECT_EQ(document->saveState().kind, DocumentSaveState::Kind::conflict);
        EXPECT_EQ(document->text(), QStringLiteral("mine first\n"));
        EXPECT_EQ(conflictFileBytes(path), QByteArray("theirs\n"));
        TearDown();
    }
    // Return answers nothing: an overwrite is never a stray key.
    open("first\n", QStringLiteral("mine "), "theirs\n");
    showSheet();
    // QDialog clicks its default button on Return, so a sheet with one would close here or act on
    // the file.
    QTest::keyClick(sheet->mineText(), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(conflictFileBytes(path), QByteArray("theirs\n"));
}

TEST_F(ConflictComparisonTest, DiscardMineReloadsThenCloses) {
    open("first\n", QStringLiteral("mine "), "theirs\n");
    showSheet();
    // Closed only after showSheet(), whose own save and comparison would otherwise wait at the
    // gate until the time ran out.
    backend->closeGate();
    sheet->reloadButton()->click();
    // Still up until the load has returned.
    QTest::qWait(100);
    // The wait before this turned the event loop, so a sheet that closed too early would have had
    // its chance to do so.
    EXPECT_TRUE(sheet->isVisible());
    backend->openGate();
    ASSERT_TRUE(conflictEventually([&] { return !sheet->isVisible(); }));
    EXPECT_EQ(document->text(), QStringLiteral("theirs\n"));
    EXPECT_FALSE(document->isDirty());
    EXPECT_EQ(document->saveState(), DocumentSaveState::idle());
    EXPECT_EQ(document->loadState(), DocumentLoadState::ready());
}

TEST_F(ConflictComparisonTest, OverwriteWithMineClearsTheConflictAtOnceThenWrites) {
    open("first\n", QStringLiteral("mine "), "theirs\n");
    showSheet();
    // Taken before the click to compare twice: it must be unchanged while the write is held and
    // different once the write is done.
    const std::optional<DocumentStamp> baseline = document->baseline();
    backend->closeGate();
    sheet->overwriteButton()->click();
    // No event is processed between the click and this check, so the state has to change inside
    // the click itself.
    EXPECT_NE(document->saveState().kind, DocumentSaveState::Kind::conflict);
    QTest::qWait(100);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(conflictFileBytes(path), QByteArray("theirs\n"));
    EXPECT_EQ(document->baseline(), baseline);
    backend->openGate();
    ASSERT_TRUE(conflictEventually([&] { return !sheet->isVisible(); }));
    EXPECT_EQ(conflictFileBytes(path), QByteArray("mine first\n"));
    EXPECT_EQ(document->saveState(), DocumentSaveState::idle());
    EXPECT_FALSE(document->isDirty());
    EXPECT_NE(document->baseline(), baseline);
}

// The sheet, or whoever asked for the comparison, closed while the source is still answering:
// the late answer finds nobody to tell and the process goes on.
TEST_F(ConflictComparisonTest, ASheetClosedBeforeTheSourceAnswersIsNotCalledBack) {
    for (const char* way : {"reload", "overwrite", "compare"}) {
        SCOPED_TRACE(way);
        open("first\n", QStringLiteral("mine "), "theirs\n");
        showSheet();
        backend->closeGate();
        if (QByteArray(way) == "reload") {
            sheet->reloadButton()->click();
        } else if (QByteArray(way) == "overwrite") {
            sheet->overwriteButton()->click();
        } else {
            // The pane asking for a comparison goes before the source answers.
            auto* asker = new EditorPane(document, std::make_shared<EditorViewBridge>(document->id()), nullptr);
            // This pane has no parent, so it is a window of its own and the test deletes it by
            // hand.
            asker->show();
            QPushButton* compare = nullptr;
            for (QPushButton* button : asker->banner()->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("Compare…")) compare = button;
            ASSERT_TRUE(compare);
            compare->click();
            // A few turns let work queued by the click begin. Waiting for an answer is not
            // possible here, since the gate is still closed.
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
            delete asker;
        }
        // The order matters: the sheet is gone before the gate opens, so the answer can only come
        // late.
        delete sheet.data();
        backend->openGate();
        // The held call runs on the global pool. Once that is idle the answer has been produced,
        // and the event turns below deliver whatever it queued for the GUI thread, where a call
        // into a deleted widget would show up.
        ASSERT_TRUE(conflictEventually([&] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(sheet.data(), nullptr);
        TearDown();
    }
}

// A 64 MiB source of one line: read off the GUI thread, which keeps turning, and shown in a
// column that scrolls sideways.
TEST_F(ConflictComparisonTest, AHugeOneLineSourceStillOpens) {
    open("first\n", QStringLiteral("mine "), QByteArray());
    const QFuture<bool> saved = document->save(false);
    ASSERT_TRUE(conflictEventually([&] { return saved.isFinished(); }));
    ASSERT_EQ(document->saveState().kind, DocumentSaveState::Kind::conflict);
    // The save above already met an empty file and left the conflict; the large content is put in
    // place only for the comparison to read.
    writeConflictFile(path, QByteArray(int(LocalDocumentBackend::maximumSize), 'a'));

    int ticks = 0;
    QTimer ticker;
    // The ticker fires only while the GUI thread runs its event loop, so a count above zero shows
    // that the loop kept turning during the comparison.
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);
    QElapsedTimer timer;
    timer.start();
    const QFuture<ConflictComparison> made = makeConflictComparison(document);
    // Measured before any waiting, so it covers only the call itself; a read done on the calling
    // thread would be included in it.
    const qint64 returnedAfter = timer.elapsed();
    ASSERT_TRUE(conflictEventually([&] { return made.isFinished(); }, 120000));
    EXPECT_LT(returnedAfter, 100);
    EXPECT_GT(ticks, 0);
    ASSERT_TRUE(made.result().couldRead);
    QElapsedTimer shown;
    shown.start();
    sheet = new ConflictComparisonSheet(made.result(), document, window.get());
    sheet->open();
    QCoreApplication::processEvents();
    // Printed for information only; no limit is checked on this time.
    std::cerr << "huge sheet shown in " << shown.elapsed() << " ms\n";
    // Every character is there, in segments that scroll.
    const QTextDocument* theirs = sheet->theirsText()->document();
    // QTextDocument counts one separator for each block, so taking away the block count leaves the
    // characters of the source.
    EXPECT_EQ(theirs->characterCount() - theirs->blockCount(), LocalDocumentBackend::maximumSize);
    // The source has no line break, so every block comes from cutting the line into pieces of
    // 4096: 67108864 / 4096 = 16384 blocks.
    EXPECT_EQ(theirs->blockCount(), LocalDocumentBackend::maximumSize / 4096);
    EXPECT_GT(sheet->theirsText()->verticalScrollBar()->maximum(), 0);
    EXPECT_GT(sheet->theirsText()->horizontalScrollBar()->maximum(), 0);
    // Going to the very end and processing events makes the column lay out and paint its last
    // segments too.
    sheet->theirsText()->verticalScrollBar()->setValue(sheet->theirsText()->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet->theirsText()->lineWrapMode(), QPlainTextEdit::NoWrap);
}

}  // namespace conflict_comparison_test

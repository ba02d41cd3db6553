// Editing state and saving of an editor document, its recovery drafts and the check for changes
// at its source: scripted backends the test answers, the local backend on real files, the draft
// store in the test's data home and a stepped delay clock.

#include "../library/store_support.h"
#include "RoundTripCorpus.h"
#include "common/prefs/OrvelPreferences.h"
#include "editor/EditorPalette.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorDraftStore.h"
#include "editor/document/LocalDocumentBackend.h"
#include "editor/StoredStandIns.h"
#include "support/SteppedDelayScheduler.h"
#include "telemetry/activity/ActivityEvent.h"
#include "telemetry/analytics/AnalyticsSeam.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextCursor>
#include <QUrl>

#include <deque>
#include <utility>

namespace editor_document_saving_test {

using namespace std::chrono_literals;

// A backend whose loads, saves and stats the test answers (at once when an answer is set).
class ScriptedBackend : public DocumentBackend {
public:
    // Writable and compared by modification date unless a test says otherwise. A test that needs
    // another source changes capabilities_ before the document loads from it.
    explicit ScriptedBackend(QString path, DocumentProvider provider = DocumentProvider::local) {
        m_identity.provider = provider;
        m_identity.path = std::move(path);
        capabilities_.canWrite = true;
        capabilities_.conflictDetection = DocumentConflictDetection::modificationDate;
    }
    DocumentIdentity identity() const override { return m_identity; }
    DocumentCapabilities capabilities() const override { return capabilities_; }
    QFuture<LoadResult> load() const override { return pendingOf(loads, loadAnswer); }
    QFuture<StatResult> stat() const override { return pendingOf(stats, statAnswer); }
    // The arguments are recorded before the future is handed out, so a test can look at what was
    // sent while the save is still pending. The payload is not recorded.
    QFuture<SaveResult> save(const QByteArray& data, const std::optional<DocumentStamp>& expected,
                             const DocumentPayload&, bool overwrite) const override {
        saved.push_back({data, expected, overwrite});
        return pendingOf(saves, saveAnswer);
    }
    std::optional<qint64> saveProgress() const override { return progress; }

    // Resolves the oldest pending request. The queue must not be empty, as front() on an empty
    // deque is undefined. The promise leaves the queue before it finishes, because a continuation
    // attached to the future can run inside finish() and may ask the backend again; the local
    // shared pointer keeps the promise alive until then.
    template <typename R>
    static void answer(std::deque<std::shared_ptr<QPromise<R>>>& pending, const R& result) {
        auto promise = pending.front();
        pending.pop_front();
        promise->addResult(result);
        promise->finish();
    }

    // One save as the document asked for it. The tests read from it which stamp the document
    // expected at the source and whether it meant to overwrite.
    struct Saved {
        QByteArray data;
        std::optional<DocumentStamp> expected;
        bool overwrite;
    };
    DocumentCapabilities capabilities_;
    // Requests wait here, oldest first, until answer() takes them. The queues and counters are
    // mutable because the backend interface declares load, stat and save const.
    mutable std::deque<std::shared_ptr<QPromise<LoadResult>>> loads;
    mutable std::deque<std::shared_ptr<QPromise<StatResult>>> stats;
    mutable std::deque<std::shared_ptr<QPromise<SaveResult>>> saves;
    mutable std::vector<Saved> saved;
    mutable int statCalls = 0;
    // While an answer is set, requests of that kind finish at once with it; after reset() they
    // stay pending. It is not used up by a request, so it serves each later one too.
    std::optional<LoadResult> loadAnswer;
    std::optional<StatResult> statAnswer;
    std::optional<SaveResult> saveAnswer;
    // An empty value means the backend has no progress to report, which is different from zero
    // bytes sent.
    std::optional<qint64> progress;

private:
    // Shared by load, stat and save. The request is queued even when its answer is ready, so both
    // ways go through answer() and the queue ends up empty again in the ready case.
    template <typename R>
    QFuture<R> pendingOf(std::deque<std::shared_ptr<QPromise<R>>>& pending, const std::optional<R>& ready) const {
        // Decided at compile time: the load and save instantiations contain no counting at all.
        if constexpr (std::is_same_v<R, StatResult>) ++statCalls;
        auto promise = std::make_shared<QPromise<R>>();
        promise->start();
        pending.push_back(promise);
        // Taken from the promise before it may be answered. Future and promise share their state,
        // so the future stays valid after the promise is gone, and with a ready answer the caller
        // receives a future that is already finished.
        QFuture<R> future = promise->future();
        if (ready) answer(pending, *ready);
        return future;
    }

    DocumentIdentity m_identity;
};

struct SentEvent {
    QString name;
    AnalyticsParameters parameters;
};

// Reports itself active and keeps the events in the order they were sent. Tests that count events
// rely on opened() emptying the list after the load.
class RecordingSeam : public AnalyticsSeam {
public:
    bool isActive() const override { return true; }
    void send(const QString& name, const AnalyticsParameters& parameters) override {
        sent.push_back({name, parameters});
    }
    std::vector<SentEvent> sent;
};

// What a source hands back for these bytes. The stamp has a fixed date and a size taken from the
// data, so two calls with the same bytes give equal stamps, and a test can rebuild a document's
// baseline by calling this again.
LoadedDocument loaded(const QByteArray& data) {
    LoadedDocument doc;
    doc.data = data;
    doc.stamp.size = data.size();
    doc.stamp.modified = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    doc.payload = DocumentPayload::posix(0644);
    return doc;
}

// What a finished save hands back. Date and mode differ from those of loaded() (0600 against
// 0644), so a value seen after a save can be told from one left over from the load. The size is
// the caller's to give and is not checked against the bytes saved.
SaveReceipt receipt(qint64 size, QStringList warnings = {}) {
    SaveReceipt r;
    r.stamp.size = size;
    r.stamp.modified = QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6), Qt::UTC);
    r.payload = DocumentPayload::posix(0600);
    r.warnings = std::move(warnings);
    return r;
}

DocumentError failure(DocumentError::Kind kind, const QString& message) {
    DocumentError error;
    error.kind = kind;
    error.message = message;
    return error;
}

// Runs the event loop until the future finishes, since results worked out on another thread reach
// the document through it. The limit is 30 seconds of real time. The stepped clock is not moved
// here, so a delayed task does not come due through waiting; a test has to advance the clock
// itself.
template <typename T>
bool settle(const QFuture<T>& future) {
    QElapsedTimer timer;
    timer.start();
    while (!future.isFinished() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return future.isFinished();
}

// A cancelled future is finished but may hold no result, and asking it for one is not allowed. The
// count is checked first and a default value returned instead: false for a bool, no value for an
// optional.
template <typename T>
T resultOf(const QFuture<T>& future) {
    EXPECT_TRUE(settle(future));
    return future.isFinished() && future.resultCount() ? future.result() : T{};
}

// A void future has no result to return, so this overload just waits. Being no template, it is
// preferred over the one above for QFuture<void>.
void resultOf(const QFuture<void>& future) { EXPECT_TRUE(settle(future)); }

// Edits straight on the storage, as no view makes them: the document handles each change itself.
void type(EditorDocument& doc, const QString& text) {
    QTextCursor cursor(doc.storage());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
}

// Takes back the last character of the text, which undoes one character added by type(). To the
// document it is a further edit, not an undo.
void backspace(EditorDocument& doc) {
    QTextCursor cursor(doc.storage());
    cursor.movePosition(QTextCursor::End);
    cursor.deletePreviousChar();
}

// Whether the character at `position` is painted in the comment colour.
bool inCommentColour(const QTextDocument* storage, int position) {
    // Format ranges of a layout count from the start of their block, so the document position is
    // made relative first. The first range that covers the character and sets a foreground
    // decides; a character without such a range counts as not coloured.
    const QTextBlock block = storage->findBlock(position);
    const int at = position - block.position();
    const QColor comment = EditorPalette::color(EditorPalette::Colour::comment, EditorPalette::currentAppearance());
    for (const QTextLayout::FormatRange& range : block.layout()->formats())
        if (at >= range.start && at < range.start + range.length &&
            range.format.hasProperty(QTextFormat::ForegroundBrush))
            return range.format.foreground().color() == comment;
    return false;
}

// A file that cannot be opened gives a marker text rather than empty bytes, so a comparison with
// an expected empty file still fails and the failure shows why.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The ASSERT macros return from the function they stand in and so need a void one. A failure here
// ends this helper and is recorded; the calling test goes on.
void writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(data), data.size());
}

// Gives each test empty preferences, a recording analytics seam, a clock that moves when told and
// a store of its own for activity rows. Documents made in a test body are destroyed before
// TearDown() runs, so they still find all of these in place.
class EditorDocumentSavingTest : public ::testing::Test {
protected:
    // Preferences are cleared here as well as at the end, so values left behind by a run that was
    // cut short cannot reach the first test. Seam, clock and container have to be in place before
    // a test creates a document.
    void SetUp() override {
        clearPrefs();
        AnalyticsSeam::install(seam);
        clock = orveltest::SteppedDelayScheduler::install();
        container = storetest::open();
        ActivityEvent::setSharedContainer(container.get());
    }
    void TearDown() override {
        // The shared pointer to the container is withdrawn before the member that owns it is
        // destroyed; code that logs an activity later would otherwise reach a dead container.
        ActivityEvent::setSharedContainer(nullptr);
        DelayScheduler::install(nullptr);
        AnalyticsSeam::install(std::make_shared<AnalyticsSeam>());
        clearPrefs();
    }
    // The keys that tests in this file set. A test that sets another preference has to add its key
    // here, or the value carries over into the tests after it.
    static void clearPrefs() {
        for (const char* key :
             {"editorDefaultEncoding", "editorTrimTrailingWhitespaceOnSave", "editorEnsureFinalNewlineOnSave",
              "editorKeepRecoveryDrafts", "editorSyntaxHighlighting"})
            prefs().defaults().remove(QString::fromLatin1(key));
    }
    static OrvelPreferences& prefs() { return OrvelPreferences::shared(); }

    // A document over a scripted backend, opened with the text.
    std::unique_ptr<EditorDocument> opened(const std::shared_ptr<ScriptedBackend>& backend, const QByteArray& text) {
        // The answer is set before the document asks, so the load needs no further scripting.
        backend->loadAnswer = loaded(text);
        auto doc = std::make_unique<EditorDocument>(backend);
        EXPECT_TRUE(settle(doc->open(-1, false)));
        // From here a reload stays pending until the test sets an answer or calls answer(). The
        // events sent while opening are dropped as well, so a test counts just what its own
        // actions send.
        backend->loadAnswer.reset();
        seam->sent.clear();
        return doc;
    }

    // Reads the rows through the main context, with no filter and no sorting. Tests that look at a
    // row therefore first check that there is exactly one.
    QList<ActivityEvent*> activity() const { return container->mainContext()->fetch<ActivityEvent>(); }

    // The stored draft of the identity, read after every store job asked for before it.
    static std::optional<EditorDraft> storedDraft(const DocumentIdentity& identity) {
        return resultOf(EditorDraftStore::shared().load(identity));
    }

    // Created with the fixture and shared with the installed seam, so the test can read the events
    // the documents send through it.
    std::shared_ptr<RecordingSeam> seam = std::make_shared<RecordingSeam>();
    std::shared_ptr<orveltest::SteppedDelayScheduler> clock;
    std::unique_ptr<ModelContainer> container;
};

TEST_F(EditorDocumentSavingTest, TheDirtyCheckComparesWithTheSavedText) {
    auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/w/a.txt"));
    auto doc = opened(backend, "abc\n");

    // A character typed and deleted again is clean 0.35 s after the last edit, not before.
    type(*doc, QStringLiteral("x"));
    clock->advance(200ms);
    backspace(*doc);
    // The second edit at 200 ms starts the wait anew. At 549 ms the document is still dirty, and
    // at 550 ms, which is 200 + 350, the check runs. Had the first edit's check survived, it would
    // have run at 350 ms.
    clock->advance(349ms);
    EXPECT_TRUE(doc->isDirty());
    clock->advance(1ms);
    EXPECT_FALSE(doc->isDirty());

    // A different character of the same length stays dirty.
    doc->storage()->setPlainText(QStringLiteral("abd\n"));
    // Both texts have four characters, so comparing lengths is not enough to find the difference.
    // One second is well past the 350 ms of the check.
    clock->advance(1s);
    EXPECT_TRUE(doc->isDirty());

    // A no-break space is no space: the texts differ.
    doc->storage()->setPlainText(QStringLiteral("ab\u00a0\n"));
    clock->advance(1s);
    EXPECT_TRUE(doc->isDirty());
    // Qt's toPlainText() turns a no-break space into a plain one. A text() built on it would fail
    // here, and a save would quietly change the user's characters.
    EXPECT_EQ(doc->text(), QStringLiteral("ab\u00a0\n"));

    // Encoding and line ending: another value marks dirty, the same does nothing.
    auto clean = opened(backend, "abc\n");
    // Counts the signals rather than the final state, so a flag that went dirty and back again
    // would also be noticed.
    QList<int> dirtyChanges;
    QObject::connect(clean.get(), &EditorDocument::isDirtyChanged, [&] { dirtyChanges.append(1); });
    clean->changeEncoding(TextEncoding::utf8);
    clean->changeLineEnding(LineEndingStyle::lf);
    EXPECT_FALSE(clean->isDirty());
    EXPECT_TRUE(dirtyChanges.isEmpty());
    clean->changeEncoding(TextEncoding::utf16LE);
    EXPECT_TRUE(clean->isDirty());
    EXPECT_EQ(clean->encoding(), TextEncoding::utf16LE);
    // CRLF twice and LF once. Choosing a line ending settles on one style for the whole text,
    // which is why the mixed mark has to go, even though no character of the edited text changes.
    auto mixed = opened(backend, "a\r\nb\nc\r\n");
    ASSERT_TRUE(mixed->hadMixedLineEndings());
    mixed->changeLineEnding(LineEndingStyle::cr);
    EXPECT_TRUE(mixed->isDirty());
    EXPECT_EQ(mixed->lineEnding(), LineEndingStyle::cr);
    EXPECT_FALSE(mixed->hadMixedLineEndings());
}

TEST_F(EditorDocumentSavingTest, EveryChangeIsHandledByTheDocumentItselfInOneOrder) {
    prefs().setBool(true, QStringLiteral("editorSyntaxHighlighting"));
    prefs().setBool(true, QStringLiteral("editorKeepRecoveryDrafts"));
    auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/w/order.c"));
    // The .c path makes the document choose the C highlighter. The colour checks below need it, as
    // they look for an open comment reaching into the next line.
    auto doc = opened(backend, "int a;\nint b;\n");
    ASSERT_EQ(doc->language(), SyntaxLanguage::c);
    const int secondLine = 8;  // "int b;" moves by what is typed before it
    QStringList steps;
    bool colouredWhenTold = false;
    QObject::connect(doc.get(), &EditorDocument::isDirtyChanged, [&] { steps << QStringLiteral("dirty"); });
    QObject::connect(doc.get(), &EditorDocument::dirtyCheckTaskChanged, [&] { steps << QStringLiteral("check"); });
    QObject::connect(doc.get(), &EditorDocument::draftTaskChanged, [&] { steps << QStringLiteral("draft"); });
    // The colour is read inside the handler, not after the edit. That proves the highlighting was
    // complete when listeners were told; a later look would also pass if it had come afterwards.
    QObject::connect(doc.get(), &EditorDocument::edited, [&](TextRange, qsizetype) {
        steps << QStringLiteral("edited");
        colouredWhenTold = inCommentColour(doc->storage(), secondLine + 2);
    });
    // Hands over the steps logged so far and empties the log, so each comparison covers the
    // actions since the last call.
    const auto take = [&] { return std::exchange(steps, {}); };

    // Typing with no view: dirty, the dirty check, the draft, then the edit's colours, which
    // reach the next line, before anyone is told.
    QTextCursor(doc->storage()).insertText(QStringLiteral("/*"));
    EXPECT_EQ(take(), (QStringList{"dirty", "check", "draft", "edited"}));
    EXPECT_TRUE(colouredWhenTold);

    // Undo is a change like any other; back to the saved text, clean after the check.
    doc->storage()->undo();
    // No "dirty" step: the document was dirty already, and the signal marks a change of the flag,
    // not each edit. Going back to clean is left to the delayed check.
    EXPECT_EQ(take(), (QStringList{"check", "draft", "edited"}));
    EXPECT_FALSE(inCommentColour(doc->storage(), secondLine));
    clock->advance(350ms);
    EXPECT_FALSE(doc->isDirty());
    take();

    // An edit that is not typing: every range in one undo step, handled as one change.
    EXPECT_TRUE(doc->replaceRanges({{7, 3}, {0, 3}}, QStringLiteral("long")));
    // Both ranges count in the text before the edit, where 7 is the start of the second line. They
    // are listed from the back, so the longer word put in at 0 does not move the place of the
    // other.
    EXPECT_EQ(doc->text(), QStringLiteral("long a;\nlong b;\n"));
    EXPECT_EQ(take(), (QStringList{"dirty", "check", "draft", "edited"}));
    doc->storage()->undo();
    EXPECT_EQ(doc->text(), QStringLiteral("int a;\nint b;\n"));
    doc->storage()->redo();
    EXPECT_EQ(doc->text(), QStringLiteral("long a;\nlong b;\n"));
    // Undo and redo each bring the three steps. "dirty" is missing because the clock was not moved
    // in between: the check never ran, so the flag stayed set although the undo had restored the
    // saved text.
    EXPECT_EQ(take(), (QStringList{"check", "draft", "edited", "check", "draft", "edited"}));
    // Ranges outside the text change nothing and tell nobody.
    EXPECT_FALSE(doc->replaceRanges({{40, 1}, {-1, 2}, {3, -1}}, QStringLiteral("x")));
    // The text has 16 characters, so 40 lies past its end; the other two ranges have a negative
    // start and a negative length. With no usable range left, neither the dirty check nor a draft
    // is set off.
    EXPECT_TRUE(take().isEmpty());

    // A recovered draft merged in is one step too, and its draft is kept by the document alone.
    doc->applyRecoveredDraft(QStringLiteral("/* kept */\n"), std::nullopt);
    EXPECT_TRUE(inCommentColour(doc->storage(), 3));
    EXPECT_TRUE(doc->draftTask() && doc->draftTask()->isPending());
    clock->advance(2s);
    // A missing draft is replaced by an empty one, so the comparison fails with a message instead
    // of reading an optional that holds nothing.
    EXPECT_EQ(storedDraft(doc->identity()).value_or(EditorDraft{}).text, QStringLiteral("/* kept */\n"));
    doc->storage()->undo();
    EXPECT_EQ(doc->text(), QStringLiteral("long a;\nlong b;\n"));

    // A reload puts in the source's text and tells once it is in: no edit handled, clean after.
    take();
    backend->loadAnswer = loaded("int c; /*\n*/\n");
    EXPECT_TRUE(settle(doc->load()));
    // Listeners are told of the new text before the flag falls back to clean. No "check" or
    // "draft" step shows up, since text from the source is not an edit to be compared or kept for
    // recovery.
    EXPECT_EQ(take(), (QStringList{"edited", "dirty"}));
    EXPECT_FALSE(doc->isDirty());
    EXPECT_EQ(doc->text(), QStringLiteral("int c; /*\n*/\n"));
}

TEST_F(EditorDocumentSavingTest, ATextShownByNoViewComesInAStorageMadeForIt) {
    auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/w/made.txt"));
    auto doc = opened(backend, "one\ntwo \xE2\x80\xA9 three\nfour\n");
    QTextDocument* first = doc->storage();
    // The storage belongs to the document and lives on its thread. Qt requires a parent and its
    // children to share a thread, so a storage built elsewhere has to be moved before it is given
    // its parent.
    EXPECT_EQ(first->parent(), doc.get());
    EXPECT_EQ(first->thread(), doc->thread());
    EXPECT_EQ(doc->text(), QStringLiteral("one\ntwo \u2029 three\nfour\n"));
    // Three line feeds give four blocks, the last one empty. The U+2029 inside the second line
    // must not open a block, or there would be five. lineCount() leaves out the empty block after
    // the final line feed and says three.
    EXPECT_EQ(first->blockCount(), 4);
    EXPECT_EQ(doc->lineCount(), 3);
    // Loading must not be something the user can undo, or the first undo would empty the document.
    EXPECT_FALSE(first->isUndoAvailable());
    EXPECT_FALSE(first->isModified());
    EXPECT_EQ(doc->highlighter().document(), first);
    // Its changes are the document's.
    QTextCursor(first).insertText(QStringLiteral("x"));
    EXPECT_TRUE(doc->isDirty());

    // A reload while no view shows it: another storage made for the new text.
    backend->loadAnswer = loaded("five\n");
    resultOf(doc->load());
    // The pointer taken at the start is not used any more, because a reload may replace the
    // storage. Whoever needs it after a load has to ask storage() again.
    EXPECT_EQ(doc->text(), QStringLiteral("five\n"));
    EXPECT_FALSE(doc->isDirty());
    EXPECT_FALSE(doc->storage()->isUndoAvailable());
    // The highlighter has to follow to the new storage; bound to the old one it would leave the
    // new text uncoloured.
    EXPECT_EQ(doc->highlighter().document(), doc->storage());
    // While a view shows it, the text goes into the storage shown.
    QTextDocument* shown = doc->storage();
    // From here until returnStorage() the document must keep this very QTextDocument, since a view
    // is attached to it. The two calls come in pairs, and the storage is given back before the
    // document goes.
    doc->lendStorage();
    backend->loadAnswer = loaded("six\n");
    resultOf(doc->load());
    EXPECT_EQ(doc->storage(), shown);
    EXPECT_EQ(doc->text(), QStringLiteral("six\n"));
    doc->returnStorage();
}

TEST_F(EditorDocumentSavingTest, ALargeTextGoesIntoTheStorageAViewTookWhileItWasBuilt) {
    auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/w/large.txt"));
    auto doc = opened(backend, "small\n");
    // Past the reduced-mode limit, with a character the storage holds as a stand-in.
    const QByteArray large = QByteArray("a line \xE2\x80\xA9 of a large text\n").repeated(150000);
    // The text is 27 bytes a line, 4,050,000 in all. The answer is given by hand, as opened() has
    // cleared the ready one, and that leaves room for a view to arrive in the middle of the load.
    const QFuture<void> reload = doc->load();
    ScriptedBackend::answer(backend->loads, DocumentBackend::LoadResult(loaded(large)));
    // The answer is taken and its storage built off the GUI thread; a view comes meanwhile.
    QElapsedTimer waiting;
    // byteSize() takes the new value as soon as the answer is accepted, before the text is in.
    // Waiting for it catches the time in which the new storage is still being built.
    waiting.start();
    while (doc->byteSize() != large.size() && waiting.elapsed() < 30000) QCoreApplication::processEvents();
    // Asked for before the reload is settled, and then lent, so this is the storage that must
    // still be in use at the end, now with the large text in it.
    QTextDocument* shown = doc->storage();
    doc->lendStorage();
    resultOf(reload);
    EXPECT_EQ(doc->storage(), shown);
    // Lengths count UTF-16 units, not bytes: U+2029 takes three bytes but one unit, so a line has
    // 25 units and the text 3,750,000.
    EXPECT_EQ(doc->textLength(), QString::fromUtf8(large).size());
    // Compared inside EXPECT_TRUE so that a failure does not print two texts of several million
    // characters.
    EXPECT_TRUE(doc->text() == QString::fromUtf8(large));
    doc->returnStorage();
}

TEST_F(EditorDocumentSavingTest, ASaveSupersedesTheDirtyCheckOfTheTypingBeforeIt) {
    auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/w/quick.txt"));
    auto doc = opened(backend, "abc\n");

    // One character and Ctrl+S at once: the check armed by the typing would compare with the
    // text saved before, after the save has ended.
    type(*doc, QStringLiteral("x"));
    backend->saveAnswer = receipt(5);
    ASSERT_TRUE(resultOf(doc->save(false)));
    EXPECT_FALSE(doc->isDirty());
    // Well past the 350 ms of the check armed by the "x". Had it stayed alive with the earlier
    // saved text, it would have compared "abc\nx" with "abc\n" and marked the saved document
    // dirty.
    clock->advance(1s);
    EXPECT_FALSE(doc->isDirty());
    EXPECT_EQ(backend->saved.back().data, QByteArray("abc\nx"));

    // Typed while the save runs: dirty, and clean again once the text is back to what was written.
    type(*doc, QStringLiteral("y"));
    backend->saveAnswer.reset();
    // The content is fixed when the save starts: "abc\nxy" is on its way, and the "z" typed next
    // is not part of it. The receipt's size of 6 is that of the text without the "z".
    const QFuture<bool> slow = doc->save(false);
    type(*doc, QStringLiteral("z"));
    ScriptedBackend::answer(backend->saves, DocumentBackend::SaveResult(receipt(6)));
    ASSERT_TRUE(resultOf(slow));
    // The save succeeded, yet the text is now "abc\nxyz" while "abc\nxy" was written. A document
    // that simply became clean after a successful save would lose the "z" on closing.
    EXPECT_TRUE(doc->isDirty());
    clock->advance(1s);
    EXPECT_TRUE(doc->isDirty());
    backspace(*doc);
    clock->advance(1s);
    EXPECT_FALSE(doc->isDirty());
    EXPECT_EQ(doc->text(), QStringLiteral("abc\nxy"));
}

TEST_F(EditorDocumentSavingTest, OverTwoMebibytesAnEditAndItsUndoStayDirty) {
    auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/w/big.log"));
    // One byte past the limit. At that size no saved text is kept in memory, so there is nothing
    // to compare with, and an edit leaves the document dirty even when it is undone. No check is
    // armed for it either.
    auto doc = opened(backend, QByteArray(EditorDocument::reducedModeLimit + 1, 'a'));
    ASSERT_FALSE(doc->savedText());
    type(*doc, QStringLiteral("b"));
    doc->storage()->undo();
    clock->advance(5s);
    EXPECT_TRUE(doc->isDirty());
    EXPECT_FALSE(doc->dirtyCheckTask());
}

TEST_F(EditorDocumentSavingTest, SaveIsRefusedWhereItCannotRun) {
    using K = DocumentLoadState::Kind;
    // Offered under the name notes.txt, so the image state has to come from the bytes and not from
    // the path.
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452") + QByteArray(64, '\0');
    struct Case {
        const char* name;
        // Brings a document that was ready into the state under test. The answer is set inside the
        // cases that need one; the loading case sets none, and so its load stays open.
        std::function<void(ScriptedBackend&, EditorDocument&)> reach;
        K state;
    };
    const std::vector<Case> cases = {
        {"loading", [](ScriptedBackend&, EditorDocument& d) { (void)d.load(); }, K::loading},
        {"notEditable",
         [](ScriptedBackend& b, EditorDocument& d) {
             b.loadAnswer = loaded(QByteArray("a\0b\0c\0\0\0\0", 10).repeated(20));
             settle(d.load());
         },
         K::notEditable},
        {"image",
         [png](ScriptedBackend& b, EditorDocument& d) {
             b.loadAnswer = loaded(png);
             settle(d.load());
         },
         K::image},
        {"needsConfirmation", [](ScriptedBackend&, EditorDocument& d) { settle(d.open(9000000, false)); },
         K::needsConfirmation},
        {"unavailable",
         [](ScriptedBackend& b, EditorDocument& d) {
             b.loadAnswer = failure(DocumentError::Kind::notFound, QStringLiteral("gone"));
             settle(d.load());
         },
         K::unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/w/notes.txt"));
        auto doc = opened(backend, "text\n");
        // A failure from before the attempt. It must still be there afterwards: a refused save
        // neither clears it nor puts an error of its own in its place.
        doc->setSaveState(DocumentSaveState::failed(failure(DocumentError::Kind::server, QStringLiteral("earlier"))));
        c.reach(*backend, *doc);
        ASSERT_EQ(doc->loadState().kind, c.state);
        EXPECT_FALSE(resultOf(doc->save(false)));
        EXPECT_EQ(doc->saveState(),
                  DocumentSaveState::failed(failure(DocumentError::Kind::server, QStringLiteral("earlier"))));
        EXPECT_TRUE(backend->saved.empty());
        // Ends the load that the loading case left open, and then lets the document take the
        // answer while it still exists.
        while (!backend->loads.empty())
            ScriptedBackend::answer(backend->loads, DocumentBackend::LoadResult(loaded("text\n")));
        QCoreApplication::processEvents();
    }

    // A source that cannot be written fails at once, without asking the backend.
    auto readOnly = std::make_shared<ScriptedBackend>(QStringLiteral("/w/notes.txt"), DocumentProvider::sftp);
    readOnly->capabilities_.canWrite = false;
    auto doc = opened(readOnly, "text\n");
    // Unlike the refusals above, this one is reported: the save state carries the error and a
    // single failure event goes out, although the backend was not asked to save.
    EXPECT_FALSE(resultOf(doc->save(false)));
    EXPECT_EQ(doc->saveState(),
              DocumentSaveState::failed(failure(DocumentError::Kind::readOnly,
                                                QStringLiteral("\u201Cnotes.txt\u201D can't be written here."))));
    // Checked on its own because the comparison of save states above does not look at the hint.
    EXPECT_FALSE(doc->saveState().error->hint);
    EXPECT_TRUE(readOnly->saved.empty());
    ASSERT_EQ(seam->sent.size(), 1u);
    EXPECT_EQ(seam->sent[0].name, QStringLiteral("FeatureFailed"));
    EXPECT_EQ(seam->sent[0].parameters.value(QStringLiteral("Feature")), QStringLiteral("file-save"));
    EXPECT_EQ(seam->sent[0].parameters.value(QStringLiteral("Provider")), QStringLiteral("sftp"));
    EXPECT_EQ(seam->sent[0].parameters.value(QStringLiteral("ErrorClass")), QStringLiteral("read-only"));

    // A second save while one runs is refused and leaves the first alone.
    auto slow = std::make_shared<ScriptedBackend>(QStringLiteral("/w/slow.txt"));
    auto running = opened(slow, "text\n");
    // No answer is set, so this save stays open while the second one is tried. The second must not
    // reach the backend, nor change the state the first has set.
    const QFuture<bool> first = running->save(false);
    EXPECT_EQ(running->saveState(), DocumentSaveState::saving());
    EXPECT_FALSE(resultOf(running->save(false)));
    EXPECT_EQ(slow->saved.size(), 1u);
    ScriptedBackend::answer(slow->saves, DocumentBackend::SaveResult(receipt(5)));
    EXPECT_TRUE(resultOf(first));
    EXPECT_EQ(running->saveState(), DocumentSaveState::idle());
}

TEST_F(EditorDocumentSavingTest, AnEncodingThatCannotHoldTheTextFailsUntilItIsChanged) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("latin.txt"));
    // The lone byte E9 is not valid UTF-8, so the document falls back to the default encoding from
    // the preferences, set next to ISO-8859-1. The setters take the value first and the key
    // second.
    writeFile(path, "caf\xe9\n");
    prefs().setString(QStringLiteral("isoLatin1"), QStringLiteral("editorDefaultEncoding"));
    EditorDocument doc(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)));
    ASSERT_TRUE(settle(doc.open(-1, false)));
    ASSERT_EQ(doc.encoding(), TextEncoding::isoLatin1);
    // The euro sign does not exist in ISO-8859-1. The encoding has to fail before the file is
    // touched, because a replacement character written in its place could not be turned back.
    type(doc, QStringLiteral("\u20ac"));

    EXPECT_FALSE(resultOf(doc.save(false)));
    ASSERT_EQ(doc.saveState().kind, DocumentSaveState::Kind::failed);
    EXPECT_EQ(doc.saveState().error->kind, DocumentError::Kind::encoding);
    EXPECT_EQ(doc.saveState().error->message,
              QStringLiteral("This document contains characters that ISO-8859-1 can't represent."));
    EXPECT_EQ(doc.saveState().error->hint, std::optional<QString>(QStringLiteral(
                                               "Change the encoding to UTF-8 in the status bar, then save again.")));
    EXPECT_EQ(fileBytes(path), QByteArray("caf\xe9\n"));
    EXPECT_TRUE(doc.isDirty());

    doc.changeEncoding(TextEncoding::utf8);
    EXPECT_TRUE(resultOf(doc.save(false)));
    EXPECT_EQ(fileBytes(path), QStringLiteral("caf\u00e9\n\u20ac").toUtf8());
    EXPECT_FALSE(doc.isDirty());
}

TEST_F(EditorDocumentSavingTest, OnSaveTransforms) {
    struct Case {
        bool trim;
        bool finalNewline;
        QString in;
        QString out;
    };
    // With both preferences on, "a  \nb\t" is first trimmed to "a\nb" and then given its line
    // feed. A no-break space is kept, as trimming takes spaces and tabs. An empty text stays
    // empty: the final line feed is for a text that has a last line.
    const std::vector<Case> cases = {
        {true, true, QStringLiteral("a  \nb\t"), QStringLiteral("a\nb\n")},
        {true, false, QStringLiteral("a \t \n\n  \nb\u00a0\n"), QStringLiteral("a\n\n\nb\u00a0\n")},
        {true, true, QString(), QString()},
        {false, true, QStringLiteral("x"), QStringLiteral("x\n")},
        {false, true, QStringLiteral("x\n"), QStringLiteral("x\n")},
        {false, false, QStringLiteral("a  \nb\t"), QStringLiteral("a  \nb\t")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        // The transform reads its settings from the preferences, so they are set for each case
        // before it is called.
        prefs().setBool(c.trim, QStringLiteral("editorTrimTrailingWhitespaceOnSave"));
        prefs().setBool(c.finalNewline, QStringLiteral("editorEnsureFinalNewlineOnSave"));
        EXPECT_EQ(applyOnSaveTransforms(c.in), c.out);
    }

    // Saved: the storage then holds exactly what was written, and the document is clean.
    prefs().setBool(true, QStringLiteral("editorTrimTrailingWhitespaceOnSave"));
    prefs().setBool(true, QStringLiteral("editorEnsureFinalNewlineOnSave"));
    auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/w/t.txt"));
    backend->saveAnswer = receipt(4);
    auto doc = opened(backend, "");
    doc->storage()->setPlainText(QStringLiteral("a  \nb\t"));
    // The selection reaches from 5 to 8. The save leaves "a\nb\n" with four characters, so the
    // start moves back to 4 and nothing is left of the length. A position past the end would be
    // invalid for the next view.
    doc->selectionLocation = 5;
    doc->selectionLength = 3;
    EXPECT_TRUE(resultOf(doc->save(false)));
    ASSERT_EQ(backend->saved.size(), 1u);
    EXPECT_EQ(backend->saved[0].data, QByteArray("a\nb\n"));
    EXPECT_EQ(doc->text(), QStringLiteral("a\nb\n"));
    EXPECT_FALSE(doc->isDirty());
    // The saved text is the transformed one. If the text before the transform were remembered, the
    // next dirty check would find a difference in a document nobody has touched.
    EXPECT_EQ(doc->savedText(), std::optional<QString>(QStringLiteral("a\nb\n")));
    EXPECT_EQ(doc->savedLength(), 4);
    // The selection is kept inside the new text.
    EXPECT_EQ(doc->selectionLocation, 4);
    EXPECT_EQ(doc->selectionLength, 0);
}

TEST_F(EditorDocumentSavingTest, SaveOutcomes) {
    struct Case {
        std::optional<DocumentError::Kind> failure;  // none: success
        DocumentSaveState::Kind state;
    };
    // Conflict has a state of its own, since the user can answer it by overwriting. A cancelled
    // save ends as failed like a lost connection, but is not reported to analytics.
    for (const Case& c : {Case{DocumentError::Kind::conflict, DocumentSaveState::Kind::conflict},
                          Case{DocumentError::Kind::connectivity, DocumentSaveState::Kind::failed},
                          Case{DocumentError::Kind::cancelled, DocumentSaveState::Kind::failed},
                          Case{std::nullopt, DocumentSaveState::Kind::idle}}) {
        SCOPED_TRACE(c.failure ? kindName(*c.failure).toStdString() : "success");
        // The cases share one container, so the rows of the case before are removed for the count
        // of one below to hold. A false result from save() is the good outcome here.
        for (ActivityEvent* row : activity()) container->mainContext()->remove(row);
        ASSERT_FALSE(container->mainContext()->save());
        auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/srv/app/run.py"), DocumentProvider::sftp);
        auto doc = opened(backend, "print(1)\n");
        const auto before = doc->baseline();
        (void)storedDraft(doc->identity());
        type(*doc, QStringLiteral("x"));
        // Two seconds of quiet write the recovery draft. It has to exist before the save so that
        // the end of the case shows whether the save removed it.
        clock->advance(2s);
        ASSERT_TRUE(storedDraft(doc->identity()));
        if (c.failure) {
            backend->saveAnswer = failure(*c.failure, QStringLiteral("It went wrong."));
        } else {
            backend->saveAnswer = receipt(10, {QStringLiteral("Permissions were not kept.")});
        }
        const QDateTime start = QDateTime::currentDateTimeUtc();
        const bool stored = resultOf(doc->save(false));
        EXPECT_EQ(stored, !c.failure);
        EXPECT_EQ(doc->saveState().kind, c.state);
        // The stamp known from the load goes with the save, so the backend can notice a source
        // that changed since then.
        EXPECT_EQ(backend->saved.at(0).expected, before);
        EXPECT_FALSE(backend->saved.at(0).overwrite);
        const QList<ActivityEvent*> rows = activity();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0]->category(), ActivityCategory::editor);
        EXPECT_EQ(rows[0]->detail(), QStringLiteral("run.py"));
        // The nine bytes of "print(1)\n" and the added "x". The row carries this size for a failed
        // save too, where it is what was to be written.
        EXPECT_EQ(rows[0]->bytes(), 10);
        EXPECT_EQ(rows[0]->count(), 0);
        if (c.failure) {
            EXPECT_EQ(doc->saveState().error->message, QStringLiteral("It went wrong."));
            EXPECT_EQ(rows[0]->action(), QStringLiteral("Save failed"));
            EXPECT_EQ(rows[0]->connectionName(), QString());
            EXPECT_FALSE(rows[0]->succeeded());
            EXPECT_EQ(rows[0]->failureReason(), QStringLiteral("It went wrong."));
            EXPECT_TRUE(doc->isDirty());
            // After a failure the baseline is still that of the load, so a second try is checked
            // against the same version. Text, dirty flag and draft stay too, as nothing has
            // reached the source.
            EXPECT_EQ(doc->baseline(), before);
            EXPECT_EQ(doc->text(), QStringLiteral("print(1)\nx"));
            EXPECT_FALSE(doc->lastSavedAt());
            EXPECT_TRUE(storedDraft(doc->identity()));
            if (*c.failure == DocumentError::Kind::cancelled) {
                EXPECT_TRUE(seam->sent.empty());
            } else {
                ASSERT_EQ(seam->sent.size(), 1u);
                EXPECT_EQ(seam->sent[0].name, QStringLiteral("FeatureFailed"));
                EXPECT_EQ(seam->sent[0].parameters.value(QStringLiteral("ErrorClass")), documentErrorClass(*c.failure));
            }
        } else {
            EXPECT_EQ(rows[0]->action(), QStringLiteral("Saved"));
            EXPECT_EQ(rows[0]->connectionName(), QStringLiteral("sftp"));
            EXPECT_TRUE(rows[0]->succeeded());
            EXPECT_EQ(doc->baseline(), std::optional<DocumentStamp>(receipt(10).stamp));
            // The mode comes from the receipt, 0600 in place of the 0644 of the load. The document
            // goes on with what the source now has, not with what it had read.
            EXPECT_EQ(doc->payload(), DocumentPayload::posix(0600));
            EXPECT_EQ(doc->byteSize(), 10);
            EXPECT_EQ(doc->lastSaveWarnings(), QStringList{QStringLiteral("Permissions were not kept.")});
            ASSERT_TRUE(doc->lastSavedAt());
            // One second of allowance, in case the save time is kept with less precision than the
            // start time.
            EXPECT_GE(*doc->lastSavedAt(), start.addSecs(-1));
            EXPECT_FALSE(doc->isDirty());
            // Once the text is at the source, a draft left behind would offer unsaved changes that
            // do not exist.
            EXPECT_FALSE(storedDraft(doc->identity()));
            ASSERT_EQ(seam->sent.size(), 1u);
            EXPECT_EQ(seam->sent[0].name, QStringLiteral("FeatureUsed"));
            EXPECT_EQ(seam->sent[0].parameters.value(QStringLiteral("Feature")), QStringLiteral("file-save"));
            EXPECT_EQ(seam->sent[0].parameters.value(QStringLiteral("Provider")), QStringLiteral("sftp"));
        }
        EXPECT_FALSE(doc->showsSaveActivity());
    }
}

TEST_F(EditorDocumentSavingTest, LocalFileChangedOnDiskConflictsUntilOverwritten) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("a.txt"));
    writeFile(path, "one\n");
    EditorDocument doc(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)));
    ASSERT_TRUE(settle(doc.open(-1, false)));
    type(doc, QStringLiteral("mine"));

    // Someone else writes the same size two seconds later.
    writeFile(path, "two\n");
    // Old and new content have the same size, so the date alone gives the change away. It is set
    // by hand because two quick writes can fall on the same time stamp. Qt sets a file time
    // through an open file, hence the handle.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(doc.baseline()->modified->addSecs(2), QFileDevice::FileModificationTime));
    file.close();

    EXPECT_FALSE(resultOf(doc.save(false)));
    ASSERT_EQ(doc.saveState().kind, DocumentSaveState::Kind::conflict);
    EXPECT_EQ(doc.saveState().error->kind, DocumentError::Kind::conflict);
    EXPECT_EQ(fileBytes(path), QByteArray("two\n"));
    // The conflict banner's overwrite: the remote stamp becomes the baseline, then the save.
    ASSERT_TRUE(doc.saveState().error->remoteStamp);
    // Accepting the remote stamp says which version is being replaced, and going back to idle ends
    // the conflict. Both come before the save, which then overwrites with the full text,
    // "one\nmine".
    doc.setBaseline(doc.saveState().error->remoteStamp);
    doc.setSaveState(DocumentSaveState::idle());
    EXPECT_TRUE(resultOf(doc.save(true)));
    EXPECT_EQ(fileBytes(path), QByteArray("one\nmine"));
    EXPECT_EQ(doc.saveState(), DocumentSaveState::idle());
    EXPECT_FALSE(doc.isDirty());
}

TEST_F(EditorDocumentSavingTest, AnOpenAndSaveWithoutAnEditKeepsEveryByte) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const roundtrip::CorpusFile& file : roundtrip::corpus()) {
        SCOPED_TRACE(file.name.toStdString());
        const QString path = dir.filePath(file.name);
        writeFile(path, file.bytes);
        EditorDocument doc(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)));
        ASSERT_TRUE(settle(doc.open(-1, false)));
        ASSERT_EQ(doc.loadState().kind, DocumentLoadState::Kind::ready);
        EXPECT_FALSE(doc.isDirty());
        // Twice: the second save starts from what the first wrote.
        for (int round = 0; round < 2; ++round) {
            // A save without an edit still writes. The bytes therefore have to match because the
            // text encodes back to them or because the original bytes were kept.
            ASSERT_TRUE(resultOf(doc.save(false)));
            EXPECT_EQ(fileBytes(path), file.bytes) << "round " << round;
            EXPECT_FALSE(doc.isDirty());
        }
        doc.prepareForClose();
    }
}

TEST_F(EditorDocumentSavingTest, ALargeOpenAndSaveWithoutAnEditKeepsEveryByte) {
    // Past the reduced-mode size a file's bytes are kept only when its text would not encode back
    // to them: corpus files whose line endings do and do not encode back, in a Unicode and a
    // legacy encoding, with separators, repeated to over 2 MiB, saved without an edit, and after an
    // edit undone.
    QStringList chosen;
    // Three encodings with two kinds of line endings and one file with separators: seven names.
    // They must match the names in the corpus.
    for (const TextEncoding encoding : {TextEncoding::utf8, TextEncoding::utf16LE, TextEncoding::windows1252})
        for (const char* kind : {"-lf", "-mixed"}) chosen << rawValue(encoding) + QLatin1String(kind);
    chosen << rawValue(TextEncoding::utf8) + QStringLiteral("-separators");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qsizetype saved = 0;
    for (const roundtrip::CorpusFile& file : roundtrip::corpus()) {
        if (!chosen.contains(file.name)) continue;
        SCOPED_TRACE(file.name.toStdString());
        // Whole copies of the corpus file are appended until the size is past the limit, so each
        // kind of line ending it holds occurs throughout the large file.
        QByteArray bytes;
        while (bytes.size() <= EditorDocument::reducedModeLimit) bytes += file.bytes;
        const QString path = dir.filePath(file.name);
        writeFile(path, bytes);
        EditorDocument doc(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)));
        ASSERT_TRUE(settle(doc.open(-1, true)));
        ASSERT_EQ(doc.loadState().kind, DocumentLoadState::Kind::ready);
        ASSERT_TRUE(resultOf(doc.save(false)));
        EXPECT_TRUE(fileBytes(path) == bytes);
        // The edit goes in at the very start and is undone at once. The text is the same again but
        // the document counts as changed, and the next save still has to give the original bytes.
        QTextCursor(doc.storage()).insertText(QStringLiteral("x"));
        doc.storage()->undo();
        ASSERT_TRUE(resultOf(doc.save(false)));
        EXPECT_TRUE(fileBytes(path) == bytes);
        doc.prepareForClose();
        ++saved;
    }
    // A corpus file that was renamed or removed would be skipped without notice by the loop; the
    // count makes the test fail instead.
    EXPECT_EQ(saved, chosen.size());
}

TEST_F(EditorDocumentSavingTest, AnEditElsewhereKeepsSeparatorsAndNoncharacters) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A private-use character beside them, as the document's own stand-ins could be.
    const QString original = QStringLiteral("{\"s\":\"a\u2029b\u2028\"}\n\uE000\uFDD0x\uFDD1\u2029\n");
    // Unicode encodings, since a legacy code page could not hold the separators and noncharacters
    // of this text.
    for (const TextEncoding encoding :
         {TextEncoding::utf8, TextEncoding::utf8BOM, TextEncoding::utf16LE, TextEncoding::utf16BE}) {
        SCOPED_TRACE(rawValue(encoding).toStdString());
        const QString path = dir.filePath(rawValue(encoding));
        writeFile(path, roundtrip::encodedAsIs(original, encoding));
        EditorDocument doc(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)));
        ASSERT_TRUE(settle(doc.open(-1, false)));
        ASSERT_EQ(doc.loadState().kind, DocumentLoadState::Kind::ready);
        EXPECT_EQ(doc.text(), original);
        // The separators are not line breaks of the document: one line each side of the LFs.
        EXPECT_EQ(doc.storage()->blockCount(), 3);
        // Named on the storage, so the text view copies the real characters.
        const QString standIns = StoredStandIns::of(doc.storage());
        // The storage cannot hold these characters as themselves, because QTextDocument uses some
        // of them for its own structure. Other characters stand for them, and those must not occur
        // in the text: U+E000 does, so it cannot be chosen.
        ASSERT_EQ(standIns.size(), StoredStandIns::heldCount);
        EXPECT_FALSE(original.contains(standIns.at(0)));
        // toRawText() ends blocks with U+2029, so those become line feeds first and the held
        // characters are put back after. The other way round, the text's own U+2029 would become
        // line feeds as well.
        EXPECT_EQ(
            StoredStandIns::restored(standIns, doc.storage()->toRawText().replace(QChar::ParagraphSeparator, u'\n')),
            original);
        type(doc, QStringLiteral("more"));
        EXPECT_EQ(doc.text(), original + QStringLiteral("more"));
        ASSERT_TRUE(resultOf(doc.save(false)));
        EXPECT_EQ(fileBytes(path), roundtrip::encodedAsIs(original + QStringLiteral("more"), encoding));
        EXPECT_FALSE(doc.isDirty());
        // The text set whole (a replace-all, a recovered draft) keeps them too.
        doc.replaceAllText(original + QStringLiteral("\uE001\u2029"));
        // The new text brings U+E001 along. A character that was free to stand for a separator in
        // the old text may now be part of the text, so the choice has to be valid for the new one.
        EXPECT_EQ(doc.text(), original + QStringLiteral("\uE001\u2029"));
        doc.prepareForClose();
    }
}

TEST_F(EditorDocumentSavingTest, ProgressOfASlowSaveAndTextTypedMeanwhile) {
    auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/b/data.csv"), DocumentProvider::s3);
    auto doc = opened(backend, "a,b\n");
    type(*doc, QStringLiteral("1,2\n"));
    QList<qint64> totals;
    QObject::connect(doc.get(), &EditorDocument::uploadTotalChanged, [&] { totals.append(doc->uploadTotal()); });

    // Shorter than 0.2 s: never shown.
    const QFuture<bool> quick = doc->save(false);
    // One millisecond short of the point where progress appears. Advancing by a second after the
    // save has ended then shows that the waiting display was dropped with it.
    clock->advance(199ms);
    ScriptedBackend::answer(backend->saves, DocumentBackend::SaveResult(receipt(8)));
    EXPECT_TRUE(resultOf(quick));
    clock->advance(1s);
    EXPECT_FALSE(doc->showsSaveActivity());
    EXPECT_TRUE(totals.isEmpty());

    // Longer: shown after 0.2 s, polled every 0.15 s, the sent count capped at the total.
    type(*doc, QStringLiteral("3,4\n"));
    const QFuture<bool> slow = doc->save(false);
    // Three lines of four bytes: 12. This is what the document should announce as the total,
    // worked out from the same text.
    const qint64 total = QByteArray("a,b\n1,2\n3,4\n").size();
    backend->progress = 5;
    clock->advance(200ms);
    EXPECT_TRUE(doc->showsSaveActivity());
    EXPECT_EQ(doc->uploadTotal(), total);
    EXPECT_EQ(doc->uploadSent(), 5);
    backend->progress = 60000000;
    // The first poll came with the display at 200 ms and read 5. The next is due 150 ms later, so
    // the larger number is not seen yet at 149 ms; one millisecond on it is read and cut down to
    // 12.
    clock->advance(149ms);
    EXPECT_EQ(doc->uploadSent(), 5);
    clock->advance(1ms);
    EXPECT_EQ(doc->uploadSent(), total);
    // The backend now reports nothing. The poll must keep the last count, as a bar that falls back
    // to zero would look like a save starting over.
    backend->progress.reset();
    clock->advance(150ms);
    EXPECT_EQ(doc->uploadSent(), total);

    // Typed while it runs: stays, and the document stays dirty.
    type(*doc, QStringLiteral("late"));
    ScriptedBackend::answer(backend->saves, DocumentBackend::SaveResult(receipt(total)));
    EXPECT_TRUE(resultOf(slow));
    EXPECT_EQ(doc->text(), QStringLiteral("a,b\n1,2\n3,4\nlate"));
    EXPECT_TRUE(doc->isDirty());
    // The saved text is what went out, without "late". Comparing with it keeps the document dirty
    // until the typed text is saved too.
    EXPECT_EQ(doc->savedText(), std::optional<QString>(QStringLiteral("a,b\n1,2\n3,4\n")));
    EXPECT_EQ(doc->savedLength(), total);
    EXPECT_FALSE(doc->showsSaveActivity());
    EXPECT_EQ(doc->uploadSent(), 0);
    EXPECT_EQ(doc->uploadTotal(), 0);
    // Time for several more polls. None may run after the save has ended, or the display would
    // come back.
    clock->advance(1s);
    EXPECT_FALSE(doc->showsSaveActivity());
}

TEST_F(EditorDocumentSavingTest, ALargeSaveShowsTheTotalAsTheMostSent) {
    // Spares the test from colouring half a million lines, which have no part in what it checks.
    prefs().setBool(false, QStringLiteral("editorSyntaxHighlighting"));
    auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/b/large.txt"));
    auto doc = opened(backend, "");
    // 50,000,000 bytes in lines of 100.
    doc->storage()->setPlainText(QString(QString(99, QLatin1Char('z')) + QLatin1Char('\n')).repeated(500000));
    // Ten million more than the text has. The count shown must stop at the total, or the progress
    // would pass 100 percent.
    backend->progress = 60000000;
    const QFuture<bool> running = doc->save(false);
    clock->advance(200ms);
    EXPECT_EQ(doc->uploadTotal(), 50000000);
    EXPECT_EQ(doc->uploadSent(), 50000000);
    ScriptedBackend::answer(backend->saves, DocumentBackend::SaveResult(receipt(50000000)));
    EXPECT_TRUE(resultOf(running));
    EXPECT_FALSE(doc->savedText());
    EXPECT_EQ(doc->byteSize(), 50000000);
}

TEST_F(EditorDocumentSavingTest, SaveACopy) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/w/ascii.txt"));
    auto doc = opened(backend, "plain\n");
    doc->changeEncoding(TextEncoding::ascii);
    type(*doc, QStringLiteral("caf\u00e9"));
    const auto baseline = doc->baseline();

    const QString copy = dir.filePath(QStringLiteral("copy.txt"));
    EXPECT_TRUE(resultOf(doc->saveCopy(copy)));
    EXPECT_EQ(fileBytes(copy), QStringLiteral("plain\ncaf\u00e9").toUtf8());
    // A copy is no save: the source still has the old text, so dirty flag and baseline stay, and
    // neither an analytics event nor an activity row is made.
    EXPECT_TRUE(doc->isDirty());
    EXPECT_EQ(doc->baseline(), baseline);
    EXPECT_EQ(doc->saveState(), DocumentSaveState::idle());
    EXPECT_EQ(doc->encoding(), TextEncoding::ascii);
    EXPECT_TRUE(backend->saved.empty());
    EXPECT_TRUE(seam->sent.empty());
    EXPECT_TRUE(activity().isEmpty());

    // Aimed at a folder: fails and leaves nothing behind.
    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkdir(folder));
    EXPECT_FALSE(resultOf(doc->saveCopy(folder)));
    ASSERT_EQ(doc->saveState().kind, DocumentSaveState::Kind::failed);
    EXPECT_EQ(doc->saveState().error->kind, DocumentError::Kind::localCache);
    EXPECT_EQ(doc->saveState().error->message, QStringLiteral("Couldn't write the copy."));
    EXPECT_TRUE(doc->saveState().error->hint);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // Hidden entries are listed too, so a temporary file left beside the target would show up. The
    // list is sorted by name, which is QDir's default.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("copy.txt"), QStringLiteral("folder")}));
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_F(EditorDocumentSavingTest, DraftsAreWrittenTwoSecondsAfterTheLastEdit) {
    auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/d/one.txt"));
    auto doc = opened(backend, "base\n");
    const DocumentIdentity id = doc->identity();
    (void)resultOf(EditorDraftStore::shared().remove(id));
    int draftWrites = 0;
    // Every write is a new savedAt or text; count the distinct drafts the store held over time.
    std::optional<std::pair<QDateTime, QString>> lastSeen;
    // A poll counts a draft as new when its time or text differs from the one seen last. Two
    // writes between two polls would count as one, so the clock moves in small steps where writes
    // are expected.
    const auto poll = [&] {
        const auto draft = storedDraft(id);
        if (draft && std::pair(draft->savedAt, draft->text) != lastSeen) {
            ++draftWrites;
            lastSeen = std::pair(draft->savedAt, draft->text);
        }
        return draft;
    };

    // One edit, two seconds of quiet: exactly one draft.
    type(*doc, QStringLiteral("1"));
    clock->advance(1999ms);
    EXPECT_FALSE(poll());
    clock->advance(1ms);
    const auto first = poll();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, QStringLiteral("base\n1"));
    EXPECT_EQ(first->baseline, doc->baseline());
    EXPECT_EQ(first->encoding, TextEncoding::utf8);
    EXPECT_FALSE(first->language);  // detected, not chosen
    clock->advance(10s);
    (void)poll();
    EXPECT_EQ(draftWrites, 1);

    // Ten edits a second apart never pause for two seconds: a draft is still written every five
    // seconds of typing, and none after the last edit once the newest one holds it.
    (void)resultOf(EditorDraftStore::shared().remove(id));
    lastSeen.reset();
    draftWrites = 0;
    // The edits come at 0 to 9 s, and each puts off the two-second pause. The edit at 0 s
    // therefore forces a draft at 5 s, holding "01234". The edit at 5 s starts the next five
    // seconds, which end at 10 s with all ten digits. The polls at 6 to 9 s still find the first
    // draft.
    for (int i = 0; i < 10; ++i) {
        type(*doc, QString::number(i));
        clock->advance(1s);
        const auto draft = poll();
        if (i < 4) {
            EXPECT_FALSE(draft) << i;
        } else {
            ASSERT_TRUE(draft) << i;
            EXPECT_TRUE(draft->text.endsWith(i < 9 ? QStringLiteral("01234") : QStringLiteral("0123456789"))) << i;
        }
    }
    EXPECT_EQ(draftWrites, 2);
    clock->advance(10s);
    const auto burst = poll();
    ASSERT_TRUE(burst);
    EXPECT_TRUE(burst->text.endsWith(QStringLiteral("0123456789")));
    EXPECT_EQ(draftWrites, 2);

    // A chosen language goes into the next draft.
    doc->setLanguage(SyntaxLanguage::json, true);
    // The language alone writes no draft in this test; the edit after it starts the two seconds,
    // and the draft then picks up the chosen language.
    type(*doc, QStringLiteral("!"));
    clock->advance(2s);
    EXPECT_EQ(storedDraft(id)->language, std::optional<SyntaxLanguage>(SyntaxLanguage::json));
}

TEST_F(EditorDocumentSavingTest, NoDraftForAnUndoneEditOrWithThePreferenceOff) {
    auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/d/two.txt"));
    auto doc = opened(backend, "base\n");
    const DocumentIdentity id = doc->identity();
    // An older draft, as a crash would leave it.
    EditorDraft older;
    older.identity = id;
    older.text = QStringLiteral("older");
    older.savedAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    (void)resultOf(EditorDraftStore::shared().save(older));

    type(*doc, QStringLiteral("x"));
    // The edits are at 0 and 500 ms, so the check runs at 850 ms and finds the saved text again.
    // The draft would have been due at 2,500 ms and is dropped by then.
    clock->advance(500ms);
    backspace(*doc);
    clock->advance(400ms);
    EXPECT_FALSE(doc->isDirty());
    clock->advance(5s);
    // This document wrote no draft of its own, so it leaves the older one alone. It may hold text
    // the user has not yet been offered.
    EXPECT_EQ(storedDraft(id), std::optional<EditorDraft>(older));

    // A draft of its own goes once the text is back to the saved text: a crash would offer
    // "unsaved changes" that are none. The older one of an earlier run was replaced by it.
    type(*doc, QStringLiteral("w"));
    clock->advance(2s);
    ASSERT_TRUE(storedDraft(id));
    EXPECT_EQ(storedDraft(id)->text, QStringLiteral("base\nw"));
    backspace(*doc);
    clock->advance(400ms);
    EXPECT_FALSE(doc->isDirty());
    EXPECT_FALSE(storedDraft(id));
    clock->advance(10s);
    EXPECT_FALSE(storedDraft(id));

    // Off: nothing is scheduled, and a write scheduled before still happens.
    type(*doc, QStringLiteral("y"));
    // Switched off between two edits, with the clock standing still. The unchanged handle shows
    // that the second edit neither renewed nor cancelled the waiting write.
    prefs().setBool(false, QStringLiteral("editorKeepRecoveryDrafts"));
    const DelayHandle scheduled = doc->draftTask();
    type(*doc, QStringLiteral("z"));
    EXPECT_EQ(doc->draftTask(), scheduled);
    clock->advance(2s);
    const auto written = storedDraft(id);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->text, QStringLiteral("base\nyz"));  // the content is taken when it is written
}

TEST_F(EditorDocumentSavingTest, ClosingAndRecoveredDrafts) {
    auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/d/three.txt"));
    auto clean = opened(backend, "base\n");
    const DocumentIdentity id = clean->identity();
    EditorDraft stored;
    stored.identity = id;
    stored.text = QStringLiteral("kept");
    stored.savedAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);

    // Clean: its draft goes. Dirty: it stays, and its pending tasks never run.
    (void)resultOf(EditorDraftStore::shared().save(stored));
    clean->prepareForClose();
    EXPECT_FALSE(storedDraft(id));
    (void)resultOf(EditorDraftStore::shared().save(stored));
    auto dirty = opened(backend, "base\n");
    type(*dirty, QStringLiteral("x"));
    dirty->prepareForClose();
    // Closing cancels both tasks but does not write a draft first, so the stored one is still the
    // text "kept" and not "base\nx".
    EXPECT_TRUE(dirty->draftTask()->isCancelled());
    EXPECT_TRUE(dirty->dirtyCheckTask()->isCancelled());
    clock->advance(5s);
    EXPECT_EQ(storedDraft(id), std::optional<EditorDraft>(stored));

    // A recovered draft equal to the loaded text still leaves the document dirty.
    auto recovered = opened(backend, "base\n");
    recovered->applyRecoveredDraft(QStringLiteral("base\n"), std::nullopt);
    EXPECT_TRUE(recovered->isDirty());
    // No text has a length of -1, so the dirty check cannot take the recovered text for the saved
    // one, even when the two are equal. The user has yet to decide whether to save it.
    EXPECT_EQ(recovered->savedLength(), -1);
    clock->advance(1s);
    EXPECT_TRUE(recovered->isDirty());
    // With no stamp given, the one from the load stays. It can be compared like this because
    // loaded() gives the same stamp for the same bytes.
    EXPECT_EQ(recovered->baseline(), std::optional<DocumentStamp>(loaded("base\n").stamp));
    // With a stamp, that stamp is what the next save expects.
    DocumentStamp draftStamp;
    draftStamp.size = 3;
    recovered->applyRecoveredDraft(QStringLiteral("new"), draftStamp);
    EXPECT_EQ(recovered->baseline(), std::optional<DocumentStamp>(draftStamp));
    EXPECT_EQ(recovered->text(), QStringLiteral("new"));
    backend->saveAnswer = receipt(3);
    EXPECT_TRUE(resultOf(recovered->save(false)));
    // The draft was made from an older version. By sending that version's stamp the save lets the
    // backend notice that the source has moved on since then.
    EXPECT_EQ(backend->saved.back().expected, std::optional<DocumentStamp>(draftStamp));

    // A reload discards the draft too.
    (void)resultOf(EditorDraftStore::shared().save(stored));
    backend->loadAnswer = loaded("reloaded\n");
    ASSERT_TRUE(settle(recovered->load()));
    EXPECT_FALSE(storedDraft(id));
}

TEST_F(EditorDocumentSavingTest, ChangesAtALocalSource) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("a.txt"));
    // The changes at the source are the same in both rounds; the hint differs. With edits it warns
    // about overwriting, without them it suggests a reload.
    for (const bool dirty : {true, false}) {
        SCOPED_TRACE(dirty);
        writeFile(path, "one\n");
        EditorDocument doc(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)));
        ASSERT_TRUE(settle(doc.open(-1, false)));
        if (dirty) type(doc, QStringLiteral("x"));

        // Unchanged: nothing.
        ASSERT_TRUE(settle(doc.checkForExternalChange()));
        EXPECT_EQ(doc.saveState(), DocumentSaveState::idle());

        // Changed on disk.
        writeFile(path, "two!\n");
        // The new content is five bytes and the old four, so the size gives the change away even
        // if both writes fall on the same time stamp.
        ASSERT_TRUE(settle(doc.checkForExternalChange()));
        ASSERT_EQ(doc.saveState().kind, DocumentSaveState::Kind::conflict);
        EXPECT_EQ(doc.saveState().error->kind, DocumentError::Kind::conflict);
        EXPECT_EQ(doc.saveState().error->message,
                  QStringLiteral("\u201Ca.txt\u201D changed on disk since it was opened."));
        EXPECT_EQ(doc.saveState().error->hint,
                  std::optional<QString>(dirty ? QStringLiteral("Saving would replace that newer version.")
                                               : QStringLiteral("Reload to see the current contents.")));
        // The error carries the stamp of the file as it is now. That is what an overwrite takes as
        // its new baseline.
        EXPECT_EQ(doc.saveState().error->remoteStamp, LocalDocumentBackend::currentStamp(path));

        // Deleted.
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(settle(doc.checkForExternalChange()));
        ASSERT_EQ(doc.saveState().kind, DocumentSaveState::Kind::conflict);
        // A deleted file uses the same conflict state but another error kind. The check also runs
        // while the earlier conflict is still shown and replaces it.
        EXPECT_EQ(doc.saveState().error->kind, DocumentError::Kind::notFound);
        EXPECT_EQ(doc.saveState().error->message, QStringLiteral("\u201Ca.txt\u201D has been deleted at its source."));
        EXPECT_EQ(doc.saveState().error->hint,
                  std::optional<QString>(
                      dirty ? QStringLiteral("Your edits are still here. Save it under a new name to keep them.")
                            : QStringLiteral("The document is still open, but there is nothing left to reload.")));
        // There is no version left that an overwrite could be measured against, so no stamp is
        // given.
        EXPECT_FALSE(doc.saveState().error->remoteStamp);
        EXPECT_EQ(doc.text(), dirty ? QStringLiteral("one\nx") : QStringLiteral("one\n"));
    }
}

TEST_F(EditorDocumentSavingTest, ChangesAtARemoteSource) {
    auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/srv/b.conf"), DocumentProvider::webdav);
    backend->capabilities_.conflictDetection = DocumentConflictDetection::entityTag;
    LoadedDocument first = loaded("k=v\n");
    first.stamp.entityTag = QStringLiteral("\"1\"");
    backend->loadAnswer = first;
    EditorDocument doc(backend);
    ASSERT_TRUE(settle(doc.open(-1, false)));

    // The answer is judged with the dirty flag as it is when the answer arrives.
    DocumentStamp newer = first.stamp;
    // Size and date are the same as before; the tag alone has changed, and it has to be enough for
    // a source that is compared by entity tag.
    newer.entityTag = QStringLiteral("\"2\"");
    // The document is clean when it asks and dirty when the answer comes. The hint must be the one
    // about overwriting, as a reload would now throw away the typed text.
    const QFuture<void> check = doc.checkForExternalChange();
    type(doc, QStringLiteral("x"));
    ScriptedBackend::answer(backend->stats, DocumentBackend::StatResult(std::optional<DocumentStamp>(newer)));
    ASSERT_TRUE(settle(check));
    ASSERT_EQ(doc.saveState().kind, DocumentSaveState::Kind::conflict);
    EXPECT_EQ(doc.saveState().error->message,
              QStringLiteral("\u201Cb.conf\u201D changed on the server since it was opened."));
    EXPECT_EQ(doc.saveState().error->hint,
              std::optional<QString>(QStringLiteral("Saving would replace that newer version.")));
    EXPECT_EQ(doc.saveState().error->remoteStamp, std::optional<DocumentStamp>(newer));

    // A failing stat changes nothing.
    doc.setSaveState(DocumentSaveState::idle());
    // An unreachable source says nothing about whether the document changed there, so it must not
    // be shown as a conflict.
    backend->statAnswer = failure(DocumentError::Kind::connectivity, QStringLiteral("offline"));
    ASSERT_TRUE(settle(doc.checkForExternalChange()));
    EXPECT_EQ(doc.saveState(), DocumentSaveState::idle());

    // Not ready, or no baseline: the source is not asked.
    const int asked = backend->statCalls;
    backend->loadAnswer = loaded(QByteArray("\0\0\0\0bin", 7).repeated(10));
    ASSERT_TRUE(settle(doc.load()));
    ASSERT_EQ(doc.loadState().kind, DocumentLoadState::Kind::notEditable);
    ASSERT_TRUE(settle(doc.checkForExternalChange()));
    auto fresh = std::make_shared<ScriptedBackend>(QStringLiteral("/srv/c.conf"), DocumentProvider::webdav);
    EditorDocument notLoaded(fresh);
    // No stat answer is set on this backend, so a request would stay pending and the wait would
    // run out. The counts below confirm that neither source was asked.
    ASSERT_TRUE(settle(notLoaded.checkForExternalChange()));
    EXPECT_EQ(backend->statCalls, asked);
    EXPECT_EQ(fresh->statCalls, 0);
}

TEST_F(EditorDocumentSavingTest, LoadSourceTextChangesNothing) {
    prefs().setString(QStringLiteral("windows1252"), QStringLiteral("editorDefaultEncoding"));
    auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/w/src.txt"));
    auto doc = opened(backend, "mine\n");
    type(*doc, QStringLiteral("edit"));
    const auto baseline = doc->baseline();

    // The lone E9 byte is decoded with the default encoding, Windows-1252 here, and the CRLF comes
    // back as a plain line feed, as in a loaded document. The odd size would show up in the
    // baseline if the stamp were taken over.
    LoadedDocument theirs = loaded("caf\xe9\r\n");
    theirs.stamp.size = 99;
    backend->loadAnswer = theirs;
    EXPECT_EQ(resultOf(doc->loadSourceText()), std::optional<QString>(QStringLiteral("caf\u00e9\n")));
    // Content that is no text gives no value, and so does a failed load next. The caller cannot
    // tell the two apart from the result.
    backend->loadAnswer = loaded(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\0", 12));
    EXPECT_EQ(resultOf(doc->loadSourceText()), std::nullopt);
    backend->loadAnswer = failure(DocumentError::Kind::notFound, QStringLiteral("gone"));
    EXPECT_EQ(resultOf(doc->loadSourceText()), std::nullopt);

    // The document still has its own text, edits, baseline and encoding. Reading the source just
    // for a look must not go through the path that replaces the text.
    EXPECT_EQ(doc->text(), QStringLiteral("mine\nedit"));
    EXPECT_EQ(doc->baseline(), baseline);
    EXPECT_TRUE(doc->isDirty());
    EXPECT_EQ(doc->loadState(), DocumentLoadState::ready());
    EXPECT_EQ(doc->saveState(), DocumentSaveState::idle());
    EXPECT_EQ(doc->encoding(), TextEncoding::utf8);
    EXPECT_FALSE(doc->rawData());
}

TEST_F(EditorDocumentSavingTest, TheShellsSaveTaskSavesWithoutOverwriting) {
    auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/w/s.txt"));
    backend->saveAnswer = receipt(2);
    auto doc = opened(backend, "s\n");
    type(*doc, QStringLiteral("t"));
    EXPECT_TRUE(resultOf(saveDocumentTask(doc.get())));
    ASSERT_EQ(backend->saved.size(), 1u);
    EXPECT_FALSE(backend->saved[0].overwrite);
    // With no document the task still returns a future, finished with false, so the caller need
    // not check first.
    EXPECT_FALSE(resultOf(saveDocumentTask(nullptr)));
}

TEST_F(EditorDocumentSavingTest, ASourceAnsweringAfterTheDocumentIsGoneChangesNothing) {
    auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/w/gone.txt"));
    auto doc = opened(backend, "text\n");
    type(*doc, QStringLiteral("x"));
    // None of the three has an answer set, so all are open when the document is destroyed. The
    // backend outlives it through the test's own pointer, which is what makes late answers
    // possible.
    const QFuture<bool> saving = doc->save(false);
    const QFuture<void> checking = doc->checkForExternalChange();
    const QFuture<void> loading = doc->load();
    doc.reset();
    // The answers arrive for a document that no longer exists; continuations must find that out
    // before touching it. The futures still have to finish, or someone waiting for the save would
    // wait for good.
    ScriptedBackend::answer(backend->saves, DocumentBackend::SaveResult(receipt(6)));
    ScriptedBackend::answer(backend->stats, DocumentBackend::StatResult(std::optional<DocumentStamp>()));
    ScriptedBackend::answer(backend->loads, DocumentBackend::LoadResult(loaded("new\n")));
    ASSERT_TRUE(settle(saving));
    ASSERT_TRUE(settle(checking));
    ASSERT_TRUE(settle(loading));
    // Either no result or false is accepted, but not a reported success. The count is asked first
    // because result() needs one to be there.
    EXPECT_FALSE(saving.resultCount() && saving.result());
    // The pending dirty check and draft of the gone document never run.
    clock->advance(5s);
    EXPECT_FALSE(storedDraft(backend->identity()));
}

TEST_F(EditorDocumentSavingTest, SaveStatesCompareByCaseKindAndMessage) {
    auto withHint = failure(DocumentError::Kind::server, QStringLiteral("m"));
    // The hint does not take part in the comparison, so two states with the same kind and message
    // are equal. A test that cares about the hint has to look at it directly.
    withHint.hint = QStringLiteral("h");
    EXPECT_EQ(DocumentSaveState::failed(failure(DocumentError::Kind::server, QStringLiteral("m"))),
              DocumentSaveState::failed(withHint));
    EXPECT_NE(DocumentSaveState::failed(withHint), DocumentSaveState::conflict(withHint));
    EXPECT_NE(DocumentSaveState::failed(withHint),
              DocumentSaveState::failed(failure(DocumentError::Kind::server, QStringLiteral("n"))));
    EXPECT_EQ(DocumentSaveState::saving(), DocumentSaveState::saving());
    EXPECT_NE(DocumentSaveState::saving(), DocumentSaveState::idle());
}

}  // namespace editor_document_saving_test

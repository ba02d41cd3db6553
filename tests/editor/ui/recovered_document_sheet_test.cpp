// The recovered-edits sheet and its comparison over a real session: a local file in the test's
// home whose stored draft differs from what it loads, so the session makes the offer the host's
// presenter shows; answered by clicks and keys offscreen.
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorDocumentTesting.h"
#include "editor/document/EditorDraftStore.h"
#include "editor/document/EditorSession.h"
#include "editor/document/LocalDocumentBackend.h"
#include "editor/ui/RecoveredDocumentSheet.h"
#include "shell/UIState.h"
#include "widgets/ui/text/EditorMessageView.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace recovered_document_sheet_test {

// Tests the recovery sheet from the stored draft to the user's answer. The fixture's open() writes
// a file, stores a draft under the same identity, and then opens the file in a session, where a
// presenter shows the offer as a sheet. The tests answer through buttons or keys and check the
// document, the draft store and the list of pending drafts. Order matters: the draft has to be
// stored and the presenter in place before the document opens. Waiting is done by running the
// event loop up to a time limit.
bool recoveredEventually(const std::function<bool()>& condition, int ms = 20000) {
    return QTest::qWaitFor(condition, ms);
}

// Runs a few rounds of events, since handling one event can post another. It is for places with no
// condition to wait on, such as checking that something did not happen.
void recoveredSettle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Reads the draft back from the shared store. The count is checked first because result() on a
// future without a result would block; a load that brings nothing, or does not finish in time,
// gives nullopt.
std::optional<EditorDraft> recoveredStoredDraft(const DocumentIdentity& identity) {
    const auto future = EditorDraftStore::shared().load(identity);
    recoveredEventually([&] { return future.isFinished(); });
    return future.resultCount() ? future.result() : std::nullopt;
}

// A file on this computer that says it lives elsewhere, under another conflict rule.
class RecoveredBackend : public LocalDocumentBackend {
public:
    RecoveredBackend(const QUrl& url, DocumentProvider provider, DocumentConflictDetection rule)
        : LocalDocumentBackend(url), provider_(provider), rule_(rule) {}
    // Keeps the local path and replaces the provider, so the sheet describes the file as a remote
    // one while its bytes still come from disk. A cell value also gets an authority, which the
    // sheet's first row shows.
    DocumentIdentity identity() const override {
        DocumentIdentity id = LocalDocumentBackend::identity();
        id.provider = provider_;
        if (provider_ == DocumentProvider::cellValue) id.authority = QStringLiteral("shop · public.orders · note");
        return id;
    }
    // Swaps the conflict rule alone; the other capabilities stay those of a local file.
    DocumentCapabilities capabilities() const override {
        DocumentCapabilities c = LocalDocumentBackend::capabilities();
        c.conflictDetection = rule_;
        return c;
    }

private:
    DocumentProvider provider_;
    DocumentConflictDetection rule_;
};

// Holds one open document with its host, session and sheet. Tests that run through several cases
// call open() and TearDown() once per case, so both have to work repeatedly on the same fixture.
class RecoveredDocumentSheetTest : public ::testing::Test {
protected:
    // Opens "notes.txt" holding `text` with a stored draft of `draftText`; waits for the offer.
    void open(const QByteArray& text, const QString& draftText, DocumentProvider provider = DocumentProvider::local,
              DocumentConflictDetection rule = DocumentConflictDetection::modificationDate,
              std::optional<DocumentStamp> draftBaseline = std::nullopt,
              std::optional<SyntaxLanguage> language = std::nullopt) {
        // Static, so the number goes on rising across cases and tests: recovered-0, recovered-1
        // and so on. Each call gets its own path and with it its own draft identity, so a draft
        // kept by one case is not offered in the next.
        static std::atomic<int> counter{0};
        const QString dir =
            QString::fromStdString(orveltest::testHome()) + QStringLiteral("/recovered-%1").arg(counter++);
        QDir().mkpath(dir);
        path = dir + QStringLiteral("/notes.txt");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        auto backend = std::make_shared<RecoveredBackend>(QUrl::fromLocalFile(path), provider, rule);
        EditorDraft draft;
        // Taken from the backend, so that the draft carries the same overridden provider and
        // authority as the document the session is about to open.
        draft.identity = backend->identity();
        draft.text = draftText;
        draft.baseline = draftBaseline;
        draft.language = language;
        // Differs on purpose from the UTF-8 the file loads as; the restore test relies on this to
        // show that the document's encoding stays as loaded.
        draft.encoding = TextEncoding::utf16LE;
        // A fixed moment in March, so no time zone can shift the year that the rows are checked
        // for.
        draft.savedAt = QDateTime(QDate(2026, 3, 7), QTime(14, 5), Qt::UTC);
        const QFuture<void> stored = EditorDraftStore::shared().save(draft);
        // The draft must be in the store before the session opens the document, or there would be
        // nothing to offer.
        ASSERT_TRUE(recoveredEventually([&] { return stored.isFinished(); }));
        host = std::make_unique<QWidget>();
        host->resize(700, 500);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        session = std::make_unique<EditorSession>();
        // Created before the document is opened, so it is already there when the session makes its
        // offer.
        presenter = new RecoveredDocumentPresenter(*session, host.get());
        document = session->open(backend, text.size());
        ASSERT_TRUE(recoveredEventually([&] { return presenter->sheet() && presenter->sheet()->isVisible(); }));
        sheet = presenter->sheet();
    }
    // Runs by hand at the end of each case and once more from the test framework; resetting an
    // empty pointer does nothing, so the second run is harmless. The host goes before the session
    // because the presenter made for it was given a reference to that session.
    void TearDown() override {
        host.reset();
        session.reset();
        recoveredSettle();
    }

    QString path;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<EditorSession> session;
    RecoveredDocumentPresenter* presenter = nullptr;
    std::shared_ptr<EditorDocument> document;
    // A QPointer turns null when the sheet is deleted. That is why the tests wait for "no sheet or
    // not visible": either way of going away counts.
    QPointer<RecoveredDocumentSheet> sheet;
};

TEST_F(RecoveredDocumentSheetTest, TheSourceRowSaysWhetherRestoringIsSafe) {
    const QString safe =
        QStringLiteral("Restoring is safe: saving will replace exactly the version these edits were made against.");
    const QString warned = QStringLiteral("Restoring gives you your edits, but saving them would replace a newer "
                                          "version. You'll be asked again before that happens.");
    // Cannot match the loaded file, which holds the 6 bytes of "saved\n" and was written just now.
    DocumentStamp older;
    older.size = 3;
    older.modified = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    // What is done to the document before the rows are read: nothing, put back into loading, or
    // stripped of its baseline.
    enum class Doc { asLoaded, notReady, noBaseline };
    // The warning appears when a draft baseline differs from the baseline of a ready document
    // under a rule that detects conflicts. Take any one of these away and the row says unchanged:
    // the cases drop the draft's baseline, the rule, the ready state and the document's baseline
    // in turn. Local documents are worded as "the file", SFTP and cell values as "the server".
    const struct {
        DocumentProvider provider;
        DocumentConflictDetection rule;
        std::optional<DocumentStamp> draftBaseline;
        Doc doc;
        QString symbol, title, value;
    } cases[] = {
        {DocumentProvider::local, DocumentConflictDetection::modificationDate, std::nullopt, Doc::asLoaded,
         QStringLiteral("checkmark.circle"), QStringLiteral("The file is unchanged since"), safe},
        {DocumentProvider::local, DocumentConflictDetection::modificationDate, older, Doc::asLoaded,
         QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("The file has changed since"), warned},
        {DocumentProvider::sftp, DocumentConflictDetection::modificationDate, older, Doc::asLoaded,
         QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("The server has changed since"), warned},
        {DocumentProvider::cellValue, DocumentConflictDetection::modificationDate, std::nullopt, Doc::asLoaded,
         QStringLiteral("checkmark.circle"), QStringLiteral("The server is unchanged since"), safe},
        {DocumentProvider::sftp, DocumentConflictDetection::none, older, Doc::asLoaded,
         QStringLiteral("checkmark.circle"), QStringLiteral("The server is unchanged since"), safe},
        {DocumentProvider::local, DocumentConflictDetection::modificationDate, older, Doc::notReady,
         QStringLiteral("checkmark.circle"), QStringLiteral("The file is unchanged since"), safe},
        {DocumentProvider::local, DocumentConflictDetection::modificationDate, older, Doc::noBaseline,
         QStringLiteral("checkmark.circle"), QStringLiteral("The file is unchanged since"), safe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            QString(c.title + u' ' + QString::number(int(c.doc)) + u' ' + QString::number(int(c.rule))).toStdString());
        open("saved\n", QStringLiteral("recovered\n"), c.provider, c.rule, c.draftBaseline);
        if (c.doc == Doc::notReady) EditorDocumentTesting::setLoadState(*document, DocumentLoadState::loading());
        // A missing document baseline leaves nothing to compare the older stamp with, so this case
        // expects the unchanged wording.
        if (c.doc == Doc::noBaseline) document->setBaseline(std::nullopt);
        // The rows are read from the offer when the sheet is made.
        RecoveredDocumentSheet fresh(*session, *session->recoveryOffer());
        // Rows are looked up by position: where the document lives, when the edits were made, the
        // state of the source, and what has been written so far.
        const RecoveredDocumentSheet::Row row = fresh.rows().at(2);
        EXPECT_EQ(row.symbol, c.symbol);
        EXPECT_EQ(row.title, c.title);
        EXPECT_EQ(row.value, c.value);
        const QString where = fresh.rows().at(0).value;
        if (c.provider == DocumentProvider::local) {
            EXPECT_EQ(where, QStringLiteral("Local · ") + document->identity().locationDescription());
        }
        if (c.provider == DocumentProvider::cellValue) {
            EXPECT_EQ(where, QStringLiteral("Value · shop · public.orders · note"));
        }
        EXPECT_EQ(fresh.rows().at(1).title, QStringLiteral("When they were made"));
        EXPECT_TRUE(fresh.rows().at(1).value.contains(QStringLiteral("2026")));
        EXPECT_EQ(fresh.rows().at(3).value,
                  QStringLiteral("Nothing has been uploaded or written. The recovered text is only on this device."));
        EXPECT_EQ(fresh.accessibleName(), QStringLiteral("Recovered unsaved changes for notes.txt"));
        TearDown();
    }
}

TEST_F(RecoveredDocumentSheetTest, RestoringPutsTheDraftInAndKeepsItsFile) {
    // Recognisable by its size of 42, which the 6-byte file cannot have, so the baseline check
    // after restoring shows that it came from the draft.
    DocumentStamp draftStamp;
    draftStamp.size = 42;
    draftStamp.modified = QDateTime(QDate(2026, 3, 7), QTime(14, 0), Qt::UTC);
    open("saved\n", QStringLiteral("recovered\n"), DocumentProvider::local, DocumentConflictDetection::modificationDate,
         draftStamp, SyntaxLanguage(SyntaxLanguage::plainText));
    // Establishes that the draft's language has no effect before the answer; the override seen
    // after restoring is then due to the restore.
    ASSERT_FALSE(document->languageIsOverridden());
    // Escape and the window's close answer nothing.
    QTest::keyClick(sheet.data(), Qt::Key_Escape);
    sheet->close();
    // Gives a close or deletion time to take effect; checking at once could find the sheet still
    // there just before it went.
    recoveredSettle();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(session->recoveryOffer());
    // Return restores.
    EXPECT_TRUE(sheet->restoreButton()->isDefault());
    QTest::keyClick(sheet.data(), Qt::Key_Return);
    ASSERT_TRUE(recoveredEventually([&] { return !sheet || !sheet->isVisible(); }));
    EXPECT_FALSE(session->recoveryOffer());
    EXPECT_EQ(document->text(), QStringLiteral("recovered\n"));
    EXPECT_TRUE(document->isDirty());
    // Restoring takes over the draft's baseline along with its text, so the document now counts as
    // based on the version the edits were made against.
    EXPECT_EQ(document->baseline(), draftStamp);
    EXPECT_TRUE(document->languageIsOverridden());
    EXPECT_EQ(document->language(), SyntaxLanguage(SyntaxLanguage::plainText));
    // Text, baseline and language come from the draft, but the encoding does not: the draft says
    // UTF-16LE and the document stays UTF-8.
    EXPECT_EQ(document->encoding(), TextEncoding::utf8);
    // The restored text is still unsaved, so the stored draft remains.
    EXPECT_TRUE(recoveredStoredDraft(document->identity()));
}

TEST_F(RecoveredDocumentSheetTest, KeepingAndDiscardingLeaveTheDocumentAsLoaded) {
    // Both answers leave the document the same; they differ in whether the stored draft survives.
    // Keeping the saved version holds on to the draft, discarding removes it.
    const struct {
        bool discard;
        bool draftKept;
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.discard);
        open("saved\n", QStringLiteral("recovered\n"));
        // Read before the answer, so the later comparison would notice a baseline taken from the
        // draft, which has none here.
        const std::optional<DocumentStamp> baseline = document->baseline();
        (c.discard ? sheet->discardButton() : sheet->keepSavedButton())->click();
        ASSERT_TRUE(recoveredEventually([&] { return !sheet || !sheet->isVisible(); }));
        EXPECT_FALSE(session->recoveryOffer());
        EXPECT_EQ(document->text(), QStringLiteral("saved\n"));
        EXPECT_FALSE(document->isDirty());
        EXPECT_EQ(document->baseline(), baseline);
        EXPECT_FALSE(document->languageIsOverridden());
        EXPECT_EQ(recoveredStoredDraft(document->identity()).has_value(), c.draftKept);
        TearDown();
    }
}

// The start-up's list of drafts waiting to be recovered, which the drafts banner counts: a
// draft restored or discarded leaves it; one kept for later stays.
TEST_F(RecoveredDocumentSheetTest, ADraftRestoredOrDiscardedNoLongerWaits) {
    enum class Answer { restore, discard, keep };
    for (const Answer answer : {Answer::restore, Answer::discard, Answer::keep}) {
        SCOPED_TRACE(int(answer));
        // Not handed to the session or the sheet, yet its list has to follow the answer given
        // there.
        UIState ui;
        open("saved\n", QStringLiteral("recovered\n"));
        EditorDraftSummary mine;
        mine.identity = document->identity();
        // Has the same provider and nearly the same path, so it would be lost if entries were
        // matched on anything looser than the full identity. It must remain whichever answer is
        // given.
        EditorDraftSummary other;
        other.identity.provider = DocumentProvider::local;
        other.identity.path = path + QStringLiteral(".other");
        ui.setPendingDrafts({other, mine});
        QPushButton* button = answer == Answer::restore   ? sheet->restoreButton()
                              : answer == Answer::discard ? sheet->discardButton()
                                                          : sheet->keepSavedButton();
        button->click();
        ASSERT_TRUE(recoveredEventually([&] { return !sheet || !sheet->isVisible(); }));
        // For the kept draft the list should not change, so events are run first to let a late
        // removal show itself.
        recoveredSettle();
        const QList<EditorDraftSummary> waiting =
            answer == Answer::keep ? QList<EditorDraftSummary>{other, mine} : QList<EditorDraftSummary>{other};
        EXPECT_EQ(ui.pendingDrafts(), waiting);
        TearDown();
    }
}

TEST_F(RecoveredDocumentSheetTest, TheComparisonCountsChangedLines) {
    // In the first case the texts differ only in the final newline, which counts as one changed
    // line and takes the singular. In the second, b, c and d become B, C and D: a replaced line
    // counts once, not as one removed and one added, which gives 3.
    const struct {
        QByteArray saved;
        QString recovered;
        DocumentProvider provider;
        QString subtitle;
        QString left;
    } cases[] = {
        {"a\nb", QStringLiteral("a\nb\n"), DocumentProvider::local, QStringLiteral("1 changed line"),
         QStringLiteral("Left: on disk")},
        {"a\nb\nc\nd\n", QStringLiteral("a\nB\nC\nD\n"), DocumentProvider::sftp, QStringLiteral("3 changed lines"),
         QStringLiteral("Left: on the server")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subtitle.toStdString());
        open(c.saved, c.recovered, c.provider);
        sheet->viewEditsButton()->click();
        // The comparison is reached through the sheet and appears after the click, so the test
        // waits for it to exist and be visible.
        ASSERT_TRUE(recoveredEventually([&] { return sheet->comparison() && sheet->comparison()->isVisible(); }));
        RecoveredEditsDiffSheet* comparison = sheet->comparison();
        EXPECT_EQ(comparison->titleLabel()->text(), QStringLiteral("Recovered edits to “notes.txt”"));
        EXPECT_EQ(comparison->subtitleLabel()->text(), c.subtitle);
        ASSERT_TRUE(comparison->leftFooter());
        EXPECT_EQ(comparison->leftFooter()->text(), c.left);
        ASSERT_TRUE(comparison->savedColumn());
        EXPECT_EQ(comparison->savedColumn()->toPlainText(), QString::fromUtf8(c.saved));
        EXPECT_EQ(comparison->recoveredColumn()->toPlainText(), c.recovered);
        EXPECT_EQ(comparison->nothingToCompare(), nullptr);
        // Escape closes the comparison only.
        QTest::keyClick(comparison, Qt::Key_Escape);
        // Waits for the pointer to be cleared, not just for the window to hide, so a later request
        // starts without an old comparison.
        ASSERT_TRUE(recoveredEventually([&] { return !sheet->comparison(); }));
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_TRUE(session->recoveryOffer());
        TearDown();
    }
    // Texts the same: nothing to compare. (The session offers only a different draft, so the
    // comparison is made by itself.)
    RecoveredEditsDiffSheet same(QStringLiteral("x\n"), QStringLiteral("x\n"), QStringLiteral("notes.txt"), false);
    EXPECT_EQ(same.subtitleLabel()->text(), QStringLiteral("The recovered text is identical to the saved version."));
    ASSERT_TRUE(same.nothingToCompare());
    EXPECT_EQ(same.nothingToCompare()->titleLabel()->text(), QStringLiteral("Nothing to compare"));
    // With equal texts neither the columns nor the left footer are made, so code using these
    // accessors has to expect null.
    EXPECT_EQ(same.columns(), nullptr);
    EXPECT_EQ(same.leftFooter(), nullptr);

    // A draft of one long line: every character is there, in segments the columns can lay out.
    const QString saved(256 * 1024, u'a');
    const QString recovered = saved + u'b';
    RecoveredEditsDiffSheet long_(saved, recovered, QStringLiteral("data.json"), false);
    EXPECT_EQ(long_.subtitleLabel()->text(), QStringLiteral("1 changed line"));
    ASSERT_TRUE(long_.recoveredColumn());
    const QTextDocument* shown = long_.recoveredColumn()->document();
    // Still one changed line, but shown in pieces: 64 pieces of 4096 characters hold the first
    // 262144 and the b falls into a 65th.
    EXPECT_EQ(shown->blockCount(), 65);
    // characterCount() includes one separator for each block, so taking away the block count
    // leaves the text itself: 262145, with nothing cut off or added by the splitting.
    EXPECT_EQ(shown->characterCount() - shown->blockCount(), recovered.size());
}

}  // namespace recovered_document_sheet_test

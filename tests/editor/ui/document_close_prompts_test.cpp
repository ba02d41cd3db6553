// The close questions over a connection tab's editor session, as the window's state raises them:
// local files in the test's home, the real session the state keeps for the tab, the dialogs
// answered by clicking their buttons offscreen.
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorDraftStore.h"
#include "editor/document/EditorSession.h"
#include "editor/document/LocalDocumentBackend.h"
#include "editor/ui/DocumentClosePrompts.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionKind.h"
#include "shell/UIState.h"
#include "support/TestEnv.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace document_close_prompts_test {

// Runs the event loop until the condition holds or the time is up, so dialogs, loads and saves can
// make progress meanwhile. A timeout only returns false; the test fails on it just where the
// caller wraps the call in an EXPECT or ASSERT.
template <typename F>
bool promptsEventually(F condition, int ms = 20000) {
    return QTest::qWaitFor(condition, ms);
}

// Handling one event may post another, so several passes are made. It comes before checks that
// something did not happen, such as a second question or a tab closing, since there is no
// condition to wait for in that case.
void promptsSettle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// A file that is missing reads as empty bytes. The texts expected in these tests are not empty, so
// the comparison reports it.
QByteArray promptsFileBytes(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The ASSERT needs a function returning void, and on failure it leaves only this helper, not the
// test that called it. The bytes reach the disk when the QFile is destroyed at the end, before the
// caller goes on.
void promptsWrite(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Yields nullopt both when no draft is stored and when the load delivers no result. The count is
// checked first because result() needs a result to be there.
std::optional<EditorDraft> promptsStoredDraft(const DocumentIdentity& identity) {
    const auto future = EditorDraftStore::shared().load(identity);
    promptsEventually([&] { return future.isFinished(); });
    return future.resultCount() ? future.result() : std::nullopt;
}

// Buttons are found by their visible text, so a changed label fails the test here. click() runs
// the connected handlers before it returns, and an answer may close the box, so the loop is left
// at once without touching the box again.
void promptsClick(QMessageBox* box, const QString& title) {
    ASSERT_TRUE(box);
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == title) {
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << title.toStdString();
}

// Members are destroyed in reverse order, so `owner` comes first to go last: the connection is its
// child, and `ui` holds pointers to that connection until it is destroyed itself.
class DocumentClosePromptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Static, because the fixture is built anew for each test. Tests reuse names such as
        // a.txt, and the numbered folder gives each of them different paths, and so different
        // drafts in the shared store.
        static std::atomic<int> counter{0};
        folder = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/close-prompts-%1").arg(counter++);
        QDir().mkpath(folder);
        connection = new Connection(QUuid::createUuid(), QStringLiteral("files"), QString(), ConnectionKind::sqlite,
                                    false, QString(), nullptr, nullptr);
        connection->setParent(&owner);
        ui.openConnection(*connection);
        session = dynamic_cast<EditorSession*>(ui.editorSession(*connection));
        ASSERT_TRUE(session);
        host = std::make_unique<QWidget>();
        host->resize(600, 400);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        prompts = new DocumentClosePrompts(*session, host.get());
        // The prompts only ask for the tab to be closed; the fixture does the closing and counts
        // the requests. The count lets a test tell a tab that was asked to close from one that was
        // left alone.
        QObject::connect(prompts, &DocumentClosePrompts::closeTabRequested, prompts, [this] {
            ++tabCloses;
            ui.closeTab(connection->id());
        });
    }
    // The window goes while the state and the session are still alive, and events posted by its
    // going are handled before the members are destroyed.
    void TearDown() override {
        host.reset();
        promptsSettle();
    }

    // A local file opened in the tab's session and loaded; edited, with its draft stored, when dirty.
    std::shared_ptr<EditorDocument> opened(const QString& name, bool dirty = true) {
        const QString path = folder + u'/' + name;
        promptsWrite(path, "text\n");
        // The 5 is the length of the bytes just written.
        auto document = session->openLocalFile(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)), 5);
        EXPECT_TRUE(promptsEventually([&] { return document->loadState().kind == DocumentLoadState::Kind::ready; }));
        if (dirty) {
            // A new cursor stands at position 0, so "text\n" becomes "edit text\n", which is what
            // a saved file must hold later on.
            QTextCursor(document->storage()).insertText(QStringLiteral("edit "));
            document->setDirty(true);
            EditorDraft draft;
            draft.identity = document->identity();
            draft.text = document->text();
            draft.savedAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
            // The draft is stored directly and waited for. Otherwise a later check that it is gone
            // could pass merely because it had not arrived yet.
            const QFuture<void> saved = EditorDraftStore::shared().save(draft);
            EXPECT_TRUE(promptsEventually([&] { return saved.isFinished(); }));
        }
        return document;
    }
    bool tabOpen() const { return ui.openConnections().contains(connection); }

    QObject owner;
    QString folder;
    UIState ui;
    Connection* connection = nullptr;
    // Clears itself when the session is deleted, which can happen once the tab has closed.
    QPointer<EditorSession> session;
    std::unique_ptr<QWidget> host;
    DocumentClosePrompts* prompts = nullptr;
    int tabCloses = 0;
};

// An answer that closes the document also drops its draft, and one that leaves it open keeps it.
// Save appears twice: over an untouched file it writes and closes, but over a file changed since
// loading it must leave the document open, still dirty, with its draft.
TEST_F(DocumentClosePromptsTest, ClosingOneDirtyDocumentAsksAndEachAnswerActs) {
    const struct {
        QString answer;
        bool changedOnDisk;
        bool closed;
        bool draftKept;
    } cases[] = {
        {QStringLiteral("Save"), false, true, false},
        {QStringLiteral("Save"), true, false, true},
        {QStringLiteral("Discard Changes"), false, true, false},
        {QStringLiteral("Cancel"), false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString(c.answer + (c.changedOnDisk ? " (changed on disk)" : "")).toStdString());
        const std::shared_ptr<EditorDocument> document = opened(QStringLiteral("a.txt"));
        const QString path = document->identity().path;
        // 30 bytes replace the 5 that were loaded, so the file differs in size as well as in
        // content.
        if (c.changedOnDisk) promptsWrite(path, "changed elsewhere, and longer\n");
        // False means the document was not closed on the spot: the question is now pending.
        EXPECT_FALSE(session->requestClose(document));
        ASSERT_TRUE(
            promptsEventually([&] { return prompts->documentPrompt() && prompts->documentPrompt()->isVisible(); }));
        QMessageBox* box = prompts->documentPrompt();
        EXPECT_EQ(box->text(), QStringLiteral("Save changes to “a.txt”?"));
        EXPECT_EQ(box->informativeText(), QStringLiteral("Your changes will be lost if you don't save them."));
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        QStringList buttons;
        for (QAbstractButton* button : box->buttons()) buttons << button->text();
        EXPECT_EQ(buttons.size(), 3);
        promptsClick(box, c.answer);
        ASSERT_TRUE(promptsEventually([&] { return !session->pendingClose() && !prompts->documentPrompt(); }));
        // The question goes away before a save has finished. In the conflict case the document is
        // in the list throughout, so without the check on the save state this wait would end at
        // once, with the save still running.
        ASSERT_TRUE(promptsEventually([&] {
            return session->documents().contains(document) != c.closed &&
                   document->saveState().kind != DocumentSaveState::Kind::saving;
        }));
        promptsSettle();
        EXPECT_FALSE(session->pendingClose());
        EXPECT_EQ(prompts->documentPrompt(), nullptr);
        EXPECT_EQ(promptsStoredDraft(document->identity()).has_value(), c.draftKept);
        if (c.answer == QStringLiteral("Save") && !c.changedOnDisk) {
            EXPECT_EQ(promptsFileBytes(path), QByteArray("edit text\n"));
        }
        // The next case opens a.txt at the same path, so the document that stayed open and its
        // draft are cleared away first.
        if (!c.closed) {
            EXPECT_TRUE(document->isDirty());
            session->close(document);
            const QFuture<void> removed = EditorDraftStore::shared().remove(document->identity());
            ASSERT_TRUE(promptsEventually([&] { return removed.isFinished(); }));
        }
    }
    EXPECT_EQ(tabCloses, 0);
}

TEST_F(DocumentClosePromptsTest, ClosingTheTabWithOneDirtyDocumentCountsItInTheSingular) {
    const std::shared_ptr<EditorDocument> document = opened(QStringLiteral("one.txt"));
    ui.requestCloseTab(connection->id());
    ASSERT_TRUE(promptsEventually([&] { return prompts->bulkPrompt() && prompts->bulkPrompt()->isVisible(); }));
    EXPECT_EQ(prompts->bulkPrompt()->text(), QStringLiteral("You have 1 document with unsaved changes."));
    promptsClick(prompts->bulkPrompt(), QStringLiteral("Cancel"));
    ASSERT_TRUE(promptsEventually([&] { return !session->pendingBulkClose(); }));
    promptsSettle();
    EXPECT_TRUE(document->isDirty());
    session->close(document);
    const QFuture<void> removed = EditorDraftStore::shared().remove(document->identity());
    ASSERT_TRUE(promptsEventually([&] { return removed.isFinished(); }));
}

TEST_F(DocumentClosePromptsTest, ClosingTheTabWithThreeDirtyDocuments) {
    QList<std::shared_ptr<EditorDocument>> documents;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) documents << opened(QString::fromLatin1(name));
    ui.requestCloseTab(connection->id());
    ASSERT_TRUE(promptsEventually([&] { return prompts->bulkPrompt() && prompts->bulkPrompt()->isVisible(); }));
    EXPECT_EQ(prompts->bulkPrompt()->text(), QStringLiteral("You have 3 documents with unsaved changes."));
    EXPECT_EQ(prompts->bulkPrompt()->informativeText(),
              QStringLiteral("Saving writes each one back to where it came from."));

    // Cancel keeps every document and the tab, and a second close asks again.
    promptsClick(prompts->bulkPrompt(), QStringLiteral("Cancel"));
    ASSERT_TRUE(promptsEventually([&] { return !session->pendingBulkClose(); }));
    promptsSettle();
    EXPECT_FALSE(session->closesTabWhenResolved());
    // Compares the pointers and their order, so a document closed and opened again would not pass.
    EXPECT_EQ(session->documents(), documents);
    EXPECT_TRUE(tabOpen());
    ui.requestCloseTab(connection->id());
    ASSERT_TRUE(promptsEventually([&] { return prompts->bulkPrompt() && prompts->bulkPrompt()->isVisible(); }));

    // Discard All closes the documents, their drafts go, then the tab closes.
    promptsClick(prompts->bulkPrompt(), QStringLiteral("Discard All"));
    ASSERT_TRUE(promptsEventually([&] { return !tabOpen(); }));
    EXPECT_EQ(tabCloses, 1);
    // The session may have gone with the tab, so the null check comes first. The list above still
    // holds the documents, which keeps their identities readable below.
    EXPECT_TRUE(session.isNull() || session->documents().isEmpty());
    for (const auto& document : documents) {
        EXPECT_FALSE(promptsStoredDraft(document->identity()));
        EXPECT_EQ(promptsFileBytes(document->identity().path), QByteArray("text\n"));
    }
}

// Only b.txt has changed on disk. The files a.txt and c.txt are written and become clean, while
// b.txt ends in conflict, and that one failure is enough to keep all three documents and the tab
// open.
TEST_F(DocumentClosePromptsTest, SaveAllWithOneSourceChangedKeepsEverythingOpen) {
    QList<std::shared_ptr<EditorDocument>> documents;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) documents << opened(QString::fromLatin1(name));
    promptsWrite(documents[1]->identity().path, "changed elsewhere, and longer\n");
    ui.requestCloseTab(connection->id());
    ASSERT_TRUE(promptsEventually([&] { return prompts->bulkPrompt() != nullptr; }));
    promptsClick(prompts->bulkPrompt(), QStringLiteral("Save All"));
    // The outcomes are waited for separately, as nothing here fixes the order in which the saves
    // finish.
    ASSERT_TRUE(promptsEventually([&] { return !documents[0]->isDirty() && !documents[2]->isDirty(); }));
    ASSERT_TRUE(promptsEventually([&] { return documents[1]->saveState().kind == DocumentSaveState::Kind::conflict; }));
    promptsSettle();
    EXPECT_EQ(session->documents(), documents);
    EXPECT_TRUE(documents[1]->isDirty());
    EXPECT_TRUE(tabOpen());
    EXPECT_EQ(tabCloses, 0);
    EXPECT_FALSE(session->closesTabWhenResolved());
    EXPECT_EQ(prompts->bulkPrompt(), nullptr);
    EXPECT_EQ(promptsFileBytes(documents[0]->identity().path), QByteArray("edit text\n"));
}

// A bulk question that did not come from closing the tab closes the documents and leaves the tab.
TEST_F(DocumentClosePromptsTest, BulkAnswersWithoutATabClosingKeepTheTab) {
    for (const QString& answer : {QStringLiteral("Save All"), QStringLiteral("Discard All")}) {
        SCOPED_TRACE(answer.toStdString());
        QList<std::shared_ptr<EditorDocument>> documents;
        for (const char* name : {"a.txt", "b.txt"}) documents << opened(QString::fromLatin1(name));
        // The question is raised on the session itself instead of through requestCloseTab(), so no
        // tab closing is tied to it. The second round can reuse the file names because opened()
        // writes "text\n" to them again.
        session->setPendingBulkClose(PendingBulkClose{QUuid::createUuid(), session->documentStates()});
        ASSERT_TRUE(promptsEventually([&] { return prompts->bulkPrompt() != nullptr; }));
        EXPECT_EQ(prompts->bulkPrompt()->text(), QStringLiteral("You have 2 documents with unsaved changes."));
        promptsClick(prompts->bulkPrompt(), answer);
        ASSERT_TRUE(promptsEventually([&] { return session->documents().isEmpty(); }));
        promptsSettle();
        EXPECT_TRUE(tabOpen());
        EXPECT_EQ(tabCloses, 0);
        const QByteArray expected = answer == QStringLiteral("Save All") ? "edit text\n" : "text\n";
        for (const auto& document : documents) EXPECT_EQ(promptsFileBytes(document->identity().path), expected);
    }
}

}  // namespace document_close_prompts_test

// The window's state with the real editor session: one session per connection tab, the bulk
// close prompt for unsaved documents, and closing a tab without the prompt keeping their drafts.

#include "editor/document/EditorSession.h"
#include "editor/document/LocalDocumentBackend.h"
#include "shell/UIState.h"
#include "uistate_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QUrl>

namespace uistate_editor_session_test {

using namespace uistatetest;

// Spins the Qt event loop in slices of up to 10 ms until the condition holds, so work that reports
// back through queued events can finish while the test waits. After 30000 ms it gives up and a
// stuck load shows as a failed expectation, not a hang.
template <typename F>
bool eventually(F condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more after the loop, so a condition that turned true in the last slice still
    // counts. The condition runs many times and must not have side effects.
    return condition();
}

// Turns the store's asynchronous load into a blocking call. An empty result means no draft is
// stored for the identity, or that the load gave no result in time.
std::optional<EditorDraft> storedDraft(const DocumentIdentity& identity) {
    const auto future = EditorDraftStore::shared().load(identity);
    eventually([&] { return future.isFinished(); });
    // result() may only be called once a result exists, hence the count is looked at first.
    return future.resultCount() ? future.result() : std::nullopt;
}

class UIStateEditorSessionTest : public ::testing::Test {
protected:
    static TabModelFactories factories(const ShutdownLog& log) {
        TabModelFactories f = recordingFactories(log);
        // The one factory that is not a recorder: it comes from the registered set, so the state
        // builds real editor sessions while the other models keep writing to the log.
        f.editorSession = TabModels::registered().editorSession;
        return f;
    }

    // A local file opened in the session, loaded; dirty with a stored draft when asked.
    std::shared_ptr<EditorDocument> opened(EditorSession& session, const char* name, bool dirty) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("text\n");
        file.close();
        auto doc = session.openLocalFile(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)), 5);
        // The identity is read and the text edited below, so the load has to be over first.
        EXPECT_TRUE(eventually([&] { return doc->loadState().kind == DocumentLoadState::Kind::ready; }));
        // The draft is saved whatever the dirty argument says. A clean document therefore has one
        // too, and the tests can watch a close remove it.
        EditorDraft draft;
        draft.identity = doc->identity();
        draft.text = QStringLiteral("draft of ") + QString::fromLatin1(name);
        draft.savedAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        // save() runs once, when the capture is set up; the lambda then polls that same future.
        eventually([f = EditorDraftStore::shared().save(draft)] { return f.isFinished(); });
        if (dirty) {
            // A new cursor stands at position 0, so the storage now begins with "edit ". The dirty
            // flag is set by hand as well, because the bulk close prompt goes by it.
            QTextCursor(doc->storage()).insertText(QStringLiteral("edit "));
            doc->setDirty(true);
        }
        return doc;
    }

    QTemporaryDir dir;
    LibraryObjects library;
    ShutdownLog shutdowns = std::make_shared<QStringList>();
    // Declared last: its initializer needs the log above it, and on destruction it goes before the
    // connections its tabs point to.
    UIState state{factories(shutdowns)};
};

TEST_F(UIStateEditorSessionTest, TheTabsSessionIsTheRealOneAndAsksBeforeClosingUnsavedDocuments) {
    ASSERT_TRUE(dir.isValid());
    Connection* a = library.openable(QStringLiteral("a"));
    Connection* b = library.openable(QStringLiteral("b"));
    state.openConnection(*a);
    state.openConnection(*b);
    // The cast succeeds only for the real session type, and the second call has to hand back the
    // same object instead of making another.
    auto* session = dynamic_cast<EditorSession*>(state.editorSession(*a));
    ASSERT_TRUE(session);
    EXPECT_EQ(state.editorSession(*a), session);
    EXPECT_FALSE(TabModelFactories::isStandIn(session));

    const auto first = opened(*session, "first.txt", true);
    const auto clean = opened(*session, "clean.txt", false);
    const auto last = opened(*session, "last.txt", true);
    // With b in front, the request below has to bring a forward for the check on the active id to
    // pass.
    state.setActiveConnectionID(b->id());
    state.requestCloseTab(a->id());
    // Still open, in front, asking about the unsaved ones in tab order.
    EXPECT_TRUE(state.openConnections().contains(a));
    EXPECT_EQ(state.activeConnectionID(), a->id());
    EXPECT_TRUE(session->closesTabWhenResolved());
    ASSERT_TRUE(session->pendingBulkClose());
    // Of three documents only two are listed: clean.txt lies between them and is left out, and the
    // order is the one they were opened in.
    EXPECT_EQ(
        session->pendingBulkClose()->documents,
        (QList<EditorDocumentState>{{documentKey(first->identity()), true}, {documentKey(last->identity()), true}}));
    EXPECT_EQ(session->documents().size(), 3);
    EXPECT_TRUE(storedDraft(first->identity()));

    // Closed without the prompt (automation, a deleted connection): the unsaved documents keep
    // their drafts, the clean one's goes; opened again, the draft is offered.
    const DocumentIdentity firstIdentity = first->identity();
    state.closeTab(a->id());
    EXPECT_FALSE(state.openConnections().contains(a));
    EXPECT_FALSE(state.editorSessions().contains(a->id()));
    // The session has left the map but can still be read here, since its deletion waits for the
    // event loop.
    EXPECT_TRUE(session->documents().isEmpty());
    EXPECT_TRUE(storedDraft(firstIdentity));
    EXPECT_TRUE(storedDraft(last->identity()));
    EXPECT_FALSE(storedDraft(clean->identity()));

    state.openConnection(*a);
    auto* reopened = dynamic_cast<EditorSession*>(state.editorSession(*a));
    ASSERT_TRUE(reopened);
    EXPECT_NE(reopened, session);
    const auto again = reopened->openLocalFile(
        std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(dir.filePath(QStringLiteral("first.txt")))), -1);
    // The offer arrives some time after the open call returns, so it is waited for. The text
    // expected is the draft's, not the "text" line still on disk.
    ASSERT_TRUE(eventually([&] { return reopened->recoveryOffer().has_value(); }));
    EXPECT_EQ(reopened->recoveryOffer()->document, again);
    EXPECT_EQ(reopened->recoveryOffer()->draft.text, QStringLiteral("draft of first.txt"));
}

TEST_F(UIStateEditorSessionTest, ATabWithoutUnsavedDocumentsClosesAtOnce) {
    ASSERT_TRUE(dir.isValid());
    Connection* a = library.openable(QStringLiteral("a"));
    state.openConnection(*a);
    auto* session = dynamic_cast<EditorSession*>(state.editorSession(*a));
    ASSERT_TRUE(session);
    const auto clean = opened(*session, "only.txt", false);
    // A QPointer turns null when its object is destroyed, which tells a deleted session from one
    // that was merely taken out of the map.
    QPointer<EditorSession> watched(session);
    state.requestCloseTab(a->id());
    EXPECT_FALSE(state.openConnections().contains(a));
    EXPECT_FALSE(session->pendingBulkClose());
    EXPECT_TRUE(session->documents().isEmpty());
    EXPECT_FALSE(storedDraft(clean->identity()));
    // The test runs no event loop of its own, so the pending deletion is delivered explicitly.
    // Reading the raw session pointer after this line would be a use after free.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(watched);
}

}  // namespace uistate_editor_session_test

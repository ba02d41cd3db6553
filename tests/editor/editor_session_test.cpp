// The editor session: opening each source once, closing with the next active tab, close prompts,
// closing everything, saving all, recovery offers and tab titles. Scripted backends the test
// answers, the local backend on real files, the draft store in the test's data home.

#include "editor/document/EditorSession.h"
#include "editor/document/LocalDocumentBackend.h"
#include "support/SteppedDelayScheduler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPromise>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QUrl>

#include <deque>

namespace editor_session_test {

using namespace std::chrono_literals;

// A backend whose loads answer at once unless held; saves and stats are answered by the test.
class ScriptedBackend : public DocumentBackend {
public:
    // The default text matters to the tests below: one typed "x" makes it "text\nx", and a stored
    // draft of "text\n" counts as equal to it.
    explicit ScriptedBackend(DocumentIdentity identity, QByteArray text = "text\n")
        : m_identity(std::move(identity)), m_text(std::move(text)) {}
    // Connection and port keep their default values, so two calls with the same arguments give two
    // backends with equal identities. The test that opens one source twice depends on this.
    static std::shared_ptr<ScriptedBackend> at(const QString& path, DocumentProvider provider = DocumentProvider::local,
                                               const QString& authority = QString()) {
        DocumentIdentity identity;
        identity.provider = provider;
        identity.authority = authority;
        identity.path = path;
        return std::make_shared<ScriptedBackend>(identity);
    }
    DocumentIdentity identity() const override { return m_identity; }
    DocumentCapabilities capabilities() const override {
        DocumentCapabilities c;
        c.canWrite = true;
        c.conflictDetection = DocumentConflictDetection::modificationDate;
        return c;
    }
    // The call is counted before the branch, so a held load counts too. A held promise is started
    // but not finished, which keeps its future open until the test adds a result and finishes it.
    QFuture<LoadResult> load() const override {
        ++loads;
        if (holdLoads) {
            heldLoads.push_back(std::make_shared<QPromise<LoadResult>>());
            heldLoads.back()->start();
            return heldLoads.back()->future();
        }
        LoadedDocument loaded;
        loaded.data = m_text;
        loaded.stamp.size = m_text.size();
        return QtFuture::makeReadyFuture(LoadResult(loaded));
    }
    // The stamp carries just the size of the initial text, the same as the stamp from load(), so a
    // check at the source finds nothing changed. A save does not alter m_text, so this answer
    // stays the same afterwards.
    QFuture<StatResult> stat() const override {
        ++stats;
        DocumentStamp stamp;
        stamp.size = m_text.size();
        return QtFuture::makeReadyFuture(StatResult(std::optional<DocumentStamp>(stamp)));
    }
    QFuture<SaveResult> save(const QByteArray& data, const std::optional<DocumentStamp>&, const DocumentPayload&,
                             bool) const override {
        // The data is recorded before the outcome is decided, so savedData counts attempts,
        // refused ones included. A refused save answers at once, while the others stay open until
        // finishSave().
        savedData.append(data);
        if (failSaves) {
            DocumentError error;
            error.kind = DocumentError::Kind::server;
            error.message = QStringLiteral("refused");
            return QtFuture::makeReadyFuture(SaveResult(error));
        }
        heldSaves.push_back(std::make_shared<QPromise<SaveResult>>());
        heldSaves.back()->start();
        return heldSaves.back()->future();
    }
    // Answers the save that has waited longest. One must be waiting, since front() on an empty
    // deque is undefined. The receipt takes its size from the latest saved data, which belongs to
    // the answered save as long as just one is held: "text\nx" gives 6.
    void finishSave() const {
        // The pointer is copied before the pop so that the promise stays alive. A QPromise
        // destroyed before it is finished cancels its future, and the save would end without a
        // receipt.
        auto promise = heldSaves.front();
        heldSaves.pop_front();
        SaveReceipt receipt;
        receipt.stamp.size = savedData.back().size();
        promise->addResult(SaveResult(receipt));
        promise->finish();
    }

    // These members are mutable because load(), stat() and save() are const in the interface and
    // still have to keep count.
    mutable int loads = 0;
    mutable int stats = 0;
    mutable QList<QByteArray> savedData;
    mutable std::deque<std::shared_ptr<QPromise<LoadResult>>> heldLoads;
    mutable std::deque<std::shared_ptr<QPromise<SaveResult>>> heldSaves;
    // Both switches are read at the moment load() or save() is called, so a test sets them before
    // the step that triggers the call.
    bool holdLoads = false;
    bool failSaves = false;

private:
    DocumentIdentity m_identity;
    QByteArray m_text;
};

// Runs the event loop until the future is finished or 30 seconds are over. Callers put it in an
// ASSERT before they use result(), which would block this thread, and with it the event loop, on
// an unfinished future. A cancelled future can count as finished as well.
template <typename T>
bool settle(const QFuture<T>& future) {
    QElapsedTimer timer;
    timer.start();
    while (!future.isFinished() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return future.isFinished();
}

// The condition is evaluated once per round and once more at the end, so it has to bear
// repetition. It may run the event loop itself, as the conditions that call storedDraft() do.
template <typename F>
bool eventually(F condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

// Gives nullopt both when the store holds no draft and when the future ended without a result. The
// resultCount() check matters for the second case, where result() must not be called. EXPECT is
// used because ASSERT does not compile in a function that returns a value.
std::optional<EditorDraft> storedDraft(const DocumentIdentity& identity) {
    const auto future = EditorDraftStore::shared().load(identity);
    EXPECT_TRUE(settle(future));
    return future.resultCount() ? future.result() : std::nullopt;
}

// Waits for the save to end, so a document opened right afterwards finds the draft already stored.
void store(const DocumentIdentity& identity, const QString& text) {
    EditorDraft draft;
    draft.identity = identity;
    draft.text = text;
    draft.savedAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_TRUE(settle(EditorDraftStore::shared().save(draft)));
}

// Typed at the end as no view does it: the document handles the change itself.
void dirty(EditorDocument& doc, const QString& typed = QStringLiteral("x")) {
    QTextCursor cursor(doc.storage());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(typed);
}

// Opening returns before the load has ended. Tests wait here before they type, because the
// expected texts assume that the loaded text is already in place.
bool loaded(const std::shared_ptr<EditorDocument>& doc) {
    return eventually([&] { return doc->loadState().kind == DocumentLoadState::Kind::ready; });
}

class EditorSessionTest : public ::testing::Test {
protected:
    void SetUp() override { clock = orveltest::SteppedDelayScheduler::install(); }
    // Clears what SetUp installed, so one test's scheduler does not stay in place for the next
    // test.
    void TearDown() override { DelayScheduler::install(nullptr); }

    std::shared_ptr<orveltest::SteppedDelayScheduler> clock;
};

TEST_F(EditorSessionTest, OpeningASourceTwiceGivesOneDocument) {
    EditorSession session;
    auto backend = ScriptedBackend::at(QStringLiteral("/srv/a.txt"), DocumentProvider::sftp, QStringLiteral("host"));
    // Has to be set before open(), which starts the load. Without the hold the loading state could
    // be over before it is checked.
    backend->holdLoads = true;
    QList<int> documentsChanges;
    QObject::connect(&session, &EditorSession::documentsChanged, [&] { documentsChanges.append(1); });
    const auto first = session.open(backend, 5);
    // Back before the load ends.
    EXPECT_EQ(first->loadState().kind, DocumentLoadState::Kind::loading);
    EXPECT_EQ(session.activeDocumentID(), first->id());
    backend->heldLoads.front()->addResult(DocumentBackend::LoadResult(LoadedDocument{"text\n", {}, {}}));
    backend->heldLoads.front()->finish();
    ASSERT_TRUE(loaded(first));
    // A second document takes over the front. Without it, opening the first source again could not
    // be seen to change the active document.
    auto other =
        session.open(ScriptedBackend::at(QStringLiteral("/srv/b.txt"), DocumentProvider::sftp, QStringLiteral("host")));
    ASSERT_TRUE(loaded(other));
    EXPECT_EQ(session.activeDocumentID(), other->id());

    // The same identity again: the open document comes to the front, checked at its source; the
    // second backend is dropped.
    auto again = ScriptedBackend::at(QStringLiteral("/srv/a.txt"), DocumentProvider::sftp, QStringLiteral("host"));
    // Taken just before the second open, so the later check counts the one stat of that open and
    // not any earlier ones.
    const int stats = backend->stats;
    EXPECT_EQ(session.open(again, 999), first);
    EXPECT_EQ(session.activeDocumentID(), first->id());
    EXPECT_EQ(session.documents().size(), 2);
    // One notice for each of the two new documents. Opening a.txt again brings it forward without
    // changing the list.
    EXPECT_EQ(documentsChanges.size(), 2);
    EXPECT_EQ(backend->stats, stats + 1);
    EXPECT_EQ(again->loads, 0);
    EXPECT_EQ(again->stats, 0);
    // The test's own pointer is the last one left, so the session kept no reference to the second
    // backend.
    EXPECT_EQ(again.use_count(), 1);

    // Exact identities: another connection, a port, or letter case make other documents.
    DocumentIdentity viaOther = first->identity();
    viaOther.connectionID = QUuid::createUuid();
    DocumentIdentity withPort = first->identity();
    withPort.port = 22;
    // Four variants of one identity: another connection, port 22, an upper-case A and a trailing
    // slash. Paths are compared as they stand, with no normalizing.
    for (const DocumentIdentity& identity : {viaOther, withPort,
                                             [&] {
                                                 DocumentIdentity upper = first->identity();
                                                 upper.path = QStringLiteral("/srv/A.txt");
                                                 return upper;
                                             }(),
                                             [&] {
                                                 DocumentIdentity slash = first->identity();
                                                 slash.path = QStringLiteral("/srv/a.txt/");
                                                 return slash;
                                             }()}) {
        EXPECT_NE(session.open(std::make_shared<ScriptedBackend>(identity)), first);
    }
    // The two documents from before plus the four variants.
    EXPECT_EQ(session.documents().size(), 6);
    // A null backend gives a null document, so callers have to be ready for that result.
    EXPECT_EQ(session.open(nullptr), nullptr);
}

TEST_F(EditorSessionTest, ClosingChoosesTheNextActiveDocument) {
    EditorSession session;
    const auto a = session.open(ScriptedBackend::at(QStringLiteral("/a")));
    const auto b = session.open(ScriptedBackend::at(QStringLiteral("/b")));
    const auto c = session.open(ScriptedBackend::at(QStringLiteral("/c")));
    // Registered so that the close below can be seen to drop the bridge together with the
    // document.
    session.setBridge(b->id(), std::make_shared<EditorViewBridge>(b->id()));

    session.setActiveDocumentID(b->id());
    session.close(b);
    // With a, b and c open and b closed, the document that moves into b's place becomes active,
    // which is c.
    EXPECT_EQ(session.activeDocumentID(), c->id());
    EXPECT_FALSE(session.bridge(b->id()));
    EXPECT_EQ(session.documents(), (QList<std::shared_ptr<EditorDocument>>{a, c}));
    session.close(c);
    // Nothing follows c, so the choice falls back to the document before it.
    EXPECT_EQ(session.activeDocumentID(), a->id());
    const auto d = session.open(ScriptedBackend::at(QStringLiteral("/d")));
    // Here d is active and a is not. Closing a document in the background leaves the active one
    // alone.
    session.close(a);
    EXPECT_EQ(session.activeDocumentID(), d->id());
    session.close(d);
    EXPECT_EQ(session.activeDocumentID(), std::nullopt);
    EXPECT_TRUE(session.documents().isEmpty());

    // Closing a document that is not in the session changes nothing else.
    const auto e = session.open(ScriptedBackend::at(QStringLiteral("/e")));
    // b was closed further up, so this is a document the session no longer holds, not one it has
    // never seen.
    session.close(b);
    EXPECT_EQ(session.activeDocumentID(), e->id());
    EXPECT_EQ(session.documents().size(), 1);
}

TEST_F(EditorSessionTest, RequestCloseAsksOnlyForADirtyDocument) {
    EditorSession session;
    const auto clean = session.open(ScriptedBackend::at(QStringLiteral("/clean.txt")));
    const auto edited = session.open(ScriptedBackend::at(QStringLiteral("/edited.txt")));
    ASSERT_TRUE(loaded(clean) && loaded(edited));
    // True means the document was closed at once, with no prompt. For a dirty document the answer
    // is false and the close waits in pendingClose().
    EXPECT_TRUE(session.requestClose(clean));
    EXPECT_EQ(session.documents().size(), 1);
    EXPECT_FALSE(session.pendingClose());

    dirty(*edited);
    EXPECT_FALSE(session.requestClose(edited));
    ASSERT_TRUE(session.pendingClose());
    EXPECT_EQ(session.pendingClose()->document, edited);
    const QUuid firstAsk = session.pendingClose()->id;
    EXPECT_FALSE(session.requestClose(edited));
    // Each request makes a record with a new id, even for the same document, so a repeated request
    // can be told from the first one.
    EXPECT_NE(session.pendingClose()->id, firstAsk);
    EXPECT_EQ(session.documents(), QList<std::shared_ptr<EditorDocument>>{edited});
    // A close leaves the records as they are.
    session.close(edited);
    EXPECT_TRUE(session.pendingClose());
}

TEST_F(EditorSessionTest, CloseAllRemovesEveryDraftAndShutdownKeepsTheDirtyOnes) {
    const auto backendOf = [](const char* path) { return ScriptedBackend::at(QString::fromLatin1(path)); };
    // Both rounds use the same paths and the same shared draft store. Shutdown has to come second,
    // because the draft it leaves behind is the one the reopened session is offered at the end.
    for (const bool discardAll : {true, false}) {
        SCOPED_TRACE(discardAll ? "closeAll" : "shutdown");
        EditorSession session;
        const auto clean = session.open(backendOf("/all/clean.txt"));
        const auto edited = session.open(backendOf("/all/edited.txt"));
        ASSERT_TRUE(loaded(clean) && loaded(edited));
        dirty(*edited);
        // Both drafts are stored directly, since the edit's own draft write is still pending here.
        // The clean document gets one too, to show that it goes in both rounds.
        store(clean->identity(), QStringLiteral("clean draft"));
        store(edited->identity(), QStringLiteral("edited draft"));
        session.setBridge(edited->id(), std::make_shared<EditorViewBridge>(edited->id()));
        session.setClosesTabWhenResolved(true);
        session.setPendingBulkClose(PendingBulkClose{QUuid::createUuid(), session.documentStates()});
        if (discardAll) {
            session.closeAll();
            // closeAll() clears the bulk close record along with the documents. The
            // closesTabWhenResolved flag is left alone in both rounds, as checked below.
            EXPECT_FALSE(session.pendingBulkClose());
        } else {
            session.shutdown();
        }
        EXPECT_TRUE(session.documents().isEmpty());
        EXPECT_TRUE(session.bridges().isEmpty());
        EXPECT_EQ(session.activeDocumentID(), std::nullopt);
        EXPECT_TRUE(session.closesTabWhenResolved());
        EXPECT_FALSE(storedDraft(clean->identity()));
        // This is where the two ways differ: with discardAll true no draft may be left, with false
        // the dirty document's draft must still be there.
        EXPECT_EQ(storedDraft(edited->identity()).has_value(), !discardAll);
        // The pending draft write of the dirty document never happens.
        EXPECT_TRUE(edited->draftTask()->isCancelled());
    }

    // After a shutdown the dirty document's draft is offered when it is opened again.
    EditorSession reopened;
    const auto again = reopened.open(backendOf("/all/edited.txt"));
    // Nothing here calls checkForDraft(), so the offer comes from opening alone. It arrives later
    // than open() returns, hence the wait.
    ASSERT_TRUE(eventually([&] { return reopened.recoveryOffer().has_value(); }));
    EXPECT_EQ(reopened.recoveryOffer()->document, again);
    EXPECT_EQ(reopened.recoveryOffer()->draft.text, QStringLiteral("edited draft"));
}

TEST_F(EditorSessionTest, RecoveryOffers) {
    EditorSession session;
    // A stored draft equal to the loaded text is removed and nothing is offered.
    const auto sameBackend = ScriptedBackend::at(QStringLiteral("/r/same.txt"));
    // The draft goes in before the open, because opening is what leads to the comparison. Its text
    // is the default text of ScriptedBackend, so the two are equal.
    store(sameBackend->identity(), QStringLiteral("text\n"));
    const auto same = session.open(sameBackend);
    ASSERT_TRUE(loaded(same));
    EXPECT_TRUE(eventually([&] { return !storedDraft(same->identity()); }));
    EXPECT_FALSE(session.recoveryOffer());

    // A different one is offered, whatever its baseline.
    const auto otherBackend = ScriptedBackend::at(QStringLiteral("/r/other.txt"));
    store(otherBackend->identity(), QStringLiteral("recovered\n"));
    const auto other = session.open(otherBackend);
    ASSERT_TRUE(eventually([&] { return session.recoveryOffer().has_value(); }));
    EXPECT_EQ(session.recoveryOffer()->document, other);
    EXPECT_EQ(session.recoveryOffer()->draft.text, QStringLiteral("recovered\n"));
    const QUuid offered = session.recoveryOffer()->id;
    ASSERT_TRUE(settle(session.checkForDraft(other)));
    // Checking again replaces the offer by one with a new id, even though document and draft are
    // the same.
    EXPECT_NE(session.recoveryOffer()->id, offered);

    // A dirty document, or one not ready, gets no offer and its draft stays.
    session.setRecoveryOffer(std::nullopt);
    dirty(*other);
    ASSERT_TRUE(settle(session.checkForDraft(other)));
    // The zero bytes make the content binary, so the document ends as notEditable. The length 9 is
    // given because the array would otherwise stop at the first zero and be empty. Repeated ten
    // times it is 90 bytes.
    const auto binaryBackend = std::make_shared<ScriptedBackend>(
        [] {
            DocumentIdentity id;
            id.path = QStringLiteral("/r/bin.dat");
            return id;
        }(),
        QByteArray("\0\0\0\0\0\0bin", 9).repeated(10));
    store(binaryBackend->identity(), QStringLiteral("draft of bytes"));
    const auto binary = session.open(binaryBackend);
    ASSERT_TRUE(eventually([&] { return binary->loadState().kind == DocumentLoadState::Kind::notEditable; }));
    ASSERT_TRUE(settle(session.checkForDraft(binary)));
    // Lets events that are still queued run, so a late offer would show up before the check that
    // there is none.
    QCoreApplication::processEvents();
    EXPECT_FALSE(session.recoveryOffer());
    EXPECT_TRUE(storedDraft(other->identity()));
    EXPECT_TRUE(storedDraft(binary->identity()));
}

TEST_F(EditorSessionTest, SaveAllSavesTheDirtyDocumentsOneByOne) {
    EditorSession session;
    const auto cleanBackend = ScriptedBackend::at(QStringLiteral("/s/clean.txt"));
    const auto clean = session.open(cleanBackend);
    ASSERT_TRUE(loaded(clean));
    const auto nothing = session.saveAll();
    ASSERT_TRUE(settle(nothing));
    // The result lists the documents that could not be saved, not those that were. With nothing
    // dirty it is empty, and no backend is asked to save.
    EXPECT_TRUE(nothing.result().isEmpty());
    EXPECT_TRUE(cleanBackend->savedData.isEmpty());

    const auto failingBackend = ScriptedBackend::at(QStringLiteral("/s/failing.txt"));
    failingBackend->failSaves = true;
    const auto slowBackend = ScriptedBackend::at(QStringLiteral("/s/slow.txt"));
    const auto failing = session.open(failingBackend);
    const auto slow = session.open(slowBackend);
    ASSERT_TRUE(loaded(failing) && loaded(slow));
    dirty(*failing);
    dirty(*slow);
    const auto all = session.saveAll();
    // The failure does not stop the next; the next waits for nothing else.
    ASSERT_TRUE(eventually([&] { return slowBackend->heldSaves.size() == 1; }));
    EXPECT_EQ(failingBackend->savedData.size(), 1);
    // Closed while its save runs: still saved.
    session.close(slow);
    // The document has left the session by now, yet the running save still gets its receipt. That
    // is why it ends clean and is missing from the list of failures.
    slowBackend->finishSave();
    ASSERT_TRUE(settle(all));
    EXPECT_EQ(all.result(), QList<std::shared_ptr<EditorDocument>>{failing});
    EXPECT_FALSE(slow->isDirty());
    // One save of the loaded "text\n" with the typed "x" behind it.
    EXPECT_EQ(slowBackend->savedData, QList<QByteArray>{"text\nx"});
    EXPECT_TRUE(cleanBackend->savedData.isEmpty());
}

TEST_F(EditorSessionTest, SaveAllOnLocalFilesWhereOneChangedOnDisk) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each file is closed when the lambda returns, because the QFile is destroyed there. The bytes
    // are thus on disk before the session opens it.
    const auto fileOf = [&](const char* name) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("one\n");
        return path;
    };
    const QString changedPath = fileOf("changed.txt");
    const QString keptPath = fileOf("kept.txt");
    EditorSession session;
    const auto changed =
        session.openLocalFile(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(changedPath)), 4);
    const auto kept = session.openLocalFile(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(keptPath)), 4);
    ASSERT_TRUE(loaded(changed) && loaded(kept));
    dirty(*changed);
    dirty(*kept);
    {
        // The inner block closes the file before saveAll() looks at it. The new content has 13
        // bytes against the 4 of "one\n", so the size differs even if both writes fall on the same
        // modification time.
        QFile file(changedPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("someone else\n");
    }
    const auto all = session.saveAll();
    ASSERT_TRUE(settle(all));
    // A conflict counts as not saved, so the document is listed. The other file is written all the
    // same.
    EXPECT_EQ(all.result(), QList<std::shared_ptr<EditorDocument>>{changed});
    EXPECT_EQ(changed->saveState().kind, DocumentSaveState::Kind::conflict);
    QFile keptFile(keptPath);
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), QByteArray("one\nx"));
}

TEST_F(EditorSessionTest, TabTitlesTellEqualFileNamesApart) {
    const auto titles = [](const QList<std::shared_ptr<ScriptedBackend>>& backends) {
        EditorSession session;
        // A title depends on the other open documents, so all of them are opened before the first
        // title is asked for.
        for (const auto& backend : backends) session.open(backend);
        QStringList out;
        for (const auto& doc : session.documents()) out << session.tabTitle(*doc);
        return out;
    };
    using B = ScriptedBackend;
    // A name that occurs once stays bare. The folder is added just when two documents would have
    // the same title.
    EXPECT_EQ(titles({B::at(QStringLiteral("/x/report.sql"))}), QStringList{QStringLiteral("report.sql")});
    EXPECT_EQ(titles({B::at(QStringLiteral("/srv/app/sql/report.sql")), B::at(QStringLiteral("/opt/b/report.sql"))}),
              (QStringList{QStringLiteral("sql/report.sql"), QStringLiteral("b/report.sql")}));
    // Files at the root have no parent folder to add, so the authority tells them apart.
    EXPECT_EQ(titles({B::at(QStringLiteral("/report.sql"), DocumentProvider::sftp, QStringLiteral("server1")),
                      B::at(QStringLiteral("/report.sql"), DocumentProvider::sftp, QStringLiteral("server2"))}),
              (QStringList{QStringLiteral("server1 -- report.sql"), QStringLiteral("server2 -- report.sql")}));
    // One folder level is added and no more, so these two titles remain equal. Code that needs a
    // unique key must not use the title.
    EXPECT_EQ(titles({B::at(QStringLiteral("/a/app/x.py")), B::at(QStringLiteral("/b/app/x.py"))}),
              (QStringList{QStringLiteral("app/x.py"), QStringLiteral("app/x.py")}));
    // The path "x" has neither a folder nor an authority, so the provider's label is put before
    // it. "t/x" has a folder and uses that, so both fallbacks can occur within one group.
    EXPECT_EQ(titles({B::at(QStringLiteral("x"), DocumentProvider::cellValue),
                      B::at(QStringLiteral("t/x"), DocumentProvider::cellValue)}),
              (QStringList{QStringLiteral("Value -- x"), QStringLiteral("t/x")}));
    // Trailing slashes: the name before them; "/" alone is its own name.
    EXPECT_EQ(titles({B::at(QStringLiteral("/p/q/dir/")), B::at(QStringLiteral("/r/dir"))}),
              (QStringList{QStringLiteral("q/dir"), QStringLiteral("r/dir")}));
    // Both paths give the name "/" and have nothing else to add but the label, so the titles stay
    // equal.
    EXPECT_EQ(
        titles({B::at(QStringLiteral("/"), DocumentProvider::s3), B::at(QStringLiteral("//"), DocumentProvider::s3)}),
        (QStringList{QStringLiteral("Amazon S3 -- /"), QStringLiteral("Amazon S3 -- /")}));
    for (const auto& [provider, label] :
         std::vector<std::pair<DocumentProvider, const char*>>{{DocumentProvider::local, "Local"},
                                                               {DocumentProvider::ftp, "FTP"},
                                                               {DocumentProvider::sftp, "SFTP"},
                                                               {DocumentProvider::s3, "Amazon S3"},
                                                               {DocumentProvider::webdav, "WebDAV"},
                                                               {DocumentProvider::smb, "SMB"},
                                                               {DocumentProvider::azureBlob, "Azure Blob Storage"},
                                                               {DocumentProvider::cellValue, "Value"}})
        EXPECT_EQ(documentProviderLabel(provider), QString::fromLatin1(label));
}

TEST_F(EditorSessionTest, ChecksEveryDocumentAndReportsDirtyStates) {
    EditorSession session;
    const auto aBackend = ScriptedBackend::at(QStringLiteral("/c/a"));
    const auto bBackend = ScriptedBackend::at(QStringLiteral("/c/b"));
    const auto a = session.open(aBackend);
    const auto b = session.open(bBackend);
    ASSERT_TRUE(loaded(a) && loaded(b));
    // Opening and loading may already have asked for stats, so the sum is taken first. One call
    // then adds one stat per document, two in all, before any event is processed.
    const int before = aBackend->stats + bBackend->stats;
    session.checkAllForExternalChanges();
    EXPECT_EQ(aBackend->stats + bBackend->stats, before + 2);
    dirty(*b);
    // The states follow the order of opening. Each pairs the document's key with its dirty flag.
    EXPECT_EQ(session.documentStates(),
              (QList<EditorDocumentState>{{documentKey(a->identity()), false}, {documentKey(b->identity()), true}}));

    // Equal writes notify nobody.
    QList<int> notified;
    QObject::connect(&session, &EditorSession::activeDocumentIDChanged, [&] { notified.append(1); });
    QObject::connect(&session, &EditorSession::closesTabWhenResolvedChanged, [&] { notified.append(2); });
    // b was opened last and is active already, and the flag is false from the start, so both
    // writes repeat the current value.
    session.setActiveDocumentID(b->id());
    session.setClosesTabWhenResolved(false);
    EXPECT_TRUE(notified.isEmpty());
    session.setActiveDocumentID(std::nullopt);
    session.setClosesTabWhenResolved(true);
    // Real changes give one notice each, in the order in which they were made.
    EXPECT_EQ(notified, (QList<int>{1, 2}));
}

}  // namespace editor_session_test

// The connection test of the kinds tested through their file backend alone, over a backend
// whose answers the test sets: what each outcome answers, and that the session opened is
// closed without the answer waiting for it.

#include "files/backends/RemoteBackendFactory.h"
#include "files/backends/RemoteFileBackendEngine.h"

#include <gtest/gtest.h>

#include <QPromise>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace remote_file_backend_engine_test {

namespace {

// The current and previous fingerprints are 64 characters each, the length of a SHA-256 in hex,
// and use different letters so that the two can be told apart. Two calls with the same host build
// the same values.
TrustChallenge challengeFor(const QString& host) {
    TrustChallenge c;
    c.host = host;
    c.subject = host + QStringLiteral(":22");
    c.issuer = QStringLiteral("ssh-ed25519");
    c.fingerprintSHA256 = QString(64, QLatin1Char('a'));
    c.previousPin = QString(64, QLatin1Char('b'));
    c.previousPinSource = QStringLiteral("~/.ssh/known_hosts");
    return c;
}

// Returns a future that is already finished. The QPromise dies at the return, and this leaves the
// result intact because finish() came first: the future shares the state. A promise destroyed
// without finish() would cancel its future, which is what Broken::connect further down relies on.
template <typename T>
QFuture<T> ready(const T& value) {
    QPromise<T> promise;
    promise.start();
    promise.addResult(value);
    promise.finish();
    return promise.future();
}

// A backend whose connect and listing answer what the test set, recording every call in order.
class ScriptedBackend final : public KindFileBackend {
public:
    ScriptedBackend() : KindFileBackend(ConnectionKind::smb) {}
    QString displayName() const override { return QStringLiteral("SMB"); }
    // The share doubles as the path to list, so the "/docs" of smbRequest comes back as "list
    // /docs" in the recorded events.
    QString initialPath(const ConnectionFields& fields) const override {
        return fields.share.value_or(QStringLiteral("/"));
    }
    // The fallback word ends up in the message when a request has no host: "0 items in share".
    QString authorityLabel(const ConnectionFields& fields) const override {
        return fields.host.value_or(QStringLiteral("share"));
    }

    // The call is noted before the future is handed out, so "connect ..." comes ahead of whatever
    // the engine does with the answer. The future is already finished, so the engine meets an
    // outcome that was there from the start.
    QFuture<RemoteConnectOutcome> connect(const ConnectorRequest& request) override {
        note(QStringLiteral("connect ") + request.fields.host.value_or(QString()));
        return ready(outcome);
    }
    QFuture<RemoteListing> list(std::shared_ptr<RemoteSession> session, const QString& path,
                                const std::optional<QString>& token) override {
        note(QStringLiteral("list ") + path + (token ? QStringLiteral(" with token") : QString()));
        // Compares addresses, not contents: the session handed to the listing must be the very
        // object that connect put in its outcome.
        EXPECT_EQ(session.get(), opened.get());
        // A finished future covers the case where the listing is there before the engine can wait
        // for it. The threaded branch below covers the other case.
        if (!listFromThread) return ready(listing);
        // Answered later, from another thread, as a core call would be.
        auto promise = std::make_shared<QPromise<RemoteListing>>();
        // Started, and its future taken, before the thread exists, so the returned future is
        // already running when list() returns, however fast the thread is.
        promise->start();
        QFuture<RemoteListing> future = promise->future();
        // The promise is held by a shared pointer because the thread outlives this call. The
        // listing is copied into the lambda, so the detached thread never touches the backend,
        // which may be a local of the test.
        std::thread([promise, value = listing] {
            promise->addResult(value);
            promise->finish();
        }).detach();
        return future;
    }
    // Answers with a future that stays open until finishClose(). The promise is kept in a member
    // because letting it go would cancel the future, and Qt reports a cancelled future of a
    // dropped promise as finished. The tests look at the member after runTest has returned.
    QFuture<void> close(std::shared_ptr<RemoteSession> session) override {
        note(QStringLiteral("close started"));
        EXPECT_EQ(session.get(), opened.get());
        closing = std::make_shared<QPromise<void>>();
        closing->start();
        return closing->future();
    }

    // The close finishes when the test says so.
    void finishClose() {
        // Noted before the promise finishes, so an event set off by the finish would come after it
        // in the list.
        note(QStringLiteral("close finished"));
        // Needs an earlier close(): until then the pointer is null.
        closing->finish();
    }

    // Takes the lock because events come from the test's own thread and, with a threaded listing,
    // from continuations on the detached one.
    void note(const QString& event) {
        std::lock_guard lock(mutex);
        events.append(event);
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads go on
    // noting.
    QStringList eventsSoFar() {
        std::lock_guard lock(mutex);
        return events;
    }

    RemoteConnectOutcome outcome;
    RemoteListing listing;
    // False answers list() with a finished future, true answers it from a detached thread.
    bool listFromThread = false;
    // The session that list() and close() expect. A test with a good connect puts the same pointer
    // here and in the outcome. Where connect fails it stays null, as neither call is due.
    std::shared_ptr<RemoteSession> opened;
    std::shared_ptr<QPromise<void>> closing;
    std::mutex mutex;
    QStringList events;
};

// The share is fixed to "/docs", which initialPath returns and under which entries() places its
// files.
ConnectorRequest smbRequest(const QString& host) {
    ConnectorRequest r;
    r.kind = ConnectionKind::smb;
    r.fields.host = host;
    r.fields.share = QStringLiteral("/docs");
    return r;
}

// Runs the engine's test and notes when its answer arrives.
ConnectionTestResult runTest(ScriptedBackend& backend, const ConnectorRequest& request) {
    // The backend lives on the caller's stack, so the shared pointer gets a deleter that does
    // nothing. With the default one, the last owner to let go would delete a local variable. The
    // caller must therefore keep the backend alive for as long as the engine may use it.
    RemoteFileBackendEngine engine(std::shared_ptr<RemoteFileBackend>(&backend, [](RemoteFileBackend*) {}));
    QFuture<ConnectionTestResult> answer = engine.test(request);
    // Puts the moment of the answer into the same list as the backend's calls, which is what lets
    // the tests compare it with "close started". The continuation runs for a future that finished
    // with a result. A cancelled one would skip it.
    answer.then([&backend](ConnectionTestResult) { backend.note(QStringLiteral("answered")); });
    // Generous: the listing may come from another thread.
    for (int i = 0; i < 3000 && !answer.isFinished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(answer.isFinished());
    answer.waitForFinished();
    // The future can count as finished a moment before its continuation has run on another thread.
    // Without this second wait, of up to 3000 times 10 ms or 30 seconds, the event list could
    // still lack "answered" when the test compares it.
    for (int i = 0; i < 3000 && !backend.eventsSoFar().contains(QStringLiteral("answered")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return answer.result();
}

// entries(2) gives f0 and f1 with the paths /docs/f0 and /docs/f1. A count of 0 gives a listing
// without entries, not an error.
RemoteListing entries(int count) {
    RemoteListing l;
    for (int i = 0; i < count; ++i)
        l.entries.append(RemoteEntry{QStringLiteral("f%1").arg(i), QStringLiteral("/docs/f%1").arg(i), false, 10, {}});
    return l;
}

}  // namespace

// The opened session stays null here, since a connect that asks for trust yields none. A stray
// call to list or close would show up as an extra event in the comparison at the end.
TEST(RemoteFileBackendEngine, AConnectThatNeedsTrustAnswersTheChallengeAndListsNothing) {
    ScriptedBackend backend;
    const TrustChallenge challenge = challengeFor(QStringLiteral("files.example"));
    backend.outcome = RemoteConnectOutcome::needsTrust(challenge);
    const ConnectionTestResult result = runTest(backend, smbRequest(QStringLiteral("files.example")));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "The server's identity needs to be trusted first");
    // The hint is absent, not an empty string: the challenge itself is what the caller has to act
    // on.
    EXPECT_EQ(result.hint, std::nullopt);
    EXPECT_EQ(result.trustChallenge, challenge);
    EXPECT_EQ(backend.eventsSoFar(), QStringList({"connect files.example", "answered"}));
}

// The texts "M" and "H" are arbitrary, so a match shows that they came through unchanged and were
// not replaced by wording of the engine. With no session opened, neither a listing nor a close may
// follow.
TEST(RemoteFileBackendEngine, AFailedConnectPassesItsMessageAndHintOn) {
    ScriptedBackend backend;
    backend.outcome = RemoteConnectOutcome::failure(QStringLiteral("M"), QStringLiteral("H"));
    ConnectionTestResult result = runTest(backend, smbRequest(QStringLiteral("files.example")));
    EXPECT_EQ(result, ConnectionTestResult::failed(QStringLiteral("M"), QStringLiteral("H")));
    EXPECT_EQ(backend.eventsSoFar(), QStringList({"connect files.example", "answered"}));

    // A second backend, because the events of the first one would otherwise run on into this case.
    ScriptedBackend noHint;
    noHint.outcome = RemoteConnectOutcome::failure(QStringLiteral("refused"));
    result = runTest(noHint, smbRequest(QStringLiteral("files.example")));
    // A failure without a hint must equal one built without a hint, so the missing hint may not
    // turn into something else on the way.
    EXPECT_EQ(result, ConnectionTestResult::failed(QStringLiteral("refused")));
}

// Checks the wording for one entry against none and several, and the order of the calls, with the
// listing answered at once and from another thread. The order must be the same in both.
TEST(RemoteFileBackendEngine, AListingCountsItsEntriesAndTheCloseOutlivesTheAnswer) {
    struct Case {
        int count;
        bool fromThread;
        QString expected;
    };
    const Case cases[] = {
        {1, false, QStringLiteral("Connected to SMB \u00B7 1 item in files.example")},
        {0, true, QStringLiteral("Connected to SMB \u00B7 0 items in files.example")},
        {2, true, QStringLiteral("Connected to SMB \u00B7 2 items in files.example")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        ScriptedBackend backend;
        // One session goes into both the expectation and the outcome. The address checks in list()
        // and close() hold only if the engine passes on this pointer.
        backend.opened = std::make_shared<RemoteSession>(smbRequest(QStringLiteral("files.example")), 7);
        backend.outcome = RemoteConnectOutcome::connected(backend.opened);
        backend.listing = entries(c.count);
        backend.listing.isTruncated = true;  // does not change the answer
        backend.listFromThread = c.fromThread;
        const ConnectionTestResult result = runTest(backend, smbRequest(QStringLiteral("files.example")));
        EXPECT_EQ(result, ConnectionTestResult::succeeded(c.expected));
        // Started before the answer; the answer did not wait for it to finish.
        ASSERT_TRUE(backend.closing);
        // The promise is still open at this point, although runTest has already returned the
        // answer. An engine that waited for the close would have kept runTest waiting until its
        // time ran out.
        EXPECT_FALSE(backend.closing->future().isFinished());
        backend.finishClose();
        // The full list fixes the order: the close is begun before the answer is given, and "close
        // finished" comes last because the test itself triggers it after runTest.
        EXPECT_EQ(backend.eventsSoFar(),
                  QStringList({"connect files.example", "list /docs", "close started", "answered", "close finished"}));
    }

    // Without a host the backend's own word stands for the authority.
    ScriptedBackend backend;
    // The host given here is removed on the next line. What is wanted from the helper is the kind
    // and the share.
    ConnectorRequest request = smbRequest(QStringLiteral("x"));
    request.fields.host.reset();
    backend.opened = std::make_shared<RemoteSession>(request, 7);
    backend.outcome = RemoteConnectOutcome::connected(backend.opened);
    // The listing was left at its default, so it has no entries and the count reads 0.
    EXPECT_EQ(runTest(backend, request).message, QStringLiteral("Connected to SMB \u00B7 0 items in share"));
    backend.finishClose();
}

// Once connect has given a session, each way out has to close it, including those that report a
// failure.
TEST(RemoteFileBackendEngine, AFailedOrUntrustedListingStillClosesTheSession) {
    ScriptedBackend failing;
    failing.opened = std::make_shared<RemoteSession>(smbRequest(QStringLiteral("files.example")), 9);
    failing.outcome = RemoteConnectOutcome::connected(failing.opened);
    failing.listing.errorMessage = QStringLiteral("Permission denied");
    failing.listing.errorHint = QStringLiteral("Ask for access to the share.");
    // The session is marked as lost as well. The expected events still contain "close started", so
    // losing the server does not excuse the engine from closing.
    failing.listing.sessionLost = true;
    failing.listFromThread = true;
    EXPECT_EQ(runTest(failing, smbRequest(QStringLiteral("files.example"))),
              ConnectionTestResult::failed(QStringLiteral("Permission denied"),
                                           QStringLiteral("Ask for access to the share.")));
    // The close is begun before the answer on the failing path too, the same order as after a good
    // listing.
    EXPECT_EQ(failing.eventsSoFar(), QStringList({"connect files.example", "list /docs", "close started", "answered"}));
    failing.finishClose();

    // A challenge wins over an error text of the same listing.
    ScriptedBackend untrusted;
    untrusted.opened = std::make_shared<RemoteSession>(smbRequest(QStringLiteral("files.example")), 9);
    untrusted.outcome = RemoteConnectOutcome::connected(untrusted.opened);
    const TrustChallenge challenge = challengeFor(QStringLiteral("files.example"));
    // Both the challenge and an error text are set on one listing, so the result shows which of
    // the two the engine looks at first.
    untrusted.listing.trustChallenge = challenge;
    untrusted.listing.errorMessage = QStringLiteral("certificate changed");
    const ConnectionTestResult result = runTest(untrusted, smbRequest(QStringLiteral("files.example")));
    EXPECT_EQ(result, ConnectionTestResult::needsTrust(challenge));
    EXPECT_EQ(result.message, "The server's identity needs to be trusted first");
    EXPECT_EQ(untrusted.eventsSoFar(),
              QStringList({"connect files.example", "list /docs", "close started", "answered"}));
    untrusted.finishClose();
}

// In each case the future must finish with one ordinary failed result. A caller waiting on it
// would otherwise get nothing, or find a finished future without a value.
TEST(RemoteFileBackendEngine, ABackendThatBreaksItsPromiseIsAFailureNotAHang) {
    // A connect future that ends without a value (its promise dropped), one that threw, and a
    // listing that is an empty future after a good connect.
    enum class Break { droppedConnect, throwingConnect, emptyListing };
    class Broken final : public KindFileBackend {
    public:
        explicit Broken(Break how) : KindFileBackend(ConnectionKind::webdav), how(how) {}
        QString displayName() const override { return QStringLiteral("WebDAV"); }
        QString initialPath(const ConnectionFields&) const override { return QStringLiteral("/"); }
        QString authorityLabel(const ConnectionFields&) const override { return QStringLiteral("h"); }
        QFuture<RemoteConnectOutcome> connect(const ConnectorRequest& request) override {
            // Thrown out of the call itself, before there is a future that could carry the
            // exception.
            if (how == Break::throwingConnect) throw std::runtime_error("boom");
            if (how == Break::emptyListing)
                return ready(RemoteConnectOutcome::connected(std::make_shared<RemoteSession>(request, 3)));
            // Unlike ready(), this promise is never finished. Its destructor cancels the future,
            // which then counts as finished but holds no result, so asking it for one is not
            // allowed.
            QPromise<RemoteConnectOutcome> dropped;
            dropped.start();
            return dropped.future();  // cancelled when the promise goes
        }
        QFuture<RemoteListing> list(std::shared_ptr<RemoteSession>, const QString&,
                                    const std::optional<QString>&) override {
            // A default-constructed QFuture is already cancelled and finished and has no result.
            return {};
        }
        // Counts the calls in an atomic, as a close may come from another thread than the one that
        // reads the count.
        QFuture<void> close(std::shared_ptr<RemoteSession>) override {
            ++closes;
            return {};
        }
        Break how;
        std::atomic_int closes{0};
    };
    for (Break how : {Break::droppedConnect, Break::throwingConnect, Break::emptyListing}) {
        SCOPED_TRACE(int(how));
        // Owned jointly with the engine here, so no empty deleter is needed as in runTest, and the
        // count can still be read at the end of the loop.
        auto backend = std::make_shared<Broken>(how);
        RemoteFileBackendEngine engine(backend);
        QFuture<ConnectionTestResult> answer = engine.test(smbRequest(QStringLiteral("h")));
        for (int i = 0; i < 3000 && !answer.isFinished(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(answer.isFinished());
        // Checked before result() is called: a cancelled future passes isFinished() with zero
        // results, and reading one from it would be invalid.
        ASSERT_EQ(answer.resultCount(), 1);
        EXPECT_EQ(answer.result(), ConnectionTestResult::failed(QStringLiteral("The operation failed")));
        // A close is due just where a session was opened: 0 after the dropped connect, 0 after the
        // throwing one, 1 after the empty listing.
        EXPECT_EQ(backend->closes.load(), how == Break::emptyListing ? 1 : 0);
    }
}

TEST(RemoteFileBackendEngine, TheFileStoreKindsAreTestedThroughTheirBackend) {
    RemoteFileBackendEngine::registerEngines();
    SQLDriverNames drivers([] { return static_cast<char*>(nullptr); });
    // The kind's own backend, whose connect check answers before anything is sent.
    const std::shared_ptr<ConnectorEngine> own = connectorEngine(ConnectionKind::webdav, drivers);
    // The factory hands out the base type, so the cast proves which engine was made and gives
    // access to its backend().
    auto* ownEngine = dynamic_cast<RemoteFileBackendEngine*>(own.get());
    ASSERT_TRUE(ownEngine);
    // Pointer equality: the engine uses the same instance that remoteFileBackend() hands out, not
    // a second one of the same type.
    EXPECT_EQ(ownEngine->backend(), remoteFileBackend(ConnectionKind::webdav));
    // The host is present but empty, and the backend must treat that as no server. The helper
    // builds an SMB request, so the kind is changed on the next line.
    ConnectorRequest noServer = smbRequest(QString());
    noServer.kind = ConnectionKind::webdav;
    QFuture<ConnectionTestResult> answer = own->test(noServer);
    answer.waitForFinished();
    EXPECT_EQ(answer.result(), ConnectionTestResult::failed(QStringLiteral("No server"),
                                                            QStringLiteral("Enter the WebDAV server address.")));

    // A backend put in place of the kind's own is the one tested.
    auto backend = std::make_shared<ScriptedBackend>();
    // The factory captures the pointer and returns the same object each time, which is what makes
    // the identity check below possible.
    RemoteFileBackends::registerFactory(ConnectionKind::smb, [backend] { return backend; });
    const std::shared_ptr<ConnectorEngine> made = connectorEngine(ConnectionKind::smb, drivers);
    auto* engine = dynamic_cast<RemoteFileBackendEngine*>(made.get());
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->backend(), backend);
    // An empty function takes the replacement out again. The next line confirms that the kind no
    // longer resolves to the scripted backend.
    RemoteFileBackends::registerFactory(ConnectionKind::smb, {});
    EXPECT_NE(remoteFileBackend(ConnectionKind::smb), backend);
    // The factories are registered through static functions, so entries left behind would still
    // apply to later tests in the same process.
    for (ConnectionKind kind : {ConnectionKind::webdav, ConnectionKind::smb, ConnectionKind::azureBlob})
        ConnectorEngines::registerFactory(kind, {});
}

}  // namespace remote_file_backend_engine_test

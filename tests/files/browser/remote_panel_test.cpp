// The remote panel's model over a store in memory whose answers the test releases: loads and
// their generations, paging, rows, trust, automation navigation and selection, hiding.

#include "../transfers/StandInBackend.h"
#include "../transfers/transfer_support.h"
#include "RecordingAutomation.h"

#include "common/prefs/DefaultsSuite.h"
#include "files/browser/FileBrowserModel.h"
#include "files/browser/RemotePanelModel.h"
#include "library/records/Connection.h"
#include "security/OnceTrustedKeys.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace remote_panel_test {

using browsertest::RecordingAutomation;
using transfertest::drain;
using transfertest::settle;
using transfertest::StandInBackend;

namespace {

// Holds the listings it is asked for while `holding` is set, until the test releases them.
class HeldBackend : public StandInBackend {
public:
    // The tests set this before they build a panel, because a panel's first listing and its root
    // crumb come from it.
    QString initial = QStringLiteral("/");
    // Read at the moment list() is called. Turning it off lets later listings answer at once,
    // while those already in `held` stay unanswered until release().
    bool holding = false;
    // One listing waiting for its answer. The promise sits behind a shared_ptr because QPromise
    // can only be moved, while QList copies its elements.
    struct Held {
        QString path;
        std::optional<QString> token;
        std::shared_ptr<QPromise<RemoteListing>> promise;
    };
    // In the order of the calls. release() leaves its entry in place, so indexes stay stable
    // through a test: after release(0) the next held listing is still index 1.
    QList<Held> held;
    int closes = 0;

    QString initialPath(const ConnectionFields&) const override { return initial; }
    QFuture<RemoteListing> list(std::shared_ptr<RemoteSession> s, const QString& path,
                                const std::optional<QString>& token) override {
        // Counted before any branch, so lost and held listings count too. The retry test depends
        // on that when it expects exactly two more calls.
        ++listCalls;
        // A path without an entry reads as 0 and takes the normal route. With an entry of 1, the
        // first listing reports a lost session and the second is answered normally.
        if (lostLists.value(path) > 0) {
            --lostLists[path];
            RemoteListing lost = transfertest::failedListing("Session lost");
            lost.sessionLost = true;
            return transfertest::ready(lost);
        }
        if (!holding) return StandInBackend::list(std::move(s), path, token);
        auto p = std::make_shared<QPromise<RemoteListing>>();
        // Started but not finished, so the future handed out stays pending until release() adds
        // the result.
        p->start();
        held.append({path, token, p});
        return p->future();
    }
    QFuture<RemoteConnectOutcome> connect(const ConnectorRequest& request) override {
        // Recorded before the trust check, so a connect that ends in a prompt is counted as well.
        requests.append(request);
        // A missing pin also differs from the fingerprint, so the prompt comes back at every
        // connect until a request carries exactly the challenged key.
        if (challenge && request.fields.pinnedCertSHA256 != challenge->fingerprintSHA256)
            return transfertest::ready(RemoteConnectOutcome::needsTrust(*challenge));
        return StandInBackend::connect(request);
    }
    QList<ConnectorRequest> requests;
    std::optional<TrustChallenge> challenge;
    // Listings of these folders report a lost session this many more times.
    QHash<QString, int> lostLists;
    QFuture<void> close(std::shared_ptr<RemoteSession> s) override {
        ++closes;
        return StandInBackend::close(std::move(s));
    }
    // Answers the held listing at `index`, which must exist. The page is looked up now and not
    // when it was asked for, so a change to `pages` in between shows in the answer. A request
    // without a token reads the page stored under QString(), and an unknown folder gives a failed
    // listing.
    void release(int index) {
        const Held& h = held.at(index);
        const auto folder = pages.constFind(h.path);
        h.promise->addResult(folder == pages.constEnd() ? transfertest::failedListing("No such folder")
                                                        : folder->value(h.token.value_or(QString())));
        h.promise->finish();
    }
    int lists() const { return listCalls; }
    int listCalls = 0;
};

// Keeps the order of the rows, so comparing the result checks sorting as well as filtering.
QStringList rowNames(const QList<RemoteRow>& rows) {
    QStringList out;
    for (const RemoteRow& r : rows) out.append(r.name);
    return out;
}

// Joins label and path, as in "logs=/logs", so a single comparison covers both.
QStringList crumbPaths(const QList<Crumb>& crumbs) {
    QStringList out;
    for (const Crumb& c : crumbs) out.append(c.label + "=" + c.path);
    return out;
}

class RemotePanel : public ::testing::Test {
protected:
    // Builds the world a panel needs but not the panel itself, so a test can still change the
    // backend before calling browse(). Settings live in a temporary folder, which gives each test
    // fresh ones.
    void SetUp() override {
        defaults = std::make_unique<DefaultsSuite>(dir.filePath("standard.json"));
        model = std::make_unique<FileBrowserModel>(nullptr, defaults.get());
        backend = std::make_shared<HeldBackend>();
        // One folder, one plain file and one hidden file: listedRows() has three entries here and
        // rows() has two until hidden names are shown.
        backend->folder("/", {StandInBackend::dir("", "logs"), StandInBackend::file("", "a.txt"),
                              StandInBackend::file("", ".env")});
        backend->folder("/logs", {StandInBackend::dir("/logs", "old"), StandInBackend::file("/logs", "x.log")});
        backend->folder("/other", {StandInBackend::file("/other", "b.txt")});
        // The lambda holds its own reference and returns this same object each time, so the test
        // can steer and inspect the backend that the panel uses.
        RemoteFileBackends::registerFactory(ConnectionKind::sftp, [b = backend] { return b; });
        connection = new Connection(QUuid::createUuid(), QStringLiteral("box"), QString(), ConnectionKind::sftp, false,
                                    QString(), nullptr, nullptr);
        // The parent deletes the connection. `owner` is declared before `panel` and so is
        // destroyed after it, which keeps the panel's raw pointer valid.
        connection->setParent(&owner);
    }
    // The panel goes first, then the event loop runs so that work it left behind can end while the
    // backend is still registered. The registry outlives the fixture, so the factory is cleared to
    // keep this backend out of the next test.
    void TearDown() override {
        panel.reset();
        drain(50);
        RemoteFileBackends::registerFactory(ConnectionKind::sftp, {});
    }
    // The reference stays valid only until `panel` is assigned again or reset.
    RemotePanelModel& browse() {
        panel = std::make_unique<RemotePanelModel>(connection, model.get());
        panel->startBrowsing();
        return *panel;
    }
    // Both conditions are needed. During a reload the loaded path can already match, and loading
    // also stops for a trust prompt, where nothing was listed. Use it inside ASSERT_TRUE, since a
    // timeout returns false.
    bool listed(const QString& path) {
        return settle([&] { return !panel->isLoading() && model->remoteLoadedPath() == path; }, 10000);
    }

    QTemporaryDir dir;
    QObject owner;
    RecordingAutomation bridge;
    std::unique_ptr<DefaultsSuite> defaults;
    std::unique_ptr<FileBrowserModel> model;
    std::shared_ptr<HeldBackend> backend;
    Connection* connection = nullptr;
    // Declared last and so destroyed first, because it holds raw pointers to the connection and to
    // the model.
    std::unique_ptr<RemotePanelModel> panel;
};

TEST_F(RemotePanel, FirstAppearanceListsTheInitialFolderAndPublishes) {
    RemotePanelModel& p = browse();
    ASSERT_TRUE(listed("/"));
    EXPECT_EQ(crumbPaths(model->remoteStack()), QStringList{"stand-in=/"});
    EXPECT_TRUE(p.session());
    EXPECT_EQ(rowNames(p.listedRows()), (QStringList{"logs", "a.txt", ".env"}));
    EXPECT_EQ(rowNames(p.rows()), (QStringList{"logs", "a.txt"}));
    EXPECT_EQ(connection->statusRaw(), "connected");
    EXPECT_EQ(connection->statusDetail(), "Browsing");
    ASSERT_TRUE(bridge.remote.contains(connection->id()));
    EXPECT_EQ(bridge.remote.value(connection->id()).directory, "/");
    // Two and not three: automation is given the visible rows, so the hidden ".env" is left out.
    EXPECT_EQ(bridge.remote.value(connection->id()).entries.size(), 2);
    EXPECT_EQ(model->remoteDirectory(), "/");
}

TEST_F(RemotePanel, OnlyTheNewestLoadReachesThePanel) {
    RemotePanelModel& p = browse();
    ASSERT_TRUE(listed("/"));
    backend->holding = true;
    // A reload of the folder shown keeps its rows while loading.
    p.loadCurrentDirectory();
    EXPECT_TRUE(p.isLoading());
    EXPECT_EQ(p.listedRows().size(), 3);
    // The request has to reach the backend before the next load starts, otherwise the index used
    // in release() would not be certain.
    ASSERT_TRUE(settle([&] { return backend->held.size() == 1; }));
    // Another folder empties rows, selection and loaded path first.
    model->setRemoteSelection(QStringLiteral("/a.txt"));
    // Setting the stack only changes the crumbs. The load of the last crumb, "/other", starts with
    // loadCurrentDirectory().
    model->setRemoteStack({{"stand-in", "/"}, {"other", "/other"}});
    p.loadCurrentDirectory();
    EXPECT_TRUE(p.listedRows().isEmpty());
    EXPECT_FALSE(model->remoteSelection().has_value());
    EXPECT_FALSE(model->remoteLoadedPath().has_value());
    ASSERT_TRUE(settle([&] { return backend->held.size() == 2; }));
    // The newer load is answered first, so the older answer for "/" arrives when "/other" is
    // already on screen.
    backend->release(1);
    ASSERT_TRUE(listed("/other"));
    backend->release(0);  // the first ends last: dropped
    // A dropped answer leaves no signal to wait for, so the test gives it time to do damage and
    // then checks that nothing changed.
    drain(100);
    EXPECT_EQ(model->remoteLoadedPath(), "/other");
    EXPECT_EQ(rowNames(p.listedRows()), QStringList{"b.txt"});

    // A refresh token change reloads, except while an error is shown.
    backend->holding = false;
    const int before = backend->lists();
    p.setRefreshToken(1);
    ASSERT_TRUE(settle([&] { return backend->lists() == before + 1 && !p.isLoading(); }));
    // "/gone" has no pages in the backend, so this listing fails.
    model->setRemoteStack({{"stand-in", "/"}, {"gone", "/gone"}});
    p.loadCurrentDirectory();
    ASSERT_TRUE(settle([&] { return p.errorMessage().has_value(); }));
    EXPECT_EQ(connection->statusRaw(), "error");
    EXPECT_EQ(connection->statusDetail(), "No such folder");
    const int failedAt = backend->lists();
    // The token changes while the error is up. An automatic reload here would repeat a failing
    // request at every refresh.
    p.setRefreshToken(2);
    drain(100);
    EXPECT_EQ(backend->lists(), failedAt);
}

TEST_F(RemotePanel, PagesBelongToTheirListing) {
    RemoteListing first = transfertest::listingOf({StandInBackend::file("/big", "k1")});
    first.isTruncated = true;
    first.continuationToken = "t1";
    // The outer key is the folder and the inner key the continuation token. The first page, asked
    // for without a token, is stored under QString().
    backend->pages["/big"][QString()] = first;
    backend->pages["/big"]["t1"] = transfertest::listingOf({StandInBackend::file("/big", "k2")});
    backend->initial = "/big";
    RemotePanelModel& p = browse();
    ASSERT_TRUE(listed("/big"));
    ASSERT_TRUE(p.isTruncated());

    backend->holding = true;
    p.loadMore();
    p.loadMore();  // a double press sends one request
    EXPECT_TRUE(p.isLoadingMore());
    ASSERT_TRUE(settle([&] { return backend->held.size() == 1; }));
    // One request has arrived by now. The pause gives a wrongly sent second one time to show up
    // before the count is checked.
    drain(50);
    EXPECT_EQ(backend->held.size(), 1);
    backend->release(0);
    ASSERT_TRUE(settle([&] { return !p.isLoadingMore(); }));
    EXPECT_EQ(rowNames(p.listedRows()), (QStringList{"k1", "k2"}));
    EXPECT_FALSE(p.isTruncated());

    // A page that arrives after the panel moved elsewhere is dropped.
    backend->holding = false;
    // A reload starts over with the first page, so the listing is truncated again and loadMore()
    // has something to fetch.
    p.loadCurrentDirectory();
    ASSERT_TRUE(settle([&] { return !p.isLoading() && p.isTruncated(); }));
    backend->holding = true;
    p.loadMore();
    // The entry released earlier is still in the list, so the new page request is the second one,
    // at index 1.
    ASSERT_TRUE(settle([&] { return backend->held.size() == 2; }));
    // Switched off before moving on, so "/other" is listed at once while the page of "/big" is
    // still waiting.
    backend->holding = false;
    model->setRemoteStack({{"stand-in", "/big"}, {"other", "/other"}});
    p.loadCurrentDirectory();
    ASSERT_TRUE(listed("/other"));
    backend->release(1);
    drain(100);
    EXPECT_EQ(rowNames(p.listedRows()), QStringList{"b.txt"});
    // Moving to another folder must also end the paging state, otherwise the button of the new
    // listing would stay busy.
    EXPECT_FALSE(p.isLoadingMore());

    // A page that fails shows the error and keeps the rows.
    backend->pages["/other"][QString()].isTruncated = true;
    // No page is stored under this token, so the request for it fails.
    backend->pages["/other"][QString()].continuationToken = "missing";
    p.loadCurrentDirectory();
    // listed("/other") could be true before the reload has finished, as that folder was loaded
    // already. The new token proves that the changed page arrived.
    ASSERT_TRUE(settle([&] { return !p.isLoading() && p.continuationToken() == "missing"; }));
    p.loadMore();
    ASSERT_TRUE(settle([&] { return p.errorMessage() == "No such page"; }));
    EXPECT_EQ(rowNames(p.listedRows()), QStringList{"b.txt"});
}

TEST_F(RemotePanel, RowsFollowHiddenNamesSortAndSelection) {
    RemotePanelModel& p = browse();
    ASSERT_TRUE(listed("/"));
    const int published = int(bridge.remotePublished.size());
    p.setShowHidden(true);
    // The folder comes before the files, and ".env" sorts before "a.txt".
    EXPECT_EQ(rowNames(p.rows()), (QStringList{"logs", ".env", "a.txt"}));
    model->setRemoteSelection(QStringLiteral("/.env"));
    // The selected row disappears from view, and its selection has to go with it, or actions would
    // apply to a file the user can't see.
    p.setShowHidden(false);
    EXPECT_FALSE(model->remoteSelection().has_value());
    // The parent row is selected through a marker value and not through a listed path. It must
    // survive the filter changes that clear the selection of a hidden file, and it is not
    // published to automation as a selected path.
    model->setRemoteSelection(RemotePanelModel::parentRowSelection());
    EXPECT_EQ(RemotePanelModel::parentRowSelection().size(), 13);
    p.setShowHidden(true);
    p.setShowHidden(false);
    EXPECT_EQ(model->remoteSelection(), RemotePanelModel::parentRowSelection());
    EXPECT_FALSE(bridge.remote.value(connection->id()).selectedPath.has_value());
    model->setRemoteSort({FileSortKey::name, false});
    // With ".env" hidden, one folder and one file remain. The folder stays first, so the sort
    // direction can't change this order.
    EXPECT_EQ(rowNames(p.rows()), (QStringList{"logs", "a.txt"}));
    EXPECT_GT(bridge.remotePublished.size(), published);
    // Filtering and sorting work on top of the listing: all three entries are still there, so
    // showing hidden names needs no new request.
    EXPECT_EQ(p.listedRows().size(), 3);
}

TEST_F(RemotePanel, TrustPromptAndDecline) {
    TrustChallenge challenge;
    challenge.subject = "box:22";
    challenge.fingerprintSHA256 = QString(64, 'a');
    // This outcome ignores the pin of the request. It suits a test that declines and never
    // connects again.
    backend->connectOutcome = RemoteConnectOutcome::needsTrust(challenge);
    RemotePanelModel& p = browse();
    ASSERT_TRUE(settle([&] { return p.trustPrompt().has_value(); }));
    // Waiting for an answer from the user does not count as loading.
    EXPECT_FALSE(p.isLoading());
    EXPECT_EQ(bridge.modals.value(connection->id()).trustFingerprint, QString(64, 'a'));
    p.declineTrust();
    EXPECT_FALSE(p.trustPrompt().has_value());
    EXPECT_FALSE(p.isLoading());
    EXPECT_FALSE(bridge.modals.contains(connection->id()));
}

TEST_F(RemotePanel, TrustOnceKeepsThePinForTheRunAndConnectsWithIt) {
    TrustChallenge challenge;
    challenge.subject = "box:22";
    challenge.fingerprintSHA256 = QString(64, 'b');
    // Unlike a fixed connect outcome, this challenge is satisfied as soon as a request carries the
    // matching pin.
    backend->challenge = challenge;
    RemotePanelModel& p = browse();
    ASSERT_TRUE(settle([&] { return p.trustPrompt().has_value(); }));
    p.trustOnce();
    ASSERT_TRUE(listed("/"));
    // The store is shared by the whole process and keyed by connection id. SetUp creates a new id
    // for each test, so pins from other tests don't interfere.
    EXPECT_EQ(OnceTrustedKeys::shared().pin(connection->id()), QString(64, 'b'));
    // The first request was answered with the prompt and the second one carried the pin.
    ASSERT_EQ(backend->requests.size(), 2);
    EXPECT_EQ(backend->requests.last().fields.pinnedCertSHA256, QString(64, 'b'));
    EXPECT_TRUE(p.session());
    // Trust Always of a connection outside the library saves nothing and does not reconnect.
    backend->challenge->fingerprintSHA256 = QString(64, 'c');
    // The `true` drops the open session and connects again. A plain reload could go on using that
    // session and would not meet the changed key. The pin kept from before ends in "b", the
    // challenge now asks for "c", so the prompt returns.
    p.loadCurrentDirectory(std::nullopt, true);
    ASSERT_TRUE(settle([&] { return p.trustPrompt().has_value(); }));
    QSignalSpy trusted(&p, &RemotePanelModel::trustedPermanently);
    // Read after the prompt appeared, so the reconnect that led to it is not counted as one caused
    // by trustAlways().
    const qsizetype asked = backend->requests.size();
    p.trustAlways();
    drain(100);
    EXPECT_TRUE(p.operationError().value_or(QString()).startsWith("Couldn't save the trusted key: "));
    EXPECT_EQ(trusted.count(), 0);
    EXPECT_EQ(backend->requests.size(), asked);
    EXPECT_FALSE(connection->fields().pinnedCertSHA256.has_value());
}

TEST_F(RemotePanel, ALostSessionIsRetriedOnceSilently) {
    RemotePanelModel& p = browse();
    ASSERT_TRUE(listed("/"));
    // One loss only: the first listing fails, the panel connects again and the second listing
    // succeeds, so the user sees no error.
    backend->lostLists["/"] = 1;
    const qsizetype connects = backend->requests.size();
    p.setRefreshToken(1);
    ASSERT_TRUE(settle([&] { return backend->requests.size() == connects + 1 && !p.isLoading(); }));
    EXPECT_FALSE(p.errorMessage().has_value());
    EXPECT_TRUE(p.session());

    // Lost at every listing: the error after that one retry, and nothing retries again.
    backend->lostLists["/"] = 1000;
    // Expected course from here: one listing is lost, one reconnect follows, the second listing is
    // lost too, and the error appears. That makes two more calls, and the drain below shows that
    // no third one follows.
    const int lists = backend->lists();
    p.setRefreshToken(2);
    ASSERT_TRUE(settle([&] { return p.errorMessage().has_value(); }));
    drain(200);
    EXPECT_EQ(p.errorMessage(), "Session lost");
    EXPECT_EQ(backend->lists(), lists + 2);
    EXPECT_FALSE(p.session());
}

TEST_F(RemotePanel, TryAgainClosesTheOldSessionFirstAndReportsARetry) {
    auto seam = std::make_shared<transfertest::RecordingSeam>();
    AnalyticsSeam::install(seam);
    // A shared_ptr runs its deleter even for a null pointer, so the seam is removed at the end of
    // the scope, also when an ASSERT leaves the test early.
    const std::shared_ptr<void> uninstall(nullptr, [](void*) { AnalyticsSeam::install(nullptr); });
    RemotePanelModel& p = browse();
    ASSERT_TRUE(listed("/"));
    const int closes = backend->closes;
    // Set only after the first connect has succeeded, so the failure belongs to the retry.
    backend->connectOutcome = RemoteConnectOutcome::failure("dial tcp 127.0.0.1:1: connection refused");
    p.loadCurrentDirectory(std::nullopt, true);
    // The old session is gone as soon as the call returns, before the new connect has given its
    // answer.
    EXPECT_FALSE(p.session());
    ASSERT_TRUE(settle([&] { return p.errorMessage().has_value(); }));
    EXPECT_EQ(backend->closes, closes + 1);
    EXPECT_EQ(connection->statusRaw(), "error");
    drain(100);
    QStringList failures;
    for (const auto& [name, parameters] : seam->sent())
        if (name == "ConnectionFailed") failures.append(parameters.value("Trigger"));
    // Exactly one failure event, and its trigger names the retry and not the first appearance.
    EXPECT_EQ(failures, QStringList{"retry"});
    // Nothing retries by itself afterwards.
    const qsizetype asked = backend->requests.size();
    drain(200);
    EXPECT_EQ(backend->requests.size(), asked);
}

TEST_F(RemotePanel, StatesAndTheWayBackAfterAMissingFolder) {
    backend->initial = ".";
    backend->folder(".", {StandInBackend::file(".", "home.txt")});
    RemotePanelModel& p = browse();
    // At the root there is no folder name to show yet. Deeper folders are named by the label of
    // their last crumb, as with “logs” below.
    EXPECT_EQ(p.loadingText(), "Loading…");
    ASSERT_TRUE(listed("."));
    EXPECT_EQ(p.shown(), RemotePanelModel::Shown::list);
    EXPECT_FALSE(p.fallbackFolderPath().has_value());  // already there

    model->setRemoteStack({{"stand-in", "."}, {"logs", "/logs"}});
    backend->holding = true;
    p.loadCurrentDirectory();
    EXPECT_EQ(p.shown(), RemotePanelModel::Shown::loading);
    EXPECT_EQ(p.loadingText(), "Loading “logs”…");
    // Turning this off does not answer the listing already held, which still needs release().
    backend->holding = false;
    backend->release(0);
    ASSERT_TRUE(listed("/logs"));

    struct Case {
        QString message;
        std::optional<QString> hint;
        bool offersWayBack;
    };
    // The way back depends on the message alone and ignores upper and lower case. The last case
    // has a fitting phrase in its hint only, so it must not offer the way back.
    const QList<Case> cases = {
        {"No Such File", std::nullopt, true},
        {"550 /nope: not found", std::nullopt, true},
        {"The folder does not exist", std::nullopt, true},
        {"Permission denied", QString("no such folder, perhaps"), false},
    };
    for (const Case& c : cases) {
        backend->pages["/nope"][QString()] = transfertest::failedListing(c.message);
        backend->pages["/nope"][QString()].errorHint = c.hint;
        model->setRemoteStack({{"stand-in", "."}, {"nope", "/nope"}});
        p.loadCurrentDirectory();
        // Each message differs from the one before, so this can't be satisfied by the error of the
        // previous case.
        ASSERT_TRUE(settle([&] { return p.errorMessage() == c.message; }));
        EXPECT_EQ(p.shown(), RemotePanelModel::Shown::error);
        EXPECT_EQ(p.isMissingFolderError(), c.offersWayBack) << c.message.toStdString();
    }
    p.goToFallbackFolder();
    EXPECT_FALSE(p.errorMessage().has_value());
    EXPECT_EQ(crumbPaths(model->remoteStack()), QStringList{"stand-in=."});
    ASSERT_TRUE(listed("."));
    // Going back changes only what is shown. The folder is not written into the connection's own
    // fields.
    EXPECT_FALSE(connection->fields().path.has_value());
}

TEST_F(RemotePanel, AKindWithoutBackendShowsOnlyTheNoBrowserState) {
    auto* pg = new Connection(QUuid::createUuid(), QStringLiteral("db"), QString(), ConnectionKind::postgres, false,
                              QString(), nullptr, nullptr);
    pg->setParent(&owner);
    // A local panel, declared after its connection, which `owner` deletes. The fixture registers a
    // backend for SFTP only.
    RemotePanelModel p(pg, model.get());
    p.startBrowsing();
    EXPECT_EQ(p.shown(), RemotePanelModel::Shown::noBrowser);
    EXPECT_FALSE(p.isLoading());
    EXPECT_FALSE(p.fallbackFolderPath().has_value());
    EXPECT_EQ(backend->lists(), 0);
}

TEST_F(RemotePanel, AutomationNavigationBuildsCrumbs) {
    struct Case {
        QString initial;
        QString target;
        QStringList crumbs;
    };
    const QList<Case> cases = {
        {".", "..", {"stand-in=."}},
        {".", ".", {"stand-in=."}},
        {".", "", {"stand-in=."}},
        {".", "/var/log", {"stand-in=.", "var=/var", "log=/var/log"}},
        {".", "logs/old", {"stand-in=.", "logs=./logs", "old=./logs/old"}},
        {"/srv/data", "/srv/data/a", {"stand-in=/srv/data", "a=/srv/data/a"}},
        // Not under "/srv/data": the root is followed by "/" or nothing.
        {"/srv/data",
         "/srv/database/x",
         {"stand-in=/srv/data", "srv=/srv", "database=/srv/database", "x=/srv/database/x"}},
    };
    for (const Case& c : cases) {
        backend->initial = c.initial;
        backend->folder(c.initial, {});
        // The model is shared by all cases. Without clearing the stack and the loaded path, the
        // new panel would continue from the crumbs of the previous case.
        model->setRemoteStack({});
        model->setRemoteLoadedPath(std::nullopt);
        panel = std::make_unique<RemotePanelModel>(connection, model.get());
        // No startBrowsing() here: the request alone makes the panel build its crumbs. They are
        // compared right after the call, so it doesn't matter whether the target exists in the
        // backend.
        bridge.requestNavigation(connection->id(), c.target);
        EXPECT_EQ(crumbPaths(model->remoteStack()), c.crumbs) << c.target.toStdString();
    }
    // The outcome follows the load: done for a listed folder, failed with the message otherwise.
    backend->initial = "/";
    panel = std::make_unique<RemotePanelModel>(connection, model.get());
    bridge.requestNavigation(connection->id(), "/logs");
    // The load is still running, so the outcome can't be final yet.
    EXPECT_EQ(bridge.navigations.value(connection->id()).state, AutomationOutcome::State::navigating);
    ASSERT_TRUE(listed("/logs"));
    EXPECT_EQ(bridge.navigations.value(connection->id()), AutomationOutcome::done("/logs"));
    bridge.requestNavigation(connection->id(), "/nope");
    ASSERT_TRUE(
        settle([&] { return bridge.navigations.value(connection->id()).state == AutomationOutcome::State::failed; }));
    EXPECT_EQ(bridge.navigations.value(connection->id()).text, "No such folder");

    // A selection before the first listing is answered after it.
    model->setRemoteStack({});
    model->setRemoteLoadedPath(std::nullopt);
    panel = std::make_unique<RemotePanelModel>(connection, model.get());
    // Written straight into the bridge, so both requests are already waiting when browsing starts.
    // "x.log" exists only in "/logs", so the selection can succeed only if the navigation is
    // carried out first.
    bridge.selections.insert(connection->id(), AutomationOutcome::requested("x.log"));
    bridge.navigations.insert(connection->id(), AutomationOutcome::requested("/logs"));
    panel->startBrowsing();
    ASSERT_TRUE(listed("/logs"));
    EXPECT_EQ(bridge.selections.value(connection->id()), AutomationOutcome::done("/logs/x.log"));
    EXPECT_EQ(model->remoteSelection(), "/logs/x.log");
    // "x" is the beginning of "x.log" but not a whole name, so it must not match.
    bridge.requestSelection(connection->id(), "x");
    EXPECT_EQ(bridge.selections.value(connection->id()), AutomationOutcome::failed("no entry named x in “logs”"));
}

TEST_F(RemotePanel, AKindWithoutBackendFailsNavigation) {
    auto* pg = new Connection(QUuid::createUuid(), QStringLiteral("db"), QString(), ConnectionKind::postgres, false,
                              QString(), nullptr, nullptr);
    pg->setParent(&owner);
    RemotePanelModel p(pg, model.get());
    bridge.requestNavigation(pg->id(), "/x");
    EXPECT_EQ(bridge.navigations.value(pg->id()), AutomationOutcome::failed("No file browser for PostgreSQL"));
    // The refusal comes at once and leaves no crumbs behind.
    EXPECT_TRUE(model->remoteStack().isEmpty());
}

TEST_F(RemotePanel, HidingClosesTheSessionAndRemovesTheSnapshots) {
    RemotePanelModel& p = browse();
    ASSERT_TRUE(listed("/"));
    // A local snapshot is added by hand so the test can show that hiding removes both kinds.
    bridge.setLocalSnapshot(connection->id(), LocalBrowserSnapshot{});
    const int closes = backend->closes;
    p.disappeared();
    EXPECT_FALSE(p.session());
    // Exactly one close: a session closed twice or left open would both fail here.
    EXPECT_EQ(backend->closes, closes + 1);
    EXPECT_FALSE(bridge.remote.contains(connection->id()));
    EXPECT_FALSE(bridge.local.contains(connection->id()));
}

}  // namespace

}  // namespace remote_panel_test

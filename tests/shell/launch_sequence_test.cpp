// The launch with a recorder behind every service it reaches: the order of the steps, the
// timing marks, what an ephemeral run, analytics off and a switched-off session restore leave
// out, the drafts hand-over, the sync observer's weak tab test, and the order after launching
// and at termination. The store is the real one (memory for an ephemeral run, else a file in
// the test's home); the core's setters are spies.

#include "automation/approvals/AgentAuditEntry.h"
#include "common/prefs/OrvelPreferences.h"
#include "connect/DocumentStaging.h"
#include "editor/document/EditorDraftStore.h"
#include "editor/document/EditorSession.h"
#include "editor/document/LocalDocumentBackend.h"
#include "library/OrvelStore.h"
#include "library/archive/LibraryMerge.h"
#include "library/records/Connection.h"
#include "library/records/Workspace.h"
#include "library/records/ConnectionKind.h"
#include "library/LibrarySchema.h"
#include "library/records/SidebarItem.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "shell/QuitSignals.h"
#include "shell/SessionState.h"
#include "shell/UIState.h"
#include "support/TestEnv.h"
#include "window/LaunchSequence.h"
#include "sidebar/ui/RecoveryBanners.h"
#include "telemetry/activity/ActivityEvent.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QThread>

#include <atomic>

namespace launch_sequence_test {

namespace {

// The core's setters are plain function pointers and cannot carry a recorder with them, so their
// spies write to this list shared by the whole process. Recorder empties it when it hands out the
// setters and copies it into its own log when the drafts are asked for.
QStringList& coreLog() {
    static QStringList log;
    return log;
}

// A null path and an empty one both log as "agentSocket:", which is what a launch without an agent
// is expected to give.
void spyAgentSocket(const char* path) { coreLog() << QStringLiteral("agentSocket:%1").arg(QString::fromUtf8(path)); }
void spyKeepalive(int seconds) { coreLog() << QStringLiteral("keepalive:%1").arg(seconds); }
// A null function gets a different entry, so "entra" in the expected list also proves that a real
// handler was passed.
void spyEntra(orvel_entra_fn fn) { coreLog() << (fn ? QStringLiteral("entra") : QStringLiteral("entra:none")); }
void spyInteractive(orvel_interactive_fn fn) {
    coreLog() << (fn ? QStringLiteral("interactive") : QStringLiteral("interactive:none"));
}

// Takes the place of the application's services during a launch. Each overridden step appends to
// the log; some then go on to the real implementation, because later steps or checks need its
// effect, while others end at the log so that a test starts no crash reporting, sockets or
// servers. Tests compare the log as an ordered list, so a step moved, added or dropped in the
// launch shows up as a mismatch.
class Recorder : public LaunchServices {
public:
    QStringList log;
    bool analytics = true;
    // Copied over the opened store's own flag, so a test can take the cloud-backed path with a
    // plain local store.
    bool mirrored = false;
    // The tab test given to the sync observer, kept so that a test can call it after the launch
    // and even after the UI state is gone.
    std::function<bool(const QUuid&)> openTest;
    // The launch's answer function for the drafts. It is held back here, so drafts arrive when the
    // test calls it and not before.
    std::function<void(const QList<EditorDraftSummary>&)> draftsDone;
    // Shared and atomic because the upgrade job that sets it may run on another thread, while the
    // test polls it from its own.
    std::shared_ptr<std::atomic<bool>> upgraded = std::make_shared<std::atomic<bool>>(false);

    // Returning null means no signal handling is set up in the test process; the launch has to go
    // on without a delegate.
    std::unique_ptr<QuitSignals> createDelegate() override {
        log << "delegate";
        return nullptr;
    }
    void ignoreSigpipe() override {
        log << "ignoreSigpipe";
        LaunchServices::ignoreSigpipe();
    }
    void beginStartupTrace() override {
        log << "startupTrace";
        LaunchServices::beginStartupTrace();
    }
    void startCrashReporting() override { log << "crashReporting"; }
    void startAnalytics() override { log << "analytics"; }
    void recordFirstLaunchDate() override {
        log << "firstLaunchDate";
        LaunchServices::recordFirstLaunchDate();
    }
    // The real call must follow, since it records the times that the tests read back through
    // marks().
    void mark(const QString& name) override {
        log << QStringLiteral("mark:%1").arg(name);
        LaunchServices::mark(name);
    }
    bool analyticsActive() override { return analytics; }
    void beginSessionMonitor() override { log << "sessionMarker"; }
    // Of the parameters only "Install" reaches the log; a change to another one would not be
    // noticed here.
    void sendAnalytics(const QString& name, const AnalyticsParameters& parameters) override {
        log << QStringLiteral("send:%1:Install=%2").arg(name, parameters.value(QStringLiteral("Install")));
    }
    OrvelStore::OpenedStore openStore() override {
        log << "openStore";
        OrvelStore::OpenedStore store = LaunchServices::openStore();
        store.isMirrored = mirrored;
        return store;
    }
    void publishContainer(ModelContainer* container) override {
        log << "publishContainer";
        LaunchServices::publishContainer(container);
    }
    void pruneActivity(ModelContext* context) override {
        log << "pruneActivity";
        LaunchServices::pruneActivity(context);
    }
    void pruneAudit(ModelContext* context) override {
        log << "pruneAudit";
        LaunchServices::pruneAudit(context);
    }
    void updateDockBadge() override { log << "dockBadge"; }
    void ensureDefaultWorkspace(ModelContext* context) override {
        log << "defaultWorkspace";
        LaunchServices::ensureDefaultWorkspace(context);
    }
    // No observer is created. What matters to the tests is when this is called and what the
    // function answers.
    void installSyncObserver(ModelContainer*, std::function<bool(const QUuid&)> isOpen) override {
        log << "syncObserver";
        openTest = std::move(isOpen);
    }
    // Says yes without looking at the store, so "samples:skip" in an ephemeral run can only come
    // from the launch itself, which must not even ask.
    bool shouldInstallSamples(ModelContext*) override {
        log << "shouldInstallSamples";
        return true;
    }
    void startSampleTask(ModelContainer*, bool install) override {
        log << (install ? QStringLiteral("samples:install") : QStringLiteral("samples:skip"));
    }
    void enforceDraftCeiling() override { log << "draftCeiling"; }
    // The spies' list outlives the recorder, so it is cleared here; otherwise a second launch in
    // the same test would log the first one's core calls again.
    CoreStartup::CoreSetters coreSetters() override {
        coreLog().clear();
        return {&spyAgentSocket, &spyKeepalive, &spyEntra, &spyInteractive};
    }
    void listUnownedDrafts(std::function<void(const QList<EditorDraftSummary>&)> done) override {
        // The core's calls happened just before; they join the log here, in their order.
        log << coreLog();
        log << "drafts";
        draftsDone = std::move(done);
    }
    std::optional<SessionState> loadSession() override {
        log << "loadSession";
        return LaunchServices::loadSession();
    }
    void restoreSession(UIState& ui, const SessionState& session, ModelContext* context) override {
        log << "restoreSession";
        LaunchServices::restoreSession(ui, session, context);
    }
    void repairSelection(UIState& ui, ModelContext* context) override {
        log << "repairSelection";
        LaunchServices::repairSelection(ui, context);
    }
    // The name is picked by the numeric value of the endpoint, so this array must stay in the
    // order of the enumeration and gain a name whenever the enumeration gains a value. The
    // container must already exist when an endpoint gets it.
    void setEndpointContainer(Endpoint endpoint, ModelContainer* container) override {
        EXPECT_TRUE(container);
        const char* names[] = {"socket", "server", "mcp"};
        log << QStringLiteral("container:%1").arg(QString::fromLatin1(names[int(endpoint)]));
    }
    void startControlSocket() override { log << "startSocket"; }
    void stopRemoteServer() override { log << "stopServer"; }
    void startMCP() override { log << "startMCP"; }
    void writeAgentAccessFile() override { log << "agentAccess"; }
    void pointAutomationAt(UIState* ui) override {
        EXPECT_TRUE(ui);
        log << "automationUI";
    }
    // The log entry marks the moment the job is requested, not when it runs. The job captures its
    // own copy of the shared flag instead of this object, so it stays valid if it finishes after
    // the recorder is destroyed.
    std::function<void()> keychainUpgrade() override {
        log << "keychainUpgrade";
        auto flag = upgraded;
        return [flag] { flag->store(true); };
    }
    void stopControlSocket() override { log << "stopSocket"; }
    void stopMCP() override { log << "stopMCP"; }
    void endSession() override { log << "endSession"; }
};

// The reference order for a store that is not mirrored and a launch with no session to restore,
// which is why "syncObserver" and "restoreSession" are absent. The other cases derive their
// expectation from it, so a new launch step has to be added here at its exact place.
const QStringList fullLaunch = {"delegate",
                                "ignoreSigpipe",
                                "startupTrace",
                                "crashReporting",
                                "analytics",
                                "firstLaunchDate",
                                "mark:Telemetry",
                                "sessionMarker",
                                "send:OrvelLaunched:Install=direct",
                                "openStore",
                                "mark:Store",
                                "publishContainer",
                                "pruneActivity",
                                "pruneAudit",
                                "dockBadge",
                                "defaultWorkspace",
                                "shouldInstallSamples",
                                "samples:install",
                                "draftCeiling",
                                "agentSocket:",
                                "keepalive:45",
                                "entra",
                                "interactive",
                                "drafts",
                                "loadSession",
                                "repairSelection",
                                "container:socket",
                                "startSocket",
                                "container:server",
                                "stopServer",
                                "container:mcp",
                                "startMCP",
                                "agentAccess",
                                "automationUI",
                                "mark:Init"};

// Works on a copy, so the reference list stays intact. A name that does not occur is ignored
// silently, and the later comparison then fails only if the launch really left that step out.
QStringList without(QStringList steps, const QStringList& gone) {
    for (const QString& s : gone) steps.removeAll(s);
    return steps;
}

// The store's models, the keepalive of 45 s and a clean environment for each launch.
class LaunchSequenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SchemaRegistry& models = SchemaRegistry::shared();
        OrvelSchemaV1::registerLibraryModels(models);
        AgentAuditEntry::registerModel(models);
        ActivityEvent::registerModel(models);
        qunsetenv("ORVEL_EPHEMERAL_STORE");
        // With this variable gone and the agent preference switched off below, the agent path is
        // empty whatever the machine running the tests has set.
        qunsetenv("SSH_AUTH_SOCK");
        // 45 differs from the 30 that TearDown puts back, so "keepalive:45" in the log shows that
        // the preference was read and not a default.
        OrvelPreferences::shared().setInteger(45, QStringLiteral("sshKeepaliveSeconds"), true);
        OrvelPreferences::shared().setBool(false, QStringLiteral("useSSHAgent"), true);
    }
    void TearDown() override {
        qunsetenv("ORVEL_EPHEMERAL_STORE");
        // The container came from a launch local to the test, so the shared slot must not go on
        // naming it once that test is over.
        ActivityEvent::setSharedContainer(nullptr);
        // The other tests of this executable find the registered values again.
        OrvelPreferences& preferences = OrvelPreferences::shared();
        preferences.setBool(true, QString::fromLatin1(SessionState::preferenceKey));
        preferences.setInteger(30, QStringLiteral("sshKeepaliveSeconds"), true);
        preferences.setBool(true, QStringLiteral("useSSHAgent"), true);
        // Saving an empty state overwrites the tabs and selection a test may have stored; the next
        // launch would otherwise find them and log "restoreSession".
        SessionState().save(preferences);
    }
};

}  // namespace

TEST_F(LaunchSequenceTest, ANormalRunCallsEveryStepInOrderWithItsMarks) {
    Recorder services;
    // Held by pointer so that this launch can be torn down in the middle of the test, before the
    // second one opens the store.
    auto launched = std::make_unique<Launched>(LaunchSequence::run(services));
    EXPECT_EQ(services.log, fullLaunch);
    QStringList marks;
    for (const auto& m : services.marks()) marks << m.first;
    // "Runtime" is among the marks but not in the log: it is recorded without passing through
    // mark(), so it has no "mark:Runtime" entry.
    EXPECT_EQ(marks, (QStringList{"Runtime", "Telemetry", "Store", "Init"}));
    // Equal times are allowed, since two marks may fall on the same clock tick.
    for (int i = 1; i < services.marks().size(); ++i)
        EXPECT_GE(services.marks()[i].second, services.marks()[i - 1].second);
    ASSERT_TRUE(launched->ui && launched->store.container);
    EXPECT_EQ(ActivityEvent::sharedContainer(), launched->store.container.get());
    EXPECT_EQ(launched->ui->storeRecovery(), launched->store.recovery);
    EXPECT_FALSE(launched->ui->isCloudBacked());
    launched.reset();
    // The first launch date is kept once; it is written on a worker.
    QThreadPool::globalInstance()->waitForDone();
    DefaultsSuite& suite = OrvelPreferences::shared().defaults();
    const auto first = suite.date(QStringLiteral("analyticsFirstLaunch"));
    ASSERT_TRUE(first);
    Recorder again;
    Launched second = LaunchSequence::run(again);
    // Waiting before the comparison matters: a second write still queued on the worker would
    // otherwise go unseen and the check would pass by luck.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(suite.date(QStringLiteral("analyticsFirstLaunch")), first);
}

TEST_F(LaunchSequenceTest, EphemeralRunsAndAnalyticsOffLeaveOutTheirStepsOnly) {
    struct Case {
        const char* name;
        bool ephemeral;
        bool analytics;
        // Steps that must be missing from the log. The samples entry is not listed because that
        // step still runs, with a different argument.
        QStringList gone;
        const char* samples;
    };
    const Case cases[] = {
        // An empty value counts as set.
        {"ephemeral", true, true, {"sessionMarker", "shouldInstallSamples"}, "samples:skip"},
        {"analytics off", false, false, {"sessionMarker", "send:OrvelLaunched:Install=direct"}, "samples:install"},
        {"both",
         true,
         false,
         {"sessionMarker", "send:OrvelLaunched:Install=direct", "shouldInstallSamples"},
         "samples:skip"},
    };
    // For the case "both", the 35 steps of the reference list lose three, and the samples entry
    // among the remaining 32 changes from install to skip. With analytics on, an ephemeral run
    // still sends the launch event and leaves out just the session marker and the samples
    // question. The variable is set or removed on each pass, because the previous pass leaves its
    // value behind.
    for (const Case& c : cases) {
        if (c.ephemeral)
            qputenv("ORVEL_EPHEMERAL_STORE", "");
        else
            qunsetenv("ORVEL_EPHEMERAL_STORE");
        Recorder services;
        services.analytics = c.analytics;
        Launched launched = LaunchSequence::run(services);
        QStringList expected = without(fullLaunch, c.gone);
        // The entry is sure to be found, as no case lists it among the missing steps; an index of
        // -1 would not be valid for replace().
        expected.replace(expected.indexOf(QStringLiteral("samples:install")), QString::fromLatin1(c.samples));
        EXPECT_EQ(services.log, expected) << c.name;
        if (c.ephemeral) {
            EXPECT_TRUE(launched.store.container->isInMemory()) << c.name;
        }
    }
}

TEST_F(LaunchSequenceTest, ASwitchedOffSessionRestoreReopensNothingButStillRepairsTheSelection) {
    // A first launch on the file makes a connection; its tab and a selection are stored.
    QUuid id;
    {
        // The inner block ends this launch before the next ones open the same store file. The id
        // is copied out because the connection object is not used beyond it.
        Recorder first;
        Launched launched = LaunchSequence::run(first);
        ModelContext* context = launched.store.container->mainContext();
        auto* c = new Connection(QUuid::createUuid(), QStringLiteral("orders"), QString(), ConnectionKind::sqlite,
                                 false, QString(), nullptr, nullptr);
        context->insert(c);
        // save() reports an error, so false means success.
        ASSERT_FALSE(context->save());
        id = c->id();
    }
    OrvelPreferences& preferences = OrvelPreferences::shared();
    preferences.setBool(true, QString::fromLatin1(SessionState::preferenceKey));
    SessionState stored;
    stored.selection = SidebarItem::automationLog();
    stored.openConnectionIDs = {id};
    stored.activeConnectionID = id;
    stored.save(preferences);

    // Both passes start from the same stored session, so the preference alone decides whether the
    // tab comes back.
    for (const bool restore : {true, false}) {
        preferences.setBool(restore, QString::fromLatin1(SessionState::preferenceKey));
        Recorder services;
        Launched launched = LaunchSequence::run(services);
        EXPECT_EQ(services.log.contains(QStringLiteral("restoreSession")), restore);
        // The session is asked for in either case. If it is step n, restoring takes n + 1 and the
        // repair n + 2; with restoring off the repair moves up to n + 1. Repairing last lets it
        // correct a selection that the restore has just brought in.
        EXPECT_EQ(services.log.indexOf(QStringLiteral("repairSelection")),
                  services.log.indexOf(QStringLiteral("loadSession")) + (restore ? 2 : 1));
        UIState& ui = *launched.ui;
        if (restore) {
            ASSERT_EQ(ui.openConnections().size(), 1);
            EXPECT_EQ(ui.openConnections().first()->id(), id);
            EXPECT_EQ(ui.activeConnectionID(), std::optional(id));
            EXPECT_EQ(ui.selection(), std::optional(SidebarItem::automationLog()));
        } else {
            EXPECT_TRUE(ui.openConnections().isEmpty());
            EXPECT_FALSE(ui.activeConnectionID());
        }
    }
}

TEST_F(LaunchSequenceTest, TheDraftsTaskHandsOverEveryDraftAndAnEmptyListChangesNothing) {
    Recorder services;
    Launched launched = LaunchSequence::run(services);
    // Calling an empty function below would throw, so the test stops here if the launch never
    // asked for the drafts.
    ASSERT_TRUE(services.draftsDone);
    UIState& ui = *launched.ui;
    QSignalSpy changes(&ui, &UIState::pendingDraftsChanged);
    EditorDraftSummary a;
    a.identity.path = QStringLiteral("/tmp/a.sql");
    a.byteCount = 3;
    EditorDraftSummary b;
    b.identity.path = QStringLiteral("/tmp/b.sql");
    const QList<EditorDraftSummary> drafts = {a, b};
    services.draftsDone(drafts);
    EXPECT_EQ(ui.pendingDrafts(), drafts);
    EXPECT_EQ(changes.count(), 1);
    // The empty answer must neither clear the two drafts nor emit the signal again, hence the
    // count stays at 1.
    services.draftsDone({});
    EXPECT_EQ(ui.pendingDrafts(), drafts);
    EXPECT_EQ(changes.count(), 1);
    // An answer after the state is gone goes nowhere.
    launched.ui.reset();
    // The answer function outlives the state it reports to. It has to hold that state weakly; with
    // a plain pointer this call would reach a destroyed object.
    services.draftsDone(drafts);
}

// The application's own draft services behind the recorder: the store empties the staging
// folder and trims the drafts in one job, and every draft reaches the UI state and the list
// column's drafts popover.
class RealDrafts : public Recorder {
public:
    // Goes past Recorder to the application's version, so the staging folder and the drafts on
    // disk are really touched.
    void enforceDraftCeiling() override {
        log << "draftCeiling";
        LaunchServices::enforceDraftCeiling();
    }
    // Skips Recorder's version altogether: the core's entries are not copied into this log and
    // draftsDone stays empty, because the answer comes from the real store.
    void listUnownedDrafts(std::function<void(const QList<EditorDraftSummary>&)> done) override {
        log << "drafts";
        LaunchServices::listUnownedDrafts(std::move(done));
    }
};

TEST_F(LaunchSequenceTest, TheDraftStorePurgesThenTrimsAndItsDraftsReachTheUIStateAndThePopover) {
    EditorDraftStore& store = EditorDraftStore::shared();
    EXPECT_EQ(store.directory(), QDir::cleanPath(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"))) +
                                     QStringLiteral("/Orvel/EditorDrafts"));
    // Drafts left by an earlier test would change the counts below. The store works in the
    // background, so each change is waited for before the next step relies on it.
    store.removeAll().waitForFinished();
    EditorDraft remote;
    remote.identity.provider = DocumentProvider::sftp;
    remote.identity.connectionID = QUuid::createUuid();
    remote.identity.authority = QStringLiteral("server1");
    remote.identity.path = QStringLiteral("/var/www/a.txt");
    remote.text = QStringLiteral("edits");
    remote.savedAt = QDateTime::fromString(QStringLiteral("2026-03-10T12:00:00Z"), Qt::ISODate);
    EditorDraft onDisk = remote;
    // Resetting the whole identity drops the provider, connection and server copied from the
    // remote draft; what is left is a plain local path.
    onDisk.identity = DocumentIdentity{};
    onDisk.identity.path = QStringLiteral("/tmp/b.sql");
    // One minute older than the remote draft, 11:59 against 12:00, which settles the order
    // expected in the list.
    onDisk.savedAt = remote.savedAt.addSecs(-60);
    store.save(remote).waitForFinished();
    store.save(onDisk).waitForFinished();
    // An old entry that puts the folder over its ceiling, and a file left in staging.
    const QString old = store.directory() + QStringLiteral("/old.txt");
    {
        QFile f(old);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // This file alone reaches the ceiling, so the two small drafts beside it push the folder
        // over. Its modification time in 2001 makes it the oldest entry, the one trimming has to
        // remove while both drafts stay.
        ASSERT_TRUE(f.resize(EditorDraftStore::ceiling));
        ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(1'000'000'000), QFileDevice::FileModificationTime));
    }
    const auto staged = stagedFileURL(remote.identity, StagedFileLabel::download);
    ASSERT_TRUE(staged);
    {
        QFile f(staged->toLocalFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    RealDrafts services;
    Launched launched = LaunchSequence::run(services);
    // The trim has to be requested first; a list made before it could still contain entries that
    // are about to be deleted.
    EXPECT_LT(services.log.indexOf(QStringLiteral("draftCeiling")), services.log.indexOf(QStringLiteral("drafts")));
    QDeadlineTimer deadline(30000);
    // The drafts come from a background job and are delivered through the event loop, so events
    // must be processed while waiting. The deadline turns a lost answer into a failed size check
    // instead of a hang.
    while (launched.ui->pendingDrafts().isEmpty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    const QList<EditorDraftSummary> pending = launched.ui->pendingDrafts();
    // Exactly two, with the newest first: the oversized old file is neither kept nor listed.
    ASSERT_EQ(pending.size(), 2);
    EXPECT_EQ(pending[0].identity, remote.identity);
    EXPECT_EQ(pending[0].savedAt, remote.savedAt);
    EXPECT_EQ(pending[1].identity, onDisk.identity);
    EXPECT_FALSE(QFileInfo::exists(staged->toLocalFile()));
    EXPECT_FALSE(QFileInfo::exists(old));

    // Must come before shared() is dereferenced on the next line, as this is what installs the
    // services behind it.
    LaunchSequence::installDraftStore();
    DraftServices& drafts = *DraftServices::shared();
    EXPECT_EQ(drafts.drafts().result(), pending);
    EXPECT_EQ(drafts.draftKey(remote.identity), remote.identity.draftKey());
    // The location names the folder, so "/var/www/a.txt" appears as "/var/www" after the server.
    EXPECT_EQ(drafts.locationDescription(remote.identity), QStringLiteral("sftp://server1/var/www"));
    drafts.remove(onDisk.identity);
    // Removing the local draft leaves the first entry of the earlier list, the remote one.
    // result() blocks until the new list is ready.
    EXPECT_EQ(drafts.drafts().result(), pending.mid(0, 1));

    // Opening a draft's document: a local file, and any source, in the real editor session.
    const QString local = QDir(QString::fromStdString(orveltest::testHome())).filePath(QStringLiteral("draft-of.txt"));
    {
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("local\n");
    }
    EditorSession session;
    drafts.openLocalFile(session, QUrl::fromLocalFile(local));
    QElapsedTimer opening;
    opening.start();
    // A local file is opened in the background, so its document appears only after events have
    // been processed.
    while (session.documents().isEmpty() && opening.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(session.documents().size(), 1);
    EXPECT_EQ(session.documents()[0]->identity().path, local);
    // With a ready backend the document joins the session at once, without a wait, and becomes the
    // active one. Nothing in this test creates a file at this second path.
    drafts.open(session, std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(local + QStringLiteral(".2"))), -1);
    ASSERT_EQ(session.documents().size(), 2);
    EXPECT_EQ(session.activeDocumentID(), session.documents()[1]->id());
    // Clears the process-wide services again, so later tests do not find the real draft store
    // installed.
    DraftServices::install({});
    store.removeAll().waitForFinished();
}

TEST_F(LaunchSequenceTest, ACloudBackedStoreGetsOneSyncObserverWhoseTabTestHoldsTheStateWeakly) {
    Recorder services;
    services.mirrored = true;
    Launched launched = LaunchSequence::run(services);
    EXPECT_EQ(services.log.count(QStringLiteral("syncObserver")), 1);
    // The observer has to follow the default workspace directly, before the samples and the
    // drafts.
    EXPECT_EQ(services.log.indexOf(QStringLiteral("syncObserver")),
              services.log.indexOf(QStringLiteral("defaultWorkspace")) + 1);
    EXPECT_TRUE(launched.ui->isCloudBacked());
    ASSERT_TRUE(services.openTest);
    ModelContext* context = launched.store.container->mainContext();
    auto* c = new Connection(QUuid::createUuid(), QStringLiteral("billing"), QString(), ConnectionKind::sqlite, false,
                             QString(), nullptr, nullptr);
    context->insert(c);
    const QUuid id = c->id();
    // Being in the store is not enough: the connection counts as open only once it has a tab, and
    // an unknown id gets false as well.
    EXPECT_FALSE(services.openTest(id));
    launched.ui->openConnection(*c);
    EXPECT_TRUE(services.openTest(id));
    EXPECT_FALSE(services.openTest(QUuid::createUuid()));
    launched.ui.reset();
    // The same id was open a moment ago, but with the state gone the test answers false instead of
    // reading freed memory.
    EXPECT_FALSE(services.openTest(id));
}

// Duplicates merged at start-up are told once, in the activity feed, with where the backup of
// the library is; a launch that merges nothing tells nothing.
TEST_F(LaunchSequenceTest, AMergeAtStartUpIsToldOnceInTheActivityFeed) {
    // Collects the details of the merge events alone, as the feed may hold other activity too.
    const auto told = [](ModelContext* ctx) {
        QStringList out;
        for (const ActivityEvent* e : ctx->fetch<ActivityEvent>())
            if (e->action() == QStringLiteral("Merged duplicates")) out << e->detail();
        return out;
    };
    {
        Recorder services;
        Launched first = LaunchSequence::run(services);
        ModelContext* ctx = first.store.container->mainContext();
        ASSERT_TRUE(told(ctx).isEmpty());
        Workspace* home = OrvelStore::defaultWorkspace(ctx);
        ASSERT_TRUE(home);
        // The twins share name, kind and workspace and differ in their id, which makes them
        // duplicates. Merging folds one into the other, so the feed speaks of "1 connection" and
        // not of two.
        for (int i = 0; i < 2; ++i)
            ctx->insert(new Connection(QUuid::createUuid(), QStringLiteral("twin"), QString(), ConnectionKind::postgres,
                                       false, QString(), home, nullptr));
        // The merge happens while a later launch opens the store, so the twins have to be in the
        // file before this block closes it.
        ASSERT_FALSE(ctx->save());
    }
    // The first pass merges the twins and writes one line. The second finds nothing left to merge
    // and reads that same stored line; a count of 2 there would mean the merge was told again.
    for (int launch = 0; launch < 2; ++launch) {
        Recorder services;
        Launched again = LaunchSequence::run(services);
        const QStringList lines = told(again.store.container->mainContext());
        ASSERT_EQ(lines.size(), 1) << launch;
        EXPECT_TRUE(lines[0].contains(QStringLiteral("1 connection"))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(LibraryMerge::backupFolder())) << lines[0].toStdString();
    }
}

TEST_F(LaunchSequenceTest, AfterLaunchingTheBadgeComesFirstAndTerminationLeavesTheRemoteServer) {
    Recorder services;
    LaunchSequence::afterLaunch(services);
    // Checked as soon as the call returns: the upgrade job has been requested by then but may not
    // have run yet.
    EXPECT_EQ(services.log, (QStringList{"dockBadge", "keychainUpgrade"}));
    const QDeadlineTimer deadline(30000);
    // Waits up to 30 seconds for the job itself to set the flag, which proves that the function
    // handed over was run and not just fetched.
    while (!services.upgraded->load() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(services.upgraded->load());

    services.log.clear();
    LaunchSequence::terminate(services);
    // The exact list shows that "stopServer" is not among the steps at termination, although a
    // launch does call it. The session is ended last, after both endpoints have stopped.
    EXPECT_EQ(services.log, (QStringList{"stopSocket", "stopMCP", "endSession"}));
}

}  // namespace launch_sequence_test

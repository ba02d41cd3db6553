// The scan sheet's state over temporary project folders and a store file: one scan per
// presentation with its progress and default ticks, the one "WorkspaceScanned" event, stopping,
// selection, the review card's states with a scripted model, and finishing with and without the
// import (a second press, a refused save, values the keychain did not take).
#include "scan/ScanImportFixture.h"
#include "security/KeychainStore.h"
#include "security/MemorySecretBackend.h"
#include "support/RecordingAnalytics.h"
#include "support/StoreLocks.h"
#include "workspace/ScanState.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace scan_state_test {

using scan_import_fixture::Library;

// A ceiling for slow machines; the waits end as soon as their condition is met.
constexpr int waitMs = 120000;

// A project folder on disk for one test, removed together with this object. States scanning it
// must not outlive it.
struct Project {
    QTemporaryDir dir;
    QString root() const { return dir.path() + QStringLiteral("/proj"); }
    // Makes missing parent folders, so nested paths need no preparation. A failed open ends this
    // helper and marks the test failed, but does not end the calling test.
    void file(const QString& relative, const QByteArray& bytes) const {
        const QString path = root() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Creates the root even if no file follows, so the case with zero findings scans an existing
    // empty folder.
    Project() { QDir().mkpath(root()); }
};

// A git repository on main and a .env with a database URL and a loose secret.
void fixture(const Project& p) {
    // HEAD alone is enough for the folder to count as a repository, and its ref supplies the
    // branch in the subtitle "on main".
    p.file(".git/HEAD", "ref: refs/heads/main\n");
    p.file(".env", "DATABASE_URL=postgres://app:pw@db:5433/shop\nSTRIPE_SECRET_KEY=abcdef\n");
}

// Puts a recording analytics sink and an in-memory keychain in place around each test. Both are
// installed globally, so the states under test reach them without being handed them. GoogleTest
// builds a new fixture object per test, so each starts with no events and no stored items.
class ScanStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        AnalyticsSeam::install(analytics);
        KeychainStore::setBackend(keychain);
    }
    // Undoes the global installation; otherwise later tests in the same process would still report
    // to this test's recorder and keychain.
    void TearDown() override {
        AnalyticsSeam::install(nullptr);
        KeychainStore::setBackend(nullptr);
    }
    // Returns once the result is there and does not flush posted events. Tests that check for
    // something happening late call sendPostedEvents themselves.
    static void scanned(ScanState& state) {
        state.runScan();
        ASSERT_TRUE(QTest::qWaitFor([&] { return state.result().has_value(); }, waitMs));
    }
    std::shared_ptr<orveltest::RecordingAnalytics> analytics = std::make_shared<orveltest::RecordingAnalytics>();
    std::shared_ptr<MemorySecretBackend> keychain = std::make_shared<MemorySecretBackend>();
};

// Calls runScan three times: at the start, while the scan is running and after its result. The
// single event at the end shows that the later calls started nothing.
TEST_F(ScanStateTest, OneScanPerPresentationWithDefaultTicksAndOneEvent) {
    Project p;
    fixture(p);
    Library lib("scan-state.store");
    ScanState state(lib.workspace, p.root(), lib.context);
    QSignalSpy changes(&state, &ScanState::changed);
    state.runScan();
    EXPECT_TRUE(state.started());
    state.runScan();  // shown again: no second scan
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.result().has_value(); }, waitMs));
    QCoreApplication::sendPostedEvents();
    state.runScan();
    QCoreApplication::sendPostedEvents();
    EXPECT_GT(changes.size(), 1);

    ASSERT_EQ(state.findings().size(), 3);
    ASSERT_EQ(state.repositoryFindings().size(), 1);
    ASSERT_EQ(state.databaseFindings().size(), 1);
    ASSERT_EQ(state.secretFindings().size(), 1);
    EXPECT_TRUE(state.cloudStorageFindings().isEmpty());
    EXPECT_EQ(state.repositoryFindings()[0].subtitle, "on main");
    // Repositories and databases are ticked by default; the loose secret is left for the user to
    // choose.
    EXPECT_EQ(state.selected(), (QSet<QUuid>{state.repositoryFindings()[0].id, state.databaseFindings()[0].id}));
    // Two files exist, but .env is the one counted as read: .git/HEAD does not add to the number.
    // The current directory is blank again once the scan is over.
    EXPECT_EQ(state.progress().filesRead, 1);
    EXPECT_EQ(state.progress().directory, "");
    const auto events = analytics->named("WorkspaceScanned");
    ASSERT_EQ(events.size(), 1);
    // The event carries a range instead of the exact number: 3 findings fall into 2-5.
    EXPECT_EQ(events[0], (AnalyticsParameters{{"Findings", "2-5"}, {"Cancelled", "false"}}));
}

// Each .jks file makes one finding, so the number of files picks the bucket. The cases sit on the
// upper edges 5, 20 and 100, and 101 is the first count past the last edge.
TEST_F(ScanStateTest, FindingCountsInBuckets) {
    struct Case {
        int keyStores;
        const char* bucket;
    };
    for (const Case c :
         {Case{0, "0"}, Case{1, "1"}, Case{5, "2-5"}, Case{20, "6-20"}, Case{100, "21-100"}, Case{101, "100+"}}) {
        Project p;
        for (int i = 0; i < c.keyStores; ++i) p.file(QStringLiteral("k%1.jks").arg(i), "x");
        Library lib(QStringLiteral("scan-bucket-%1.store").arg(c.keyStores));
        // The recorder is shared by all passes of the loop. Without clearing it the second pass
        // would see two events and the check for exactly one would fail.
        analytics->events.clear();
        ScanState state(lib.workspace, p.root(), lib.context);
        scanned(state);
        EXPECT_EQ(state.findings().size(), c.keyStores);
        ASSERT_EQ(analytics->named("WorkspaceScanned").size(), 1) << c.bucket;
        EXPECT_EQ(analytics->named("WorkspaceScanned")[0].value("Findings"), c.bucket);
    }
}

TEST_F(ScanStateTest, StopBeforeTheFirstFolder) {
    Project p;
    fixture(p);
    Library lib("scan-stop.store");
    ScanState state(lib.workspace, p.root(), lib.context);
    QSignalSpy changes(&state, &ScanState::changed);
    // The stop comes before runScan and must be kept until then, both in the state and in the flag
    // it exposes.
    state.stopScan();
    EXPECT_TRUE(state.cancelRequested());
    EXPECT_TRUE(state.cancelFlag()->isCancelled());
    // Taken after the first stop, so that the comparison shows the second one emits no further
    // change.
    const qsizetype before = changes.size();
    state.stopScan();  // a second Stop changes nothing
    EXPECT_EQ(changes.size(), before);
    scanned(state);
    // A cancelled scan still ends with a result, so the sheet can leave its scanning state, and it
    // still sends its one event, here with zero findings.
    EXPECT_TRUE(state.result()->cancelled);
    EXPECT_TRUE(state.findings().isEmpty());
    EXPECT_EQ(analytics->named("WorkspaceScanned"),
              (QList<AnalyticsParameters>{{{"Findings", "0"}, {"Cancelled", "true"}}}));
    EXPECT_EQ(state.reviewState(), ScanState::ReviewState::none);
}

TEST_F(ScanStateTest, SelectionBySectionAndRow) {
    Project p;
    fixture(p);
    // A repository nested inside the root's own repository: it is found as well, giving the
    // section the two rows needed for a partly ticked case.
    p.file("sub/.git/HEAD", "ref: refs/heads/dev\n");
    Library lib("scan-select.store");
    ScanState state(lib.workspace, p.root(), lib.context);
    scanned(state);
    // A copy of the rows, used through all the toggles below; the ids stay valid because selecting
    // does not change the findings.
    const QList<ScanFinding> repos = state.repositoryFindings();
    ASSERT_EQ(repos.size(), 2);
    EXPECT_TRUE(state.isFullySelected(repos));
    state.toggle(repos[0].id);
    EXPECT_FALSE(state.isFullySelected(repos));
    state.toggleAll(repos);  // not all ticked: ticks the missing one
    EXPECT_TRUE(state.isFullySelected(repos));
    state.toggleAll(repos);  // all ticked: unticks them all
    EXPECT_FALSE(state.selected().contains(repos[0].id) || state.selected().contains(repos[1].id));
    const QSet<QUuid> before = state.selected();
    // An empty section has nothing to tick, so the selection stays as it was. It also does not
    // count as fully selected, although "all of none" would be true by plain logic.
    state.toggleAll({});
    EXPECT_EQ(state.selected(), before);
    EXPECT_FALSE(state.isFullySelected({}));
    state.toggle(state.secretFindings()[0].id);
    EXPECT_TRUE(state.isFullySelected(state.secretFindings()));
}

// Reports itself unavailable for the reason under test and answers nothing, so each reason can be
// tried without a real model.
struct UnavailableModel : OnDeviceModel {
    explicit UnavailableModel(UnavailableReason r) : reason(r) {}
    Availability availability() const override { return {false, reason, QStringLiteral("off")}; }
    std::optional<QByteArray> respond(const QString&, const QString&, const QString&,
                                      const nlohmann::ordered_json&) override {
        return std::nullopt;
    }
    UnavailableReason reason;
};

// Runs one scripted review from offer to done, then checks which reasons for a missing model still
// show a card.
TEST_F(ScanStateTest, ReviewCardStates) {
    Project p;
    fixture(p);
    Library lib("scan-review.store");
    // The second scripted answer: one secret named PASSWORD with the value that .Env.staging
    // holds.
    const QByteArray extraction = QByteArray(R"({"credentials": [{"kind": "secret", "engine": "", "host": "", )") +
                                  R"("database": "", "username": "", "secret": "hunter22", "name": "PASSWORD", )" +
                                  R"("service": ""}]})";
    // This file is not taken for analysis: the status expected below counts one file, (1/1).
    p.file("config/app.toml.x", "x");
    // An unrecognised configuration file for the extraction (no scanner claims .Env names).
    p.file(".Env.staging", "PASSWORD=hunter22\n");
    // The answers are used in the order of the requests, verdicts first and extraction second, so
    // swapping them would break the test. The verdict on id 0, not real with confidence 0.8,
    // becomes a placeholder mark.
    auto model = std::make_shared<ScriptedOnDeviceModel>(QList<ScriptedOnDeviceModel::Answer>{
        QByteArray(R"({"verdicts": [{"id": 0, "isRealSecret": false, "confidence": 0.8}]})"), extraction});
    ScanState state(lib.workspace, p.root(), lib.context, model);
    scanned(state);
    EXPECT_EQ(state.reviewState(), ScanState::ReviewState::offered);
    const QSet<QUuid> ticks = state.selected();
    QStringList statuses;
    // The changed signal also fires when the status is the same, so repeats in a row are dropped
    // and the list holds each step once.
    QObject::connect(&state, &ScanState::changed, [&] {
        if (statuses.isEmpty() || statuses.last() != state.aiStatus()) statuses << state.aiStatus();
    });
    state.startReview();
    EXPECT_EQ(state.reviewState(), ScanState::ReviewState::running);
    EXPECT_TRUE(state.aiRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.aiRan(); }, waitMs));
    EXPECT_EQ(state.reviewState(), ScanState::ReviewState::done);
    // The two candidates are the password inside the database URL and STRIPE_SECRET_KEY.
    EXPECT_EQ(statuses, (QStringList{"Starting…", "Reviewing 2 secret candidates…", "Analyzing .Env.staging (1/1)…"}));
    // Three findings from the scan plus one from the extraction, which is appended, so index 3 is
    // the model's.
    ASSERT_EQ(state.findings().size(), 4);
    EXPECT_TRUE(state.findings()[3].detectedByAI);
    EXPECT_EQ(state.selected(), ticks);  // the review ticks nothing
    // The database's password was candidate 0; the review keeps its tick.
    EXPECT_EQ(state.databaseFindings()[0].aiVerdict, ScanAIVerdict::placeholder);
    // The scripted answer has no entry for this candidate, so it stays without a verdict instead
    // of getting a default one.
    EXPECT_FALSE(state.secretFindings()[0].aiVerdict);
    // The model's finding belongs to the secrets section too. Neither row is ticked yet, so this
    // ticks both.
    state.toggleAll(state.secretFindings());
    EXPECT_TRUE(state.selected().contains(state.findings()[3].id));
    state.startReview();  // at most once
    EXPECT_EQ(model->requests().size(), 2);
    EXPECT_EQ(analytics->named("WorkspaceScanned").size(), 1);  // the review sends nothing

    struct Case {
        OnDeviceModel::UnavailableReason reason;
        ScanState::ReviewState state;
    };
    // Two reasons can pass, by turning the model on or waiting for its download, and keep the card
    // as unavailable. The other two give no card.
    for (const Case c : {Case{OnDeviceModel::UnavailableReason::notEnabled, ScanState::ReviewState::unavailable},
                         Case{OnDeviceModel::UnavailableReason::modelNotReady, ScanState::ReviewState::unavailable},
                         Case{OnDeviceModel::UnavailableReason::deviceNotEligible, ScanState::ReviewState::none},
                         Case{OnDeviceModel::UnavailableReason::other, ScanState::ReviewState::none}}) {
        ScanState s(lib.workspace, p.root(), lib.context, std::make_shared<UnavailableModel>(c.reason));
        scanned(s);
        EXPECT_EQ(s.reviewState(), c.state);
    }
    ScanState production(lib.workspace, p.root(), lib.context);
    scanned(production);
    EXPECT_EQ(production.reviewState(), ScanState::ReviewState::none);
}

// Skips the import with one state, then uses a second one on the same library for an import that
// is first refused and then succeeds without its password.
TEST_F(ScanStateTest, FinishWithAndWithoutTheImport) {
    Project p;
    fixture(p);
    Library lib("scan-finish.store", 200);

    // Skip: nothing imported, nothing written, finished once.
    {
        ScanState state(lib.workspace, p.root(), lib.context);
        scanned(state);
        QSignalSpy finished(&state, &ScanState::finished);
        // The first call decides: the finish(true) after it must not start an import. The signal
        // is counted without waiting, so skipping has to emit it during the call.
        state.finish(false);
        state.finish(true);
        EXPECT_TRUE(state.finishing());
        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(finished.at(0).at(0).toString(), "");
        // Gives an import queued by mistake the chance to show up before the counts are checked
        // for zero.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(lib.context->count<Connection>(), 0);
        EXPECT_EQ(keychain->totalItems(), 0);
    }

    ScanState state(lib.workspace, p.root(), lib.context);
    scanned(state);
    QSignalSpy finished(&state, &ScanState::finished);
    QSignalSpy failed(&state, &ScanState::importFailed);
    // Refused by another process's write lock: nothing added, the sheet may try again.
    {
        orveltest::LockingCli cli(lib.path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        // If the lock were not held the import could go through, and the checks below would say
        // nothing about a refused save.
        ASSERT_TRUE(cli.held);
        state.finish(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !failed.isEmpty(); }, waitMs));
        // Just the opening is compared, because the rest of the message is the reason for the
        // failure.
        EXPECT_TRUE(failed.at(0).at(0).toString().startsWith("The items could not be added: "));
        // A refusal must reset finishing, or the retry below would be ignored like a second press.
        // Neither objects nor passwords may remain, or that retry would add to leftovers.
        EXPECT_FALSE(state.finishing());
        EXPECT_TRUE(finished.isEmpty());
        EXPECT_EQ(lib.context->count<Connection>(), 0);
        EXPECT_EQ(keychain->totalItems(), 0);
    }
    // Add pressed twice: one set of objects; a value the keychain refuses is named.
    keychain->setFailStores(true);
    state.finish(true);
    // Pressed again while the first import is under way; a second run would double the counts
    // below.
    state.finish(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, waitMs));
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(finished.size(), 1);
    // The item is named by the database and user from the URL, shop and app. The import still
    // counts as finished: a refused password is reported in the message and does not undo the
    // save.
    EXPECT_EQ(finished.at(0).at(0).toString(),
              "These items were added, but their passwords could not be saved to the keychain: shop (app).");
    // Two ticked items give two connections. The credential is kept although its password was
    // refused, and the loose secret was not ticked, so no WorkspaceSecret appears.
    EXPECT_EQ(lib.context->count<Connection>(), 2);
    EXPECT_EQ(lib.context->count<Credential>(), 1);
    EXPECT_EQ(lib.context->count<WorkspaceSecret>(), 0);
    EXPECT_EQ(analytics->named("WorkspaceScanned").size(), 2);  // one per presentation, none for the import
}

}  // namespace scan_state_test

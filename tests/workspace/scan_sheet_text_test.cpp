// What the scan sheet says in each state, read from the state over temporary projects: header,
// notes, progress lines, review card texts, section buttons, row marks and detail lines, footer.
#include "scan/ScanImportFixture.h"
#include "security/KeychainStore.h"
#include "security/MemorySecretBackend.h"
#include "workspace/ScanSheetText.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace scan_sheet_text_test {

using scan_import_fixture::Library;
using namespace ScanSheetText;

// An upper bound: qWaitFor returns as soon as its condition holds, so a passing run doesn't sit
// out the two minutes.
constexpr int waitMs = 120000;

// A throwaway folder holding a subfolder with the fixed name proj, which is the name the expected
// sentences quote. The folder is deleted with this object, so it has to outlive the states that
// scan it.
struct Project {
    QTemporaryDir dir;
    Project() { QDir().mkpath(root()); }
    QString root() const { return dir.path() + QStringLiteral("/proj"); }
    // Parent folders are created first, so a path such as .git/HEAD works in an empty project. The
    // assertion leaves this helper alone: after a failed open the test is marked failed, but the
    // caller runs on. The bytes reach the disk when f goes out of scope.
    void file(const QString& relative, const QByteArray& bytes) const {
        const QString path = root() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

// Starts the scan and runs the event loop until a result is there, then delivers what is still
// queued, so the texts are read from a settled state. It returns void because ASSERT_TRUE needs
// that.
void scanned(ScanState& state) {
    state.runScan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.result().has_value(); }, waitMs));
    QCoreApplication::sendPostedEvents();
}

// Takes one state through scanning, results, ticking and adding, then a second one through an
// early stop, and a third through a single finding for the singular wording.
TEST(ScanSheetText, ScanningStoppingAndResults) {
    Project p;
    p.file(".git/HEAD", "ref: refs/heads/main\n");
    p.file(".env", "DATABASE_URL=postgres://app:pw@db:5433/shop\nSTRIPE_SECRET_KEY=abcdef\n");
    Library lib("sheet-text.store");
    ScanState state(lib.workspace, p.root(), lib.context);
    // runScan has not been called yet: a state without a result already reads as scanning, with
    // zero counts, a Stop button and no Add button.
    EXPECT_EQ(title(), "Scan results");
    EXPECT_EQ(headerSentence(state),
              "Looking through proj for Git repositories, Subversion working copies, database credentials and "
              "secrets. Nothing is added to “Shop” until you choose it.");
    EXPECT_EQ(scanningLine(state), "Scanning proj…");
    EXPECT_EQ(countsLine(state), "0 files read · 0 found");
    EXPECT_EQ(folderLine(state), " ");
    EXPECT_EQ(footerText(state), "Stopping keeps whatever has been found so far.");
    EXPECT_EQ(cancelButton(state), "Stop");
    EXPECT_TRUE(cancelEnabled(state));
    EXPECT_FALSE(stoppingLine(state));
    EXPECT_FALSE(addButton(state));

    scanned(state);
    // The three items are the repository, the database from DATABASE_URL and the loose
    // STRIPE_SECRET_KEY.
    EXPECT_EQ(headerSentence(state), "Found 3 items under proj. Choose what to add to “Shop”.");
    EXPECT_FALSE(note(state));
    // The last report counts before the merge: the URL was found by two scanners.
    EXPECT_EQ(countsLine(state), "1 file read · 4 found");
    EXPECT_EQ(sectionTitle(ScanFindingKind::gitRepository), "REPOSITORIES");
    EXPECT_EQ(sectionTitle(ScanFindingKind::database), "DATABASES");
    EXPECT_EQ(sectionTitle(ScanFindingKind::secret), "SECRETS");
    // The repository and the database are ticked by default and the secret is not. That gives the
    // count of 2 here and decides the section buttons below: Select all for the secrets, Deselect
    // all for the databases.
    EXPECT_EQ(selectedCount(state), "2 selected");
    EXPECT_EQ(addButton(state), "Add 2 items");
    EXPECT_TRUE(addEnabled(state));
    EXPECT_EQ(cancelButton(state), "Skip");
    EXPECT_EQ(detailText(state.secretFindings()[0]), "Secret value hidden · exposes as STRIPE_SECRET_KEY");
    // abcdef is the secret's value in .env; no row of any kind may spell it out.
    for (const ScanFinding& f : state.findings()) EXPECT_FALSE(detailText(f).contains("abcdef"));
    EXPECT_EQ(sectionButton(state, state.secretFindings()), "Select all");
    EXPECT_EQ(sectionButton(state, state.databaseFindings()), "Deselect all");

    // Unticking the repository leaves 1 item, in the singular. Unticking the database too leaves
    // 0, which is plural again and disables Add. The third toggle ticks the database once more, so
    // that finish has something to import.
    state.toggle(state.repositoryFindings()[0].id);
    EXPECT_EQ(addButton(state), "Add 1 item");
    state.toggle(state.databaseFindings()[0].id);
    EXPECT_EQ(addButton(state), "Add 0 items");
    EXPECT_FALSE(addEnabled(state));
    state.toggle(state.databaseFindings()[0].id);
    // From the first press of Add the footer takes no second one.
    KeychainStore::setBackend(std::make_shared<MemorySecretBackend>());
    // The spy must exist before finish is called, or a signal emitted during the call would be
    // missed.
    QSignalSpy finished(&state, &ScanState::finished);
    state.finish(true);
    // Read before the event loop turns again, so both buttons must already be blocked when finish
    // returns.
    EXPECT_FALSE(addEnabled(state));
    EXPECT_FALSE(cancelEnabled(state));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, waitMs));
    // Taken out after the finished signal, because the import may still need the backend until
    // then.
    KeychainStore::setBackend(nullptr);

    // Stopped before the first folder; then one finding, and none.
    Library other("sheet-text-2.store");
    // The same project, which holds three findings, but stopped before runScan. The request is
    // remembered: the scan started afterwards still delivers a result, marked as cancelled and
    // empty.
    ScanState stopped(other.workspace, p.root(), other.context);
    stopped.stopScan();
    EXPECT_EQ(stoppingLine(stopped), "Finishing the current folder…");
    EXPECT_FALSE(cancelEnabled(stopped));
    scanned(stopped);
    EXPECT_EQ(note(stopped), "Scan stopped early; this is what had been found by then.");
    EXPECT_EQ(headerSentence(stopped), "Found 0 items under proj. Choose what to add to “Shop”.");
    // With nothing found there is nothing to skip, so the button says Done, and the Add button and
    // the selected count have no text at all.
    EXPECT_EQ(cancelButton(stopped), "Done");
    EXPECT_FALSE(addButton(stopped));
    EXPECT_FALSE(selectedCount(stopped));

    Project one;
    // One byte is no real key store, yet the file is reported. It is not ticked by default, hence
    // 1 item found but Add 0 items until it is toggled.
    one.file("release.jks", "x");
    ScanState single(other.workspace, one.root(), other.context);
    scanned(single);
    EXPECT_EQ(headerSentence(single), "Found 1 item under proj. Choose what to add to “Shop”.");
    EXPECT_EQ(addButton(single), "Add 0 items");
    single.toggle(single.findings()[0].id);
    EXPECT_EQ(addButton(single), "Add 1 item");
}

TEST(ScanSheetText, CappedScanNote) {
    Project p;
    // One file more than the 8000 named in the note, so the scan has to stop short of the last
    // one.
    for (int i = 0; i < 8001; ++i) p.file(QStringLiteral("f%1.txt").arg(i), "x");
    Library lib("sheet-text-cap.store");
    ScanState state(lib.workspace, p.root(), lib.context);
    scanned(state);
    EXPECT_EQ(note(state), "Scan stopped at 8000 files; some deeper files were not read.");
}

// Marks are worked out from a finding alone, so the findings are built by hand and no scan runs.
TEST(ScanSheetText, RowMarks) {
    // The title is fixed to t, which the detail text falls back to at the end of this test.
    const auto finding = [](ScanFindingKind kind, std::optional<ConnectionKind> engine, std::optional<QString> user,
                            std::optional<QString> secret) {
        ScanFinding f;
        f.kind = kind;
        f.title = "t";
        f.connectionKind = engine;
        f.username = std::move(user);
        f.secretValue = std::move(secret);
        return f;
    };
    struct Case {
        const char* label;
        ScanFinding finding;
        std::optional<QString> badge;
        bool key;
    };
    // The key mark stands for a password that will be stored. The two mysql rows have a password
    // but a missing or empty user and get no mark; a missing engine costs the badge but not the
    // mark; a plain secret gets neither.
    const Case cases[] = {
        {"database with user and password", finding(ScanFindingKind::database, ConnectionKind::postgres, "u", "pw"),
         displayName(ConnectionKind::postgres), true},
        {"password without user: stored nowhere",
         finding(ScanFindingKind::database, ConnectionKind::mysql, std::nullopt, "pw"),
         displayName(ConnectionKind::mysql), false},
        {"empty user", finding(ScanFindingKind::database, ConnectionKind::mysql, "", "pw"),
         displayName(ConnectionKind::mysql), false},
        {"no engine", finding(ScanFindingKind::database, std::nullopt, "u", "pw"), std::nullopt, true},
        {"cloud account", finding(ScanFindingKind::cloudStorage, ConnectionKind::s3, "AKID", "sk"),
         displayName(ConnectionKind::s3), true},
        {"secret", finding(ScanFindingKind::secret, std::nullopt, std::nullopt, "value"), std::nullopt, false},
    };
    for (const Case& c : cases) {
        const Marks m = marks(c.finding);
        EXPECT_EQ(m.engineBadge, c.badge) << c.label;
        EXPECT_EQ(m.keyMark, c.key) << c.label;
        // A finding that no model has found or judged shows no trace of a review.
        EXPECT_FALSE(m.aiBadge || m.verdict) << c.label;
    }
    ScanFinding judged = finding(ScanFindingKind::secret, std::nullopt, std::nullopt, "v");
    // Real and placeholder are shown as they are, while uncertain yields no verdict mark. The same
    // finding is reused, with its verdict overwritten on each pass.
    for (const auto& [verdict, shown] :
         {std::pair{ScanAIVerdict::real, std::optional(ScanAIVerdict::real)},
          std::pair{ScanAIVerdict::placeholder, std::optional(ScanAIVerdict::placeholder)},
          std::pair{ScanAIVerdict::uncertain, std::optional<ScanAIVerdict>()}}) {
        judged.aiVerdict = verdict;
        EXPECT_EQ(marks(judged).verdict, shown);
    }
    // For a finding the model itself came up with, the badge replaces the verdict: even real is
    // not shown beside it.
    judged.detectedByAI = true;
    judged.aiVerdict = ScanAIVerdict::real;
    EXPECT_TRUE(marks(judged).aiBadge);
    EXPECT_FALSE(marks(judged).verdict);
    // Without an environment variable name the text uses the title instead.
    judged.envVar.reset();
    EXPECT_EQ(detailText(judged), "Secret value hidden · exposes as t");
    EXPECT_EQ(keyMarkTooltip(), "Includes a password that will be saved to your keychain");
}

// A model that reports itself unavailable for the given reason. Its own message is empty, so the
// sentences expected below cannot come from it.
struct Unavailable : OnDeviceModel {
    explicit Unavailable(UnavailableReason r) : reason(r) {}
    Availability availability() const override { return {false, reason, QString()}; }
    std::optional<QByteArray> respond(const QString&, const QString&, const QString&,
                                      const nlohmann::ordered_json&) override {
        return std::nullopt;
    }
    UnavailableReason reason;
};

// Follows the card from offer through running to done, then reads it for two unavailable models
// and for a state given no model.
TEST(ScanSheetText, ReviewCard) {
    Project p;
    p.file(".env", "STRIPE_SECRET_KEY=abcdef\n");
    Library lib("sheet-text-review.store");
    ScanState offered(lib.workspace, p.root(), lib.context, std::make_shared<ScriptedOnDeviceModel>());
    scanned(offered);
    EXPECT_EQ(reviewTitle(offered), "Review with the on-device model");
    EXPECT_EQ(reviewText(offered),
              "Marks secrets that look like placeholders and looks for credentials in config files the scanner did "
              "not recognize. Runs on this computer; nothing is sent anywhere.");
    // The text is read before the event loop runs again, so it must change within startReview
    // itself.
    offered.startReview();
    EXPECT_EQ(reviewText(offered), "Starting…");
    EXPECT_FALSE(addEnabled(offered));  // while the review runs
    ASSERT_TRUE(QTest::qWaitFor([&] { return offered.aiRan(); }, waitMs));
    EXPECT_EQ(reviewText(offered), "Reviewed with the on-device model. Likely placeholders are marked; anything it "
                                   "found is listed but not selected.");
    // After the review the title goes away while the text stays as a summary.
    EXPECT_FALSE(reviewTitle(offered));

    ScanState off(lib.workspace, p.root(), lib.context,
                  std::make_shared<Unavailable>(OnDeviceModel::UnavailableReason::notEnabled));
    // The text is a shared first sentence followed by one that depends on the reason.
    scanned(off);
    EXPECT_EQ(reviewText(off), "The on-device model could review these results. Turn on the on-device model first.");
    ScanState loading(lib.workspace, p.root(), lib.context,
                      std::make_shared<Unavailable>(OnDeviceModel::UnavailableReason::modelNotReady));
    scanned(loading);
    EXPECT_EQ(reviewText(loading),
              "The on-device model could review these results. The on-device model is still downloading.");
    // Without a model argument there is no card text, although this project does hold a secret.
    ScanState production(lib.workspace, p.root(), lib.context);
    scanned(production);
    EXPECT_FALSE(reviewText(production));
}

}  // namespace scan_sheet_text_test

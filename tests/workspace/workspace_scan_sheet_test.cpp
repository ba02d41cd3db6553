// The scan sheet offscreen over a fixture project (a git repository on main, a .env with a
// database URL and a loose secret), a real store file and gnome-keyring in a private D-Bus
// session: what it shows, Add with its keychain item, Skip, a second press, and a refused save.
#include "scan/ScanImportFixture.h"
#include "security/KeychainStore.h"
#include "security/MemorySecretBackend.h"
#include "support/Futures.h"
#include "support/Peers.h"
#include "support/RecordingAnalytics.h"
#include "support/StoreLocks.h"
#include "workspace/ScanStateTesting.h"
#include "workspace/ui/WorkspaceScanSheet.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>

namespace workspace_scan_sheet_test {

using scan_import_fixture::Library;
// Upper limit for a single wait, 120000 ms or two minutes. qWaitFor returns as soon as its
// condition holds, so the full time is spent only on a failure.
constexpr int waitMs = 120000;

// A project with three things to find: the repository, the database in the URL and the loose
// secret. The folder is deleted with this object, so a test declares it before the sheets that
// scan it.
struct Project {
    QTemporaryDir dir;
    Project() {
        // Creates proj and .git in one call. Both must exist before write() runs, since opening a
        // file does not create its folders.
        QDir().mkpath(root() + QStringLiteral("/.git"));
        write(".git/HEAD", "ref: refs/heads/main\n");
        // The URL carries user app, password pw and database shop, which come back later as the
        // credential "shop (app)" with the secret "pw". The value abcdef is there to be searched
        // for in the labels, where it must not appear.
        write(".env", "DATABASE_URL=postgres://app:pw@db:5433/shop\nSTRIPE_SECRET_KEY=abcdef\n");
    }
    // The last folder name is fixed because the sheet's header shows it, as in "under proj"; the
    // temporary folder's own name varies.
    QString root() const { return dir.path() + QStringLiteral("/proj"); }
    void write(const char* relative, const QByteArray& bytes) const {
        QFile f(root() + QLatin1Char('/') + QString::fromLatin1(relative));
        if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    }
};

// Collects labels at any depth, hidden ones included, so a check that some text is absent also
// covers labels that are not on screen. Use shownLabel() where visibility counts.
QStringList labelTexts(const QWidget* w) {
    QStringList out;
    for (const QLabel* l : w->findChildren<QLabel*>())
        if (!l->text().isEmpty()) out << l->text();
    return out;
}

class ScanSheet : public ::testing::Test {
protected:
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }
    void SetUp() override {
        // Drops a backend that an earlier test installed. The keychain test resets it on its last
        // line too, but a failed assertion there would leave before reaching that.
        KeychainStore::setBackend(nullptr);
        AnalyticsSeam::install(analytics);
    }
    void TearDown() override { AnalyticsSeam::install(nullptr); }
    // Shows the sheet and waits for the scan's result. An ASSERT in here returns from this helper
    // only, and the calling test goes on.
    static void shown(WorkspaceScanSheet& sheet) {
        sheet.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.state()->result().has_value(); }, waitMs));
        // The result can be there before the widgets have caught up with it; delivering the queued
        // events lets the checks that follow read the final texts.
        QCoreApplication::sendPostedEvents();
    }
    // googletest builds a new fixture object for each test, so the recorded events start from none
    // and can be counted exactly.
    std::shared_ptr<orveltest::RecordingAnalytics> analytics = std::make_shared<orveltest::RecordingAnalytics>();
};

TEST_F(ScanSheet, ShowsTheFindingsAndAddsTheTickedOnes) {
    Project p;
    Library lib("scan-sheet.store");
    WorkspaceScanSheet sheet(lib.workspace, p.root(), lib.context);
    // The spy has to exist before the first click, as it records only signals sent after its
    // creation.
    QSignalSpy finished(&sheet, &WorkspaceScanSheet::scanFinished);
    EXPECT_EQ(sheet.size(), QSize(560, 580));
    sheet.show();
    EXPECT_EQ(sheet.cancelButton()->text(), "Stop");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.state()->result().has_value(); }, waitMs));
    sheet.hide();
    sheet.show();  // shown again: no second scan
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(sheet.headerSentence()->text(), "Found 3 items under proj. Choose what to add to “Shop”.");
    // Plain text keeps a folder or workspace name that contains markup from being rendered as
    // such.
    EXPECT_EQ(sheet.headerSentence()->textFormat(), Qt::PlainText);
    const QStringList texts = labelTexts(sheet.findingList());
    for (const char* section : {"REPOSITORIES", "DATABASES", "SECRETS"})
        EXPECT_TRUE(texts.contains(section)) << section;
    EXPECT_TRUE(texts.contains("Secret value hidden · exposes as STRIPE_SECRET_KEY"));
    for (const QString& t : labelTexts(&sheet)) EXPECT_FALSE(t.contains("abcdef")) << t.toStdString();
    // Three items are found but two start ticked: the repository and the database. The loose
    // secret stays unticked, which is why only one credential is stored below.
    EXPECT_EQ(sheet.footerText()->text(), "2 selected");
    EXPECT_EQ(sheet.cancelButton()->text(), "Skip");
    EXPECT_EQ(sheet.addButton()->text(), "Add 2 items");
    ASSERT_TRUE(sheet.addButton()->isEnabled());

    sheet.addButton()->click();
    EXPECT_FALSE(sheet.addButton()->isEnabled());  // no second press
    EXPECT_FALSE(sheet.cancelButton()->isEnabled());
    // A click on a disabled button does nothing, so scanFinished is still counted once further
    // down.
    sheet.addButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, waitMs));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(finished.size(), 1);
    EXPECT_FALSE(sheet.isVisible());
    // A second container on the same file shows what reached the disk, not what lib.context holds
    // in memory.
    auto reopened = storetest::open(lib.path);
    EXPECT_EQ(reopened->mainContext()->count<Connection>(), 2);
    const QList<Credential*> credentials = reopened->mainContext()->fetch<Credential>();
    ASSERT_EQ(credentials.size(), 1);
    EXPECT_EQ(credentials[0]->label(), "shop (app)");
    // The password is looked up in the keychain by the credential's ID and slot, so the record and
    // its secret are tied together by that ID alone.
    EXPECT_EQ(KeychainStore::read(credentials[0]->id(), SecretSlot::secret), "pw");
    // The keyring is set up once for the whole suite, so the item is removed here rather than left
    // for the tests that follow.
    KeychainStore::deleteItem(credentials[0]->id(), SecretSlot::secret);
    // The sheet was shown twice, and the single event confirms that only one scan ran.
    EXPECT_EQ(analytics->named("WorkspaceScanned").size(), 1);
}

TEST_F(ScanSheet, SkipAddsNothingAndARefusedSaveKeepsTheSheetOpen) {
    Project p;
    Library lib("scan-sheet-skip.store", 200);
    {
        WorkspaceScanSheet sheet(lib.workspace, p.root(), lib.context);
        QSignalSpy finished(&sheet, &WorkspaceScanSheet::scanFinished);
        shown(sheet);
        // With a result present this button means Skip. It emits scanFinished and hides the sheet
        // within the click, so no wait is needed before the checks.
        sheet.cancelButton()->click();
        ASSERT_EQ(finished.size(), 1);
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_EQ(lib.context->count<Connection>(), 0);
    }
    WorkspaceScanSheet sheet(lib.workspace, p.root(), lib.context);
    QSignalSpy finished(&sheet, &WorkspaceScanSheet::scanFinished);
    shown(sheet);
    // Taken after the scan and before Add, so that the save is the step that meets the lock.
    orveltest::LockingCli cli(lib.path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
    ASSERT_TRUE(cli.held);
    sheet.addButton()->click();
    // Add does its work after the click has returned, so the test waits for the error text to
    // show.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.errorText()->isVisible(); }, waitMs));
    EXPECT_TRUE(sheet.errorText()->text().startsWith("The items could not be added: "));
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(sheet.addButton()->isEnabled());
    EXPECT_TRUE(finished.isEmpty());
    // These counts come from the live context: after the refused save the new objects are gone
    // from memory as well, and another press of Add would not duplicate them.
    EXPECT_EQ(lib.context->count<Connection>(), 0);
    EXPECT_EQ(lib.context->count<Credential>(), 0);
}

// The review card with a scripted model: offered, running with Add held back, then done; the
// system's own model shows no card.
TEST_F(ScanSheet, ReviewCard) {
    Project p;
    Library lib("scan-sheet-review.store");
    // The one scripted answer says that finding 1 is not a real secret, with confidence 0.9. That
    // verdict produces the "likely placeholder" mark checked after the review.
    auto model = std::make_shared<ScriptedOnDeviceModel>(QList<ScriptedOnDeviceModel::Answer>{
        QByteArray(R"({"verdicts": [{"id": 1, "isRealSecret": false, "confidence": 0.9}]})")});
    std::atomic<bool> held = true;
    // Blocks the model's answer until the test clears held, so the running state can be examined
    // without a race. The flag is captured by reference and is atomic, since the hook may read it
    // from another thread.
    model->setBeforeAnswer([&](qsizetype) { (void)orveltest::eventually([&] { return !held.load(); }, waitMs); });
    WorkspaceScanSheet sheet(lib.workspace, p.root(), lib.context, nullptr, model);
    shown(sheet);
    // Finds a button by its exact text among those not hidden within the sheet, or gives null. The
    // null result is how the test sees that Review has gone while the model runs.
    const auto visibleButton = [&](const QString& text) -> QPushButton* {
        for (QPushButton* b : sheet.findChildren<QPushButton*>())
            if (b->text() == text && b->isVisibleTo(&sheet)) return b;
        return nullptr;
    };
    EXPECT_TRUE(labelTexts(&sheet).contains("Review with the on-device model"));
    QPushButton* review = visibleButton("Review");
    ASSERT_NE(review, nullptr);
    review->click();
    EXPECT_FALSE(sheet.addButton()->isEnabled());
    EXPECT_EQ(visibleButton("Review"), nullptr);
    held = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.state()->aiRan(); }, waitMs));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(sheet.addButton()->isEnabled());
    EXPECT_TRUE(labelTexts(&sheet).contains("Reviewed with the on-device model. Likely placeholders are marked; "
                                            "anything it found is listed but not selected."));
    EXPECT_TRUE(labelTexts(sheet.findingList()).contains("likely placeholder"));

    WorkspaceScanSheet production(lib.workspace, p.root(), lib.context);
    shown(production);
    for (const QString& t : labelTexts(&production)) EXPECT_FALSE(t.contains("on-device model")) << t.toStdString();
    // Two sheets scanned and neither added anything, so the event is recorded per scan and not per
    // import.
    EXPECT_EQ(analytics->named("WorkspaceScanned").size(), 2);
}

// The visible label of that text on the sheet, or null.
QLabel* shownLabel(const QWidget* sheet, const QString& text) {
    // isVisibleTo leaves out labels that are hidden themselves or sit in a hidden container inside
    // the sheet, which a search by text alone would also return.
    for (QLabel* l : sheet->findChildren<QLabel*>())
        if (l->text() == text && l->isVisibleTo(sheet)) return l;
    return nullptr;
}

// Stop while the scan runs, a scan stopped before its first folder, and one that hit the cap.
TEST_F(ScanSheet, StoppingAndTheNotes) {
    Project p;
    Library lib("scan-sheet-stop.store");
    {
        WorkspaceScanSheet sheet(lib.workspace, p.root(), lib.context);
        sheet.show();
        // The result comes back through the event loop, so the scan is still under way here.
        ASSERT_FALSE(sheet.state()->result());
        EXPECT_EQ(shownLabel(&sheet, "Finishing the current folder…"), nullptr);
        // Stop only asks the scan to end. Until the result arrives the button keeps its text but
        // is disabled, so it cannot be pressed twice.
        sheet.cancelButton()->click();
        EXPECT_NE(shownLabel(&sheet, "Finishing the current folder…"), nullptr);
        EXPECT_EQ(sheet.cancelButton()->text(), "Stop");
        EXPECT_FALSE(sheet.cancelButton()->isEnabled());
        EXPECT_TRUE(sheet.isVisible());  // Stop keeps the sheet up with what was found
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.state()->result().has_value(); }, waitMs));
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(shownLabel(&sheet, "Finishing the current folder…"), nullptr);
        // How much was found before the stop depends on timing, so this block checks no findings
        // and no header. The next block stops before the start and can expect exactly 0 items.
        EXPECT_TRUE(sheet.cancelButton()->isEnabled());
    }
    {
        WorkspaceScanSheet sheet(lib.workspace, p.root(), lib.context);
        // Must come before shown(), which starts the scan.
        sheet.state()->stopScan();  // before the worker reads the first folder
        shown(sheet);
        EXPECT_TRUE(sheet.note()->isVisible());
        EXPECT_EQ(sheet.note()->text(), "Scan stopped early; this is what had been found by then.");
        EXPECT_EQ(sheet.headerSentence()->text(), "Found 0 items under proj. Choose what to add to “Shop”.");
        EXPECT_NE(shownLabel(&sheet, "Nothing found to import"), nullptr);
        // The button has three texts: Stop during the scan, Skip when there are findings to pass
        // over, and Done when there are none.
        EXPECT_EQ(sheet.cancelButton()->text(), "Done");
        EXPECT_FALSE(sheet.addButton()->isVisible());
        EXPECT_TRUE(sheet.footerText()->text().isEmpty());
    }
    QTemporaryDir big;
    // 8001 files are one more than the cap of 8000 named in the note. Each holds a single "x", so
    // nothing is found and only the cap is tested.
    for (int i = 0; i < 8001; ++i) {
        QFile f(big.path() + QStringLiteral("/f%1.txt").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    {
        WorkspaceScanSheet capped(lib.workspace, big.path(), lib.context);
        shown(capped);
        EXPECT_TRUE(capped.note()->isVisible());
        EXPECT_EQ(capped.note()->text(), "Scan stopped at 8000 files; some deeper files were not read.");
    }
    // Stopped after the walk had hit the cap: the stop's note alone. The walk sees a stop only at
    // its next folder, so that folder waits here for the person's Stop.
    ScanStateTesting::setScanner([](const QString& root, const WorkspaceScanEngine::CancelTest& cancelled,
                                    const WorkspaceScanEngine::ProgressHandler& progress) {
        // The empty argument stands where the cancel test would go, so the walk runs on to the cap
        // and marks the result truncated. The next line then waits for the real Stop, and
        // cancelled is set after it, which gives a result with both flags.
        WorkspaceScanEngine::Result result = WorkspaceScanEngine::scan(root, {}, progress);
        (void)orveltest::eventually(cancelled, waitMs);
        result.cancelled = cancelled();
        return result;
    });
    WorkspaceScanSheet both(lib.workspace, big.path(), lib.context);
    both.show();
    // The progress text proves that the walk has read its 8000 files, so the Stop below surely
    // comes after the cap. The result is still missing because the scanner is waiting for that
    // Stop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownLabel(&both, "8000 files read · 0 found") != nullptr; }, waitMs));
    ASSERT_FALSE(both.state()->result());
    both.cancelButton()->click();
    EXPECT_NE(shownLabel(&both, "Finishing the current folder…"), nullptr);
    EXPECT_FALSE(both.cancelButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return both.state()->result().has_value(); }, waitMs));
    QCoreApplication::sendPostedEvents();
    // The replacement applies to scans beyond this sheet, so it is taken out as soon as the result
    // is in.
    ScanStateTesting::setScanner(std::nullopt);
    ASSERT_TRUE(both.state()->result()->truncated && both.state()->result()->cancelled);
    EXPECT_TRUE(both.note()->isVisible());
    EXPECT_EQ(both.note()->text(), "Scan stopped early; this is what had been found by then.");
    for (const QString& t : labelTexts(&both)) EXPECT_FALSE(t.contains("Scan stopped at")) << t.toStdString();
    EXPECT_EQ(both.cancelButton()->text(), "Done");
}

// Nothing found, but a configuration file no scanner claimed: the review card is offered, and
// while the review runs the list stands empty in place of "Nothing found to import".
TEST_F(ScanSheet, ReviewOfUnmatchedFilesAlone) {
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/proj");
    ASSERT_TRUE(QDir().mkpath(root));
    {
        // No scanner claims a file of this name, so it yields no finding and is listed in
        // unmatchedConfigFiles instead.
        QFile f(root + QStringLiteral("/.Env.staging"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("API=1\n");
    }
    Library lib("scan-sheet-unmatched.store");
    // The reply has a credentials list where the other review had verdicts: there is no finding to
    // judge here, only a file to search. The empty list means that nothing turns up.
    auto model = std::make_shared<ScriptedOnDeviceModel>(
        QList<ScriptedOnDeviceModel::Answer>{QByteArray(R"({"credentials": []})")});
    std::atomic<bool> held = true;
    model->setBeforeAnswer([&](qsizetype) { (void)orveltest::eventually([&] { return !held.load(); }, waitMs); });
    WorkspaceScanSheet sheet(lib.workspace, root, lib.context, nullptr, model);
    shown(sheet);
    ASSERT_TRUE(sheet.state()->findings().isEmpty());
    ASSERT_EQ(sheet.state()->result()->unmatchedConfigFiles.size(), 1);
    EXPECT_NE(shownLabel(&sheet, "Nothing found to import"), nullptr);
    EXPECT_FALSE(sheet.findingList()->isVisibleTo(&sheet));
    QPushButton* review = nullptr;
    for (QPushButton* b : sheet.findChildren<QPushButton*>())
        if (b->text() == "Review" && b->isVisibleTo(&sheet)) review = b;
    ASSERT_NE(review, nullptr) << "the card is offered for the unmatched file";
    review->click();
    ASSERT_TRUE(sheet.state()->aiRunning());
    // The click sets aiRunning at once, but the widgets follow through queued events, which have
    // to be delivered before they are checked.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(shownLabel(&sheet, "Nothing found to import"), nullptr);
    EXPECT_TRUE(sheet.findingList()->isVisibleTo(&sheet));
    // Rows are found by their object name, so this shows that the list is visible yet holds no
    // rows.
    EXPECT_TRUE(sheet.findingList()->findChildren<QPushButton*>("findingRow").isEmpty());
    held = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.state()->aiRan(); }, waitMs));
    QCoreApplication::sendPostedEvents();
    EXPECT_NE(shownLabel(&sheet, "Nothing found to import"), nullptr) << "the review found nothing either";
    // One unmatched file and no findings make a single request, which matches the single scripted
    // answer.
    EXPECT_EQ(model->requests().size(), 1);
}

// Values the keychain refused are named in an alert; the sheet closes after OK.
TEST_F(ScanSheet, UnstoredPasswordsAreNamedBeforeTheSheetCloses) {
    const auto memory = std::make_shared<MemorySecretBackend>();
    memory->setFailStores(true);
    // Installed after SetUp has cleared the backend and before the sheet exists, so each store
    // that Add attempts is refused.
    KeychainStore::setBackend(memory);
    Project p;
    Library lib("scan-sheet-nokeychain.store");
    WorkspaceScanSheet sheet(lib.workspace, p.root(), lib.context);
    QSignalSpy finished(&sheet, &WorkspaceScanSheet::scanFinished);
    shown(sheet);
    QString alertText;
    QTimer poll;
    // The alert is modal and can hold control until it is answered, so the test cannot simply act
    // after the click. The timer keeps firing in the event loop, does nothing while no message box
    // is up, then copies the text and accepts the box.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            alertText = box->text();
            box->accept();
        }
    });
    poll.start(20);
    sheet.addButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, waitMs));
    // Only the database credential is named. The loose secret was not ticked, so no attempt was
    // made to store it.
    EXPECT_EQ(alertText, "These items were added, but their passwords could not be saved to the keychain: shop (app).");
    EXPECT_FALSE(sheet.isVisible());
    // A refusal by the keychain does not undo the import: both connections stay in the store.
    EXPECT_EQ(lib.context->count<Connection>(), 2);
    KeychainStore::setBackend(nullptr);
}

}  // namespace workspace_scan_sheet_test

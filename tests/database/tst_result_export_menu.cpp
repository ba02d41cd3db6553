// The Export menu of the result views, offscreen, over results read from the postgres peer:
// its states, the save panel through its seam, the outcome alerts clicked as a person would,
// the log line and the analytics events.
#include "FullDiskSaveFile.h"
#include "PeerSessions.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/FileRevealer.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "database/session/SqlSession.h"
#include "database/ui/grid/ResultExportMenu.h"
#include "database/ui/grid/ResultExportMenuTesting.h"
#include "support/JournalSink.h"
#include "support/ReadOnlyMount.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <new>

#include <unistd.h>
#include "support/QtestEntry.h"

namespace tst_result_export_menu {

namespace {

using orveltest::await;
using orveltest::waitUntil;

// Keeps the analytics events in the order they were sent, so a test can compare both the name and
// the full parameter map of each one. The list grows across tests until init() empties it.
class ExportRecordingSeam : public AnalyticsSeam {
public:
    bool isActive() const override { return true; }
    void send(const QString& name, const AnalyticsParameters& parameters) override {
        events.append({name, parameters});
    }
    QList<std::pair<QString, AnalyticsParameters>> events;
};

// Stands in for the system's file manager: a reveal only adds its path to a list, and no window
// opens during the run.
class RecordingRevealer : public FileRevealer {
public:
    void revealFolder(const QString& folderPath) override { folders.append(folderPath); }
    void revealFile(const QString& filePath) override { files.append(filePath); }
    QStringList folders;
    QStringList files;
};

// A file that cannot be opened reads as "<missing>", so a comparison against expected content
// fails with a telling value instead of looking like an empty file.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The titles keep the menu's own order, so comparing the list checks the order of the formats as
// well as their presence.
QStringList actionTitles(const ResultExportMenu& menu) {
    QStringList out;
    for (QAction* a : menu.menu()->actions()) out.append(a->text());
    return out;
}

// Matches the exact visible title. Null means the format is not offered at the moment, which
// exportVia() passes on as a null alert.
QAction* action(const ResultExportMenu& menu, const QString& title) {
    for (QAction* a : menu.menu()->actions())
        if (a->text() == title) return a;
    return nullptr;
}

// Sorted, so that the comparison does not depend on the order in which the box hands out its
// buttons.
QStringList buttonTexts(QMessageBox* box) {
    QStringList out;
    for (QAbstractButton* b : box->buttons()) out.append(b->text());
    out.sort();
    return out;
}

QAbstractButton* button(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return b;
    return nullptr;
}

}  // namespace

class TestResultExportMenu : public QObject {
    Q_OBJECT

    std::shared_ptr<const SQLSession> pg_;
    std::shared_ptr<ExportRecordingSeam> seam_;
    std::shared_ptr<RecordingRevealer> revealer_;
    // One folder serves all the tests, so files written by an earlier test, such as r.csv, are
    // still there in a later one. It is removed with the test object.
    QTemporaryDir dir_;
    QStringList proposed_;
    QString destination_;

    // A failed query does not stop the test here: it logs the error and hands back the failed
    // result, or an empty one when no answer came. The caller's own checks then fail on the
    // missing rows.
    SQLQueryResult query(const QString& sql) {
        const auto r = await(pg_->query(sql));
        if (!r || !r->ok) qWarning("query failed: %s", qPrintable(r ? r->error.value_or(QString()) : QString()));
        return r.value_or(SQLQueryResult{});
    }

    // Builds what a result view would hand to the menu. Absent columns or rows become empty lists.
    // The fixed name and database type come back later, in the proposed file name "Prod
    // results.csv" and in the DatabaseType of the events.
    ResultExportMenu::Contents contents(const QString& sql, std::optional<QString> table = std::nullopt) {
        const SQLQueryResult r = query(sql);
        ResultExportMenu::Contents c;
        c.columns = r.columns.value_or(QStringList{});
        c.rows = r.rows.value_or(std::vector<SQLQueryResult::Row>{});
        c.tableName = std::move(table);
        c.suggestedName = QStringLiteral("Prod results");
        c.databaseType = QStringLiteral("postgres");
        return c;
    }

    // Picks a format as a person does and waits for the outcome alert.
    QMessageBox* exportVia(ResultExportMenu& menu, const QString& title, const QString& fileName) {
        // Set ahead of trigger(), because the chooser installed in initTestCase() returns this
        // value while the action is being handled.
        destination_ = dir_.filePath(fileName);
        QAction* item = action(menu, title);
        if (!item) return nullptr;
        item->trigger();
        // Runs until the alert is on screen, whether it reports success or failure. On a timeout
        // the result is null, so callers check the pointer before reading the box.
        if (!waitUntil([&] { return menu.alert() && menu.alert()->isVisible(); }, 60000)) return nullptr;
        return menu.alert();
    }

private Q_SLOTS:
    void initTestCase() {
        // The expected texts contain grouped numbers such as "1,234". Fixing the locale keeps them
        // the same on a machine set to another language.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        pg_ = orveltest::openPeerSession(SQLEngine::postgres, "postgres");
        QVERIFY(pg_);
        seam_ = std::make_shared<ExportRecordingSeam>();
        AnalyticsSeam::install(seam_);
        revealer_ = std::make_shared<RecordingRevealer>();
        FileRevealer::install(revealer_);
        // The chooser replaces the save panel: it records the name the menu proposes and answers
        // with destination_, whatever that name was. It captures this object, so it must not stay
        // installed after the tests end.
        ResultExportMenuTesting::setDestinationChooser(
            [this](QWidget*, ResultExportFormat, const QString& proposedName) {
                proposed_.append(proposedName);
                return std::optional<QString>(destination_);
            });
    }

    void cleanupTestCase() {
        // An empty function takes out the chooser that holds a pointer to this object. The
        // analytics seam and the revealer are process-wide too and are taken out with it.
        ResultExportMenuTesting::setDestinationChooser({});
        AnalyticsSeam::install(nullptr);
        FileRevealer::install(nullptr);
        // The pointer is null when the peer session could not be opened.
        if (pg_) pg_->close();
    }

    void init() {
        // The recorders live as long as the test program, while the tests assert exact counts such
        // as one event per export. Emptying them first makes each count belong to a single test.
        seam_->events.clear();
        revealer_->files.clear();
        proposed_.clear();
    }

    void statesItemsAndNames() {
        ResultExportMenu menu;
        menu.show();
        // No rows: disabled, and says why.
        menu.setContents(contents(QStringLiteral("SELECT 1 AS n WHERE false")));
        // WHERE false is a query that succeeds with zero rows, so it is the lack of rows and not
        // an error that disables the menu.
        QVERIFY(!menu.isEnabled());
        QCOMPARE(menu.toolTip(), QStringLiteral("Nothing to export"));
        // One row: the tooltip still says rows; no SQL INSERT without a table.
        menu.setContents(contents(QStringLiteral("SELECT 1 AS n")));
        QVERIFY(menu.isEnabled());
        QCOMPARE(menu.toolTip(), QStringLiteral("Export all 1 rows to a file"));
        QCOMPARE(menu.button()->toolTip(), menu.toolTip());
        // Without a table name there is nothing to insert into, so just these four formats are
        // offered.
        QCOMPARE(actionTitles(menu), (QStringList{QStringLiteral("CSV"), QStringLiteral("Tab-Separated"),
                                                  QStringLiteral("JSON"), QStringLiteral("Markdown")}));
        // The table name is passed already quoted as an SQL identifier. 1234 rows is enough to
        // make the thousands separator show in the tooltip.
        menu.setContents(contents(QStringLiteral("SELECT g FROM generate_series(1, 1234) g"), QStringLiteral("\"t\"")));
        QCOMPARE(menu.toolTip(), QStringLiteral("Export all 1,234 rows to a file"));
        QCOMPARE(actionTitles(menu).last(), QStringLiteral("SQL INSERT"));

        // Pairs of a suggested name and the file base name expected from it. Path separators,
        // colons, quotes and control characters go, and dots stay. For example "a/b:c" becomes
        // "abc", and the three characters backslash, x and newline become "x". A name with nothing
        // usable left falls back to "results".
        const struct {
            const char* suggested;
            const char* base;
        } names[] = {
            {"a/b:c", "abc"},
            {" '\"` ", "results"},
            {"", "results"},
            {"\\x\n", "x"},
            {"public.people", "public.people"},
        };
        for (const auto& n : names)
            QCOMPARE(ResultExportMenu::fileBaseName(QString::fromUtf8(n.suggested)), QString::fromUtf8(n.base));
    }

    void oneRowCompletesAndRevealsTheFile() {
        ResultExportMenu menu;
        menu.show();
        menu.setContents(contents(QStringLiteral("SELECT 1 AS n, 'O''Brien, Jr.' AS who")));
        // The spy is attached before the export starts, so it counts the change at the start as
        // well as the one at the end.
        QSignalSpy exporting(&menu, &ResultExportMenu::exportingChanged);
        destination_ = dir_.filePath(QStringLiteral("r.csv"));
        // Triggered directly and not through exportVia(), which returns only after the outcome and
        // would miss the running state. The two checks below come before the event loop is given
        // another turn by waitUntil().
        action(menu, QStringLiteral("CSV"))->trigger();
        // Disabled while the writer runs.
        QVERIFY(menu.exporting());
        QVERIFY(!menu.isEnabled());
        QVERIFY(waitUntil([&] { return menu.alert() && menu.alert()->isVisible(); }, 60000));
        QVERIFY(!menu.exporting());
        QVERIFY(menu.isEnabled());
        // One emission when the export began and one when it ended.
        QCOMPARE(exporting.size(), 2);
        // The proposal comes from the suggested name plus the format's extension. It is
        // independent of r.csv, the name that was then chosen.
        QCOMPARE(proposed_, QStringList{QStringLiteral("Prod results.csv")});

        QMessageBox* box = menu.alert();
        QCOMPARE(box->windowTitle(), QStringLiteral("Export Complete"));
        // The alert uses the singular for one row, unlike the tooltip, and names the chosen file
        // without its folder.
        QCOMPARE(box->text(), QStringLiteral("1 row written to r.csv."));
        QCOMPARE(buttonTexts(box), (QStringList{QStringLiteral("OK"), QStringLiteral("Show in File Manager")}));
        QCOMPARE(menu.succeeded(), std::optional<QString>(destination_));
        // The doubled apostrophe in the SQL is a single one in the data. The second field is
        // quoted because it contains a comma, and the header and the row both end in a line feed.
        QCOMPARE(readFile(destination_), QByteArray("n,who\n1,\"O'Brien, Jr.\"\n"));

        QTest::mouseClick(button(box, QStringLiteral("Show in File Manager")), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return !menu.alert(); }, 10000));
        QCOMPARE(revealer_->files, QStringList{destination_});
        // The path of the finished export is held only as long as its alert is open.
        QVERIFY(!menu.succeeded());

        QCOMPARE(seam_->events.size(), 1);
        QCOMPARE(seam_->events[0].first, QStringLiteral("FeatureUsed"));
        // How long it took depends on the machine: a whole number of seconds, not a fixed one.
        AnalyticsParameters sent = seam_->events[0].second;
        QVERIFY(sent.contains(QStringLiteral("Seconds")));
        bool whole = false;
        // take() removes the entry from the copy, so the remaining parameters can be compared
        // exactly below.
        const QString seconds = sent.take(QStringLiteral("Seconds"));
        // The conversion sets whole before the && reads it. Text such as "1.5" converts to 0,
        // which would pass the range check alone, so whole must be true as well. A leading plus
        // sign would be accepted by the conversion and is ruled out separately.
        QVERIFY2(seconds.toLongLong(&whole) >= 0 && whole && !seconds.startsWith(u'+'), qPrintable(seconds));
        // The whole map is compared, so an extra parameter would fail the test. The row count is
        // sent as a range: 1 row falls in "1-100".
        QCOMPARE(sent, (AnalyticsParameters{{"Feature", "export"},
                                            {"DatabaseType", "postgres"},
                                            {"Format", "csv"},
                                            {"Source", "results-grid"},
                                            {"Rows", "1-100"}}));
    }

    void manyRowsAreCountedAndLogged() {
        // Created before the export so that it is listening when the log line is written.
        orveltest::JournalSink sink;
        DefaultsSuite& suite = OrvelPreferences::shared().defaults();
        // Two switches are turned on for this test, the general one and the one of the app
        // category. Both are removed again at its end, since the preferences are shared.
        QVERIFY(suite.setBool(QStringLiteral("debugLogging"), true));
        QVERIFY(suite.setBool(LogCategories::switchKey(LogCategory::app), true));
        ResultExportMenu menu;
        menu.show();
        menu.setContents(contents(QStringLiteral("SELECT g AS n FROM generate_series(1, 1234) g")));
        QMessageBox* box = exportVia(menu, QStringLiteral("CSV"), QStringLiteral("r.csv"));
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("1,234 rows written to r.csv."));
        QTest::mouseClick(button(box, QStringLiteral("OK")), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return !menu.alert(); }, 10000));
        // Dismissing the alert with OK must not open the file manager.
        QVERIFY(revealer_->files.isEmpty());
        QVERIFY(!menu.succeeded());
        // One header line and 1234 data lines, each ended by a line feed, make 1235.
        QCOMPARE(readFile(destination_).count('\n'), 1235);
        QStringList seen;
        QVERIFY(waitUntil(
            [&] {
                // Messages from every poll are collected, so a line picked up in an earlier round
                // still counts. The log has the plain number 1234 where the alert shows "1,234".
                seen += sink.messages();
                return seen.contains(QStringLiteral("exported 1234 rows as csv"));
            },
            10000));
        // The same 1234 rows appear in analytics as a range, not as the exact number.
        QCOMPARE(seam_->events.last().second.value(QStringLiteral("Rows")), QStringLiteral("1K-10K"));

        // Markdown: the analytics name is "markdown", the extension "md".
        QVERIFY(exportVia(menu, QStringLiteral("Markdown"), QStringLiteral("r.md")));
        QCOMPARE(proposed_.last(), QStringLiteral("Prod results.md"));
        QCOMPARE(seam_->events.last().second.value(QStringLiteral("Format")), QStringLiteral("markdown"));
        QVERIFY(waitUntil(
            [&] {
                seen += sink.messages();
                return seen.contains(QStringLiteral("exported 1234 rows as markdown"));
            },
            10000));
        // exportVia() returns with the alert still open, so the Markdown one is closed here.
        menu.alert()->close();
        suite.remove(QStringLiteral("debugLogging"));
        suite.remove(LogCategories::switchKey(LogCategory::app));
    }

    void aFailedWriteKeepsTheOldFile() {
        // From here each export writes through a file that reports a full disk, until the factory
        // is reset below.
        ResultExportMenuTesting::setFileFactory(
            [](const QString& path) { return std::make_unique<orveltest::FullDiskSaveFile>(path, 64 * 1024); });
        ResultExportMenu menu;
        menu.show();
        // 3000 rows with 300 characters of padding make more than 900,000 bytes, far above the
        // 65,536 passed to the file, so the failure strikes while rows are being written.
        menu.setContents(
            contents(QStringLiteral("SELECT g AS n, repeat('x', 300) AS pad FROM generate_series(1, 3000) g")));
        const QString path = dir_.filePath(QStringLiteral("keep.csv"));
        {
            // The inner scope closes the file, which flushes "old" to disk before the export
            // begins.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
        }
        // Hidden and system files are listed as well, so a temporary file left behind by the
        // failed export would show up in the comparison below.
        const QStringList before = QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        QMessageBox* box = exportVia(menu, QStringLiteral("CSV"), QStringLiteral("keep.csv"));
        // Reset before the first check, because a failing QVERIFY leaves the function at once and
        // the factory would carry over into the next test.
        ResultExportMenuTesting::setFileFactory({});
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Export Failed"));
        QCOMPARE(box->text(), QStringLiteral("No space left on device"));
        QCOMPARE(buttonTexts(box), QStringList{QStringLiteral("OK")});
        QCOMPARE(menu.failure(), std::optional<QString>(QStringLiteral("No space left on device")));
        // A QSaveFile replaces its target only on commit, so an export that fails midway leaves
        // the earlier content in place.
        QCOMPARE(readFile(path), QByteArray("old"));
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), before);

        QCOMPARE(seam_->events.size(), 1);
        QCOMPARE(seam_->events[0].first, QStringLiteral("FeatureFailed"));
        // A failure reports an error type and class in place of the row range and the duration.
        QCOMPARE(seam_->events[0].second, (AnalyticsParameters{{"Feature", "export"},
                                                               {"DatabaseType", "postgres"},
                                                               {"Format", "csv"},
                                                               {"Source", "results-grid"},
                                                               {"ErrorType", "FileError"},
                                                               {"ErrorClass", "disk-full"}}));
        QTest::mouseClick(button(box, QStringLiteral("OK")), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return !menu.alert(); }, 10000));
        QVERIFY(!menu.failure());
    }

    // A folder the export may not write: one failure event, classed as a permission problem.
    void aReadOnlyFolderIsAPermissionFailure() {
        const QString folder = dir_.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(folder));
        // Stays in scope until the test ends, so the folder is still read-only while the export
        // runs.
        orveltest::ReadOnlyMount readOnly(folder);
        // When no read-only mount is available, dropping the write permission serves instead. That
        // does not work for root, who may write regardless of permission bits, hence the check of
        // the effective user.
        const bool chmodded = !readOnly.isMounted() && ::geteuid() != 0 &&
                              QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        if (!readOnly.isMounted() && !chmodded)
            QSKIP(qPrintable(QStringLiteral("no read-only folder here: ") + readOnly.error()));
        ResultExportMenu menu;
        menu.show();
        menu.setContents(contents(QStringLiteral("SELECT 1 AS n")));
        QMessageBox* box = exportVia(menu, QStringLiteral("CSV"), QStringLiteral("locked/r.csv"));
        // The export is over once exportVia() returns, so write access comes back here, ahead of
        // the checks that can leave the function early.
        if (chmodded) QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Export Failed"));
        QCOMPARE(seam_->events.size(), 1);
        QCOMPARE(seam_->events[0].first, QStringLiteral("FeatureFailed"));
        QCOMPARE(seam_->events[0].second.value(QStringLiteral("Feature")), QStringLiteral("export"));
        QCOMPARE(seam_->events[0].second.value(QStringLiteral("ErrorClass")), QStringLiteral("permission"));
        QTest::mouseClick(button(box, QStringLiteral("OK")), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return !menu.alert(); }, 10000));
    }

    // The writer throwing is a failed export like any other, not the end of the app.
    void aThrowingWriterIsAFailedExport() {
        // The exception is raised while the output file is being created, before any row could be
        // written.
        ResultExportMenuTesting::setFileFactory(
            [](const QString&) -> std::unique_ptr<QSaveFile> { throw std::bad_alloc(); });
        ResultExportMenu menu;
        menu.show();
        menu.setContents(contents(QStringLiteral("SELECT 1 AS n")));
        const QString path = dir_.filePath(QStringLiteral("thrown.csv"));
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
        }
        QMessageBox* box = exportVia(menu, QStringLiteral("CSV"), QStringLiteral("thrown.csv"));
        ResultExportMenuTesting::setFileFactory({});
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Export Failed"));
        // The alert shows a general text and not what the exception says.
        QCOMPARE(box->text(), QStringLiteral("Export failed"));
        QCOMPARE(readFile(path), QByteArray("old"));
        QCOMPARE(seam_->events.size(), 1);
        QCOMPARE(seam_->events[0].first, QStringLiteral("FeatureFailed"));
        QTest::mouseClick(button(box, QStringLiteral("OK")), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return !menu.alert(); }, 10000));
    }
};

// The braces are the body of the entry function, and the macro supplies argc and argv.
ORVEL_QTEST_ENTRY(database_result_export_menu) { return orveltest::runQtestInHome<TestResultExportMenu>(argc, argv); }

}  // namespace tst_result_export_menu

#include "tst_result_export_menu.moc"

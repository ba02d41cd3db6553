// The Activity window offscreen: clearing with its confirmation, one window per process that
// keeps its filters, the saved frame, the search field's clear button and the command.

#include "automation/approvals/AgentAuditEntry.h"
#include "automation/approvals/AuditActivityRows.h"
#include "common/prefs/OrvelPreferences.h"
#include "library/LibrarySchema.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "support/TestEnv.h"
#include "telemetry/activity/ActivityEvent.h"
#include "telemetry/activity/ActivityFeedModel.h"
#include "telemetry/ui/ActivityWindow.h"
#include "widgets/ui/ListSearchField.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <sqlite3.h>

#include <memory>
#include "support/QtestEntry.h"

namespace tst_activity_window {

namespace {

// Events and audit entries share one store with the library models, because the feed lists both
// kinds. If the schema cannot be built, an empty one is returned and the failure shows up later,
// when the store is opened or used.
Schema fullSchema() {
    SchemaRegistry registry;
    OrvelSchemaV1::registerLibraryModels(registry);
    AgentAuditEntry::registerModel(registry);
    ActivityEvent::registerModel(registry);
    return OrvelSchemaV1::schema(registry).value_or(Schema());
}

// Each call makes a new directory named by a UUID, so a file store starts empty and no two tests
// meet in the same one.
QString freshStorePath() {
    const QString dir = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/stores/") +
                        QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(dir);
    return dir + QStringLiteral("/library.store");
}

// Events lie one second apart, oldest first, with actions "event 0", "event 1" and so on, which
// the search test relies on. They are only inserted; the caller has to save.
void addEvents(ModelContext* context, int n, const QDateTime& start) {
    for (int i = 0; i < n; ++i) {
        auto* e = new ActivityEvent();
        e->setAt(start.addSecs(i));
        e->setAction(QStringLiteral("event %1").arg(i));
        context->insert(e);
    }
}

void addAudit(ModelContext* context, const QString& command) {
    context->insert(new AgentAuditEntry(AgentSource::mcp, QStringLiteral("Assistant"), command, QString(), QString(),
                                        QString(), 0, 0, 0, true, QStringLiteral("ok")));
}

// Compares the exact label, so a changed button text gives null here. Null also comes back when
// the match is not a QPushButton.
QPushButton* buttonNamed(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

// Another connection to the store file that holds its write lock while it lives.
class WriteLock {
public:
    explicit WriteLock(const QString& path) {
        sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE, nullptr);
        // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the
        // first write. If another connection is already writing, held stays false and the test
        // must not go on.
        held = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~WriteLock() {
        // Nothing was written, so rolling back just lets the lock go before the connection closes.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    bool held = false;

private:
    sqlite3* db_ = nullptr;
};

}  // namespace

// Drives the window with clicks and keys, then checks both sides: the list model for what is shown
// and the context for what is stored. The two can differ, since the list is capped and the store
// is not.
class TestActivityWindow : public QObject {
    Q_OBJECT

private:
    // Without a path the store lives in memory. The caller owns the container and must keep it
    // alive as long as its window; the shared container is a plain pointer to it, which the next
    // call replaces. A null result means the open failed, and the shared pointer is then left as
    // it was.
    std::unique_ptr<ModelContainer> openStore(const QString& path = QString(), int busyTimeoutMs = 2000) {
        StoreConfiguration configuration =
            path.isEmpty() ? StoreConfiguration::memory() : StoreConfiguration::file(path);
        configuration.busyTimeoutMs = busyTimeoutMs;
        StoreError error;
        auto container = ModelContainer::open(fullSchema(), configuration, &error);
        if (container) ActivityEvent::setSharedContainer(container.get());
        return container;
    }

private Q_SLOTS:
    // Has to run before a window is built, as the tests below count audit entries among the feed's
    // rows.
    void initTestCase() { AuditActivityRows::registerWithActivityFeed(); }

    void clearIsDisabledWithOnlyAuditRows() {
        auto container = openStore();
        addAudit(container->mainContext(), QStringLiteral("fs.read"));
        // save() hands back an error that tests false on success, hence the negation here and
        // below.
        QVERIFY(!container->mainContext()->save());
        ActivityWindow window(container.get());
        QVERIFY(window.showsList());
        QCOMPARE(window.listView()->model()->rowCount(), 1);
        // The button goes by the events it could delete, not by the rows in the list: one audit
        // row is showing and there is still nothing to clear.
        QVERIFY(!window.clearButton()->isEnabled());
        QCOMPARE(window.clearButton()->text(), QStringLiteral("Clear…"));
    }

    void clearDeletesEveryEventAndCancelNothing() {
        auto container = openStore();
        ModelContext* context = container->mainContext();
        // More events than the list shows, so that clearing can be checked on those it leaves out.
        addEvents(context, 1500, QDateTime::currentDateTimeUtc().addSecs(-3600));
        addAudit(context, QStringLiteral("fs.list"));
        QVERIFY(!context->save());
        ActivityWindow window(container.get());
        window.show();
        // 1,000 of the 1,500 events plus the single audit entry make 1,001 rows.
        QCOMPARE(window.listView()->model()->rowCount(), 1001);
        QVERIFY(window.clearButton()->isEnabled());

        QTest::mouseClick(window.clearButton(), Qt::LeftButton);
        // The click returns with the dialog still open, so the test can go on and press its
        // buttons. A nested exec() would block here.
        QMessageBox* box = window.openDialog();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Clear activity?"));
        QCOMPARE(box->informativeText(),
                 QStringLiteral("Removes the activity feed on this device. The Automation Log is not affected."));
        QPushButton* cancel = buttonNamed(box, QStringLiteral("Cancel"));
        QVERIFY(cancel);
        cancel->click();
        // The dialog may go away only after more events are handled, so this runs the event loop
        // until it has, for 15 s at most.
        QTRY_VERIFY_WITH_TIMEOUT(!window.openDialog(), 15000);
        QCOMPARE(context->count<ActivityEvent>(), 1500);

        QTest::mouseClick(window.clearButton(), Qt::LeftButton);
        box = window.openDialog();
        QVERIFY(box);
        QPushButton* clear = buttonNamed(box, QStringLiteral("Clear"));
        QVERIFY(clear);
        clear->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.openDialog(), 15000);
        // Counted in the store, not the list: the 500 events that had no row must be gone as well.
        QCOMPARE(context->count<ActivityEvent>(), 0);
        QCOMPARE(context->count<AgentAuditEntry>(), 1);
        // The row left is the audit entry, so the list has followed the deletion without being
        // reopened.
        QCOMPARE(window.listView()->model()->rowCount(), 1);
        QVERIFY(!window.clearButton()->isEnabled());
    }

    void aFailedClearIsShownAndKeepsTheFeed() {
        const QString path = freshStorePath();
        // A file store, because a second connection has to lock it and an in-memory one offers no
        // file to open. The 200 ms busy timeout lets the blocked delete give up soon, in place of
        // the default 2,000 ms.
        auto container = openStore(path, 200);
        ModelContext* context = container->mainContext();
        addEvents(context, 3, QDateTime::currentDateTimeUtc().addSecs(-60));
        QVERIFY(!context->save());
        ActivityWindow window(container.get());
        window.show();
        {
            // Taken after the setup was saved, which would otherwise be blocked too, and held
            // until the error is on screen, so the delete cannot succeed late.
            WriteLock lock(path);
            QVERIFY(lock.held);
            QTest::mouseClick(window.clearButton(), Qt::LeftButton);
            QVERIFY(window.openDialog());
            buttonNamed(window.openDialog(), QStringLiteral("Clear"))->click();
            // The confirmation gives way to an error box, and for a moment there may be no dialog,
            // so the pointer is tested before its text is read.
            QTRY_VERIFY_WITH_TIMEOUT(window.openDialog() &&
                                         window.openDialog()->text() ==
                                             QStringLiteral("The activity feed could not be cleared."),
                                     15000);
            QVERIFY(!window.openDialog()->informativeText().isEmpty());
        }
        QCOMPARE(context->count<ActivityEvent>(), 3);
        // Deletions still pending in the context would be carried out by the next save, long after
        // the user was told that clearing failed.
        QVERIFY(!context->hasChanges());
        QCOMPARE(window.listView()->model()->rowCount(), 3);
        window.openDialog()->button(QMessageBox::Ok)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.openDialog(), 15000);
    }

    void oneWindowThatKeepsItsFiltersAndFrame() {
        auto container = openStore();
        addEvents(container->mainContext(), 2, QDateTime::currentDateTimeUtc().addSecs(-60));
        addAudit(container->mainContext(), QStringLiteral("fs.write"));
        QVERIFY(!container->mainContext()->save());

        ActivityWindow* first = showActivityWindow(container.get());
        QVERIFY(QTest::qWaitForWindowExposed(first, 15000));
        QCOMPARE(first->windowTitle(), QStringLiteral("Activity"));
        QCOMPARE(first->minimumSize(), QSize(560, 320));
        QCOMPARE(first->size(), QSize(760, 520));
        QCOMPARE(first->categoryPicker()->count(), 8);
        QCOMPARE(first->categoryPicker()->itemText(0), QStringLiteral("Everything"));
        QCOMPARE(first->includeAgentsBox()->toolTip(),
                 QStringLiteral("Automation calls from the agent activity log, labeled with a sparkle"));
        QCOMPARE(first->searchField()->prompt(), QStringLiteral("Search activity"));
        QCOMPARE(first->searchField()->width(), 200);

        // A category hides the audit rows and disables "Include agents", which keeps its value.
        first->categoryPicker()->setCurrentIndex(2);  // Files
        // addEvents sets no category, so both events count under this one by default; the third
        // row, the audit entry, is gone.
        QCOMPARE(first->listView()->model()->rowCount(), 2);
        QVERIFY(!first->includeAgentsBox()->isEnabled());
        QVERIFY(first->includeAgentsBox()->isChecked());
        first->failuresOnlyBox()->setChecked(true);
        QTest::keyClicks(first->searchField()->lineEdit(), QStringLiteral("event"));
        QVERIFY(!first->showsList());
        QCOMPARE(first->emptyLabel()->text(),
                 QStringLiteral("No activity matches “event”. Search covers the most recent 1,000 entries."));

        first->move(30, 40);
        first->resize(640, 400);
        // Read before closing, to compare with the window built at the end of this test.
        const QRect frame = first->geometry();
        first->close();
        QVERIFY(!first->isVisible());

        ActivityWindow* second = showActivityWindow(container.get());
        // Closing hid the window without deleting it, so first is still valid and the same object
        // comes back with its filters.
        QCOMPARE(second, first);
        int windows = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<ActivityWindow*>(w)) ++windows;
        QCOMPARE(windows, 1);
        QVERIFY(second->isVisible());
        QCOMPARE(second->categoryPicker()->currentIndex(), 2);
        QVERIFY(second->failuresOnlyBox()->isChecked());
        QCOMPARE(second->searchField()->text(), QStringLiteral("event"));
        QCOMPARE(second->model()->searchText(), QStringLiteral("event"));

        // A window of a later run takes the saved frame in place of the centred one.
        second->close();
        // Checked apart from the geometry below, so a failure tells whether saving or restoring
        // went wrong.
        QVERIFY(
            OrvelPreferences::shared().defaults().string(QString::fromLatin1(ActivityWindow::frameKey)).has_value());
        // Built directly, because showActivityWindow would hand back the window that already
        // exists and nothing would be read from the preferences.
        ActivityWindow later(container.get());
        later.show();
        QVERIFY(QTest::qWaitForWindowExposed(&later, 15000));
        QCOMPARE(later.geometry(), frame);
    }

    void searchFieldClearButtonFollowsTheTerms() {
        ListSearchField field(QStringLiteral("Search"), 180);
        QCOMPARE(field.width(), 180);
        // The field is never shown, so isVisible() would be false for its button in any state.
        // isHidden() tells whether the button itself was hidden.
        QVERIFY(field.clearButton()->isHidden());
        QCOMPARE(field.clearButton()->toolTip(), QStringLiteral("Clear the search"));
        // Spaces, tabs and line breaks alone are no search terms, so there is nothing to clear.
        field.setText(QStringLiteral("  \n\t "));
        QVERIFY(field.clearButton()->isHidden());
        field.setText(QStringLiteral(" prod "));
        QVERIFY(!field.clearButton()->isHidden());
        QString seen;
        connect(&field, &ListSearchField::textChanged, this, [&](const QString& t) { seen = t; });
        field.clearButton()->click();
        QCOMPARE(field.text(), QString());
        QCOMPARE(seen, QString());
        QVERIFY(field.clearButton()->isHidden());
    }

    void theActivityCommand() {
        auto container = openStore();
        QObject owner;
        QAction* action = makeActivityAction(container.get(), &owner);
        QCOMPARE(action->text(), QStringLiteral("Activity"));
        QCOMPARE(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+Y")));
        action->trigger();
        bool shown = false;
        // The trigger returns no window, so it is looked for among the top-level ones. The window
        // test closed the shared window at its end, so a visible one comes from this trigger.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<ActivityWindow*>(w) && w->isVisible()) shown = true;
        QVERIFY(shown);
    }

    // The containers belonged to the tests and are gone by now, so the shared pointer must not
    // outlive them.
    void cleanupTestCase() { ActivityEvent::setSharedContainer(nullptr); }
};

ORVEL_QTEST_ENTRY(telemetry_activity_window) { return orveltest::runQtestInHome<TestActivityWindow>(argc, argv); }

}  // namespace tst_activity_window

#include "tst_activity_window.moc"

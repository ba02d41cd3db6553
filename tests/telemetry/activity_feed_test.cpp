// Recording into the feed, in one process: the prune counter is process-wide, so the first test
// here sees it at 0 and with no container set.
#include "support/JournalSink.h"
#include "support/StoreLocks.h"
#include "feed_support.h"

#include "common/DebugLog.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "library/records/Workspace.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSet>
#include <QProcess>
#include <QTest>

#include <unistd.h>

#include <thread>

namespace activity_feed_test {

using namespace feedtest;

using orveltest::JournalSink;
using orveltest::LockingCli;

namespace {

// Every row made here is alike except for its action, which is what the tests use to tell rows
// apart. Nothing is returned, so success or failure has to be read from the row count and from
// insertsSincePrune().
void recordOne(const QString& action = QStringLiteral("Deleted")) {
    ActivityEvent::record(ActivityCategory::file, action, QStringLiteral("/srv/a.txt"), QStringLiteral("prod"), 1, 0,
                          true);
}

// Counts what the context holds, unsaved rows included, while storedIds() is used where the
// contents of the store matter.
qsizetype rows(ModelContext* context) { return context->count<ActivityEvent>(); }

// A datagram socket standing in for the journal.

}  // namespace

TEST(ActivityFeedRecording, EveryFiftiethCountedRowPrunesAndRowsWithoutAContainerAreDropped) {
    ASSERT_EQ(ActivityEvent::sharedContainer(), nullptr);
    // Without a container these records are neither kept nor counted, so the counter stays at 0
    // and they do not bring the first prune forward.
    for (int i = 0; i < 3; ++i) recordOne();
    EXPECT_EQ(ActivityEvent::insertsSincePrune(), 0);

    const QString path = storePath();
    auto container = open(path);
    ASSERT_TRUE(container);
    ModelContext* context = container->mainContext();
    const QUuid old = addRow(context, QDateTime::currentDateTime().addDays(-40));
    // addRow() bypasses record(), so this row is stored without moving the counter.
    ASSERT_FALSE(context->save());
    // Setting the container does not prune by itself: the 40-day-old row must survive until the
    // counter triggers it.
    ActivityEvent::setSharedContainer(container.get());
    EXPECT_EQ(ActivityEvent::sharedContainer(), container.get());
    // Nothing recorded before the container was set reached the store.
    EXPECT_EQ(rows(context), 1);

    for (int i = 1; i <= 49; ++i) recordOne(QStringLiteral("row %1").arg(i));
    EXPECT_EQ(ActivityEvent::insertsSincePrune(), 49);
    // 49 recorded rows and the old one.
    EXPECT_EQ(rows(context), 50);
    EXPECT_TRUE(storedIds(path).contains(old)) << "the 49th row must not prune";

    recordOne(QStringLiteral("row 50"));
    EXPECT_EQ(ActivityEvent::insertsSincePrune(), 0);
    // The 50th record makes 51 rows; the prune it triggers removes the old one and sets the
    // counter back to 0.
    EXPECT_EQ(rows(context), 50);
    const QSet<QUuid> stored = storedIds(path);
    EXPECT_EQ(stored.size(), 50);
    EXPECT_FALSE(stored.contains(old)) << "the 50th row prunes the 40-day-old one";

    // The count starts over: the next 49 do not prune again.
    const QUuid old2 = addRow(context, QDateTime::currentDateTime().addDays(-31));
    // The row has to be in the store before counting goes on, and 31 days is just past the 30-day
    // limit, so the next prune must take it.
    ASSERT_FALSE(context->save());
    for (int i = 0; i < 49; ++i) recordOne();
    EXPECT_TRUE(storedIds(path).contains(old2));
    recordOne();
    EXPECT_FALSE(storedIds(path).contains(old2));
    // The shared container is process-wide, so it is reset for the tests that follow.
    ActivityEvent::setSharedContainer(nullptr);
}

TEST(ActivityFeedRecording, ARowKeepsWhatTheRecorderGave) {
    const QString path = storePath();
    auto container = open(path);
    ASSERT_TRUE(container);
    ActivityEvent::setSharedContainer(container.get());
    // Taken before recording, to give the lower bound for the rows' time.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    ActivityEvent::record(ActivityCategory::query, QStringLiteral("Applied"), QStringLiteral("UPDATE t SET a = 1"),
                          QStringLiteral("prod db"), 12, 0, true);
    ActivityEvent::record(ActivityCategory::transfer, QStringLiteral("Upload failed"), QStringLiteral("/tmp/x.bin"),
                          QString(), 1, 4096, false, QStringLiteral("Permission denied"));
    ActivityEvent::setSharedContainer(nullptr);

    // A second container on the same file reads what was really stored, not the objects the
    // recorder left in the first one's memory.
    auto reader = open(path);
    ASSERT_TRUE(reader);
    FetchDescriptor<ActivityEvent> byTime;
    byTime.sortBy = {SortDescriptor{QStringLiteral("at"), true}, SortDescriptor{QStringLiteral("action"), true}};
    const auto saved = reader->mainContext()->fetch(byTime);
    ASSERT_EQ(saved.size(), 2);
    // Chosen by action, not by position, because both rows may carry the same time.
    const ActivityEvent* ok = saved[0]->action() == "Applied" ? saved[0] : saved[1];
    const ActivityEvent* failed = ok == saved[0] ? saved[1] : saved[0];

    EXPECT_EQ(ok->categoryRaw(), "query");
    EXPECT_EQ(ok->category(), ActivityCategory::query);
    EXPECT_EQ(ok->detail(), "UPDATE t SET a = 1");
    EXPECT_EQ(ok->connectionName(), "prod db");
    EXPECT_EQ(ok->count(), 12);
    EXPECT_EQ(ok->bytes(), 0);
    EXPECT_TRUE(ok->succeeded());
    // A null QString also compares equal to "", so the next check is the one that shows the reason
    // is stored as empty text and not as null.
    EXPECT_EQ(ok->failureReason(), "");
    EXPECT_FALSE(ok->failureReason().isNull());
    EXPECT_FALSE(ok->id().isNull());
    // One millisecond of slack on either side allows for rounding when the time is stored.
    EXPECT_GE(ok->at(), before.addMSecs(-1));
    EXPECT_LE(ok->at(), QDateTime::currentDateTimeUtc().addMSecs(1));

    EXPECT_EQ(failed->categoryRaw(), "transfer");
    // The recorder passed a null QString for the connection, which reads back as empty text.
    EXPECT_EQ(failed->connectionName(), "");
    EXPECT_EQ(failed->bytes(), 4096);
    EXPECT_FALSE(failed->succeeded());
    EXPECT_EQ(failed->failureReason(), "Permission denied");
    EXPECT_NE(failed->id(), ok->id());
}

TEST(ActivityFeedRecording, ARowThatCannotBeSavedIsLoggedAndLeavesTheSharedContext) {
    JournalSink sink;
    DefaultsSuite& suite = OrvelPreferences::shared().defaults();
    // The general logging switch and the app category's own switch are both turned on, so that the
    // failed write is reported to the sink.
    ASSERT_TRUE(suite.setBool(QStringLiteral("debugLogging"), true));
    ASSERT_TRUE(suite.setBool(LogCategories::switchKey(LogCategory::app), true));

    const QString path = storePath();
    auto container = open(path, 150);
    ASSERT_TRUE(container);
    ModelContext* context = container->mainContext();
    ActivityEvent::setSharedContainer(container.get());
    recordOne(QStringLiteral("before"));
    ASSERT_EQ(rows(context), 1);
    // Discards whatever was logged so far, so the single line expected below can only come from
    // the failed write.
    sink.drain();

    // Earlier tests in this process may have moved the counter, so the later check is relative to
    // its present value.
    const int counted = ActivityEvent::insertsSincePrune();
    {
        // Another process takes the write lock, so the save inside record() fails while reading
        // the count still works.
        LockingCli lock(path, QStringLiteral("BEGIN IMMEDIATE;\n"), "BEGIN IMMEDIATE");
        ASSERT_TRUE(lock.held) << "the sqlite3 tool did not take the write lock";
        recordOne(QStringLiteral("while locked"));
        // A row that could not be saved is counted too. The remainder covers the wrap: with an
        // interval of 50, a count of 49 goes to 50 % 50 = 0, not to 50.
        EXPECT_EQ(ActivityEvent::insertsSincePrune(), (counted + 1) % ActivityFeed::pruneInterval);
        const auto lines = sink.drain();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].first.startsWith("activity log write failed: ")) << lines[0].first.toStdString();
        // Longer than the prefix alone, so the line also carries the reason for the failure.
        EXPECT_GT(lines[0].first.size(), QStringLiteral("activity log write failed: ").size());
        EXPECT_EQ(lines[0].second, "app");
        // The row is gone from the context and nothing is left for the next save to retry.
        EXPECT_FALSE(context->hasChanges());
        // Only "before" is left.
        EXPECT_EQ(rows(context), 1);
        lock.release();
    }

    // The library's next save goes through, and so does the next row.
    auto* workspace = new Workspace(QUuid::createUuid(), QStringLiteral("After"), false, 0);
    context->insert(workspace);
    // Saves a record of another type through the same context. A failed row left pending there
    // would be written along with it.
    const auto error = context->save();
    EXPECT_FALSE(error) << error->message.toStdString();
    recordOne(QStringLiteral("after"));
    EXPECT_TRUE(sink.drain().isEmpty());
    ActivityEvent::setSharedContainer(nullptr);

    auto reader = open(path);
    ASSERT_TRUE(reader);
    QStringList actions;
    for (ActivityEvent* e : reader->mainContext()->fetch<ActivityEvent>()) actions.append(e->action());
    // The fetch asks for no order, so the actions are sorted before comparing. "while locked" must
    // be absent, which shows that neither later save wrote it after all.
    actions.sort();
    EXPECT_EQ(actions.join(QLatin1Char(',')).toStdString(), "after,before");
    EXPECT_EQ(reader->mainContext()->count<Workspace>(), 1);

    // Preferences are shared by the whole process, so both switches are taken out again.
    suite.remove(QStringLiteral("debugLogging"));
    suite.remove(LogCategories::switchKey(LogCategory::app));
}

TEST(ActivityFeedRecording, TheContainerCanGoAwayWithoutLeavingADanglingReference) {
    {
        auto container = open(storePath());
        ASSERT_TRUE(container);
        ActivityEvent::setSharedContainer(container.get());
    }
    // The container was destroyed at the end of the block without setSharedContainer(nullptr), so
    // the shared reference has to clear itself. A record made now is dropped uncounted, as if no
    // container had ever been set.
    EXPECT_EQ(ActivityEvent::sharedContainer(), nullptr);
    const int counted = ActivityEvent::insertsSincePrune();
    recordOne();
    EXPECT_EQ(ActivityEvent::insertsSincePrune(), counted);
}

// Recording and its counter belong to the main thread: a worker's call is carried there, in a
// debug build as in a release build (activity_feed_thread_test), never run where it was made.
TEST(ActivityFeedRecording, RecordingOffTheMainThreadIsCarriedThere) {
    const QString path = storePath();
    auto container = open(path);
    ASSERT_TRUE(container);
    ModelContext* context = container->mainContext();
    ActivityEvent::setSharedContainer(container.get());
    const int counted = ActivityEvent::insertsSincePrune();
    std::thread([] { recordOne(QStringLiteral("from a worker")); }).join();
    // join() guarantees that the worker's call has returned, yet no row exists: the work is queued
    // for the main thread, which has not processed events since.
    EXPECT_EQ(rows(context), 0);
    EXPECT_EQ(ActivityEvent::insertsSincePrune(), counted) << "the worker touched no counter";
    // qWaitFor() runs the event loop while it waits, and that is what lets the queued record go
    // through.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows(context) == 1; }, 30000));
    EXPECT_EQ(context->fetch<ActivityEvent>()[0]->action(), QStringLiteral("from a worker"));
    EXPECT_EQ(ActivityEvent::insertsSincePrune(), (counted + 1) % ActivityFeed::pruneInterval);
    ActivityEvent::setSharedContainer(nullptr);
}

// What holds for every category, whatever the tables say: pickers list them in declaration
// order, each stored form is its own and reads back (as text and as JSON), each has a name of its
// own, and its symbol is one the app has a drawing for.
TEST(ActivityCategories, StoredFormsTextsAndSymbols) {
    const QList<ActivityCategory>& all = allCases<ActivityCategory>();
    ASSERT_EQ(all.size(), 7);
    QSet<QString> stored, shown;
    // The path is built from an environment variable, so ORVEL_SOURCE_DIR must point to the source
    // tree or every symbol check below fails.
    const QString symbols = qEnvironmentVariable("ORVEL_SOURCE_DIR") + QStringLiteral("/resources/symbols/");
    for (int i = 0; i < all.size(); ++i) {
        const ActivityCategory c = all[i];
        SCOPED_TRACE(storedForm(c).toStdString());
        // Relies on the enumerators having the values 0 to 6, so the index converts directly to
        // the category.
        EXPECT_EQ(c, ActivityCategory(i)) << "not in declaration order";
        const QString form = storedForm(c);
        EXPECT_FALSE(form.isEmpty());
        stored.insert(form);
        shown.insert(displayName(c));
        EXPECT_FALSE(displayName(c).isEmpty());
        EXPECT_EQ(fromStored<ActivityCategory>(form), c);
        // The JSON form is the stored form as a plain string, so the two cannot drift apart.
        EXPECT_EQ(nlohmann::json(c).dump(), nlohmann::json(form.toStdString()).dump());
        EXPECT_EQ(nlohmann::json::parse(nlohmann::json(c).dump()).get<ActivityCategory>(), c);
        EXPECT_TRUE(QFile::exists(symbols + symbolName(c) + QStringLiteral(".svg"))) << symbolName(c).toStdString();
    }
    // Sets drop duplicates, so two categories sharing a stored form or a name would make one of
    // these smaller than the list.
    EXPECT_EQ(stored.size(), all.size());
    EXPECT_EQ(shown.size(), all.size());
}

TEST(ActivityCategories, OnlyTheSevenExactFormsReadAndUnknownRowsCountAsFiles) {
    // Near misses in letter case, blanks and plural, along with a displayed name ("Files") and a
    // symbol name ("folder"). Reading text gives nullopt for them, while reading JSON throws.
    for (const char* text : {"Git", "QUERY", " file", "file ", "", "transfers", "Files", "folder"}) {
        EXPECT_EQ(fromStored<ActivityCategory>(QString::fromLatin1(text)), std::nullopt) << text;
        const std::string json = nlohmann::json(text).dump();
        EXPECT_THROW(nlohmann::json::parse(json).get<ActivityCategory>(), nlohmann::json::exception) << text;
    }
    EXPECT_THROW(nlohmann::json::parse("1").get<ActivityCategory>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json::parse("null").get<ActivityCategory>(), nlohmann::json::exception);

    ActivityEvent row;
    EXPECT_EQ(row.category(), ActivityCategory::file);
    for (const auto& [raw, expected] :
         std::initializer_list<std::pair<const char*, ActivityCategory>>{{"git", ActivityCategory::git},
                                                                         {"Git", ActivityCategory::file},
                                                                         {"SVN", ActivityCategory::file},
                                                                         {"query", ActivityCategory::query},
                                                                         {"nonsense", ActivityCategory::file},
                                                                         {"", ActivityCategory::file}}) {
        // The raw text is set without any check; category() falls back to file when it reads a
        // text it does not know, so such rows can still be listed.
        row.setCategoryRaw(QString::fromLatin1(raw));
        EXPECT_EQ(row.category(), expected) << raw;
    }
}

}  // namespace activity_feed_test

/*
 * Exercises the store that keeps each connection's query history in a JSON file of its own with a
 * cached list in front of it. Recording folds reruns, puts the newest entry first and keeps 500;
 * moving merges one connection's history into another's. Most tests go through a wrapper that
 * waits for the store's callbacks, and rereading builds a second store on the same folder, which
 * tells what reached the disk from what is merely cached. Others write the file by hand to see how
 * the store treats damaged, strange or late content.
 */
#include "SessionAwait.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "common/Paths.h"
#include "common/text/UuidText.h"
#include "database/QueryHistoryStore.h"
#include "support/JournalSink.h"
#include "support/ReadOnlyMount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace query_history_store_test {

using List = QList<QueryHistoryEntry>;

// The default time is taken anew at each call, and each entry gets its own id, so two entries with
// equal text can still be told apart. The engine is fixed, and runCount keeps its default, which
// the file format test shows as 1.
QueryHistoryEntry entry(const QString& sql, const QDateTime& at = QDateTime::currentDateTimeUtc(), double elapsed = 0.5,
                        std::optional<qint64> rows = std::nullopt, std::optional<QString> error = std::nullopt) {
    QueryHistoryEntry e;
    e.id = QUuid::createUuid();
    e.sql = sql;
    e.startedAt = at;
    e.elapsed = elapsed;
    e.rowCount = rows;
    e.error = error;
    e.engine = QStringLiteral("postgres");
    return e;
}

// The store's calls, each awaited on this (the GUI) thread as a tab awaits them.
struct Store {
    // Must stay declared before store: members are initialised in this order, and the store is
    // built from dir.
    QString dir;
    std::unique_ptr<QueryHistoryStore> store;
    // The random default name gives each test a folder of its own, so no history leaks from one
    // test into another.
    explicit Store(const QString& name = QUuid::createUuid().toString(QUuid::WithoutBraces))
        : dir(OrvelPaths::applicationSupport() + QStringLiteral("/t-") + name),
          store(std::make_unique<QueryHistoryStore>(dir)) {}

    List entries(const QUuid& id) {
        QObject ctx;
        // The optional tells an empty history, which is a valid answer, from no answer yet. If
        // none comes, the check fails and an empty list is returned, so the test goes on.
        std::optional<List> out;
        store->entries(id, &ctx, [&](const List& l) { out = l; });
        EXPECT_TRUE(orveltest::waitUntil([&] { return out.has_value(); }));
        return out.value_or(List{});
    }
    List record(const List& list, const QUuid& id) {
        QObject ctx;
        std::optional<List> out;
        store->record(list, id, &ctx, [&](const List& l) { out = l; });
        EXPECT_TRUE(orveltest::waitUntil([&] { return out.has_value(); }));
        return out.value_or(List{});
    }
    void clear(const QUuid& id) {
        QObject ctx;
        bool done = false;
        store->clear(id, &ctx, [&] { done = true; });
        EXPECT_TRUE(orveltest::waitUntil([&] { return done; }));
    }
    void move(const QUuid& from, const QUuid& to) {
        QObject ctx;
        bool done = false;
        store->moveHistory(from, to, &ctx, [&] { done = true; });
        EXPECT_TRUE(orveltest::waitUntil([&] { return done; }));
    }
    // Lets a test look at the file, or plant one, exactly where the store will look for it.
    QString file(const QUuid& id) const { return store->filePath(id); }
    // A fresh store on the same folder reads the files again.
    List reread(const QUuid& id) {
        // Replacing the store drops its cached lists. The new one is built before the old one
        // goes, so earlier calls should have been awaited by then.
        store = std::make_unique<QueryHistoryStore>(dir);
        return entries(id);
    }
};

QByteArray readAll(const QString& path) {
    QFile f(path);
    // A missing file and an empty one both give empty bytes; tests that care about the difference
    // ask QFile::exists.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(QueryHistoryStore, ARerunFoldsIntoTheNewestEntryKeepingItsId) {
    Store s;
    const QUuid conn = QUuid::createUuid();
    // The two runs differ in every result field: the first has 3 rows and no error, the second an
    // error and no row count.
    const auto first = entry("SELECT * FROM t", QDateTime::currentDateTimeUtc().addSecs(-60), 1.0, 3);
    const auto second =
        entry("SELECT * FROM t;", QDateTime::currentDateTimeUtc(), 2.5, std::nullopt, QStringLiteral("E"));
    s.record({first}, conn);
    const List list = s.record({second}, conn);
    ASSERT_EQ(list.size(), 1);
    // The id is the one thing kept from the older run, so whatever refers to the entry by id still
    // finds it.
    EXPECT_EQ(list[0].id, first.id);
    EXPECT_EQ(list[0].runCount, 2);
    EXPECT_EQ(list[0].sql, second.sql);
    EXPECT_EQ(list[0].startedAt, second.startedAt);
    EXPECT_EQ(list[0].elapsed, 2.5);
    // The old count of 3 is gone rather than carried over, as the newer run had none.
    EXPECT_EQ(list[0].rowCount, std::nullopt);
    EXPECT_EQ(list[0].error, QStringLiteral("E"));
    // On disk too, as a fresh store reads it.
    const List back = s.reread(conn);
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back[0].id, first.id);
    EXPECT_EQ(back[0].runCount, 2);
}

TEST(QueryHistoryStore, FoldingComparesTheNormalisedTextOfTheNewestEntryOnly) {
    struct Case {
        QStringList statements;
        int expected;
    };
    // Space around the statement and trailing semicolons are ignored, so " SELECT 1 ;;\n" equals
    // "SELECT 1". Letter case, inner spaces and comments count as differences. In A, B, A the last
    // one finds B as the newest entry, so nothing folds and three remain.
    const QList<Case> cases = {
        {{"SELECT 1", "SELECT 1;", " SELECT 1 ;;\n"}, 1},
        {{"SELECT 1", "SELECT 1 ; ;", "\tSELECT 1"}, 1},
        {{"SELECT 1", "select 1"}, 2},
        {{"SELECT 1", "SELECT  1"}, 2},
        {{"SELECT 1 -- a", "SELECT 1 -- b"}, 2},
        {{"A", "B", "A"}, 3},
    };
    for (const Case& c : cases) {
        Store s;
        const QUuid conn = QUuid::createUuid();
        List list;
        // Each statement is its own call, so every one is compared with the history left by the
        // one before.
        for (const QString& sql : c.statements) list = s.record({entry(sql)}, conn);
        EXPECT_EQ(list.size(), c.expected) << c.statements.join(" | ").toStdString();
        // The text is stored as it was given, not in the normalised form used for comparing.
        EXPECT_EQ(list.first().sql, c.statements.last());
    }
    // Two equal statements in one call fold as well.
    Store s;
    const QUuid conn = QUuid::createUuid();
    const List list = s.record({entry("SELECT 2"), entry("SELECT 2;")}, conn);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].runCount, 2);
    EXPECT_EQ(list[0].sql, "SELECT 2;");
}

TEST(QueryHistoryStore, KeepsTheNewestFiveHundred) {
    Store s;
    const QUuid conn = QUuid::createUuid();
    List batch;
    // All texts differ, so none fold and the batch fills the history exactly to its limit.
    for (int i = 0; i < 500; ++i) batch.append(entry(QStringLiteral("SELECT %1").arg(i)));
    List list = s.record(batch, conn);
    ASSERT_EQ(list.size(), 500);
    // A batch is given oldest first, while the answer is newest first, so the first statement
    // stands last.
    EXPECT_EQ(list.last().sql, "SELECT 0");
    // Entry 501 pushes out the oldest, "SELECT 0", and leaves "SELECT 1" at the end.
    list = s.record({entry("SELECT 500")}, conn);
    ASSERT_EQ(list.size(), 500);
    EXPECT_EQ(list.first().sql, "SELECT 500");
    EXPECT_EQ(list.last().sql, "SELECT 1");
    EXPECT_EQ(decodeQueryHistory(readAll(s.file(conn)))->size(), 500);
}

TEST(QueryHistoryStore, AnEmptyRecordingNeitherReadsNorWrites) {
    Store s;
    const QUuid conn = QUuid::createUuid();
    // An undecodable file: a read would set it aside, a write would replace it.
    QFile f(s.file(conn));
    // Nothing has been recorded yet, so this works because the folder already exists once the
    // store is built and the path asked for.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not json");
    f.close();
    s.store->record({}, conn);
    // The recording above has no callback to wait for, so an empty task is sent through the
    // store's queue before the file is looked at.
    s.store->queue().sync([] {});
    EXPECT_EQ(readAll(s.file(conn)), "not json");
    EXPECT_FALSE(QFile::exists(s.file(conn) + ".corrupt"));
}

TEST(QueryHistoryStore, ClearDeletesTheFileAndAnswersEmptyWithoutReading) {
    Store s;
    const QUuid conn = QUuid::createUuid();
    s.record({entry("SELECT 1")}, conn);
    ASSERT_TRUE(QFile::exists(s.file(conn)));
    s.clear(conn);
    EXPECT_FALSE(QFile::exists(s.file(conn)));
    // A file that appears afterwards is not read: the cleared list is cached.
    QFile f(s.file(conn));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The planted file is a valid history with one entry: had the store read it, the list below
    // would not be empty.
    f.write(encodeQueryHistory({entry("SELECT 9")}));
    f.close();
    EXPECT_TRUE(s.entries(conn).isEmpty());
}

TEST(QueryHistoryStore, AnUndecodableFileIsSetAsideNotOverwritten) {
    orveltest::JournalSink sink;
    DefaultsSuite& suite = OrvelPreferences::shared().defaults();
    // The message checked at the end needs both the general debug switch and the one for its
    // category.
    ASSERT_TRUE(suite.setBool(QStringLiteral("debugLogging"), true));
    ASSERT_TRUE(suite.setBool(LogCategories::switchKey(LogCategory::app), true));

    Store s;
    const QUuid conn = QUuid::createUuid();
    QByteArray data = encodeQueryHistory({entry("SELECT 1"), entry("SELECT 2")});
    // The pattern takes in the closing bracket of the array, so the first entry stays intact. One
    // bad entry is enough to make the whole file undecodable.
    data.replace(",\"runCount\":1}]", "}]");  // the last entry loses runCount
    ASSERT_FALSE(decodeQueryHistory(data));
    QFile f(s.file(conn));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    // An older set-aside file is replaced.
    QFile old(s.file(conn) + ".corrupt");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("older");
    old.close();

    EXPECT_TRUE(s.entries(conn).isEmpty());
    // The bytes are kept exactly, including the entry that was still good, and "older" is gone.
    EXPECT_EQ(readAll(s.file(conn) + ".corrupt"), data);
    const List list = s.record({entry("SELECT 3")}, conn);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(decodeQueryHistory(readAll(s.file(conn)))->size(), 1);
    // Recording afterwards starts a new history file and leaves the one set aside as it was.
    EXPECT_EQ(readAll(s.file(conn) + ".corrupt"), data);
    QStringList seen;
    EXPECT_TRUE(orveltest::waitUntil(
        [&] {
            // Messages are gathered over repeated polls, since the line may not have arrived by
            // the first one.
            seen += sink.messages();
            return seen.contains(QStringLiteral("query history: unreadable history file set aside"));
        },
        10000))
        << seen.join('\n').toStdString();
    // These preferences are shared, so the switches are removed again for the tests that follow.
    suite.remove(QStringLiteral("debugLogging"));
    suite.remove(LogCategories::switchKey(LogCategory::app));
}

TEST(QueryHistoryStore, DecodingIsStrictAboutKeysAndTypes) {
    // Row count and error are both filled in, because a key without a value is left out of the
    // file and the replacements below need to find each one.
    const QByteArray good = encodeQueryHistory({entry("SELECT 1", QDateTime::currentDateTimeUtc(), 0.5, 4, "E")});
    ASSERT_TRUE(decodeQueryHistory(good));
    // Each pair damages one value: a number as text, a fraction for a whole number, null for an
    // error, an id or a time that no longer parses. A missing error is written by leaving out its
    // key, so null is refused.
    const QList<QPair<QByteArray, QByteArray>> bad = {
        {"\"runCount\":1", "\"runCount\":\"1\""},
        {"\"runCount\":1", "\"runCount\":1.5"},
        {"\"elapsed\":0.5", "\"elapsed\":\"0.5\""},
        {"\"rowCount\":4", "\"rowCount\":\"4\""},
        {"\"error\":\"E\"", "\"error\":null"},
        {"\"engine\":\"postgres\"", "\"engine\":1"},
        {"\"id\":\"", "\"id\":\"x"},
        {"\"startedAt\":\"", "\"startedAt\":\"x"},
    };
    for (const auto& [from, to] : bad) {
        QByteArray data = good;
        data.replace(from, to);
        // Guards the table itself: a pattern that no longer occurs in the encoded text would
        // otherwise test the undamaged data.
        ASSERT_NE(data, good) << from.toStdString();
        EXPECT_FALSE(decodeQueryHistory(data)) << data.toStdString();
    }
    EXPECT_FALSE(decodeQueryHistory("{}"));
    // An empty array is a valid history without entries, unlike the object above, which is not a
    // history at all.
    EXPECT_TRUE(decodeQueryHistory("[]"));
}

TEST(QueryHistoryStore, MovingKeepsTheNewestAndDeletesTheSource) {
    Store s;
    const QUuid from = QUuid::createUuid(), to = QUuid::createUuid();
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
    List a, b;
    // Interleaved times: target even seconds, source odd ones.
    for (int i = 0; i < 300; ++i) {
        // T i starts at second 2i and S i at 2i + 1, so the 600 entries take one second each from
        // 0 to 599. Neither list alone reaches the limit of 500.
        a.prepend(entry(QStringLiteral("T %1").arg(i), base.addSecs(2 * i)));
        b.prepend(entry(QStringLiteral("S %1").arg(i), base.addSecs(2 * i + 1)));
    }
    s.record(a, to);
    s.record(b, from);
    s.move(from, to);
    EXPECT_FALSE(QFile::exists(s.file(from)));
    // Checks the cached list of the source as well as its file, since either could bring the
    // entries back.
    EXPECT_TRUE(s.entries(from).isEmpty());
    const List list = s.reread(to);
    ASSERT_EQ(list.size(), 500);
    // The newest 500 are seconds 100 to 599: 599 is S 299 and 100 is T 50.
    EXPECT_EQ(list.first().sql, "S 299");
    EXPECT_EQ(list.last().sql, "T 50");
    for (int i = 1; i < list.size(); ++i) EXPECT_GE(list[i - 1].startedAt, list[i].startedAt);

    // Into itself, or from an empty history: nothing changes.
    const QByteArray before = readAll(s.file(to));
    // A move deletes its source, so moving a history into itself has to be left alone or it would
    // lose everything.
    s.move(to, to);
    s.move(QUuid::createUuid(), to);
    EXPECT_EQ(readAll(s.file(to)), before);
    EXPECT_EQ(s.entries(to).size(), 500);
}

// When the target's file cannot be written (here a read-only mount over it, which its save
// cannot replace), the source keeps its entries and its file, so a merged-away connection's
// history is never lost; the next move that can write goes through.
TEST(QueryHistoryStore, AMoveWhoseTargetCannotBeWrittenKeepsTheSource) {
    Store s;
    const QUuid from = QUuid::createUuid(), to = QUuid::createUuid();
    // The source entry is five seconds newer than the target's, which fixes the order after the
    // merge.
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
    s.record({entry(QStringLiteral("SELECT source"), base.addSecs(5))}, from);
    s.record({entry(QStringLiteral("SELECT target"), base)}, to);
    const QByteArray source = readAll(s.file(from));
    const QByteArray target = readAll(s.file(to));
    {
        // The mount lasts for this block; when it ends, the target can be written again.
        orveltest::ReadOnlyMount mount(s.file(to));
        // Not every machine lets a test mount something, so the test is skipped there instead of
        // failing.
        if (!mount.isMounted()) GTEST_SKIP() << "no read-only mount here: " << mount.error().toStdString();
        s.move(from, to);
        EXPECT_EQ(readAll(s.file(from)), source);
        // The cached lists must be unchanged too: had they been merged, the tab would show a state
        // that is not on disk.
        EXPECT_EQ(s.entries(from).size(), 1);
        EXPECT_EQ(s.entries(to).size(), 1);
        EXPECT_EQ(readAll(s.file(to)), target);
    }
    // A fresh store drops the cache, so this entry comes from the source's file.
    EXPECT_EQ(s.reread(from).size(), 1);
    s.move(from, to);
    EXPECT_FALSE(QFile::exists(s.file(from)));
    const List moved = s.reread(to);
    ASSERT_EQ(moved.size(), 2);
    EXPECT_EQ(moved.first().sql, QStringLiteral("SELECT source"));
}

TEST(QueryHistoryStore, FileFormatAndModes) {
    Store s;
    const QUuid conn = QUuid::createUuid();
    const QDateTime at = QDateTime::fromString("2026-03-04T05:06:07.890Z", Qt::ISODateWithMs);
    // No error is given, so the expected text below has no such key. The line break in the
    // statement must come out as \n.
    auto e = entry("SELECT\n 1", at, 0.25, 7);
    s.record({e}, conn);
    EXPECT_TRUE(s.file(conn).endsWith(uuidText(conn) + ".json"));
    const QByteArray data = readAll(s.file(conn));
    EXPECT_EQ(data, "[{\"id\":\"" + uuidText(e.id).toUtf8() +
                        "\",\"sql\":\"SELECT\\n 1\",\"startedAt\":\"2026-03-04T05:06:07Z\",\"elapsed\":0.25,"
                        "\"rowCount\":7,\"engine\":\"postgres\",\"runCount\":1}]");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(s.dir).constData(), &st), 0);
    // The mask leaves out the file type bits that st_mode also holds. Folder and file are open to
    // their owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(s.file(conn)).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The cache keeps the exact time; the file has whole seconds.
    EXPECT_EQ(s.entries(conn).first().startedAt, at);
    // The 890 milliseconds are cut off, not rounded: 05:06:07.890 is stored as 05:06:07.
    EXPECT_EQ(s.reread(conn).first().startedAt, at.addMSecs(-890));
    EXPECT_EQ(QueryHistoryStore::defaultDirectory(), OrvelPaths::applicationSupport() + "/QueryHistory");
}

TEST(QueryHistoryStore, AFifoInPlaceOfTheFileDoesNotBlock) {
    Store s;
    const QUuid conn = QUuid::createUuid();
    // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
    // does here, so a plain open would hang the store.
    ASSERT_EQ(::mkfifo(QFile::encodeName(s.file(conn)).constData(), 0600), 0);
    EXPECT_TRUE(s.entries(conn).isEmpty());
}

TEST(QueryHistoryStore, ConcurrentRecordingsOfOneConnectionLoseNothing) {
    Store s;
    const QUuid conn = QUuid::createUuid();
    QList<QThread*> threads;
    // 8 threads with 50 statements each make 400, below the limit of 500, so a missing entry
    // cannot be explained by trimming. All texts differ, so none fold.
    for (int t = 0; t < 8; ++t) {
        threads.append(QThread::create([&s, conn, t] {
            for (int i = 0; i < 50; ++i) s.store->record({entry(QStringLiteral("SELECT %1, %2").arg(t).arg(i))}, conn);
        }));
    }
    for (QThread* th : threads) th->start();
    for (QThread* th : threads) {
        // A QThread must have finished before it is deleted.
        th->wait();
        delete th;
    }
    const List list = s.entries(conn);
    EXPECT_EQ(list.size(), 400);
    QSet<QString> seen;
    for (const auto& e : list) seen.insert(e.sql);
    // The count alone would miss one text stored twice while another was lost; the set shows 400
    // different ones.
    EXPECT_EQ(seen.size(), 400);
    EXPECT_EQ(decodeQueryHistory(readAll(s.file(conn)))->size(), 400);
}

TEST(QueryHistoryStore, HostileStatementTextsRoundTrip) {
    Store s;
    const QUuid conn = QUuid::createUuid();
    // The first text looks like the JSON around it, the second has a NUL and so is given with a
    // byte length, the third needs characters beyond the basic plane, and the last is long.
    const QStringList texts = {
        QStringLiteral("SELECT '\"quoted\"', '\\\\back', '],{\"id\":1}'"),
        QString::fromUtf8("SELECT 'nul\0after'", 19),
        QString::fromUtf8("SELECT '\xF0\x9F\x98\x80 ünïcode'"),
        QStringLiteral("SELECT '") + QString(100000, QLatin1Char('x')) + QStringLiteral("'"),
    };
    List batch;
    for (const QString& t : texts) batch.append(entry(t));
    s.record(batch, conn);
    // A lone surrogate cannot be stored as UTF-8: it is replaced and the rest still saves.
    QString lone = QStringLiteral("SELECT 'a");
    // Half of a surrogate pair, with a plain letter after it where the other half should be.
    lone.append(QChar(0xD800));
    lone.append(QStringLiteral("b'"));
    s.record({entry(lone)}, conn);
    const List back = s.reread(conn);
    ASSERT_EQ(back.size(), 5);
    // The list is newest first and the lone surrogate came last, at 0, so texts[0] is at 4 and
    // texts[3] at 1.
    for (int i = 0; i < texts.size(); ++i) EXPECT_EQ(back[4 - i].sql, texts[i]) << i;
    // The middle is not compared, as the lone half comes back as some replacement.
    EXPECT_TRUE(back[0].sql.startsWith("SELECT 'a") && back[0].sql.endsWith("b'"));
}

}  // namespace query_history_store_test

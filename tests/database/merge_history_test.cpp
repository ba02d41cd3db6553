// The library merge hands a merged-away connection's query history to the connection that
// stays, through the hand-over the database area registers at start-up; without it the
// duplicate's file stays where it is.

#include "../library/store_support.h"

#include "common/text/UuidText.h"
#include "database/QueryHistoryStore.h"
#include "library/records/Connection.h"
#include "library/archive/LibraryMerge.h"
#include "library/records/Workspace.h"

#include <QFile>

#include <gtest/gtest.h>

namespace merge_history_test {

namespace {

QueryHistoryEntry entry(const QString& sql, const QDateTime& at) {
    QueryHistoryEntry e;
    e.id = QUuid::createUuid();
    e.sql = sql;
    e.startedAt = at;
    e.engine = QStringLiteral("postgres");
    return e;
}

// Runs everything queued on the shared store so far.
void settle() {
    QueryHistoryStore::shared().queue().sync([] {});
}

QList<QueryHistoryEntry> entriesOf(const QUuid& id) {
    QList<QueryHistoryEntry> out;
    QFile f(QueryHistoryStore::shared().filePath(id));
    if (f.open(QIODevice::ReadOnly)) out = decodeQueryHistory(f.readAll()).value_or(out);
    return out;
}

struct Pair {
    QUuid kept, dup;
};

Pair duplicatePair(ModelContext* context, const QString& name) {
    auto* w = new Workspace(QUuid::createUuid(), name, false, 0);
    context->insert(w);
    const QDateTime t = QDateTime::currentDateTimeUtc().addDays(-2);
    Pair p;
    for (int i = 0; i < 2; ++i) {
        auto* c = new Connection(QUuid::createUuid(), QStringLiteral("db"), QString(), ConnectionKind::postgres, false,
                                 QString(), w, nullptr);
        c->setCreatedAt(t.addSecs(i));
        context->insert(c);
        (i == 0 ? p.kept : p.dup) = c->id();
    }
    EXPECT_FALSE(context->save());
    const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-60);
    QueryHistoryStore::shared().record({entry(QStringLiteral("SELECT kept"), at)}, p.kept);
    QueryHistoryStore::shared().record({entry(QStringLiteral("SELECT dup"), at.addSecs(1))}, p.dup);
    settle();
    return p;
}

}  // namespace

TEST(MergeHistory, TheDuplicatesHistoryMovesOnlyThroughTheRegisteredHandOver) {
    auto container = storetest::open();
    ModelContext* context = container->mainContext();

    // Not registered: merged, but the duplicate's file is left alone.
    LibraryMerge::registerHistoryHandover({});
    const Pair alone = duplicatePair(context, QStringLiteral("A"));
    EXPECT_EQ(LibraryMerge::deduplicate(context).connections, 1);
    settle();
    EXPECT_TRUE(QFile::exists(QueryHistoryStore::shared().filePath(alone.dup)));
    EXPECT_EQ(entriesOf(alone.kept).size(), 1);

    // Registered as start-up does: the entries join the kept connection's file, newest first,
    // and the duplicate's file goes.
    QueryHistoryStore::registerWithLibraryMerge();
    const Pair handed = duplicatePair(context, QStringLiteral("B"));
    EXPECT_EQ(LibraryMerge::deduplicate(context).connections, 1);
    settle();
    EXPECT_FALSE(QFile::exists(QueryHistoryStore::shared().filePath(handed.dup)));
    const QList<QueryHistoryEntry> list = entriesOf(handed.kept);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].sql, QStringLiteral("SELECT dup"));
    EXPECT_EQ(list[1].sql, QStringLiteral("SELECT kept"));
    LibraryMerge::registerHistoryHandover({});
}

}  // namespace merge_history_test

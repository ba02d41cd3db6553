// The Activity window's model without a screen: the merge of the feed with the audit log, the
// filters, the search, the texts of a row and clearing the feed.

#include "activity_model_support.h"

#include "common/text/ByteCount.h"
#include "common/text/SearchTokens.h"
#include "telemetry/activity/ActivityFeedModel.h"

#include "support/StoreLocks.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace activity_feed_model_test {

using namespace activitytest;

namespace {

// Reduces rows to their action texts, so one comparison checks both which rows are listed and
// their order. An audit row's action is its command, which lets events and audit entries share one
// expected list.
QStringList ids(const QList<ActivityRow>& rows) {
    QStringList out;
    for (const ActivityRow& r : rows) out.append(r.action);
    return out;
}

// Gives each test its own container and the main context that belongs to it. Tests add rows
// through the context, save, and then build a model on it.
class ActivityModel : public ::testing::Test {
protected:
    void SetUp() override {
        container = open();
        context = container->mainContext();
    }
    // GoogleTest calls this before the fixture's members are destroyed, so the process-wide
    // reference is reset while the container still exists.
    void TearDown() override { ActivityEvent::setSharedContainer(nullptr); }

    std::unique_ptr<ModelContainer> container;
    ModelContext* context = nullptr;
};

}  // namespace

TEST(SearchTokens, SplitsAtAnyRunOfWhiteSpace) {
    struct Case {
        QString text;
        QStringList terms;
    };
    // Non-breaking, em and ideographic spaces and the line separator split words just as blanks
    // do. Leading or trailing runs give no empty terms, and a repeated word is kept: "db db"
    // yields two terms.
    const Case cases[] = {
        {QString(), {}},
        {QStringLiteral("   \t\n "), {}},
        {QStringLiteral("  select\tusers\r\nprod  "),
         {QStringLiteral("select"), QStringLiteral("users"), QStringLiteral("prod")}},
        {QStringLiteral("a\u00A0b\u2003c"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
        {QStringLiteral("one"), {QStringLiteral("one")}},
        {QStringLiteral("alpha\u00A0beta\u3000"), {QStringLiteral("alpha"), QStringLiteral("beta")}},
        {QStringLiteral("alpha\u2028beta"), {QStringLiteral("alpha"), QStringLiteral("beta")}},
        {QStringLiteral("db db"), {QStringLiteral("db"), QStringLiteral("db")}},
    };
    for (const Case& c : cases) EXPECT_EQ(searchTokens(c.text), c.terms) << c.text.toStdString();
}

TEST(SearchTokens, MatchesWhenEveryWordIsInSomeText) {
    struct Case {
        QString search;
        QStringList texts;
        bool matches;
    };
    // With no search words there is nothing to fail, so even an empty list of texts matches. Words
    // may be found in different texts: "prod pg" takes one from each, while "prod staging" fails
    // because no text holds "staging". Letter case is ignored but accents are not, so "CAFÉ" finds
    // "café" and "cafe" does not find "Café".
    const Case cases[] = {
        {QString(), {}, true},
        {QStringLiteral(" \t "), {QStringLiteral("anything")}, true},
        {QStringLiteral("Prod"), {QStringLiteral("my-production-db")}, true},
        {QStringLiteral("prod db"), {QStringLiteral("my-production-db")}, true},
        {QStringLiteral("prod pg"), {QStringLiteral("Prod"), QStringLiteral("PG-1")}, true},
        {QStringLiteral("prod staging"), {QStringLiteral("prod-1"), QStringLiteral("db.internal")}, false},
        {QStringLiteral("prod"), {}, false},
        {QStringLiteral("cafe"), {QStringLiteral("Café")}, false},
        {QStringLiteral("CAFÉ"), {QStringLiteral("café")}, true},
        {QStringLiteral("STRASSE"), {QStringLiteral("strasse")}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchesSearchTokens(searchTokens(c.search), c.texts), c.matches) << c.search.toStdString();
}

TEST_F(ActivityModel, MergesNewestFirstWithEventsBeforeAuditOnTies) {
    addEvent(context, {.minute = 1, .action = QStringLiteral("e1")});
    addEvent(context, {.minute = 3, .action = QStringLiteral("e3")});
    addAudit(context, {.minute = 3, .command = QStringLiteral("a3")});
    addAudit(context, {.minute = 2, .command = QStringLiteral("a2")});
    addAudit(context, {.minute = 4, .command = QStringLiteral("a4")});
    // save() returns an error when it fails and nothing when it succeeds, so a false result here
    // means the rows were stored.
    ASSERT_FALSE(context->save());
    ActivityFeedModel model(context);
    const auto rows = model.rows();
    // Minutes 4, 3, 3, 2, 1 from top to bottom. The tie at minute 3 puts the event e3 before the
    // audit entry a3, whatever order they were inserted in.
    EXPECT_EQ(ids(rows), (QStringList{"a4", "e3", "a3", "a2", "e1"}));
    EXPECT_TRUE(rows[1].id.startsWith(QStringLiteral("event-")));
    // Six characters of "event-" plus the 36 of a UUID written with hyphens and without braces;
    // the next check requires its letters to be upper case.
    EXPECT_EQ(rows[1].id.size(), 6 + 36);
    EXPECT_EQ(rows[1].id.mid(6), rows[1].id.mid(6).toUpper());
    EXPECT_TRUE(rows[0].id.startsWith(QStringLiteral("audit-")));
    EXPECT_EQ(rows[0].icon, QStringLiteral("sparkles"));
    EXPECT_TRUE(rows[0].isAgent);
    EXPECT_FALSE(rows[1].isAgent);

    // Live: a recorded event shows up without asking.
    QSignalSpy changed(&model, &ActivityFeedModel::rowsChanged);
    ActivityEvent::record(ActivityCategory::git, QStringLiteral("Commit"), QString(), QString(), 0, 0, true);
    // At least one signal is asked for, not an exact number, so the model is free to announce a
    // single record more than once.
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(model.rows().first().action, QStringLiteral("Commit"));
}

TEST_F(ActivityModel, AuditRowsAreLabelledAndShowOnlyTheirFailures) {
    addAudit(context, {.minute = 1,
                       .command = QStringLiteral("mcp-ok"),
                       .source = AgentSource::mcp,
                       .caller = QStringLiteral("Claude Desktop"),
                       .outcome = QStringLiteral("read 3 files")});
    addAudit(context, {.minute = 2,
                       .command = QStringLiteral("socket-failed"),
                       .source = AgentSource::localSocket,
                       .caller = QStringLiteral("orvel-cli"),
                       .path = QStringLiteral("/etc/hosts"),
                       .bytes = 2048,
                       .files = 2,
                       .succeeded = false,
                       .outcome = QStringLiteral("permission denied")});
    addAudit(context, {.minute = 3,
                       .command = QStringLiteral("network"),
                       .source = AgentSource::network,
                       .caller = QStringLiteral("build-box")});
    ASSERT_FALSE(context->save());
    ActivityFeedModel model(context);
    const auto rows = model.rows();
    ASSERT_EQ(rows.size(), 3);
    // Newest first turns the insertion order round: rows[0] is the network entry, rows[1] the
    // local socket one and rows[2] the MCP one. The caller's name is shown for MCP alone; the
    // other two also have callers, yet read "agent".
    EXPECT_EQ(rows[0].agentLabel, QStringLiteral("agent"));
    EXPECT_EQ(rows[1].agentLabel, QStringLiteral("agent"));
    EXPECT_EQ(rows[2].agentLabel, QStringLiteral("Claude Desktop"));
    EXPECT_EQ(rows[1].failureReason, QStringLiteral("permission denied"));
    EXPECT_FALSE(rows[1].succeeded);
    EXPECT_EQ(rows[1].detail, QStringLiteral("/etc/hosts"));
    EXPECT_EQ(rows[1].trailing, QStringLiteral("2 files · ") + formatByteCount(2048));
    EXPECT_TRUE(rows[2].failureReason.isEmpty()) << "a successful entry shows no outcome";
    // This entry was given neither files nor bytes, so there is nothing to put in the trailing
    // text.
    EXPECT_TRUE(rows[2].trailing.isEmpty());
}

TEST_F(ActivityModel, ACategoryHidesAuditRowsAndDisablesIncludeAgents) {
    addEvent(context, {.minute = 1, .action = QStringLiteral("query"), .category = QStringLiteral("query")});
    // Stored categories are compared exactly, so "Query" with a capital is an unknown category and
    // not a query.
    addEvent(context, {.minute = 2, .action = QStringLiteral("odd"), .category = QStringLiteral("Query")});
    addEvent(context, {.minute = 3, .action = QStringLiteral("git"), .category = QStringLiteral("git")});
    addAudit(context, {.minute = 4, .command = QStringLiteral("audit")});
    ASSERT_FALSE(context->save());
    ActivityFeedModel model(context);
    // "Everything" stands for no category and is followed by one choice for each of the seven
    // categories.
    EXPECT_EQ(ActivityFeedModel::categoryChoices(),
              (QStringList{"Everything", "Transfers", "Files", "Git", "Subversion", "Editor", "Library", "Queries"}));
    EXPECT_TRUE(model.includeAgentsEnabled());

    model.setCategory(ActivityCategory::query);
    // The audit row disappears although includeAgents is still on, because an audit entry has no
    // category that could match the chosen one.
    EXPECT_EQ(ids(model.rows()), QStringList{"query"});
    EXPECT_FALSE(model.includeAgentsEnabled());
    EXPECT_TRUE(model.includeAgents()) << "the switch keeps its value";

    // An unknown stored category is listed under Files with the folder symbol.
    model.setCategory(ActivityCategory::file);
    const auto files = model.rows();
    ASSERT_EQ(ids(files), QStringList{"odd"});
    EXPECT_EQ(files.first().icon, QStringLiteral("folder"));

    // The switch is changed while a category is still chosen, which is when it is disabled. The
    // value must hold all the same and take effect once the category is cleared, so "audit" is
    // missing from the next list.
    model.setIncludeAgents(false);
    model.setCategory(std::nullopt);
    EXPECT_EQ(ids(model.rows()), (QStringList{"git", "odd", "query"}));
    model.setIncludeAgents(true);
    EXPECT_EQ(ids(model.rows()), (QStringList{"audit", "git", "odd", "query"}));

    // No row added here failed, so this filter empties the list, and the message names the filter
    // instead of claiming that nothing has happened yet.
    model.setFailuresOnly(true);
    EXPECT_TRUE(model.rows().isEmpty());
    EXPECT_EQ(model.emptyMessage(), QStringLiteral("No failures."));
}

TEST_F(ActivityModel, SearchKeepsRowsWhereEveryWordIsFoundSomewhere) {
    // The two "Deleted" rows differ only in time, detail and connection, so a search has to
    // combine several fields of one row to tell them apart.
    addEvent(context, {.minute = 1,
                       .action = QStringLiteral("Deleted"),
                       .detail = QStringLiteral("/srv/www"),
                       .connection = QStringLiteral("Prod")});
    addEvent(context, {.minute = 2,
                       .action = QStringLiteral("Deleted"),
                       .detail = QStringLiteral("/tmp"),
                       .connection = QStringLiteral("Staging")});
    addEvent(context, {.minute = 3, .action = QStringLiteral("Agent report"), .connection = QStringLiteral("Prod")});
    addEvent(context, {.minute = 4,
                       .action = QStringLiteral("Ran"),
                       .category = QStringLiteral("query"),
                       .count = 3,
                       .succeeded = false,
                       .failure = QStringLiteral("syntax error")});
    addAudit(context, {.minute = 5, .command = QStringLiteral("fs.list"), .caller = QStringLiteral("cli")});
    addAudit(context, {.minute = 6,
                       .command = QStringLiteral("query"),
                       .source = AgentSource::mcp,
                       .caller = QStringLiteral("Assistant")});
    ASSERT_FALSE(context->save());
    ActivityFeedModel model(context);

    struct Case {
        const char* search;
        QStringList actions;
    };
    // Expected lists are newest first: "agent" gives fs.list (minute 5) before Agent report
    // (minute 3). The MCP entry is not found by "agent" because its label is the caller's name,
    // Assistant. In "syntax 3 rows" the first word comes from the failure reason and the other two
    // from the trailing text of a query with a count of 3.
    const Case cases[] = {
        {"deleted prod", {"Deleted"}},           // two fields of one row
        {"PROD   www", {"Deleted"}},             // letter case, several blanks
        {"agent", {"fs.list", "Agent report"}},  // the label counts for audit rows only
        {"syntax 3 rows", {"Ran"}},              // failure text and trailing text
        {"assistant", {"query"}},                // an MCP caller's label
        {"delétéd", {}},                         // accents count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        // The search texts are plain char literals, so the accented one has to be decoded as UTF-8
        // to reach the model intact.
        model.setSearchText(QString::fromUtf8(c.search));
        EXPECT_EQ(ids(model.rows()), c.actions);
    }

    model.setSearchText(QStringLiteral(" \t\n "));
    // Four events and two audit entries: a search of white space alone has no words and filters
    // nothing.
    EXPECT_EQ(model.rows().size(), 6);

    // The message quotes the search text trimmed, without the blanks and the line break typed
    // around it.
    model.setSearchText(QStringLiteral("  nothing\n"));
    EXPECT_TRUE(model.rows().isEmpty());
    EXPECT_EQ(model.emptyMessage(),
              QStringLiteral("No activity matches “nothing”. Search covers the most recent 1,000 entries."));
    model.setFailuresOnly(true);
    model.setSearchText(QStringLiteral("   "));
    // With a blank search only the failure filter is left, and the query that ended in a syntax
    // error is the one failed row of the six.
    EXPECT_EQ(ids(model.rows()), QStringList{"Ran"});
}

TEST_F(ActivityModel, EmptyMessagesWithoutASearchTerm) {
    ActivityFeedModel model(context);
    // A blank search counts as no search, so the message is the one for an empty feed and not "No
    // activity matches".
    model.setSearchText(QStringLiteral("   "));
    EXPECT_EQ(model.emptyMessage(), QStringLiteral("Nothing yet. Actions the app performs will appear here."));
    model.setFailuresOnly(true);
    // The feed is still empty, but an active failure filter decides the text before the general
    // message does.
    EXPECT_EQ(model.emptyMessage(), QStringLiteral("No failures."));
    EXPECT_FALSE(model.canClear());
}

TEST(ActivityRowText, TrailingTexts) {
    struct Case {
        qint64 count;
        qint64 bytes;
        ActivityCategory category;
        QString expected;
    };
    // A query's count is always spelled out from 1 up, with singular and plural, while for other
    // categories a count of 1 is left out as it adds nothing. Zero counts and zero bytes are
    // omitted, and " · " appears only when both parts are present.
    const Case cases[] = {
        {1, 0, ActivityCategory::query, QStringLiteral("1 row")},
        {3, 0, ActivityCategory::query, QStringLiteral("3 rows")},
        {0, 0, ActivityCategory::query, QString()},
        {1, 0, ActivityCategory::file, QString()},
        {2, 2048, ActivityCategory::file, QStringLiteral("2 items · ") + formatByteCount(2048)},
        {0, 5'000'000, ActivityCategory::transfer, formatByteCount(5'000'000)},
        {1, 10, ActivityCategory::transfer, formatByteCount(10)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ActivityRow::trailingText(c.count, c.bytes, c.category), c.expected) << c.count << " " << c.bytes;
}

TEST_F(ActivityModel, OnlyTheNewest1000EventsAreListedAndSearched) {
    for (int n = 0; n < 1500; ++n)
        addEvent(context, {.minute = n,
                           .action = QStringLiteral("event %1").arg(n),
                           .detail = n == 0 ? QStringLiteral("oldest-marker") : QString()});
    // Minute -5 makes the audit entry older than all 1500 events, so it shows whether the limit on
    // events also cuts audit rows.
    addAudit(context, {.minute = -5, .command = QStringLiteral("old audit")});
    ASSERT_FALSE(context->save());
    ActivityFeedModel model(context);
    const auto rows = model.rows();
    // 1000 events plus the one audit entry, which does not count towards the events' limit. The
    // events run from 1499 down, so index 999 holds event 1499 - 999 = 500.
    EXPECT_EQ(rows.size(), 1001);
    EXPECT_EQ(rows.first().action, QStringLiteral("event 1499"));
    EXPECT_EQ(rows[999].action, QStringLiteral("event 500"));
    EXPECT_EQ(rows.last().action, QStringLiteral("old audit"));
    model.setSearchText(QStringLiteral("oldest-marker"));
    // The marker is in event 0, far beyond the newest 1000, so the search does not reach it
    // although it is still stored.
    EXPECT_TRUE(model.rows().isEmpty());

    // Clearing deletes every event, those not listed too, and leaves the audit log.
    EXPECT_TRUE(model.canClear());
    EXPECT_FALSE(model.clearFeed().has_value());
    EXPECT_EQ(context->count<ActivityEvent>(), 0);
    EXPECT_EQ(context->count<AgentAuditEntry>(), 1);
    model.setSearchText(QString());
    EXPECT_EQ(ids(model.rows()), QStringList{"old audit"});
    // The remaining audit entry does not make the feed clearable, since clearing would not touch
    // it.
    EXPECT_FALSE(model.canClear());
}

TEST(ActivityModelClear, AFailedSaveIsRolledBackAndReported) {
    const QString path = storePath();
    auto container = open(path, 200);
    ModelContext* context = container->mainContext();
    addEvent(context, {.minute = 1, .action = QStringLiteral("kept")});
    ASSERT_FALSE(context->save());
    ActivityFeedModel model(context);
    {
        // A second connection holds the write lock, so the save inside clearFeed() fails while
        // this context can still read.
        orveltest::LockingCli cli(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held);
        const auto error = model.clearFeed();
        ASSERT_TRUE(error.has_value());
        EXPECT_FALSE(error->isEmpty());
        // Without the rollback the deletions would stay pending and be carried out by the next
        // unrelated save.
        EXPECT_FALSE(context->hasChanges());
        EXPECT_EQ(ids(model.rows()), QStringList{"kept"});
    }
    // The lock ended with the block above, so the same call now succeeds, which shows the failed
    // attempt left nothing behind that gets in its way.
    EXPECT_FALSE(model.clearFeed().has_value());
    EXPECT_TRUE(model.rows().isEmpty());
    ActivityEvent::setSharedContainer(nullptr);
    // Without a shared container nothing happens.
    addEvent(context, {.minute = 2, .action = QStringLiteral("later")});
    ASSERT_FALSE(context->save());
    // An empty result means that no error occurred, not that rows were deleted: the event added
    // above is still there.
    EXPECT_FALSE(model.clearFeed().has_value());
    EXPECT_EQ(context->count<ActivityEvent>(), 1);
}

}  // namespace activity_feed_model_test

// The grants table with an injected clock and a real suite file: ends, one-time use (also from
// many threads), secret holders, write checks, saved rows across a second table on the same file,
// damaged rows, and the end text.

#include "automation/approvals/GrantTable.h"
#include "common/prefs/DefaultsSuite.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QVariantMap>

#include <atomic>
#include <thread>
#include <vector>

namespace grant_table_test {

namespace {

using Scope = TemporaryGrants::Scope;

// The start of the tests' clock. Fixed and in UTC, so that sums such as "one hour later" do not
// depend on when or where the tests run.
const QDateTime ten(QDate(2026, 12, 18), QTime(10, 0), QTimeZone::utc());

// Gives each test its own suite file and a table whose clock is m_now. Saving runs apart from the
// calls that change grants, so code that looks at the file has to wait for the saves first.
class GrantTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("suite.json"));
        m_suite = std::make_unique<DefaultsSuite>(m_file);
        // The clock reads m_now on each call. Assigning a new time therefore moves tables that
        // already exist, without building them again.
        m_table = std::make_unique<GrantTable>(*m_suite, [this] { return m_now; });
    }
    // A fresh table on a fresh view of the same file, as the next launch sees it.
    std::unique_ptr<GrantTable> relaunch() {
        // Without the wait the new suite could read the file before the last rows have reached it.
        m_table->waitForSaves();
        // Held by the fixture because the returned table is built on it. A second call would
        // destroy the suite under the first relaunched table, so only one such table can be in use
        // at a time.
        m_suite2 = std::make_unique<DefaultsSuite>(m_file);
        return std::make_unique<GrantTable>(*m_suite2, [this] { return m_now; });
    }
    // Reads through a new suite, so the rows come from the file and not from what m_suite holds in
    // memory. With no saved key the list is empty.
    QVariantList savedRows() {
        m_table->waitForSaves();
        return DefaultsSuite(m_file).object(GrantTable::savedKey).toList();
    }

    QTemporaryDir m_dir;
    QString m_file;
    QDateTime m_now = ten;
    std::unique_ptr<DefaultsSuite> m_suite;
    std::unique_ptr<DefaultsSuite> m_suite2;
    // Declared last and so destroyed first, while the suites and the clock value it was built on
    // still exist.
    std::unique_ptr<GrantTable> m_table;
};

TEST_F(GrantTableTest, EndsSpansAndOneTimeUse) {
    const Scope exec = Scope::exec(QUuid::createUuid());
    m_table->grant(exec, GrantSpan::oneHour, QStringLiteral("run"));
    // The end itself is outside the span: a one-hour grant is live at 3599 seconds and over at
    // 3600.
    EXPECT_TRUE(m_table->lookup(exec, ten.addSecs(3599)));
    EXPECT_FALSE(m_table->lookup(exec, ten.addSecs(3600)));
    // Ten seconds in, the grant would still be live had it been kept, so this shows that a lookup
    // changes the table.
    EXPECT_FALSE(m_table->lookup(exec, ten.addSecs(10)));  // removed by the lookup that found it ended

    const Scope path = Scope::path(QStringLiteral("/srv/data"));
    m_table->grant(path, GrantSpan::once, QStringLiteral("p"));
    // A second grant for the same scope takes the place of the first: one entry, no longer
    // one-time. Having become a day grant, it is also the one row saved.
    m_table->grant(path, GrantSpan::oneDay, QStringLiteral("p"));
    const auto live = m_table->active(ten);
    ASSERT_EQ(live.size(), 1);
    EXPECT_FALSE(live.first().grant.once);
    EXPECT_EQ(savedRows().size(), 1);

    const QUuid connection = QUuid::createUuid();
    const Scope write = Scope::write(connection);
    m_table->grant(write, GrantSpan::once, QStringLiteral("w"));
    // Looking up and asking allowsWrite leave a one-time grant in place; use() is what takes it
    // away, so the second use fails.
    EXPECT_TRUE(m_table->lookup(write, ten));
    EXPECT_TRUE(m_table->allowsWrite(connection, ConnectionAccessMode::agentsReadOnly, ten));
    EXPECT_TRUE(m_table->use(write, {}, ten));
    EXPECT_FALSE(m_table->use(write, {}, ten));
}

TEST_F(GrantTableTest, AllowsWrite) {
    const QUuid granted = QUuid::createUuid();
    const QUuid plain = QUuid::createUuid();
    // The grant makes a difference in just one mode. readWrite allows the plain connection without
    // it, readOnly refuses even the granted one, and agentsReadOnly goes by the grant.
    m_table->grant(Scope::write(granted), GrantSpan::oneHour, QStringLiteral("w"));
    struct Case {
        QUuid connection;
        ConnectionAccessMode mode;
        bool allowed;
    };
    const Case cases[] = {
        {plain, ConnectionAccessMode::readWrite, true},
        {granted, ConnectionAccessMode::readOnly, false},
        {granted, ConnectionAccessMode::agentsReadOnly, true},
        {plain, ConnectionAccessMode::agentsReadOnly, false},
    };
    for (const Case& c : cases) EXPECT_EQ(m_table->allowsWrite(c.connection, c.mode, ten), c.allowed) << int(c.mode);
    // The same call that was allowed at the start is refused at 3600 seconds, so the end of the
    // grant counts here too.
    EXPECT_FALSE(m_table->allowsWrite(granted, ConnectionAccessMode::agentsReadOnly, ten.addSecs(3600)));
}

TEST_F(GrantTableTest, OneTimeSecretGoesOnceAndOnlyToItsHolder) {
    const Scope secret = Scope::secret(QUuid::createUuid());
    // The last argument names the holder, the one caller that may use the secret.
    m_table->grant(secret, GrantSpan::once, QStringLiteral("s"), QStringLiteral("socket:agent-a"));
    // A use by another holder must fail without spending the grant; the lookup that follows finds
    // it still there.
    EXPECT_FALSE(m_table->use(secret, QStringLiteral("mcp:agent-b"), ten));
    EXPECT_TRUE(m_table->lookup(secret, ten));  // checks ignore the holder

    // Atomic because the threads raise it at the same time. Finding the grant and removing it must
    // be one step in the table, or two of the sixteen could both succeed.
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&] {
            if (m_table->use(secret, QStringLiteral("socket:agent-a"), ten)) ++granted;
        });
    // The count is final only after the threads have ended.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(granted.load(), 1);
}

TEST_F(GrantTableTest, SavedRowsComeBackAfterRestart) {
    const QUuid day = QUuid::createUuid();
    const QUuid week = QUuid::createUuid();
    m_table->grant(Scope::exec(day), GrantSpan::oneDay, QStringLiteral("day"));
    m_table->grant(Scope::secret(week), GrantSpan::oneWeek, QStringLiteral("week"), QStringLiteral("socket:agent-a"));
    // Four spans that leave no row in the file. Each gets its own scope, named after the span's
    // number, so that none replaces another.
    for (const GrantSpan span : {GrantSpan::once, GrantSpan::oneHour, GrantSpan::untilQuit, GrantSpan::always})
        m_table->grant(Scope::library(QString::number(int(span))), span, QStringLiteral("x"));
    const QVariantList rows = savedRows();
    ASSERT_EQ(rows.size(), 2);
    QStringList values;
    for (const QVariant& row : rows) values << row.toMap().value(QStringLiteral("value")).toString();
    // UUIDs are stored in upper case and without braces.
    EXPECT_TRUE(values.contains(day.toString(QUuid::WithoutBraces).toUpper()));

    // Two days on, the day grant has ended and the week grant has five days left. The clock is
    // moved before the relaunch so the new table starts at the later time.
    m_now = ten.addSecs(2 * 86400);
    auto next = relaunch();
    const auto live = next->active(m_now);
    ASSERT_EQ(live.size(), 1);
    EXPECT_EQ(live.first().scope, Scope::secret(week));
    EXPECT_EQ(live.first().grant.label, QStringLiteral("week"));
    EXPECT_TRUE(live.first().grant.persists);
    EXPECT_EQ(live.first().grant.holder, QStringLiteral("socket:agent-a"));
    // Ending the last saved grant removes the key.
    TemporaryGrants::registerTable(std::shared_ptr<GrantTable>(next.release()));
    // Goes through the registered table, which is why the relaunched one was handed over first;
    // release() leaves next empty, so it has a single owner.
    TemporaryGrants::end(Scope::secret(week));
    TemporaryGrants::registerTable(nullptr);  // the table is destroyed only after its saves ran
    // With no rows left the key itself has to be gone, not stored as an empty list.
    EXPECT_FALSE(DefaultsSuite(m_file).hasStoredValue(GrantTable::savedKey));
}

TEST_F(GrantTableTest, DamagedRows) {
    // Rows hold the end as seconds since the epoch, hence milliseconds divided by 1000. It is one
    // hour ahead of the clock, so no row is dropped merely for having ended.
    const double until = double(ten.addSecs(3600).toMSecsSinceEpoch()) / 1000.0;
    const QString good = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Makes a row without a holder. That is enough for an exec or path row but not for a secret
    // one.
    auto row = [&](const QVariant& kind, const QVariant& value) {
        return QVariantMap{{QStringLiteral("kind"), kind},
                           {QStringLiteral("value"), value},
                           {QStringLiteral("until"), until},
                           {QStringLiteral("label"), QStringLiteral("l")}};
    };
    struct Case {
        const char* name;
        QVariant saved;
        qsizetype restored;
    };
    // Two degrees of damage: an object with a bad field is skipped and its neighbours survive
    // (three rows, two restored), while one entry that is not an object voids the whole list, good
    // row included.
    const Case cases[] = {
        {"bad uuid among good rows",
         QVariantList{row(QStringLiteral("exec"), QStringLiteral("not-a-uuid")), row(QStringLiteral("exec"), good),
                      row(QStringLiteral("path"), QStringLiteral("/srv"))},
         2},
        {"unknown kind and missing label",
         QVariantList{row(QStringLiteral("root"), good), QVariantMap{{QStringLiteral("kind"), QStringLiteral("write")},
                                                                     {QStringLiteral("value"), good},
                                                                     {QStringLiteral("until"), until}}},
         0},
        {"one non-object", QVariantList{row(QStringLiteral("exec"), good), QStringLiteral("junk")}, 0},
        // Nobody can be shown to be the agent a secret was approved for.
        {"secret without holder", QVariantList{row(QStringLiteral("secret"), good)}, 0},
        {"not an array", QStringLiteral("junk"), 0},
    };
    for (const Case& c : cases) {
        // Written through a temporary suite that is gone before the next one opens, so each case
        // starts from the file and not from the case before.
        DefaultsSuite(m_file).setObject(GrantTable::savedKey, c.saved);
        DefaultsSuite suite(m_file);
        GrantTable table(suite, [this] { return m_now; });
        EXPECT_EQ(table.active(ten).size(), c.restored) << c.name;
    }
}

TEST_F(GrantTableTest, ActiveOrdersByEnd) {
    // Granted in an order unlike the expected one, which runs by end: hour, day, week. A grant
    // lasting until quit has the furthest end and comes last.
    m_table->grant(Scope::library(QStringLiteral("quit")), GrantSpan::untilQuit, QStringLiteral("q"));
    m_table->grant(Scope::library(QStringLiteral("week")), GrantSpan::oneWeek, QStringLiteral("w"));
    m_table->grant(Scope::library(QStringLiteral("hour")), GrantSpan::oneHour, QStringLiteral("h"));
    m_table->grant(Scope::path(QStringLiteral("/a")), GrantSpan::oneDay, QStringLiteral("a"));
    QStringList order;
    for (const auto& entry : m_table->active(ten)) order << entry.scope.text;
    EXPECT_EQ(order, (QStringList{QStringLiteral("hour"), QStringLiteral("/a"), QStringLiteral("week"),
                                  QStringLiteral("quit")}));
    // Lists path scopes only, as plain paths; the library grants are left out.
    EXPECT_EQ(m_table->activePathGrants(ten), QStringList{QStringLiteral("/a")});
    // The day and week grants. The hour and until-quit ones are live but are not saved.
    EXPECT_EQ(savedRows().size(), 2);
    // Sweeping the ended day grant rewrites the rows without it.
    EXPECT_TRUE(m_table->activePathGrants(ten.addSecs(86400)).isEmpty());
    // At exactly one day the path grant has ended, and the call that found this also saved the
    // change, leaving the week row alone.
    const QVariantList rows = savedRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().toMap().value(QStringLiteral("value")).toString(), QStringLiteral("week"));
}

// The next launch is another process on the same suite file: only the day and week grants still
// ahead come back, a secret one with its holder.
TEST_F(GrantTableTest, ASecondProcessGetsTheDayAndWeekGrantsBack) {
    const QUuid secret = QUuid::createUuid();
    m_table->grant(Scope::exec(QUuid::createUuid()), GrantSpan::oneDay, QStringLiteral("day"));
    m_table->grant(Scope::path(QStringLiteral("/srv/week")), GrantSpan::oneWeek, QStringLiteral("week"));
    m_table->grant(Scope::secret(secret), GrantSpan::oneWeek, QStringLiteral("secret"),
                   QStringLiteral("socket:agent-a"));
    m_table->grant(Scope::library(QStringLiteral("hour")), GrantSpan::oneHour, QStringLiteral("hour"));
    m_table->grant(Scope::library(QStringLiteral("quit")), GrantSpan::untilQuit, QStringLiteral("quit"));
    m_table->grant(Scope::library(QStringLiteral("once")), GrantSpan::once, QStringLiteral("once"));
    m_table->grant(Scope::exec(QUuid::createUuid()), GrantSpan::oneDay, QStringLiteral("ended"));
    // Three hours later, so "later" ends three hours after "day" and "ended" do. The child's clock
    // stands one minute past those two, with "later" still live.
    m_now = ten.addSecs(3 * 3600);
    m_table->grant(Scope::exec(QUuid::createUuid()), GrantSpan::oneDay, QStringLiteral("later"));
    // The child sees nothing but the file, so the saves have to be finished before it starts.
    m_table->waitForSaves();

    const QString out = m_dir.filePath(QStringLiteral("child.txt"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVEL_GRANTS_CHILD_SUITE"), m_file);
    env.insert(QStringLiteral("ORVEL_GRANTS_CHILD_OUT"), out);
    // One day and 60 seconds after the start, passed as whole seconds since the epoch.
    env.insert(QStringLiteral("ORVEL_GRANTS_CHILD_NOW"), QString::number(ten.addSecs(86400 + 60).toSecsSinceEpoch()));
    env.insert(QStringLiteral("ORVEL_GRANTS_CHILD_SECRET"), secret.toString());
    child.setProcessEnvironment(env);
    // Lets the child's own test output appear with this one, so a failure there can be read. The
    // result itself travels through the output file.
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // Starts this same test program again, with a filter that picks just the child test.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=GrantRestartChild.ReportsWhatCameBack")});
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    // A failed check in the child gives a nonzero code. A skipped child would still exit with 0,
    // but it writes no report, so opening the file below would fail.
    ASSERT_EQ(child.exitCode(), 0);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The first three lines are label and one-time flag, in order of end. The last shows that the
    // secret came back tied to its holder.
    EXPECT_EQ(QString::fromUtf8(f.readAll()).toStdString(),
              "later false\nweek false\nsecret false\nholder B false, holder A true\n");
}

// Runs only as the child of the test above.
TEST(GrantRestartChild, ReportsWhatCameBack) {
    // The variable is set by the parent test alone; in a normal run it is empty and the test skips
    // itself.
    const QString file = qEnvironmentVariable("ORVEL_GRANTS_CHILD_SUITE");
    if (file.isEmpty()) GTEST_SKIP() << "runs as the second process of the restart test";
    const QDateTime now =
        QDateTime::fromSecsSinceEpoch(qEnvironmentVariable("ORVEL_GRANTS_CHILD_NOW").toLongLong(), QTimeZone::utc());
    DefaultsSuite suite(file);
    // The clock stands still at the time the parent chose, so the result does not depend on how
    // long the child takes to start.
    GrantTable table(suite, [now] { return now; });
    QString report;
    for (const auto& entry : table.active(now))
        report += entry.grant.label + (entry.grant.once ? QStringLiteral(" true\n") : QStringLiteral(" false\n"));
    const Scope secret = Scope::secret(QUuid::fromString(qEnvironmentVariable("ORVEL_GRANTS_CHILD_SECRET")));
    // The wrong holder goes first on purpose: if a refused use spent the grant, the right holder's
    // use after it would fail too.
    const bool other = table.use(secret, QStringLiteral("mcp:agent-b"), now);
    const bool holder = table.use(secret, QStringLiteral("socket:agent-a"), now);
    report += QStringLiteral("holder B %1, holder A %2\n")
                  .arg(other ? QStringLiteral("true") : QStringLiteral("false"),
                       holder ? QStringLiteral("true") : QStringLiteral("false"));
    // The use above may have changed the saved rows, so the table gets to finish before the
    // process ends.
    table.waitForSaves();
    QFile out(qEnvironmentVariable("ORVEL_GRANTS_CHILD_OUT"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(report.toUtf8());
}

TEST(GrantEndText, InUSEnglish) {
    // Keeps the current default locale. The default belongs to the whole process, so it is put
    // back as soon as both texts are made.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime now(QDate(2026, 12, 18), QTime(9, 0));
    // An end on the same date as now gives the time alone; the one below, on another date, adds
    // weekday, month and day.
    const QString today = TemporaryGrants::untilText(QDateTime(QDate(2026, 12, 18), QTime(17, 30)), now);
    const QString other = TemporaryGrants::untilText(QDateTime(QDate(2026, 12, 15), QTime(15, 45)), now);
    QLocale::setDefault(before);
    // Newer locale data puts a narrow no-break space before PM.
    const auto plain = [](QString text) { return text.replace(QChar(0x202F), QLatin1Char(' ')); };
    EXPECT_EQ(plain(today), QStringLiteral("until 5:30 PM"));
    EXPECT_EQ(plain(other), QStringLiteral("until Tue, Dec 15 at 3:45 PM"));
}

TEST(GrantEndText, NamesTheDayWithAComma) {
    const QDateTime now(QDate(2026, 12, 18), QTime(9, 0));
    // The far-off end is a marker for "until quit" and is worded that way instead of being shown
    // as a date.
    EXPECT_EQ(TemporaryGrants::untilText(TemporaryGrants::distantFuture(), now), QStringLiteral("until Orvel quits"));
    // A year and two days before now, yet the expected text has no year: just weekday, month, day
    // and time.
    const QString other = TemporaryGrants::untilText(QDateTime(QDate(2025, 12, 16), QTime(15, 45)), now);
    // The names and the time format are taken from the system locale, so the check holds on
    // machines in other languages. Day 2 is Tuesday, as Qt counts from Monday as 1.
    const QLocale locale = QLocale::system();
    EXPECT_EQ(other, QStringLiteral("until ") + locale.dayName(2, QLocale::ShortFormat) + QStringLiteral(", ") +
                         locale.monthName(12, QLocale::ShortFormat) + QStringLiteral(" 16 at ") +
                         locale.toString(QTime(15, 45), QLocale::ShortFormat));
}

}  // namespace

}  // namespace grant_table_test

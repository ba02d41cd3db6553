// The grants table with an injected clock and a real suite file: ends, one-time use (also from
// many threads), secret holders, write checks, saved rows across a second table on the same file,
// damaged rows, and the end text.

#include "automation/GrantTable.h"
#include "common/DefaultsSuite.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimeZone>
#include <QVariantMap>

#include <atomic>
#include <thread>
#include <vector>

namespace grant_table_test {

namespace {

using Scope = TemporaryGrants::Scope;

const QDateTime ten(QDate(2026, 12, 18), QTime(10, 0), QTimeZone::utc());

class GrantTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("suite.json"));
        m_suite = std::make_unique<DefaultsSuite>(m_file);
        m_table = std::make_unique<GrantTable>(*m_suite, [this] { return m_now; });
    }
    // A fresh table on a fresh view of the same file, as the next launch sees it.
    std::unique_ptr<GrantTable> relaunch() {
        m_table->waitForSaves();
        m_suite2 = std::make_unique<DefaultsSuite>(m_file);
        return std::make_unique<GrantTable>(*m_suite2, [this] { return m_now; });
    }
    QVariantList savedRows() {
        m_table->waitForSaves();
        return DefaultsSuite(m_file).object(GrantTable::savedKey).toList();
    }

    QTemporaryDir m_dir;
    QString m_file;
    QDateTime m_now = ten;
    std::unique_ptr<DefaultsSuite> m_suite;
    std::unique_ptr<DefaultsSuite> m_suite2;
    std::unique_ptr<GrantTable> m_table;
};

TEST_F(GrantTableTest, EndsSpansAndOneTimeUse) {
    const Scope exec = Scope::exec(QUuid::createUuid());
    m_table->grant(exec, GrantSpan::oneHour, QStringLiteral("run"));
    EXPECT_TRUE(m_table->lookup(exec, ten.addSecs(3599)));
    EXPECT_FALSE(m_table->lookup(exec, ten.addSecs(3600)));
    EXPECT_FALSE(m_table->lookup(exec, ten.addSecs(10)));  // removed by the lookup that found it ended

    const Scope path = Scope::path(QStringLiteral("/srv/data"));
    m_table->grant(path, GrantSpan::once, QStringLiteral("p"));
    m_table->grant(path, GrantSpan::oneDay, QStringLiteral("p"));
    const auto live = m_table->active(ten);
    ASSERT_EQ(live.size(), 1);
    EXPECT_FALSE(live.first().grant.once);
    EXPECT_EQ(savedRows().size(), 1);

    const QUuid connection = QUuid::createUuid();
    const Scope write = Scope::write(connection);
    m_table->grant(write, GrantSpan::once, QStringLiteral("w"));
    EXPECT_TRUE(m_table->lookup(write, ten));
    EXPECT_TRUE(m_table->allowsWrite(connection, ConnectionAccessMode::agentsReadOnly, ten));
    EXPECT_TRUE(m_table->use(write, {}, ten));
    EXPECT_FALSE(m_table->use(write, {}, ten));
}

TEST_F(GrantTableTest, AllowsWrite) {
    const QUuid granted = QUuid::createUuid();
    const QUuid plain = QUuid::createUuid();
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
    EXPECT_FALSE(m_table->allowsWrite(granted, ConnectionAccessMode::agentsReadOnly, ten.addSecs(3600)));
}

TEST_F(GrantTableTest, OneTimeSecretGoesOnceAndOnlyToItsHolder) {
    const Scope secret = Scope::secret(QUuid::createUuid());
    m_table->grant(secret, GrantSpan::once, QStringLiteral("s"), QStringLiteral("socket:agent-a"));
    EXPECT_FALSE(m_table->use(secret, QStringLiteral("mcp:agent-b"), ten));
    EXPECT_TRUE(m_table->lookup(secret, ten));  // checks ignore the holder

    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&] {
            if (m_table->use(secret, QStringLiteral("socket:agent-a"), ten)) ++granted;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(granted.load(), 1);
}

TEST_F(GrantTableTest, SavedRowsComeBackAfterRestart) {
    const QUuid day = QUuid::createUuid();
    const QUuid week = QUuid::createUuid();
    m_table->grant(Scope::exec(day), GrantSpan::oneDay, QStringLiteral("day"));
    m_table->grant(Scope::secret(week), GrantSpan::oneWeek, QStringLiteral("week"));
    for (const GrantSpan span : {GrantSpan::once, GrantSpan::oneHour, GrantSpan::untilQuit, GrantSpan::always})
        m_table->grant(Scope::library(QString::number(int(span))), span, QStringLiteral("x"));
    const QVariantList rows = savedRows();
    ASSERT_EQ(rows.size(), 2);
    QStringList values;
    for (const QVariant& row : rows) values << row.toMap().value(QStringLiteral("value")).toString();
    EXPECT_TRUE(values.contains(day.toString(QUuid::WithoutBraces).toUpper()));

    m_now = ten.addSecs(2 * 86400);
    auto next = relaunch();
    const auto live = next->active(m_now);
    ASSERT_EQ(live.size(), 1);
    EXPECT_EQ(live.first().scope, Scope::secret(week));
    EXPECT_EQ(live.first().grant.label, QStringLiteral("week"));
    EXPECT_TRUE(live.first().grant.persists);
    // Ending the last saved grant removes the key.
    TemporaryGrants::registerTable(std::shared_ptr<GrantTable>(next.release()));
    TemporaryGrants::end(Scope::secret(week));
    TemporaryGrants::registerTable(nullptr);  // the table is destroyed only after its saves ran
    EXPECT_FALSE(DefaultsSuite(m_file).hasStoredValue(GrantTable::savedKey));
}

TEST_F(GrantTableTest, DamagedRows) {
    const double until = double(ten.addSecs(3600).toMSecsSinceEpoch()) / 1000.0;
    const QString good = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    auto row = [&](const QVariant& kind, const QVariant& value) {
        return QVariantMap{{QStringLiteral("kind"), kind}, {QStringLiteral("value"), value},
                           {QStringLiteral("until"), until}, {QStringLiteral("label"), QStringLiteral("l")}};
    };
    struct Case {
        const char* name;
        QVariant saved;
        qsizetype restored;
    };
    const Case cases[] = {
        {"bad uuid among good rows",
         QVariantList{row(QStringLiteral("exec"), QStringLiteral("not-a-uuid")), row(QStringLiteral("exec"), good),
                      row(QStringLiteral("path"), QStringLiteral("/srv"))},
         2},
        {"unknown kind and missing label",
         QVariantList{row(QStringLiteral("root"), good),
                      QVariantMap{{QStringLiteral("kind"), QStringLiteral("write")}, {QStringLiteral("value"), good},
                                  {QStringLiteral("until"), until}}},
         0},
        {"one non-object", QVariantList{row(QStringLiteral("exec"), good), QStringLiteral("junk")}, 0},
        {"not an array", QStringLiteral("junk"), 0},
    };
    for (const Case& c : cases) {
        DefaultsSuite(m_file).setObject(GrantTable::savedKey, c.saved);
        DefaultsSuite suite(m_file);
        GrantTable table(suite, [this] { return m_now; });
        EXPECT_EQ(table.active(ten).size(), c.restored) << c.name;
    }
}

TEST_F(GrantTableTest, ActiveOrdersByEnd) {
    m_table->grant(Scope::library(QStringLiteral("quit")), GrantSpan::untilQuit, QStringLiteral("q"));
    m_table->grant(Scope::library(QStringLiteral("week")), GrantSpan::oneWeek, QStringLiteral("w"));
    m_table->grant(Scope::library(QStringLiteral("hour")), GrantSpan::oneHour, QStringLiteral("h"));
    m_table->grant(Scope::path(QStringLiteral("/a")), GrantSpan::oneDay, QStringLiteral("a"));
    QStringList order;
    for (const auto& entry : m_table->active(ten)) order << entry.scope.text;
    EXPECT_EQ(order, (QStringList{QStringLiteral("hour"), QStringLiteral("/a"), QStringLiteral("week"), QStringLiteral("quit")}));
    EXPECT_EQ(m_table->activePathGrants(ten), QStringList{QStringLiteral("/a")});
    EXPECT_EQ(savedRows().size(), 2);
    // Sweeping the ended day grant rewrites the rows without it.
    EXPECT_TRUE(m_table->activePathGrants(ten.addSecs(86400)).isEmpty());
    const QVariantList rows = savedRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().toMap().value(QStringLiteral("value")).toString(), QStringLiteral("week"));
}

TEST(GrantEndText, NamesTheDayWithAComma) {
    const QDateTime now(QDate(2026, 12, 18), QTime(9, 0));
    EXPECT_EQ(TemporaryGrants::untilText(TemporaryGrants::distantFuture(), now), QStringLiteral("until Orvel quits"));
    const QString other = TemporaryGrants::untilText(QDateTime(QDate(2025, 12, 16), QTime(15, 45)), now);
    const QLocale locale = QLocale::system();
    EXPECT_EQ(other, QStringLiteral("until ") + locale.dayName(2, QLocale::ShortFormat) + QStringLiteral(", ") +
                         locale.monthName(12, QLocale::ShortFormat) + QStringLiteral(" 16 at ") +
                         locale.toString(QTime(15, 45), QLocale::ShortFormat));
}

}  // namespace

}  // namespace grant_table_test

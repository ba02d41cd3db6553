// Why a grant.exec request cannot be filed: kinds that run no commands, access modes that refuse
// automation (a damaged one included), the exec list and live exec grants.

#include "automation/exec/ExecGrantCheck.h"
#include "common/prefs/DefaultsSuite.h"
#include "library/records/AutomationExec.h"
#include "library/records/Connection.h"
#include "library/records/ExecGrants.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

namespace exec_grant_check_test {

namespace {

using TemporaryGrants::Scope;

// Runs execGrantProblem against state the test owns: a suite file in a temporary directory, a
// grant table registered in place of the shared one, and a fixed instant. Tests build connections
// with make(), add grants with put() and read the answer through problem(), where an empty string
// means the request may be filed.
class ExecGrantCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_suite = std::make_unique<DefaultsSuite>(m_dir.filePath(QStringLiteral("suite.json")));
        TemporaryGrants::registerTable(m_table);
    }
    void TearDown() override { TemporaryGrants::registerTable(nullptr); }

    std::unique_ptr<Connection> make(const QString& name, ConnectionKind kind, const QString& mode) {
        auto c = std::make_unique<Connection>(QUuid::createUuid(), name, QString(), kind, false, QString(), nullptr,
                                              nullptr);
        // The mode is stored as raw text so that a test can plant a value no access mode has, such
        // as "wideOpen".
        c->setAccessModeRaw(mode);
        return c;
    }
    void put(const Scope& scope, const QDateTime& until) {
        // The table is shared through TemporaryGrants, so a direct write holds its mutex.
        QMutexLocker locker(&TemporaryGrants::lock());
        m_table->put(scope, {until});
    }
    QString problem(const Connection& c) { return execGrantProblem(c, *m_suite, m_now); }

    QTemporaryDir m_dir;
    std::unique_ptr<DefaultsSuite> m_suite;
    std::shared_ptr<TemporaryGrants::MemoryTable> m_table = std::make_shared<TemporaryGrants::MemoryTable>();
    // Taken once, so the end of a grant and the moment of the check are measured from the same
    // instant.
    QDateTime m_now = QDateTime::currentDateTime();
};

const QString readOnlyTail = QStringLiteral(
    " has Access set to Read-only, which refuses every command from automation; only the person can change that, in "
    "the connection editor");

TEST_F(ExecGrantCheckTest, KindsAndAccessModes) {
    const auto sftp = make(QStringLiteral("files"), ConnectionKind::sftp, QStringLiteral("readWrite"));
    EXPECT_EQ(problem(*sftp), QString());

    const auto smb = make(QStringLiteral("share"), ConnectionKind::smb, QStringLiteral("readWrite"));
    EXPECT_EQ(problem(*smb),
              QStringLiteral("'share' is a SMB connection; commands run only on SSH and SFTP connections"));
    const auto unknown = make(QStringLiteral("db"), ConnectionKind::ssh, QStringLiteral("readWrite"));
    // A kind that cannot be read falls back to PostgreSQL, so the connection made as SSH is
    // refused under that name.
    unknown->setKindRaw(QStringLiteral("no-such-kind"));
    EXPECT_EQ(problem(*unknown),
              QStringLiteral("'db' is a PostgreSQL connection; commands run only on SSH and SFTP connections"));

    const auto agents = make(QStringLiteral("box"), ConnectionKind::ssh, QStringLiteral("agentsReadOnly"));
    EXPECT_EQ(problem(*agents),
              QStringLiteral("'box' is agents read-only, which refuses every command from automation; ask "
                             "for grant.write on it first"));
    // The write grant lifts the refusal for ten minutes; the answer is then empty because no exec
    // permission exists yet.
    put(Scope::write(agents->id()), m_now.addSecs(600));
    EXPECT_EQ(problem(*agents), QString());

    // Read-only stays refused with a live write grant; a mode naming none fails closed the same way.
    for (const QString& mode : {QStringLiteral("readOnly"), QStringLiteral("wideOpen")}) {
        // A new id on each pass keeps the first mode's grant from reaching the second.
        const auto c = make(QStringLiteral("ro"), ConnectionKind::ssh, mode);
        put(Scope::write(c->id()), m_now.addSecs(600));
        EXPECT_EQ(problem(*c), QStringLiteral("'ro'") + readOnlyTail) << mode.toStdString();
    }
}

TEST_F(ExecGrantCheckTest, ListAndGrants) {
    const auto listed = make(QStringLiteral("build-box"), ConnectionKind::ssh, QStringLiteral("readWrite"));
    ASSERT_TRUE(setAutomationExecAllowed(*m_suite, true, listed->id()));
    put(Scope::exec(listed->id()), m_now.addSecs(600));
    // The exec list wins over the live grant: the message names no end although the grant has one.
    EXPECT_EQ(problem(*listed), QStringLiteral("automation may already run commands on 'build-box'"));

    const auto granted = make(QStringLiteral("g"), ConnectionKind::ssh, QStringLiteral("readWrite"));
    {
        QMutexLocker locker(&TemporaryGrants::lock());
        // A one-time grant carries the distant future as its end, which the message words as the
        // program's quitting instead of a date.
        TemporaryGrants::Grant once{TemporaryGrants::distantFuture()};
        once.once = true;
        m_table->put(Scope::exec(granted->id()), once);
    }
    EXPECT_EQ(problem(*granted), QStringLiteral("automation may already run commands on 'g' until Orvel quits"));
    // Asking again gives the same answer, so the check does not use up the one-time grant.
    EXPECT_EQ(problem(*granted), QStringLiteral("automation may already run commands on 'g' until Orvel quits"));

    const auto ended = make(QStringLiteral("e"), ConnectionKind::ssh, QStringLiteral("readWrite"));
    // A grant ending exactly at the moment of the check counts as over: the end is exclusive.
    put(Scope::exec(ended->id()), m_now);
    EXPECT_EQ(problem(*ended), QString());
}

}  // namespace

}  // namespace exec_grant_check_test

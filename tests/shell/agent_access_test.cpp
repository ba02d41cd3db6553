// The "agent-access" file's level from the two endpoint switches and the helper, and its write.

#include "common/DefaultsSuite.h"
#include "shell/AgentAccessFile.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace agent_access_test {

// Checks how the access level follows from stored switches and the helper's execute permission,
// then how the level is written to disk. Both tests work in folders under the test home and leave
// their files there. Reading back gives "<missing>" for a file that cannot be opened, so an absent
// file is not mistaken for an empty one.
QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
}

TEST(AgentAccessFile, LevelFollowsTheSwitchesAndTheHelper) {
    const QString dir = QString::fromStdString(orveltest::testHome()) + "/agent-access";
    QDir().mkpath(dir);
    const QString tool = dir + "/orvel";
    QFile t(tool);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.close();
    // Either endpoint switch is enough to leave "never". "always" also needs the launch switch on
    // and an executable helper; if one of these fails, the level drops to "whileOpen".
    const struct {
        bool socket, mcp, launches, executable;
        const char* level;
    } cases[] = {
        {false, false, true, true, "never"},     {true, false, true, true, "always"},
        {false, true, true, true, "always"},     {true, false, false, true, "whileOpen"},
        {true, false, true, false, "whileOpen"},
    };
    for (const auto& c : cases) {
        // Every round reuses the same defaults file and helper, so all three switches and the
        // permissions are set again each time.
        DefaultsSuite suite(dir + "/defaults.json");
        ASSERT_TRUE(suite.setBool("cliSocketEnabled", c.socket));
        ASSERT_TRUE(suite.setBool("mcp.enabled", c.mcp));
        ASSERT_TRUE(suite.setBool("automation.helperLaunchesApp", c.launches));
        QFile::setPermissions(tool, c.executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                 : QFile::ReadOwner | QFile::WriteOwner);
        EXPECT_EQ(AgentAccessFile::currentLevel(suite, tool), QString::fromLatin1(c.level))
            << c.socket << c.mcp << c.launches << c.executable;
    }
    // The helper switch is on unless stored off.
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A separate file, because the loop has already stored the helper switch in the other one.
    DefaultsSuite fresh(dir + "/fresh.json");
    ASSERT_TRUE(fresh.setBool("cliSocketEnabled", true));
    EXPECT_EQ(AgentAccessFile::currentLevel(fresh, tool), QStringLiteral("always"));
}

TEST(AgentAccessFile, WriteReplacesAPlantedLinkInsteadOfFollowingIt) {
    const QString dir = QString::fromStdString(orveltest::testHome()) + "/agent-access-write/Orvel";
    const QString victim = QString::fromStdString(orveltest::testHome()) + "/victim";
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("keep");
    v.close();
    // The folder is made when missing.
    ASSERT_TRUE(AgentAccessFile::write(QStringLiteral("never"), dir));
    EXPECT_EQ(readAll(dir + "/agent-access"), QStringLiteral("never"));
    // The link cannot be made while a file of that name exists.
    QFile::remove(dir + "/agent-access");
    ASSERT_TRUE(QFile::link(victim, dir + "/agent-access"));
    ASSERT_TRUE(AgentAccessFile::write(QStringLiteral("whileOpen"), dir));
    // Reading follows links, so this alone would also pass had the write gone through to the
    // victim; the next two checks rule that out.
    EXPECT_EQ(readAll(dir + "/agent-access"), QStringLiteral("whileOpen"));
    EXPECT_FALSE(QFileInfo(dir + "/agent-access").isSymLink());
    EXPECT_EQ(readAll(victim), QStringLiteral("keep"));
    // A folder that cannot be made says why.
    QString error;
    // The parent here is a regular file, so no folder can be made under it.
    EXPECT_FALSE(AgentAccessFile::write(QStringLiteral("never"), victim + "/sub", &error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace agent_access_test

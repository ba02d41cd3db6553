/*
 * Checks the catalogue of log categories and the settings object that keeps one on/off switch per
 * category in a defaults suite. The settings read the suite once, when constructed, and afterwards
 * write each change through to it while signalling listeners. Tests therefore store their starting
 * values before building the settings, then look at both the object and the suite.
 */
#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "support/TestEnv.h"
#include "telemetry/LogSettings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>

namespace log_settings_test {

namespace {

// A fresh suite for every call, so a repeated run (--gtest_repeat) does not start from the
// switches the previous round left behind.
QString suitePath(const char* name) {
    // The counter makes the folder differ even when two calls pass the same name within one
    // process.
    static int counter = 0;
    const QString dir =
        QString::fromStdString(orveltest::testHome()) + "/logsettings-" + name + "-" + QString::number(counter++);
    QDir().mkpath(dir);
    return dir + "/defaults.json";
}

}  // namespace

TEST(LogCategory, CatalogueAndIdentifiers) {
    const auto& all = LogCategories::allCases();
    ASSERT_EQ(all.size(), 18);
    EXPECT_EQ(LogCategories::id(all.first()), "mysql");
    EXPECT_EQ(LogCategories::id(all.last()), "app");
    EXPECT_EQ(LogCategories::title(LogCategory::ssh), "SSH & Tunnels");
    EXPECT_EQ(LogCategories::switchKey(LogCategory::mysql), "log.enabled.mysql");
    EXPECT_EQ(LogCategories::categories(LogGroup::fileServers),
              (QList<LogCategory>{LogCategory::sftp, LogCategory::ftp, LogCategory::ssh}));
    EXPECT_EQ(LogCategories::categories(LogGroup::database).size(), 8);
    EXPECT_EQ(LogCategories::fromId("sqlserver"), LogCategory::sqlserver);
    // Identifiers match by exact case, so a stored or typed variant such as "MySQL" gives no
    // category rather than a near match.
    EXPECT_FALSE(LogCategories::fromId("MySQL").has_value());
    EXPECT_FALSE(LogCategories::fromId("").has_value());
    EXPECT_EQ(LogGroups::fromId("fileServers"), LogGroup::fileServers);
    EXPECT_FALSE(LogGroups::fromId("Security").has_value());
    EXPECT_EQ(LogGroups::title(LogGroup::cloud), "Cloud Storage");
    // Adding up the groups' members must give the catalogue's 18 again; a new category that is put
    // in no group makes the sum fall short.
    int members = 0;
    for (const LogGroup g : LogGroups::allCases()) members += int(LogCategories::categories(g).size());
    EXPECT_EQ(members, 18);
}

TEST(LogSettings, LoadsOnceAndWritesEverySwitch) {
    DefaultsSuite suite(suitePath("load"));
    ASSERT_TRUE(suite.setBool("log.enabled.trust", true));
    // A switch stored as the text "yes" counts as on, so s3 joins trust in the loaded set, while
    // ftp, stored as false, stays out.
    ASSERT_TRUE(suite.setString("log.enabled.s3", "yes"));
    ASSERT_TRUE(suite.setBool("log.enabled.ftp", false));
    LogSettings settings(suite);
    EXPECT_EQ(settings.enabledIDs(), (QSet<QString>{"trust", "s3"}));

    // Changes made elsewhere are not read back.
    ASSERT_TRUE(suite.setBool("log.enabled.mysql", true));
    EXPECT_FALSE(settings.isEnabled(LogCategory::mysql));

    QSignalSpy spy(&settings, &LogSettings::enabledIDsChanged);
    // The key is absent at first. Switching on and off again must leave an explicit false behind,
    // not remove the key, and signal once per change.
    EXPECT_FALSE(suite.hasStoredValue("log.enabled.sync"));
    settings.setEnabled(LogCategory::sync, true);
    settings.setEnabled(LogCategory::sync, false);
    EXPECT_EQ(spy.count(), 2);
    ASSERT_TRUE(suite.hasStoredValue("log.enabled.sync"));
    EXPECT_EQ(suite.object("log.enabled.sync"), QVariant(false));

    // Assigning the set already in force is no change and must stay silent.
    settings.setEnabledIDs(settings.enabledIDs());
    EXPECT_EQ(spy.count(), 2);
    // Replacing {trust, s3} with {app} flips three switches but signals once.
    settings.setEnabledIDs({"app"});
    EXPECT_EQ(spy.count(), 3);
}

TEST(LogSettings, GroupButtonSwitchesEveryMember) {
    DefaultsSuite suite(suitePath("group"));
    ASSERT_TRUE(suite.setBool("log.enabled.trust", true));
    LogSettings settings(suite);
    // With trust on and keychain off the group is only partly on, and a partly enabled group
    // offers to enable the rest. The title turns to "Disable All" once its members are on.
    EXPECT_EQ(settings.groupActionTitle(LogGroup::security), "Enable All");
    settings.applyGroupAction(LogGroup::security);
    EXPECT_TRUE(settings.isEnabled(LogCategory::keychain));
    EXPECT_TRUE(settings.isEnabled(LogCategory::trust));
    EXPECT_TRUE(suite.boolValue("log.enabled.keychain"));
    EXPECT_EQ(settings.groupActionTitle(LogGroup::security), "Disable All");
    settings.applyGroupAction(LogGroup::security);
    EXPECT_FALSE(settings.isEnabled(LogCategory::keychain));
    EXPECT_FALSE(settings.isEnabled(LogCategory::trust));
    // Checking for a stored value as well as false tells a written false from a missing key.
    for (const char* key : {"log.enabled.keychain", "log.enabled.trust"}) {
        EXPECT_TRUE(suite.hasStoredValue(key)) << key;
        EXPECT_EQ(suite.object(key), QVariant(false)) << key;
    }
    // No key per group.
    for (const QString& key : suite.storedKeys()) EXPECT_TRUE(key.startsWith("log.enabled.")) << key.toStdString();
    EXPECT_FALSE(suite.hasStoredValue("log.enabled.security"));
}

}  // namespace log_settings_test

/*
 * Exercises OrvelPreferences over real files: a local DefaultsSuite for each machine and, where a
 * test needs it, a CloudKeyValueStore on a JSON file that two machines share. Reads go to one
 * store or the other by the key's registered mode and the caller's local flag, and changes from
 * the cloud are copied into the suite for synced keys only. Notifications pass through the one
 * PreferencesHub of the process, so a spy sees the signals of every machine in the test. Every
 * test that writes takes its own folder, so no stored value leaks into the next.
 */
#include "common/prefs/CloudKeyValueStore.h"
#include "common/prefs/OrvelPreferences.h"
#include "common/Paths.h"
#include "common/prefs/PreferencesHub.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace preferences_test {

namespace {

using Json = PreferenceValues::Json;

// The counter keeps folders apart even when the same name is asked for again, as the rules test
// does for each of its rows.
QString freshDir(const char* name) {
    static std::atomic<int> counter{0};
    const QString dir =
        QString::fromStdString(orveltest::testHome()) + QStringLiteral("/prefs-%1-%2").arg(name).arg(counter++);
    QDir().mkpath(dir);
    return dir;
}

// The assertion leaves only this helper, not the calling test. The file is closed when f goes out
// of scope, so the text is on disk before the caller goes on to read it.
void writeJson(const QString& path, const Json& value) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const std::string text = value.dump();
    f.write(text.data(), qint64(text.size()));
}

// One machine: its own suite, and optionally a cloud store on a file that machines share.
struct Machine {
    // An empty cloudFile leaves cloud null, and prefs then works on the suite alone.
    explicit Machine(const QString& dir, const QString& cloudFile = {})
        : suite(dir + "/defaults.json"),
          cloud(cloudFile.isEmpty() ? nullptr : std::make_unique<CloudKeyValueStore>(cloudFile)),
          prefs(suite, cloud.get()) {}
    // The order of these members matters: prefs is built from the other two, so it must be
    // declared last, which also destroys it first.
    DefaultsSuite suite;
    std::unique_ptr<CloudKeyValueStore> cloud;
    OrvelPreferences prefs;
};

}  // namespace

TEST(Preferences, RegistersTheBuiltInKeysWithTheirReadMode) {
    const auto keys = OrvelPreferences::registeredKeys();
    // A lower bound, because further keys can be registered at run time; the checks below look
    // only at the first 37, at indexes 0 to 36.
    ASSERT_GE(keys.size(), 37);
    EXPECT_EQ(keys.first().key, "restoreSessionOnLaunch");
    EXPECT_EQ(keys.at(36).key, "editorLargeFileBehavior");
    int local = 0;
    for (int i = 0; i < 37; ++i) local += keys.at(i).read == PreferenceRead::local;
    EXPECT_EQ(local, 10);
    EXPECT_EQ(OrvelPreferences::readMode("debugLogging"), PreferenceRead::local);
    EXPECT_EQ(OrvelPreferences::readMode("terminalTheme"), PreferenceRead::synced);
    EXPECT_FALSE(OrvelPreferences::readMode("automation.execConnections").has_value());
}

// Each row stores at most one value and reads it through the public accessor. Out of range values
// are not all treated alike: a page size of 5001 falls back to the default 1000 instead of the
// limit 5000, while a keepalive of -5 becomes 0 and not the default 30.
TEST(Preferences, DefaultsAndReadingRules) {
    struct Case {
        const char* key;
        QVariant stored;  // invalid: nothing stored
        std::function<QVariant(const OrvelPreferences&)> read;
        QVariant expected;
    };
    auto pageSize = [](const OrvelPreferences& p) { return QVariant(qlonglong(p.dataBrowserPageSize())); };
    auto fontSize = [](const OrvelPreferences& p) { return QVariant(qlonglong(p.terminalFontSize())); };
    auto keepalive = [](const OrvelPreferences& p) { return QVariant(qlonglong(p.sshKeepaliveSeconds())); };
    auto tabWidth = [](const OrvelPreferences& p) { return QVariant(qlonglong(p.editorTabWidth())); };
    auto editorFont = [](const OrvelPreferences& p) { return QVariant(p.editorFontSize()); };
    auto largeFile = [](const OrvelPreferences& p) {
        return QVariant(EditorLargeFileBehaviors::id(p.editorLargeFileBehavior()));
    };
    // In the cliSocketEnabled row, true is the flag for reading only the suite, not a fallback
    // value, so false is the key's own answer. The numeric rows sit on the edges: font size 7
    // gives 13 but 8 is kept, tab width 17 gives 4 but 16 is kept.
    const Case cases[] = {
        {"dataBrowserPageSize", {}, pageSize, 1000},
        {"dataBrowserPageSize", 0, pageSize, 1000},
        {"dataBrowserPageSize", 5001, pageSize, 1000},
        {"dataBrowserPageSize", 5000, pageSize, 5000},
        {"cliSocketEnabled",
         {},
         [](const OrvelPreferences& p) { return QVariant(p.readBool("cliSocketEnabled", true)); },
         false},
        {"terminalFontSize", {}, fontSize, 13},
        {"terminalFontSize", 7, fontSize, 13},
        {"terminalFontSize", 0, fontSize, 13},
        {"terminalFontSize", 8, fontSize, 8},
        {"terminalFontSize", 200, fontSize, 200},
        {"sshKeepaliveSeconds", {}, keepalive, 30},
        {"sshKeepaliveSeconds", -5, keepalive, 0},
        {"sshKeepaliveSeconds", 45, keepalive, 45},
        {"editorTabWidth", {}, tabWidth, 4},
        {"editorTabWidth", 17, tabWidth, 4},
        {"editorTabWidth", 16, tabWidth, 16},
        {"editorFontSize", {}, editorFont, 12.5},
        {"editorFontSize", 5.9, editorFont, 12.5},
        {"editorFontSize", 6.0, editorFont, 6.0},
        {"editorLargeFileBehavior", {}, largeFile, "warn"},
        {"editorLargeFileBehavior", "huge", largeFile, "warn"},
        {"editorLargeFileBehavior", "refuse", largeFile, "refuse"},
        {"terminalTheme", {}, [](const OrvelPreferences& p) { return QVariant(p.terminalTheme()); }, "system"},
        {"terminalCursorStyle",
         {},
         [](const OrvelPreferences& p) { return QVariant(p.terminalCursorStyle()); },
         "block"},
        {"sshAgentSocketPath", {}, [](const OrvelPreferences& p) { return QVariant(p.sshAgentSocketPath()); }, ""},
        {"useSSHAgent", {}, [](const OrvelPreferences& p) { return QVariant(p.useSSHAgent()); }, true},
        {"testConnectionTimeout",
         {},
         [](const OrvelPreferences& p) { return QVariant(qlonglong(p.readInteger("testConnectionTimeout"))); },
         10},
        {"unregistered", {}, [](const OrvelPreferences& p) { return QVariant(p.readBool("unregistered")); }, false},
    };
    for (const auto& c : cases) {
        Machine m(freshDir("rules"));
        // An invalid QVariant means nothing is stored, whereas 0 is valid and does get written, so
        // a stored zero is tested apart from a missing value.
        if (c.stored.isValid()) {
            ASSERT_TRUE(m.suite.setObject(c.key, c.stored));
        }
        const QVariant got = c.read(m.prefs);
        // Compared as text because the two sides differ in type: a qlonglong 1000 and an int 1000
        // both become "1000".
        EXPECT_EQ(got.toString(), c.expected.toString()) << c.key << " stored " << c.stored.toString().toStdString();
        // Registered defaults are never written to the file.
        const QStringList stored = m.suite.storedKeys();
        EXPECT_EQ(stored, c.stored.isValid() ? QStringList{c.key} : QStringList{}) << c.key;
    }
}

// The two stores are given different values for the same key throughout, so the value that comes
// back tells which store answered.
TEST(Preferences, SyncedAndLocalReads) {
    const QString dir = freshDir("synced");
    Machine m(dir, dir + "/cloud.json");
    ASSERT_TRUE(m.cloud->setString("terminalTheme", "dark"));
    ASSERT_TRUE(m.suite.setString("terminalTheme", "light"));
    EXPECT_EQ(m.prefs.readString("terminalTheme", false), QStringLiteral("dark"));
    EXPECT_EQ(m.prefs.terminalTheme(), "dark");
    EXPECT_EQ(m.prefs.readString("terminalTheme", true), QStringLiteral("light"));

    // The master logging switch belongs to this machine, whichever way a caller asks.
    ASSERT_TRUE(m.cloud->setBool("debugLogging", true));
    ASSERT_TRUE(m.suite.setBool("debugLogging", false));
    EXPECT_FALSE(m.prefs.readBool("debugLogging", true));
    EXPECT_FALSE(m.prefs.readBool("debugLogging", false));

    // A text in the cloud store is read as a Boolean there; the suite is not consulted.
    ASSERT_TRUE(m.suite.setBool("showTagDots", true));
    const struct {
        const char* text;
        bool expected;
    } texts[] = {{"no", false}, {"Yes", true}, {"+007", true}, {"0", false}};
    // The suite holds true here, so false for "no" and "0" can only come from the cloud text.
    // "+007" shows that a sign and leading zeros are accepted in a number.
    for (const auto& t : texts) {
        ASSERT_TRUE(m.cloud->setString("showTagDots", t.text));
        EXPECT_EQ(m.prefs.readBool("showTagDots", false), t.expected) << t.text;
    }
    // A cloud value of another type counts as no text, and the suite answers.
    ASSERT_TRUE(m.cloud->setLongLong("terminalCursorStyle", 3));
    EXPECT_EQ(m.prefs.terminalCursorStyle(), "block");
    // For an integer key a cloud number does count: 8 wins over the suite's 2 until the local flag
    // is passed.
    ASSERT_TRUE(m.cloud->setLongLong("editorTabWidth", 8));
    ASSERT_TRUE(m.suite.setInteger("editorTabWidth", 2));
    EXPECT_EQ(m.prefs.editorTabWidth(), 8);
    EXPECT_EQ(m.prefs.readInteger("editorTabWidth", true), 2);

    // setString writes both stores, or with the local flag only the suite; neither posts.
    QSignalSpy changed(&PreferencesHub::instance(), &PreferencesHub::orvelPreferencesDidChange);
    QSignalSpy external(&PreferencesHub::instance(), &PreferencesHub::orvelPreferencesDidChangeExternally);
    // Here the value comes first and the key second, the reverse of setString on the two stores.
    // Both are text, so the compiler may not notice a swap.
    ASSERT_TRUE(m.prefs.setString("openReduced", "editorLargeFileBehavior"));
    EXPECT_EQ(m.suite.string("editorLargeFileBehavior"), QStringLiteral("openReduced"));
    EXPECT_EQ(m.cloud->string("editorLargeFileBehavior"), QStringLiteral("openReduced"));
    ASSERT_TRUE(m.prefs.setString("refuse", "editorLargeFileBehavior", true));
    EXPECT_EQ(m.suite.string("editorLargeFileBehavior"), QStringLiteral("refuse"));
    EXPECT_EQ(m.cloud->string("editorLargeFileBehavior"), QStringLiteral("openReduced"));
    // A local key never goes to the cloud store.
    ASSERT_TRUE(m.prefs.setString("/tmp/agent.sock", "sshAgentSocketPath"));
    EXPECT_FALSE(m.cloud->contains("sshAgentSocketPath"));
    // Runs anything still queued, so that a notification posted by the writes above would be
    // counted before the zeros are checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(external.count(), 0);
}

TEST(Preferences, CloudChangesCopyOnlySyncedKeys) {
    const QString dir = freshDir("twomachines");
    const QString cloudFile = dir + "/cloud.json";
    // Separate suites but the same cloud file, so whatever reaches b's suite must have come
    // through that file.
    Machine a(dir + "/a", cloudFile), b(dir + "/b", cloudFile);
    QSignalSpy external(&PreferencesHub::instance(), &PreferencesHub::orvelPreferencesDidChangeExternally);

    // Keys another machine (or anything that can write the cloud store) must not switch here.
    const QVariantMap hostile{
        {"cliSocketEnabled", true},
        {"debugLogging", true},
        {"sshAgentSocketPath", "/tmp/evil.sock"},
        {"syncSecretsWithICloud", false},
        {"automation.execConnections", QStringList{"11111111-1111-1111-1111-111111111111"}},
        {"automation.savedGrants", QVariantList{QVariantMap{{"scope", "all"}}}},
        {"log.enabled.trust", true},
        {"mcp.enabled", true},
    };
    // Written straight to the cloud store, because a's own preferences would keep local keys out
    // of it and b would then have nothing to refuse.
    for (auto it = hostile.cbegin(); it != hostile.cend(); ++it) ASSERT_TRUE(a.cloud->setObject(it.key(), it.value()));
    ASSERT_TRUE(a.prefs.setString("dark", "terminalTheme"));
    // Goes to the cloud store only. If it turned up later in a's suite, a would have taken its own
    // write for an external change.
    ASSERT_TRUE(a.cloud->setBool("hasSeenWelcome", true));

    // Machine b learns of it through its file watcher: wait for the copy itself, generously, since
    // a loaded machine (or the polling watcher Qt falls back to without inotify) can be slow.
    QDeadlineTimer deadline(60000);
    // Both conditions are needed: the hub is shared, so a signal alone does not prove that b has
    // made its copy. The wait also runs the event loop, without which the watcher could not
    // report, and returns early when a signal arrives.
    while ((external.count() == 0 || b.suite.string("terminalTheme") != QStringLiteral("dark")) &&
           !deadline.hasExpired())
        external.wait(100);
    ASSERT_GT(external.count(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(b.suite.string("terminalTheme"), QStringLiteral("dark"));
    EXPECT_TRUE(b.suite.boolValue("hasSeenWelcome"));
    // Looks at what is stored rather than at what a read returns, since a registered default could
    // hide whether the key was copied.
    for (auto it = hostile.cbegin(); it != hostile.cend(); ++it)
        EXPECT_FALSE(b.suite.hasStoredValue(it.key())) << it.key().toStdString();
    EXPECT_FALSE(b.prefs.readBool("debugLogging", true));
    EXPECT_FALSE(b.prefs.readBool("cliSocketEnabled"));
    // Machine a's own writes are not external for a.
    EXPECT_FALSE(a.suite.hasStoredValue("hasSeenWelcome"));

    // A later owner's synced key is copied too; reserved keys cannot be made synced.
    EXPECT_TRUE(b.prefs.registerKey({"sidebarDensity", QStringLiteral("regular"), PreferenceRead::synced}));
    EXPECT_EQ(b.prefs.readString("sidebarDensity"), QStringLiteral("regular"));
    EXPECT_FALSE(b.prefs.registerKey({"automation.savedGrants", {}, PreferenceRead::synced}));
    EXPECT_FALSE(b.prefs.registerKey({"mcp.enabled", {}, PreferenceRead::synced}));
    // A built-in key cannot change its mode by being registered again. The next line shows that
    // mcp.enabled is refused only as synced, since the same key is accepted as local.
    EXPECT_FALSE(b.prefs.registerKey({"debugLogging", false, PreferenceRead::synced}));
    EXPECT_TRUE(b.prefs.registerKey({"mcp.enabled", false, PreferenceRead::local}));
    ASSERT_TRUE(a.cloud->setString("sidebarDensity", "compact"));
    // Makes b read the shared file now instead of waiting for its watcher. The copy into the suite
    // has to be finished when this returns, as the next line checks it without running the event
    // loop.
    ASSERT_TRUE(b.cloud->synchronize());
    EXPECT_EQ(b.suite.string("sidebarDensity"), QStringLiteral("compact"));
}

TEST(Preferences, WithoutCloudStoreNothingIsObserved) {
    EXPECT_FALSE(CloudKeyValueStore::isAvailable());
    EXPECT_EQ(CloudKeyValueStore::platformDefault(), nullptr);
    EXPECT_FALSE(CloudKeyValueStore::unavailableReason().isEmpty());
    Machine m(freshDir("nocloud"));
    QSignalSpy external(&PreferencesHub::instance(), &PreferencesHub::orvelPreferencesDidChangeExternally);
    // Calls the change handler by hand. With no cloud store it must neither signal nor write
    // anything to the suite.
    m.prefs.cloudStoreDidChange();
    QCoreApplication::processEvents();
    EXPECT_EQ(external.count(), 0);
    EXPECT_TRUE(m.suite.storedKeys().isEmpty());
    ASSERT_TRUE(m.prefs.setString("dark", "terminalTheme"));
    EXPECT_EQ(m.prefs.terminalTheme(), "dark");

    // The shared instance runs without a cloud store, on the app-group suite.
    std::atomic<OrvelPreferences*> seen[8];
    std::vector<std::thread> threads;
    for (auto& s : seen) threads.emplace_back([&s] { s = &OrvelPreferences::shared(); });
    for (auto& t : threads) t.join();
    for (auto& s : seen) EXPECT_EQ(s.load(), &OrvelPreferences::shared());
    EXPECT_EQ(OrvelPreferences::shared().cloud(), nullptr);
    EXPECT_EQ(&OrvelPreferences::shared().defaults(), &appGroupDefaults());
    EXPECT_EQ(appGroupDefaults().filePath(), OrvelPaths::defaultsSuite() + "/defaults.json");
}

// Covers the one-time copy from the old standard file into a suite, in three states: an empty
// suite, one that already holds a value, and one with no old file to copy from.
TEST(Preferences, MigrationFromTheStandardDomain) {
    const QString dir = freshDir("migrate");
    const QString standard = dir + "/com.varnholt.orvel.json";
    writeJson(standard,
              Json{{"editorTabWidth", 2}, {"NSFoo", true}, {"SUBar", "x"}, {"AppleLanguages", Json::array({"en"})}});

    DefaultsSuite empty(dir + "/empty.json");
    OrvelPreferences::migrateStandardDefaults(empty, standard);
    // The exact list shows that NSFoo, SUBar and AppleLanguages were left behind and that the
    // marker key was added. That marker is what makes the second run below do nothing.
    EXPECT_EQ(empty.storedKeys(), (QStringList{"editorTabWidth", "orvelDefaultsMigratedFromStandardV1"}));
    EXPECT_EQ(empty.integer("editorTabWidth"), 2);
    EXPECT_TRUE(empty.boolValue("orvelDefaultsMigratedFromStandardV1"));
    // A second run copies nothing, even when the old domain changed.
    writeJson(standard, Json{{"editorTabWidth", 3}, {"terminalTheme", "dark"}});
    OrvelPreferences::migrateStandardDefaults(empty, standard);
    EXPECT_EQ(empty.integer("editorTabWidth"), 2);
    EXPECT_FALSE(empty.hasStoredValue("terminalTheme"));

    // This suite has no marker yet, so the copy does run against the changed file: its own 8 is
    // kept over the old domain's 3, and only the missing terminalTheme is filled in.
    DefaultsSuite holding(dir + "/holding.json");
    ASSERT_TRUE(holding.setInteger("editorTabWidth", 8));
    OrvelPreferences::migrateStandardDefaults(holding, standard);
    EXPECT_EQ(holding.integer("editorTabWidth"), 8);
    EXPECT_EQ(holding.string("terminalTheme"), QStringLiteral("dark"));

    // A missing source still sets the marker, so the migration counts as done even though nothing
    // was copied.
    DefaultsSuite noDomain(dir + "/nodomain.json");
    OrvelPreferences::migrateStandardDefaults(noDomain, dir + "/absent.json");
    EXPECT_EQ(noDomain.storedKeys(), QStringList{"orvelDefaultsMigratedFromStandardV1"});
}

}  // namespace preferences_test

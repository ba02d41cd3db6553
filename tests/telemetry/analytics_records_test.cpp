/*
 * Checks how analytics records become JSON and are read back, how device facts are derived, and
 * how the user id and the admin mark are stored. The helpers supply a fixed event, fixed device
 * sources and emptied folders under the test home, so results do not hang on the host machine.
 * Device tests change single fields of those sources before passing them to gather(), and the
 * record tests compare the resulting JSON key by key. Identity tests open a second DefaultsSuite
 * on the same file to prove that a value reached the disk. The last test works on the shared
 * app-group suite and needs a process in which no analytics client has been configured.
 */
#include "common/prefs/DefaultsSuite.h"
#include "support/TestEnv.h"
#include "telemetry/analytics/AnalyticsClient.h"
#include "telemetry/analytics/AnalyticsRecords.h"
#include "telemetry/analytics/DeviceInfo.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

namespace analytics_records_test {

using Json = AnalyticsJson::Json;

// Returns the keys in the order in which the object holds them. The expected lists in these tests
// are not alphabetical, so they also pin down that this Json type keeps insertion order.
std::vector<std::string> keysOf(const Json& j) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    return keys;
}

AnalyticsEvent event(std::optional<AnalyticsParameters> parameters = std::nullopt) {
    // The instant is 2026-03-12 12:00:00 UTC, with no fraction of a second. Serialising therefore
    // loses nothing, and the round trip in the decoding test can compare for equality.
    return AnalyticsEvent("app", "user", "session", "Opened", QDateTime::fromSecsSinceEpoch(1773316800, Qt::UTC),
                          std::move(parameters), "E1");
}

// Empties the folder if it already exists, so a second call with the same name discards whatever
// was written after the first.
QString freshFolder(const QString& name) {
    const QString dir = QString::fromStdString(orveltest::testHome()) + QLatin1Char('/') + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

// Every call empties the one device-root folder again, so files must be written after the call and
// not before it. The build version is left unset here, and tests that need one add it.
DeviceInfo::Sources fixedSources() {
    DeviceInfo::Sources s;
    s.root = freshFolder(QStringLiteral("device-root"));
    s.kernelRelease = QStringLiteral("6.1.0-18-amd64");
    s.machine = QStringLiteral("x86_64");
    s.territoryCode = QStringLiteral("US");
    s.uiLanguages = {QStringLiteral("en-US")};
    s.screen = std::make_pair(QSize(1512, 982), 2.0);
    s.timeZoneId = QStringLiteral("Europe/Berlin");
    s.shortVersion = QStringLiteral("0.1.0");
    return s;
}

// Returns void because ASSERT requires it; a failed open leaves this helper but not the calling
// test. The file is closed when f goes out of scope, so the bytes can be read as soon as the call
// returns.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(AnalyticsRecords, EventJsonKeepsFieldOrderAndLeavesOutAbsentParameters) {
    EXPECT_EQ(keysOf(event().toJson()),
              (std::vector<std::string>{"eventId", "appId", "userId", "sessionId", "eventName", "timestamp"}));
    // An empty map is no parameters at all.
    EXPECT_FALSE(event(AnalyticsParameters{}).toJson().contains("eventParameters"));
    const Json with = event(AnalyticsParameters{{"A", "1"}}).toJson();
    EXPECT_EQ(keysOf(with).back(), "eventParameters");
    EXPECT_EQ(with["eventParameters"].dump(), R"({"A":"1"})");
}

TEST(AnalyticsRecords, DatesAreWholeSecondsInUtcWhateverTheLocalZone) {
    // The test runs with TZ far east of UTC (+14), so a local time shows the conversion.
    ASSERT_NE(QDateTime::currentDateTime().offsetFromUtc(), 0);
    // At +14 hours, 14:00:00.750 local time is 00:00:00.750 UTC on the same day. The expected text
    // ends in 00:00:00Z, so the 750 ms are dropped and not rounded up to the next second.
    const QDateTime local(QDate(2026, 3, 12), QTime(14, 0, 0, 750), Qt::LocalTime);
    const AnalyticsEvent e("a", "u", "s", "n", local, std::nullopt, "E");
    EXPECT_EQ(e.toJson()["timestamp"], "2026-03-12T00:00:00Z");
    DeviceInfo device = DeviceInfo::gather(fixedSources());
    // The session start goes through the same check as the event, since both must write their
    // times alike.
    const AnalyticsSessionStart start(false, "a", "u", "s", local, device);
    EXPECT_EQ(start.toJson()["startTime"], "2026-03-12T00:00:00Z");
}

TEST(AnalyticsRecords, SessionStartCarriesIsAdminOnlyOnAnAdminDevice) {
    const QString folder = freshFolder(QStringLiteral("admin-suite"));
    DefaultsSuite suite(folder + QStringLiteral("/defaults.json"));
    const DeviceInfo device = DeviceInfo::gather(fixedSources());
    // Reads the admin mark from the suite on each call, so the same lambda yields the JSON before
    // and after marking.
    const auto startJson = [&] {
        return AnalyticsSessionStart(AnalyticsIdentity::isAdminDevice(suite), "app", "u", "s",
                                     QDateTime::currentDateTimeUtc(), device)
            .toJson();
    };
    const Json ordinary = startJson();
    // An ordinary device has no isAdmin key at all, not one with the value false.
    EXPECT_FALSE(ordinary.contains("isAdmin"));
    EXPECT_EQ(keysOf(ordinary),
              (std::vector<std::string>{"appId", "userId", "sessionId", "startTime", "userAgent", "appVersion",
                                        "deviceType", "deviceModel", "deviceVersion", "cpuArchitecture", "countryCode",
                                        "operatingSystem", "screenResolution", "language", "timezone"}));
    AnalyticsIdentity::markAdminDevice(suite);
    const Json admin = startJson();
    EXPECT_EQ(keysOf(admin).front(), "isAdmin");
    EXPECT_EQ(admin["isAdmin"], true);

    // Marking a device that is already marked must not write the file again. Replacing the file
    // would change its inode and writing in place would change its modification time, so both are
    // compared around the second call.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(suite.filePath()).constData(), &before), 0);
    AnalyticsIdentity::markAdminDevice(suite);
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(suite.filePath()).constData(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

TEST(AnalyticsRecords, AbsentRegionAndVersionLeaveTheirKeysOut) {
    DeviceInfo::Sources s = fixedSources();
    // This is a numeric region code (Latin America), not a two-letter country, so it must not end
    // up as countryCode.
    s.territoryCode = QStringLiteral("419");
    s.shortVersion.reset();
    // Both versions have to go: a build version on its own would still produce an appVersion.
    s.buildVersion.reset();
    const Json j =
        AnalyticsSessionStart(false, "a", "u", "s", QDateTime::currentDateTimeUtc(), DeviceInfo::gather(s)).toJson();
    EXPECT_FALSE(j.contains("countryCode"));
    EXPECT_FALSE(j.contains("appVersion"));
    // Absent facts are left out and not written as null, so whatever remains is a string.
    for (const auto& [k, v] : j.items()) EXPECT_TRUE(v.is_string()) << k;
}

TEST(AnalyticsRecords, DecodingAnEventObject) {
    const Json good = event(AnalyticsParameters{{"A", "1"}}).toJson();
    const auto decode = [](Json j) { return AnalyticsEvent::fromJson(j); };
    // Matches a UUID in upper case without braces, the form a newly made event id must have.
    static const QRegularExpression upperId(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

    const auto back = decode(good);
    ASSERT_TRUE(back.event);
    EXPECT_EQ(back.event->toJson(), good);

    // An id that is missing and an id that is null are treated the same: decoding succeeds and the
    // event gets a new id.
    Json noId = good;
    noId.erase("eventId");
    Json nullId = good;
    nullId["eventId"] = nullptr;
    for (const Json& j : {noId, nullId}) {
        const auto d = decode(j);
        ASSERT_TRUE(d.event);
        EXPECT_TRUE(upperId.match(d.event->eventId()).hasMatch()) << d.event->eventId().toStdString();
    }
    Json extra = good;
    // Keys the decoder does not know are ignored and do not make the event invalid.
    extra["somethingElse"] = 5;
    EXPECT_TRUE(decode(extra).event);

    Json noApp = good;
    noApp.erase("appId");
    Json numericTime = good;
    numericTime["timestamp"] = 5;
    // An offset and a fraction are both legal ISO 8601, but the decoder takes only the form the
    // encoder writes: whole seconds followed by Z.
    Json offsetTime = good;
    offsetTime["timestamp"] = "2026-03-12T00:00:00+01:00";
    Json fractionTime = good;
    fractionTime["timestamp"] = "2026-03-12T00:00:00.5Z";
    Json numericParameter = good;
    // Parameter values must be strings; a number is refused and not converted to text.
    numericParameter["eventParameters"]["A"] = 1;
    Json nullName = good;
    // Unlike eventId, a required field cannot be null, as there is nothing to put in its place.
    nullName["eventName"] = nullptr;
    for (const Json& bad : {noApp, numericTime, offsetTime, fractionTime, numericParameter, nullName})
        EXPECT_FALSE(decode(bad).event) << bad.dump();

    // One bad event fails the whole array.
    const auto whole = AnalyticsJson::eventsFromJson(Json::array({good, noApp, good}));
    EXPECT_FALSE(whole.ok());
    EXPECT_TRUE(whole.events.isEmpty());
    EXPECT_EQ(AnalyticsJson::eventsFromJson(Json::array({good, extra})).events.size(), 2);
    EXPECT_FALSE(AnalyticsJson::eventsFromBytes("not json at all").ok());
    // The length is given explicitly because the array holds a NUL byte, at which a plain C string
    // would end. A NUL between the brackets is not JSON, so parsing must fail.
    EXPECT_FALSE(AnalyticsJson::eventsFromBytes(QByteArray("[\0]", 3)).ok());
}

TEST(AnalyticsRecords, DeviceFactsFromInjectedSources) {
    DeviceInfo::Sources s = fixedSources();
    // The trailing newline, which such files normally have, must not reach the device model.
    writeFile(s.root + QStringLiteral("/sys/class/dmi/id/product_name"), "ThinkPad X1\n");
    // The expected text is "Debian GNU/Linux 12", without the codename that PRETTY_NAME carries in
    // brackets.
    writeFile(s.root + QStringLiteral("/etc/os-release"),
              "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    s.shortVersion = QStringLiteral("1.4.2");
    s.buildVersion = QStringLiteral("142");
    const DeviceInfo d = DeviceInfo::gather(s);
    EXPECT_EQ(d.userAgent, "Linux/6.1.0");
    EXPECT_EQ(d.appVersion, QStringLiteral("1.4.2 (142)"));
    EXPECT_EQ(d.deviceType, "Linux");
    EXPECT_EQ(d.deviceModel, "ThinkPad X1");
    EXPECT_EQ(d.deviceVersion, "Debian GNU/Linux 12");
    EXPECT_EQ(d.operatingSystem, "Debian GNU/Linux 12");
    EXPECT_EQ(d.cpuArchitecture, "x86_64");
    EXPECT_EQ(d.countryCode, QStringLiteral("US"));
    // The logical size is multiplied by the scale factor: 1512 x 2 = 3024 and 982 x 2 = 1964.
    EXPECT_EQ(d.screenResolution, "3024x1964");
    EXPECT_EQ(d.language, "en-US");
    EXPECT_EQ(d.timezone, "Europe/Berlin");

    // Nothing readable under the root: the fall-backs.
    DeviceInfo::Sources bare = fixedSources();
    // The fixedSources() call above has just emptied the shared folder, so the model and
    // os-release files written earlier are gone. The short kernel release 6.1 is filled up to
    // three parts, which gives 6.1.0 in both the version and the user agent.
    bare.kernelRelease = QStringLiteral("6.1");
    bare.screen.reset();
    const DeviceInfo b = DeviceInfo::gather(bare);
    EXPECT_EQ(b.deviceModel, "Linux");
    EXPECT_EQ(b.deviceVersion, "Linux 6.1.0");
    EXPECT_EQ(b.userAgent, "Linux/6.1.0");
    EXPECT_EQ(b.screenResolution, "Unknown");
    // A blank model is no model.
    writeFile(bare.root + QStringLiteral("/sys/class/dmi/id/product_name"), " \n");
    EXPECT_EQ(DeviceInfo::gather(bare).deviceModel, "Linux");
}

TEST(AnalyticsRecords, DeviceFactRules) {
    EXPECT_EQ(DeviceInfo::appVersionText(QStringLiteral("1.4.2"), QStringLiteral("142")),
              QStringLiteral("1.4.2 (142)"));
    // A build version without a short version stands alone, with no brackets around it.
    EXPECT_EQ(DeviceInfo::appVersionText(std::nullopt, QStringLiteral("142")), QStringLiteral("142"));
    EXPECT_EQ(DeviceInfo::appVersionText(std::nullopt, std::nullopt), std::nullopt);

    // A region counts when it is two ASCII letters, and it is put in upper case. "Ü1" has the
    // right length but the wrong characters, so length alone is not enough.
    const QList<QPair<QString, std::optional<QString>>> regions = {
        {"US", QStringLiteral("US")}, {"de", QStringLiteral("DE")}, {"419", std::nullopt},
        {"USA", std::nullopt},        {"", std::nullopt},           {QString::fromUtf8("Ü1"), std::nullopt}};
    for (const auto& [code, expected] : regions)
        EXPECT_EQ(DeviceInfo::countryCodeOf(code), expected) << code.toStdString();

    // The first entry of the list decides, and what survives is a language with an optional
    // two-letter region. The script is dropped, so zh-Hans-CN becomes zh-CN, and so is a numeric
    // region, so es-419 becomes es. A long language is cut to ten characters, and an empty list,
    // C, POSIX or bare separators give en.
    const QList<QPair<QStringList, QString>> languages = {
        {{"en-US", "en"}, "en-US"},
        {{"pt_BR"}, "pt-BR"},
        {{"zh-Hans-CN"}, "zh-CN"},
        {{"es-419"}, "es"},
        {{"sr-Latn"}, "sr"},
        {{"Abcdefghijkl"}, "abcdefghij"},
        {{}, "en"},
        {{"C"}, "en"},
        {{"POSIX"}, "en"},
        {{"--"}, "en"},
        {{"DE-de"}, "de-DE"},
    };
    for (const auto& [list, expected] : languages)
        EXPECT_EQ(DeviceInfo::languageOf(list), expected) << list.join(',').toStdString();

    EXPECT_EQ(DeviceInfo::screenText(std::make_pair(QSize(1512, 982), 2.0)), "3024x1964");
    // 333 x 1.5 is 499.5 and the result is 499, so fractions are cut off and not rounded.
    EXPECT_EQ(DeviceInfo::screenText(std::make_pair(QSize(1000, 333), 1.5)), "1500x499");
    EXPECT_EQ(DeviceInfo::screenText(std::nullopt), "Unknown");
    EXPECT_EQ(DeviceInfo::versionOfKernel("6.1.0-18-amd64"), "6.1.0");
    EXPECT_EQ(DeviceInfo::versionOfKernel("6.8"), "6.8.0");
}

TEST(AnalyticsRecords, StoredUserIdIsMadeOnceAndAnEmptyOneReplaced) {
    const QString folder = freshFolder(QStringLiteral("user-suite"));
    DefaultsSuite suite(folder + QStringLiteral("/defaults.json"));
    const QString first = AnalyticsIdentity::storedUserId(suite);
    // 32 hexadecimal digits and four hyphens make 36 characters, so the id is stored without
    // braces.
    EXPECT_EQ(first.size(), 36);
    EXPECT_EQ(first, first.toUpper());
    // Stored: another reader of the same file sees it.
    DefaultsSuite again(suite.filePath());
    EXPECT_EQ(again.string(QLatin1String(AnalyticsIdentity::userIdDefaultsKey)), first);
    EXPECT_EQ(AnalyticsIdentity::storedUserId(again), first);

    // An empty string, a number and a boolean are each no usable id. Every one is replaced by a
    // new id that is also written back, which a separate suite on the same file confirms.
    for (const QVariant& bad : {QVariant(QString()), QVariant(42), QVariant(true)}) {
        ASSERT_TRUE(suite.setObject(QLatin1String(AnalyticsIdentity::userIdDefaultsKey), bad));
        const QString replaced = AnalyticsIdentity::storedUserId(suite);
        EXPECT_EQ(replaced.size(), 36);
        EXPECT_NE(replaced, first);
        EXPECT_EQ(DefaultsSuite(suite.filePath()).string(QLatin1String(AnalyticsIdentity::userIdDefaultsKey)),
                  replaced);
    }
}

// Without a client the id lives in the app-group suite: made and stored on the first ask.
TEST(AnalyticsRecords, PersistentUserIdOfAFreshSuiteIsStored) {
    // With a configured client the answer could come from there instead of the suite, so the test
    // would prove nothing about storing.
    ASSERT_FALSE(AnalyticsClient::isConfigured());
    const QString key = QLatin1String(AnalyticsIdentity::userIdDefaultsKey);
    DefaultsSuite& suite = appGroupDefaults();
    // Removes an id that an earlier test in the same process may have left, so that the next call
    // has to make one.
    suite.remove(key);
    const QString id = AnalyticsClient::persistentUserId();
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(DefaultsSuite(suite.filePath()).string(key), id);
    EXPECT_EQ(AnalyticsClient::getCurrentUserId(), id);
}

}  // namespace analytics_records_test

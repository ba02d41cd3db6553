#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/SuiteChanges.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSize>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace defaults_suite_test {

namespace {

using Json = PreferenceValues::Json;

QString freshDir(const char* name) {
    static std::atomic<int> counter{0};
    const QString dir =
        QString::fromStdString(orveltest::testHome()) + QStringLiteral("/suite-%1-%2").arg(name).arg(counter++);
    QDir().mkpath(dir);
    return dir;
}

Json readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return Json();
    return Json::parse(f.readAll().toStdString(), nullptr, false);
}

}  // namespace

TEST(PreferenceValues, TextReadsLikeThePlatform) {
    struct Case {
        const char* text;
        bool asBool;
        qint64 asInteger;
        double asDouble;
    };
    const Case cases[] = {
        {"no", false, 0, 0},      {"Yes", true, 0, 0},     {"+007", true, 7, 7},     {"0", false, 0, 0},
        {"", false, 0, 0},        {"   true", true, 0, 0}, {"-0009x", true, -9, -9}, {"000", false, 0, 0},
        {"x1", false, 0, 0},      {"12abc", true, 12, 12}, {" -5", true, -5, -5},    {"3.9", true, 3, 3.9},
        {"2.5e1px", true, 2, 25}, {".5", false, 0, 0.5},   {"1e", true, 1, 1},       {"\t T", true, 0, 0},
        {"e5", false, 0, 0},      {"-", false, 0, 0},
    };
    for (const auto& c : cases) {
        const QString t = QString::fromUtf8(c.text);
        EXPECT_EQ(PreferenceValues::boolFromText(t), c.asBool) << c.text;
        EXPECT_EQ(PreferenceValues::integerFromText(t), c.asInteger) << c.text;
        EXPECT_DOUBLE_EQ(PreferenceValues::doubleFromText(t), c.asDouble) << c.text;
        // Stored text reads the same way.
        EXPECT_EQ(PreferenceValues::toBool(Json(c.text)), c.asBool) << c.text;
        EXPECT_EQ(PreferenceValues::toInteger(Json(c.text)), c.asInteger) << c.text;
    }
    EXPECT_EQ(PreferenceValues::integerFromText(QStringLiteral("99999999999999999999")),
              std::numeric_limits<qint64>::max());
    EXPECT_EQ(PreferenceValues::integerFromText(QStringLiteral("-9223372036854775808")),
              std::numeric_limits<qint64>::min());
    EXPECT_EQ(PreferenceValues::integerFromText(QStringLiteral("-99999999999999999999")),
              std::numeric_limits<qint64>::min());
    EXPECT_TRUE(std::isinf(PreferenceValues::doubleFromText(QStringLiteral("1e999"))));
}

TEST(PreferenceValues, NumbersAndOtherTypes) {
    EXPECT_TRUE(PreferenceValues::toBool(Json(2)));
    EXPECT_FALSE(PreferenceValues::toBool(Json(0.0)));
    EXPECT_TRUE(PreferenceValues::toBool(Json(0.25)));
    EXPECT_FALSE(PreferenceValues::toBool(Json::array({1})));
    EXPECT_EQ(PreferenceValues::toInteger(Json(3.9)), 3);
    EXPECT_EQ(PreferenceValues::toInteger(Json(-3.9)), -3);
    EXPECT_EQ(PreferenceValues::toInteger(Json(1e300)), std::numeric_limits<qint64>::max());
    EXPECT_EQ(PreferenceValues::toInteger(Json(true)), 1);
    EXPECT_DOUBLE_EQ(PreferenceValues::toDouble(Json(qint64(7))), 7.0);
    EXPECT_EQ(PreferenceValues::toInteger(Json::object()), 0);
    // Types the file cannot keep are refused rather than stored as something else.
    EXPECT_FALSE(PreferenceValues::fromVariant(QVariant()).has_value());
    EXPECT_FALSE(PreferenceValues::fromVariant(QVariant(QSize(1, 2))).has_value());
    EXPECT_FALSE(PreferenceValues::fromVariant(QVariant(QDateTime())).has_value());
    // A date is kept as {"$date": ISO 8601 in UTC} and reads back as that moment.
    const QDateTime at(QDate(2026, 3, 12), QTime(13, 0, 0, 250), Qt::UTC);
    EXPECT_EQ(PreferenceValues::fromVariant(QVariant(at))->dump(), R"({"$date":"2026-03-12T13:00:00.250Z"})");
    EXPECT_EQ(PreferenceValues::toVariant(*PreferenceValues::fromVariant(QVariant(at))).toDateTime(), at);
    EXPECT_FALSE(PreferenceValues::dateFromJson(Json("2026-03-12T13:00:00Z")).has_value());
    EXPECT_FALSE(PreferenceValues::dateFromJson(Json::object({{"$date", "yesterday"}})).has_value());
    EXPECT_FALSE(PreferenceValues::fromVariant(QVariant(std::numeric_limits<double>::quiet_NaN())).has_value());
}

TEST(DefaultsSuite, KeepsTypesInTheFileAndRegisteredDefaultsInMemory) {
    const QString path = freshDir("types") + "/defaults.json";
    DefaultsSuite suite(path);
    suite.registerDefaults({{"registered", 10}, {"theme", QStringLiteral("system")}});
    ASSERT_TRUE(suite.setBool("flag", true));
    ASSERT_TRUE(suite.setInteger("count", 42));
    ASSERT_TRUE(suite.setDouble("size", 12.5));
    ASSERT_TRUE(suite.setString("name", QStringLiteral("Zoë")));
    ASSERT_TRUE(suite.setObject("list", QStringList{"a", "b"}));
    ASSERT_TRUE(suite.setObject("map", QVariantMap{{"k", 1}, {"nested", QVariantList{true, 2.5}}}));

    const Json file = readFile(path);
    ASSERT_TRUE(file.is_object());
    EXPECT_TRUE(file["flag"].is_boolean());
    EXPECT_TRUE(file["count"].is_number_integer());
    EXPECT_TRUE(file["size"].is_number_float());
    EXPECT_EQ(file["name"], "Zoë");
    EXPECT_EQ(file["list"], Json::array({"a", "b"}));
    EXPECT_EQ(file["map"]["nested"], Json::array({true, 2.5}));
    EXPECT_FALSE(file.contains("registered"));
    EXPECT_FALSE(file.contains("theme"));
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    // A second instance (as another process would) reads the same typed values.
    DefaultsSuite other(path);
    EXPECT_EQ(other.object("flag").typeId(), QMetaType::Bool);
    EXPECT_EQ(other.object("count").typeId(), QMetaType::LongLong);
    EXPECT_EQ(other.object("size").typeId(), QMetaType::Double);
    EXPECT_EQ(other.object("list").toStringList(), (QStringList{"a", "b"}));
    EXPECT_EQ(other.object("map").toMap().value("k").toLongLong(), 1);
    EXPECT_EQ(other.string("count"), QStringLiteral("42"));
    EXPECT_EQ(other.string("flag"), QStringLiteral("1"));
    EXPECT_EQ(other.string("size"), QStringLiteral("12.5"));
    EXPECT_FALSE(other.string("list").has_value());
    EXPECT_FALSE(other.string("missing").has_value());
    EXPECT_FALSE(other.object("registered").isValid());  // registered in the first instance only

    // Registered defaults answer while nothing is stored, and again once the value is removed.
    EXPECT_EQ(suite.integer("registered"), 10);
    EXPECT_FALSE(suite.hasStoredValue("registered"));
    ASSERT_TRUE(suite.setInteger("registered", 3));
    EXPECT_EQ(suite.integer("registered"), 3);
    ASSERT_TRUE(suite.remove("registered"));
    EXPECT_EQ(suite.integer("registered"), 10);
    EXPECT_EQ(suite.string("theme"), QStringLiteral("system"));

    // The other instance's cache follows the file.
    ASSERT_TRUE(other.setInteger("count", 43));
    EXPECT_EQ(suite.integer("count"), 43);
    EXPECT_FALSE(suite.setObject("shape", QSize(1, 2)));
    EXPECT_FALSE(suite.lastError().isEmpty());
    EXPECT_FALSE(suite.hasStoredValue("shape"));
    const QDateTime when(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    ASSERT_TRUE(suite.setDate("when", when));
    EXPECT_EQ(other.date("when"), when);
    EXPECT_FALSE(other.date("theme").has_value());
}

TEST(DefaultsSuite, UpdateIsAtomicAcrossInstances) {
    const QString path = freshDir("update") + "/defaults.json";
    // Two instances stand for two processes: separate caches, separate lock descriptors.
    DefaultsSuite a(path), b(path);
    auto bump = [](DefaultsSuite& s) {
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(s.update("execConnections", [](const QVariant& stored) {
                QVariantList list = stored.toList();
                list.append(list.size());
                return QVariant(list);
            }));
    };
    std::thread ta(bump, std::ref(a)), tb(bump, std::ref(b));
    ta.join();
    tb.join();
    EXPECT_EQ(DefaultsSuite(path).object("execConnections").toList().size(), 200);

    ASSERT_TRUE(a.update("execConnections", [](const QVariant&) { return QVariant(); }));
    EXPECT_FALSE(b.hasStoredValue("execConnections"));
}

TEST(DefaultsSuite, TwoProcessesLoseNoKeys) {
    const QString path = freshDir("procs") + "/defaults.json";
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t kids[2];
    for (int k = 0; k < 2; ++k) {
        kids[k] = fork();
        ASSERT_GE(kids[k], 0);
        if (kids[k] == 0) {
            close(go[1]);
            char c;
            (void)!read(go[0], &c, 1);  // start together
            DefaultsSuite suite(path);
            int failures = 0;
            for (int i = 0; i < 200; ++i)
                if (!suite.setInteger(QStringLiteral("p%1.key%2").arg(k).arg(i), i)) ++failures;
            _exit(failures == 0 ? 0 : 1);
        }
    }
    close(go[0]);
    close(go[1]);  // releases both children at once
    for (pid_t kid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(kid, &status, 0), kid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    DefaultsSuite suite(path);
    const QStringList keys = suite.storedKeys();
    EXPECT_EQ(keys.size(), 400);
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 200; ++i) EXPECT_EQ(suite.integer(QStringLiteral("p%1.key%2").arg(k).arg(i)), i);
}

TEST(DefaultsSuite, UnreadableFileIsKeptAsideNotOverwritten) {
    const QString dir = freshDir("broken");
    const QString path = dir + "/defaults.json";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"half\": tru");
    }
    DefaultsSuite suite(path);
    suite.registerDefaults({{"half", false}});
    EXPECT_FALSE(suite.boolValue("half"));
    ASSERT_TRUE(suite.setBool("fresh", true));
    QFile aside(path + ".unreadable");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("{\"half\": tru"));
    EXPECT_EQ(readFile(path), (Json{{"fresh", true}}));
}

TEST(DefaultsSuite, FailedWriteSaysSoAndChangesNothing) {
    const QString dir = freshDir("blocked");
    // A file where the folder should be: the suite cannot be written.
    QFile blocker(dir + "/notadir");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    DefaultsSuite suite(dir + "/notadir/defaults.json");
    EXPECT_FALSE(suite.setString("k", "v"));
    EXPECT_FALSE(suite.lastError().isEmpty());
    EXPECT_FALSE(suite.string("k").has_value());
}

TEST(DefaultsSuite, AppGroupSuiteIsMadeOnceWithMigrationOrFallsBack) {
    // Each case runs in a child process, since the shared suite is made once per process.
    auto inChild = [](const std::function<bool()>& body) {
        const pid_t pid = fork();
        if (pid == 0) _exit(body() ? 0 : 1);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    const QString fresh = freshDir("appgroup");
    {
        QFile standard(fresh + "/com.varnholt.orvel.json");
        ASSERT_TRUE(standard.open(QIODevice::WriteOnly));
        standard.write(R"({"terminalTheme": "dark", "NSWindow Frame": "x"})");
    }
    EXPECT_TRUE(inChild([&] {
        qputenv("XDG_CONFIG_HOME", fresh.toLocal8Bit());
        DefaultsSuite& suite = appGroupDefaults();
        return &suite == &appGroupDefaults() && suite.filePath() == fresh + "/Orvel/defaults.json" &&
               suite.storedKeys() == QStringList{"terminalTheme", "orvelDefaultsMigratedFromStandardV1"};
    }));

    // The suite's folder cannot be made: the standard domain stands in, and nothing migrates.
    const QString blocked = freshDir("appgroup-blocked");
    QFile notAFolder(blocked + "/Orvel");
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    EXPECT_TRUE(inChild([&] {
        qputenv("XDG_CONFIG_HOME", blocked.toLocal8Bit());
        DefaultsSuite& suite = appGroupDefaults();
        return suite.filePath() == blocked + "/com.varnholt.orvel.json" && suite.storedKeys().isEmpty() &&
               suite.setBool("k", true) && DefaultsSuite(blocked + "/com.varnholt.orvel.json").boolValue("k");
    }));
}

// The settings folder holds the last asked login user and the granted folders: 0700 whether the
// shared suite makes it, finds it with a looser mode, or a write makes the folder of its file.
TEST(DefaultsSuite, SettingsFolderIsPrivate) {
    auto modeOf = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    struct Case {
        const char* name;
        int existingMode;  // -1: the folder is not there yet
        bool throughSharedSuite;
    };
    const Case cases[] = {
        {"made by the shared suite", -1, true},
        {"found 0755 by the shared suite", 0755, true},
        {"found 0777 by the shared suite", 0777, true},
        {"made by a write", -1, false},
    };
    for (const Case& c : cases) {
        const QString config = freshDir("private");
        const QString folder = config + "/Orvel";
        if (c.existingMode >= 0) {
            ASSERT_TRUE(QDir().mkdir(folder));
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), mode_t(c.existingMode)), 0);
        }
        const int parentMode = modeOf(config);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::umask(022);
            qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
            const bool ok = c.throughSharedSuite ? appGroupDefaults().filePath() == folder + "/defaults.json" &&
                                                       appGroupDefaults().setBool("k", true)
                                                 : DefaultsSuite(folder + "/deeper/defaults.json").setBool("k", true);
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
        EXPECT_EQ(modeOf(folder), 0700) << c.name;
        if (!c.throughSharedSuite) {
            EXPECT_EQ(modeOf(folder + "/deeper"), 0700) << c.name;
        }
        EXPECT_EQ(modeOf(config), parentMode) << c.name << ": the folder above keeps its mode";
    }
}

TEST(DefaultsSuite, ALockHeldByAnotherProcessStallsNoReaderAndFailsTheWriteInTime) {
    const QString path = freshDir("held") + "/defaults.json";
    DefaultsSuite suite(path);
    ASSERT_TRUE(suite.setBool("flag", true));

    // A child takes the suite's lock and keeps it, as a stopped process would; it gives up on its
    // own after a while so a regression cannot hang the run.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const QByteArray lockPath = QFile::encodeName(path + ".lock");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) _exit(1);
        (void)!write(ready[1], "L", 1);
        alarm(20);
        for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the child did not take the lock";
    close(ready[0]);

    // Two writers of this process wait on the lock; neither may make a reader wait, and both give
    // up within a few seconds and say why.
    using Clock = std::chrono::steady_clock;
    std::atomic<int> writersDone{0};
    bool written[2] = {true, true};
    Clock::duration took[2];
    auto writer = [&](int k) {
        const auto start = Clock::now();
        written[k] = suite.setInteger(QStringLiteral("w%1").arg(k), k);
        took[k] = Clock::now() - start;
        ++writersDone;
    };
    std::thread w0(writer, 0), w1(writer, 1);
    Clock::duration slowestRead{};
    int reads = 0;
    const auto giveUp = Clock::now() + std::chrono::seconds(30);
    while (writersDone < 2 && Clock::now() < giveUp) {
        const auto start = Clock::now();
        EXPECT_TRUE(suite.boolValue("flag"));
        slowestRead = std::max(slowestRead, Clock::now() - start);
        ++reads;
    }
    w0.join();
    w1.join();
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    EXPECT_GT(reads, 0);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(slowestRead).count(), 1000);
    for (int k = 0; k < 2; ++k) {
        EXPECT_FALSE(written[k]) << k;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took[k]).count();
        EXPECT_GE(ms, DefaultsSuite::lockWaitMs - 100) << k;
        EXPECT_LT(ms, DefaultsSuite::lockWaitMs + 5000) << k;
    }
    EXPECT_TRUE(suite.lastError().contains(QStringLiteral("too long"))) << suite.lastError().toStdString();
    EXPECT_EQ(readFile(path), (Json{{"flag", true}}));

    // With the lock free again, writing works and the error is gone.
    ASSERT_TRUE(suite.setInteger("w0", 0));
    EXPECT_TRUE(suite.lastError().isEmpty());
    EXPECT_EQ(DefaultsSuite(path).integer("w0"), 0);
}

TEST(DefaultsSuite, AWriterElsewhereThatKeepsSavingIsWaitedForPastTheBound) {
    // Under load a save can queue behind another process's many saves for longer than the bound;
    // a holder that keeps changing the file is alive, so the write waits and lands.
    const QString path = freshDir("busy") + "/defaults.json";
    DefaultsSuite suite(path);
    ASSERT_TRUE(suite.setInteger("mine", 1));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        const int fd = ::open(QFile::encodeName(path + ".lock").constData(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) _exit(1);
        (void)!write(ready[1], "L", 1);
        // Keeps the lock for twice the bound, saving the file (by rename, as a writer does) often.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * DefaultsSuite::lockWaitMs);
        for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
            const QByteArray text = QByteArrayLiteral("{\"mine\": 1, \"theirs\": ") + QByteArray::number(n) + "}\n";
            const QByteArray temp = QFile::encodeName(path + ".part");
            const int out = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || ::write(out, text.constData(), size_t(text.size())) != text.size()) _exit(2);
            ::close(out);
            if (::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) _exit(3);
            ::usleep(200 * 1000);
        }
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the child did not take the lock";
    close(ready[0]);
    EXPECT_TRUE(suite.setInteger("late", 2)) << suite.lastError().toStdString();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const DefaultsSuite after(path);
    EXPECT_EQ(after.integer("late"), 2);
    EXPECT_TRUE(after.hasStoredValue("theirs")) << "the other process's keys are kept";
}

TEST(DefaultsSuite, APlantedFifoOrLinkedLockBlocksNothing) {
    // A FIFO where the file should be: reads answer from the registered defaults at once and a
    // write fails instead of waiting for a writer that never comes.
    const QString dir = freshDir("fifo");
    const QString path = dir + "/defaults.json";
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    DefaultsSuite suite(path);
    suite.registerDefaults({{"flag", true}});
    EXPECT_TRUE(suite.boolValue("flag"));
    EXPECT_FALSE(suite.hasStoredValue("flag"));
    EXPECT_FALSE(suite.setBool("other", true));
    EXPECT_FALSE(suite.lastError().isEmpty());

    // A lock file that is a link is not followed.
    const QString linked = freshDir("linked") + "/defaults.json";
    const QString target = dir + "/elsewhere";
    ASSERT_TRUE(QFile::link(target, linked + ".lock"));
    DefaultsSuite other(linked);
    EXPECT_FALSE(other.setBool("k", true));
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(DefaultsSuite, BytesAreKeptAsADataValue) {
    const QString path = freshDir("data") + "/defaults.json";
    DefaultsSuite suite(path);
    const QByteArray bytes("{\"a\":1}\0\xff\n", 10);
    ASSERT_TRUE(suite.setData("blob", bytes));
    ASSERT_TRUE(suite.setObject("viaVariant", QVariant(QByteArray("xyz"))));
    ASSERT_TRUE(suite.setObject("empty", QVariant(QByteArray())));
    EXPECT_EQ(readFile(path)["blob"], (Json{{"$data", bytes.toBase64().toStdString()}}));
    DefaultsSuite reread(path);
    EXPECT_EQ(reread.data("blob"), bytes);
    EXPECT_EQ(reread.object("blob"), QVariant(bytes));
    EXPECT_EQ(reread.data("viaVariant"), QByteArray("xyz"));
    EXPECT_EQ(reread.data("empty"), QByteArray());

    // Anything else is not a data value: a text (even Base64), a number, a map with more keys,
    // a value that is not Base64.
    ASSERT_TRUE(suite.setString("text", QString::fromLatin1(bytes.toBase64())));
    ASSERT_TRUE(suite.setInteger("number", 5));
    ASSERT_TRUE(suite.edit([](Json& v) {
        v["more"] = Json{{"$data", "eHl6"}, {"other", 1}};
        v["broken"] = Json{{"$data", "not base64!"}};
    }));
    for (const char* key : {"text", "number", "more", "broken", "absent"})
        EXPECT_FALSE(suite.data(key).has_value()) << key;
    EXPECT_EQ(suite.object("more").toMap().value("other"), QVariant(qlonglong(1)));
}

// Writes of an announced suite tell each key they changed, once, after the write; the same value
// again, a failed write and a suite not announced tell nothing.
TEST(DefaultsSuite, AnnouncedWritesTellTheKeysTheyChanged) {
    const QString folder = freshDir("announced");
    DefaultsSuite told(folder + "/defaults.json");
    DefaultsSuite quiet(folder + "/other.json");
    SuiteChanges::announce(&told);
    QStringList keys;
    const QMetaObject::Connection watch =
        QObject::connect(&SuiteChanges::shared(), &SuiteChanges::keyChanged, [&](const QString& key) {
            keys << key;
            // The write is done: a receiver may write the suite again (its own change is told too).
            if (keys.size() == 1) {
                EXPECT_TRUE(told.setBool("written.by.receiver", true));
            }
        });
    ASSERT_TRUE(told.setString("a", "1"));
    ASSERT_TRUE(told.setString("a", "1"));
    ASSERT_TRUE(told.edit([](Json& values) {
        values["a"] = "2";
        values["b"] = true;
        values.erase("written.by.receiver");
    }));
    ASSERT_TRUE(told.remove("b"));
    ASSERT_TRUE(quiet.setString("a", "1"));
    // A folder in the file's place: the write fails and tells nothing.
    const QString blocked = folder + "/blocked";
    ASSERT_TRUE(QDir().mkpath(blocked + "/defaults.json"));
    DefaultsSuite failing(blocked + "/defaults.json");
    SuiteChanges::announce(&failing);
    EXPECT_FALSE(failing.setString("a", "1"));
    QObject::disconnect(watch);
    EXPECT_EQ(keys, (QStringList{"a", "written.by.receiver", "a", "b", "written.by.receiver", "b"}));
}

}  // namespace defaults_suite_test

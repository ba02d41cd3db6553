/*
 * Exercises the connection log from a single text line up to the shared queue: encoding and
 * decoding entries, naming day files, reading with filters, writing, pruning, and the caller tags
 * that travel between threads. Tests that call write or prune directly do so on fixture folders
 * under the test home. Tests that go through append use directory() and the shared queue, so they
 * wait with a sync job before looking at the files. Entries are mostly told apart by their detail
 * text, and day files are named by local date, which is why several tests pin TZ first. The
 * environment and the thread's caller tag outlive a test, so the tests that change them put them
 * back.
 */
#include "common/DebugLog.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "common/Paths.h"
#include "support/JournalSink.h"
#include "support_files.h"
#include "support/TestEnv.h"
#include "telemetry/ConnectionLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace connection_log_test {

using namespace ConnectionLog;

namespace {

// Changes one environment variable for the length of a scope. The old value and whether it existed
// are both read before the change, so nested or repeated guards unwind to the state each one
// found.
struct EnvGuard {
    QByteArray name, old;
    bool had;
    EnvGuard(const char* n, const QByteArray& v) : name(n), old(qgetenv(n)), had(qEnvironmentVariableIsSet(n)) {
        // A null array means "remove the variable", while an empty but non-null one sets it to an
        // empty value.
        if (v.isNull())
            qunsetenv(n);
        else
            qputenv(n, v);
        // The C library caches the zone, so a changed TZ may not reach local-time conversions
        // until tzset rereads it.
        tzset();
    }
    ~EnvGuard() {
        // The flag keeps a variable that was absent apart from one that was set but empty;
        // restoring by value alone would leave an empty variable behind.
        if (had)
            qputenv(name.constData(), old);
        else
            qunsetenv(name.constData());
        tzset();
    }
};

// Goes through parseDate, so it accepts exactly what the log itself accepts. EXPECT is used
// because ASSERT cannot return from a function with a result; a bad text is reported and an
// invalid date comes back.
QDateTime at(const char* text) {
    const QDateTime d = parseDate(QString::fromLatin1(text));
    EXPECT_TRUE(d.isValid()) << text;
    return d;
}

// Fills the four required keys and leaves each optional field unset, so a test that sets one
// optional field knows that nothing else is present.
Entry entry(const char* when, const char* event, const char* server) {
    Entry e;
    e.at = at(when);
    e.event = QString::fromLatin1(event);
    e.server = QString::fromLatin1(server);
    e.origin = QStringLiteral("app");
    return e;
}

// Gives the encoded entry without a newline. Callers that build a file by hand add one, while
// write() adds its own. If encoding fails, the test is marked failed and empty bytes are returned.
QByteArray line(const Entry& e) {
    const auto b = encode(e);
    EXPECT_TRUE(b.has_value());
    return b.value_or(QByteArray());
}

// A fresh folder inside the test home.
QString freshFolder(const QString& name) {
    // The folder is emptied on each call, so asking twice for the same name discards what the
    // first call's user left there.
    const QString path = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/fixtures/") + name;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

// ASSERT_TRUE leaves just this helper, not the calling test: after a failed open the test goes on
// with the file unwritten and is already marked as failed.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// A file that cannot be opened reads as empty, so comparing with expected non-empty content also
// proves that the file exists.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reduces a result to its detail texts in the order read. An entry without one shows as "-", so it
// still takes its place in the list.
QStringList details(const ReadResult& r) {
    QStringList out;
    for (const Entry& e : r.entries) out << e.detail.value_or(QStringLiteral("-"));
    return out;
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask drops the
// file type bits, and -1 for a failed call cannot equal a real mode.
int mode(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

}  // namespace

// ---- line format ----

TEST(ConnectionLogFormat, RequiredOnlyEntryIsExactlyFourKeys) {
    const Entry e = entry("2026-09-11T14:00:00.250Z", "login", "db:22");
    // Compared as exact bytes: keys in alphabetical order, no spaces, milliseconds present, and no
    // key at all for an unset optional field.
    EXPECT_EQ(line(e), R"({"at":"2026-09-11T14:00:00.250Z","event":"login","origin":"app","server":"db:22"})");
}

TEST(ConnectionLogFormat, AllFieldsInSortedOrderAndRoundTrip) {
    Entry e = entry("2026-09-11T14:00:00.000Z", "lease", "db.example.com:2222");
    e.address = QStringLiteral("10.0.0.1:2222");
    e.connection = QStringLiteral("Prod / EU");
    e.kind = QStringLiteral("sftp");
    e.caller = QStringLiteral("agent-1");
    e.origin = QStringLiteral("automation");
    e.ok = false;
    e.durationMS = 1500;
    // Zero is a real value and must be written as "waitedMS":0; treating it as absent would lose
    // it.
    e.waitedMS = 0;
    e.seconds = 300;
    e.error = QStringLiteral("dial tcp 10.0.0.1:2222: i/o timeout \"quoted\"");
    e.detail = QStringLiteral("/var/log/app.log — ünïcode");
    const QByteArray text = line(e);
    EXPECT_EQ(text, R"({"address":"10.0.0.1:2222","at":"2026-09-11T14:00:00.000Z","caller":"agent-1",)"
                    R"("connection":"Prod / EU","detail":"/var/log/app.log — ünïcode","durationMS":1500,)"
                    R"("error":"dial tcp 10.0.0.1:2222: i/o timeout \"quoted\"","event":"lease","kind":"sftp",)"
                    R"("ok":false,"origin":"automation","seconds":300,"server":"db.example.com:2222","waitedMS":0})");
    // JSON allows a slash to be written with a backslash before it; the log writes it plain so
    // that paths stay searchable as text.
    EXPECT_FALSE(text.contains("\\/"));
    const auto back = decode(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, e);

    // Clearing waitedMS turns 0 into "not set", and equality has to see the difference; otherwise
    // the round trip above could lose a zero unnoticed.
    Entry other = e;
    other.waitedMS.reset();
    EXPECT_NE(other, e);
}

TEST(ConnectionLogFormat, DatesAreUtcWithMillisecondsAndDecodeWithOrWithoutFraction) {
    // A local time is written as the same moment in UTC.
    const QDateTime local(QDate(2026, 9, 11), QTime(16, 0, 0, 250), QTimeZone(2 * 3600));
    // 16:00:00.250 in a zone two hours ahead of UTC comes out as 14:00:00.250Z.
    EXPECT_EQ(formatDate(local), "2026-09-11T14:00:00.250Z");

    const QDateTime base(QDate(2026, 9, 11), QTime(14, 0), Qt::UTC);
    // An invalid QDateTime marks a text that must be refused: no zone, a day that does not exist,
    // a space in place of the T, a dot without digits. A fraction is scaled to milliseconds and
    // finer digits are cut, so .5 gives 500 and .123456 gives 123.
    const struct {
        const char* text;
        QDateTime expected;
    } cases[] = {
        {"2026-09-11T14:00:00Z", base},
        {"2026-09-11T14:00:00.250Z", base.addMSecs(250)},
        {"2026-09-11T14:00:00.5Z", base.addMSecs(500)},
        {"2026-09-11T14:00:00.123456Z", base.addMSecs(123)},
        {"2026-09-11T16:00:00+02:00", base},
        {"2026-09-11T14:00:00", QDateTime()},
        {"2026-02-30T14:00:00Z", QDateTime()},
        {"2026-09-11 14:00:00Z", QDateTime()},
        {"2026-09-11T14:00:00.Z", QDateTime()},
        {"yesterday", QDateTime()},
    };
    for (const auto& c : cases) {
        const QDateTime got = parseDate(QString::fromLatin1(c.text));
        if (c.expected.isValid())
            EXPECT_EQ(got, c.expected) << c.text;
        else
            EXPECT_FALSE(got.isValid()) << c.text;
    }
}

TEST(ConnectionLogFormat, DecodeNeedsTheRequiredKeysAndRightTypes) {
    // Each refused line differs from the accepted first one in one respect: a missing required
    // key, a wrong type, a fraction where a whole number is needed, a missing closing brace, or an
    // array at the top.
    const struct {
        const char* line;
        bool decodes;
    } cases[] = {
        {R"({"at":"2026-09-11T14:00:00Z","event":"login","origin":"app","server":"h:22"})", true},
        // Unknown event names and unknown keys are fine; null counts as absent.
        {R"({"at":"2026-09-11T14:00:00Z","event":"rebooted","origin":"app","server":"h:22","x":1})", true},
        {R"({"at":"2026-09-11T14:00:00Z","event":"login","origin":"app","server":"h:22","ok":null})", true},
        {R"({"at":"2026-09-11T14:00:00Z","event":"login","origin":"app"})", false},
        {R"({"at":"2026-09-11T14:00:00Z","event":"login","server":"h:22"})", false},
        {R"({"event":"login","origin":"app","server":"h:22"})", false},
        {R"({"at":"2026-09-11T14:00:00Z","event":"login","origin":"app","server":22})", false},
        {R"({"at":"2026-09-11T14:00:00Z","event":"login","origin":"app","server":"h:22","ok":"yes"})", false},
        {R"({"at":"2026-09-11T14:00:00Z","event":"login","origin":"app","server":"h:22","seconds":1.5})", false},
        {R"({"at":"2026-09-11T14:00:00Z","event":"login","origin":"app","server":"h:22")", false},
        {R"(["at"])", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(QByteArray(c.line)).has_value(), c.decodes) << c.line;

    // The optional second argument receives the reason for a refusal, including the offending
    // text, so the message alone is enough to find the bad value.
    QString error;
    EXPECT_FALSE(decode(R"({"at":"soon","event":"login","origin":"app","server":"h:22"})", &error));
    EXPECT_EQ(error, "not an ISO-8601 date: soon");
    const auto nullOk =
        decode(R"({"at":"2026-09-11T14:00:00Z","event":"login","origin":"app","server":"h:22","ok":null})");
    // Stops here when decoding failed, because the next line dereferences the result.
    ASSERT_TRUE(nullOk);
    EXPECT_FALSE(nullOk->ok.has_value());
}

TEST(ConnectionLogFormat, EncodingFromManyThreadsGivesWholeLines) {
    // Workers count their mismatches in an atomic and the main thread checks the total once, after
    // the joins.
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run.
        threads.emplace_back([t, &bad] {
            for (int i = 0; i < 500; ++i) {
                Entry e = entry("2026-09-11T14:00:00.250Z", "login", "h:22");
                // Makes each of the 4000 entries unique, for example "3/17", so text mixed in from
                // another thread's entry shows up as a mismatch.
                e.detail = QStringLiteral("%1/%2").arg(t).arg(i);
                const auto back = decode(encode(e).value_or(QByteArray()));
                if (!back || *back != e) ++bad;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(ConnectionLogNames, EventsServerKeysAndDayFiles) {
    QStringList names;
    for (Event e : allEvents()) names << eventName(e);
    // Pins both the spelling and the order of the event names. The names are what the files
    // contain, so renaming one would stop older lines from matching an event filter.
    EXPECT_EQ(names, QStringList({"login", "lease", "heldOff", "cooldown", "credentialHold", "credentialHoldLifted",
                                  "closed"}));
    EXPECT_EQ(eventFromName("credentialHoldLifted"), Event::credentialHoldLifted);
    // Names match by exact case, and an unknown name gives no value instead of a default event.
    EXPECT_FALSE(eventFromName("Login").has_value());
    EXPECT_FALSE(eventFromName("").has_value());

    // The key is built by trimming white space, dropping everything up to the last @, lower-casing
    // the host and adding the port, or 22 when none is given. So "a@b@Host" with 2222 becomes
    // "host:2222", and the IPv6 address ::1 gets no brackets.
    const struct {
        const char* host;
        std::optional<int> port;
        const char* key;
    } keys[] = {
        {" ops@DB.Example.com ", std::nullopt, "db.example.com:22"},
        {"a@b@Host", 2222, "host:2222"},
        {"\t10.0.0.5\t", 2200, "10.0.0.5:2200"},
        {"::1", std::nullopt, "::1:22"},
    };
    for (const auto& k : keys) EXPECT_EQ(serverKey(QString::fromLatin1(k.host), k.port), k.key) << k.host;

    // The day is the local one, while `at` itself is written in UTC.
    EnvGuard tz("TZ", "Europe/Berlin");
    // 23:30 UTC on 10 September is 01:30 on the 11th in Berlin, which is two hours ahead in
    // summer, so the entry belongs to the file of the 11th.
    const QDateTime lateUtc = at("2026-09-10T23:30:00.000Z");
    EXPECT_EQ(fileName(lateUtc), "2026-09-11.jsonl");
    EXPECT_TRUE(line(entry("2026-09-10T23:30:00.000Z", "login", "h:22")).contains("2026-09-10T23:30:00.000Z"));
    // The first instant of a local day already belongs to that day, although in UTC it is still
    // 23:00 on 1 January.
    EXPECT_EQ(fileName(QDateTime(QDate(2026, 1, 2), QTime(0, 0), Qt::LocalTime)), "2026-01-02.jsonl");
}

// ---- reading ----

class ConnectionLogRead : public ::testing::Test {
protected:
    // With the zone pinned to UTC, the day in an entry's timestamp is also the day in its file
    // name, wherever the tests run.
    EnvGuard tz{"TZ", "UTC"};
    // GoogleTest builds a new fixture object for each test, so each one starts with this folder
    // empty.
    QString folder = freshFolder(QStringLiteral("read"));

    // Writes a whole day file in one go, replacing an earlier one of that name. Entries are given
    // oldest first, as appending would leave them; tail is added unchanged, so a test can supply
    // damaged or unfinished lines.
    void day(const char* name, const QList<Entry>& entries, const QByteArray& tail = QByteArray()) {
        QByteArray bytes;
        for (const Entry& e : entries) bytes += line(e) + '\n';
        writeFile(folder + QLatin1Char('/') + QLatin1String(name), bytes + tail);
    }
    // Uses the detail text as a label, which details() later reads back to show which entries were
    // returned and in what order.
    static Entry tagged(const char* when, const char* event, const char* detail) {
        Entry e = entry(when, event, "db.example.com:22");
        e.detail = QString::fromLatin1(detail);
        return e;
    }
};

TEST_F(ConnectionLogRead, NewestFirstAcrossDaysAndStopsOneBeyondTheLimit) {
    day("2026-09-10.jsonl",
        {tagged("2026-09-10T08:00:00Z", "login", "a"), tagged("2026-09-10T09:00:00Z", "login", "b")});
    day("2026-09-11.jsonl",
        {tagged("2026-09-11T08:00:00Z", "login", "c"), tagged("2026-09-11T09:00:00Z", "login", "d")});
    // Does not have the name of a day file, so its line must neither appear in the results nor
    // disturb them.
    writeFile(folder + "/notes.txt", "not a day file\n");

    Query q;
    // The limit equals the number of entries, so all four are returned and nothing was left out.
    q.limit = 4;
    ReadResult r = read(folder, q);
    EXPECT_EQ(details(r), QStringList({"d", "c", "b", "a"}));
    EXPECT_FALSE(r.truncated);

    // One matching entry remains beyond the limit. The reader has to look for that fourth one to
    // tell "exactly three" from "more than three", but it does not return it.
    q.limit = 3;
    r = read(folder, q);
    EXPECT_EQ(details(r), QStringList({"d", "c", "b"}));
    EXPECT_TRUE(r.truncated);

    // Here the limit is reached inside the newest file, before the older day is needed.
    q.limit = 1;
    r = read(folder, q);
    EXPECT_EQ(details(r), QStringList({"d"}));
    EXPECT_TRUE(r.truncated);

    // A folder that does not exist is an empty log, not an error; that is the state before the
    // first write.
    EXPECT_TRUE(read(folder + "/missing", q).entries.isEmpty());
}

TEST_F(ConnectionLogRead, FailedOnlyEventAndConnectionFilters) {
    Entry okLogin = tagged("2026-09-11T08:00:00Z", "login", "ok-login");
    okLogin.ok = true;
    okLogin.connection = QStringLiteral("Prod");
    Entry badLogin = tagged("2026-09-11T08:01:00Z", "login", "failed-login");
    badLogin.ok = false;
    badLogin.connection = QStringLiteral("prod");
    // Has no ok value, yet failedOnly must return it.
    Entry heldOff = tagged("2026-09-11T08:02:00Z", "heldOff", "held-off");
    heldOff.connection = QStringLiteral("Prod");
    // A heldOff entry counts as failed whatever its ok value says, so this one is expected in the
    // failedOnly result too.
    Entry heldOffOk = tagged("2026-09-11T08:03:00Z", "heldOff", "held-off-ok");
    heldOffOk.ok = true;
    Entry badLease = tagged("2026-09-11T08:04:00Z", "lease", "failed-lease");
    badLease.ok = false;
    // Has no ok value either, but unlike heldOff it is not a failure: a missing ok alone does not
    // make an entry match failedOnly.
    Entry closed = tagged("2026-09-11T08:05:00Z", "closed", "closed");
    day("2026-09-11.jsonl", {okLogin, badLogin, heldOff, heldOffOk, badLease, closed});

    const struct {
        const char* name;
        Query query;
        QStringList expected;
    } cases[] = {
        {"failedOnly",
         Query{.failedOnly = true, .limit = 50},
         {"failed-lease", "held-off-ok", "held-off", "failed-login"}},
        {"event", Query{.event = Event::heldOff, .limit = 50}, {"held-off-ok", "held-off"}},
        {"event+failedOnly", Query{.event = Event::login, .failedOnly = true, .limit = 50}, {"failed-login"}},
        {"connection is case-sensitive",
         Query{.connection = QStringLiteral("Prod"), .limit = 50},
         {"held-off", "ok-login"}},
        {"connection lower", Query{.connection = QStringLiteral("prod"), .limit = 50}, {"failed-login"}},
        {"no such connection", Query{.connection = QStringLiteral("PROD"), .limit = 50}, {}},
    };
    // Filters combine with "and": event login together with failedOnly leaves one of the two
    // logins. Results stay newest first, so the expected lists run against the order in which the
    // entries were written.
    for (const auto& c : cases) EXPECT_EQ(details(read(folder, c.query)), c.expected) << c.name;
}

TEST_F(ConnectionLogRead, ServerMatchesKeyThenAddressInAnyCase) {
    Entry byKey = tagged("2026-09-11T08:00:00Z", "login", "by-key");
    byKey.server = QStringLiteral("db.example.com:22");
    Entry byAddress = tagged("2026-09-11T08:01:00Z", "login", "by-address");
    byAddress.server = QStringLiteral("10.1.2.3:22");
    // The key of this entry does not contain "db.example", so the first query can find it just
    // through its address.
    byAddress.address = QStringLiteral("Bastion.DB.Example.net:22");
    // With no address to fall back on, an entry whose key does not match is left out.
    Entry noAddress = tagged("2026-09-11T08:02:00Z", "login", "no-address");
    noAddress.server = QStringLiteral("other:22");
    Entry otherAddress = tagged("2026-09-11T08:03:00Z", "login", "other-address");
    otherAddress.server = QStringLiteral("other:22");
    otherAddress.address = QStringLiteral("10.9.9.9:22");
    day("2026-09-11.jsonl", {byKey, byAddress, noAddress, otherAddress});

    // The filter is a part of the text, not the whole of it: "DB.EXAMPLE" is found in
    // "db.example.com:22" and inside "Bastion.DB.Example.net:22".
    EXPECT_EQ(details(read(folder, Query{.server = QStringLiteral("DB.EXAMPLE"), .limit = 50})),
              QStringList({"by-address", "by-key"}));
    EXPECT_EQ(details(read(folder, Query{.server = QStringLiteral("10.1.2"), .limit = 50})),
              QStringList({"by-address"}));
}

TEST_F(ConnectionLogRead, SinceSkipsOlderDayFilesWithoutOpeningThem) {
    day("2026-09-11.jsonl",
        {tagged("2026-09-11T07:59:59.999Z", "login", "just-before"),
         tagged("2026-09-11T08:00:00Z", "login", "at-since"), tagged("2026-09-11T09:00:00Z", "login", "after")});
    day("2026-09-12.jsonl", {tagged("2026-09-12T01:00:00Z", "login", "next-day")});
    // Opening this would block until someone writes to it.
    const QString fifo = folder + "/2026-09-10.jsonl";
    // A FIFO with the name of an older day turns an unneeded open into a wait that the test can
    // notice.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    Query q;
    // The bound is inclusive and applies within a day as well: 08:00:00.000 is returned and
    // 07:59:59.999 is not, although both are in the same file.
    q.since = at("2026-09-11T08:00:00Z");
    q.limit = 50;
    // Runs on another thread so that a blocked read can be timed out. The future's destructor
    // waits for its task, so returning without releasing the reader first would hang the test.
    auto pending = std::async(std::launch::async, [&] { return read(folder, q); });
    if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Unblock the reader so the test can end, then fail.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        // A non-blocking open for writing fails when no reader has the FIFO open, so the
        // descriptor is checked. Closing it gives the released reader end-of-file.
        if (fd >= 0) ::close(fd);
        FAIL() << "read opened a day file older than since";
    }
    EXPECT_EQ(details(pending.get()), QStringList({"next-day", "after", "at-since"}));
}

TEST_F(ConnectionLogRead, DamagedFilesAndLinesHideOnlyThemselves) {
    day("2026-09-11.jsonl",
        {tagged("2026-09-11T08:00:00Z", "login", "first"), tagged("2026-09-11T09:00:00Z", "login", "second")},
        QByteArray(R"({"at":"not a date","event":"login","origin":"app","server":"db.example.com:22"})") + "\n\n" +
            R"({"at":"2026-09-11T10:00:00Z","event":"login","origin":"app","server":"db.exa)");
    // Bytes that are not UTF-8 hide only their own line.
    day("2026-09-12.jsonl", {tagged("2026-09-12T08:00:00Z", "login", "beside-bad-bytes")}, QByteArray("\xff\xfe\n"));
    day("2026-09-13.jsonl", {tagged("2026-09-13T08:00:00Z", "login", "newest")});

    const ReadResult r = read(folder, Query{.limit = 50});
    EXPECT_EQ(details(r), QStringList({"newest", "beside-bad-bytes", "second", "first"}));
    // The three are the line with the bad date, the unfinished last line of the 11th and the raw
    // bytes on the 12th. The blank line between the first two is not counted.
    EXPECT_EQ(r.skipped, 3);
}

// A partial write on a full disk leaves one line with a broken UTF-8 sequence among good ones:
// wherever it sits, and whatever the broken bytes are, the other lines of the day still read.
TEST_F(ConnectionLogRead, OneLineOfInvalidUtf8SkipsOnlyThatLine) {
    // The first four cases are broken UTF-8. The last is well-formed text whose 100000 nested
    // arrays must be refused by the parser without harm to the lines around it.
    const struct {
        const char* name;
        QByteArray bad;
    } cases[] = {
        {"cut sequence in a text", QByteArray(R"({"at":"2026-09-11T10:30:00Z","detail":"caf)") + "\xc3" +
                                       R"(","event":"login","origin":"app","server":"db.example.com:22"})"},
        {"lone continuation byte", QByteArray(R"({"at":"2026-09-11T10:30:00Z","detail":")") + "\x80\x80" +
                                       R"(","event":"login","origin":"app","server":"db.example.com:22"})"},
        {"overlong slash", QByteArray(R"({"at":"2026-09-11T10:30:00Z","detail":")") + "\xc0\xaf" +
                               R"(","event":"login","origin":"app","server":"db.example.com:22"})"},
        {"raw bytes outside a text", QByteArray("\xff") + R"({"at":"2026-09-11T10:30:00Z"})"},
        {"nested far too deep",
         QByteArray(R"({"at":"2026-09-11T10:30:00Z","x":)") + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes;
        // Adds a readable line to the same buffer as the bad one, so the order of the calls is the
        // order in the file.
        const auto good = [&](const char* when, const char* detail) {
            bytes += line(tagged(when, "login", detail)) + '\n';
        };
        good("2026-09-11T01:00:00Z", "a");
        good("2026-09-11T02:00:00Z", "b");
        good("2026-09-11T03:00:00Z", "c");
        // The bad line sits in the middle: three good lines before it and two after it must
        // survive, which rules out giving up at the first bad byte from either end.
        bytes += c.bad + '\n';
        good("2026-09-11T11:00:00Z", "d");
        good("2026-09-11T12:00:00Z", "e");
        // Truncates the file of the previous case, so each round sees just its own bad line.
        writeFile(folder + "/2026-09-11.jsonl", bytes);
        const ReadResult r = read(folder, Query{.limit = 50});
        EXPECT_EQ(details(r), QStringList({"e", "d", "c", "b", "a"}));
        EXPECT_EQ(r.skipped, 1);
    }
}

// A day file of 300 MB (sparse, so the disk does not fill): only its newest lines are read, the
// line cut at the start of what is read is left out, and the reader's memory stays small.
TEST_F(ConnectionLogRead, HugeDayFileReadsOnlyItsNewestLines) {
    const QString path = folder + QStringLiteral("/2026-09-11.jsonl");
    // Lies at the very start of the file, far outside the newest part, so it must not turn up in
    // the result.
    writeFile(path, line(tagged("2026-09-11T08:00:00Z", "login", "oldest")) + "\n");
    // Shifting by 20 multiplies by 1048576, which makes 314572800 bytes. The 64-bit type keeps the
    // size clear of int arithmetic.
    const qint64 huge = qint64(300) << 20;
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Extending a file this way leaves a hole that reads as zero bytes and takes up hardly any
        // disk space.
        ASSERT_EQ(::ftruncate(fd, off_t(huge)), 0);
        ::close(fd);
    }
    QFile file(path);
    // Append mode starts at the extended end, so the lines below follow the hole.
    ASSERT_TRUE(file.open(QIODevice::Append));
    // A line that straddles the start of the newest maxDayFileBytes.
    const QByteArray straddling = line(tagged("2026-09-11T08:30:00Z", "login", "straddling"));
    // The leading newline ends the padded straddling line, so new-1 starts on a line of its own.
    const QByteArray newest = "\n" + line(tagged("2026-09-11T09:00:00Z", "login", "new-1")) + "\n" +
                              line(tagged("2026-09-11T10:00:00Z", "login", "new-2")) + "\n";
    file.write("\n" + straddling.left(10));
    // After the first ten bytes of the straddling line come its remainder, the padding and the
    // newest lines, together maxDayFileBytes + 5 bytes. The newest maxDayFileBytes therefore begin
    // at byte 15 of that line, inside its text.
    const qint64 padding = ConnectionLog::maxDayFileBytes - (straddling.size() - 10) - newest.size() + 5;
    file.write(QByteArray(padding, ' ').prepend(straddling.mid(10)).left(straddling.size() - 10 + padding));
    file.write(newest);
    // Closing flushes QFile's buffer; until then the reader might not see the last lines.
    file.close();

    // ru_maxrss is the peak of the process so far, so the difference shows how far the read pushed
    // memory beyond what earlier tests had already used.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const ReadResult r = read(folder, Query{.limit = 50});
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(details(r), QStringList({"new-2", "new-1"}));
    // ru_maxrss is in KiB; reading the whole file would take several hundred MiB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 120 * 1024);
}

TEST_F(ConnectionLogRead, PlantedFifosAndLinksAreSkippedAndLoggedOnce) {
    orveltest::JournalSink sink;
    DefaultsSuite& suite = OrvelPreferences::shared().defaults();
    // Skips are reported through the debug log, so the general switch and the switch of the app
    // category are turned on before the first read.
    ASSERT_TRUE(suite.setBool(QStringLiteral("debugLogging"), true));
    ASSERT_TRUE(suite.setBool(LogCategories::switchKey(LogCategory::app), true));

    day("2026-09-11.jsonl", {tagged("2026-09-11T08:00:00Z", "login", "regular")});
    // Today's file a FIFO: opening it for reading would wait for a writer that never comes.
    const QString fifo = folder + "/2026-09-13.jsonl";
    ASSERT_TRUE(filestest::makeFifo(fifo));
    const QString outside = freshFolder(QStringLiteral("read-outside")) + "/elsewhere.jsonl";
    writeFile(outside, line(tagged("2026-09-12T08:00:00Z", "login", "through-a-link")) + "\n");
    // The link has a valid day name and points to a readable entry. Leaving out "through-a-link"
    // therefore shows that the link itself was refused, not that its content was bad.
    ASSERT_TRUE(QFile::link(outside, folder + "/2026-09-12.jsonl"));

    ReadResult r;
    // The second round repeats the same read to show that it gives the same entries without
    // reporting the same two paths again.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(filestest::finishesInTime([&] { r = read(folder, Query{.limit = 50}); }, {fifo}))
            << "the reader waited on a FIFO";
        EXPECT_EQ(details(r), QStringList{"regular"});
    }
    QStringList skipped;
    // Other messages may reach the sink as well, so just those about skipped files are counted.
    for (const QString& m : sink.messages())
        if (m.startsWith(QLatin1String("skipped "))) skipped << m;
    // Two over both rounds: one for the FIFO and one for the link. Reporting on each read would
    // give four.
    EXPECT_EQ(skipped.size(), 2) << skipped.join('\n').toStdString();
    EXPECT_TRUE(skipped.filter(fifo).size() == 1 && skipped.filter("FIFO").size() == 1)
        << skipped.join('\n').toStdString();
    EXPECT_EQ(skipped.filter("2026-09-12.jsonl").size(), 1) << "once per path, not once per read";
    // The preferences are shared by the process, so debug logging is switched off again for the
    // tests that follow.
    suite.setBool(QStringLiteral("debugLogging"), false);

    // The writer passes a FIFO day file by too, writing nothing.
    const Entry e = entry("2026-09-13T09:00:00Z", "login", "h:22");
    ASSERT_TRUE(filestest::finishesInTime([&] { write(folder, line(e), e.at); }, {fifo}));
    // Both type and permissions are compared, so replacing the FIFO with a regular file or
    // changing its mode would be noticed.
    EXPECT_EQ(filestest::typeAndMode(fifo), mode_t(S_IFIFO | 0600));
}

// ---- writing ----

TEST(ConnectionLogWrite, FolderAndFilePermissions) {
    const QString base = freshFolder(QStringLiteral("perms"));
    // None of a, b and Connections exists yet, so write() has to create the whole chain, and each
    // new level must be open to its owner alone.
    const QString folder = base + "/a/b/Connections";
    const Entry e = entry("2026-09-11T14:00:00.250Z", "login", "db:22");
    write(folder, line(e), e.at);
    EXPECT_EQ(mode(base + "/a"), 0700);
    EXPECT_EQ(mode(base + "/a/b"), 0700);
    EXPECT_EQ(mode(folder), 0700);
    const QString file = folder + "/" + fileName(e.at);
    EXPECT_EQ(mode(file), 0600);
    // write() is given the line without its newline and adds it, so that a file ends ready for the
    // next entry.
    EXPECT_EQ(readFile(file), QByteArray(line(e) + "\n"));

    // A second write appends to the existing day file; it must not truncate it.
    write(folder, line(e), e.at);
    EXPECT_EQ(readFile(file), QByteArray(line(e) + "\n" + line(e) + "\n"));
}

TEST(ConnectionLogWrite, PartialLastLineKeepsTheNextEntryWhole) {
    const QString folder = freshFolder(QStringLiteral("partial"));
    const Entry before = entry("2026-09-11T08:00:00Z", "login", "before:22");
    const Entry after = entry("2026-09-11T09:00:00Z", "login", "after:22");
    const QString file = folder + "/" + fileName(after.at);
    // Stands for an interrupted write: it breaks off inside a text and has no newline.
    const QByteArray cut = R"({"at":"2026-09-11T08:30:00Z","event":"log)";
    writeFile(file, line(before) + "\n" + cut);

    write(folder, line(after), after.at);
    // The writer has to see that the last byte is not a newline and add one first. Otherwise the
    // new entry would be glued to the cut text and both would be unreadable. The cut text itself
    // is kept.
    EXPECT_EQ(readFile(file), QByteArray(line(before) + "\n" + cut + "\n" + line(after) + "\n"));
    const ReadResult r = read(folder, Query{.limit = 10});
    // Stops when the count is wrong, because the next lines index the list.
    ASSERT_EQ(r.entries.size(), 2);
    EXPECT_EQ(r.entries[0], after);
    EXPECT_EQ(r.entries[1], before);
}

TEST(ConnectionLogWrite, DoesNotFollowASymlinkPlantedAsTheDayFile) {
    const QString folder = freshFolder(QStringLiteral("symlink"));
    const QString target = freshFolder(QStringLiteral("symlink-target")) + "/precious.txt";
    writeFile(target, "keep me\n");
    const Entry e = entry("2026-09-11T08:00:00Z", "login", "h:22");
    const QString file = folder + "/" + fileName(e.at);
    // QFile::link takes the target first: the day file's name becomes a link to precious.txt.
    ASSERT_TRUE(QFile::link(target, file));

    write(folder, line(e), e.at);
    // Appending through the link would have added the entry here.
    EXPECT_EQ(readFile(target), "keep me\n");
    // The link must also still be there: the writer passes it by and does not replace it with a
    // file of its own.
    EXPECT_TRUE(QFileInfo(file).isSymLink());
}

TEST(ConnectionLogWrite, DirectoryUnderLogsOrTheTestRunnerTempFolder) {
    EXPECT_EQ(directory(), OrvelPaths::logs() + "/Connections");
    EXPECT_TRUE(directory().startsWith(OrvelPaths::xdgStateHome() + "/Orvel/Logs/"));

    const QString tmp = freshFolder(QStringLiteral("tmpdir"));
    EnvGuard tmpdir("TMPDIR", tmp.toLocal8Bit());
    // Each variable is tried alone, since its guard ends with the round; any one of the three is
    // enough to redirect the log.
    for (const char* var : {"XCTestConfigurationFilePath", "XCTestBundlePath", "XCTestSessionIdentifier"}) {
        EnvGuard runner(var, "");
        EXPECT_EQ(directory(), tmp + "/orvel-test-connection-log") << var;
    }

    // Starts without the normal folder, so its absence at the end proves that the append did not
    // go there.
    QDir(OrvelPaths::connectionLogs()).removeRecursively();
    {
        EnvGuard runner("XCTestSessionIdentifier", "1");
        Entry e = entry("2026-09-11T08:00:00Z", "login", "h:22");
        // The first append of a process is followed by a prune, and a fixed date could one day be
        // old enough for its file to be removed before it is read.
        e.at = QDateTime::currentDateTime();
        append(e);
        // append() just queues the work. The empty sync job returns when the queued write is done,
        // and it must do so while the runner variable is still set.
        queue().sync([] {});
    }
    const ReadResult r = read(tmp + "/orvel-test-connection-log", Query{.limit = 10});
    EXPECT_EQ(r.entries.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(OrvelPaths::connectionLogs()));
    EXPECT_FALSE(QFileInfo::exists(OrvelPaths::logs()));
}

// ---- pruning ----

TEST(ConnectionLogPrune, KeepsThirtyCalendarDaysAcrossTheClockChange) {
    EnvGuard tz("TZ", "Europe/Berlin");
    const QString folder = freshFolder(QStringLiteral("prune"));
    // With 10 April as today, 30 calendar days back is 11 March, the oldest day kept; 10 March and
    // 31 December must go. The other three names are not day-file names and stay, however old the
    // date in them.
    const char* names[] = {"2026-04-10.jsonl", "2026-03-11.jsonl", "2026-03-10.jsonl",    "2025-12-31.jsonl",
                           "2026-03-10.log",   "notes.txt",        "2026-03-10.jsonl.bak"};
    // All files are written just now, so their modification times are equal to within moments:
    // what is removed must be decided by the name.
    for (const char* n : names) writeFile(folder + "/" + n, "x\n");
    QDir().mkpath(folder + "/2020-01-01.jsonl");

    // Berlin moves to summer time on 2026-03-29: 30 calendar days back is still 12:00 local.
    prune(folder, QDateTime(QDate(2026, 4, 10), QTime(12, 0), Qt::LocalTime));
    QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    // The directory named 2020-01-01.jsonl survives despite its old date, because pruning removes
    // files and not folders.
    EXPECT_EQ(left, QStringList({"2020-01-01.jsonl", "2026-03-10.jsonl.bak", "2026-03-10.log", "2026-03-11.jsonl",
                                 "2026-04-10.jsonl", "notes.txt"}));
}

// ---- the queue and the caller tags ----

TEST(ConnectionLogQueue, RunsJobsInOrderOnOneThreadAndDrainsWhenDestroyed) {
    // Both are declared outside the queue's scope because jobs still write to them while the queue
    // is being destroyed.
    std::vector<int> order;
    std::atomic<int> ran{0};
    {
        SerialQueue q(QStringLiteral("test.queue"));
        EXPECT_EQ(q.label(), "test.queue");
        // The test's own thread is not the queue's, even though it created the queue.
        EXPECT_FALSE(q.isCurrent());
        for (int i = 0; i < 50; ++i)
            q.async([i, &order, &ran] {
                // Slows the jobs down so that they pile up behind one another; an order that held
                // just because each job finished before the next was posted would prove little.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                // No lock is needed here as long as the queue runs its jobs one at a time, which
                // is the property under test.
                order.push_back(i);
                ++ran;
            });
        // A sync job from inside the queue runs in place instead of waiting on itself.
        bool nested = false;
        // The outer sync waits its turn behind the 50 posted jobs, which is why the count can be
        // checked straight after it.
        q.sync([&] { q.sync([&] { nested = q.isCurrent(); }); });
        EXPECT_TRUE(nested);
        EXPECT_EQ(ran.load(), 50);
        // About 40 ms of work is still pending when the scope ends, so the destructor has to
        // finish the jobs and not drop them.
        for (int i = 0; i < 20; ++i)
            q.async([&ran] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++ran;
            });
    }
    // 50 jobs from the first batch plus 20 from the second.
    EXPECT_EQ(ran.load(), 70);
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i) expected[size_t(i)] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(queue().label(), "orvel.connection-log");
}

TEST(ConnectionLogQueue, ConcurrentAppendsLandWholeAndInOrderPerThread) {
    constexpr int kThreads = 8, kEach = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                Entry e = entry("2026-09-11T08:00:00Z", "lease", "pool:22");
                // Today's date keeps the entries out of reach of the prune that follows the first
                // write.
                e.at = QDateTime::currentDateTime();
                e.connection = QStringLiteral("concurrency");
                // Records thread and sequence number, for example "3:0007", which the check below
                // splits apart again.
                e.detail = QStringLiteral("%1:%2").arg(t).arg(i, 4, 10, QLatin1Char('0'));
                e.waitedMS = i;
                append(e);
            }
        });
    }
    for (auto& th : threads) th.join();

    ReadResult r;
    // Reading as a queue job puts it behind all appends, since the threads have been joined by
    // now. The connection filter leaves out entries of other tests that share this directory.
    queue().sync([&] { r = read(directory(), Query{.connection = QStringLiteral("concurrency"), .limit = 100000}); });
    // 8 threads with 150 entries each make 1200, well below the limit, so nothing may be missing.
    ASSERT_EQ(r.entries.size(), kThreads * kEach);
    EXPECT_FALSE(r.truncated);
    // Newest first: each thread's entries come out in the reverse of the order it appended them.
    std::vector<int> next(kThreads, kEach - 1);
    // Threads interleave freely, so just the order within each thread is checked: its numbers must
    // count down from 149 to 0.
    for (const Entry& e : r.entries) {
        const QStringList parts = e.detail->split(':');
        const int t = parts[0].toInt(), i = parts[1].toInt();
        EXPECT_EQ(i, next[size_t(t)]) << e.detail->toStdString();
        // Continues from the number actually seen, so one misplaced entry does not make all later
        // ones of that thread fail too.
        next[size_t(t)] = i - 1;
    }
    // Every line in the files is whole.
    for (const QString& name : QDir(directory()).entryList({"*.jsonl"}, QDir::Files)) {
        for (const QByteArray& l : readFile(directory() + "/" + name).split('\n')) {
            // Splitting at newlines leaves an empty piece after the last one; that piece is not a
            // line.
            if (!l.isEmpty()) {
                EXPECT_TRUE(decode(l).has_value()) << l.constData();
            }
        }
    }
}

TEST(ConnectionLogCaller, ThreadTagAndTaskScopes) {
    EXPECT_FALSE(currentCaller().has_value());
    setCurrentCaller(QStringLiteral("cli"));
    EXPECT_EQ(currentCaller(), QStringLiteral("cli"));
    // Starts with a value so that the check below fails if the other thread did not overwrite it.
    std::optional<QString> seenElsewhere = QStringLiteral("unset");
    // The tag belongs to the thread that set it: "cli" on this thread must not be visible on a new
    // one.
    std::thread([&] { seenElsewhere = currentCaller(); }).join();
    EXPECT_FALSE(seenElsewhere.has_value());
    // The tests share this thread, so a tag left behind would show up in later ones.
    setCurrentCaller(std::nullopt);
    EXPECT_FALSE(currentCaller().has_value());

    EXPECT_FALSE(taskCaller().has_value());
    {
        TaskCallerScope outer(QStringLiteral("agent-1"));
        EXPECT_EQ(taskCaller(), QStringLiteral("agent-1"));
        {
            // A scope with no caller hides the outer one for as long as it lasts; leaving it
            // brings "agent-1" back.
            TaskCallerScope inner(std::nullopt);
            EXPECT_FALSE(taskCaller().has_value());
        }
        EXPECT_EQ(taskCaller(), QStringLiteral("agent-1"));
        // A plain hop to another thread loses it; a carried job keeps it.
        std::optional<QString> plain = QStringLiteral("unset"), carried;
        std::thread([&] { plain = taskCaller(); }).join();
        // carryTaskCaller is called here, on the thread that has the caller, and the job it
        // returns restores that caller wherever it runs.
        std::thread(carryTaskCaller([&] { carried = taskCaller(); })).join();
        EXPECT_FALSE(plain.has_value());
        EXPECT_EQ(carried, QStringLiteral("agent-1"));
    }
    EXPECT_FALSE(taskCaller().has_value());
}

TEST(ConnectionLogCaller, EntriesWrittenForAutomationCarryTheCaller) {
    const auto login = [](const char* detail) {
        Entry e = entry("2026-09-11T08:00:00Z", "login", "h:22");
        e.at = QDateTime::currentDateTime();
        e.connection = QStringLiteral("caller-test");
        e.detail = QString::fromLatin1(detail);
        // Must be called before append. With a caller it also changes the origin from "app" to
        // "automation"; without one the entry keeps the origin it had.
        setCaller(e, taskCaller());
        append(e);
    };
    {
        TaskCallerScope scope(QStringLiteral("agent-1"));
        // Joined before the second entry is made, which fixes the order: automation is appended
        // first and app second.
        std::thread(carryTaskCaller([&] { login("automation"); })).join();
    }
    // Runs after the scope has ended and on a plain thread, so taskCaller() is empty and the entry
    // counts as the app's own.
    std::thread([&] { login("app"); }).join();

    ReadResult r;
    queue().sync([&] { r = read(directory(), Query{.connection = QStringLiteral("caller-test"), .limit = 10}); });
    ASSERT_EQ(r.entries.size(), 2);
    // Newest first, so the entry appended last has index 0.
    EXPECT_EQ(r.entries[0].detail, QStringLiteral("app"));
    EXPECT_EQ(r.entries[0].origin, "app");
    EXPECT_FALSE(r.entries[0].caller.has_value());
    EXPECT_EQ(r.entries[1].detail, QStringLiteral("automation"));
    EXPECT_EQ(r.entries[1].origin, "automation");
    EXPECT_EQ(r.entries[1].caller, QStringLiteral("agent-1"));
    // The app's line has no caller key at all.
    EXPECT_FALSE(line(r.entries[0]).contains("\"caller\":"));
}

}  // namespace connection_log_test

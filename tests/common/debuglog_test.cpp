#include "common/prefs/CloudKeyValueStore.h"
#include "common/DebugLog.h"
#include "common/JournalWriter.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace debuglog_test {

namespace {

using Entry = std::map<std::string, std::string>;

// Decodes one entry of the journal's native protocol.
Entry parseEntry(const std::string& data) {
    Entry e;
    size_t i = 0;
    while (i < data.size()) {
        const size_t nl = data.find('\n', i);
        const size_t eq = data.find('=', i);
        // An '=' before the next line break marks the text form. For "A=one\n", eq is 1 and nl is
        // 5, so the value is 5 - 1 - 1 = 3 bytes and the next field starts at 6. A line break
        // first means the name stands alone and a counted value follows.
        if (eq != std::string::npos && (nl == std::string::npos || eq < nl)) {
            e[data.substr(i, eq - i)] = data.substr(eq + 1, nl - eq - 1);
            i = nl + 1;
        } else {
            const std::string name = data.substr(i, nl - i);
            uint64_t len = 0;
            // The length is eight bytes, lowest first. The cast to uint8_t keeps bytes above 0x7f
            // from being sign-extended into the higher bits.
            for (int b = 0; b < 8; ++b) len |= uint64_t(uint8_t(data[nl + 1 + b])) << (8 * b);
            // The value starts after the line break and the eight length bytes, and may hold line
            // breaks itself. With "MESSAGE\n", nl is 7, so a 3-byte value spans 16 to 18, its
            // closing line break is at 19 and the next field starts at 20.
            e[name] = data.substr(nl + 9, len);
            i = nl + 9 + len + 1;
        }
    }
    return e;
}

// A datagram socket in the test's folder standing in for journald.
class JournalSink {
public:
    JournalSink() {
        path = QString::fromStdString(orveltest::testHome()) + "/journal.socket";
        // bind() fails when the name already exists, so a socket file left by an earlier run has
        // to go first.
        QFile::remove(path);
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        memcpy(addr.sun_path, p.constData(), size_t(p.size()));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "bind failed";
    }
    ~JournalSink() {
        ::close(fd);
        // Closing a bound Unix socket leaves its name in the folder.
        QFile::remove(path);
    }

    // Every entry already queued (a send has arrived once it returned).
    std::vector<Entry> drain() {
        std::vector<Entry> out;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // The zero timeout makes this return at once when the queue is empty. The socket is a
            // blocking one, so calling recvmsg without this check would hang after the last entry.
            if (::poll(&p, 1, 0) <= 0) break;
            std::string buf(1 << 20, '\0');
            iovec iov{buf.data(), buf.size()};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(fd, &msg, 0);
            if (n < 0) break;
            cmsghdr* cm = CMSG_FIRSTHDR(&msg);
            // A passed descriptor means the entry is in that file, and the datagram's own bytes
            // are ignored. Without control data CMSG_FIRSTHDR gives null and the datagram itself
            // is the entry.
            if (cm && cm->cmsg_type == SCM_RIGHTS) {
                int mfd;
                memcpy(&mfd, CMSG_DATA(cm), sizeof mfd);
                std::string data;
                char chunk[65536];
                // The received descriptor shares its file offset with the sender's, which may
                // stand at the end after writing, hence the seek to the start before reading.
                ssize_t r;
                ::lseek(mfd, 0, SEEK_SET);
                while ((r = ::read(mfd, chunk, sizeof chunk)) > 0) data.append(chunk, size_t(r));
                ::close(mfd);
                out.push_back(parseEntry(data));
            } else {
                buf.resize(size_t(n));
                out.push_back(parseEntry(buf));
            }
        }
        return out;
    }

    QString path;
    int fd = -1;
};

// Captures what is written to stderr while it lives.
class StderrCapture {
public:
    StderrCapture() {
        file = QString::fromStdString(orveltest::testHome()) + "/stderr.txt";
        // Keeps the real stderr open under another number so that restore() can put it back.
        saved = ::dup(STDERR_FILENO);
        const int f = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(f, STDERR_FILENO);
        ::close(f);
    }
    // Ends the capture before reading, so output written after the first call goes to the real
    // stderr and is not in the result.
    QByteArray text() {
        restore();
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    ~StderrCapture() { restore(); }

private:
    // Setting saved to -1 makes a second call do nothing, so the destructor is harmless after
    // text() has already restored.
    void restore() {
        if (saved < 0) return;
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        saved = -1;
    }
    QString file;
    int saved = -1;
};

class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink is a member, so it is already bound when SetUp runs. Setting the path each time
        // also undoes a test that pointed the writer elsewhere.
        JournalWriter::shared().setSocketPath(sink.path);
        suite().remove("debugLogging");
        for (const LogCategory c : LogCategories::allCases()) suite().remove(LogCategories::switchKey(c));
    }
    static DefaultsSuite& suite() { return OrvelPreferences::shared().defaults(); }

    JournalSink sink;
};

}  // namespace

TEST_F(DebugLogTest, ProducerRunsOnlyWhenBothSwitchesAreOn) {
    struct Case {
        QVariant master, category;  // invalid: never switched
        bool written;
    };
    const Case cases[] = {
        {{}, {}, false},   {false, true, false}, {true, false, false},
        {true, {}, false}, {{}, true, false},    {true, true, true},
    };
    for (const auto& c : cases) {
        // The rows share one suite, so an invalid value has to clear what the row before stored.
        // The fifth row follows a master of true; were that kept, its category of true would let
        // the line through.
        ASSERT_TRUE(suite().setObject("debugLogging", c.master));
        ASSERT_TRUE(suite().setObject("log.enabled.trust", c.category));
        int produced = 0;
        debugLog(LogCategory::trust, [&]() -> QString {
            ++produced;
            return QStringLiteral("pin db1 sha256=ab\nsecond line");
        });
        const auto entries = sink.drain();
        const std::string label = c.master.toString().toStdString() + "/" + c.category.toString().toStdString();
        // Counting the calls shows that the text is not even built while a switch is off, beyond
        // not being sent.
        EXPECT_EQ(produced, c.written ? 1 : 0) << label;
        ASSERT_EQ(entries.size(), c.written ? 1u : 0u) << label;
        if (!c.written) continue;
        const Entry& e = entries.front();
        EXPECT_EQ(e.at("MESSAGE"), "pin db1 sha256=ab\nsecond line");
        EXPECT_EQ(e.at("ORVEL_CATEGORY"), "trust");
        EXPECT_EQ(e.at("ORVEL_SUBSYSTEM"), "com.varnholt.orvel");
        EXPECT_EQ(e.at("SYSLOG_IDENTIFIER"), "orvel");
        EXPECT_EQ(e.at("PRIORITY"), "5");
    }
    // Another category's switch does not open this one.
    ASSERT_TRUE(suite().setBool("log.enabled.trust", false));
    // The master switch is still on from the last row, so the trust switch alone holds the next
    // line back.
    ASSERT_TRUE(suite().setBool("log.enabled.app", true));
    int produced = 0;
    debugLog(LogCategory::trust, [&]() -> QString { return QString::number(++produced); });
    EXPECT_EQ(produced, 0);
    logAgentActivityWriteFailed(QStringLiteral("disk full"));
    const auto entries = sink.drain();
    // Exactly one entry proves two things: the trust call sent nothing, and the app line got
    // through.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].at("MESSAGE"), "agent activity log write failed: disk full");
    EXPECT_EQ(entries[0].at("ORVEL_CATEGORY"), "app");
}

TEST_F(DebugLogTest, MasterSwitchInTheCloudStoreDoesNotCount) {
    const QString dir = QString::fromStdString(orveltest::testHome()) + "/cloudgate";
    QDir().mkpath(dir);
    DefaultsSuite local(dir + "/defaults.json");
    CloudKeyValueStore cloud(dir + "/cloud.json");
    // This instance has its own suite and cloud store, while entries still go through the shared
    // writer to the sink.
    OrvelPreferences prefs(local, &cloud);
    ASSERT_TRUE(cloud.setBool("debugLogging", true));
    ASSERT_TRUE(cloud.setBool("log.enabled.trust", true));
    ASSERT_TRUE(local.setBool("debugLogging", false));
    ASSERT_TRUE(local.setBool("log.enabled.trust", true));
    int produced = 0;
    debugLog(prefs, LogCategory::trust, [&]() -> QString { return QString::number(++produced); });
    EXPECT_EQ(produced, 0);
    EXPECT_TRUE(sink.drain().empty());
    // The category switch is read from the suite too, not from the cloud store.
    ASSERT_TRUE(local.setBool("debugLogging", true));
    ASSERT_TRUE(local.setBool("log.enabled.trust", false));
    debugLog(prefs, LogCategory::trust, [&]() -> QString { return QString::number(++produced); });
    EXPECT_EQ(produced, 0);
    // Both switches are now on in the suite. This call does log, which shows that the zeros above
    // came from the switches and not from a broken setup.
    ASSERT_TRUE(local.setBool("log.enabled.trust", true));
    debugLog(prefs, LogCategory::trust, [&]() -> QString { return QString::number(++produced); });
    EXPECT_EQ(produced, 1);
    EXPECT_EQ(sink.drain().size(), 1u);
}

TEST_F(DebugLogTest, LargeEntriesArriveWhole) {
    ASSERT_TRUE(suite().setBool("debugLogging", true));
    ASSERT_TRUE(suite().setBool("log.enabled.postgres", true));
    // Larger than a datagram can carry: it travels as a sealed memory file.
    const QString big = "query: SELECT '" + QString(400000, u'x') + "'";
    debugLog(LogCategory::postgres, [&]() -> QString { return big; });
    const auto entries = sink.drain();
    ASSERT_EQ(entries.size(), 1u);
    // drain() hides which way the entry travelled, so this compares all 400,016 characters after
    // decoding.
    EXPECT_EQ(entries[0].at("MESSAGE"), big.toStdString());
    EXPECT_EQ(entries[0].at("ORVEL_CATEGORY"), "postgres");
}

TEST_F(DebugLogTest, WithoutTheJournalLinesGoToStderr) {
    ASSERT_TRUE(suite().setBool("debugLogging", true));
    ASSERT_TRUE(suite().setBool("log.enabled.sftp", true));
    // Nothing is bound at this path, so the line cannot be delivered to a journal.
    JournalWriter::shared().setSocketPath(QString::fromStdString(orveltest::testHome()) + "/no-journal.socket");
    StderrCapture capture;
    debugLog(LogCategory::sftp, [&]() -> QString { return QStringLiteral("open session 127.0.0.1:2222"); });
    EXPECT_EQ(capture.text(), QByteArray("orvel [sftp] open session 127.0.0.1:2222\n"));
}

TEST_F(DebugLogTest, ABackedUpJournalNeitherBlocksNorLosesLines) {
    ASSERT_TRUE(suite().setBool("debugLogging", true));
    ASSERT_TRUE(suite().setBool("log.enabled.transfers", true));
    StderrCapture capture;
    const int lines = 300;  // far more than the socket queues while nobody reads
    // The sink is read by this same thread, and only after the loop, so a send that waited for
    // queue space would hang the test here.
    for (int i = 0; i < lines; ++i)
        debugLog(LogCategory::transfers, [&]() -> QString { return QStringLiteral("line %1").arg(i); });
    const QByteArray err = capture.text();
    const size_t journaled = sink.drain().size();
    // Both counts must be above zero, or the queue never filled and the sum below would prove
    // nothing about the overflow.
    EXPECT_GT(journaled, 0u);
    EXPECT_GT(err.count('\n'), 0);
    // Each message is a single line, so line breaks in stderr count messages. If 10 were
    // journaled, stderr must hold the other 290; a lost line lowers the sum and one written to
    // both places raises it.
    EXPECT_EQ(journaled + size_t(err.count('\n')), size_t(lines));
}

TEST_F(DebugLogTest, SystemLinesIgnoreTheSwitches) {
    StderrCapture capture;
    systemLog(QStringLiteral("store: falling back to a local store"));
    // Unlike a debug line that reached the journal, a system line is expected in both places, and
    // without a bracketed category.
    EXPECT_EQ(capture.text(), QByteArray("orvel: store: falling back to a local store\n"));
    const auto entries = sink.drain();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].at("MESSAGE"), "store: falling back to a local store");
    EXPECT_EQ(entries[0].at("PRIORITY"), "4");
    EXPECT_EQ(entries[0].count("ORVEL_CATEGORY"), 0u);
}

TEST(JournalWriter, EncodesLineBreaksInTheBinaryForm) {
    const QByteArray encoded = JournalWriter::encode({{"A", "one"}, {"MESSAGE", "x\ny"}});
    // The explicit size of 8 is needed because the length holds zero bytes, at which a plain
    // literal would be cut. "x\ny" is 3 bytes, hence the leading 3, while "one" has no line break
    // and stays in the NAME=value form.
    const QByteArray expected = QByteArray("A=one\nMESSAGE\n") + QByteArray("\x03\0\0\0\0\0\0\0", 8) + "x\ny\n";
    EXPECT_EQ(encoded, expected);
}

}  // namespace debuglog_test

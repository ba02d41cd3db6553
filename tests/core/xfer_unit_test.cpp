// The transfer family without a server: temporary names, pins, the failure sentences, the LIST
// parser, and the handle's operations over a scripted backend (downloads that fail or are
// aborted, upload replacement, unsafe names in listings, abort while a call runs).
#include "XferTestSupport.h"
#include "reply.h"
#include "transfer/ftp_list.h"
#include "transfer/transfer.h"
#include "transfer/xfer_classify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace xfer_unit_test {

using namespace qx::xfer;
using xfertest::Json;
using xfertest::reply;
using xfertest::str;

// A sibling is the folder, a dot, the target's last name, ".orvel-", eight hex digits and ".tmp".
// The path is tidied first: a trailing slash goes, doubled slashes become one and a leading "./"
// disappears. The empty path counts as ".", so its sibling starts with three dots: the added one,
// the name itself and the one before "orvel".
TEST(XferNames, TempSiblingForms) {
    const struct {
        const char* path;
        const char* sibling;
    } cases[] = {
        {"/srv/www/index.html", "/srv/www/.index.html.orvel-1a2b3c4d.tmp"},
        {"index.html", ".index.html.orvel-1a2b3c4d.tmp"},
        {"a/b/", "a/.b.orvel-1a2b3c4d.tmp"},
        {"/top", "/.top.orvel-1a2b3c4d.tmp"},
        {"//srv//x", "/srv/.x.orvel-1a2b3c4d.tmp"},
        {"./x", ".x.orvel-1a2b3c4d.tmp"},
        {"", "...orvel-1a2b3c4d.tmp"},
    };
    for (const auto& c : cases) EXPECT_EQ(tempSiblingWith(c.path, 0x1a2b3c4d), c.sibling) << c.path;
    const std::string a = tempSibling("/srv/f"), b = tempSibling("/srv/f");
    // Two calls for one path must differ, or two transfers to the same target would write into one
    // temporary file.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind("/srv/.f.orvel-", 0), 0u) << a;
    // The suffix has a fixed width of eight digits, so the length is the same whichever number was
    // drawn.
    EXPECT_EQ(a.size(), std::string("/srv/.f.orvel-12345678.tmp").size());
}

// A sibling is a name in the same folder, so it must fit the folder's name limit: near the limit
// the target's name is left out.
TEST(XferNames, TempSiblingOfALongNameFitsTheLimit) {
    // The decoration costs 20 bytes: the leading dot, 7 for ".orvel-", 8 digits and 4 for ".tmp".
    // A 235-byte name therefore just fits a limit of 255, while 236 would need 256 and falls back
    // to the form without the name. With a limit of 100 the same edge lies between 80 and 81.
    const struct {
        size_t length;
        size_t nameMax;
        bool keepsTheName;
    } cases[] = {
        {235, 255, true}, {236, 255, false}, {255, 255, false}, {80, 100, true}, {81, 100, false},
    };
    for (const auto& c : cases) {
        const std::string name(c.length, 'n');
        const std::string sibling = tempSiblingWith("/srv/" + name, 0x1a2b3c4d, c.nameMax);
        EXPECT_EQ(sibling, c.keepsTheName ? "/srv/." + name + ".orvel-1a2b3c4d.tmp" : "/srv/.orvel-1a2b3c4d.tmp")
            << c.length;
        // The limit applies to the last path component alone, so the 5 bytes of "/srv/" are taken
        // off before comparing.
        EXPECT_LE(sibling.size() - 5, c.nameMax) << c.length;
    }
    // Without an explicit limit, a 250-byte name would need 270 bytes, so the default has to
    // choose the short form too.
    EXPECT_EQ(tempSibling("/srv/" + std::string(250, 'n')).size(), std::string("/srv/.orvel-1a2b3c4d.tmp").size());
}

// The input is a comma-separated list. Letters are lowered, spaces and the colons between byte
// pairs are removed, and empty items are dropped. The colon after a key type stays:
// "SSH-RSA:0A:0b" becomes "ssh-rsa:0a0b", whereas "AB:CD:EF" has no type and loses both colons.
TEST(XferNames, NormalizeFingerprint) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"SSH-ED25519:AB:CD", "ssh-ed25519:abcd"},
        {"AB:CD:EF", "abcdef"},
        {" ab cd , ,SSH-RSA:0A:0b ", "abcd,ssh-rsa:0a0b"},
        {":AB", "ab"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeFingerprint(c.in), c.out) << c.in;
}

TEST(XferNames, ListingNamesAccepted) {
    for (const char* bad : {"", ".", "..", "a/b", "/"}) EXPECT_FALSE(acceptableEntryName(bad)) << bad;
    // The explicit length keeps the NUL in the string. Built from a plain literal, the name would
    // end at "a" and the check would never meet the NUL.
    EXPECT_FALSE(acceptableEntryName(std::string("a\0b", 3)));
    for (const char* good : {"ok", ".hidden", "...", "a b", "caf\xc3\xa9"})
        EXPECT_TRUE(acceptableEntryName(good)) << good;
}

TEST(XferClassify, FtpRules) {
    const CertInfo cert{"CN=x", "CN=ca", "2030-01-01", std::string(64, 'a')};
    const struct {
        const char* text;
        const char* error;
        std::optional<qx::ErrorKind> kind;
        bool withCert;
    } cases[] = {
        {"ssl: orvel: certificate untrusted", "Certificate not trusted", qx::ErrorKind::UntrustedCertificate, true},
        {"orvel: certificate changed", "Certificate has changed", qx::ErrorKind::CertificateChanged, true},
        {"530 Login incorrect.", "Sign in failed", std::nullopt, false},
        {"dial tcp: lookup x: no such host", "Server not found", std::nullopt, false},
        {"Failed to connect: connection refused", "Could not connect", std::nullopt, false},
        {"Timeout was reached: too slow", "Timed out", std::nullopt, false},
        {"550 No such file", "Path not found", std::nullopt, false},
        {"something else", "something else", std::nullopt, false},
    };
    // Rules look inside the text, as the first row shows with its "ssl: " prefix. Only the two
    // certificate rows carry an error kind and hand the certificate back as hostKey; the last row
    // matches no rule and keeps its own text as the error.
    for (const auto& c : cases) {
        const Classified r = classify(qx::Error(c.text), cert);
        EXPECT_EQ(r.error, c.error) << c.text;
        EXPECT_EQ(r.kind, c.kind) << c.text;
        EXPECT_EQ(r.hostKey.has_value(), c.withCert) << c.text;
    }
    EXPECT_EQ(classify(qx::Error("530 x"), cert).hint, "Check the username and password on the credential.");
    EXPECT_EQ(classify(qx::Error("550 x"), cert).hint, "Check the initial path.");
}

// The start of the text does not settle the result: "read tcp" lines ending in EOF, a lost
// connection or a reset mean a closed connection, but one ending in "i/o timeout" is still a
// timeout. Text that fits no rule comes back unchanged as the sentence.
TEST(XferClassify, SftpRules) {
    const struct {
        const char* text;
        const char* sentence;
    } cases[] = {
        {"no key or password on the credential: ssh: unable to authenticate", "Sign in failed"},
        {"ssh: unable to authenticate, attempted methods [none password]", "Sign in failed"},
        {"dial tcp: lookup nope: no such host", "Server not found"},
        {"dial tcp 127.0.0.1:1: connect: connection refused", "Could not connect"},
        {"dial tcp 127.0.0.1:1: i/o timeout", "Timed out"},
        {"sftp: /x: file does not exist", "Path not found"},
        {"sftp: /x: permission denied", "The server refused access"},
        {"sftp: /x: (SSH_FX_FAILURE)", "The server refused this file"},
        {"read tcp 127.0.0.1:40000->127.0.0.1:22: EOF", "The connection was closed"},
        {"read tcp 127.0.0.1:40000->127.0.0.1:22: connection lost", "The connection was closed"},
        {"read tcp 127.0.0.1:40000->127.0.0.1:22: connection reset by peer", "The connection was closed"},
        {"read tcp a->b: i/o timeout", "Timed out"},
        {"sftp: something odd", "sftp: something odd"},
    };
    for (const auto& c : cases) EXPECT_EQ(classifySFTP(qx::Error(c.text)).sentence, c.sentence) << c.text;
    // A cut connection keeps the socket's own words as the detail.
    EXPECT_EQ(classifySFTP(qx::Error("read tcp a->b: connection lost")).hint, "read tcp a->b: connection lost");
    // With no rule matched the sentence already is the full text, so a hint would only say it
    // twice.
    EXPECT_TRUE(classifySFTP(qx::Error("sftp: something odd")).hint.empty());
}

TEST(XferClassify, ConnectionLost) {
    EXPECT_FALSE(isConnectionLost(std::nullopt));
    // The text "x" matches nothing, so here the cause alone must decide. The loop below covers the
    // opposite case, errors that carry only words, in differing letter case.
    EXPECT_TRUE(isConnectionLost(qx::Error("x", 0, qx::Cause::EndOfStream)));
    EXPECT_TRUE(isConnectionLost(qx::Error("x", 0, qx::Cause::ClosedConnection)));
    for (const char* t : {"Connection reset by peer", "broken pipe", "read: EOF", "use of closed network connection",
                          "connection lost", "Connection closed", "not connected"})
        EXPECT_TRUE(isConnectionLost(qx::Error(t))) << t;
    EXPECT_FALSE(isConnectionLost(qx::Error("550 No such file")));
}

TEST(FtpList, UnixAndDosForms) {
    // The parser takes the current time as an argument because a line such as "Dec 10 08:36" has
    // no year. Fixing it makes that line resolve to 2026 whenever the test runs.
    const std::time_t now = 1797000000;  // 2026-12-12
    const std::string listing = "total 12\r\n"
                                "drwxr-xr-x   2 owner    group        4096 Dec 10 08:36 my folder\r\n"
                                "-rw-r--r--   1 owner    group         123 Jan  2  2024 a.txt\r\n"
                                "lrwxrwxrwx   1 1001     1001            7 Dec 10 08:36 link -> target\r\n"
                                "-rw-r--r--   1 owner    group           5 Dec 10 08:36 .\r\n"
                                "12-17-26  08:36PM       <DIR>          Dos Dir\r\n"
                                "12-17-26  09:05AM                 1234 dos.bin\r\n"
                                "garbage line\r\n";
    const auto e = parseFtpList(listing, now);
    // Eight lines give five entries: the "total" line, the "." entry and the garbage line are
    // skipped without failing the listing.
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0].name, "my folder");
    EXPECT_TRUE(e[0].isDir);
    EXPECT_EQ(e[0].modified, 1796891760);  // 2026-12-10 08:36 UTC
    EXPECT_EQ(e[1].name, "a.txt");
    EXPECT_EQ(e[1].size, 123);
    // A line that gives a year has no time of day, so the result is midnight UTC.
    EXPECT_EQ(e[1].modified, 1704153600);  // 2024-01-02
    // For a symbolic link the name ends before " -> "; the target is not part of it, and the link
    // is not reported as a folder.
    EXPECT_EQ(e[2].name, "link");
    EXPECT_FALSE(e[2].isDir);
    EXPECT_EQ(e[3].name, "Dos Dir");
    EXPECT_TRUE(e[3].isDir);
    EXPECT_EQ(e[4].name, "dos.bin");
    EXPECT_EQ(e[4].size, 1234);
    // This date lies some days after the given current time and is still taken as written, since
    // the DOS form states its year.
    EXPECT_EQ(e[4].modified, 1797498300);  // 2026-12-17 09:05 UTC
    // The mode stays 0 even for the Unix lines, whose permission letters are not turned into a
    // number.
    for (const auto& x : e) EXPECT_EQ(x.mode, 0);
}

TEST(XferHandles, UnknownHandleIsLost) {
    const int64_t never = 987654321;
    // The calls all run while the list is being built, before the first reply is checked. They
    // must give the same sessionLost answer, so a caller can treat an unknown handle alike
    // whichever operation met it.
    for (char* text :
         {QXXferList(never, "/"), QXXferDownload(never, "/a", "/tmp/x"), QXXferUpload(never, "/tmp/x", "/a"),
          QXXferMkdir(never, "/a"), QXXferStat(never, "/a"), QXXferRename(never, "/a", "/b"), QXXferRemove(never, "/a"),
          QXXferRemoveDir(never, "/a"), QXXferChmod(never, "/a", 0644)}) {
        const auto j = reply(text);
        EXPECT_EQ(j["ok"], false);
        EXPECT_EQ(str(j, "error"), "The connection was closed");
        EXPECT_EQ(str(j, "hint"), "Reconnecting\u2026");
        EXPECT_EQ(str(j, "errorKind"), "sessionLost");
    }
    EXPECT_EQ(QXXferProgress(never), 0);
    // These two return nothing to check; the test is that an unknown handle is tolerated. The
    // Scripted destructor relies on this when a test has closed its handle already.
    QXXferClose(never);
    QXXferAbort(never);
}

// A backend whose answers the test sets, and which notes any close made while a call runs.
class ScriptedBackend : public Backend {
public:
    // Shared between the test and the backend, because the backend itself is handed over to the
    // handle. The test can then still read the counters after the handle is closed. The flags are
    // atomic since a download may run on another thread.
    struct State {
        // Number of list and readInto calls now running; close() reads it to detect an overlap.
        std::atomic<int> inside{0};
        std::atomic<int> closes{0};
        std::atomic<bool> closedWhileRunning{false};
        std::atomic<bool> woken{false};
        std::mutex mu;
        std::condition_variable cv;
        // Set once readInto has reached its wait, so a test knows the call is really in progress
        // before it aborts.
        std::atomic<bool> entered{false};
    };
    explicit ScriptedBackend(std::shared_ptr<State> s) : s_(std::move(s)) {}

    std::string data = "new content";
    // The failure comes after the data has gone to the sink, so the temporary file is already
    // filled when the copy breaks.
    bool failAfterData = false;
    bool blockUntilWoken = false;
    // Runs after the data is written and before readInto returns, the moment when the temporary
    // file exists and the target is not yet replaced.
    std::function<void()> duringCopy;
    std::vector<Entry> entries;
    // What stat() finds; while empty, stat() answers with the not-found error, so an upload meets
    // no earlier file.
    std::optional<Entry> existing;
    std::optional<qx::Error> renameError, chmodError;

    // Counts by scope, so that the early returns in readInto also lower the count.
    struct Inside {
        State& s;
        explicit Inside(State& st) : s(st) { ++s.inside; }
        ~Inside() { --s.inside; }
    };

    std::optional<qx::Error> chmod(const std::string&, int32_t) override { return chmodError; }
    void close() override {
        if (s_->inside.load() > 0) s_->closedWhileRunning = true;
        ++s_->closes;
    }
    void wake() override {
        // The flag changes under the mutex the waiter uses. Otherwise the notification could fall
        // between the waiter's check and its sleep and be lost.
        std::lock_guard lock(s_->mu);
        s_->woken = true;
        s_->cv.notify_all();
    }
    // The prefix makes it visible in a reply that the backend was asked to word the error.
    Explained explain(const qx::Error& e) const override { return {"explained: " + e.message(), "a hint"}; }
    qx::Result<std::vector<Entry>> list(const std::string&) override {
        Inside in(*s_);
        return entries;
    }
    std::optional<qx::Error> mkdir(const std::string&) override { return std::nullopt; }
    std::optional<qx::Error> readInto(const std::string&, Sink& sink, bool& opened) override {
        Inside in(*s_);
        opened = true;
        if (auto e = sink.write(data.data(), data.size())) return e;
        if (duringCopy) duringCopy();
        if (blockUntilWoken) {
            s_->entered = true;
            std::unique_lock lock(s_->mu);
            // The wait ends on wake(), or after 60 seconds so that a missing wake cannot hang the
            // test run for good.
            s_->cv.wait_for(lock, std::chrono::seconds(60), [&] { return s_->woken.load(); });
            // Let Abort run on to its try-lock while this call still holds the handle.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return qx::Error("read: connection closed", 0, qx::Cause::ClosedConnection);
        }
        if (failAfterData) return qx::Error("the copy broke");
        return std::nullopt;
    }
    std::optional<qx::Error> remove(const std::string&) override { return std::nullopt; }
    std::optional<qx::Error> removeDir(const std::string&) override { return std::nullopt; }
    std::optional<qx::Error> rename(const std::string&, const std::string&) override { return renameError; }
    qx::Result<Entry> stat(const std::string& p) override {
        if (existing) return *existing;
        return notFoundError(p);
    }
    std::optional<qx::Error> write(const std::string&, Source& source) override {
        // Reads the source to its end and discards the bytes; a read of zero bytes marks the end.
        // The small buffer is reused for each piece.
        char buf[64];
        for (;;) {
            auto r = source.read(buf, sizeof buf);
            if (!r) return r.error();
            if (r.value() == 0) return std::nullopt;
        }
    }

private:
    std::shared_ptr<State> s_;
};

// Registers a scripted backend and closes its handle on leaving the test.
struct Scripted {
    std::shared_ptr<ScriptedBackend::State> state = std::make_shared<ScriptedBackend::State>();
    // Borrowed: the handle owns the backend, so this pointer may be used only while the handle is
    // open. It is taken before the move, which would leave the unique_ptr empty.
    ScriptedBackend* backend = nullptr;
    int64_t handle = 0;
    Scripted() {
        auto b = std::make_unique<ScriptedBackend>(state);
        backend = b.get();
        handle = registerXfer(std::move(b));
    }
    ~Scripted() { QXXferClose(handle); }
};

TEST(XferHandles, FailedDownloadLeavesTheOldFile) {
    xfertest::TempDir dir;
    const std::string target = dir / "report.txt";
    xfertest::writeFile(target, "old content");
    Scripted s;
    s.backend->failAfterData = true;
    const auto failed = reply(QXXferDownload(s.handle, "/r", target.c_str()));
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(str(failed, "error"), "explained: the copy broke");
    EXPECT_EQ(xfertest::readFile(target), "old content");
    EXPECT_TRUE(xfertest::tempSiblingsIn(dir.path()).empty());

    // The same handle must work again after a failed copy; an ordinary error does not end the
    // session.
    s.backend->failAfterData = false;
    const auto done = reply(QXXferDownload(s.handle, "/r", target.c_str()));
    EXPECT_EQ(done["ok"], true);
    EXPECT_EQ(done["bytes"], 11);
    EXPECT_EQ(xfertest::readFile(target), "new content");
    // Progress keeps the byte count of the finished download: "new content" is 11 bytes.
    EXPECT_EQ(QXXferProgress(s.handle), 11);

    s.backend->data.clear();
    const auto empty = reply(QXXferDownload(s.handle, "/r", target.c_str()));
    EXPECT_EQ(empty["ok"], true);
    // A count of zero is left out of the reply, so a caller has to read a missing "bytes" as 0.
    // The empty download still replaces the target with an empty file.
    EXPECT_FALSE(empty.contains("bytes"));
    EXPECT_TRUE(xfertest::exists(target));
    EXPECT_EQ(xfertest::readFile(target), "");
    EXPECT_TRUE(xfertest::tempSiblingsIn(dir.path()).empty());
}

TEST(XferHandles, ADownloadIsPrivateUntilItIsDone) {
    xfertest::TempDir dir;
    const std::string target = dir / "report.txt";
    // The mask belongs to the whole process, so it is put back right after the download, before a
    // failing assertion could leave the test early. With 027 the finished file gets 0666 less 027,
    // which is 0640, while the temporary file must be 0600.
    const mode_t before = ::umask(027);
    Scripted s;
    mode_t whileWritten = 0;
    s.backend->duringCopy = [&] {
        const auto temps = xfertest::tempSiblingsIn(dir.path());
        // A failed ASSERT here leaves only the lambda. The mode then stays 0 and the check after
        // the download fails as well.
        ASSERT_EQ(temps.size(), 1u);
        struct stat st {};
        ASSERT_EQ(::stat((dir / temps.front()).c_str(), &st), 0);
        whileWritten = st.st_mode & 0777;
    };
    const auto done = reply(QXXferDownload(s.handle, "/r", target.c_str()));
    ::umask(before);
    EXPECT_EQ(done["ok"], true);
    EXPECT_EQ(whileWritten, 0600u);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // 0666 less the mask, as any new file
}

TEST(XferHandles, DownloadRefusesAPlantedLinkForItsTemporaryFile) {
    // The temporary name is random; a link planted at the target itself is replaced, not followed.
    xfertest::TempDir dir;
    const std::string victim = dir / "victim";
    xfertest::writeFile(victim, "keep");
    const std::string target = dir / "target";
    ASSERT_EQ(::symlink(victim.c_str(), target.c_str()), 0);
    Scripted s;
    EXPECT_EQ(reply(QXXferDownload(s.handle, "/r", target.c_str()))["ok"], true);
    // Writing through the link would have changed the victim, and leaving the link in place would
    // make the target read "keep". The two checks together show that the link itself was replaced.
    EXPECT_EQ(xfertest::readFile(victim), "keep");
    EXPECT_EQ(xfertest::readFile(target), "new content");
}

TEST(XferHandles, AbortNeverClosesUnderARunningCall) {
    xfertest::TempDir dir;
    const std::string target = dir / "big.bin";
    xfertest::writeFile(target, "old");
    Scripted s;
    s.backend->blockUntilWoken = true;
    // The future is declared after the handle's owner and so is destroyed first. If an assertion
    // ends the test early, its destructor waits for the download before the handle is closed.
    auto download =
        std::async(std::launch::async, [&] { return reply(QXXferDownload(s.handle, "/big", target.c_str())); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!s.state->entered && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(s.state->entered.load());
    QXXferAbort(s.handle);  // returns at once: the download holds the handle
    const auto result = download.get();
    // The backend reports a closed connection, but after an abort the caller must see "Cancelled"
    // instead of that error.
    EXPECT_EQ(str(result, "error"), "Cancelled");
    EXPECT_EQ(str(result, "errorKind"), "cancelled");
    EXPECT_FALSE(s.state->closedWhileRunning.load());
    // Exactly one close, made when no call was inside the backend. The abort and close further
    // down must not add a second.
    EXPECT_EQ(s.state->closes.load(), 1);
    EXPECT_EQ(xfertest::readFile(target), "old");
    EXPECT_TRUE(xfertest::tempSiblingsIn(dir.path()).empty());
    // An aborted handle stays known and answers "cancelled"; only after QXXferClose does it become
    // unknown and answer "sessionLost".
    EXPECT_EQ(str(reply(QXXferList(s.handle, "/")), "errorKind"), "cancelled");
    QXXferAbort(s.handle);
    QXXferClose(s.handle);
    EXPECT_EQ(s.state->closes.load(), 1);
    EXPECT_EQ(str(reply(QXXferList(s.handle, "/")), "errorKind"), "sessionLost");
}

TEST(XferHandles, ListingDropsUnsafeNames) {
    Scripted s;
    // The length of 5 keeps the bytes after the NUL, so the listing really receives a name with a
    // NUL inside.
    for (const std::string& n : {std::string("a/b"), std::string(".."), std::string("."), std::string(""),
                                 std::string("nul\0x", 5), std::string("ok")})
        s.backend->entries.push_back(Entry{n, false, 1, 0, 0});
    const auto j = reply(QXXferList(s.handle, "/"));
    ASSERT_EQ(j.value("entries", Json::array()).size(), 1u);
    EXPECT_EQ(j["entries"][0]["name"], "ok");
    // Zero values are written too: this entry has 0 for its time and mode and still carries five
    // keys. An empty listing, in contrast, leaves out "entries" altogether.
    EXPECT_EQ(j["entries"][0].size(), 5u);  // every key written
    s.backend->entries.clear();
    EXPECT_FALSE(reply(QXXferList(s.handle, "/")).contains("entries"));
}

TEST(XferHandles, NamesThatAreNotUtf8TravelWholeBesideTheShownText) {
    // Two of these names differ only in the byte e9 or e8 and look the same once shown, so only
    // nameBase64 tells them apart. A name that is valid UTF-8 travels without it.
    const struct {
        std::string name;
        const char* shown;
        bool raw;  // the bytes also travel as nameBase64
    } cases[] = {
        {"plain.txt", "plain.txt", false},
        {"caf\xc3\xa9.txt", "caf\u00e9.txt", false},
        {"\xf0\x9f\x93\x81", "\U0001F4C1", false},
        {"caf\xe9.txt", "caf\uFFFD.txt", true},
        {"caf\xe8.txt", "caf\uFFFD.txt", true},
        {"cut\xc3", "cut\uFFFD", true},
        {"\xff\xfe", nullptr, true},
        {"\xc0\xaf", nullptr, true},       // an overlong "/"
        {"\xed\xa0\x80x", nullptr, true},  // a surrogate's bytes
    };
    Scripted s;
    for (const auto& c : cases) s.backend->entries.push_back(Entry{c.name, false, 1, 0, 0});
    const auto j = reply(QXXferList(s.handle, "/"));
    // None may be dropped: the overlong form c0 af contains no real "/" byte, so it passes the
    // name check. The loop below also relies on the order being kept.
    ASSERT_EQ(j.value("entries", Json::array()).size(), std::size(cases)) << j.dump();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const Json& e = j["entries"][i];
        // Shown as valid text, with U+FFFD where the bytes are not UTF-8.
        if (c.shown) {
            EXPECT_EQ(e["name"], c.shown) << i;
        } else {
            EXPECT_NE(str(e, "name").find("\uFFFD"), std::string::npos) << i;
        }
        EXPECT_EQ(e.contains("nameBase64"), c.raw) << i;
        if (c.raw) {
            EXPECT_EQ(qx::base64Decode(str(e, "nameBase64")), c.name) << i;
        }
    }
    // The stat of such a path answers the same way.
    s.backend->existing = Entry{"caf\xe9.txt", false, 3, 0, 0644};
    const auto st = reply(QXXferStat(s.handle, "/d/caf\xe9.txt"));
    EXPECT_EQ(st["entry"]["name"], "caf\uFFFD.txt");
    EXPECT_EQ(qx::base64Decode(str(st["entry"], "nameBase64")), "caf\xe9.txt");
}

// The listing is written as it goes; its text is exactly what the entry records encode to.
TEST(XferHandles, AListingReadsAsItsEntryRecords) {
    Scripted s;
    EXPECT_EQ(xfertest::text(QXXferList(s.handle, "/")), R"({"ok":true})");
    // Values chosen to strain the encoder: quotes and a backslash, control bytes, the extremes of
    // a 64-bit integer, markup characters, and invalid UTF-8 beside a valid line separator.
    const std::vector<Entry> entries = {
        {"plain", false, 0, 0, 0},
        {"q\"uote\\back", true, -1, 1700000000, -1},
        {"ctl\x01\x1f\x7f\t", false, INT64_MAX, INT64_MIN, 0777},
        {"<tag>&amp;", false, 1, 2, 3},
        {"caf\xe9 \xc3\xa9 \xe2\x80\xa8", false, 5, 6, 7},
        {"a/b", false, 1, 1, 1},  // dropped
    };
    s.backend->entries = entries;
    // The comparison is made on text, so the keys must keep the order in which they were written;
    // a sorting JSON type would fail it.
    nlohmann::ordered_json expected = nlohmann::ordered_json::array();
    for (const auto& e : entries)
        if (acceptableEntryName(e.name)) expected.push_back(entryRecord(e).json());
    const std::string listed = xfertest::text(QXXferList(s.handle, "/"));
    EXPECT_EQ(listed, qx::encodeRecord({{"ok", true}, {"entries", expected}}));
    EXPECT_TRUE(Json::parse(listed, nullptr, false).is_object()) << listed;
}

TEST(XferHandles, UploadReplaceFailuresAreSaid) {
    xfertest::TempDir dir;
    const std::string local = dir / "up.txt";
    xfertest::writeFile(local, "abc");
    Scripted s;
    // The server already has this file, so the upload must replace it and then restore its mode,
    // 0640. Each error set below breaks one of those steps, and the message has to say how far the
    // upload got.
    s.backend->existing = Entry{"f", false, 10, 0, 0640};
    s.backend->renameError = qx::Error("rename refused");
    auto j = reply(QXXferUpload(s.handle, local.c_str(), "/f"));
    EXPECT_EQ(str(j, "error"), "Uploaded, but the existing file could not be replaced: explained: rename refused");
    EXPECT_EQ(str(j, "hint"), "a hint");
    s.backend->renameError.reset();
    s.backend->chmodError = qx::Error("no chmod");
    j = reply(QXXferUpload(s.handle, local.c_str(), "/f"));
    EXPECT_EQ(str(j, "error"),
              "Uploaded and replaced, but its permissions (0640) could not be restored: explained: no chmod");
    // A server that cannot set permissions at all does not spoil an upload, unlike the chmod that
    // was tried and failed above.
    s.backend->chmodError = unsupportedError();
    j = reply(QXXferUpload(s.handle, local.c_str(), "/f"));
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["bytes"], 3);
    // A FIFO is refused, not waited on.
    const std::string fifo = dir / "fifo";
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    j = reply(QXXferUpload(s.handle, fifo.c_str(), "/f"));
    EXPECT_EQ(str(j, "error"), "Couldn't read the local file");
}

TEST(XferHandles, ChmodAndStatFailures) {
    Scripted s;
    // Asked for directly, the same unsupported chmod is an error, whereas an upload passes over
    // it.
    s.backend->chmodError = unsupportedError();
    auto j = reply(QXXferChmod(s.handle, "/f", 0644));
    EXPECT_EQ(str(j, "error"), "This server cannot set file permissions");
    EXPECT_EQ(str(j, "errorKind"), "unsupported");
    j = reply(QXXferStat(s.handle, "/missing"));
    EXPECT_EQ(str(j, "error"), "That file no longer exists");
    EXPECT_EQ(str(j, "errorKind"), "notFound");
    // The scripted explain() would have supplied "a hint", so its absence shows that not-found has
    // a fixed wording of its own.
    EXPECT_FALSE(j.contains("hint"));
}

}  // namespace xfer_unit_test

// Interactive shells through the C interface against OpenSSH sshd: the pseudo-terminal and its
// size, polling reads, writes after the shell ended or was closed, a refused pseudo-terminal,
// dial failures, and the cap on unread output.
#include "SshReplySupport.h"
#include "guard.h"
#include "ssh/shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace ssh_shell_test {

using namespace sshtest;

namespace {

class SshShell : public ::testing::Test {
protected:
    void SetUp() override {
        sshd_ = orveltest::requirePeer("sshd");
        resetSshSettings();
    }
    SshdArgs args() const { return SshdArgs(sshd_); }

    static Json open(const SshdArgs& a, int cols = 80, int rows = 24, int fifth = 0) {
        return reply(QXSSHShellOpen(a.host.c_str(), a.user.c_str(), a.password.c_str(), a.key.c_str(),
                                    a.passphrase.c_str(), a.pins.c_str(), a.port, cols, rows, 10, fifth));
    }
    static Json write(int64_t h, const std::string& bytes) { return reply(QXSSHShellWrite(h, b64(bytes).c_str())); }
    static Json read(int64_t h) { return reply(QXSSHShellRead(h)); }

    // Reads until the collected output holds one of the texts, or the shell closed, or the time is up.
    static std::string readUntil(int64_t h, const std::vector<std::string>& want, std::string* all = nullptr) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            const Json j = read(h);
            EXPECT_TRUE(j["ok"].get<bool>()) << j.dump();
            got += bytesOf(j, "data");
            bool found = false;
            for (const auto& w : want)
                found = found || got.find(w, got.size() > (1 << 16) ? got.size() - (1 << 16) : 0) != std::string::npos;
            if (found || j.value("closed", false)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (all) *all += got;
        return got;
    }

    orveltest::Peer sshd_;
};

int shellReaders() {
    int n = 0;
    for (const auto& name : qx::liveThreadNames()) n += name.rfind("ssh-shell", 0) == 0;
    return n;
}

TEST_F(SshShell, TerminalSizeEchoAndPolling) {
    const Json opened = open(args(), 80, 24, 12345);  // the fifth int is not read
    ASSERT_TRUE(opened["ok"].get<bool>()) << opened.dump();
    EXPECT_EQ(keys(opened), (std::vector<std::string>{"ok", "handle", "hostKey", "remoteAddress"}));
    EXPECT_EQ(str(opened, "hostKey"), args().pins);
    EXPECT_EQ(str(opened, "remoteAddress"), "127.0.0.1:" + std::to_string(sshd_.port()));
    const int64_t h = opened["handle"].get<int64_t>();

    EXPECT_EQ(write(h, "echo h''i\n").dump(), R"({"ok":true})");
    EXPECT_NE(readUntil(h, {"hi\r\n"}).find("hi"), std::string::npos);
    write(h, "stty size\n");
    EXPECT_NE(readUntil(h, {"24 80\r\n"}).find("24 80\r\n"), std::string::npos);
    QXSSHShellResize(h, 100, 30);
    write(h, "stty size\n");
    EXPECT_NE(readUntil(h, {"30 100\r\n"}).find("30 100\r\n"), std::string::npos);
    // The server's default modes apply: the remote terminal echoes.
    write(h, "stty -a | tr ' ' '\\n' | grep -x -e echo -e -echo | sed 's/^/mode:/'\n");
    const std::string modes = readUntil(h, {"mode:echo\r\n", "mode:-echo\r\n"});
    EXPECT_NE(modes.find("mode:echo\r\n"), std::string::npos) << modes;

    // Once the output has settled, a read with nothing new answers only ok.
    write(h, "echo se''ttled\n");
    readUntil(h, {"settled\r\n"});
    ASSERT_TRUE(waitUntil(std::chrono::seconds(10), [&] { return read(h).dump() == R"({"ok":true})"; }));
    EXPECT_EQ(read(h).dump(), R"({"ok":true})");
    QXSSHShellClose(h);
}

// The shell runs in a UTF-8 locale: LANG (the person's, or C.UTF-8) reaches a server that
// accepts it, and typed "üöäß" comes back as it was typed instead of as Meta keys. A server
// that refuses the variables still opens the shell.
TEST_F(SshShell, TheShellGetsAUtf8Locale) {
    const Json opened = open(args());
    ASSERT_TRUE(opened["ok"].get<bool>()) << opened.dump();
    const int64_t h = opened["handle"].get<int64_t>();
    write(h, "locale | sed -n 's/^LC_CTYPE=/ctype:/p'\n");
    const std::string ctype = readUntil(h, {"UTF-8\"\r\n", "utf8\"\r\n", "POSIX\"\r\n"});
    EXPECT_TRUE(ctype.find("ctype:\"") != std::string::npos &&
                (ctype.find("UTF-8\"") != std::string::npos || ctype.find("utf8\"") != std::string::npos))
        << ctype;
    write(h, "echo \"typed:\xc3\xbc\xc3\xb6\xc3\xa4\xc3\x9f:end\"\n");
    // The command line echoes it between quotes; the output line alone ends in ":end" and CR LF.
    const std::string typed = readUntil(h, {"typed:\xc3\xbc\xc3\xb6\xc3\xa4\xc3\x9f:end\r\n"});
    EXPECT_NE(typed.find("typed:\xc3\xbc\xc3\xb6\xc3\xa4\xc3\x9f:end\r\n"), std::string::npos) << typed;
    QXSSHShellClose(h);

    SshdArgs refused = args();
    refused.user = "orvel-nofwd";
    refused.key.clear();
    refused.passphrase.clear();
    const Json plain = open(refused);
    ASSERT_TRUE(plain["ok"].get<bool>()) << plain.dump();
    const int64_t p = plain["handle"].get<int64_t>();
    write(p, "echo lang=${LANG-unset}\n");
    EXPECT_NE(readUntil(p, {"lang=unset\r\n"}).find("lang=unset\r\n"), std::string::npos);
    QXSSHShellClose(p);
}

TEST(ShellLocale, LangFirstThenTheLcVariables) {
    struct Case {
        std::vector<const char*> env;
        std::vector<std::pair<std::string, std::string>> sent;
    };
    const Case cases[] = {
        {{}, {{"LANG", "C.UTF-8"}}},
        {{"LANG=", "HOME=/root"}, {{"LANG", "C.UTF-8"}}},
        {{"LANG=de_DE.UTF-8"}, {{"LANG", "de_DE.UTF-8"}}},
        {{"LANG=en_US.utf8"}, {{"LANG", "en_US.utf8"}}},
        // A locale whose characters are not UTF-8 would break typed text: the fall-back stands.
        {{"LANG=C"}, {{"LANG", "C.UTF-8"}}},
        {{"LANG=de_DE.ISO-8859-1"}, {{"LANG", "C.UTF-8"}}},
        {{"LC_TIME=en_GB.UTF-8", "LANG=fr_FR.UTF-8", "LC_NUMERIC=C"},
         {{"LANG", "fr_FR.UTF-8"}, {"LC_TIME", "en_GB.UTF-8"}, {"LC_NUMERIC", "C"}}},
        {{"LC_ALL=POSIX", "LC_CTYPE=C", "LC_MESSAGES=C"}, {{"LANG", "C.UTF-8"}, {"LC_MESSAGES", "C"}}},
        {{"LC_CTYPE=C.UTF-8"}, {{"LANG", "C.UTF-8"}, {"LC_CTYPE", "C.UTF-8"}}},
        // Only LC_ and capitals; empty values and other names are not sent.
        {{"LC_=x", "LC_time=x", "LC_PAPER=", "LCX=1", "XLC_ALL=1", "TERM=dumb", "noequals"}, {{"LANG", "C.UTF-8"}}},
    };
    for (const Case& c : cases) {
        std::vector<char*> env;
        for (const char* e : c.env) env.push_back(const_cast<char*>(e));
        env.push_back(nullptr);
        EXPECT_EQ(qx::ssh::shellLocale(env.data()), c.sent) << (c.env.empty() ? "" : c.env.front());
    }
    EXPECT_EQ(qx::ssh::shellLocale(nullptr), (std::vector<std::pair<std::string, std::string>>{{"LANG", "C.UTF-8"}}));
}

TEST_F(SshShell, RemoteExitThenReadsAndWrites) {
    const Json opened = open(args());
    ASSERT_TRUE(opened["ok"].get<bool>()) << opened.dump();
    const int64_t h = opened["handle"].get<int64_t>();
    write(h, "printf 'last%s\\n' words; exit\n");
    // Unread output outlives the shell: wait for the reader to finish, then read once.
    ASSERT_TRUE(waitUntil(std::chrono::seconds(30), [] { return shellReaders() == 0; }));
    Json j = read(h);
    EXPECT_TRUE(j["ok"].get<bool>());
    EXPECT_TRUE(j.value("closed", false)) << j.dump();
    EXPECT_NE(bytesOf(j, "data").find("lastwords"), std::string::npos);
    EXPECT_EQ(read(h).dump(), R"({"ok":true,"closed":true})");
    j = write(h, "echo again\n");
    EXPECT_FALSE(j["ok"].get<bool>());
    EXPECT_TRUE(j.value("closed", false));
    EXPECT_FALSE(str(j, "error").empty());
    QXSSHShellClose(h);
}

// A bounded read takes at most what it asks for, oldest first, and tells the end only with the
// last of the output: nothing the shell wrote before it ended is lost between small reads.
TEST_F(SshShell, BoundedReadsTakeTheOutputInOrder) {
    const Json opened = open(args());
    ASSERT_TRUE(opened["ok"].get<bool>()) << opened.dump();
    const int64_t h = opened["handle"].get<int64_t>();
    write(h, "head -c 300000 /dev/zero | tr '\\0' Q; printf '\\n%s\\n' the-end; exit\n");
    ASSERT_TRUE(waitUntil(std::chrono::seconds(30), [] { return shellReaders() == 0; }));
    ASSERT_GT(*qx::ssh::shellBufferedBytes(h), size_t(300000));
    std::string all;
    int reads = 0;
    for (bool closed = false; !closed && reads < 1000; ++reads) {
        const Json j = reply(QXSSHShellReadUpTo(h, 4096));
        ASSERT_TRUE(j["ok"].get<bool>()) << j.dump();
        const std::string data = bytesOf(j, "data");
        ASSERT_LE(data.size(), size_t(4096));
        closed = j.value("closed", false);
        ASSERT_TRUE(closed || data.size() == 4096) << "a short read before the end, at read " << reads;
        all += data;
    }
    EXPECT_GT(reads, 300000 / 4096);
    EXPECT_EQ(*qx::ssh::shellBufferedBytes(h), size_t(0));
    const size_t end = all.find("\r\nthe-end\r\n");
    ASSERT_NE(end, std::string::npos) << all.substr(all.size() > 200 ? all.size() - 200 : 0);
    EXPECT_EQ(all.substr(end - 300000, 300000), std::string(300000, 'Q'));
    // No limit (0) takes the rest at once, as the unbounded read does.
    EXPECT_EQ(reply(QXSSHShellReadUpTo(h, 0)).dump(), R"({"ok":true,"closed":true})");
    QXSSHShellClose(h);
}

// One raw read: the reply and the bytes copied into a buffer of `capacity`, which is checked
// to be written only within the count the core gave.
struct RawRead {
    Json reply;
    std::string bytes;
};
RawRead rawRead(int64_t h, int64_t capacity) {
    std::string buffer(size_t(capacity) + 16, '\xa5');
    int64_t length = -1;
    RawRead r;
    r.reply = reply(QXSSHShellReadInto(h, buffer.data(), capacity, &length));
    EXPECT_GE(length, 0);
    EXPECT_LE(length, capacity);
    length = std::clamp<int64_t>(length, 0, capacity);
    EXPECT_EQ(buffer.substr(size_t(capacity)), std::string(16, '\xa5')) << "written past the capacity";
    r.bytes = buffer.substr(0, size_t(length));
    return r;
}

// The raw read hands the output over byte for byte (NUL, bytes that are no UTF-8, an escape
// sequence cut between two reads), tells the end only with the last of it, takes no more than
// its capacity, and answers a closed handle and a missing buffer as the JSON read does.
TEST_F(SshShell, RawReadsTakeTheBytesAsTheyAre) {
    const Json opened = open(args());
    ASSERT_TRUE(opened["ok"].get<bool>()) << opened.dump();
    const int64_t h = opened["handle"].get<int64_t>();
    // No LF, CR or tab in the payload: the pseudo-terminal passes every other byte as it is.
    const std::string payload("\x00\xff\xfe\xc3(\x1b[31mX\x1b[0m\xed\xa0\x80\x00\x1b", 20);
    // The echoed command line holds neither marker: the quotes split them.
    write(h, "printf '@@st''art@@\\000\\377\\376\\303(\\033[31mX\\033[0m\\355\\240\\200\\000\\033@@e''nd@@'; "
             "exit\n");
    ASSERT_TRUE(waitUntil(std::chrono::seconds(30), [] { return shellReaders() == 0; }));
    const size_t buffered = *qx::ssh::shellBufferedBytes(h);

    // Nothing to copy into: refused or empty, and the output stays for the next read.
    int64_t length = 7;
    EXPECT_EQ(reply(QXSSHShellReadInto(h, nullptr, 10, &length)).dump(), R"({"ok":false,"error":"Bad output buffer"})");
    EXPECT_EQ(length, 0);
    char one = 0;
    EXPECT_EQ(reply(QXSSHShellReadInto(h, &one, 1, nullptr)).dump(), R"({"ok":false,"error":"Bad output buffer"})");
    length = 7;
    EXPECT_EQ(reply(QXSSHShellReadInto(h, &one, 0, &length)).dump(), R"({"ok":true})");
    EXPECT_EQ(length, 0);
    EXPECT_EQ(reply(QXSSHShellReadInto(h, nullptr, -5, nullptr)).dump(), R"({"ok":true})");
    EXPECT_EQ(*qx::ssh::shellBufferedBytes(h), buffered);

    // One byte at a time up to the start marker, then the payload up to its first escape byte,
    // then the rest at once.
    std::string all;
    const std::string start = "@@start@@";
    while (all.size() < buffered &&
           (all.size() < start.size() || all.compare(all.size() - start.size(), start.size(), start) != 0)) {
        const RawRead r = rawRead(h, 1);
        ASSERT_EQ(r.reply.dump(), R"({"ok":true})");
        ASSERT_EQ(r.bytes.size(), 1u);
        all += r.bytes;
    }
    ASSERT_LT(all.size(), buffered) << all;
    const size_t firstEscape = payload.find('\x1b');
    const RawRead cut = rawRead(h, int64_t(firstEscape + 1));
    EXPECT_EQ(cut.reply.dump(), R"({"ok":true})");
    EXPECT_EQ(cut.bytes, payload.substr(0, firstEscape + 1));
    const RawRead rest = rawRead(h, 1 << 20);
    EXPECT_EQ(rest.reply.dump(), R"({"ok":true,"closed":true})");
    const std::string tail = rest.bytes;
    ASSERT_GE(tail.size(), payload.size() - firstEscape - 1);
    EXPECT_EQ(tail.substr(0, payload.size() - firstEscape - 1), payload.substr(firstEscape + 1));
    EXPECT_EQ(tail.substr(payload.size() - firstEscape - 1, 7), "@@end@@");
    EXPECT_EQ(all.size() + cut.bytes.size() + tail.size(), buffered);

    // Read to the end: closed again and nothing copied; a closed handle answers as the JSON read.
    const RawRead after = rawRead(h, 4096);
    EXPECT_EQ(after.reply.dump(), R"({"ok":true,"closed":true})");
    EXPECT_EQ(after.bytes, "");
    QXSSHShellClose(h);
    const RawRead gone = rawRead(h, 4096);
    EXPECT_EQ(gone.reply.dump(), R"({"ok":false,"closed":true,"error":"Not connected"})");
    EXPECT_EQ(gone.bytes, "");
    EXPECT_EQ(rawRead(987654, 16).reply.dump(), R"({"ok":false,"closed":true,"error":"Not connected"})");
}

// A bounded raw read takes whole capacities until the last, in order, as the JSON read does.
TEST_F(SshShell, RawReadsTakeLargeOutputInOrder) {
    const Json opened = open(args());
    ASSERT_TRUE(opened["ok"].get<bool>()) << opened.dump();
    const int64_t h = opened["handle"].get<int64_t>();
    write(h, "head -c 300000 /dev/zero | tr '\\0' Q; printf '\\n%s\\n' the-end; exit\n");
    ASSERT_TRUE(waitUntil(std::chrono::seconds(30), [] { return shellReaders() == 0; }));
    std::string all;
    int reads = 0;
    for (bool closed = false; !closed && reads < 1000; ++reads) {
        const RawRead r = rawRead(h, 4093);
        ASSERT_TRUE(r.reply["ok"].get<bool>()) << r.reply.dump();
        closed = r.reply.value("closed", false);
        ASSERT_TRUE(closed || r.bytes.size() == 4093) << "a short read before the end, at read " << reads;
        all += r.bytes;
    }
    const size_t end = all.find("\r\nthe-end\r\n");
    ASSERT_NE(end, std::string::npos) << all.substr(all.size() > 200 ? all.size() - 200 : 0);
    EXPECT_EQ(all.substr(end - 300000, 300000), std::string(300000, 'Q'));
    EXPECT_EQ(*qx::ssh::shellBufferedBytes(h), size_t(0));
    QXSSHShellClose(h);
}

TEST_F(SshShell, AfterCloseAndBadInput) {
    const Json opened = open(args());
    ASSERT_TRUE(opened["ok"].get<bool>()) << opened.dump();
    const int64_t h = opened["handle"].get<int64_t>();
    EXPECT_EQ(reply(QXSSHShellWrite(h, "%%%")).dump(), R"({"ok":false,"error":"Bad input encoding"})");
    QXSSHShellClose(h);
    const std::string notConnected = R"({"ok":false,"closed":true,"error":"Not connected"})";
    EXPECT_EQ(read(h).dump(), notConnected);
    EXPECT_EQ(write(h, "x").dump(), notConnected);
    EXPECT_EQ(reply(QXSSHShellWrite(h, "%%%")).dump(), notConnected);  // the handle is looked up first
    QXSSHShellResize(h, 10, 10);
    QXSSHShellClose(h);
    EXPECT_EQ(read(987654).dump(), notConnected);
    EXPECT_TRUE(waitUntil(std::chrono::seconds(10), [] { return shellReaders() == 0; }));
}

// The client port of the last sign-in of the user in sshd's log, and whether sshd has closed
// that connection since.
struct LoggedLogin {
    std::string port;
    bool closed = false;
};
LoggedLogin lastLogin(const std::string& log, const std::string& user) {
    LoggedLogin out;
    std::ifstream in(log);
    const std::string accepted = "Accepted password for " + user + " from 127.0.0.1 port ";
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // sshd -E ends its lines with CR LF
        if (line.rfind(accepted, 0) == 0) {
            out.port = line.substr(accepted.size(), line.find(' ', accepted.size()) - accepted.size());
            out.closed = false;
        } else if (!out.port.empty() && line == "Closing connection to 127.0.0.1 port " + out.port) {
            out.closed = true;
        }
    }
    return out;
}

TEST_F(SshShell, RefusedTerminalClosesEverything) {
    SshdArgs a = args();
    a.user = sshd_.get("notty_user");
    const std::string log = sshd_.get("log");
    const std::string portBefore = lastLogin(log, a.user).port;
    const Json j = open(a);
    EXPECT_FALSE(j["ok"].get<bool>());
    EXPECT_EQ(str(j, "error"), "Could not request PTY");
    EXPECT_FALSE(str(j, "hint").empty());
    EXPECT_FALSE(j.contains("handle"));
    // sshd signed the user in, refused the terminal, and saw the connection end.
    ASSERT_TRUE(waitUntil(std::chrono::seconds(20), [&] { return lastLogin(log, a.user).port != portBefore; }));
    EXPECT_TRUE(waitUntil(std::chrono::seconds(20), [&] { return lastLogin(log, a.user).closed; }));
}

TEST_F(SshShell, DialFailures) {
    struct Case {
        std::function<void(SshdArgs&)> set;
        std::string error, kind, hint;
        bool hostKey;
    };
    const std::vector<Case> cases = {
        {[](SshdArgs& a) { a.pins = ""; }, "Host key not trusted", "untrustedCertificate",
         "The server's SSH host key has not been trusted yet.", true},
        {[](SshdArgs& a) { a.pins = std::string(64, 'f'); }, "Host key has changed", "certificateChanged",
         "The server presented a different host key than the one you trusted.", true},
        {[](SshdArgs& a) { a.key = "garbage"; }, "The SSH key could not be read", "badKey",
         "Check the private key text on the credential, and its passphrase if it has one.", false},
        {[](SshdArgs& a) { a.key = "unreadable key file /nope: no such file"; },
         "unreadable key file /nope: no such file", "badKey", "", false},
    };
    for (const auto& c : cases) {
        SshdArgs a = args();
        c.set(a);
        const Json j = open(a);
        EXPECT_FALSE(j["ok"].get<bool>());
        EXPECT_EQ(str(j, "error"), c.error);
        EXPECT_EQ(str(j, "errorKind"), c.kind) << c.error;
        EXPECT_EQ(str(j, "hint"), c.hint) << c.error;
        EXPECT_FALSE(j.contains("handle") || j.contains("closed"));
        EXPECT_EQ(j.contains("hostKey"), c.hostKey) << c.error;
        if (c.hostKey) {
            EXPECT_EQ(str(j, "hostKey"), args().pins);
            EXPECT_EQ(str(j, "keyType"), "ssh-ed25519");
            EXPECT_EQ(str(j, "remoteAddress"), "127.0.0.1:" + std::to_string(sshd_.port()));
        }
    }
}

size_t residentBytes() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// Every line of numbered output from "1\ty" on, up to the last complete one, in order and whole.
bool numberedLinesInOrder(const std::string& out, size_t& count, std::string& why) {
    size_t at = out.find("     1\ty\r\n");
    if (at == std::string::npos) {
        why = "no first line";
        return false;
    }
    count = 0;
    for (size_t next; (next = out.find("\r\n", at)) != std::string::npos; at = next + 2) {
        std::string_view l(out.data() + at, next - at);
        size_t i = 0;
        while (i < l.size() && l[i] == ' ') ++i;
        size_t number = 0;
        const size_t digits = i;
        while (i < l.size() && l[i] >= '0' && l[i] <= '9') number = number * 10 + size_t(l[i++] - '0');
        if (i == digits || l.substr(i) != "\ty") {
            if (l.find("^C") != std::string_view::npos) return true;  // the interrupt ends the run
            why = "line " + std::to_string(count + 1) + " reads '" + std::string(l.substr(0, 40)) + "'";
            return false;
        }
        if (number != count + 1) {
            why = "line " + std::to_string(count + 1) + " is numbered " + std::to_string(number);
            return false;
        }
        ++count;
    }
    return true;
}

TEST_F(SshShell, UnreadOutputStopsAtTheCap) {
    const Json opened = open(args());
    ASSERT_TRUE(opened["ok"].get<bool>()) << opened.dump();
    const int64_t h = opened["handle"].get<int64_t>();
    std::string all;
    write(h, "echo re''ady\n");
    readUntil(h, {"ready\r\n"}, &all);
    const size_t before = residentBytes();

    write(h, "yes | cat -n\n");
    // Nobody reads: the buffer fills to the cap and no further.
    ASSERT_TRUE(waitUntil(std::chrono::seconds(240), [&] {
        return qx::ssh::shellBufferedBytes(h) >= qx::ssh::kShellBufferCap;
    })) << *qx::ssh::shellBufferedBytes(h);
    std::this_thread::sleep_for(std::chrono::seconds(5));  // five seconds without a read
    EXPECT_EQ(*qx::ssh::shellBufferedBytes(h), qx::ssh::kShellBufferCap);
    const size_t grown = residentBytes() - before;
    EXPECT_LT(grown, qx::ssh::kShellBufferCap + (size_t(24) << 20)) << grown;

    // Reads resume: the output goes on where it stopped. The bulk is read without the JSON
    // round trip, which would cost more than the test at -O0.
    while (all.size() < qx::ssh::kShellBufferCap + (size_t(8) << 20)) {
        const auto r = qx::ssh::shellRead(h);
        ASSERT_TRUE(r.ok);
        ASSERT_FALSE(r.closed);
        all += r.data;
    }
    write(h, "\x03");
    write(h, "echo do''ne\n");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (all.find("done\r\n", all.size() > (1 << 16) ? all.size() - (1 << 16) : 0) == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
        all += qx::ssh::shellRead(h).data;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    size_t count = 0;
    std::string why;
    EXPECT_TRUE(numberedLinesInOrder(all, count, why)) << why;
    EXPECT_GT(count, size_t(8) << 20 >> 3);
    QXSSHShellClose(h);
}

}  // namespace

}  // namespace ssh_shell_test

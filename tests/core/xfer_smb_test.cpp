// SMB transfer handles against Samba's smbd on loopback (signing mandatory, SMB2/3), an SMB1-only
// smbd, and plain sockets that count or swallow connections.
#include "XferTestSupport.h"
#include "qx.h"
#include "smb/smb.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>
#include <set>
#include <thread>

namespace xfer_smb_test {

using xfertest::Json;
using xfertest::reply;
using xfertest::str;

// Drives the QXXfer C calls against live servers and compares the JSON replies, often word for
// word, with what is on disk. The peer supplies the account, the port and the folders behind the
// shares, so a test can plant or read a file directly while the handle under test goes over the
// wire. The SmbOpen tests cover opening alone, with a Listener playing the closed, silent or
// must-not-be-dialled server. The SmbXfer tests open a session through the fixture, work inside a
// folder of their own and leave the closing of handles to TearDown.
const char* const kSignInHint =
    "Check the username and password. If the account belongs to a domain, enter the domain too.";
const char* const kDeniedHint =
    "The account signed in but is not allowed to do that here. A guest or read-only share cannot be written to.";

// Our settings file goes to a private caches folder, not the real home.
void useTempCaches() {
    // Static, so the folder lasts until the process exits and the variable does not outlive it
    // between tests. Repeated calls set the same path again.
    static xfertest::TempDir caches;
    ::setenv("XDG_CACHE_HOME", caches.path().c_str(), 1);
}

// An empty password stands for the peer's own, so a caller passes one just to have it judged.
// Temporary strings live until the whole return expression is done, which keeps the c_str()
// pointers valid through the open.
Json smbOpen(const orveltest::Peer& p, const std::string& share, const std::string& password = "", int timeout = 20) {
    useTempCaches();
    return reply(QXXferSMBOpen(p.get("host").c_str(), p.get("user").c_str(),
                               (password.empty() ? p.get("password") : password).c_str(), "", share.c_str(), p.port(),
                               timeout));
}

// A loopback listener nobody answers on: connections queue in the kernel and hear nothing.
class Listener {
public:
    // The zeroed address leaves the port at 0, which asks the kernel for a free one. getsockname
    // then reads back the number it chose, so that call has to follow bind.
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { close(); }
    // Resetting fd_ lets a test close early: the destructor then skips a descriptor number that
    // may already belong to something else. port_ keeps its value, so port() still answers after
    // the close.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int port() const { return port_; }
    // Whether a connection is waiting to be accepted.
    bool connected() {
        // A listening socket polls readable once a connection is queued. The zero timeout makes
        // this a snapshot, so call it after the operation that might have dialled.
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The local ports of this process's TCP connections to the given port.
std::set<int> ourPortsTo(int serverPort) {
    std::set<int> ports;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return ports;
    while (dirent* e = ::readdir(d)) {
        // Entry names are descriptor numbers. "." and ".." turn into 0 under atoi and drop out
        // together with the standard streams. Files, the directory's own descriptor and
        // unconnected sockets drop out at getpeername, which fails for them.
        const int fd = std::atoi(e->d_name);
        if (fd <= 2) continue;
        sockaddr_in peer{}, self{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
        if (ntohs(peer.sin_port) != serverPort) continue;
        // getpeername wrote the peer's address length into len, so it is set again before the next
        // call reads it as a buffer size.
        len = sizeof self;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) == 0) ports.insert(ntohs(self.sin_port));
    }
    ::closedir(d);
    return ports;
}

// The smbd processes serving this process's connections (found with ss, which needs root).
std::vector<int> smbdServingUs(int serverPort) {
    // The filter takes the server's end of each connection: its source port is the service and its
    // destination port is ours. Sessions that other processes hold with the same smbd are left
    // out, so the caller does not stop them.
    std::vector<int> pids;
    for (int local : ourPortsTo(serverPort)) {
        const std::string out = xfertest::run("ss -Htnp state established '( sport = :" + std::to_string(serverPort) +
                                              " and dport = :" + std::to_string(local) + " )'");
        static const std::regex pidRe("pid=([0-9]+)");
        for (std::sregex_iterator it(out.begin(), out.end(), pidRe), end; it != end; ++it)
            pids.push_back(std::stoi((*it)[1]));
    }
    return pids;
}

template <class Pred>
bool waitFor(Pred pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the limit, for a condition that came true during the final sleep. It
    // also means the predicate runs at least once, even with a limit of zero.
    return pred();
}

TEST(SmbOpen, SignInSentencesAndEmptyFieldsMakeNoConnection) {
    const auto smb = orveltest::requirePeer("smbd");
    const auto good = smbOpen(smb, "files");
    ASSERT_EQ(good["ok"], true) << good.dump();
    EXPECT_GT(good.value("handle", int64_t(0)), 0);
    EXPECT_FALSE(good.contains("errorKind"));
    QXXferClose(good.value("handle", int64_t(0)));

    // Empty fields answer before anything dials: the listener sees no connection.
    Listener counter;
    // The kernel completes a handshake for a listening socket without any accept, so even a dial
    // that was quickly given up would show in connected(). Both empty-field calls come before that
    // check.
    const auto noHost = reply(QXXferSMBOpen("", "u", "p", "", "files", counter.port(), 5));
    EXPECT_EQ(str(noHost, "error"), "No server");
    EXPECT_EQ(str(noHost, "hint"), "Enter the SMB server address.");
    const auto noShare = reply(QXXferSMBOpen("127.0.0.1", "u", "p", "", "", counter.port(), 5));
    EXPECT_EQ(str(noShare, "error"), "No share");
    EXPECT_EQ(str(noShare, "hint"), "Enter the share to open, for example \"Public\" from \\\\server\\Public.");
    EXPECT_FALSE(counter.connected());

    const auto wrong = smbOpen(smb, "files", "not-the-password");
    EXPECT_EQ(wrong["ok"], false);
    EXPECT_EQ(str(wrong, "error"), "Sign-in was refused");
    EXPECT_EQ(str(wrong, "hint"), kSignInHint);
    EXPECT_FALSE(wrong.contains("handle"));
    // The server would take a wrong password as a guest on its guest share: no guest session.
    const auto guest = smbOpen(smb, "public", "not-the-password");
    EXPECT_EQ(str(guest, "error"), "Sign-in was refused") << guest.dump();
    EXPECT_FALSE(guest.contains("handle"));
    const auto tooLong = smbOpen(smb, "files", std::string(300, 'p'));
    EXPECT_EQ(str(tooLong, "error"), "The username, password or domain is too long");

    const auto nope = smbOpen(smb, "nope");
    EXPECT_EQ(str(nope, "error"), "No such share");
    EXPECT_EQ(str(nope, "hint"),
              "Signed in, but the share \"nope\" could not be opened. Check the share name and that this account has "
              "access to it.");
    // The share name here is no"pe\x. The hint puts names in quotes, so the quote and the
    // backslash inside each gain a backslash: no\"pe\\x. Without that, the name would seem to end
    // at its own quote.
    const auto quoted = smbOpen(smb, "no\"pe\\x");
    EXPECT_EQ(str(quoted, "error"), "No such share") << quoted.dump();
    EXPECT_NE(str(quoted, "hint").find("\"no\\\"pe\\\\x\""), std::string::npos) << quoted.dump();

    // An open that fails for these reasons is told by its sentence and hint alone. errorKind is
    // kept for outcomes such as notFound, cancelled or sessionLost, which the session tests below
    // look for.
    for (const auto& j : {noHost, noShare, wrong, guest, nope}) {
        EXPECT_FALSE(j.contains("errorKind")) << j.dump();
        EXPECT_FALSE(j.contains("hostKey")) << j.dump();
    }
}

TEST(SmbOpen, UnreachableServersAndSmb1) {
    useTempCaches();
    int closedPort = 0;
    {
        // The inner scope closes the listener and leaves just its number, so nothing listens on
        // that port when the open dials it.
        Listener gone;
        closedPort = gone.port();
    }
    const auto refused = reply(QXXferSMBOpen("127.0.0.1", "u", "p", "", "files", closedPort, 5));
    EXPECT_EQ(str(refused, "error"), "The server refused the connection");
    // The hint names the port this connection uses, not the usual 445.
    EXPECT_EQ(str(refused, "hint"),
              "Check that file sharing is on and that port " + std::to_string(closedPort) + " is open.");
    // The .invalid domain is reserved and does not resolve, so the failure comes from the name
    // lookup and not from a connection.
    const auto missing = reply(QXXferSMBOpen("nonexistent.invalid", "u", "p", "", "files", 445, 5));
    EXPECT_EQ(str(missing, "error"), "That server could not be found");
    EXPECT_EQ(str(missing, "hint"), "Check the address.");

    const auto nt1 = orveltest::requirePeer("smbd-nt1");
    const auto old = smbOpen(nt1, "files");
    EXPECT_EQ(old["ok"], false);
    EXPECT_EQ(str(old, "error"), "That server needs SMB1") << old.dump();
    EXPECT_EQ(str(old, "hint"),
              "Orvel speaks SMB2 and SMB3. SMB1 is disabled by default on current systems because it is insecure.");
    for (const auto& j : {refused, missing, old}) EXPECT_FALSE(j.contains("errorKind")) << j.dump();
}

TEST(SmbOpen, SilentServerAnswersAtTheOpenDeadline) {
    useTempCaches();
    Listener silent;
    // The open is given 2 s and the bound below allows 30 s, which leaves room for a slow machine
    // yet still tells the open's own deadline from the idle limit.
    const auto start = std::chrono::steady_clock::now();
    const auto j = reply(QXXferSMBOpen("127.0.0.1", "u", "p", "", "files", silent.port(), 2));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(str(j, "error"), "The server did not respond in time") << j.dump();
    EXPECT_EQ(str(j, "hint"), "Check the address and that port " + std::to_string(silent.port()) + " is reachable.");
    // Well inside the 60 s idle limit the connection itself would wait.
    EXPECT_LT(took, std::chrono::seconds(30));
    // The abandoned sign-in ends once the server goes away.
    silent.close();
    // The open returned at its deadline while its sign-in was still waiting in the background.
    // Closing the listener drops the queued connection and lets that work end, so the close has to
    // come before this wait. Waiting for zero also keeps the leftover out of later tests.
    EXPECT_TRUE(waitFor([] { return qx::xfer::smbOpensWindingDown() == 0; }, std::chrono::seconds(120)));
}

// Gives each test a private folder made directly in the folder behind the share. root_ and dir_
// are paths on this machine's disk, while rel_ is the same place as the share names it: with root_
// "/srv/files" and a folder "/srv/files/orvel-xfer-1", rel_ is "/orvel-xfer-1". Use *dir_ for
// direct file checks and rel_ for QXXfer calls.
class SmbXfer : public ::testing::Test {
protected:
    void SetUp() override {
        smb_ = orveltest::requirePeer("smbd");
        root_ = smb_.get("files");
        dir_ = std::make_unique<xfertest::TempDir>(root_);
        xfertest::chownLike(dir_->path(), root_);
        rel_ = dir_->path().substr(root_.size());  // "/orvel-xfer-..." inside the share
    }
    void TearDown() override {
        // The limit is set without naming a handle, so it would carry over into the next test.
        // TearDown also runs after a failed ASSERT, which makes this the place to undo it.
        qx::xfer::setSmbIdleLimitForTests(0);
        for (int64_t h : handles_) QXXferClose(h);
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
    // open the test goes on with handle 0, and its later calls fail too. Every handle is noted
    // here, so tests need not close theirs.
    int64_t session(const std::string& share = "files") {
        const auto j = smbOpen(smb_, share);
        EXPECT_EQ(j["ok"], true) << j.dump();
        const int64_t h = j.value("handle", int64_t(0));
        handles_.push_back(h);
        return h;
    }
    // Writes past SMB, straight to disk, and returns the path the share uses. The name may include
    // folders, which must exist already: serverFile("docs/f.txt", ...) needs serverDir("docs")
    // first and returns rel_ + "/docs/f.txt".
    std::string serverFile(const std::string& name, const std::string& data) {
        const std::string p = *dir_ / name;
        xfertest::writeFile(p, data);
        xfertest::chownLike(p, root_);
        return rel_ + "/" + name;
    }
    // Makes one level at a time, so a parent comes before its child, and a name that already
    // exists fails the test.
    std::string serverDir(const std::string& name) {
        const std::string p = *dir_ / name;
        EXPECT_EQ(::mkdir(p.c_str(), 0755), 0) << p;
        xfertest::chownLike(p, root_);
        return rel_ + "/" + name;
    }
    // Sorted, because the order of a listing is not part of what is tested. A reply without
    // entries gives an empty list, so callers also check ok or compare with a known list.
    static std::vector<std::string> names(const Json& j) {
        std::vector<std::string> out;
        if (j.contains("entries"))
            for (const auto& e : j["entries"]) out.push_back(e["name"]);
        std::sort(out.begin(), out.end());
        return out;
    }

    orveltest::Peer smb_;
    std::string root_, rel_;
    std::unique_ptr<xfertest::TempDir> dir_;
    std::vector<int64_t> handles_;
};

TEST_F(SmbXfer, ListsTheRootAndEverySeparatorForm) {
    const int64_t h = session();
    serverDir("docs");
    serverDir("docs/2024");
    serverFile("docs/2024/report.txt", "12345");
    // Holds characters that mean something in a URL, plus a two-byte UTF-8 letter. If the name
    // went into a URL unencoded, %20 would be read as a space and # would cut off the rest, so it
    // has to come back exactly as written.
    const std::string odd = "a b%20c#d;e@f&g=h+\xc3\xa9.txt";
    serverFile("docs/2024/" + odd, "x");

    const auto root = reply(QXXferList(h, ""));
    ASSERT_EQ(root["ok"], true) << root.dump();
    // Each form consists of separators alone, so it names no folder and must list the same root as
    // the empty path.
    for (const char* form : {"/", "\\", "//\\"}) EXPECT_EQ(names(reply(QXXferList(h, form))), names(root)) << form;
    EXPECT_NE(std::find(names(root).begin(), names(root).end(), rel_.substr(1)), names(root).end());
    for (const auto& e : root["entries"]) {
        EXPECT_NE(e["name"], ".");
        EXPECT_NE(e["name"], "..");
    }

    const std::string slash = rel_ + "/docs/2024/";
    // This form has no leading separator and uses backslashes, while the other has both a leading
    // and a trailing slash. Both must reach the same folder.
    std::string back = rel_.substr(1) + "\\docs\\2024";
    const auto a = reply(QXXferList(h, slash.c_str()));
    const auto b = reply(QXXferList(h, back.c_str()));
    EXPECT_EQ(names(a), (std::vector<std::string>{odd, "report.txt"})) << a.dump();
    EXPECT_EQ(names(b), names(a));
    for (const auto& e : a["entries"]) {
        // -1 marks a mode that is not known. Stat gives the same value, in keeping with chmod
        // being answered as unsupported.
        EXPECT_EQ(e["mode"], -1);
        EXPECT_EQ(e["isDir"], false);
        if (e["name"] == "report.txt") {
            EXPECT_EQ(e["size"], 5);
        }
    }
    const auto empty = reply(QXXferList(h, (rel_ + "/docs/nothing-here").c_str()));
    EXPECT_EQ(str(empty, "error"), "No such file or folder");
}

TEST_F(SmbXfer, StatChmodMkdirAndRemove) {
    const int64_t h = session();
    const std::string docs = serverDir("docs");
    const std::string file = serverFile("docs/f.txt", "abc");

    const auto folder = reply(QXXferStat(h, docs.c_str()));
    ASSERT_EQ(folder["ok"], true) << folder.dump();
    EXPECT_EQ(folder["entry"]["isDir"], true);
    EXPECT_EQ(folder["entry"]["size"], -1);
    EXPECT_EQ(folder["entry"]["mode"], -1);
    EXPECT_EQ(folder["entry"]["name"], "docs");
    const auto f = reply(QXXferStat(h, file.c_str()));
    EXPECT_EQ(f["entry"]["size"], 3);
    EXPECT_EQ(f["entry"]["mode"], -1);
    EXPECT_GT(f["entry"]["modified"].get<int64_t>(), 0);
    const auto gone = reply(QXXferStat(h, (rel_ + "/none").c_str()));
    // Stat words a missing path in its own way and adds a kind, while list, download and remove
    // say "No such file or folder".
    EXPECT_EQ(str(gone, "error"), "That file no longer exists");
    EXPECT_EQ(str(gone, "errorKind"), "notFound");

    const auto chmod = reply(QXXferChmod(h, file.c_str(), 0644));
    EXPECT_EQ(str(chmod, "error"), "This server cannot set file permissions");
    EXPECT_EQ(str(chmod, "errorKind"), "unsupported");

    // Making a folder that is already there counts as success, so a caller may repeat the call.
    // The file case below shows that this holds for folders alone.
    EXPECT_EQ(reply(QXXferMkdir(h, docs.c_str()))["ok"], true);
    EXPECT_EQ(reply(QXXferMkdir(h, (rel_ + "\\new").c_str()))["ok"], true);
    EXPECT_TRUE(xfertest::exists(*dir_ / "new"));
    // A file of that name is not the folder asked for.
    EXPECT_EQ(str(reply(QXXferMkdir(h, file.c_str())), "error"), "That name already exists");

    // The order matters: the folder is refused while f.txt is inside, and goes once the file is
    // removed. The last remove then finds nothing under that name.
    const auto full = reply(QXXferRemoveDir(h, docs.c_str()));
    EXPECT_EQ(str(full, "error"), "The folder is not empty") << full.dump();
    EXPECT_TRUE(xfertest::exists(*dir_ / "docs/f.txt"));
    EXPECT_EQ(reply(QXXferRemove(h, file.c_str()))["ok"], true);
    EXPECT_EQ(reply(QXXferRemoveDir(h, docs.c_str()))["ok"], true);
    EXPECT_FALSE(xfertest::exists(*dir_ / "docs"));
    EXPECT_EQ(str(reply(QXXferRemove(h, docs.c_str())), "error"), "No such file or folder");
}

TEST_F(SmbXfer, UploadReplacesThroughASiblingAndDownloadRoundTrips) {
    const int64_t h = session();
    serverDir("sub");
    serverFile("sub/a.txt", "old contents");
    xfertest::TempDir local;
    xfertest::writeFile(local / "new.txt", "new contents, longer than before");
    // Both separator forms name the same file; the sibling is made beside it either way.
    for (const std::string& remote : {rel_ + "/sub/a.txt", rel_.substr(1) + "\\sub\\a.txt"}) {
        const auto up = reply(QXXferUpload(h, (local / "new.txt").c_str(), remote.c_str()));
        ASSERT_EQ(up["ok"], true) << remote << " " << up.dump();
        const std::string sent = xfertest::readFile(local / "new.txt");
        EXPECT_EQ(up["bytes"], sent.size());
        EXPECT_EQ(xfertest::readFile(*dir_ / "sub/a.txt"), sent);
        // Looks in the target's folder, its parent and the share's root, so a sibling made in the
        // wrong place by a misread backslash path would be found too.
        EXPECT_TRUE(xfertest::tempSiblingsIn(*dir_ / "sub").empty());
        EXPECT_TRUE(xfertest::tempSiblingsIn(dir_->path()).empty());
        EXPECT_TRUE(xfertest::tempSiblingsIn(root_).empty());
        // Both texts are 32 bytes long, so the size could not show whether the second upload took
        // effect. The changed contents do.
        xfertest::writeFile(local / "new.txt", "second round of new contents....");
    }
    const auto down = reply(QXXferDownload(h, (rel_ + "/sub/a.txt").c_str(), (local / "got.txt").c_str()));
    ASSERT_EQ(down["ok"], true) << down.dump();
    EXPECT_EQ(xfertest::readFile(local / "got.txt"), xfertest::readFile(*dir_ / "sub/a.txt"));
    // got.txt already holds a good copy from the download above, and a download that fails must
    // leave it whole.
    const auto missing = reply(QXXferDownload(h, (rel_ + "/sub/none").c_str(), (local / "got.txt").c_str()));
    EXPECT_EQ(str(missing, "error"), "No such file or folder");
    EXPECT_EQ(xfertest::readFile(local / "got.txt"), xfertest::readFile(*dir_ / "sub/a.txt"));
}

// A save over a link the server follows writes the file the link names and leaves the link; a
// file's mode on the server (0755, 0600) stays as it was, never the share's default.
TEST_F(SmbXfer, UploadOverALinkWritesItsTargetAndKeepsModes) {
    const int64_t h = session();
    serverDir("avail");
    serverDir("enabled");
    serverFile("avail/site", "old site\n");
    ASSERT_EQ(::symlink("../avail/site", (*dir_ / "enabled/site").c_str()), 0);
    xfertest::chownLike(*dir_ / "enabled/site", root_);
    serverFile("run.sh", "#!/bin/sh\n");
    ::chmod((*dir_ / "run.sh").c_str(), 0755);
    serverFile("private.txt", "secret\n");
    ::chmod((*dir_ / "private.txt").c_str(), 0600);
    xfertest::TempDir local;
    // remote is the name uploaded to and onServer is the file that must receive the text. They
    // differ just for the link, where enabled/site leads to avail/site.
    struct Case {
        std::string remote, onServer, text;
        int mode;
    };
    for (const Case& c : {Case{"enabled/site", "avail/site", "new site, a longer text\n", 0644},
                          Case{"run.sh", "run.sh", "#!/bin/sh\necho hi\n", 0755},
                          Case{"private.txt", "private.txt", "still secret\n", 0600}}) {
        xfertest::writeFile(local / "new", c.text);
        const auto up = reply(QXXferUpload(h, (local / "new").c_str(), (rel_ + "/" + c.remote).c_str()));
        ASSERT_EQ(up["ok"], true) << c.remote << " " << up.dump();
        EXPECT_EQ(xfertest::readFile(*dir_ / c.onServer), c.text) << c.remote;
        EXPECT_EQ(xfertest::modeOf(*dir_ / c.onServer), c.mode) << c.remote;
        EXPECT_TRUE(xfertest::tempSiblingsIn(*dir_ / "enabled").empty());
        EXPECT_TRUE(xfertest::tempSiblingsIn(*dir_ / "avail").empty());
        EXPECT_TRUE(xfertest::tempSiblingsIn(dir_->path()).empty());
    }
    // lstat describes the link itself, where stat would follow it and report a regular file in
    // either case.
    struct stat st {};
    ASSERT_EQ(::lstat((*dir_ / "enabled/site").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // A shorter text leaves nothing of the longer one behind.
    xfertest::writeFile(local / "new", "short\n");
    // The target held 24 bytes and the new text has 6, so it must end up cut to 6 and not merely
    // overwritten from the start.
    ASSERT_EQ(reply(QXXferUpload(h, (local / "new").c_str(), (rel_ + "/enabled/site").c_str()))["ok"], true);
    EXPECT_EQ(xfertest::readFile(*dir_ / "avail/site"), "short\n");
}

TEST_F(SmbXfer, AnAbortedUploadLeavesNeitherAHalfFileNorItsSibling) {
    xfertest::TempDir local;
    const std::string src = local / "big.bin";
    xfertest::writeFile(src, "");
    // Extends the empty file to 256 MiB without writing any data. It reads as zeros and is long
    // enough for the abort to land in the middle.
    ASSERT_EQ(::truncate(src.c_str(), 256LL * 1024 * 1024), 0);
    serverFile("kept.bin", "old server file");
    for (const std::string name : {"fresh.bin", "kept.bin"}) {
        SCOPED_TRACE(name);
        // An abort ends its session, so each name needs a new one.
        const int64_t h = session();
        const std::string target = rel_ + "/" + name;
        // A future from std::async waits in its destructor. If an ASSERT leaves the test early,
        // the upload still finishes before h, target and src go away.
        auto upload =
            std::async(std::launch::async, [&] { return reply(QXXferUpload(h, src.c_str(), target.c_str())); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (QXXferProgress(h) < 4 * 1024 * 1024 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The loop above also ends at its deadline. This separates a transfer that never got going
        // from one with 4 of its 256 MiB moved, the state in which the abort is meant to strike.
        ASSERT_GE(QXXferProgress(h), 4 * 1024 * 1024);
        QXXferAbort(h);
        const auto j = upload.get();
        EXPECT_EQ(str(j, "errorKind"), "cancelled") << j.dump();
        if (name == "fresh.bin")
            EXPECT_FALSE(xfertest::exists(*dir_ / "fresh.bin"));
        else
            EXPECT_EQ(xfertest::readFile(*dir_ / "kept.bin"), "old server file");
        EXPECT_TRUE(xfertest::tempSiblingsIn(dir_->path()).empty());
    }
}

TEST_F(SmbXfer, ReadOnlyShareDeniesWrites) {
    const int64_t h = session("ro");
    xfertest::TempDir local;
    xfertest::writeFile(local / "x.txt", "x");
    // Covers a new file, an existing file and a new folder. This share has its own folder on disk,
    // so the paths start at its root and not at rel_.
    for (const auto& j :
         {reply(QXXferUpload(h, (local / "x.txt").c_str(), "/x.txt")),
          reply(QXXferUpload(h, (local / "x.txt").c_str(), "/readme.txt")), reply(QXXferMkdir(h, "/newdir"))}) {
        EXPECT_EQ(str(j, "error"), "Access denied") << j.dump();
        EXPECT_EQ(str(j, "hint"), kDeniedHint) << j.dump();
    }
    EXPECT_EQ(xfertest::readFile(smb_.get("ro") + "/readme.txt"), "read me\n");
}

TEST_F(SmbXfer, RenameReplacesButNeverLosesTheTarget) {
    const int64_t h = session();
    const std::string from = serverFile("from.txt", "from");
    const std::string to = serverFile("to.txt", "to");
    EXPECT_EQ(reply(QXXferRename(h, from.c_str(), to.c_str()))["ok"], true);
    EXPECT_EQ(xfertest::readFile(*dir_ / "to.txt"), "from");
    EXPECT_FALSE(xfertest::exists(*dir_ / "from.txt"));

    // A source that is not there: the rename fails and the target stays as it was.
    const auto missing = reply(QXXferRename(h, (rel_ + "/nothing.txt").c_str(), to.c_str()));
    EXPECT_EQ(missing["ok"], false);
    EXPECT_EQ(str(missing, "error"), "No such file or folder") << missing.dump();
    EXPECT_EQ(xfertest::readFile(*dir_ / "to.txt"), "from");

    // A rename onto a folder of that name is refused, the folder untouched.
    serverDir("folder");
    serverFile("folder/inside.txt", "in");
    const std::string other = serverFile("other.txt", "other");
    const auto ontoDir = reply(QXXferRename(h, other.c_str(), (rel_ + "/folder").c_str()));
    EXPECT_EQ(ontoDir["ok"], false);
    EXPECT_EQ(xfertest::readFile(*dir_ / "folder/inside.txt"), "in");
    EXPECT_TRUE(xfertest::tempSiblingsIn(dir_->path()).empty());
}

// Every operation refuses a ".." segment itself, in either separator form, and the server's
// files stay as they were.
TEST_F(SmbXfer, ParentStepsAreRefusedBeforeTheServer) {
    const int64_t h = session();
    serverDir("sub");
    const std::string kept = serverFile("kept.txt", "kept");
    xfertest::TempDir local;
    xfertest::writeFile(local / "up.txt", "up");
    const std::string down = local / "down.txt";
    const std::string up = local / "up.txt";
    // The first two paths would resolve to kept.txt, which exists, so a refusal cannot be put down
    // to a missing file. The last is the bare segment.
    for (const std::string& path : {rel_ + "/sub/../kept.txt", rel_ + "\\sub\\..\\kept.txt", std::string("..")}) {
        const char* p = path.c_str();
        // Building the array makes all nine calls in the order written, before a single reply is
        // looked at. Each reply text is then passed to reply() once.
        const struct {
            const char* op;
            char* text;
        } calls[] = {
            {"list", QXXferList(h, p)},
            {"stat", QXXferStat(h, p)},
            {"download", QXXferDownload(h, p, down.c_str())},
            {"upload", QXXferUpload(h, up.c_str(), p)},
            {"mkdir", QXXferMkdir(h, p)},
            {"rename from", QXXferRename(h, p, (rel_ + "/moved.txt").c_str())},
            {"rename to", QXXferRename(h, kept.c_str(), p)},
            {"remove", QXXferRemove(h, p)},
            {"remove folder", QXXferRemoveDir(h, p)},
        };
        for (const auto& c : calls) {
            const auto j = reply(c.text);
            EXPECT_EQ(j["ok"], false) << c.op << " " << path;
            EXPECT_NE(str(j, "error").find("a path may not step up with \"..\""), std::string::npos)
                << c.op << " " << path << " " << j.dump();
            EXPECT_FALSE(j.contains("errorKind")) << c.op;
        }
    }
    EXPECT_EQ(xfertest::readFile(*dir_ / "kept.txt"), "kept");
    EXPECT_FALSE(xfertest::exists(*dir_ / "moved.txt"));
    EXPECT_FALSE(xfertest::exists(down));
    // The session is still good, and names that merely hold dots are not refused.
    const std::string dots = serverFile("..a...", "dots");
    EXPECT_EQ(reply(QXXferStat(h, dots.c_str()))["ok"], true);
}

TEST_F(SmbXfer, StoppedServerMidDownloadTimesOutAndKeepsTheOldFile) {
    // Set before the session opens, so the short limit applies for all of its life.
    qx::xfer::setSmbIdleLimitForTests(3);
    const int64_t h = session();
    // Large and sparse: cheap on disk, long enough on the wire to be stopped midway.
    {
        // The size is 2 GiB, or 2147483648 bytes. That is one more than a 32-bit int holds, hence
        // the int64_t before the shift.
        const std::string p = *dir_ / "big.bin";
        xfertest::writeFile(p, "");
        ASSERT_EQ(::truncate(p.c_str(), int64_t(2) << 30), 0);
        xfertest::chownLike(p, root_);
    }
    xfertest::TempDir local;
    xfertest::writeFile(local / "big.bin", "old local file");
    auto running = std::async(std::launch::async, [&] {
        return reply(QXXferDownload(h, (rel_ + "/big.bin").c_str(), (local / "big.bin").c_str()));
    });
    ASSERT_TRUE(waitFor([&] { return QXXferProgress(h) > 0; }));
    const auto pids = smbdServingUs(smb_.port());
    ASSERT_FALSE(pids.empty());
    // A stopped process keeps its sockets open, so the client meets silence and not a reset. That
    // leaves the idle limit as the thing that can end the download.
    for (int pid : pids) ::kill(pid, SIGSTOP);
    const auto stopped = std::chrono::steady_clock::now();
    const auto status = running.wait_for(std::chrono::seconds(120));
    const auto waited = std::chrono::steady_clock::now() - stopped;
    // The servers are woken before any ASSERT can return. Otherwise they would stay frozen after a
    // failure, while the future's destructor still waited for the download.
    for (int pid : pids) ::kill(pid, SIGCONT);
    ASSERT_EQ(status, std::future_status::ready);
    // The 3 s idle limit, not the library's own default or the 60 s rule.
    EXPECT_LT(waited, std::chrono::seconds(15));
    const auto j = running.get();
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(str(j, "error"), "The server did not respond in time") << j.dump();
    EXPECT_EQ(xfertest::readFile(local / "big.bin"), "old local file");
    EXPECT_TRUE(xfertest::tempSiblingsIn(local.path()).empty());
}

TEST_F(SmbXfer, AbortAndCloseEndTheSessionOnce) {
    const int64_t h = session();
    serverFile("f.txt", "f");
    QXXferAbort(h);
    QXXferAbort(h);
    // The first call after the abort reports the cancellation, even though nothing was running
    // when it came. Later calls find the session gone, and the second abort does not earn a second
    // "cancelled".
    EXPECT_EQ(str(reply(QXXferList(h, rel_.c_str())), "errorKind"), "cancelled");
    const auto after = reply(QXXferStat(h, (rel_ + "/f.txt").c_str()));
    EXPECT_EQ(str(after, "errorKind"), "sessionLost") << after.dump();
    QXXferClose(h);
    QXXferClose(h);
    EXPECT_EQ(str(reply(QXXferList(h, "")), "errorKind"), "sessionLost");
}

}  // namespace xfer_smb_test

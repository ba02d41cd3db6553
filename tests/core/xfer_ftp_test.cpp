// FTP transfer handles against pyftpdlib (plain and explicit TLS), vsftpd (implicit TLS, which
// demands TLS session reuse on data connections) and a scripted server that stops sending.
#include "XferTestSupport.h"
#include "qx.h"
#include "reply.h"
#include "support/Peers.h"
#include "transfer/xfer_ftp.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <regex>
#include <thread>

namespace xfer_ftp_test {

using xfertest::Json;
using xfertest::reply;
using xfertest::str;

// The pin goes through unchanged, with an empty one meaning that none was given. A handle in the
// reply is the caller's to close.
Json ftpOpen(const orveltest::Peer& p, const std::string& mode, const std::string& pin,
             const std::string& password = "") {
    // An empty password argument stands for the peer's own, so a sign-in with a truly empty
    // password cannot be made through this helper. The strings built here live until the whole
    // expression ends, so their c_str() pointers stay valid during the call.
    return reply(QXXferFTPOpen(p.get("host").c_str(), p.get("user").c_str(),
                               (password.empty() ? p.get("password") : password).c_str(), mode.c_str(), pin.c_str(),
                               p.port(), 10));
}

// Gives each test a temporary folder inside the server's root, known by two names: dir_ is its
// path on the local disk, rel_ the path to send over FTP. Tests prepare and check files through
// the first and act on them through the second.
class FtpXfer : public ::testing::Test {
protected:
    // The order matters: the folder is made inside root_, and rel_ is cut from the folder's
    // finished path.
    void SetUp() override {
        ftp_ = orveltest::requirePeer("ftp");
        root_ = ftp_.get("root");
        dir_ = std::make_unique<xfertest::TempDir>(root_);
        xfertest::chownLike(dir_->path(), root_);
        // With the root "/srv/ftp" and the folder "/srv/ftp/orvel-xfer-1" this leaves
        // "/orvel-xfer-1". The leading slash survives as long as root_ does not end in a slash
        // itself.
        rel_ = dir_->path().substr(root_.size());  // "/orvel-xfer-..." as the server names it
    }
    // Runs before the members are destroyed, so sessions end before their folder goes. The list
    // can hold 0 from a failed open, and handles a test has already closed or aborted, so closing
    // has to accept those too.
    void TearDown() override {
        for (int64_t h : handles_) QXXferClose(h);
    }
    // Uses EXPECT because the ASSERT macros return without a value and do not compile in a
    // function that returns one. After a failed open the test therefore goes on with handle 0, and
    // its next calls fail as well.
    int64_t session(const std::string& mode = "plain", const std::string& pin = "") {
        const auto j = ftpOpen(ftp_, mode, pin);
        EXPECT_EQ(j["ok"], true) << j.dump();
        EXPECT_FALSE(j.contains("hostKey"));
        const int64_t h = j.value("handle", int64_t(0));
        handles_.push_back(h);
        return h;
    }
    // Puts the file on disk without going through FTP, so a test does not depend on an upload to
    // set up its data. The result is the path for FTP calls, not the one on disk.
    std::string serverFile(const std::string& name, const std::string& data) {
        const std::string p = *dir_ / name;
        xfertest::writeFile(p, data);
        xfertest::chownLike(p, root_);
        return rel_ + "/" + name;
    }

    orveltest::Peer ftp_;
    std::string root_, rel_;
    std::unique_ptr<xfertest::TempDir> dir_;
    // What session() has opened; a handle opened by calling ftpOpen directly is not closed by
    // TearDown.
    std::vector<int64_t> handles_;
};

TEST_F(FtpXfer, ExplicitTlsAsksTrustThenAcceptsThePin) {
    const std::string sha = xfertest::certSha256(ftp_.get("cert"));
    // A SHA-256 is 32 bytes, so 64 hex digits. Stopping here matters because an empty value would
    // be sent below as no pin at all, which is a different case.
    ASSERT_EQ(sha.size(), 64u);
    const auto untrusted = ftpOpen(ftp_, "ftpsExplicit", "");
    EXPECT_EQ(untrusted["ok"], false);
    EXPECT_EQ(str(untrusted, "error"), "Certificate not trusted");
    EXPECT_EQ(str(untrusted, "hint"), "The server's certificate is not trusted by the system.");
    EXPECT_EQ(str(untrusted, "errorKind"), "untrustedCertificate");
    // The refusal carries the certificate's details, so a caller can show them and open again with
    // this sha256 as the pin.
    const Json cert = untrusted["hostKey"];
    EXPECT_EQ(cert["sha256"], sha);
    EXPECT_EQ(cert["subject"], "CN=localhost");
    EXPECT_EQ(cert["issuer"], "CN=Orvel Test CA");
    // Checks the shape of the date, as its value depends on the certificate the peer was started
    // with.
    EXPECT_TRUE(std::regex_match(cert["expires"].get<std::string>(), std::regex("20[0-9]{2}-[0-9]{2}-[0-9]{2}")))
        << cert.dump();

    // The pin is given here in the colonUpper form, while other tests pass the certSha256 text as
    // it is; both have to be accepted.
    const int64_t h = session("ftpsExplicit", xfertest::colonUpper(sha));
    // A listing and a download each need a data connection, so these steps go beyond the sign-in,
    // which uses the control connection alone.
    const auto tlsList = reply(QXXferList(h, rel_.c_str()));
    EXPECT_EQ(tlsList["ok"], true) << tlsList.dump();
    const std::string remote = serverFile("tls.txt", "over TLS");
    xfertest::TempDir local;
    EXPECT_EQ(reply(QXXferDownload(h, remote.c_str(), (local / "tls.txt").c_str()))["bytes"], 8);
    EXPECT_EQ(xfertest::readFile(local / "tls.txt"), "over TLS");

    // A pin of the right length that does not match is a different answer from having no pin: the
    // kind is certificateChanged, and the reply still reports the hash the server really
    // presented.
    const auto changed = ftpOpen(ftp_, "ftpsExplicit", std::string(64, 'a'));
    EXPECT_EQ(str(changed, "error"), "Certificate has changed");
    EXPECT_EQ(str(changed, "errorKind"), "certificateChanged");
    EXPECT_EQ(changed["hostKey"]["sha256"], sha);
    // Several pins are one text to the check, so they never match.
    EXPECT_EQ(str(ftpOpen(ftp_, "ftpsExplicit", sha + "," + sha), "errorKind"), "certificateChanged");
}

TEST_F(FtpXfer, PlainSignInAndPaths) {
    // A refused password must not look like a certificate problem, so the reply has neither an
    // errorKind nor a hostKey.
    const auto wrong = ftpOpen(ftp_, "plain", "", "wrong-password");
    EXPECT_EQ(str(wrong, "error"), "Sign in failed");
    EXPECT_EQ(str(wrong, "hint"), "Check the username and password on the credential.");
    EXPECT_FALSE(wrong.contains("errorKind"));
    EXPECT_FALSE(wrong.contains("hostKey"));

    const int64_t h = session();
    const auto missing = reply(QXXferList(h, (rel_ + "/no-such-folder").c_str()));
    EXPECT_EQ(str(missing, "error"), "Path not found");
    EXPECT_EQ(str(missing, "hint"), "Check the initial path.");

    ::mkdir((*dir_ / "sub folder").c_str(), 0755);
    xfertest::chownLike(*dir_ / "sub folder", root_);
    serverFile("a b.txt", "12345");
    const auto listed = reply(QXXferList(h, rel_.c_str()));
    // value() supplies an empty array when the reply has no entries, so a failed listing stops
    // here and shows its text. The const operator[] in the loop below needs the key to exist.
    ASSERT_EQ(listed.value("entries", Json::array()).size(), 2u) << listed.dump();
    for (const auto& e : listed["entries"]) {
        EXPECT_EQ(e["mode"], 0);
        if (e["name"] == "a b.txt") {
            EXPECT_EQ(e["size"], 5);
        }
        if (e["name"] == "sub folder") {
            EXPECT_EQ(e["isDir"], true);
        }
    }
    EXPECT_EQ(reply(QXXferList(h, ""))["ok"], true);

    // Making a folder that already exists counts as success. However the call finds that out, the
    // session's current folder must be the same afterwards, or later relative paths would resolve
    // somewhere else.
    const auto before = qx::xfer::ftpCurrentFolderForTests(h);
    ASSERT_TRUE(before.ok());
    EXPECT_EQ(reply(QXXferMkdir(h, (rel_ + "/sub folder").c_str()))["ok"], true);
    EXPECT_EQ(qx::xfer::ftpCurrentFolderForTests(h).value(), before.value());
    EXPECT_EQ(reply(QXXferMkdir(h, (rel_ + "/made").c_str()))["ok"], true);
    EXPECT_TRUE(xfertest::exists(*dir_ / "made"));

    const auto folder = reply(QXXferStat(h, (rel_ + "/sub folder").c_str()));
    EXPECT_EQ(folder["entry"]["isDir"], true);
    // Stat gives -1 as the mode, where the listing above gave 0 for the same folder, so the two
    // replies cannot be compared by mode.
    EXPECT_EQ(folder["entry"]["mode"], -1);
    const auto file = reply(QXXferStat(h, (rel_ + "/a b.txt").c_str()));
    EXPECT_EQ(file["entry"]["size"], 5);
    EXPECT_EQ(file["entry"]["isDir"], false);
    EXPECT_EQ(file["entry"]["mode"], -1);
    // The exact time depends on the server's clock and file system, so it is enough that one was
    // reported.
    EXPECT_GT(file["entry"]["modified"].get<int64_t>(), 0);
    const auto gone = reply(QXXferStat(h, (rel_ + "/nope.txt").c_str()));
    EXPECT_EQ(str(gone, "error"), "That file no longer exists");
    EXPECT_EQ(str(gone, "errorKind"), "notFound");
    // Through SITE CHMOD, which this server has.
    const auto chmod = reply(QXXferChmod(h, (rel_ + "/a b.txt").c_str(), 0600));
    EXPECT_EQ(chmod["ok"], true) << chmod.dump();
    // Read from the disk, so the check does not rest on the server's own answer.
    EXPECT_EQ(xfertest::modeOf(*dir_ / "a b.txt"), 0600);
}

TEST_F(FtpXfer, TransfersAndRenames) {
    const int64_t h = session("ftpsExplicit", xfertest::certSha256(ftp_.get("cert")));
    xfertest::TempDir local;
    // The 7 extra bytes make 3145735, which is odd, so a transfer in even-sized blocks has to
    // handle a short last one.
    std::string big(3 * 1024 * 1024 + 7, '\0');
    // The shift applies to the product: i = 1 gives 31 >> 3 = 3, i = 2 gives 62 >> 3 = 7. The
    // pattern repeats after 2048 bytes and contains each of the 256 byte values, including CR, LF
    // and zero, so a transfer that converted line ends would show.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 31 >> 3);
    xfertest::writeFile(local / "up.bin", big);
    const std::string existing = serverFile("up.bin", "old");
    const auto up = reply(QXXferUpload(h, (local / "up.bin").c_str(), existing.c_str()));
    ASSERT_EQ(up["ok"], true) << up.dump();
    EXPECT_EQ(up["bytes"], int64_t(big.size()));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two 3 MiB strings.
    EXPECT_TRUE(xfertest::readFile(*dir_ / "up.bin") == big);
    EXPECT_TRUE(xfertest::tempSiblingsIn(dir_->path()).empty());

    xfertest::writeFile(local / "down.bin", "old local");
    EXPECT_EQ(reply(QXXferDownload(h, existing.c_str(), (local / "down.bin").c_str()))["bytes"], int64_t(big.size()));
    EXPECT_TRUE(xfertest::readFile(local / "down.bin") == big);
    // A missing remote file leaves the local one as it was.
    xfertest::writeFile(local / "keep.txt", "keep me");
    const auto missing = reply(QXXferDownload(h, (rel_ + "/missing").c_str(), (local / "keep.txt").c_str()));
    EXPECT_EQ(missing["ok"], false);
    EXPECT_EQ(xfertest::readFile(local / "keep.txt"), "keep me");
    EXPECT_TRUE(xfertest::tempSiblingsIn(local.path()).empty());

    const std::string from = serverFile("from.txt", "from"), to = serverFile("to.txt", "to");
    EXPECT_EQ(reply(QXXferRename(h, from.c_str(), to.c_str()))["ok"], true);
    EXPECT_EQ(xfertest::readFile(*dir_ / "to.txt"), "from");
    // A rename whose source is missing must fail without touching the target. Removing the target
    // first would lose the text that the rename before it put there.
    EXPECT_EQ(reply(QXXferRename(h, (rel_ + "/missing.txt").c_str(), to.c_str()))["ok"], false);
    EXPECT_EQ(xfertest::readFile(*dir_ / "to.txt"), "from");
    EXPECT_TRUE(xfertest::tempSiblingsIn(dir_->path()).empty());

    EXPECT_EQ(reply(QXXferRemove(h, to.c_str()))["ok"], true);
    EXPECT_FALSE(xfertest::exists(*dir_ / "to.txt"));
    EXPECT_EQ(reply(QXXferMkdir(h, (rel_ + "/d").c_str()))["ok"], true);
    EXPECT_EQ(reply(QXXferRemoveDir(h, (rel_ + "/d").c_str()))["ok"], true);
    EXPECT_FALSE(xfertest::exists(*dir_ / "d"));

    QXXferClose(h);
    // A closed handle answers sessionLost. TearDown closes this one a second time.
    EXPECT_EQ(str(reply(QXXferList(h, "/")), "errorKind"), "sessionLost");
}

// A session with the vsftpd peer over implicit TLS, its certificate pinned.
int64_t vsftpdSession(const orveltest::Peer& peer) {
    // Nothing records this handle, so each caller closes it itself, unlike those from session().
    const auto open = ftpOpen(peer, "ftpsImplicit", xfertest::certSha256(peer.get("cert")));
    EXPECT_EQ(open["ok"], true) << open.dump();
    return open.value("handle", int64_t(0));
}

// A file replaced by an upload keeps its mode (the executable bit, a private file's 0600)
// through SITE CHMOD; a plain new file gets the server's default.
void expectModesKept(int64_t h, const std::string& serverDir, const std::string& remoteDir, const std::string& owner) {
    xfertest::TempDir local;
    for (const int mode : {0755, 0600, 0640}) {
        // to_string writes the mode in decimal, so 0755, 0600 and 0640 give the names f493, f384
        // and f416.
        const std::string name = "f" + std::to_string(mode);
        xfertest::writeFile(serverDir + "/" + name, "old\n");
        xfertest::chownLike(serverDir + "/" + name, owner);
        ::chmod((serverDir + "/" + name).c_str(), static_cast<mode_t>(mode));
        xfertest::writeFile(local / "new", "new text\n");
        const auto up = reply(QXXferUpload(h, (local / "new").c_str(), (remoteDir + "/" + name).c_str()));
        // A failure here returns from this helper alone; the calling test carries on and still
        // closes its handle.
        ASSERT_EQ(up["ok"], true) << name << " " << up.dump();
        EXPECT_EQ(xfertest::readFile(serverDir + "/" + name), "new text\n") << name;
        EXPECT_EQ(xfertest::modeOf(serverDir + "/" + name), mode) << name;
    }
    EXPECT_TRUE(xfertest::tempSiblingsIn(serverDir).empty());
}

TEST_F(FtpXfer, UploadOverAFileKeepsItsMode) {
    const int64_t h = session();
    expectModesKept(h, dir_->path(), rel_, root_);
}

TEST(FtpVsftpd, UploadOverAFileKeepsItsMode) {
    const auto peer = orveltest::requirePeer("vsftpd");
    // Declared on its own because the macro below runs its statement in an inner block, where a
    // variable declared there would end.
    int64_t h = 0;
    ASSERT_NO_FATAL_FAILURE(h = vsftpdSession(peer));
    xfertest::TempDir remote(peer.get("home"));
    xfertest::chownLike(remote.path(), peer.get("home"));
    // This server takes the path as it is on the disk, so both folder arguments are the same,
    // while the pyftpdlib peer's paths start at its root.
    expectModesKept(h, remote.path(), remote.path(), peer.get("home"));
    QXXferClose(h);
}

TEST_F(FtpXfer, AnAbortedUploadLeavesNeitherAHalfFileNorItsSibling) {
    xfertest::TempDir local;
    const std::string src = local / "big.bin";
    xfertest::writeFile(src, "");
    // Grows the empty file to 256 MiB as a hole, which costs almost no disk space or time but
    // keeps the upload busy long enough to be aborted midway.
    ASSERT_EQ(::truncate(src.c_str(), 256LL * 1024 * 1024), 0);
    const std::string fresh = rel_ + "/fresh.bin";
    const std::string kept = serverFile("kept.bin", "old server file");
    // The two targets take different routes: one name does not exist yet, the other would replace
    // a file whose old content has to survive.
    for (const std::string& target : {fresh, kept}) {
        SCOPED_TRACE(target);
        // Each round needs its own session, because an aborted handle goes on answering cancelled.
        const int64_t h = session();
        // The lambda refers to locals of this round. That holds even when an assertion leaves
        // early, since the future from std::async waits for its thread when it is destroyed.
        auto upload =
            std::async(std::launch::async, [&] { return reply(QXXferUpload(h, src.c_str(), target.c_str())); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (QXXferProgress(h) < 4 * 1024 * 1024 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The loop also ends at its deadline, and aborting an upload that had not got going would
        // prove nothing.
        ASSERT_GE(QXXferProgress(h), 4 * 1024 * 1024);
        QXXferAbort(h);
        // Waits for the upload call to return before looking at the disk, so its cleanup has been
        // done by then.
        const auto j = upload.get();
        EXPECT_EQ(str(j, "errorKind"), "cancelled") << j.dump();
        if (target == fresh)
            EXPECT_FALSE(xfertest::exists(*dir_ / "fresh.bin"));
        else
            EXPECT_EQ(xfertest::readFile(*dir_ / "kept.bin"), "old server file");
        EXPECT_TRUE(xfertest::tempSiblingsIn(dir_->path()).empty());
    }
}

TEST_F(FtpXfer, LineBreaksAndUnknownModesNeverReachAServer) {
    const int64_t h = session();
    serverFile("x", "keep");
    const std::string log = ftp_.get("log");
    // FTP commands end at a line break, so a path holding one could carry a second command, here a
    // DELE of the file x. CR LF, LF alone and CR alone are each tried.
    for (const std::string& path : {rel_ + "/a\r\nDELE " + rel_ + "/x", rel_ + "/a\nDELE x", rel_ + "/a\rDELE x"}) {
        // The six calls have all run, left to right, before the first reply is looked at. Rename
        // is tried with the bad path on either side.
        for (char* text :
             {QXXferRemove(h, path.c_str()), QXXferMkdir(h, path.c_str()), QXXferList(h, path.c_str()),
              QXXferStat(h, path.c_str()), QXXferRename(h, path.c_str(), "/b"), QXXferRename(h, "/b", path.c_str())}) {
            const auto j = reply(text);
            EXPECT_EQ(j["ok"], false);
            // The client's own message, the same for each call, shows that the refusal came from
            // its check and not from the server.
            EXPECT_EQ(str(j, "error"), qx::xfer::kFtpLineBreak);
        }
    }
    EXPECT_TRUE(xfertest::exists(*dir_ / "x"));
    EXPECT_EQ(xfertest::readFile(log).find("DELE x"), std::string::npos);
    // The CR LF path names x with its folder, so the search for "DELE x" above would miss it.
    EXPECT_EQ(xfertest::readFile(log).find("DELE " + rel_ + "/x"), std::string::npos);

    // An unknown mode is refused before any connection: a listener here sees none.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so bind picks a free one, and getsockname then fills it in for the call
    // below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(fd, 4);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const auto j = reply(QXXferFTPOpen("127.0.0.1", "u", "p", "sftp", "", ntohs(a.sin_port), 5));
    EXPECT_EQ(str(j, "error"), "unknown FTP security mode \"sftp\"");
    pollfd p{fd, POLLIN, 0};
    // The kernel completes connections to a listening socket without an accept, so any attempt
    // made during the call would already be waiting here. A result of 0 means that 200 ms passed
    // with none.
    EXPECT_EQ(::poll(&p, 1, 200), 0);
    ::close(fd);
}

TEST(FtpVsftpd, ImplicitTlsWithSessionReuse) {
    const auto peer = orveltest::requirePeer("vsftpd");
    const std::string sha = xfertest::certSha256(peer.get("cert"));
    const auto untrusted = ftpOpen(peer, "ftpsImplicit", "");
    EXPECT_EQ(str(untrusted, "errorKind"), "untrustedCertificate");
    const auto open = ftpOpen(peer, "ftpsImplicit", sha);
    ASSERT_EQ(open["ok"], true) << open.dump();
    const int64_t h = open["handle"];
    xfertest::TempDir remote(peer.get("home"));
    xfertest::chownLike(remote.path(), peer.get("home"));
    xfertest::TempDir local;
    xfertest::writeFile(local / "up.txt", "through vsftpd");
    const std::string path = remote / "up.txt";
    const auto up = reply(QXXferUpload(h, (local / "up.txt").c_str(), path.c_str()));
    ASSERT_EQ(up["ok"], true) << up.dump();
    EXPECT_EQ(xfertest::readFile(path), "through vsftpd");
    const auto listed = reply(QXXferList(h, remote.path().c_str()));
    // Exactly one entry also shows that the upload left no second file beside its target.
    ASSERT_EQ(listed.value("entries", Json::array()).size(), 1u) << listed.dump();
    EXPECT_EQ(listed["entries"][0]["name"], "up.txt");
    // "through vsftpd" is 7 + 1 + 6 = 14 bytes.
    EXPECT_EQ(reply(QXXferDownload(h, path.c_str(), (local / "down.txt").c_str()))["bytes"], 14);
    EXPECT_EQ(xfertest::readFile(local / "down.txt"), "through vsftpd");
    // Over an existing file: through a sibling, renamed over it.
    xfertest::writeFile(local / "up.txt", "second");
    EXPECT_EQ(reply(QXXferUpload(h, (local / "up.txt").c_str(), path.c_str()))["ok"], true);
    EXPECT_EQ(xfertest::readFile(path), "second");
    EXPECT_TRUE(xfertest::tempSiblingsIn(remote.path()).empty());
    QXXferClose(h);
}

TEST(FtpVsftpd, NamesThatAreNotUtf8StayReachable) {
    const auto peer = orveltest::requirePeer("vsftpd");
    int64_t h = 0;
    ASSERT_NO_FATAL_FAILURE(h = vsftpdSession(peer));
    xfertest::TempDir remote(peer.get("home"));
    xfertest::chownLike(remote.path(), peer.get("home"));
    // The two names differ in one byte that is not valid UTF-8. The contents have different
    // lengths, 7 and 15 bytes, so a size tells which file a reply is about.
    const std::map<std::string, std::string> files = {{"caf\xe9.txt", "e acute"}, {"caf\xe8.txt", "e grave, longer"}};
    for (const auto& [name, data] : files) {
        xfertest::writeFile(remote / name, data);
        xfertest::chownLike(remote / name, peer.get("home"));
    }
    const auto listed = reply(QXXferList(h, remote.path().c_str()));
    ASSERT_EQ(listed.value("entries", Json::array()).size(), 2u) << listed.dump();
    std::map<std::string, int64_t> sizes;
    for (const auto& e : listed["entries"]) {
        // Both files show the same name, since the odd byte becomes the replacement character.
        // nameBase64 carries the real bytes, and a caller needs those to address the file.
        EXPECT_EQ(e["name"], "caf\uFFFD.txt");
        const auto raw = qx::base64Decode(str(e, "nameBase64"));
        ASSERT_TRUE(raw) << e.dump();
        sizes[*raw] = e["size"];
    }
    // Keyed by the raw names, so two names decoded to the same bytes would leave one entry and
    // fail here.
    EXPECT_EQ(sizes, (std::map<std::string, int64_t>{{"caf\xe8.txt", 15}, {"caf\xe9.txt", 7}}));
    xfertest::TempDir local;
    for (const auto& [name, data] : files) {
        const std::string path = remote / name;
        const auto st = reply(QXXferStat(h, path.c_str()));
        ASSERT_EQ(st["ok"], true) << st.dump();
        EXPECT_EQ(st["entry"]["size"], int64_t(data.size()));
        const auto down = reply(QXXferDownload(h, path.c_str(), (local / "down.txt").c_str()));
        ASSERT_EQ(down["ok"], true) << down.dump();
        EXPECT_EQ(xfertest::readFile(local / "down.txt"), data);
    }
    // The new name holds the byte 0xff, which cannot occur in UTF-8 and is also the Telnet command
    // byte, a protocol FTP's control connection builds on. It has to arrive unchanged for the
    // remove below to find the file.
    EXPECT_EQ(reply(QXXferRename(h, (remote / "caf\xe8.txt").c_str(), (remote / "d\xff.txt").c_str()))["ok"], true);
    EXPECT_EQ(reply(QXXferRemove(h, (remote / "d\xff.txt").c_str()))["ok"], true);
    EXPECT_FALSE(xfertest::exists(remote / "caf\xe8.txt"));
    EXPECT_FALSE(xfertest::exists(remote / "d\xff.txt"));
    // The file with the look-alike name is still there, so rename and remove acted on the exact
    // bytes.
    EXPECT_TRUE(xfertest::exists(remote / "caf\xe9.txt"));
    QXXferClose(h);
}

// The scripted server that stops sending mid-download, on a port of its own; killed at the end.
class StallingServer {
public:
    StallingServer() {
        const std::string portFile = state_ / "port";
        // ORVEL_SOURCE_DIR has to be set, because a std::string cannot be built from a null
        // pointer. Both paths are built before the fork, so the child has nothing left to do but
        // exec.
        const std::string script = std::string(std::getenv("ORVEL_SOURCE_DIR")) + "/tests/core/stalling_ftp.py";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/usr/bin/python3", "python3", script.c_str(), portFile.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The script writes its port to this file once it has one. Text that is not a number gives
        // port 0, which the tests refuse before they connect.
        while (!xfertest::exists(portFile) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        port_ = std::atoi(xfertest::readFile(portFile).c_str());
    }
    ~StallingServer() {
        // The test on pid_ matters: after a failed fork it is -1, and kill with -1 signals every
        // process this user may signal. Waiting after the kill keeps a zombie from staying behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }

private:
    xfertest::TempDir state_;
    pid_t pid_ = -1;
    int port_ = 0;
};

TEST(FtpStall, AServerThatStopsSendingTimesOut) {
    StallingServer server;
    ASSERT_GT(server.port(), 0);
    // The limit is back at 0 before the download starts, so the session has to take on the 2
    // seconds when it opens. Resetting ahead of the assertion keeps a failed open from leaving the
    // short limit to later tests.
    qx::xfer::setFtpIdleLimitForTests(2);
    const auto open = reply(QXXferFTPOpen("127.0.0.1", "u", "p", "plain", "", server.port(), 10));
    qx::xfer::setFtpIdleLimitForTests(0);
    ASSERT_EQ(open["ok"], true) << open.dump();
    const int64_t h = open["handle"];
    xfertest::TempDir local;
    xfertest::writeFile(local / "f", "old");
    const auto t0 = std::chrono::steady_clock::now();
    const auto j = reply(QXXferDownload(h, "/f", (local / "f").c_str()));
    // The bound is far above the 2 second limit, to allow for a slow machine while still catching
    // a download that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
    EXPECT_EQ(str(j, "error"), "Timed out");
    EXPECT_EQ(str(j, "hint"), "The server did not respond in time.");
    EXPECT_EQ(xfertest::readFile(local / "f"), "old");
    EXPECT_TRUE(xfertest::tempSiblingsIn(local.path()).empty());
    QXXferClose(h);
}

TEST(FtpStall, AbortEndsAStalledDownload) {
    StallingServer server;
    ASSERT_GT(server.port(), 0);
    const auto open = reply(QXXferFTPOpen("127.0.0.1", "u", "p", "plain", "", server.port(), 10));
    ASSERT_EQ(open["ok"], true) << open.dump();
    const int64_t h = open["handle"];
    xfertest::TempDir local;
    // The future is declared after local, so it is destroyed first and waits for the thread while
    // the folder and the handle it refers to still exist.
    auto download =
        std::async(std::launch::async, [&] { return reply(QXXferDownload(h, "/f", (local / "f").c_str())); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (QXXferProgress(h) < 1000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The server sends 1000 bytes and then goes quiet, so the count must stand at exactly that and
    // the download must now be waiting for more.
    ASSERT_EQ(QXXferProgress(h), 1000);
    const auto t0 = std::chrono::steady_clock::now();
    QXXferAbort(h);
    const auto j = download.get();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    EXPECT_EQ(str(j, "errorKind"), "cancelled");
    EXPECT_FALSE(xfertest::exists(local / "f"));
    EXPECT_TRUE(xfertest::tempSiblingsIn(local.path()).empty());
    // An aborted handle keeps answering cancelled, unlike a closed one, which answers sessionLost.
    // It still has to be closed.
    EXPECT_EQ(str(reply(QXXferList(h, "/")), "errorKind"), "cancelled");
    QXXferClose(h);
}

}  // namespace xfer_ftp_test

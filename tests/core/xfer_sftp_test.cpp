// SFTP transfer handles against OpenSSH sshd (internal-sftp) and the scripted asyncssh server on
// loopback: opening with and without pins, listings, uploads through a temporary sibling,
// renames, abort and progress during a large download, a session whose server process dies.
#include "SshTestSupport.h"
#include "XferTestSupport.h"
#include "qx.h"
#include "reply.h"
#include "ssh/sshdial.h"
#include "transfer/sftp_client.h"
#include "transfer/xfer_sftp.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <regex>
#include <thread>

namespace xfer_sftp_test {

using xfertest::Json;
using xfertest::reply;
using xfertest::str;

// 256 MiB. Files of this size are made with truncate, so they are holes that read as zeros and
// cost almost no disk, yet a transfer of one is expected to be still running when 4 MiB of
// progress, 1/64 of it, has been seen.
constexpr int64_t kBig = 256LL * 1024 * 1024;

// Fixture for the tests against OpenSSH. The server shares this machine's file system, so a test
// prepares and inspects files under remote_ directly and uses the session only for the operation
// being tested. A wrong reply therefore can't hide a wrong file, or the reverse.
class SftpXfer : public ::testing::Test {
protected:
    void SetUp() override {
        sshd_ = orveltest::requirePeer("sshd");
        pin_ = sshtest::fingerprintHex(sshd_.get("host_ed25519"));
        // A SHA-256 fingerprint is 32 bytes, so 64 hex digits. A fatal failure here makes gtest
        // skip the test body, and TearDown then finds no handles to close.
        ASSERT_EQ(pin_.size(), 64u);
        struct stat st {};
        ASSERT_EQ(::stat("/home/tester", &st), 0);
        remote_ = std::make_unique<xfertest::TempDir>("/home/tester");
        // The folder is made by the test process but the session signs in as another user, who
        // must own it to create temporary siblings, rename and delete in it.
        xfertest::chownLike(remote_->path(), "/home/tester");
    }
    void TearDown() override {
        // Runs even when an ASSERT left the test early, and before remote_ is destroyed, so no
        // session outlives the folder it works in. Tests that closed their handle themselves are
        // closed a second time here, which has to stay harmless.
        for (int64_t h : handles_) QXXferClose(h);
    }

    // An empty password argument stands for the peer's real one, so this helper can't try signing
    // in with an empty password. Both key arguments are left empty; a test that needs one calls
    // QXXferSFTPOpen itself.
    Json open(const std::string& pins, const std::string& password = "") {
        return reply(QXXferSFTPOpen(sshd_.get("host").c_str(), sshd_.get("user").c_str(),
                                    (password.empty() ? sshd_.get("password") : password).c_str(), "", "", pins.c_str(),
                                    sshd_.port(), 10));
    }
    // Opens with the right pin and registers the handle for TearDown. EXPECT is used because
    // ASSERT can't leave a function that returns a value: after a failed open the caller carries
    // on with handle 0.
    int64_t session() {
        const auto j = open("ssh-ed25519:" + pin_);
        EXPECT_EQ(j["ok"], true) << j.dump();
        const int64_t h = j.value("handle", int64_t(0));
        handles_.push_back(h);
        return h;
    }
    // A file in the remote folder, owned by the sign-in user.
    std::string remoteFile(const std::string& name, const std::string& data, int mode = 0644) {
        const std::string p = *remote_ / name;
        // Written straight to disk instead of through the session. The explicit chmod that follows
        // makes the mode exact whatever the umask, which the tests comparing modes rely on.
        xfertest::writeFile(p, data);
        ::chmod(p.c_str(), mode);
        xfertest::chownLike(p, remote_->path());
        return p;
    }
    std::string bigRemoteFile() {
        const std::string p = *remote_ / "big.bin";
        // remoteFile creates the empty file with its owner and mode, then truncate stretches it to
        // kBig without writing data. Neither owner nor mode changes by that.
        EXPECT_EQ(::truncate(remoteFile("big.bin", "").c_str(), kBig), 0);
        return p;
    }

    orveltest::Peer sshd_;
    // Bare hex, with no algorithm in front. Callers in this fixture add the "ssh-ed25519:" prefix.
    std::string pin_;
    std::unique_ptr<xfertest::TempDir> remote_;
    // Each handle to close in TearDown. A test that opens without session() has to add its own.
    std::vector<int64_t> handles_;
};

// Follows a first connection: the refused open hands back the key to show the user, an open pinned
// to that key succeeds and reports the same key, and an open pinned to another key is refused with
// a different errorKind.
TEST_F(SftpXfer, OpenAsksTrustThenAcceptsThePin) {
    const auto untrusted = open("");
    EXPECT_EQ(untrusted["ok"], false);
    EXPECT_EQ(str(untrusted, "error"), "Host key not trusted");
    EXPECT_EQ(str(untrusted, "hint"), "The server's SSH host key has not been trusted yet.");
    EXPECT_EQ(str(untrusted, "errorKind"), "untrustedCertificate");
    const Json key = untrusted["hostKey"];
    EXPECT_EQ(key["subject"], "127.0.0.1:" + std::to_string(sshd_.port()));
    EXPECT_EQ(key["issuer"], "ssh-ed25519");
    // A plain SSH host key carries no expiry date, so the field stays present but empty.
    EXPECT_EQ(key["expires"], "");
    EXPECT_EQ(key["sha256"], pin_);
    EXPECT_EQ(str(untrusted, "remoteAddress"), "127.0.0.1:" + std::to_string(sshd_.port()));

    // The same fingerprint in another spelling. Matching must ignore the case of the algorithm
    // name and the formatting of the digits.
    const auto ok = open("SSH-ED25519:" + xfertest::colonUpper(pin_));
    ASSERT_EQ(ok["ok"], true) << ok.dump();
    // Registered right after the ASSERT, so the session is closed even if a later check fails.
    handles_.push_back(ok["handle"].get<int64_t>());
    EXPECT_GT(ok["handle"].get<int64_t>(), 0);
    EXPECT_EQ(ok["hostKey"], key);
    EXPECT_FALSE(str(ok, "remoteAddress").empty());

    // 64 hex digits form a well-formed pin, so this fails in the comparison with the server's key
    // and not in parsing. The reply still carries the key that was presented.
    const auto changed = open("ssh-ed25519:" + std::string(64, 'a'));
    EXPECT_EQ(str(changed, "error"), "Host key has changed");
    EXPECT_EQ(str(changed, "hint"), "The server presented a different host key than the one you trusted.");
    EXPECT_EQ(str(changed, "errorKind"), "certificateChanged");
    EXPECT_TRUE(changed.contains("hostKey"));
}

TEST_F(SftpXfer, OpenFailuresSayWhy) {
    // The key argument holds an error sentence in place of a key. The reply must give that
    // sentence back word for word as its error, under badKey.
    const std::string keyText = "unreadable key file /nope: no such file";
    const auto bad = reply(QXXferSFTPOpen(sshd_.get("host").c_str(), "tester", "", keyText.c_str(), "",
                                          ("ssh-ed25519:" + pin_).c_str(), sshd_.port(), 10));
    EXPECT_EQ(str(bad, "error"), keyText);
    EXPECT_FALSE(bad.contains("hint"));
    EXPECT_EQ(str(bad, "errorKind"), "badKey");
    // A key that can't be used is reported without anything about the server: neither its host key
    // nor its address.
    EXPECT_FALSE(bad.contains("hostKey"));
    EXPECT_FALSE(bad.contains("remoteAddress"));

    // The pin is right, so the host key check passes and only the password can be the cause. The
    // reply then has a hint but no errorKind, and no hostKey that could be taken for a trust
    // question.
    const auto wrong = open("ssh-ed25519:" + pin_, "not-the-password");
    EXPECT_EQ(str(wrong, "error"), "Sign in failed");
    EXPECT_EQ(str(wrong, "hint"), "Check the username, password, or SSH key on the credential.");
    EXPECT_FALSE(wrong.contains("errorKind"));
    EXPECT_FALSE(wrong.contains("hostKey"));
}

TEST_F(SftpXfer, ListAndStat) {
    const int64_t h = session();
    remoteFile("a.txt", "hello");
    ::mkdir((*remote_ / "empty").c_str(), 0750);
    xfertest::chownLike(*remote_ / "empty", remote_->path());

    // "" lists the login folder (the user's home).
    const auto home = reply(QXXferList(h, ""));
    ASSERT_EQ(home["ok"], true) << home.dump();
    // Strips the "/home/tester/" prefix to leave the bare folder name, which is what a listing of
    // the home folder shows.
    const std::string ours = remote_->path().substr(std::string("/home/tester/").size());
    bool found = false;
    for (const auto& e : home["entries"]) {
        // Listings report mode 0 for each entry. The real permission bits come from a stat, as the
        // 0750 check below shows.
        EXPECT_EQ(e["mode"], 0);
        EXPECT_NE(e["name"], ".");
        EXPECT_NE(e["name"], "..");
        if (e["name"] == ours) found = e["isDir"] == true;
    }
    EXPECT_TRUE(found) << home.dump();

    const auto listed = reply(QXXferList(h, remote_->path().c_str()));
    // value() with a default turns a missing "entries" into an empty array, so a failed listing
    // shows up as size 0 together with the dumped reply.
    ASSERT_EQ(listed.value("entries", Json::array()).size(), 2u) << listed.dump();
    const auto empty = reply(QXXferList(h, (*remote_ / "empty").c_str()));
    EXPECT_EQ(empty["ok"], true);
    // An empty folder leaves the key out instead of sending an empty array. Readers of the reply
    // must take a missing "entries" on an ok reply as no entries.
    EXPECT_FALSE(empty.contains("entries"));

    const auto dir = reply(QXXferStat(h, (*remote_ / "empty").c_str()));
    EXPECT_EQ(dir["entry"]["isDir"], true);
    // Permission bits alone: the file type bits that a raw st_mode would add for a folder must not
    // be in the number.
    EXPECT_EQ(dir["entry"]["mode"], 0750);
    EXPECT_EQ(dir["entry"]["name"], "empty");
    const auto file = reply(QXXferStat(h, (*remote_ / "a.txt").c_str()));
    EXPECT_EQ(file["entry"]["size"], 5);
    EXPECT_GT(file["entry"]["modified"].get<int64_t>(), 0);
    const auto missing = reply(QXXferStat(h, (*remote_ / "nope").c_str()));
    EXPECT_EQ(str(missing, "errorKind"), "notFound");

    // mkdir of an existing folder succeeds; remove and removeDir work; chmod sets the bits.
    EXPECT_EQ(reply(QXXferMkdir(h, (*remote_ / "empty").c_str()))["ok"], true);
    EXPECT_EQ(reply(QXXferMkdir(h, (*remote_ / "made").c_str()))["ok"], true);
    EXPECT_EQ(reply(QXXferChmod(h, (*remote_ / "a.txt").c_str(), 0600))["ok"], true);
    EXPECT_EQ(xfertest::modeOf(*remote_ / "a.txt"), 0600);
    EXPECT_EQ(reply(QXXferRemove(h, (*remote_ / "a.txt").c_str()))["ok"], true);
    EXPECT_EQ(reply(QXXferRemoveDir(h, (*remote_ / "made").c_str()))["ok"], true);
    EXPECT_FALSE(xfertest::exists(*remote_ / "a.txt"));
    // Listing a missing folder must be an error, so that it can't be mistaken for the ok reply
    // without "entries" that an empty folder gives.
    const auto gone = reply(QXXferList(h, (*remote_ / "missing").c_str()));
    EXPECT_EQ(str(gone, "error"), "Path not found");
}

TEST_F(SftpXfer, UploadReplacesThroughASiblingAndKeepsTheMode) {
    const int64_t h = session();
    xfertest::TempDir local;
    const std::string src = local / "src.txt";
    xfertest::writeFile(src, "new content\n");
    // 0640 differs from the helper's usual 0644. The upload puts a new file in the old one's
    // place, so the old mode survives only if it is carried over on purpose.
    const std::string existing = remoteFile("conf.txt", "old", 0640);

    const auto up = reply(QXXferUpload(h, src.c_str(), existing.c_str()));
    ASSERT_EQ(up["ok"], true) << up.dump();
    // Eleven characters and the newline.
    EXPECT_EQ(up["bytes"], 12);
    EXPECT_EQ(xfertest::readFile(existing), "new content\n");
    EXPECT_EQ(xfertest::modeOf(existing), 0640);
    EXPECT_TRUE(xfertest::tempSiblingsIn(remote_->path()).empty());

    const std::string fresh = *remote_ / "fresh.txt";
    EXPECT_EQ(reply(QXXferUpload(h, src.c_str(), fresh.c_str()))["ok"], true);
    EXPECT_EQ(xfertest::readFile(fresh), "new content\n");
    // Just the owner's read and write bits are compared, because the group and other bits of a new
    // file depend on the server's umask.
    EXPECT_EQ(xfertest::modeOf(fresh) & 0600, 0600);
    EXPECT_TRUE(xfertest::tempSiblingsIn(remote_->path()).empty());

    // A big upload arrives whole (pipelined writes, in order).
    std::string big(5 * 1024 * 1024 + 123, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 7919) >> 5);
    xfertest::writeFile(src, big);
    // This replaces the 12-byte fresh.txt from above with 5 MiB + 123 bytes, 5243003 in all. The
    // odd 123 leaves a short last block, so a lost or padded tail shows in the count.
    EXPECT_EQ(reply(QXXferUpload(h, src.c_str(), fresh.c_str()))["bytes"], int64_t(big.size()));
    // Compared inside EXPECT_TRUE and not with EXPECT_EQ, so that a mismatch doesn't print
    // megabytes of binary data.
    EXPECT_TRUE(xfertest::readFile(fresh) == big);
    const std::string back = local / "back.bin";
    EXPECT_EQ(reply(QXXferDownload(h, fresh.c_str(), back.c_str()))["bytes"], int64_t(big.size()));
    EXPECT_TRUE(xfertest::readFile(back) == big);
}

// Names up to the 255-byte limit download to a local file of that name and are replaced by an
// upload, though the temporary sibling could not carry the whole name.
TEST_F(SftpXfer, NamesAtTheLengthLimitDownloadAndReplace) {
    const int64_t h = session();
    xfertest::TempDir local;
    // 255 is the limit itself. 236 leaves 19 bytes of room, so a temporary name that appends 20 or
    // more bytes to the whole name would already fail there. The local copy has the same name,
    // which puts the download's temporary file under the same limit.
    for (const size_t length : {236u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'l');
        const std::string remote = remoteFile(name, "old content");
        const auto down = reply(QXXferDownload(h, remote.c_str(), (local / name).c_str()));
        ASSERT_EQ(down["ok"], true) << down.dump();
        EXPECT_EQ(xfertest::readFile(local / name), "old content");

        // Both contents are 11 bytes long, so only reading the file back tells whether the upload
        // replaced it; a size check would not.
        xfertest::writeFile(local / name, "new content");
        const auto up = reply(QXXferUpload(h, (local / name).c_str(), remote.c_str()));
        ASSERT_EQ(up["ok"], true) << up.dump();
        EXPECT_EQ(xfertest::readFile(remote), "new content");
        EXPECT_TRUE(xfertest::tempSiblingsIn(remote_->path()).empty());
        EXPECT_TRUE(xfertest::tempSiblingsIn(local.path()).empty());
    }
}

// One byte past the limit: the server's BAD_MESSAGE is said as a name too long, without the
// whole path, for a folder, an upload and a stat alike; nothing is left behind.
TEST_F(SftpXfer, ANameOnePastTheLimitIsTooLong) {
    const int64_t h = session();
    xfertest::TempDir local;
    xfertest::writeFile(local / "src.txt", "x");
    // 256 bytes, one more than a single path component may have. The folder in front of it exists,
    // so the name is the only thing wrong.
    const std::string tooLong = *remote_ / std::string(256, 'n');
    for (const auto& j : {reply(QXXferMkdir(h, tooLong.c_str())),
                          reply(QXXferUpload(h, (local / "src.txt").c_str(), tooLong.c_str()))}) {
        EXPECT_EQ(j["ok"], false) << j.dump();
        EXPECT_NE(str(j, "error").find("That name is too long"), std::string::npos) << j.dump();
        // Neither the long name nor the server's raw status word may reach the user's message.
        EXPECT_EQ(str(j, "error").find(std::string(256, 'n')), std::string::npos) << j.dump();
        EXPECT_EQ(str(j, "error").find("BAD_MESSAGE"), std::string::npos) << j.dump();
    }
    EXPECT_TRUE(xfertest::tempSiblingsIn(remote_->path()).empty());
}

TEST_F(SftpXfer, RenameReplacesButNeverLosesTheTarget) {
    const int64_t h = session();
    const std::string from = remoteFile("from.txt", "from");
    const std::string to = remoteFile("to.txt", "to");
    // A plain SFTP version 3 rename is refused when the target exists, so replacing it takes more
    // than that one request. This checks the outcome: the new content is under the target's name
    // and the source is gone.
    EXPECT_EQ(reply(QXXferRename(h, from.c_str(), to.c_str()))["ok"], true);
    EXPECT_EQ(xfertest::readFile(to), "from");
    EXPECT_FALSE(xfertest::exists(from));

    // The source is missing, so the rename can't succeed. The target must still hold what the
    // first rename put there, and nothing may be left under a temporary name.
    const auto failed = reply(QXXferRename(h, (*remote_ / "missing.txt").c_str(), to.c_str()));
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(xfertest::readFile(to), "from");
    EXPECT_TRUE(xfertest::tempSiblingsIn(remote_->path()).empty());
}

TEST_F(SftpXfer, ProgressGrowsDuringADownload) {
    const int64_t h = session();
    const std::string remote = remoteFile("mid.bin", "");
    ASSERT_EQ(::truncate(remote.c_str(), 64LL * 1024 * 1024), 0);
    xfertest::TempDir local;
    std::atomic<bool> done{false};
    // The download blocks its caller, so it runs on its own thread while this one polls. The
    // future is declared after the objects the lambda refers to, so it is destroyed first, and its
    // destructor waits for the thread before they go.
    auto download = std::async(std::launch::async, [&] {
        auto j = reply(QXXferDownload(h, remote.c_str(), (local / "mid.bin").c_str()));
        done = true;
        return j;
    });
    // Samples taken every 2 ms or so until the download returns. A failed download sets done as
    // well, so the loop can't hang on an error.
    std::vector<int64_t> seen;
    while (!done) {
        seen.push_back(QXXferProgress(h));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto j = download.get();
    EXPECT_EQ(j["bytes"], 64LL * 1024 * 1024);
    // The count stays at the total after the transfer has ended; it isn't reset on return.
    EXPECT_EQ(QXXferProgress(h), 64LL * 1024 * 1024);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // At least one sample must lie strictly between nothing and everything. A counter that jumps
    // from 0 to 64 MiB at the end would pass the sorted check but fail here.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int64_t v) { return v > 0 && v < 64LL * 1024 * 1024; }));
    // A number far above the issued handle stands for an unknown session, which reads as 0 and not
    // as an error.
    EXPECT_EQ(QXXferProgress(h + 100000), 0);
}

TEST_F(SftpXfer, AnAbortedUploadLeavesNeitherAHalfFileNorItsSibling) {
    const int64_t h = session();
    xfertest::TempDir local;
    const std::string src = local / "big.bin";
    xfertest::writeFile(src, "");
    ASSERT_EQ(::truncate(src.c_str(), kBig), 0);
    // A new name, and a name whose old file must stay as it was.
    const std::string fresh = *remote_ / "fresh.bin";
    const std::string kept = remoteFile("kept.bin", "old remote file");
    for (const std::string& target : {fresh, kept}) {
        SCOPED_TRACE(target);
        // Each round needs its own session: an abort stays in force for the handle, and the first
        // round closes h at its end.
        const int64_t handle = target == fresh ? h : session();
        auto upload =
            std::async(std::launch::async, [&] { return reply(QXXferUpload(handle, src.c_str(), target.c_str())); });
        // Bounds the wait, so an upload that fails before 4 MiB ends in the ASSERT below instead
        // of looping for ever.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (QXXferProgress(handle) < 4 * 1024 * 1024 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(QXXferProgress(handle), 4 * 1024 * 1024);
        QXXferAbort(handle);
        // Wait for the upload to return before looking at the folder, since its cleanup on the
        // server happens before the reply comes back.
        const auto j = upload.get();
        EXPECT_EQ(str(j, "errorKind"), "cancelled") << j.dump();
        // A new name must not appear at all, while an existing file must keep its old bytes. Both
        // follow from writing to the sibling and renaming only at the end.
        if (target == fresh)
            EXPECT_FALSE(xfertest::exists(fresh));
        else
            EXPECT_EQ(xfertest::readFile(kept), "old remote file");
        EXPECT_TRUE(xfertest::tempSiblingsIn(remote_->path()).empty());
        QXXferClose(handle);
    }
}

TEST_F(SftpXfer, AbortMidDownloadKeepsTheOldFile) {
    const int64_t h = session();
    const std::string remote = bigRemoteFile();
    xfertest::TempDir local;
    const std::string target = local / "big.bin";
    xfertest::writeFile(target, "old local file");
    auto download =
        std::async(std::launch::async, [&] { return reply(QXXferDownload(h, remote.c_str(), target.c_str())); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (QXXferProgress(h) < 4 * 1024 * 1024 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Makes sure the abort lands in the middle of the data. Without it, a download that never
    // started would leave the old file alone too and the test would prove nothing.
    ASSERT_GE(QXXferProgress(h), 4 * 1024 * 1024);
    QXXferAbort(h);
    const auto j = download.get();
    EXPECT_EQ(str(j, "error"), "Cancelled");
    EXPECT_EQ(str(j, "errorKind"), "cancelled");
    EXPECT_EQ(xfertest::readFile(target), "old local file");
    EXPECT_TRUE(xfertest::tempSiblingsIn(local.path()).empty());
    const auto t0 = std::chrono::steady_clock::now();
    // The abort outlasts the call it interrupted: later calls on the handle answer "Cancelled" as
    // well, and within 2 seconds instead of after a network timeout. Once the handle is closed,
    // the answer changes to sessionLost.
    EXPECT_EQ(str(reply(QXXferList(h, "/")), "error"), "Cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    QXXferClose(h);
    EXPECT_EQ(str(reply(QXXferList(h, "/")), "errorKind"), "sessionLost");
}

// The pids holding the server's end of our connection (the sshd processes of this session only).
std::vector<pid_t> sessionServerPids(int serverPort, int clientPort) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line, inode;
    char want[64];
    std::snprintf(want, sizeof want, "0100007F:%04X 0100007F:%04X", serverPort, clientPort);
    while (std::getline(tcp, line)) {
        if (line.find(want) == std::string::npos) continue;
        std::istringstream f(line);
        std::string field;
        // The inode is the tenth column, index 9. Columns are split on white space, and the paired
        // queue and timer values count as one column each.
        for (int i = 0; i < 10 && (f >> field); ++i)
            if (i == 9) inode = field;
    }
    std::vector<pid_t> pids;
    if (inode.empty()) return pids;
    // The text that /proc/<pid>/fd links show for a socket, for example socket:[12345].
    const std::string target = "socket:[" + inode + "]";
    DIR* proc = ::opendir("/proc");
    while (dirent* e = proc ? ::readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(e->d_name);
        // atoi gives 0 for entries that aren't processes, such as "self". The test's own process
        // is left out because the caller kills each pid returned.
        if (pid <= 0 || pid == ::getpid()) continue;
        const std::string fdDir = "/proc/" + std::string(e->d_name) + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        while (dirent* fd = fds ? ::readdir(fds) : nullptr) {
            // readlink doesn't terminate its result. The zeroed buffer and the length one short of
            // its size keep the text a valid C string.
            char link[128] = {0};
            if (::readlink((fdDir + "/" + fd->d_name).c_str(), link, sizeof link - 1) > 0 && target == link) {
                pids.push_back(pid);
                // One match is enough; going on could list a process twice if it holds the socket
                // under several descriptors.
                break;
            }
        }
        if (fds) ::closedir(fds);
    }
    if (proc) ::closedir(proc);
    return pids;
}

TEST_F(SftpXfer, ServerProcessDiesMidDownload) {
    const int64_t h = session();
    const std::string remote = bigRemoteFile();
    const std::string local = qx::xfer::sftpLocalAddressForTests(h);
    // The port is what follows the last colon. If there is no number there, atoi gives 0 and the
    // ASSERT stops the test before it looks for processes.
    const int clientPort = std::atoi(local.substr(local.rfind(':') + 1).c_str());
    ASSERT_GT(clientPort, 0) << local;
    xfertest::TempDir dir;
    const std::string target = dir / "big.bin";
    xfertest::writeFile(target, "old local file");
    auto download =
        std::async(std::launch::async, [&] { return reply(QXXferDownload(h, remote.c_str(), target.c_str())); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (QXXferProgress(h) < 4 * 1024 * 1024 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto pids = sessionServerPids(sshd_.port(), clientPort);
    ASSERT_FALSE(pids.empty());
    // More than one sshd process can hold the connection, and the socket stays open until the last
    // of them is gone, so they are all killed. Only holders of this connection's socket are in the
    // list, which leaves the listening sshd running for other tests.
    for (pid_t p : pids) ::kill(p, SIGKILL);
    const auto j = download.get();
    EXPECT_EQ(j["ok"], false);
    EXPECT_FALSE(str(j, "error").empty());
    // The download that was cut off reports a plain error with no errorKind. It is the next call
    // on the handle that says sessionLost, together with the reconnecting hint.
    EXPECT_FALSE(j.contains("errorKind")) << j.dump();
    EXPECT_EQ(xfertest::readFile(target), "old local file");
    EXPECT_TRUE(xfertest::tempSiblingsIn(dir.path()).empty());
    const auto list = reply(QXXferList(h, "/"));
    EXPECT_EQ(str(list, "error"), "The connection was closed");
    EXPECT_EQ(str(list, "hint"), "Reconnecting\u2026");
    EXPECT_EQ(str(list, "errorKind"), "sessionLost");
}

TEST_F(SftpXfer, CloseStopsTheRunningDownloadAndWaitsForIt) {
    const int64_t h = session();
    const std::string remote = remoteFile("mid.bin", "");
    ASSERT_EQ(::truncate(remote.c_str(), 32LL * 1024 * 1024), 0);
    xfertest::TempDir dir;
    // Lets the wait below end if the download returns before any progress is seen.
    std::atomic<bool> returned{false};
    auto download = std::async(std::launch::async, [&] {
        auto j = reply(QXXferDownload(h, remote.c_str(), (dir / "mid.bin").c_str()));
        returned = true;
        return j;
    });
    while (QXXferProgress(h) == 0 && !returned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QXXferClose(h);
    // Close stopped the download and came back only after it had returned: nothing of it is
    // left in the folder, not even its temporary sibling.
    EXPECT_FALSE(xfertest::exists(dir / "mid.bin"));
    EXPECT_TRUE(xfertest::tempSiblingsIn(dir.path()).empty());
    const auto j = download.get();
    EXPECT_EQ(str(j, "errorKind"), "cancelled") << j.dump();
    QXXferClose(h);  // twice: nothing
    // A closed handle must still give a proper reply in each of these calls. Progress has no reply
    // to carry an error, so it reads 0.
    for (char* text : {QXXferList(h, "/"), QXXferStat(h, "/"), QXXferMkdir(h, "/x")})
        EXPECT_EQ(str(reply(text), "errorKind"), "sessionLost");
    EXPECT_EQ(QXXferProgress(h), 0);
}

TEST_F(SftpXfer, NamesThatAreNotUtf8StayReachable) {
    const int64_t h = session();
    // Two names that both show as "caf\uFFFD.txt".
    const std::map<std::string, std::string> files = {{"caf\xe9.txt", "e acute"}, {"caf\xe8.txt", "e grave, longer"}};
    for (const auto& [name, data] : files) remoteFile(name, data);
    const std::string dir = remote_->path();

    const auto listed = reply(QXXferList(h, dir.c_str()));
    ASSERT_EQ(listed["ok"], true) << listed.dump();
    ASSERT_EQ(listed.value("entries", Json::array()).size(), 2u) << listed.dump();
    // Keyed by the decoded bytes. Keyed by the shown name, the two files would fall together into
    // one entry.
    std::map<std::string, int64_t> sizes;
    for (const auto& e : listed["entries"]) {
        EXPECT_EQ(e["name"], "caf\uFFFD.txt");
        // nameBase64 carries the exact bytes of the name, since the JSON text can only hold the
        // replacement character. It is the one field that tells these two entries apart.
        const auto raw = qx::base64Decode(str(e, "nameBase64"));
        ASSERT_TRUE(raw) << e.dump();
        sizes[*raw] = e["size"];
    }
    // "e grave, longer" is 15 bytes and "e acute" is 7, so a size attached to the wrong name would
    // show.
    EXPECT_EQ(sizes, (std::map<std::string, int64_t>{{"caf\xe8.txt", 15}, {"caf\xe9.txt", 7}}));

    // Each listed name reaches its own file through every call that names a path.
    xfertest::TempDir local;
    for (const auto& [name, data] : files) {
        const std::string path = dir + "/" + name;
        const auto st = reply(QXXferStat(h, path.c_str()));
        ASSERT_EQ(st["ok"], true) << st.dump();
        EXPECT_EQ(st["entry"]["size"], int64_t(data.size()));
        EXPECT_EQ(qx::base64Decode(str(st["entry"], "nameBase64")), name);
        const auto down = reply(QXXferDownload(h, path.c_str(), (local / "down.txt").c_str()));
        ASSERT_EQ(down["ok"], true) << down.dump();
        EXPECT_EQ(xfertest::readFile(local / "down.txt"), data);
        EXPECT_EQ(reply(QXXferChmod(h, path.c_str(), 0600))["ok"], true);
        EXPECT_EQ(xfertest::modeOf(*remote_ / name), 0600);
    }
    // A hex escape in a C++ literal takes in every hex digit that follows. These names work
    // because the escape is followed by a dot, a slash or the end of the string; a letter from a
    // to f there would change the byte.
    const std::string folder = dir + "/d\xff";
    EXPECT_EQ(reply(QXXferMkdir(h, folder.c_str()))["ok"], true);
    xfertest::writeFile(local / "up.txt", "uploaded");
    const std::string inside = folder + "/\xfe.txt";
    EXPECT_EQ(reply(QXXferUpload(h, (local / "up.txt").c_str(), inside.c_str()))["ok"], true);
    EXPECT_EQ(xfertest::readFile(*remote_ / "d\xff/\xfe.txt"), "uploaded");
    // The target still exists from the loop above, so this also replaces a file by its raw name.
    // It empties the folder too, without which the removeDir below would fail.
    EXPECT_EQ(reply(QXXferRename(h, inside.c_str(), (dir + "/caf\xe9.txt").c_str()))["ok"], true);
    EXPECT_EQ(xfertest::readFile(*remote_ / "caf\xe9.txt"), "uploaded");
    EXPECT_EQ(reply(QXXferRemoveDir(h, folder.c_str()))["ok"], true);
    EXPECT_EQ(reply(QXXferRemove(h, (dir + "/caf\xe8.txt").c_str()))["ok"], true);
    EXPECT_FALSE(xfertest::exists(*remote_ / "d\xff"));
    EXPECT_FALSE(xfertest::exists(*remote_ / "caf\xe8.txt"));
}

// The same size and seed give the same bytes on each run, so a failure can be repeated. The last
// word is cut to fit: for n = 13 the loop copies 8 bytes, then 5. For n = 0 it copies nothing.
std::string randomBytes(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string out(n, '\0');
    for (size_t i = 0; i < n; i += 8) {
        const uint64_t w = rng();
        std::memcpy(out.data() + i, &w, std::min<size_t>(8, n - i));
    }
    return out;
}

// Linux lists one entry per thread of the process in /proc/self/task. The names starting with a
// dot are the folder's own links and not threads.
size_t threadCount() {
    size_t n = 0;
    DIR* d = ::opendir("/proc/self/task");
    while (dirent* e = d ? ::readdir(d) : nullptr)
        if (e->d_name[0] != '.') ++n;
    if (d) ::closedir(d);
    return n;
}

// Sizes around a read, the bytes written before the writer thread starts and past what it
// queues: each file down and up again, byte for byte against the source and OpenSSH's sftp.
TEST_F(SftpXfer, TransfersMatchOpenSSHsSftpByteForByte) {
    const int64_t h = session();
    xfertest::TempDir local;
    // Runs one command through the sftp program and returns its exit status. In batch mode a
    // failed command ends sftp with a non-zero status, and BatchMode makes it fail instead of
    // prompting. The batch file is rewritten on each call, so calls must not overlap.
    const auto sftp = [&](const std::string& command) {
        xfertest::writeFile(local / "batch", command + "\n");
        const std::string cmd = "sftp -q -b '" + local / "batch" + "' -P " + std::to_string(sshd_.port()) + " -i '" +
                                sshd_.get("cert_key") + "' -o CertificateFile='" + sshd_.get("cert") +
                                "' -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes " +
                                sshd_.get("user") + "@" + sshd_.get("host") + " >/dev/null 2>&1";
        return std::system(cmd.c_str());
    };
    // One download first, so a thread the session starts on its first use is counted below.
    ASSERT_EQ(reply(QXXferDownload(h, remoteFile("warm.bin", "warm").c_str(), (local / "warm.bin").c_str()))["ok"],
              true);
    const size_t threads = threadCount();
    const size_t MiB = 1024 * 1024;
    // From an empty file to 13 MiB + 4099 bytes, with sizes one byte either side of 1 MiB, where
    // an off-by-one at a block edge would show.
    for (const size_t size : {size_t(0), size_t(1), size_t(32767), size_t(261121), MiB - 1, MiB + 1, 13 * MiB + 4099}) {
        SCOPED_TRACE(size);
        // Seeding with the size gives each file its own content, so output left over from the
        // previous round can't pass for this one.
        const std::string data = randomBytes(size, size + 7);
        const std::string remote = remoteFile("f" + std::to_string(size), data);
        const auto down = reply(QXXferDownload(h, remote.c_str(), (local / "ours").c_str()));
        ASSERT_EQ(down["ok"], true) << down.dump();
        ASSERT_EQ(sftp("get " + remote + " " + local / "theirs"), 0);
        const std::string ours = xfertest::readFile(local / "ours"), theirs = xfertest::readFile(local / "theirs");
        EXPECT_EQ(ours.size(), size);
        EXPECT_TRUE(ours == data) << "download of " << size << " bytes differs from the source";
        EXPECT_TRUE(ours == theirs) << "download of " << size << " bytes differs from OpenSSH's";

        const std::string up = *remote_ / ("up" + std::to_string(size));
        // Sends back the file just downloaded, which was compared with data above, so a difference
        // found below points to the upload.
        const auto sent = reply(QXXferUpload(h, (local / "ours").c_str(), up.c_str()));
        ASSERT_EQ(sent["ok"], true) << sent.dump();
        ASSERT_EQ(sftp("put " + local / "ours" + " " + up + ".theirs"), 0);
        EXPECT_TRUE(xfertest::readFile(up) == data) << "upload of " << size << " bytes differs from the source";
        EXPECT_TRUE(xfertest::readFile(up) == xfertest::readFile(up + ".theirs"))
            << "upload of " << size << " bytes differs from OpenSSH's";
    }
    // Threads started for a transfer must be gone when it returns. One left behind by each
    // transfer would raise the count with each size.
    EXPECT_EQ(threadCount(), threads);
}

// Another thread's libssh call on the same connection (a keepalive, another channel's reader)
// may read the socket while a download waits: the replies it takes in wait in the channel and
// the download reads them out before the socket, so the file still arrives byte for byte (left
// in the channel, they stalled the download until its reply deadline).
TEST_F(SftpXfer, ADownloadWhileAnotherThreadReadsTheSocketArrivesWhole) {
    // Dials below the handle functions, because the test needs the connection object itself to
    // read its socket from a second thread.
    qx::ssh::DialRequest d;
    d.host = sshd_.get("host");
    d.port = sshd_.port();
    d.user = sshd_.get("user");
    d.password = sshd_.get("password");
    d.pinSpec = "ssh-ed25519:" + pin_;
    auto dialed = qx::ssh::sshDial(d);
    ASSERT_TRUE(dialed.ok()) << (dialed.error ? dialed.error->message() : "");
    auto started = qx::xfer::SftpClient::start(dialed.client, std::chrono::seconds(10), std::chrono::seconds(5));
    ASSERT_TRUE(started.ok()) << started.error().message();
    const std::string data = randomBytes(24 * 1024 * 1024, 24);
    const std::string remote = remoteFile("shared.bin", data);

    // Keeps the download in memory, so no disk timing takes part. Returning nullopt tells the
    // download that the bytes were taken.
    struct Collect : qx::xfer::Sink {
        std::string bytes;
        std::optional<qx::Error> write(const char* p, size_t n) override {
            bytes.append(p, n);
            return std::nullopt;
        }
    } sink;
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::thread other([&] {
        while (!stop) {
            {
                // The lock lives in this inner block so that it is released before the yield. Held
                // across the loop, it would keep the download from ever getting its turn.
                auto lock = dialed.client->lock();
                if (!lock) return;
                dialed.client->readPending(lock);
            }
            ++reads;
            std::this_thread::yield();
        }
    });
    bool opened = false;
    const auto failed = started.value()->download(remote, sink, opened);
    // Stop and join before the ASSERT below: leaving the test with the thread still joinable would
    // end the whole process in std::terminate.
    stop = true;
    other.join();
    ASSERT_FALSE(failed) << failed->message();
    // Shows that the other thread did get in at least once; otherwise the test would pass without
    // having tried anything.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(sink.bytes.size(), data.size());
    EXPECT_TRUE(sink.bytes == data) << "the download differs from the source";
}

// The local disk refusing bytes the download has already passed on (here the file size limit,
// met by the last byte, after every reply has been read) fails the download: no file, no sibling.
TEST_F(SftpXfer, ALocalWriteFailureFailsTheDownload) {
    const int64_t h = session();
    const std::string remote = remoteFile("five.bin", randomBytes(5 * 1024 * 1024, 5));
    xfertest::TempDir local;
    const std::string target = local / "five.bin";
    xfertest::writeFile(target, "old local file");
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Going over the file size limit raises SIGXFSZ, which by default kills the process. Ignored,
    // it lets the write fail with an error the download can report.
    const auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // 5242879 bytes, one less than the file, so just the last byte is refused. Only the soft limit
    // is lowered, which allows raising it again afterwards. The limit holds for the whole process,
    // so it is lifted before the checks.
    small.rlim_cur = 5 * 1024 * 1024 - 1;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto j = reply(QXXferDownload(h, remote.c_str(), target.c_str()));
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(j["ok"], false) << j.dump();
    EXPECT_EQ(xfertest::readFile(target), "old local file");
    EXPECT_TRUE(xfertest::tempSiblingsIn(local.path()).empty());
    // The session still serves.
    EXPECT_EQ(reply(QXXferDownload(h, remote.c_str(), target.c_str()))["bytes"], 5 * 1024 * 1024);
}

// The scripted server answers differently depending on the user name signed in with. For "lister"
// just one entry may come through, named "ok"; other names must be dropped without failing the
// listing.
TEST(SftpHostile, NamesTheClientMustNotPassOn) {
    const auto peer = orveltest::requirePeer("asyncssh");
    // Passed as bare hex, without the algorithm prefix the fixture uses, so this spelling of a pin
    // must be accepted too.
    const std::string pin = sshtest::fingerprintHex(peer.get("host_ed25519"));
    const auto open = reply(QXXferSFTPOpen(peer.get("host").c_str(), "lister", peer.get("password").c_str(), "", "",
                                           pin.c_str(), peer.port(), 10));
    ASSERT_EQ(open["ok"], true) << open.dump();
    const int64_t h = open["handle"];
    const auto j = reply(QXXferList(h, "/anything"));
    ASSERT_EQ(j["ok"], true) << j.dump();
    // An ASSERT, because the next line indexes the first entry and must not run on an empty array.
    ASSERT_EQ(j.value("entries", Json::array()).size(), 1u) << j.dump();
    EXPECT_EQ(j["entries"][0]["name"], "ok");
    QXXferClose(h);
}

// 72 MB of names stop at the 64 MiB bound with the reply FTP and SMB give, and the session
// goes on.
TEST(SftpHostile, AListingStopsAtItsByteBound) {
    const auto peer = orveltest::requirePeer("asyncssh");
    const std::string pin = sshtest::fingerprintHex(peer.get("host_ed25519"));
    const auto open = reply(QXXferSFTPOpen(peer.get("host").c_str(), "biglisting", peer.get("password").c_str(), "", "",
                                           pin.c_str(), peer.port(), 30));
    ASSERT_EQ(open["ok"], true) << open.dump();
    const int64_t h = open["handle"];
    const auto j = reply(QXXferList(h, "/anything"));
    EXPECT_EQ(j["ok"], false);
    // No partial listing is handed out: a cut-off list without a warning would look like the whole
    // folder.
    EXPECT_FALSE(j.contains("entries"));
    EXPECT_EQ(str(j, "error"), "sftp: /anything: the listing is larger than can be read");
    EXPECT_FALSE(j.contains("errorKind"));
    // A request that works right after the refused listing shows that replies still match their
    // requests on this session.
    EXPECT_EQ(reply(QXXferStat(h, "/"))["ok"], true);
    QXXferClose(h);
}

// A server whose every READDIR answers with no names and no end: the listing ends there
// instead of asking for ever.
TEST(SftpHostile, AReplyWithNoNamesEndsTheListing) {
    const auto peer = orveltest::requirePeer("asyncssh");
    const std::string pin = sshtest::fingerprintHex(peer.get("host_ed25519"));
    const auto open = reply(QXXferSFTPOpen(peer.get("host").c_str(), "emptynames", peer.get("password").c_str(), "", "",
                                           pin.c_str(), peer.port(), 30));
    ASSERT_EQ(open["ok"], true) << open.dump();
    const int64_t h = open["handle"];
    // Run on its own thread so that the wait can be limited. Called directly, a listing that never
    // ends would hang the test program.
    auto listing = std::async(std::launch::async, [h] { return reply(QXXferList(h, "/anything")); });
    const bool ended = listing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended) QXXferAbort(h);  // wakes the listing so the test can end
    const auto j = listing.get();
    EXPECT_TRUE(ended) << "the listing was still asking after 20 s";
    // The empty reply counts as the normal end of the folder and not as an error, so the result
    // looks like that of an empty folder.
    EXPECT_EQ(j["ok"], true) << j.dump();
    EXPECT_FALSE(j.contains("entries"));
    QXXferClose(h);
}

}  // namespace xfer_sftp_test

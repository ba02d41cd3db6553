// The status read over the index file's own bytes: against git's on every form of the index
// git writes (its versions, cached trees that match HEAD, that do not, or that
// are partly gone), and the write-back of new stat data: cached trees kept, files changed
// within the index's instant still read again, another writer's index never overwritten.
#include "GitTestRepo.h"

#include "git/git_index_file.h"
#include "qx.h"
#include "reply.h"

#include <git2.h>
#include <openssl/evp.h>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

namespace git_index_file_test {

namespace {

using gittest::parsed;
using gittest::shownRows;
using gittest::take;
using gittest::TempRepo;

std::multiset<std::string> coreRows(const std::string& path) {
    const auto reply = parsed(take(QXGitStatus(path.c_str())));
    std::multiset<std::string> out;
    if (!reply.value("ok", false)) return {"(failed) " + reply.dump()};
    for (const auto& f : reply["files"]) {
        std::string name = f["path"].get<std::string>();
        if (f.contains("pathBase64")) name = qx::base64Decode(f["pathBase64"].get<std::string>()).value_or("?");
        out.insert(f["index"].get<std::string>() + f["work"].get<std::string>() + " " + name);
    }
    return out;
}

std::string indexPath(const TempRepo& repo) { return (repo.dir() / ".git/index").string(); }

// A tree of nested folders, committed, so every folder has its cached tree.
void committedTree(const TempRepo& repo) {
    for (const char* f : {"top.txt", "a/one.txt", "a/b/two.txt", "a/b/c/three.txt", "gone/x.txt", "gone/sub/y.txt",
                          "file/inner.txt", "plain.txt", "a.b/dot.txt", "a/b.txt", "run.sh", "z/last.txt"})
        repo.write(f, std::string(f) + "\n");
    repo.commitAll("base");
}

void makeLink(const TempRepo& repo, const std::string& target, const std::string& at) {
    std::filesystem::remove(repo.dir() / at);
    std::filesystem::create_symlink(target, repo.dir() / at);
}

TEST(GitIndexFile, StatusAgreesWithGitOverEveryFormOfTheIndex) {
    // How the index is written before the changes.
    const std::vector<std::pair<const char*, const char*>> forms = {
        {"version 2", "update-index --index-version 2"},
        {"version 3", "update-index --index-version 3"},
        {"version 4", "update-index --index-version 4"},
    };
    // What is staged and changed; each leaves some folders' cached trees standing and drops others.
    const std::vector<std::pair<const char*, std::function<void(const TempRepo&)>>> changes = {
        {"nothing", [](const TempRepo&) {}},
        {"staged at every depth",
         [](const TempRepo& repo) {
             repo.write("a/b/c/three.txt", "staged\n");
             repo.write("n/m/new.txt", "new\n");
             repo.write("top.txt", "staged top\n");
             repo.git("add a/b/c/three.txt n/m/new.txt top.txt");
             repo.write("top.txt", "then changed\n");
         }},
        {"a folder gone from the index, a file and a folder trading places",
         [](const TempRepo& repo) {
             repo.git("rm -r -q --cached gone");
             repo.git("rm -q --cached plain.txt");
             std::filesystem::remove(repo.dir() / "plain.txt");
             repo.write("plain.txt/now.txt", "now a folder\n");
             repo.git("rm -r -q file");
             repo.write("file", "now a file\n");
             repo.git("add plain.txt/now.txt file");
         }},
        {"mode and link staged",
         [](const TempRepo& repo) {
             std::filesystem::permissions(repo.dir() / "run.sh", std::filesystem::perms::owner_exec,
                                          std::filesystem::perm_options::add);
             makeLink(repo, "top.txt", "a/b.txt");
             repo.git("add run.sh a/b.txt");
         }},
        {"cached trees of a newer commit than HEAD",
         [](const TempRepo& repo) {
             repo.write("a/b/two.txt", "second commit\n");
             repo.write("z/new.txt", "second commit\n");
             repo.commitAll("second");
             repo.git("reset -q --soft HEAD~1");
         }},
        {"skip-worktree and work changes",
         [](const TempRepo& repo) {
             repo.git("update-index --skip-worktree a/one.txt");
             repo.write("a/one.txt", "hidden change\n");
             repo.write("a/b/two.txt", "changed\n");
             std::filesystem::remove(repo.dir() / "z/last.txt");
             repo.write("untracked/u.txt", "u\n");
         }},
    };
    for (const auto& [form, write] : forms)
        for (const auto& [name, change] : changes) {
            SCOPED_TRACE(std::string(form) + ", " + name);
            TempRepo repo;
            committedTree(repo);
            repo.git(write);
            change(repo);
            const auto git = gittest::gitStatusRows(repo.path());
            const auto core = coreRows(repo.path());
            EXPECT_EQ(core, git) << "core:\n" << shownRows(core) << "git:\n" << shownRows(git);
            EXPECT_EQ(coreRows(repo.path()), git) << "again";
        }
}

// Sets a path's times (a link's own) to `seconds`.
void setTime(const std::filesystem::path& path, time_t seconds) {
    const struct timespec t[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(GitIndexFile, AWriteBackKeepsTheCachedTreesAndReadsRacyFilesAgain) {
    TempRepo repo;
    committedTree(repo);
    repo.git("config core.trustctime false");
    // a/one.txt is changed within the index's own instant: same size, time and inode, only
    // its bytes tell. Every other file has new times, so the status writes their stat data.
    setTime(repo.dir() / "a/one.txt", 1600000000);
    repo.git("update-index --refresh");
    setTime(repo.dir() / ".git/index", 1600000000);
    repo.write("a/one.txt", "A/ONE.TXT\n");
    setTime(repo.dir() / "a/one.txt", 1600000000);
    for (const char* f : {"top.txt", "a/b/two.txt", "z/last.txt"}) setTime(repo.dir() / f, 1700000000);

    // The core's status first: git's own would write the index itself.
    const std::multiset<std::string> changed = {" M a/one.txt"};
    ASSERT_EQ(coreRows(repo.path()), changed);
    auto file = qx::git::readIndexFile(indexPath(repo));
    ASSERT_TRUE(file);
    struct stat st {};
    ASSERT_EQ(::lstat((repo.dir() / "top.txt").c_str(), &st), 0);
    const auto top = std::find_if(file->entries.begin(), file->entries.end(),
                                  [](const git_index_entry& e) { return std::string(e.path) == "top.txt"; });
    ASSERT_NE(top, file->entries.end());
    EXPECT_EQ(top->mtime.seconds, 1700000000) << "the status wrote the file's stat data back";
    // The index is newer than a/one.txt now; its entry says so by its size.
    EXPECT_EQ(coreRows(repo.path()), changed);
    EXPECT_EQ(gittest::gitStatusRows(repo.path()), changed);
    // Only stat data changed: the cached trees still say the index is HEAD's tree.
    const std::string head = repo.git("rev-parse HEAD^{tree}").substr(0, 40);
    const auto cached = file->trees.find("");
    ASSERT_NE(cached, file->trees.end()) << "the top's cached tree is gone";
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, &cached->second.id);
    EXPECT_EQ(hex, head);
    EXPECT_EQ(cached->second.entries, file->entries.size());
    EXPECT_TRUE(file->trees.count("a/b/c"));
}

TEST(GitIndexFile, AWriteBackGivesWayToAHeldLockAndToAnotherWriter) {
    TempRepo repo;
    committedTree(repo);
    const std::string path = indexPath(repo);
    struct stat st {};
    ASSERT_EQ(::lstat((repo.dir() / "top.txt").c_str(), &st), 0);
    st.st_mtim.tv_sec = 1234567;

    auto held = qx::git::readIndexFile(path);
    ASSERT_TRUE(held);
    const int lock = ::open((path + ".lock").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(lock, 0);
    ::close(lock);
    const std::string before = gittest::readText(path);
    qx::git::writeRefreshedIndex(*held, path, {{0, st}}, {});
    EXPECT_EQ(gittest::readText(path), before);
    EXPECT_TRUE(std::filesystem::exists(path + ".lock")) << "another program's lock is theirs to take away";
    std::filesystem::remove(path + ".lock");

    auto stale = qx::git::readIndexFile(path);
    ASSERT_TRUE(stale);
    repo.write("added.txt", "added\n");
    repo.git("add added.txt");
    qx::git::writeRefreshedIndex(*stale, path, {{0, st}}, {});
    EXPECT_NE(repo.git("ls-files added.txt"), "") << "the index git wrote since was overwritten";
    EXPECT_FALSE(std::filesystem::exists(path + ".lock"));

    // Read again, the write goes ahead: git reads it, with the new stat data.
    auto fresh = qx::git::readIndexFile(path);
    ASSERT_TRUE(fresh);
    qx::git::writeRefreshedIndex(*fresh, path, {{0, st}}, {});
    auto reread = qx::git::readIndexFile(path);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->entries[0].mtime.seconds, 1234567);
    EXPECT_EQ(repo.git("ls-files added.txt"), "added.txt\n");
}

// Damage that keeps the file's size and form (a flipped bit in an entry's id) is caught by the
// checksum and told as an error, never listed as a status.
TEST(GitIndexFile, AnIndexFlippedInPlaceIsAnError) {
    TempRepo repo;
    committedTree(repo);
    std::string bytes = gittest::readText(indexPath(repo));
    ASSERT_GT(bytes.size(), 12u + 62u);
    bytes[12 + 40] = static_cast<char>(bytes[12 + 40] ^ 1);
    gittest::writeText(indexPath(repo), bytes);
    EXPECT_FALSE(qx::git::readIndexFile(indexPath(repo)));
    const auto reply = parsed(take(QXGitStatus(repo.path().c_str())));
    EXPECT_FALSE(reply.value("ok", true)) << reply.dump();
}

std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// An index file written by hand: `entries` as (bytes stripped from the last path, path) for
// version 4 and as paths for the others, every id zero, then `extensions` and the checksum.
std::string indexBytes(uint32_t version, const std::vector<std::pair<unsigned char, std::string>>& entries,
                       const std::string& extensions = "") {
    std::string out = "DIRC" + be32(version) + be32(static_cast<uint32_t>(entries.size()));
    for (const auto& [strip, path] : entries) {
        std::string fixed(62, '\0');
        fixed.replace(24, 4, be32(0100644));
        const auto length = static_cast<uint16_t>(std::min<size_t>(path.size(), 0xfff));
        fixed[60] = static_cast<char>(length >> 8);
        fixed[61] = static_cast<char>(length);
        if (version == 4) {
            out += fixed + std::string(1, static_cast<char>(strip)) + path + '\0';
        } else {
            const size_t size = (62 + path.size() + 8) & ~size_t(7);
            out += fixed + path + std::string(size - 62 - path.size(), '\0');
        }
    }
    out += extensions;
    unsigned char sum[20];
    unsigned int size = 0;
    EVP_Digest(out.data(), out.size(), sum, &size, EVP_sha1(), nullptr);
    return out + std::string(reinterpret_cast<const char*>(sum), 20);
}

std::vector<std::pair<unsigned char, std::string>> paths(const std::vector<std::string>& names) {
    std::vector<std::pair<unsigned char, std::string>> out;
    for (const auto& n : names) out.emplace_back(0, n);
    return out;
}

// Index files made to mislead or to blow up the reader are left to libgit2 (which reads them or
// tells what is wrong), never read into a wrong list or a huge one.
TEST(GitIndexFile, UnusualAndHostileFilesAreLeftToLibgit2) {
    // Each path 4000 bytes long, each entry some 70 bytes of the file.
    std::vector<std::pair<unsigned char, std::string>> spelledOut;
    for (int k = 0; k < 1000; ++k) {
        const std::string last{static_cast<char>('a' + k / 26), static_cast<char>('a' + k % 26)};
        spelledOut.emplace_back(k == 0 ? 0 : 2, k == 0 ? std::string(3998, 'p') + last : last);
    }
    std::string nested = std::string("\0", 1) + "-1 1\n";
    for (int k = 0; k < 3000; ++k) nested += std::string("x\0", 2) + "-1 1\n";
    nested += std::string("x\0", 2) + "-1 0\n";
    struct Case {
        const char* name;
        std::string bytes;
        size_t entries;  // read, with this many entries; 0: left to libgit2
    };
    const std::vector<Case> cases = {
        {"version 2", indexBytes(2, paths({"a.txt", "b/c.txt"})), 2},
        {"version 4", indexBytes(4, {{0, "b/c.txt"}, {5, "d.txt"}}), 2},
        {"an optional extension", indexBytes(2, paths({"a.txt"}), "ZZZZ" + be32(3) + "abc"), 1},
        {"a required extension (a split index)", indexBytes(2, paths({"a.txt"}), "link" + be32(3) + "abc"), 0},
        {"entries out of order", indexBytes(2, paths({"b.txt", "a.txt"})), 0},
        {"a path into the git folder", indexBytes(2, paths({".git/config"})), 0},
        {"a path past any file system's", indexBytes(2, paths({std::string(5000, 'a')})), 0},
        {"version 4 paths spelled out to many times the file", indexBytes(4, spelledOut), 0},
        {"cached trees nested past any path", indexBytes(2, paths({"a.txt"}), "TREE" + be32(nested.size()) + nested),
         0},
        {"more entries than the file holds", "DIRC" + be32(2) + be32(1u << 30) + std::string(40, '\0'), 0},
    };
    TempRepo repo;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gittest::writeText(indexPath(repo), c.bytes);
        const auto file = qx::git::readIndexFile(indexPath(repo));
        if (c.entries == 0) {
            EXPECT_FALSE(file);
            continue;
        }
        ASSERT_TRUE(file);
        EXPECT_EQ(file->entries.size(), c.entries);
    }
    gittest::writeText(indexPath(repo), indexBytes(4, {{0, "b/c.txt"}, {5, "d.txt"}}));
    const auto v4 = qx::git::readIndexFile(indexPath(repo));
    ASSERT_TRUE(v4);
    EXPECT_STREQ(v4->entries[0].path, "b/c.txt");
    EXPECT_STREQ(v4->entries[1].path, "b/d.txt");
}

}  // namespace

}  // namespace git_index_file_test

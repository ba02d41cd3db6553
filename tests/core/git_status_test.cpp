// QXGitStatus and QXGitCommitFiles on repositories made with the git tool.
#include "GitTestRepo.h"

#include "git/git.h"
#include "git/git_status.h"
#include "guard.h"
#include "qx.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace git_status_test {

namespace {

using gittest::parsed;
using gittest::take;
using gittest::TempRepo;
using nlohmann::json;

json statusOf(const TempRepo& repo) { return parsed(take(QXGitStatus(repo.path().c_str()))); }

// The rows as "XY path" lines, in reply order.
std::vector<std::string> rows(const json& reply) {
    std::vector<std::string> out;
    if (!reply.contains("files") || !reply["files"].is_array()) return out;
    for (const auto& f : reply["files"])
        out.push_back(f["index"].get<std::string>() + f["work"].get<std::string>() + " " +
                      f["path"].get<std::string>());
    return out;
}

TEST(GitStatus, RepositoryWithoutCommitsListsStagedFileAndNoBranch) {
    TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.git("add a.txt");
    EXPECT_EQ(take(QXGitStatus(repo.path().c_str())),
              R"({"ok":true,"files":[{"index":"A","work":" ","path":"a.txt"}]})");
}

TEST(GitStatus, BranchTextOnBranchAndDetached) {
    TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.commitAll();
    EXPECT_EQ(statusOf(repo)["branch"], "main");
    repo.git("checkout -q --detach");
    EXPECT_EQ(statusOf(repo)["branch"], "(detached)");
}

TEST(GitStatus, CleanRepositoryHasEmptyListAndFolderThatIsNoTopIsNotARepository) {
    TempRepo repo;
    repo.write("src/a.txt", "a\n");
    repo.commitAll();
    EXPECT_EQ(take(QXGitStatus(repo.path().c_str())), R"({"ok":true,"branch":"main","files":[]})");

    for (const std::string& bad :
         {repo.path() + "/src", repo.path() + "/.git", repo.path() + "/missing", std::string()}) {
        const json r = parsed(take(QXGitStatus(bad.c_str())));
        EXPECT_EQ(r["ok"], false) << bad;
        EXPECT_TRUE(r["files"].is_null()) << bad;
        EXPECT_EQ(r["error"].get<std::string>().rfind("Not a Git repository: ", 0), 0u) << r.dump();
        EXPECT_FALSE(r.contains("branch"));
    }
    // A bare repository has no working tree.
    TempRepo bare(false);
    bare.git("init -q --bare");
    const json r = statusOf(bare);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"].get<std::string>().rfind("Not a Git repository: ", 0), 0u) << r.dump();
}

TEST(GitStatus, UntrackedFoldersCollapseAtTheirFirstUntrackedFolder) {
    TempRepo repo;
    repo.write("src/keep.txt", "k\n");
    repo.commitAll();
    for (int k = 0; k < 50; ++k) repo.write("src/new/f" + std::to_string(k) + ".txt", "x\n");
    repo.write("src/b.txt", "b\n");
    repo.write("docs/x/y.md", "y\n");
    repo.write("notes.txt", "n\n");
    EXPECT_EQ(rows(statusOf(repo)),
              (std::vector<std::string>{"?? docs/", "?? notes.txt", "?? src/b.txt", "?? src/new/"}));

    const std::set<std::string> tracked{"src", "a", "a/b"};
    const std::pair<const char*, const char*> cases[] = {{"src/new/a.txt", "src/new/"}, {"src/b.txt", "src/b.txt"},
                                                         {"docs/x/y.md", "docs/"},      {"notes.txt", "notes.txt"},
                                                         {"a/b/c/d.txt", "a/b/c/"},     {"a/b/c.txt", "a/b/c.txt"}};
    for (const auto& [path, expected] : cases) EXPECT_EQ(qx::git::collapseUntracked(path, tracked), expected) << path;
}

TEST(GitStatus, SortsByLowerCasedPath) {
    TempRepo repo;
    for (const char* f : {"B.txt", "a.txt", "c.txt"}) repo.write(f, "1\n");
    repo.commitAll();
    for (const char* f : {"c.txt", "B.txt", "a.txt"}) repo.write(f, "2\n");
    EXPECT_EQ(rows(statusOf(repo)), (std::vector<std::string>{" M a.txt", " M B.txt", " M c.txt"}));
}

TEST(GitStatus, FileReplacedWithSameSizeAndTimeIsReadAgain) {
    TempRepo repo;
    repo.write("a.txt", "aaaa\n");
    repo.write("b.txt", "bbbb\n");
    repo.commitAll();
    repo.backdate("a.txt");
    repo.backdate("b.txt");
    repo.git("update-index --refresh");
    // An editor that saves by rename and keeps the time: same size, same time, new inode.
    auto replace = [&](const std::string& rel, const std::string& text) {
        struct stat before {};
        ASSERT_EQ(::lstat((repo.dir() / rel).c_str(), &before), 0);
        repo.write(rel + ".new", text);
        std::filesystem::rename(repo.dir() / (rel + ".new"), repo.dir() / rel);
        struct timespec times[2] = {before.st_mtim, before.st_mtim};
        ::utimensat(AT_FDCWD, (repo.dir() / rel).c_str(), times, 0);
        struct stat after {};
        ASSERT_EQ(::lstat((repo.dir() / rel).c_str(), &after), 0);
        ASSERT_NE(after.st_ino, before.st_ino);
        ASSERT_EQ(after.st_size, before.st_size);
    };
    replace("a.txt", "AAAA\n");
    replace("b.txt", "bbbb\n");
    EXPECT_EQ(rows(statusOf(repo)), (std::vector<std::string>{" M a.txt"}));

    // The re-check on its own: a status that took both files as unchanged misses a.txt only.
    auto opened = qx::git::openRepo(repo.path());
    ASSERT_TRUE(opened);
    git_index* raw = nullptr;
    ASSERT_EQ(git_repository_index(&raw, opened.value().repo.get()), 0);
    qx::git::IndexPtr index(raw);
    EXPECT_EQ(qx::git::statShortcutMisses(opened.value().repo.get(), raw, opened.value().root, {}),
              (std::set<std::string>{"a.txt"}));
    // A change the status already reports is not looked at again.
    const qx::git::StatusMap listed{{"a.txt", {' ', 'M'}}};
    EXPECT_TRUE(qx::git::statShortcutMisses(opened.value().repo.get(), raw, opened.value().root, listed).empty());
}

// A working tree copied with cp -a (every inode and change time new) and one whose staged file
// was replaced behind the same size and time: the rows are git's own, a staged file whose
// working copy changed that way is changed in both columns, and the index takes the stat data
// of every file found unchanged, CRLF files under an eol attribute and links among them.
TEST(GitStatus, ACopiedTreeAgreesWithGitAndTheIndexTakesItsStatData) {
    for (const bool copied : {true, false}) {
        SCOPED_TRACE(copied ? "cp -a of the tree" : "the tree itself");
        TempRepo repo;
        repo.write(".gitattributes", "crlf/* text eol=crlf\n");
        repo.write("a.txt", "plain\n");
        repo.write("crlf/t.txt", "one\r\ntwo\r\n");
        repo.write("staged.txt", "one1\n");
        repo.write("run.sh", "#!/bin/sh\n");
        ASSERT_EQ(::chmod((repo.dir() / "run.sh").c_str(), 0755), 0);
        ASSERT_EQ(::symlink("a.txt", (repo.dir() / "link").c_str()), 0);
        repo.commitAll();
        repo.write("staged.txt", "two2\n");
        repo.git("add staged.txt");
        for (const char* f : {".gitattributes", "a.txt", "crlf/t.txt", "staged.txt", "run.sh", "link"})
            repo.backdate(f);
        repo.git("update-index --refresh");
        std::filesystem::path tree = repo.dir();
        if (copied) {
            ASSERT_EQ(std::system(("cp -a '" + repo.path() + "' '" + repo.outside().string() + "'").c_str()), 0);
            tree = repo.outside();
        }
        // Replaced by rename, keeping size and time: a new inode behind the shortcut.
        struct stat before {};
        ASSERT_EQ(::lstat((tree / "staged.txt").c_str(), &before), 0);
        gittest::writeText(tree / "staged.new", "TWO2\n");
        std::filesystem::rename(tree / "staged.new", tree / "staged.txt");
        struct timespec times[2] = {before.st_mtim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, (tree / "staged.txt").c_str(), times, 0), 0);

        const std::vector<std::string> ours = rows(parsed(take(QXGitStatus(tree.c_str()))));
        auto [ok, theirs] = gittest::shell("cd '" + tree.string() + "' && git status --porcelain");
        ASSERT_TRUE(ok) << theirs;
        std::string joined;
        for (const std::string& row : ours) joined += row + "\n";
        EXPECT_EQ(joined, theirs);
        EXPECT_EQ(ours, std::vector<std::string>{"MM staged.txt"});

        auto opened = qx::git::openRepo(tree.string());
        ASSERT_TRUE(opened);
        git_index* raw = nullptr;
        ASSERT_EQ(git_repository_index(&raw, opened.value().repo.get()), 0);
        qx::git::IndexPtr index(raw);
        for (const char* f : {".gitattributes", "a.txt", "crlf/t.txt", "run.sh", "link"}) {
            const git_index_entry* e = git_index_get_bypath(raw, f, 0);
            ASSERT_NE(e, nullptr) << f;
            struct stat st {};
            ASSERT_EQ(::lstat((tree / f).c_str(), &st), 0) << f;
            EXPECT_EQ(e->ino, static_cast<uint32_t>(st.st_ino)) << f;
            EXPECT_EQ(e->ctime.seconds, static_cast<int32_t>(st.st_ctim.tv_sec)) << f;
        }
    }
}

TEST(GitStatus, ReplacedFilesAreFoundInEveryShareOfALargeIndex) {
    // Enough entries that the stat pass is shared between threads; a replaced file in each
    // share, at its edges too, is read again and every other one is not.
    TempRepo repo;
    constexpr int kFiles = 12500;
    const auto name = [](int k) { return "d" + std::to_string(k / 500) + "/f" + std::to_string(k) + ".txt"; };
    for (int k = 0; k < kFiles; ++k) repo.write(name(k), "file " + std::to_string(k) + "\n");
    repo.commitAll();
    for (int k = 0; k < kFiles; ++k) repo.backdate(name(k));
    repo.git("update-index --refresh");
    std::set<std::string> replaced;
    for (int k : {0, 1, 4166, 4167, 6000, 8333, 8334, kFiles - 1}) {
        const std::string rel = name(k);
        struct stat before {};
        ASSERT_EQ(::lstat((repo.dir() / rel).c_str(), &before), 0);
        std::string text = "FILE " + std::to_string(k) + "\n";
        repo.write(rel + ".new", text);
        std::filesystem::rename(repo.dir() / (rel + ".new"), repo.dir() / rel);
        struct timespec times[2] = {before.st_mtim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, (repo.dir() / rel).c_str(), times, 0), 0);
        replaced.insert(rel);
    }
    auto opened = qx::git::openRepo(repo.path());
    ASSERT_TRUE(opened);
    git_index* raw = nullptr;
    ASSERT_EQ(git_repository_index(&raw, opened.value().repo.get()), 0);
    qx::git::IndexPtr index(raw);
    EXPECT_EQ(qx::git::statShortcutMisses(opened.value().repo.get(), raw, opened.value().root, {}), replaced);
    std::vector<std::string> expected;
    for (const std::string& rel : replaced) expected.push_back(" M " + rel);
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> listed = rows(statusOf(repo));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
}

TEST(GitStatus, SkipWorktreeEntryIsNotListed) {
    TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.commitAll();
    repo.git("update-index --skip-worktree a.txt");
    repo.write("a.txt", "changed\n");
    EXPECT_EQ(rows(statusOf(repo)), std::vector<std::string>{});
}

// Points libgit2's global level at a home of the test's own, and back afterwards.
class GlobalHome {
public:
    explicit GlobalHome(const std::filesystem::path& home) {
        qx::git::initLibgit2();
        git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, home.c_str());
    }
    ~GlobalHome() {
        git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, nullptr);
        qx::git::setSystemConfigPath("/etc/gitconfig");
    }
};

TEST(GitStatus, IgnoreFilesNamedByUserAndSystemConfigurationHide) {
    TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.commitAll();
    repo.write("secret.key", "k\n");
    repo.write("build.tmp", "t\n");
    repo.write("plain.txt", "p\n");

    const auto home = repo.outside() / "home";
    gittest::writeText(home / ".gitconfig", "[core]\n\texcludesfile = ~/my-ignore\n");
    gittest::writeText(home / "my-ignore", "*.key\n");
    const auto system = repo.outside() / "etc-gitconfig";
    gittest::writeText(system, "[core]\n\texcludesFile = " + (repo.outside() / "sys-ignore").string() + "\n");
    gittest::writeText(repo.outside() / "sys-ignore", "*.tmp\n");

    GlobalHome scoped(home);
    EXPECT_EQ(rows(statusOf(repo)), (std::vector<std::string>{"?? build.tmp", "?? plain.txt"}));
    qx::git::setSystemConfigPath(system.string());
    EXPECT_EQ(rows(statusOf(repo)), (std::vector<std::string>{"?? plain.txt"}));
    // A configuration or ignore file that is missing adds nothing and fails nothing.
    qx::git::setSystemConfigPath((repo.outside() / "missing").string());
    EXPECT_EQ(rows(statusOf(repo)), (std::vector<std::string>{"?? build.tmp", "?? plain.txt"}));
}

TEST(GitStatus, CommitFilesOfRootCommitRenameAndBadId) {
    TempRepo repo;
    repo.write("b.txt", "b\n");
    repo.write("A.txt", "a\n");
    repo.commitAll("root");
    const std::string root = repo.git("rev-parse HEAD").substr(0, 40);
    EXPECT_EQ(
        take(QXGitCommitFiles(repo.path().c_str(), root.c_str())),
        R"({"ok":true,"files":[{"index":"A","work":" ","path":"A.txt"},{"index":"A","work":" ","path":"b.txt"}]})");

    repo.git("mv b.txt c.txt");
    repo.write("A.txt", "changed\n");
    repo.commitAll("rename");
    const std::string second = repo.git("rev-parse HEAD").substr(0, 40);
    EXPECT_EQ(rows(parsed(take(QXGitCommitFiles(repo.path().c_str(), second.c_str())))),
              (std::vector<std::string>{"M  A.txt", "D  b.txt", "A  c.txt"}));

    for (const std::string& bad :
         {std::string("abc"), second.substr(0, 20), std::string(40, 'z'), std::string(40, '0')}) {
        const std::string reply = take(QXGitCommitFiles(repo.path().c_str(), bad.c_str()));
        EXPECT_EQ(reply.rfind(R"({"error":")", 0), 0u) << reply;
        EXPECT_EQ(reply.substr(reply.size() - 11), R"("ok":false})") << reply;
    }
    const std::string notRepo = take(QXGitCommitFiles((repo.path() + "/nope").c_str(), second.c_str()));
    EXPECT_EQ(notRepo.rfind(R"({"error":")", 0), 0u) << notRepo;
}

TEST(GitStatus, FailureTextsNeverCarryUrlCredentials) {
    using qx::git::scrubUrlCredentials;
    EXPECT_EQ(scrubUrlCredentials("failed to connect to https://ann:s3cr%40t@example.com/x.git: refused"),
              "failed to connect to https://xxxxx@example.com/x.git: refused");
    EXPECT_EQ(scrubUrlCredentials("'http://tok@h:80' and ssh://u:p@host:22/r and git@host:r"),
              "'http://xxxxx@h:80' and ssh://xxxxx@host:22/r and git@host:r");
    EXPECT_EQ(scrubUrlCredentials("no url here, a@b"), "no url here, a@b");
    EXPECT_EQ(scrubUrlCredentials("https://example.com/a@b"), "https://example.com/a@b");
}

}  // namespace

}  // namespace git_status_test

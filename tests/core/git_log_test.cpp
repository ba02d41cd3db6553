// QXGitLog, QXGitFileLog and QXGitBlame on repositories made with the git tool.
#include "GitTestRepo.h"

#include "git/git.h"
#include "git/git_commit.h"
#include "qx.h"

#include <git2.h>

#include <cstdlib>
#include <ctime>

namespace git_log_test {

namespace {

using gittest::parsed;
using gittest::take;
using gittest::TempRepo;
using nlohmann::json;

using gittest::commitDated;

// The reply must hold a "commits" list: operator[] on a const json cannot add a missing key, so a
// test that expects an error reads the reply itself. The order of the list is kept, since the
// tests compare it.
std::vector<std::string> subjects(const json& reply) {
    std::vector<std::string> out;
    for (const auto& c : reply["commits"]) out.push_back(c["subject"].get<std::string>());
    return out;
}

json logOf(const TempRepo& repo, int count) { return parsed(take(QXGitLog(repo.path().c_str(), count))); }

TEST(GitLog, MergeListsCommitsByTimeAsGitLogDoes) {
    TempRepo repo;
    commitDated(repo, "root", "2020-01-01T10:00:00+00:00");
    repo.git("checkout -q -b side");
    repo.write("s.txt", "s1\n");
    // The side branch is dated ten years after the main line, so a walk that followed first
    // parents before anything else would put "main 1" ahead of "side 2" and fail the test.
    commitDated(repo, "side 1", "2030-01-01T10:00:00+00:00");
    repo.write("s.txt", "s2\n");
    commitDated(repo, "side 2", "2030-01-02T10:00:00+00:00");
    repo.git("checkout -q main");
    repo.write("m.txt", "m\n");
    commitDated(repo, "main 1", "2020-01-02T10:00:00+00:00");
    // Author and committer dates are both set in the environment of this one command. The merge is
    // dated 2020, older than its second parent from 2030, and still has to come first because the
    // walk reaches the parents only through it.
    auto [ok, out] =
        gittest::shell("cd '" + repo.path() +
                       "' && GIT_AUTHOR_DATE='2020-01-03T10:00:00+00:00' "
                       "GIT_COMMITTER_DATE='2020-01-03T10:00:00+00:00' git merge -q --no-ff side -m merge");
    ASSERT_TRUE(ok) << out;
    // The merged branch's newer commits come before the older first-parent line.
    EXPECT_EQ(subjects(logOf(repo, 100)), (std::vector<std::string>{"merge", "side 2", "side 1", "main 1", "root"}));
    // Git's own log is held to the same order, so the list expected above cannot drift from what
    // git does.
    EXPECT_EQ(repo.git("log --format=%s"), "merge\nside 2\nside 1\nmain 1\nroot\n");
    // The walk stops at count.
    EXPECT_EQ(subjects(logOf(repo, 4)), (std::vector<std::string>{"merge", "side 2", "side 1", "main 1"}));
}

// Commits written by hand in forms git's tools rarely write: the log reads each one as libgit2's
// commit parser does (subject, author's name, date), and the walk over them is git's.
TEST(GitLog, HandWrittenCommitsReadAsTheCommitParserReadsThem) {
    TempRepo repo;
    repo.write("f.txt", "f\n");
    repo.commitAll("base");
    // rev-parse ends its output with a newline; the first 40 characters are the bare hex id. All
    // the commits below share this one tree, as only their headers and messages matter.
    const std::string tree = repo.git("rev-parse HEAD^{tree}").substr(0, 40);
    const std::string committer = "committer C <c@example.invalid> ";
    // Each body lacks the tree and parent lines, which chain puts in front of it. Commit times
    // rise by 100 seconds from one body to the next. The bodies are std::string and not C strings
    // because two of them hold a NUL byte.
    const std::vector<std::string> bodies = {
        "author A <a@example.invalid> 1600000000 +0200\n" + committer + "1600000000 +0000\n\nplain\n\nbody\n",
        "author First <f@example.invalid> 1600000100 -0130\nauthor Second <s@example.invalid> 1600000200 +0000\n" +
            committer + "1600000100 +0000\n\ntwo authors\n",
        "author A <a@example.invalid> 1600000200 +0000\n" + committer +
            "1600000200 +0000\nencoding ISO-8859-1\ngpgsig -----BEGIN-----\n line\n \n -----END-----\n\nsigned\n",
        "author A <a@example.invalid> 1600000300 +0000\n" + committer + "1600000300 +0000\n\n\n\nafter blanks\nmore\n",
        "author A <a@example.invalid> 1600000400 +0000\n" + committer + "1600000400 +0000\n",
        "author A <a@example.invalid> 1600000500 +0000\n" + committer + "1600000500 +0000\n\nbefore" +
            std::string(1, '\0') + "after\n",
        "author  <empty@example.invalid> 1600000600 +0000\n" + committer + "1600000600 +0000\n\nempty name\n",
        "author No Time <t@example.invalid>\n" + committer + "1600000700 +0000\n\nno time\n",
        "author Nul" + std::string(1, '\0') + "Name <n@example.invalid> 1600000800 +0000\n" + committer +
            "1600000800 +0000\n\nnul in the name\n",
        "author A <a@example.invalid> 1600000900 +1500\n" + committer + "1600000900 +0000\n\ncarriage\r\nreturn\n",
        "author A <a@example.invalid> 1600001000 +0000\n" + committer + "1600001000 +0000\n\n\n\n",
        "author A <a@example.invalid> 1600001100 +0000\n" + committer + "1600001100 +0000\n\n" +
            std::string(5000, 'x') + "\n",
    };
    const std::string base = repo.git("rev-parse HEAD").substr(0, 40);
    // A chain of the bodies from the base commit; its last id.
    const auto chain = [&](const std::vector<size_t>& which) {
        std::string parent = base;
        for (size_t k : which) {
            // Each commit names the one before it as its parent, so the bodies must be written one
            // after the other: the id of one is part of the text of the next.
            const std::string text = "tree " + tree + "\nparent " + parent + "\n" + bodies[k];
            repo.write("commit.txt", text);
            // The text goes through a file, which keeps the NUL bytes a command line would cut at.
            // Without --literally git checks the form of the object and refuses malformed ones,
            // such as an author line with no time.
            parent = repo.git("hash-object -t commit --literally -w commit.txt").substr(0, 40);
            EXPECT_EQ(parent.size(), 40u) << k;
        }
        return parent;
    };
    const auto logReadsAsTheParser = [&](size_t commits, const std::string& shown) {
        // A failed ASSERT returns from this lambda only, so the test goes on to the next chain and
        // reports on that as well.
        const json reply = logOf(repo, 100);
        ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
        ASSERT_EQ(reply["commits"].size(), commits) << shown;
        git_repository* raw = nullptr;  // after the core's call, which starts libgit2
        ASSERT_EQ(git_repository_open(&raw, repo.path().c_str()), 0);
        qx::git::RepoPtr opened(raw);
        for (const auto& c : reply["commits"]) {
            const std::string hash = c["hash"].get<std::string>();
            git_oid id;
            ASSERT_EQ(git_oid_fromstr(&id, hash.c_str()), 0);
            git_commit* rawCommit = nullptr;
            ASSERT_EQ(git_commit_lookup(&rawCommit, raw, &id), 0) << hash;
            // Frees the commit at the end of each round, before the repository it came from. The
            // author signature and the message point into the commit, so they are used or copied
            // within the round.
            qx::git::CommitPtr commit(rawCommit);
            // Taken as a C string, the message ends at its first NUL: "before", NUL, "after" gives
            // the subject "before". libgit2 also drops leading newlines, so the body with blank
            // lines on top has the subject "after blanks".
            const std::string message = git_commit_message(rawCommit);
            const git_signature* author = git_commit_author(rawCommit);
            const std::string name = author->name;
            // With no newline in the message, find gives npos and substr keeps all of it. The body
            // of 5000 x's is the one that goes past the 4096 limit and tests the cut.
            EXPECT_EQ(c["subject"], qx::git::cutWithMarker(message.substr(0, message.find('\n')), 4096)) << hash;
            EXPECT_EQ(c["author"], name) << hash;
            EXPECT_EQ(c["date"], qx::git::signatureDate(author->when, true)) << hash;
        }
        // One hash per line in walk order, so a single string comparison covers the order as well
        // as the set of commits.
        EXPECT_EQ(repo.git("log --format=%H"), [&] {
            std::string ids;
            for (const auto& c : reply["commits"]) ids += c["hash"].get<std::string>() + "\n";
            return ids;
        }()) << shown;
    };
    // Every body, and then only those whose signatures parse and whose names hold no NUL.
    std::vector<size_t> all, parsing;
    for (size_t k = 0; k < bodies.size(); ++k) {
        all.push_back(k);
        // The search is case-sensitive and covers the whole body. It drops one body for each mark
        // and leaves 10 of the 12; a new body with either word in its message would be dropped
        // too.
        if (bodies[k].find("No Time") == std::string::npos && bodies[k].find("Nul") == std::string::npos)
            parsing.push_back(k);
    }
    repo.git("update-ref refs/heads/main " + chain(all));
    // The base commit under the chain is listed as well, hence the one more: 13 commits here and
    // 11 for the second chain.
    logReadsAsTheParser(all.size() + 1, "every body");
    repo.git("update-ref refs/heads/main " + chain(parsing));
    logReadsAsTheParser(parsing.size() + 1, "the bodies whose signatures parse");
}

TEST(GitLog, SubjectFieldsCountZeroAndNoCommits) {
    TempRepo empty;
    EXPECT_EQ(take(QXGitLog(empty.path().c_str(), 10)), R"({"ok":true,"commits":[]})");

    TempRepo repo;
    const std::string id = commitDated(repo, "Title\n\nBody\nmore", "2025-03-07T14:05:09+00:00");
    EXPECT_EQ(take(QXGitLog(repo.path().c_str(), 10)),
              R"({"ok":true,"commits":[{"hash":")" + id +
                  R"(","subject":"Title","author":"Test","date":"2025-03-07 14:05"}]})");
    // A count of zero or below is a valid request for nothing, not an error.
    EXPECT_EQ(take(QXGitLog(repo.path().c_str(), 0)), R"({"ok":true,"commits":[]})");
    EXPECT_EQ(take(QXGitLog(repo.path().c_str(), -3)), R"({"ok":true,"commits":[]})");

    const json bad = parsed(take(QXGitLog((repo.path() + "/sub").c_str(), 10)));
    EXPECT_EQ(bad["ok"], false);
    EXPECT_EQ(bad.size(), 2u);
}

// Sets TZ for the test's life and puts the old one back.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        // TZ belongs to the whole process, and tzset makes the C library read it again.
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was not set at all, which differs from TZ set to an empty string; the
    // destructor then removes the variable.
    std::optional<std::string> old_;
};

TEST(GitLog, DatesStayInTheZoneTheCommitRecorded) {
    TempRepo repo;
    commitDated(repo, "made in Tokyo", "2025-03-07T14:05:00+09:00");
    {
        ZoneScope utc("UTC");
        // 14:05 at +09:00 is 05:05 in UTC, so a date turned into the local zone would show here.
        EXPECT_EQ(logOf(repo, 1)["commits"][0]["date"], "2025-03-07 14:05");
    }
    // A commit of our own made while the local zone is Tokyo records +0900 and shows Tokyo time.
    ZoneScope tokyo("Asia/Tokyo");
    repo.write("t.txt", "t\n");
    repo.git("add t.txt");
    const time_t before = ::time(nullptr);
    const json made = parsed(take(QXGitCommit(repo.path().c_str(), "tokyo", "Ann", "ann@example.invalid")));
    ASSERT_EQ(made["ok"], true) << made;
    EXPECT_NE(repo.git("cat-file -p HEAD").find("+0900"), std::string::npos);
    // Tokyo's clock is worked out without the zone database: nine hours are added and the sum is
    // read as UTC. At 20:30 UTC this gives 05:30 of the next day, so the date rolls over too.
    const time_t shifted = before + 9 * 3600;
    struct tm tm {};
    ::gmtime_r(&shifted, &tm);
    char want[32];
    std::strftime(want, sizeof want, "%Y-%m-%d %H:", &tm);
    const std::string date = logOf(repo, 1)["commits"][0]["date"];
    // The format gives 14 characters: ten for the day, a space, two for the hour and a colon.
    EXPECT_EQ(date.substr(0, 14), want) << date;  // minutes may tick over; the hour is Tokyo's
}

TEST(GitFileLog, ListsTheNewestCommitsThatChangeThePath) {
    TempRepo repo;
    repo.write("a.txt", "1\n");
    commitDated(repo, "add a", "2020-01-01T10:00:00+00:00");
    repo.write("b.txt", "b\n");
    commitDated(repo, "only b", "2020-01-02T10:00:00+00:00");
    repo.write("a.txt", "2\n");
    commitDated(repo, "change a", "2020-01-03T10:00:00+00:00");
    ::chmod((repo.dir() / "a.txt").c_str(), 0755);
    // Only the mode differs from the parent here, not the content, and the commit still counts as
    // a change of the path.
    commitDated(repo, "mode of a", "2020-01-04T10:00:00+00:00");
    repo.write("b.txt", "b2\n");
    commitDated(repo, "b again", "2020-01-05T10:00:00+00:00");
    repo.git("rm -q a.txt");
    commitDated(repo, "remove a", "2020-01-06T10:00:00+00:00");

    const std::string path = repo.path();
    auto fileLog = [&](const char* file, int count) {
        return subjects(parsed(take(QXGitFileLog(path.c_str(), file, count))));
    };
    // The count limits the commits listed, not those walked: "b again" lies between these two and
    // takes up no place. The path is gone from HEAD by now, yet its history is still found.
    EXPECT_EQ(fileLog("a.txt", 2), (std::vector<std::string>{"remove a", "mode of a"}));
    EXPECT_EQ(fileLog("a.txt", 10), (std::vector<std::string>{"remove a", "mode of a", "change a", "add a"}));
    EXPECT_EQ(fileLog("b.txt", 10), (std::vector<std::string>{"b again", "only b"}));
    // A path no commit ever held gives an empty list, while a path that leads out of the working
    // tree is an error.
    EXPECT_EQ(fileLog("missing.txt", 10), std::vector<std::string>{});
    EXPECT_EQ(take(QXGitFileLog(path.c_str(), "../x", 5)),
              R"({"error":"path is outside the working tree: ../x","ok":false})");
}

TEST(GitBlame, CommittedLinesWithEmailForAnEmptyNameAndDayDates) {
    TempRepo repo;
    repo.write("f.txt", "one\ntwo\n");
    // 23:30 at -05:00 is already 2 June in UTC; the blame must show 1 June, the day in the
    // author's own zone.
    const std::string first = commitDated(repo, "first", "2021-06-01T23:30:00-05:00");
    // The last line has no newline at its end and must still be counted as the third line.
    repo.write("f.txt", "one\nTWO\nthree");
    repo.git("add f.txt");
    // No name, only an e-mail: the core fills the signature in itself.
    const json made = parsed(take(QXGitCommit(repo.path().c_str(), "second", "", "ann@example.invalid")));
    ASSERT_EQ(made["ok"], true) << made;
    const std::string second = made["hash"];
    repo.write("f.txt", "working tree only\n");  // plays no part

    const json blame = parsed(take(QXGitBlame(repo.path().c_str(), "f.txt")));
    ASSERT_EQ(blame["ok"], true) << blame;
    ASSERT_EQ(blame["lines"].size(), 3u) << blame;
    EXPECT_EQ(blame["lines"][0], (json{{"hash", first}, {"author", "Test"}, {"date", "2021-06-01"}, {"text", "one"}}));
    EXPECT_EQ(blame["lines"][1]["hash"], second);
    EXPECT_EQ(blame["lines"][1]["author"], "ann@example.invalid");
    EXPECT_EQ(blame["lines"][1]["text"], "TWO");
    EXPECT_EQ(blame["lines"][2]["text"], "three");
    // The second commit is made at the current time, so only the form of its date can be checked.
    const std::string day = blame["lines"][1]["date"];
    EXPECT_EQ(day.size(), 10u) << day;
    EXPECT_EQ(day[4], '-');

    repo.write("e.txt", "");
    commitDated(repo, "empty file", "2021-06-02T10:00:00+00:00");
    // An empty file that is committed has no lines to blame and succeeds, unlike a path that HEAD
    // does not hold.
    EXPECT_EQ(take(QXGitBlame(repo.path().c_str(), "e.txt")), R"({"ok":true,"lines":[]})");
    const json missing = parsed(take(QXGitBlame(repo.path().c_str(), "nope.txt")));
    EXPECT_EQ(missing["ok"], false);
    EXPECT_FALSE(missing["error"].get<std::string>().empty());

    TempRepo empty;
    EXPECT_EQ(take(QXGitBlame(empty.path().c_str(), "f.txt")), R"({"error":"no commits yet","ok":false})");
}

}  // namespace

}  // namespace git_log_test

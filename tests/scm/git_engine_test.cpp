/*
 * Tests GitEngine in two ways. The GitEngineRepo cases build a real repository with the git
 * command line, let the engine read or change it and compare the outcome with what was set up. The
 * GitEngineDecoding cases replace the core with scriptedCore(), whose functions note their
 * arguments in the global script and return a prepared text, so decoding and argument passing are
 * checked without a repository. Engine calls run on a thread of their own through offGui;
 * answered() resets script before each call, so its contents describe the latest one.
 */
#include "scm/GitEngine.h"
#include "scm/GitWholeFileDiff.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <cstring>
#include <string>
#include <vector>

namespace git_engine_test {

// The git tool in a folder, with a fixed identity and no system or global settings.
bool git(const QString& folder, const QStringList& args) {
    // Names and addresses are fixed but dates are not, so commit hashes differ between runs and no
    // test can expect a certain one.
    QProcess p;
    p.setWorkingDirectory(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    env.insert(QStringLiteral("GIT_CONFIG_GLOBAL"), QStringLiteral("/dev/null"));
    env.insert(QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Orvel Test"));
    env.insert(QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("test@orvel.invalid"));
    env.insert(QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("Orvel Test"));
    env.insert(QStringLiteral("GIT_COMMITTER_EMAIL"), QStringLiteral("test@orvel.invalid"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("git"), args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Returns void because ASSERT_TRUE needs that. The file is flushed and closed on return, before
// git or the engine looks at it.
void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// The engine blocks: the core refuses to be called on the GUI thread.
template <typename Call>
auto offGui(Call call) {
    // get() waits for the thread to end, so the lambdas may capture locals by reference.
    return std::async(std::launch::async, call).get();
}

// Cuts at every blank; an argument that holds a blank itself has to be given in a list.
QStringList words(const char* text) { return QString::fromLatin1(text).split(u' '); }

class GitEngineRepo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        repo_ = dir_.filePath(QStringLiteral("repo"));
        ASSERT_TRUE(QDir().mkpath(repo_ + QStringLiteral("/sub")));
        // Naming the branch makes the tests independent of git's own default name.
        ASSERT_TRUE(git(repo_, words("init -q -b main")));
    }
    // git commit fails when nothing has changed, so a test must alter a file before each call.
    void commit(const char* message) {
        ASSERT_TRUE(git(repo_, words("add -A")));
        ASSERT_TRUE(git(
            repo_, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QString::fromUtf8(message)}));
    }
    QTemporaryDir dir_;
    QString repo_;
};

TEST_F(GitEngineRepo, StatusOfRealRepositories) {
    const GitEngine fresh(repo_);
    // Before the first commit the folder already counts as a repository, but the branch reads as a
    // dash.
    const GitEngine::Snapshot unborn = offGui([&] { return fresh.status(); });
    EXPECT_TRUE(unborn.isRepo);
    EXPECT_EQ(unborn.branch, QStringLiteral("\u2014"));

    writeFile(repo_ + QStringLiteral("/a.txt"), "a\n");
    writeFile(repo_ + QStringLiteral("/c.txt"), "c\n");
    writeFile(repo_ + QStringLiteral("/sub/kept.txt"), "k\n");
    commit("first");
    // From here a.txt is changed but not staged, b.txt is staged as new and then changed again,
    // c.txt is missing only from the work tree, and newdir is unknown to git.
    writeFile(repo_ + QStringLiteral("/a.txt"), "a changed\n");
    writeFile(repo_ + QStringLiteral("/b.txt"), "b\n");
    ASSERT_TRUE(git(repo_, words("add b.txt")));
    writeFile(repo_ + QStringLiteral("/b.txt"), "b changed\n");
    ASSERT_TRUE(QFile::remove(repo_ + QStringLiteral("/c.txt")));
    ASSERT_TRUE(QDir().mkpath(repo_ + QStringLiteral("/newdir")));
    for (const char* name : {"/newdir/1", "/newdir/2", "/newdir/3"})
        writeFile(repo_ + QString::fromLatin1(name), "n\n");

    const GitEngine::Snapshot s = offGui([&] { return GitEngine(repo_).status(); });
    EXPECT_TRUE(s.isRepo);
    EXPECT_EQ(s.branch, QStringLiteral("main"));
    // The first letter is the state in the index, the second that in the work tree. The three
    // files in newdir fold into one entry with a slash at its end.
    const QList<GitEngine::StatusEntry> expected = {
        {u' ', u'M', QStringLiteral("a.txt")},
        {u'A', u'M', QStringLiteral("b.txt")},
        {u' ', u'D', QStringLiteral("c.txt")},
        {u'?', u'?', QStringLiteral("newdir/")},
    };
    EXPECT_EQ(s.entries, expected);
    QStringList labels;
    for (const auto& e : s.entries) labels.append(e.label());
    // b.txt is A in the index and M in the work tree, and the label follows the work tree:
    // Modified, not Added.
    EXPECT_EQ(labels, words("Modified Modified Deleted Untracked"));

    // A folder inside the repository gives the same empty snapshot as one outside any: only the
    // top folder counts.
    QTemporaryDir plain;
    for (const QString& path : QStringList{repo_ + QStringLiteral("/sub"), plain.path()})
        EXPECT_EQ(offGui([&] { return GitEngine(path).status(); }), GitEngine::Snapshot()) << path.toStdString();
}

// Every unmerged form git reports reads as a conflict; an amend is refused while the merge waits,
// in the core's words, and offered again once it is committed.
TEST_F(GitEngineRepo, UnmergedPathsAndAMergeInProgress) {
    // A pair is a conflict when either letter is U, or when both are A or both are D. The last two
    // rows show that a single A or D keeps its plain label.
    const struct {
        char16_t index, work;
        const char* label;
    } letters[] = {{u'U', u'U', "Conflict"}, {u'A', u'A', "Conflict"}, {u'D', u'D', "Conflict"},
                   {u'A', u'U', "Conflict"}, {u'U', u'A', "Conflict"}, {u'D', u'U', "Conflict"},
                   {u'U', u'D', "Conflict"}, {u'A', u' ', "Added"},    {u' ', u'D', "Deleted"}};
    for (const auto& l : letters)
        EXPECT_EQ((GitEngine::StatusEntry{l.index, l.work, QStringLiteral("f")}.label()), QString::fromLatin1(l.label))
            << char(l.index) << char(l.work);

    writeFile(repo_ + QStringLiteral("/f.txt"), "base\n");
    commit("base");
    ASSERT_TRUE(git(repo_, words("checkout -q -b side")));
    // f.txt exists in the base commit and changes on both branches, which gives UU. g.txt is not
    // in the base and is added on both with different text, which gives AA.
    writeFile(repo_ + QStringLiteral("/f.txt"), "side\n");
    writeFile(repo_ + QStringLiteral("/g.txt"), "side g\n");
    commit("side");
    ASSERT_TRUE(git(repo_, words("checkout -q main")));
    writeFile(repo_ + QStringLiteral("/f.txt"), "main\n");
    writeFile(repo_ + QStringLiteral("/g.txt"), "main g\n");
    commit("main");
    // A merge that stops at conflicts ends with a non-zero code, so false is the wanted result
    // here and the merge stays open.
    EXPECT_FALSE(git(repo_, words("merge side")));
    const GitEngine::Snapshot merging = offGui([&] { return GitEngine(repo_).status(); });
    const QList<GitEngine::StatusEntry> expected = {{u'U', u'U', QStringLiteral("f.txt")},
                                                    {u'A', u'A', QStringLiteral("g.txt")}};
    EXPECT_EQ(merging.entries, expected);
    EXPECT_EQ(merging.amendRefused, QStringLiteral("You are in the middle of a merge -- cannot amend."));
    // Staging marks both conflicts as resolved, whatever the files contain, and the commit then
    // ends the merge with the message git prepared.
    ASSERT_TRUE(git(repo_, words("add -A")));
    ASSERT_TRUE(git(repo_, words("commit -q --no-edit")));
    EXPECT_EQ(offGui([&] { return GitEngine(repo_).status(); }).amendRefused, QString());
}

TEST_F(GitEngineRepo, HistoryBlameTagsBranchesAndUpstream) {
    writeFile(repo_ + QStringLiteral("/a.txt"), "one\ntwo\nthree\n");
    commit("first");
    // Each message is also the new text of b.txt, so every commit has a change. a.txt stays as it
    // was, which is why its own log has one entry below.
    for (const char* message : {"second", "third", "fourth"}) {
        writeFile(repo_ + QStringLiteral("/b.txt"), message);
        commit(message);
    }
    const GitEngine engine(repo_);

    // Four commits exist; the limit of 3 leaves out the oldest, and the newest comes first.
    const QList<GitEngine::Commit> log = offGui([&] { return engine.log(3); });
    ASSERT_EQ(log.size(), 3);
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{40}$"));
    for (const auto& c : log) EXPECT_TRUE(hex.match(c.hash).hasMatch()) << c.hash.toStdString();
    EXPECT_EQ(log.first().subject, QStringLiteral("fourth"));
    EXPECT_EQ(log.first().author, QStringLiteral("Orvel Test"));
    EXPECT_EQ(offGui([&] { return engine.fileLog(QStringLiteral("a.txt"), 200); }).size(), 1);

    const GitEngine::Blame blame = offGui([&] { return engine.blame(QStringLiteral("a.txt")); });
    EXPECT_FALSE(blame.error);
    ASSERT_EQ(blame.lines.size(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(blame.lines[i].id, i);
    EXPECT_EQ(blame.lines[1].text, QStringLiteral("two"));
    EXPECT_TRUE(offGui([&] { return engine.blame(QStringLiteral("missing.txt")); }).error);

    ASSERT_TRUE(git(repo_, words("tag v1")));
    const QList<GitEngine::Tag> tags = offGui([&] { return engine.tags(); });
    ASSERT_EQ(tags.size(), 1);
    EXPECT_EQ(tags[0].name, QStringLiteral("v1"));
    // No commit was made since the log was read, so the tag points at its first entry.
    EXPECT_EQ(tags[0].hash, log.first().hash);

    ASSERT_TRUE(git(repo_, words("branch feature")));
    // The new branch is not checked out: main stays the current one, while the list has both
    // names, feature first.
    EXPECT_EQ(offGui([&] { return engine.branches(); }),
              (GitEngine::Branches{QStringLiteral("main"), words("feature main")}));

    // Without an upstream the answer is the default value.
    EXPECT_EQ(offGui([&] { return engine.aheadBehind(); }), GitEngine::AheadBehind());
    const QString bare = dir_.filePath(QStringLiteral("origin.git"));
    ASSERT_TRUE(git(dir_.path(), {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"), bare}));
    ASSERT_TRUE(git(repo_, {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"),
                            QStringLiteral("file://") + bare}));
    // -u records origin/main as the upstream. The commit after the push stays local, so the branch
    // ends up 1 ahead and 0 behind.
    ASSERT_TRUE(git(repo_, words("push -q -u origin main")));
    writeFile(repo_ + QStringLiteral("/b.txt"), "fifth");
    commit("fifth");
    EXPECT_EQ(offGui([&] { return engine.aheadBehind(); }),
              (GitEngine::AheadBehind{QStringLiteral("origin/main"), 1, 0}));
}

// A name that is not UTF-8 is listed with its bytes, and diff, stage, unstage and discard all
// reach that file (and only it), as git lists and changes it.
TEST_F(GitEngineRepo, NamesThatAreNotUtf8AreReachable) {
    const QByteArray root = QFile::encodeName(repo_);
    // The bytes e9, ff and fe are not valid UTF-8 here. The last two names differ only in such a
    // byte, so a conversion that puts a replacement character in its place would make them one
    // name.
    for (const QByteArray& name : {QByteArray("caf\xe9.txt"), QByteArray("name\xff.txt"), QByteArray("name\xfe.txt")}) {
        const QByteArray path = root + '/' + name;
        FILE* out = std::fopen(path.constData(), "wb");
        ASSERT_TRUE(out);
        std::fputs("one\n", out);
        std::fclose(out);
    }
    commit("raw names");
    for (const char* name : {"caf\xe9.txt", "name\xff.txt", "name\xfe.txt"}) {
        FILE* out = std::fopen(QByteArray(root + '/' + name).constData(), "wb");
        ASSERT_TRUE(out);
        std::fputs("two\n", out);
        std::fclose(out);
    }
    const GitEngine engine(repo_);
    const GitEngine::Snapshot s = offGui([&] { return engine.status(); });
    ASSERT_EQ(s.entries.size(), 3);
    QList<QByteArray> names;
    // pathBytes turns the engine's text form of a path back into the bytes on disk.
    for (const auto& e : s.entries) names.append(GitEngine::pathBytes(e.path));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (QList<QByteArray>{"caf\xe9.txt", "name\xfe.txt", "name\xff.txt"}));
    // Finds the engine's own text for a name given in bytes, since that is what its methods take.
    // A name that is not listed gives an empty string.
    const auto entry = [&](const QByteArray& name) {
        for (const auto& e : s.entries)
            if (GitEngine::pathBytes(e.path) == name) return e.path;
        return QString();
    };
    EXPECT_TRUE(offGui([&] { return engine.diff(entry("caf\xe9.txt")); }).contains(QStringLiteral("+two")));
    EXPECT_TRUE(offGui([&] { return engine.stage(entry("caf\xe9.txt")); }).ok);
    EXPECT_TRUE(offGui([&] { return engine.stage(entry("name\xff.txt")); }).ok);
    // Each item is the index letter, the work tree letter and the name in hex. The unstaged file
    // reads " M6e616d65fe2e747874"; its leading blank sorts before M and puts it first.
    const auto letters = [&] {
        QStringList out;
        for (const auto& e : offGui([&] { return engine.status(); }).entries)
            out << QString(e.index) + e.work + QString::fromLatin1(GitEngine::pathBytes(e.path).toHex());
        out.sort();
        return out.join(u' ');
    };
    // As git sees it: staged, both of them (the names as hex).
    EXPECT_EQ(letters(), QStringLiteral(" M6e616d65fe2e747874 M 636166e92e747874 M 6e616d65ff2e747874"));
    // Asks git itself as a second witness. With -z the names come as raw bytes, each ended by a
    // NUL, instead of quoted and escaped.
    QProcess cached;
    cached.setWorkingDirectory(repo_);
    cached.start(QStringLiteral("git"), {QStringLiteral("diff"), QStringLiteral("--cached"),
                                         QStringLiteral("--name-only"), QStringLiteral("-z")});
    ASSERT_TRUE(cached.waitForFinished(60000));
    EXPECT_EQ(cached.readAllStandardOutput(), QByteArray("caf\xe9.txt") + '\0' + QByteArray("name\xff.txt") + '\0');
    EXPECT_TRUE(offGui([&] { return engine.unstage(entry("name\xff.txt")); }).ok);
    EXPECT_TRUE(offGui([&] { return engine.discardFile(entry("name\xfe.txt")); }).ok);
    // The file must hold its committed text again, while the name beside it, one byte different,
    // was only staged and unstaged.
    FILE* in = std::fopen(QByteArray(root + "/name\xfe.txt").constData(), "rb");
    ASSERT_TRUE(in);
    char buf[16] = {};
    const size_t n = std::fread(buf, 1, sizeof buf, in);
    std::fclose(in);
    EXPECT_EQ(QByteArray(buf, qsizetype(n)), QByteArray("one\n"));
    // ef bb bf is the UTF-8 byte order mark, which a decoder may drop without a word; it has to
    // survive the round trip next to an invalid byte.
    EXPECT_EQ(GitEngine::pathBytes(GitEngine::pathFromBytes("a\xef\xbb\xbf\xff")), QByteArray("a\xef\xbb\xbf\xff"));
}

TEST_F(GitEngineRepo, WholeFileTextOfTheCoresDiff) {
    QStringList lines;
    for (int i = 1; i <= 40; ++i) lines.append(QStringLiteral("line %1").arg(i));
    writeFile(repo_ + QStringLiteral("/forty.txt"), (lines.join(u'\n') + u'\n').toUtf8());
    commit("forty");
    lines[19] = QStringLiteral("changed");
    const QString text = lines.join(u'\n') + u'\n';
    writeFile(repo_ + QStringLiteral("/forty.txt"), text.toUtf8());

    const QString diff = offGui([&] { return GitEngine(repo_).diff(QStringLiteral("forty.txt")); });
    ASSERT_TRUE(diff.contains(QStringLiteral("@@ -17,7 +17,7 @@"))) << diff.toStdString();
    // Takes the short diff and the file's new text and fills in the unchanged lines that the diff
    // leaves out.
    const std::optional<QString> whole = wholeFileDiff(diff, text);
    ASSERT_TRUE(whole);
    const QStringList out = whole->split(u'\n');
    const qsizetype header = out.indexOf(QStringLiteral("@@ -1,40 +1,40 @@"));
    ASSERT_GE(header, 0) << whole->toStdString();
    // Exactly one hunk header may remain, now spanning all 40 lines.
    EXPECT_EQ(whole->count(QStringLiteral("\n@@")), 1);
    // The lines above the hunk are taken over from the diff unchanged.
    EXPECT_EQ(out.mid(0, header), diff.split(u'\n').mid(0, header));
    QStringList body;
    for (int i = 1; i <= 19; ++i) body.append(QStringLiteral(" line %1").arg(i));
    body << QStringLiteral("-line 20") << QStringLiteral("+changed");
    for (int i = 21; i <= 40; ++i) body.append(QStringLiteral(" line %1").arg(i));
    // The text ends in a newline, so the split leaves an empty last piece.
    body << QString();
    EXPECT_EQ(out.mid(header + 1), body);

    // A CRLF file: the core keeps the carriage returns, and so does the whole-file text.
    writeFile(repo_ + QStringLiteral("/crlf.txt"), "a\r\nb\r\nc\r\nd\r\ne\r\n");
    commit("crlf");
    const QString crlf = QStringLiteral("a\r\nb\r\nC\r\nd\r\ne\r\n");
    writeFile(repo_ + QStringLiteral("/crlf.txt"), crlf.toUtf8());
    const std::optional<QString> wholeCrlf =
        wholeFileDiff(offGui([&] { return GitEngine(repo_).diff(QStringLiteral("crlf.txt")); }), crlf);
    ASSERT_TRUE(wholeCrlf)
        << offGui([&] { return GitEngine(repo_).diff(QStringLiteral("crlf.txt")); }).toUtf8().toHex(' ').toStdString();
    EXPECT_TRUE(wholeCrlf->endsWith(QStringLiteral("@@ -1,5 +1,5 @@\n a\r\n b\r\n-c\r\n+C\r\n d\r\n e\r\n")))
        << wholeCrlf->toStdString();
}

// A scripted core: every function records its arguments and answers the scripted text.
struct Script {
    // Without a value the core function returns a null pointer, which stands for no reply at all.
    std::optional<std::string> reply;
    std::vector<std::string> args;
    // Stays 0 when the engine refuses a request before it reaches the core.
    int calls = 0;
};
// Written on offGui's thread and read by the test only after get() has returned, so it needs no
// lock.
Script script;

// The two overloads bring text and numbers into one list of strings, so 0 is compared as "0".
void record(const char* text) { script.args.emplace_back(text); }
void record(int number) { script.args.push_back(std::to_string(number)); }

const GitCoreApi& scriptedCore() {
    // One generic lambda serves every function in the table: it converts to each pointer type that
    // starts with the repository path and goes on with texts or ints. The reply is a fresh strdup
    // copy that the caller owns, so script.reply itself is never handed out.
    static const auto fake = [](const char* repo, auto... rest) -> char* {
        ++script.calls;
        script.args = {repo};
        (record(rest), ...);
        return script.reply ? ::strdup(script.reply->c_str()) : nullptr;
    };
    static const GitCoreApi api{fake, fake, fake, fake, fake, fake, fake, fake, fake, fake, fake,
                                fake, fake, fake, fake, fake, fake, fake, fake, fake, fake, fake,
                                fake, fake, fake, fake, fake, fake, fake, fake, fake, fake};
    return api;
}

// Sets the reply, clears the notes of the call before and runs call on an engine for "/repo",
// which then turns up as the first recorded argument.
template <typename Call>
auto answered(std::optional<std::string> reply, Call call) {
    script = Script{std::move(reply), {}, 0};
    return offGui([&] { return call(GitEngine(QStringLiteral("/repo"), scriptedCore())); });
}

using Result = GitEngine::ActionResult;
const QString kNothing = QStringLiteral("Git core returned nothing");

TEST(GitEngineDecoding, RepliesAndFallbacks) {
    const auto status = [](const GitEngine& e) { return e.status(); };
    const auto stage = [](const GitEngine& e) { return e.stage(QStringLiteral("a.txt")); };
    const auto blame = [](const GitEngine& e) { return e.blame(QStringLiteral("a.txt")); };

    // ok alone is enough for a repository: the missing branch reads as a dash and the missing file
    // list as empty.
    const GitEngine::Snapshot bare = answered(R"({"ok":true})", status);
    EXPECT_EQ(bare, (GitEngine::Snapshot{true, QStringLiteral("\u2014"), {}, {}}));
    // The same failed reply is treated by kind: status and tags fall back to empty values, while
    // an action passes on the error text.
    EXPECT_EQ(answered(R"({"ok":false,"error":"x"})", status), GitEngine::Snapshot());
    EXPECT_TRUE(answered(R"({"ok":false,"error":"x"})", [](const GitEngine& e) { return e.tags(); }).isEmpty());
    EXPECT_EQ(answered(R"({"ok":false,"error":"x"})", stage), (Result{false, std::nullopt, QStringLiteral("x")}));

    // An empty index letter is read as a blank, so the entry is the same as " M" and is labelled
    // Modified.
    const GitEngine::Snapshot emptyIndex =
        answered(R"({"ok":true,"branch":"main","files":[{"index":"","work":"M","path":"a"}]})", status);
    ASSERT_EQ(emptyIndex.entries.size(), 1);
    EXPECT_EQ(emptyIndex.entries[0], (GitEngine::StatusEntry{u' ', u'M', QStringLiteral("a")}));
    EXPECT_EQ(emptyIndex.entries[0].label(), QStringLiteral("Modified"));

    // No reply at all.
    EXPECT_EQ(answered(std::nullopt, stage), (Result{false, std::nullopt, kNothing}));
    const GitEngine::Blame noBlame = answered(std::nullopt, blame);
    EXPECT_TRUE(noBlame.lines.isEmpty());
    EXPECT_EQ(noBlame.error, kNothing);
    EXPECT_EQ(answered(std::nullopt, status), GitEngine::Snapshot());
    EXPECT_EQ(answered(std::nullopt, [](const GitEngine& e) { return e.branches(); }), GitEngine::Branches());

    // Undecodable: no wording of the engine's own for actions.
    EXPECT_EQ(answered("not json", [](const GitEngine& e) { return e.commit(QStringLiteral("m"), {}, {}, false); }),
              Result());
    // ok has to be a JSON boolean. The string "true" spoils the whole reply, and the hash that
    // came with it is lost too.
    EXPECT_EQ(answered(R"({"ok":"true","hash":"h"})", stage), Result());
    // A failure without an error text, a text that is not JSON and a line that lacks its author,
    // date and text all end in the same message, with no lines.
    for (const char* reply : {R"({"ok":false})", "not json", R"({"ok":true,"lines":[{"hash":"h"}]})"}) {
        const GitEngine::Blame b = answered(reply, blame);
        EXPECT_TRUE(b.lines.isEmpty()) << reply;
        EXPECT_EQ(b.error, QStringLiteral("Blame failed")) << reply;
    }
    const char* threeLines =
        R"({"ok":true,"lines":[{"hash":"h","author":"a","date":"d","text":"1"},)"
        R"({"hash":"h","author":"a","date":"d","text":"2"},{"hash":"h","author":"a","date":"d","text":"3"}]})";
    // The second round shows that ids start at 0 for each reply instead of counting on.
    for (int round = 0; round < 2; ++round) {
        const GitEngine::Blame b = answered(threeLines, blame);
        ASSERT_EQ(b.lines.size(), 3);
        EXPECT_EQ((QList<int>{b.lines[0].id, b.lines[1].id, b.lines[2].id}), (QList<int>{0, 1, 2}));
        EXPECT_FALSE(b.error);
    }

    // The file list is used here even though ok is false.
    const QList<GitEngine::StatusEntry> files =
        answered(R"({"ok":false,"files":[{"index":"A","work":" ","path":"n.txt"}]})",
                 [](const GitEngine& e) { return e.commitFiles(QStringLiteral("abc")); });
    EXPECT_EQ(files, (QList<GitEngine::StatusEntry>{{u'A', u' ', QStringLiteral("n.txt")}}));
    // The second commit has no date, and that empties the whole list, the complete first commit
    // included.
    EXPECT_TRUE(answered(R"({"ok":true,"commits":[{"hash":"h","subject":"s","author":"a","date":"d"},)"
                         R"({"hash":"h","subject":"s","author":"a"}]})",
                         [](const GitEngine& e) { return e.log(10); })
                    .isEmpty());
    EXPECT_EQ(answered(R"({"ok":true,"message":"Fetched"})",
                       [](const GitEngine& e) { return e.fetch(QStringLiteral("origin"), {}, {}); }),
              (Result{true, QStringLiteral("Fetched"), std::nullopt}));
    // 1.5 is not a whole number, so the entire reply falls back to the default and the valid 2 is
    // not kept.
    EXPECT_EQ(answered(R"({"ok":true,"upstream":"origin/main","ahead":2,"behind":1.5})",
                       [](const GitEngine& e) { return e.aheadBehind(); }),
              GitEngine::AheadBehind());
}

TEST(GitEngineDecoding, WhatTheCoreReceives) {
    const std::string diff = R"({"ok":true,"diff":"d"})";
    // The flag reaches the core as a word: true becomes "unstaged" and false "staged".
    EXPECT_EQ(answered(diff, [](const GitEngine& e) { return e.diffSide(QStringLiteral("f"), true); }),
              QStringLiteral("d"));
    EXPECT_EQ(script.args, (std::vector<std::string>{"/repo", "f", "unstaged"}));
    answered(diff, [](const GitEngine& e) { return e.diffSide(QStringLiteral("f"), false); });
    EXPECT_EQ(script.args, (std::vector<std::string>{"/repo", "f", "staged"}));

    // Counts are clamped into the core's 32-bit range; a hunk index beyond it is never cut down.
    answered(R"({"ok":true,"commits":[]})", [](const GitEngine& e) { return e.log(qint64(1) << 40); });
    // 2 to the power of 40 is cut to 2147483647, the largest 32-bit int; below, -3 is raised to 0.
    EXPECT_EQ(script.args, (std::vector<std::string>{"/repo", "2147483647"}));
    answered(R"({"ok":true,"commits":[]})", [](const GitEngine& e) { return e.fileLog(QStringLiteral("f"), -3); });
    EXPECT_EQ(script.args, (std::vector<std::string>{"/repo", "f", "0"}));
    // Cut to 32 bits, this index would become 1 and could name another hunk, so the engine answers
    // with an error and makes no call.
    EXPECT_EQ(answered(R"({"ok":true})",
                       [](const GitEngine& e) { return e.stageHunk(QStringLiteral("f"), (qint64(1) << 32) + 1); }),
              (Result{false, std::nullopt, QStringLiteral("That hunk no longer exists; refresh.")}));
    EXPECT_EQ(script.calls, 0);
    answered(R"({"ok":true})", [](const GitEngine& e) { return e.deleteBranch(QStringLiteral("b"), true); });
    // The true flag arrives as the number 1.
    EXPECT_EQ(script.args, (std::vector<std::string>{"/repo", "b", "1"}));

    // A NUL would cut the text short at the core and name another file: refused before any call.
    const QString cut = QStringLiteral("a.txt") + QChar(0) + QStringLiteral("../x");
    const Result refused{false, std::nullopt, QStringLiteral("That text contains a NUL character")};
    EXPECT_EQ(answered(R"({"ok":true})", [&](const GitEngine& e) { return e.stage(cut); }), refused);
    EXPECT_EQ(answered(R"({"ok":true})", [&](const GitEngine& e) { return e.push(QStringLiteral("origin"), cut, {}); }),
              refused);
    EXPECT_EQ(answered(R"({"ok":true})", [&](const GitEngine& e) { return e.commit(cut, {}, {}, true); }), refused);
    // A diff is plain text with no room for an error, so the refusal shows as an empty string
    // although the scripted reply held "d".
    EXPECT_TRUE(answered(diff, [&](const GitEngine& e) { return e.diff(cut); }).isEmpty());
    EXPECT_EQ(script.calls, 0);
}

}  // namespace git_engine_test

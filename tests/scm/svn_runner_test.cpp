#include "SVNTestTools.h"
#include "scm/SVNEngine.h"
#include "scm/SVNEngineTesting.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

namespace svn_runner_test {

using svn_test_tools::writeTool;

// Prints its arguments one a line, the locale, whether SVN_EDITOR is set, its folder and the
// bytes it read on standard input in hex.
constexpr const char* kEcho = R"sh(for a in "$@"; do printf 'arg:%s\n' "$a"; done
printf 'LC_ALL:%s\n' "$LC_ALL"
printf 'LANG:%s\n' "$LANG"
if [ -n "${SVN_EDITOR+set}" ]; then echo 'editor:set'; else echo 'editor:unset'; fi
printf 'pwd:%s\n' "$(pwd -P)"
printf 'stdin:%s\n' "$(od -An -v -tx1 | tr -d ' \n')"
)sh";

class SVNRunner : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir().mkpath(dir_.filePath("wc")));
        root_ = QDir(dir_.filePath("wc")).canonicalPath();
    }
    void TearDown() override { SVNEngineTesting::setToolCandidates(std::nullopt); }
    SVNEngine engine(const QByteArray& body) {
        const QString tool = dir_.filePath("svn");
        EXPECT_TRUE(writeTool(tool, body));
        SVNEngine e;
        e.root = root_;
        e.tool = tool;
        return e;
    }
    QTemporaryDir dir_;
    QString root_;
};

TEST_F(SVNRunner, ArgumentVectorsCredentialsAndInput) {
    qputenv("SVN_EDITOR", "vi");
    const QStringList update = {"update", "--accept", "postpone"};
    const QStringList credentials = {"--username", "u", "--no-auth-cache"};
    struct Case {
        const char* name;
        std::optional<QString> username, password;
        bool authenticated;
        QStringList words, targets, argv;
        QString stdinHex;
    };
    const std::vector<Case> cases = {
        {"all three",
         "u",
         "pw",
         true,
         update,
         {".@"},
         update + QStringList{"--non-interactive"} + credentials + QStringList{"--password-from-stdin", "--", ".@"},
         "70770a"},
        {"not authenticated",
         "u",
         "pw",
         false,
         update,
         {".@"},
         update + QStringList{"--non-interactive", "--", ".@"},
         ""},
        {"no password",
         "u",
         std::nullopt,
         true,
         update,
         {".@"},
         update + QStringList{"--non-interactive"} + credentials + QStringList{"--", ".@"},
         ""},
        {"no user name",
         std::nullopt,
         "pw",
         true,
         update,
         {".@"},
         update + QStringList{"--non-interactive", "--", ".@"},
         ""},
        {"no targets",
         std::nullopt,
         std::nullopt,
         false,
         {"status", "--xml"},
         {},
         {"status", "--xml", "--non-interactive"},
         ""},
        // The name goes as stored, spaces and quotes kept; a target that looks like an option stays a target.
        {"odd words",
         " o'd \"u\" ",
         "p w\u00e9",
         true,
         {"commit", "-m", "a\nb"},
         {"-x@", "d ir/f@"},
         QStringList{"commit", "-m", "a\nb", "--non-interactive", "--username", " o'd \"u\" ", "--no-auth-cache",
                     "--password-from-stdin", "--", "-x@", "d ir/f@"},
         "702077c3a90a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SVNEngine e = engine(kEcho);
        e.username = c.username;
        e.password = c.password;
        const SVNEngine::Output out = e.run(c.words, c.targets, c.authenticated);
        ASSERT_EQ(out.status, 0) << out.stderr.toStdString();
        QStringList argv;
        QMap<QString, QString> seen;
        QString current;
        // Arguments may hold line feeds: a line without a known prefix continues the last one.
        for (const QString& line : out.text().split(u'\n')) {
            const qsizetype colon = line.indexOf(u':');
            const QString key = colon > 0 ? line.left(colon) : QString();
            if (key == "arg")
                argv << line.mid(4);
            else if (key == "LC_ALL" || key == "LANG" || key == "editor" || key == "pwd" || key == "stdin")
                seen[key] = line.mid(colon + 1);
            else if (!argv.isEmpty() && seen.isEmpty())
                argv.back() += "\n" + line;
        }
        EXPECT_EQ(argv, c.argv);
        EXPECT_EQ(seen["LC_ALL"], "C.UTF-8");
        EXPECT_EQ(seen["LANG"], "C.UTF-8");
        EXPECT_EQ(seen["editor"], "unset");
        EXPECT_EQ(seen["pwd"], root_);
        EXPECT_EQ(seen["stdin"], c.stdinHex);
    }
    qunsetenv("SVN_EDITOR");
}

// execve would cut the word at the NUL and svn would get a shortened message or password.
TEST_F(SVNRunner, ArgumentWithNulDoesNotStart) {
    const QString marker = dir_.filePath("started");
    SVNEngine e = engine("touch '" + marker.toUtf8() + "'\n");
    const QString nul = QString::fromUtf16(u"p\u0000w", 3);
    struct Case {
        const char* name;
        std::optional<QString> username, password;
        QStringList words, targets;
    };
    const std::vector<Case> cases = {
        {"password", "u", nul, {"update"}, {".@"}},
        {"word", std::nullopt, std::nullopt, {"commit", "-m", nul}, {}},
        {"target", std::nullopt, std::nullopt, {"add"}, {nul}},
        {"user name", nul, std::nullopt, {"update"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e.username = c.username;
        e.password = c.password;
        const SVNEngine::Output out = e.run(c.words, c.targets, true);
        EXPECT_EQ(out.status, -1);
        EXPECT_TRUE(out.stdout.isEmpty());
        EXPECT_EQ(out.stderr, "svn: an argument contains a NUL character");
        EXPECT_FALSE(QFile::exists(marker));
    }
}

TEST_F(SVNRunner, ToolSearchTakesTheFirstExecutableFile) {
    QStringList places;
    for (const char* name : {"one", "two", "three", "four"}) places << dir_.filePath(name);
    SVNEngineTesting::setToolCandidates(places);
    EXPECT_EQ(SVNEngine::findTool(), std::nullopt);
    ASSERT_TRUE(writeTool(places[3], "exit 0\n"));
    ASSERT_TRUE(writeTool(places[2], "exit 0\n"));
    EXPECT_EQ(SVNEngine::findTool(), places[2]);
    // Searched again on every call: a file that is not executable is passed over, and a folder too.
    ASSERT_TRUE(writeTool(places[0], "exit 0\n", false));
    ASSERT_TRUE(QDir().mkpath(places[1]));
    EXPECT_EQ(SVNEngine::findTool(), places[2]);
    ASSERT_TRUE(QFile::remove(places[2]));
    EXPECT_EQ(SVNEngine::findTool(), places[3]);
}

TEST_F(SVNRunner, VanishedToolOrFolderIsAFailedRun) {
    SVNEngine e = engine("exit 0\n");
    ASSERT_TRUE(QFile::remove(e.tool));
    SVNEngine::Output out = e.run({"status"});
    EXPECT_EQ(out.status, -1);
    EXPECT_TRUE(out.stdout.isEmpty());
    EXPECT_TRUE(out.stderr.startsWith("svn: Couldn't run " + e.tool + ": ")) << out.stderr.toStdString();

    e = engine("exit 0\n");
    e.root = dir_.filePath("gone");
    out = e.run({"status"});
    EXPECT_EQ(out.status, -1);
    EXPECT_TRUE(out.stderr.startsWith("svn: Couldn't run " + e.tool)) << out.stderr.toStdString();
}

TEST_F(SVNRunner, OutputsAndStatus) {
    // 1 MiB on each pipe, in turns of 64 KiB, more than either pipe holds.
    SVNEngine e = engine("i=0\nwhile [ $i -lt 16 ]; do\n"
                         "  head -c 65536 /dev/zero | tr '\\000' o\n"
                         "  head -c 65536 /dev/zero | tr '\\000' e >&2\n"
                         "  i=$((i+1))\ndone\nexit 3\n");
    SVNEngine::Output out = e.run({"diff"});
    EXPECT_EQ(out.status, 3);
    EXPECT_EQ(out.stdout, QByteArray(1 << 20, 'o'));
    EXPECT_EQ(out.stderr, QString(1 << 20, u'e'));

    // Invalid UTF-8: replaced on standard error, passed on unchanged on standard output.
    e = engine("printf 'bad \\377\\376 end' >&2\nprintf '\\377\\000x\\300'\n");
    out = e.run({"cat"});
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.stdout, QByteArray("\xff\x00x\xc0", 4));
    EXPECT_TRUE(out.stderr.startsWith("bad ")) << out.stderr.toStdString();
    EXPECT_TRUE(out.stderr.endsWith(" end"));
    EXPECT_TRUE(out.stderr.contains(QChar(0xFFFD)));
    EXPECT_TRUE(out.text().contains(QChar(0xFFFD)));

    // Standard output closed early while standard error still comes.
    e = engine("printf early\nexec 1>&-\nsleep 0.2\necho late >&2\nexit 4\n");
    out = e.run({"log"});
    EXPECT_EQ(out.status, 4);
    EXPECT_EQ(out.stdout, "early");
    EXPECT_EQ(out.stderr, "late\n");

    // A tool that exits without reading its input: a password larger than a pipe holds cannot be
    // written whole, and the run still returns the tool's status.
    e = engine("exit 5\n");
    e.username = "u";
    e.password = QString(512 * 1024, u'p');
    out = e.run({"update"}, {}, true);
    EXPECT_EQ(out.status, 5);
}

TEST_F(SVNRunner, RunawayOutputIsStopped) {
    struct Case {
        const char* name;
        QByteArray body;
        QString message;
    };
    const std::vector<Case> cases = {
        {"standard output", "exec yes 0123456789abcdef\n", "svn: its output passed 64 MiB; Orvel stopped it."},
        {"standard error", "exec yes 0123456789abcdef >&2\n", "svn: its output passed 1 MiB; Orvel stopped it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SVNEngine e = engine(c.body);
        const SVNEngine::Output out = e.run({"diff"});
        EXPECT_EQ(out.status, -1);
        EXPECT_TRUE(out.stdout.isEmpty());
        EXPECT_EQ(out.stderr, c.message);
    }
    // The bytes held while reading stay near the cap (the peak covers the whole test process).
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 320L * 1024) << "peak resident set in KiB";
}

}  // namespace svn_runner_test

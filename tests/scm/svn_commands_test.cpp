// The svn commands of the working-copy tab: their words through a recording fake tool, their
// results read from scripted output, and their diffs on real file:// working copies.
#include "SVNTestTools.h"
#include "scm/SVNEngine.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace svn_commands_test {

using svn_test_tools::runTool;
using svn_test_tools::writeTool;

// Records its arguments NUL-separated in ./args (and each run's in ./run.<n>), then prints
// ./out.<first word> or else ./out, and ./err, and exits with ./status.
class SVNScripted : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The resolved path is used throughout, so a temporary folder reached through a link does
        // not make paths differ between the test and the tool.
        base_ = QDir(dir_.path()).canonicalPath();
        ASSERT_TRUE(QDir().mkpath(base_ + "/wc"));
        // The cd puts the record files next to the tool and not in the folder svn is started from.
        // The loop takes the first free number, so two runs leave run.1 and run.2 while args holds
        // the latest. Output chosen by first word lets one engine call that runs svn twice get two
        // different answers.
        const QByteArray body =
            "cd '" + base_.toUtf8() +
            "'\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > args\n"
            "n=1; while [ -e run.$n ]; do n=$((n+1)); done; cp args run.$n\n"
            "if [ -f \"out.$1\" ]; then cat \"out.$1\"; elif [ -f out ]; then cat out; fi\n[ -f err "
            "] && cat err >&2\nexit $(cat status 2>/dev/null || echo 0)\n";
        ASSERT_TRUE(writeTool(base_ + "/svn", body));
        engine_.root = base_ + "/wc";
        engine_.tool = base_ + "/svn";
    }
    // Sets the answer for all following runs and forgets earlier ones. With args gone, a tool that
    // never started shows as nullopt, and with run.* gone the numbering restarts at 1. It also
    // deletes every out.<word> file, so a per-command answer has to be put after this call.
    void script(const QByteArray& out, int status = 0, const QByteArray& err = {}) {
        put("out", out);
        put("err", err);
        put("status", QByteArray::number(status));
        QFile::remove(base_ + "/args");
        for (const QString& run : QDir(base_).entryList({"run.*", "out.*"})) QFile::remove(base_ + "/" + run);
    }
    void put(const QString& name, const QByteArray& bytes) {
        QFile f(base_ + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // The arguments of the last run, or of the n-th since the script (from 1); none when the
    // tool did not run.
    std::optional<QStringList> args(int n = 0) {
        QFile f(base_ + (n ? "/run." + QString::number(n) : QStringLiteral("/args")));
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        QStringList list;
        for (const QByteArray& a : f.readAll().split('\0')) list << QString::fromUtf8(a);
        // Each argument ends with a NUL, so "a", NUL, "b", NUL splits into three pieces, the last
        // one empty and not an argument.
        list.removeLast();
        return list;
    }
    QTemporaryDir dir_;
    QString base_;
    SVNEngine engine_;
};

// Compares whole argument lists, so order counts as well as content. File names come after "--",
// which keeps a leading dash from being read as an option, and end in "@", which keeps an "@"
// inside the name from being read as a peg revision.
TEST_F(SVNScripted, WordsAndTargets) {
    engine_.username = "u";
    engine_.password = "secret";
    // The password itself is in none of the expected lists. Only the option that has svn read it
    // from standard input appears.
    const QStringList creds = {"--non-interactive",     "--username", "u", "--no-auth-cache",
                               "--password-from-stdin", "--"};
    const QStringList plain = {"--non-interactive", "--"};

    script("<?xml version=\"1.0\"?><log></log>");
    ASSERT_TRUE(engine_.log(100).ok());
    // The range HEAD:0 lists the newest revisions first, so the limit of 100 keeps the latest
    // ones.
    EXPECT_EQ(args(),
              (QStringList({"log", "-v", "--xml", "--limit", "100", "-r", "HEAD:0"}) + creds + QStringList{".@"}));

    struct DiffCase {
        qint64 revision;
        QChar action;
        QString target;
    };
    // A path deleted in revision 57 no longer exists there, so its target is pegged at 56, while a
    // changed one stays at 57. The peg stops at 0: a deletion in revision 1 or 0 gives @0.
    const std::vector<DiffCase> diffCases = {{57, u'D', "^/trunk/a.c@56"},
                                             {57, u'M', "^/trunk/a.c@57"},
                                             {0, u'D', "^/trunk/a.c@0"},
                                             {1, u'D', "^/trunk/a.c@0"}};
    for (const DiffCase& c : diffCases) {
        script("");
        SVNChangedPath path;
        path.action = c.action;
        path.path = "/trunk/a.c";
        ASSERT_TRUE(engine_.diff(c.revision, path).ok());
        const QStringList want =
            QStringList({"diff", "--internal-diff", "-c", QString::number(c.revision)}) + creds + QStringList{c.target};
        EXPECT_EQ(args(), (want));
    }

    // A commit asks first which repositories the files belong to.
    script("Committed revision 5.\n");
    const QByteArray oneServer = "<?xml version=\"1.0\"?><info><entry path=\".\"><repository><root>svn://h/r</root>"
                                 "</repository></entry><entry path=\"a@b.txt\"><repository><root>svn://h:3690/r</root>"
                                 "</repository></entry></info>";
    put("out.info", oneServer);
    ASSERT_TRUE(engine_.commit("m\nline 2", {"a@b.txt", "dir"}).ok());
    // Run 1 is the question, asked of the working copy itself and of each file, and it carries no
    // user or password option. The last run is the commit.
    EXPECT_EQ(args(1), (QStringList({"info", "--xml", "--non-interactive", "--", ".@", "a@b.txt@", "dir@"})));
    // Depth empty commits just the named targets and not what lies below "dir". The message
    // travels as one argument, line feed included.
    EXPECT_EQ(args(), (QStringList({"commit", "--depth", "empty", "--force-log", "-m", "m\nline 2"}) + creds +
                       QStringList{"a@b.txt@", "dir@"}));

    // An update reaches the repository with the password but without externals, and keeps the
    // sign-in in a private settings folder for a second run, of the externals, without it.
    script("At revision 1.\n");
    ASSERT_TRUE(engine_.update().ok());
    const std::optional<QStringList> own = args(1);
    const std::optional<QStringList> externals = args(2);
    ASSERT_TRUE(own && externals);
    EXPECT_FALSE(args(3));
    // Takes the word after --config-dir. Were the option missing, indexOf would give -1 and this
    // would pick word 0, "update", which fails the folder check below.
    const QString folder = own->value(own->indexOf("--config-dir") + 1);
    EXPECT_TRUE(folder.contains("/orvel/svn/run-") || folder.contains("/Orvel/svn/run-")) << folder.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the private folder goes with the update";
    EXPECT_EQ(*own, (QStringList({"update",
                                  "--accept",
                                  "postpone",
                                  "--ignore-externals",
                                  "--non-interactive",
                                  "--config-dir",
                                  folder,
                                  "--config-option",
                                  "servers:global:store-auth-creds=yes",
                                  "--config-option",
                                  "servers:global:store-passwords=yes",
                                  "--config-option",
                                  "servers:global:store-plaintext-passwords=yes",
                                  "--config-option",
                                  "config:auth:password-stores=",
                                  "--username",
                                  "u",
                                  "--password-from-stdin",
                                  "--",
                                  ".@"})));
    // The same folder as in the first run is what links the two: this run names no user and no
    // password, and externals are no longer ignored.
    EXPECT_EQ(*externals, (QStringList({"update", "--accept", "postpone", "--non-interactive", "--no-auth-cache",
                                        "--config-dir", folder, "--", ".@"})));

    struct RevertCase {
        const char* item;
        const char* depth;
    };
    // An added, deleted or replaced folder has to be undone with everything below it. For a
    // modified or conflicted entry depth empty limits the revert to the entry itself, so changes
    // to its children stay.
    const std::vector<RevertCase> revertCases = {{"added", "infinity"},
                                                 {"deleted", "infinity"},
                                                 {"replaced", "infinity"},
                                                 {"modified", "empty"},
                                                 {"conflicted", "empty"}};
    for (const RevertCase& c : revertCases) {
        script("");
        SVNStatusEntry entry;
        // Starts like an option and holds a space, yet must arrive as a single file name.
        entry.path = "-f older";
        entry.item = c.item;
        ASSERT_TRUE(engine_.revert(entry).ok());
        EXPECT_EQ(args(), (QStringList({"revert", "--depth", c.depth}) + plain + QStringList{"-f older@"})) << c.item;
    }

    script("");
    // The caller's words come first, then the engine's options, then the targets with their "@"
    // added.
    ASSERT_TRUE(engine_.perform({"resolve", "--accept", "working"}, {"x", "y z"}).ok());
    EXPECT_EQ(args(), (QStringList({"resolve", "--accept", "working"}) + plain + QStringList{"x@", "y z@"}));

    script("<?xml version=\"1.0\"?><status><target path=\".\"></target></status>");
    ASSERT_TRUE(engine_.status().ok());
    // Status takes no target and no "--", so it covers the folder svn is started in.
    EXPECT_EQ(args(), (QStringList({"status", "--xml", "--non-interactive"})));

    script("");
    SVNStatusEntry modified;
    modified.path = "a b";
    modified.item = "modified";
    ASSERT_TRUE(engine_.diff(modified).ok());
    // A present file is diffed through --old, with the name joined to the option and so not open
    // to misreading as an option of its own.
    EXPECT_EQ(args(), (QStringList({"diff", "--internal-diff", "--old=a b@", "--non-interactive"})));
    SVNStatusEntry missing = modified;
    // With the file gone there is nothing on disk to compare, so its text is fetched from BASE,
    // the copy svn keeps locally, and needs no server.
    missing.item = "missing";
    ASSERT_TRUE(engine_.diff(missing).ok());
    EXPECT_EQ(args(), (QStringList({"cat", "-r", "BASE"}) + plain + QStringList{"a b@"}));
}

TEST_F(SVNScripted, ResultsReadFromOutput) {
    script("Sending a\nTransmitting file data .done\nCommitting transaction...\nCommitted revision 42.\n");
    auto committed = engine_.commit("m", {"a"});
    ASSERT_TRUE(committed.ok());
    EXPECT_EQ(committed.value(), 42);
    // Two markers: the last one counts, and reading stops at the first character that is not a
    // digit, so "42x" gives 42.
    script("Committed revision 41.\nCommitted revision 42x\n");
    EXPECT_EQ(engine_.commit("m", {"a"}).value(), 42) << "the last marker, digits only";
    // A commit that prints no revision still succeeds, just without a number. The same holds below
    // for a marker with no digits after it.
    script("");
    committed = engine_.commit("m", {"a"});
    ASSERT_TRUE(committed.ok());
    EXPECT_EQ(committed.value(), std::nullopt);
    script("Committed revision .\n");
    EXPECT_EQ(engine_.commit("m", {"a"}).value(), std::nullopt);

    script("\nUpdating '.':\nAt revision 17.\n\n");
    auto updated = engine_.update();
    ASSERT_TRUE(updated.ok());
    // Empty lines around the output are trimmed and the line feed between its two lines stays.
    EXPECT_EQ(updated.value(), (SVNUpdateResult{"Updating '.':\nAt revision 17.", 17, false}));
    // The conflict flag comes from the "Summary of conflicts" line, since svn exits with 0 here.
    script("Updating '.':\nC    a.txt\nUpdated to revision 18.\nSummary of conflicts:\n  Text conflicts: 1\n");
    updated = engine_.update();
    ASSERT_TRUE(updated.ok());
    EXPECT_EQ(updated.value().revision, 18);
    EXPECT_TRUE(updated.value().hasConflicts);
    // "At revision 3." stands later in the text but gives way to "Updated to revision 18.", and
    // the lower-case summary does not set the flag.
    script("Updated to revision 18.\nsummary of conflicts\nAt revision 3.\n");
    EXPECT_EQ(engine_.update().value().revision, 18) << "Updated to revision comes first";
    EXPECT_FALSE(engine_.update().value().hasConflicts) << "exact case";

    // The scripted answer would yield revision 9 if svn ran. The empty list is refused before any
    // run, so args stays absent.
    script("Committed revision 9.\n");
    const auto nothing = engine_.commit("m", {});
    ASSERT_FALSE(nothing.ok());
    EXPECT_EQ(nothing.error(), SVNError::plain("Nothing is selected to commit."));
    EXPECT_EQ(args(), std::nullopt) << "svn ran";

    // The XML breaks off before its closing tags while the tool exits with 0. One answer serves
    // info, status and log, and each has to report unreadable output in its own name.
    script("<?xml version=\"1.0\"?><info><entry kind=\"dir\" path=\".\" revision=\"1\"><url>file:///r</url>");
    auto info = engine_.info();
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error(), SVNError::plain("svn info returned something Orvel could not read."));
    auto status = engine_.status();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), SVNError::plain("svn status returned something Orvel could not read."));
    auto log = engine_.log(5);
    ASSERT_FALSE(log.ok());
    EXPECT_EQ(log.error(), SVNError::plain("svn log returned something Orvel could not read."));

    // A failed run is svn's error, whatever it printed on standard output.
    script("<?xml version=\"1.0\"?><info></info>", 1, "svn: E155007: '/w' is not a working copy\n");
    info = engine_.info();
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().code, "E155007");
    EXPECT_FALSE(engine_.update().ok());
    EXPECT_FALSE(engine_.perform({"add"}, {"a"}).ok());
    SVNStatusEntry missing;
    missing.path = "a";
    missing.item = "missing";
    // This is the one call here that hides the failure: the cat ends with status 1 like the
    // others, but the result is an empty diff and not an error.
    const auto shown = engine_.diff(missing);
    ASSERT_TRUE(shown.ok()) << "a failed cat is an empty diff";
    EXPECT_EQ(shown.value(), "");
}

TEST(SVNTextHelpers, CleanDiffAndHeaders) {
    struct Case {
        const char* name;
        QString in, out;
    };
    // In the first case the Index line and the long rule go, the part after the last tab is cut
    // off, and the paths gain a/ and b/. A side marked (nonexistent) becomes /dev/null. A
    // property's name line is dropped and its name moves to the end of the following hunk line,
    // where it is repeated until another name comes, even past a new Index line. Lines that only
    // resemble these forms pass unchanged.
    const std::vector<Case> cases = {
        {"modified file",
         "Index: a b.txt\n===================================================================\n--- a b.txt\t(revision "
         "3)\n+++ a b.txt\t(working copy)\n@@ -1 +1 @@\n-x\n+y\n",
         "--- a/a b.txt\n+++ b/a b.txt\n@@ -1 +1 @@\n-x\n+y"},
        {"added file", "--- n.txt\t(nonexistent)\n+++ n.txt\t(working copy)\n", "--- /dev/null\n+++ b/n.txt"},
        {"the last tab splits", "+++ a\tb\t(nonexistent)", "+++ /dev/null"},
        {"no tab", "--- plain", "--- a/plain"},
        {"property block",
         "Property changes on: f\n___________________________________________________________________\nAdded: "
         "svn:eol-style\n## -0,0 +1 ##\n+native\n\\ No newline at end of property\n",
         "@@ -0,0 +1 @@ property svn:eol-style\n+native\n\\ No newline at end of property"},
        {"a hunk without a name line carries the last name",
         "Modified: p1\n## -1 +1 ##\n-a\n+b\nIndex: g\n## -1 +1 ##\n",
         "@@ -1 +1 @@ property p1\n-a\n+b\n@@ -1 +1 @@ property p1"},
        {"no name seen", "## -1 +1 ##", "@@ -1 +1 @@ property"},
        {"short hunk line kept", "## ##", "## ##"},
        {"name with a space passes", "Modified: a b", "Modified: a b"},
        {"empty name passes", "Deleted:  \t", "Deleted:  \t"},
        {"binary", "Cannot display: file marked as a binary type.\nsvn:mime-type = application/octet-stream\n",
         "Binary file: file marked as a binary type.\nBinary file mime type: application/octet-stream"},
        {"short rule kept", "=========", "========="},
        {"trailing empty lines go, inner ones stay", "a\n\nb\n\n\n", "a\n\nb"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SVNEngine::cleanDiff(c.in), c.out) << c.name;

    EXPECT_EQ(SVNEngine::lines(""), QStringList());
    // A line feed ends a line and does not begin another, so a lone one is a single empty line,
    // while empty text has none.
    EXPECT_EQ(SVNEngine::lines("\n"), QStringList({""}));
    EXPECT_EQ(SVNEngine::lines("a\n\nb"), QStringList({"a", "", "b"}));
    // An absent side, nullopt, becomes /dev/null. An empty text is a file without lines, so no
    // hunk follows the two header lines.
    EXPECT_EQ(SVNEngine::wholeFileDiff("p", std::nullopt, ""), "--- /dev/null\n+++ b/p");
    EXPECT_EQ(SVNEngine::wholeFileDiff("p", "x\ny", std::nullopt), "--- a/p\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-x\n-y");
    // A number too large for the revision type gives no revision at all, not a clipped one.
    EXPECT_EQ(SVNEngine::revisionNumber("At revision ", "At revision 99999999999999999999999."), std::nullopt);
    // The last "r" has no digits behind it, and the search does not fall back to r2 or r1.
    EXPECT_EQ(SVNEngine::revisionNumber("r", "r1 r2 r"), std::nullopt);
}

// A real repository and file:// working copy, changed in every way the tab shows.
class SVNWorkingCopy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        base_ = QDir(dir_.path()).canonicalPath();
        const auto tool = SVNEngine::findTool();
        ASSERT_TRUE(tool) << "svn is not installed";
        ASSERT_EQ(runTool("svnadmin", {"create", base_ + "/repo"}), 0);
        url_ = QUrl::fromLocalFile(base_ + "/repo").toString();
        engine_.tool = *tool;
        // The working copy does not exist before the checkout, so the engine starts in base_ and
        // moves into wc afterwards.
        engine_.root = base_;
        // Making trunk directly in the repository is revision 1, and the revision checks in the
        // tests below count from there.
        svn({"mkdir", "-m", "Trunk"}, {url_ + "/trunk"});
        svn({"checkout"}, {url_ + "/trunk", base_ + "/wc"});
        engine_.root = base_ + "/wc";
    }
    // Targets go to run() as given, so callers write the trailing "@" themselves where perform()
    // adds it. A failed ASSERT leaves only this helper and the test carries on.
    void svn(const QStringList& words, const QStringList& targets = {}) {
        const auto out = engine_.run(words, targets);
        ASSERT_EQ(out.status, 0) << words.join(' ').toStdString() << ": " << out.stderr.toStdString();
    }
    void write(const QString& name, const QByteArray& bytes) {
        QFile f(engine_.root + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
        f.write(bytes);
    }
    // Asks svn for a new listing on every call, so the entry shows the state right after the
    // preceding change. A path that is not listed fails the test and yields an empty entry.
    SVNStatusEntry entry(const QString& path) {
        const auto status = engine_.status();
        EXPECT_TRUE(status.ok());
        if (status.ok())
            for (const SVNStatusEntry& e : status.value())
                if (e.path == path) return e;
        ADD_FAILURE() << "no status entry for " << path.toStdString();
        return {};
    }
    QString diffOf(const SVNStatusEntry& e) {
        const auto d = engine_.diff(e);
        EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error().message.toStdString());
        // An empty string is a valid diff, so a failure returns a text that cannot be mistaken for
        // one.
        return d.ok() ? d.value() : QStringLiteral("<failed>");
    }
    // Built by hand and not taken from the status, so a test can also offer paths svn would never
    // list, such as a missing file or one outside the copy.
    static SVNStatusEntry unversioned(const QString& path) {
        SVNStatusEntry e;
        e.path = path;
        e.item = "unversioned";
        return e;
    }
    QTemporaryDir dir_;
    QString base_, url_;
    SVNEngine engine_;
};

TEST_F(SVNWorkingCopy, DiffsOfEveryKindOfEntry) {
    write("mod.txt", "one\ntwo\n");
    write("prop.txt", "p\n");
    // The length is given because the bytes contain a NUL, where a plain string literal would end.
    write("bin.dat", QByteArray("\x01\x02\x00\x03", 4));
    write("gone.txt", "the line\n");
    ASSERT_TRUE(engine_.perform({"add"}, {"mod.txt", "prop.txt", "bin.dat", "gone.txt"}).ok());
    // The type marks the file as binary for svn, which then prints a notice in place of changed
    // lines. It is committed with the file, so only the content differs later.
    svn({"propset", "svn:mime-type", "application/octet-stream"}, {"bin.dat@"});
    ASSERT_TRUE(engine_.commit("first", {"mod.txt", "prop.txt", "bin.dat", "gone.txt"}).ok());

    write("mod.txt", "one\nTWO\n");
    svn({"propset", "svn:eol-style", "native"}, {"prop.txt@"});
    write("bin.dat", QByteArray("\x01\x02\x00\x04", 4));
    write("new.txt", "fresh\n");
    ASSERT_TRUE(engine_.perform({"add"}, {"new.txt"}).ok());
    // Deleted behind svn's back, without svn delete, which is what makes the entry "missing" and
    // not "deleted".
    ASSERT_TRUE(QFile::remove(engine_.root + "/gone.txt"));

    const QString mod = diffOf(entry("mod.txt"));
    EXPECT_TRUE(mod.startsWith("--- a/mod.txt\n+++ b/mod.txt\n@@")) << mod.toStdString();
    EXPECT_FALSE(mod.contains("Index:"));
    for (const QString& line : mod.split('\n')) EXPECT_FALSE(line.startsWith('=')) << mod.toStdString();
    EXPECT_TRUE(mod.contains("\n-two\n+TWO")) << mod.toStdString();

    const QString prop = diffOf(entry("prop.txt"));
    // The hunk line must already be in its cleaned form, with the property name moved behind the
    // second @@.
    EXPECT_TRUE(prop.contains(QRegularExpression("@@ [^\n]* @@ property svn:eol-style\n\\+native")))
        << prop.toStdString();

    const QString bin = diffOf(entry("bin.dat"));
    EXPECT_TRUE(bin.contains(QRegularExpression("(^|\n)Binary file: [^\n]+"))) << bin.toStdString();
    EXPECT_TRUE(bin.contains("\nBinary file mime type: application/octet-stream")) << bin.toStdString();

    const SVNStatusEntry added = entry("new.txt");
    EXPECT_EQ(added.item, "added");
    const QString add = diffOf(added);
    EXPECT_TRUE(add.contains("+++ b/new.txt")) << add.toStdString();
    EXPECT_TRUE(add.contains("--- /dev/null")) << add.toStdString();

    const SVNStatusEntry missing = entry("gone.txt");
    EXPECT_EQ(missing.item, "missing");
    // The BASE text comes back as removed lines. Its final line feed adds no empty line, and a
    // count of one is left out, hence -1 and not -1,1.
    EXPECT_EQ(diffOf(missing), "--- a/gone.txt\n+++ /dev/null\n@@ -1 +0,0 @@\n-the line");
}

TEST_F(SVNWorkingCopy, UnversionedFilesShownOnlyWhenSafe) {
    write("u.txt", "a\nb\nc\n");
    write("empty.txt", "");
    // These bytes hold a NUL and are not UTF-8, and the lone 0xe9 in the next file is not UTF-8
    // either. Neither can be shown as text.
    write("img.png", QByteArray("\x89PNG\x00\x01", 6));
    write("latin1.txt", "caf\xe9\n");
    ASSERT_TRUE(QDir().mkpath(engine_.root + "/folder"));
    // Has to be larger than kWholeFileCap. The next file is exactly that size, one line feed after
    // kWholeFileCap - 1 letters, and is still shown, so the limit itself is allowed.
    write("big.txt", QByteArray(2 * 1024 * 1024, 'x'));
    write("cap.txt", QByteArray(SVNEngine::kWholeFileCap - 1, 'y') + "\n");
    write("inside.txt", "in\n");

    // Lies beside the working copy, not in it. One link reaches it by absolute path and one by
    // climbing out of a subfolder, while "near" stays inside.
    const QString secret = base_ + "/id_ed25519";
    QFile key(secret);
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write("PRIVATE KEY\n");
    key.close();
    ASSERT_EQ(symlink(secret.toUtf8().constData(), (engine_.root + "/key").toUtf8().constData()), 0);
    ASSERT_EQ(symlink("inside.txt", (engine_.root + "/near").toUtf8().constData()), 0);
    ASSERT_EQ(symlink("../id_ed25519", (engine_.root + "/folder/up").toUtf8().constData()), 0);
    // Opening a pipe for reading normally waits for a writer. None ever comes here, so a plain
    // open would hang the test.
    ASSERT_EQ(mkfifo((engine_.root + "/pipe").toUtf8().constData(), 0600), 0);

    // svn lists the unversioned ones itself.
    EXPECT_EQ(entry("u.txt").item, "unversioned");
    EXPECT_EQ(diffOf(unversioned("u.txt")), "--- /dev/null\n+++ b/u.txt\n@@ -0,0 +1,3 @@\n+a\n+b\n+c");
    EXPECT_EQ(diffOf(unversioned("empty.txt")), "--- /dev/null\n+++ b/empty.txt");
    // The diff bears the link's own name and shows the content of the file it points to.
    EXPECT_EQ(diffOf(unversioned("near")), "--- /dev/null\n+++ b/near\n@@ -0,0 +1 @@\n+in")
        << "a link inside the copy is followed";
    EXPECT_TRUE(diffOf(unversioned("cap.txt")).startsWith("--- /dev/null\n+++ b/cap.txt\n@@ -0,0 +1 @@\n+yyy"));
    // Lists this process's open descriptors on Linux. The one used for the listing itself is in
    // both counts and cancels out.
    const auto openFds = [] { return QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size(); };
    const qsizetype before = openFds();
    const QStringList hidden = {"img.png",   "latin1.txt", "folder",  "big.txt",      "key",
                                "folder/up", "pipe",       "nothing", "../id_ed25519"};
    // Each of the nine paths must give a successful but empty diff. Three rounds make 27 calls, so
    // a descriptor lost on any of these refusals shows up in the count.
    for (int round = 0; round < 3; ++round)
        for (const QString& path : hidden) EXPECT_EQ(diffOf(unversioned(path)), "") << path.toStdString();
    EXPECT_EQ(openFds(), before) << "a descriptor stayed open";
}

// Names that a shell or svn's option reader could take for something else reach svn as names.
TEST_F(SVNWorkingCopy, HostileNamesAgainstTheCommandLine) {
    const QStringList names = {"-r 1", "--force", "a b.txt", "it's \"q\".txt", "a@b.txt", "@lead", "\u00e9t\u00e9"};
    for (const QString& n : names) write(n, ("first " + n + "\n").toUtf8());
    ASSERT_TRUE(engine_.perform({"add"}, names).ok());
    const auto committed = engine_.commit("names", names);
    ASSERT_TRUE(committed.ok()) << committed.error().message.toStdString();
    ASSERT_TRUE(committed.value());

    // svn's own listing of the repository after the commit.
    QByteArray listed;
    ASSERT_EQ(runTool(engine_.tool, {"list", "--", url_ + "/trunk@"}, {}, &listed), 0);
    QStringList fromSvn = QString::fromUtf8(listed).split('\n', Qt::SkipEmptyParts);
    QStringList wanted = names;
    // Both lists are sorted because svn's listing order differs from the order the names were
    // written in.
    fromSvn.sort();
    wanted.sort();
    EXPECT_EQ(fromSvn, wanted);

    QByteArray head;
    ASSERT_EQ(runTool(engine_.tool, {"info", "--show-item", "revision", "--", url_ + "@"}, {}, &head), 0);
    // The commit's number, read from svn's message, is compared with the newest revision the
    // repository itself reports.
    EXPECT_EQ(*committed.value(), head.trimmed().toLongLong());

    for (const QString& n : names) {
        write(n, ("second " + n + "\n").toUtf8());
        const QString d = diffOf(entry(n));
        EXPECT_TRUE(d.startsWith("--- a/" + n + "\n+++ b/" + n + "\n")) << d.toStdString();
        // The diff ends without a line feed, since trailing empty lines are trimmed, so the added
        // line is the very end of the text.
        EXPECT_TRUE(d.endsWith("\n-first " + n + "\n+second " + n)) << d.toStdString();
        // The entry is fetched again as "modified", and the revert must bring back the committed
        // bytes. The copy is then unchanged before the next name.
        ASSERT_TRUE(engine_.revert(entry(n)).ok());
        QFile f(engine_.root + "/" + n);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), ("first " + n + "\n").toUtf8());
    }

    // History diffs through ^/ targets, a deleted path at the revision before.
    ASSERT_TRUE(engine_.perform({"delete"}, {"a@b.txt"}).ok());
    const auto deleted = engine_.commit("delete", {"a@b.txt"});
    ASSERT_TRUE(deleted.ok() && deleted.value());
    // The path no longer exists in the revision that deleted it, so this diff works only because
    // the engine pegs the target one revision earlier.
    SVNChangedPath gone;
    gone.action = u'D';
    gone.path = "/trunk/a@b.txt";
    const auto d = engine_.diff(*deleted.value(), gone);
    ASSERT_TRUE(d.ok()) << d.error().message.toStdString();
    // Either form counts as showing the deletion: the /dev/null header or the removed line.
    EXPECT_TRUE(d.value().contains("+++ /dev/null") || d.value().contains("-first a@b.txt")) << d.value().toStdString();
}

TEST_F(SVNWorkingCopy, RevertAndUpdate) {
    ASSERT_TRUE(QDir().mkpath(engine_.root + "/dir/sub"));
    write("dir/sub/f.txt", "f\n");
    // Adding the folder takes in everything below it, as the next check on the nested file shows.
    ASSERT_TRUE(engine_.perform({"add"}, {"dir"}).ok());
    ASSERT_EQ(entry("dir/sub/f.txt").item, "added");
    ASSERT_TRUE(engine_.revert(entry("dir")).ok());
    // After an infinite-depth revert nothing under dir is versioned, so svn lists just the folder
    // and not its content.
    EXPECT_EQ(entry("dir").item, "unversioned") << "the whole added folder went back";

    const auto updated = engine_.update();
    ASSERT_TRUE(updated.ok()) << updated.error().message.toStdString();
    // Only SetUp's mkdir has been committed, so the newest revision is still 1.
    EXPECT_EQ(updated.value().revision, 1);
    EXPECT_FALSE(updated.value().hasConflicts);
    EXPECT_FALSE(updated.value().output.endsWith('\n'));
}

// Two working copies change the same line: the update keeps the conflict for later, says so, and
// resolving with the working text lets the commit through.
TEST_F(SVNWorkingCopy, UpdateWithAConflict) {
    write("c.txt", "base\n");
    ASSERT_TRUE(engine_.perform({"add"}, {"c.txt"}).ok());
    ASSERT_TRUE(engine_.commit("base", {"c.txt"}).ok());
    // Copies the tool and settings and changes the root alone. The checkout below still runs from
    // engine_, because the new root does not exist until it is done.
    SVNEngine other = engine_;
    other.root = base_ + "/other";
    const auto out = engine_.run({"checkout"}, {url_ + "/trunk", other.root});
    ASSERT_EQ(out.status, 0) << out.stderr.toStdString();
    {
        QFile f(other.root + "/c.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("theirs\n");
    }
    const auto theirs = other.commit("theirs", {"c.txt"});
    // By now trunk is revision 1, the base file 2 and this commit 3. The first copy still has the
    // file at 2, which makes its own commit out of date.
    ASSERT_TRUE(theirs.ok() && theirs.value());
    write("c.txt", "mine\n");

    const auto outOfDate = engine_.commit("mine", {"c.txt"});
    ASSERT_FALSE(outOfDate.ok());
    // The readable sentence comes first and the open parenthesis starts the detail after it, so
    // only the beginning is compared.
    EXPECT_TRUE(outOfDate.error().message.startsWith("Your working copy is out of date. Update, then commit again. ("))
        << outOfDate.error().message.toStdString();

    const auto updated = engine_.update();
    ASSERT_TRUE(updated.ok()) << updated.error().message.toStdString();
    EXPECT_EQ(updated.value().revision, *theirs.value());
    // The update succeeds in spite of the conflict: it reaches revision 3 and reports the clash
    // through the flag, not as an error.
    EXPECT_TRUE(updated.value().hasConflicts) << updated.value().output.toStdString();
    EXPECT_EQ(entry("c.txt").item, "conflicted");

    const auto blocked = engine_.commit("mine", {"c.txt"});
    ASSERT_FALSE(blocked.ok());
    EXPECT_TRUE(blocked.error().message.startsWith("A file is still in conflict. Resolve it, then try again. ("))
        << blocked.error().message.toStdString();
    // "working" accepts the file as it now stands on disk and clears the conflict state that
    // blocked the commit above.
    ASSERT_TRUE(engine_.perform({"resolve", "--accept", "working"}, {"c.txt"}).ok());
    const auto committed = engine_.commit("mine", {"c.txt"});
    ASSERT_TRUE(committed.ok()) << committed.error().message.toStdString();
    // The commit that follows revision 3 has to be revision 4, as nobody else has committed in
    // between.
    EXPECT_EQ(committed.value(), *theirs.value() + 1);
}

// svn refuses to list a name that is not UTF-8; the tab gets svn's reason without its prefixes.
TEST_F(SVNWorkingCopy, ANameThatIsNotUtf8) {
    // Created with the system call because a QString cannot carry the lone byte 0xff through to
    // the file name.
    const int fd = ::open(QByteArray(engine_.root.toUtf8() + "/bad\xff.txt").constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const auto status = engine_.status();
    ASSERT_FALSE(status.ok());
    // The one unreadable name fails the whole listing, so status returns an error and not a
    // partial list.
    EXPECT_EQ(status.error().code, "E000022");
    EXPECT_TRUE(status.error().message.startsWith("Error converting entry in directory"))
        << status.error().message.toStdString();
    EXPECT_FALSE(status.error().message.contains("svn:"));
}

}  // namespace svn_commands_test

// The merge window's state without widgets: the rule that picks the next conflict, what raises
// the scroll token, the edited mark, and Save over conflict files that git merge-file made in a
// temporary folder (compared byte for byte with its own --ours output), line endings, links and
// modes.
#include "ConflictFiles.h"
#include "compare/merge/MergeSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace merge_session_test {

using namespace conflictfiles;

using Kind = MergeResolution::Kind;

// An answer without typed lines, for the kinds that take their lines from the conflict itself.
MergeResolution pick(Kind kind) { return {kind, {}}; }

// What git merge-file prints for the three texts (it exits with the number of conflicts).
QByteArray mergeFile(const QString& folder, const QStringList& options, const QByteArray& ours, const QByteArray& base,
                     const QByteArray& theirs) {
    // Each call overwrites these three files, so a test that keeps its own file in the same folder
    // must give it another name, such as merged.txt.
    const QString o = folder + QStringLiteral("/ours"), b = folder + QStringLiteral("/base"),
                  t = folder + QStringLiteral("/theirs");
    if (!writeBytes(o, ours) || !writeBytes(b, base) || !writeBytes(t, theirs)) return {};
    QProcess git;
    // With -p the result goes to standard output and the ours file stays as written. Labels and
    // files must both come in the order ours, base, theirs, so that "HEAD" lands on the opening
    // marker and "feature" on the closing one.
    git.start(QStringLiteral("git"),
              QStringList{QStringLiteral("merge-file"), QStringLiteral("-p")} + options +
                  QStringList{QStringLiteral("-L"), QStringLiteral("HEAD"), QStringLiteral("-L"),
                              QStringLiteral("base"), QStringLiteral("-L"), QStringLiteral("feature"), o, b, t});
    // A non-zero exit can still be a good result: a file with two conflicts exits with 2. A run
    // that crashes or takes over 60 seconds gives an empty array, which callers notice by looking
    // for a marker or testing for emptiness.
    if (!git.waitForFinished(60000) || git.exitStatus() != QProcess::NormalExit || git.exitCode() < 0) return {};
    return git.readAllStandardOutput();
}

// Gives each test a temporary folder of its own and a way to open a session on bytes written
// there. path names the file that session() wrote last, for reading it back after a save.
class MergeSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Writes the file, decodes and parses it, and hands the result to a new session with its own
    // window state. The checks are EXPECT because ASSERT needs a function that returns void; when
    // parsing fails, value_or supplies an empty document, so the test goes on with the failure
    // recorded.
    std::unique_ptr<MergeSession> session(const QByteArray& bytes, const QString& name = QStringLiteral("file.txt"),
                                          TextEncoding encoding = TextEncoding::utf8) {
        path = dir.filePath(name);
        EXPECT_TRUE(writeBytes(path, bytes));
        // The decoding has to match the encoding given to the session: read as UTF-8, a lone 0xE9
        // byte would become a replacement character and the letter would be lost.
        const QString text = encoding == TextEncoding::utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
        std::optional<MergeDocument> document = MergeDocument::parse(text);
        EXPECT_TRUE(document);
        return std::make_unique<MergeSession>(path, document.value_or(MergeDocument{}), encoding,
                                              std::make_shared<MergeWindowState>());
    }

    QByteArray threeConflicts() {
        return "top\n" + conflict("o1\n", "t1\n") + "a\n" + conflict("o2\n", "t2\n") + "b\n" + conflict("o3\n", "t3\n");
    }

    QTemporaryDir dir;
    QString path;
};

// The token works as a count: it goes up by one when the session wants the view to scroll, and an
// unchanged value means the view stays put.
TEST_F(MergeSessionTest, AnswersMoveOnToTheLowestUnresolvedAboveThenOverall) {
    auto s = session(threeConflicts());
    EXPECT_EQ(s->current(), 0);
    EXPECT_EQ(s->scrollToken(), 0);
    // Answering the second makes the third current and scrolls to it.
    s->resolve(1, pick(Kind::Ours));
    EXPECT_EQ(s->current(), 2);
    EXPECT_EQ(s->scrollToken(), 1);
    // Nothing above the third is left: the lowest overall.
    s->resolve(2, pick(Kind::Theirs));
    EXPECT_EQ(s->current(), 0);
    EXPECT_EQ(s->scrollToken(), 2);
    // The last answer stays where it is, unscrolled.
    s->resolve(0, pick(Kind::Theirs));
    EXPECT_EQ(s->current(), 0);
    EXPECT_EQ(s->scrollToken(), 2);
    // Indexes outside the list are ignored.
    s->resolve(3, pick(Kind::Ours));
    s->resolve(-1, pick(Kind::Ours));
    s->select(3);
    s->edit(-1);
    // Still just the three real answers, so neither 3 nor -1 was stored as a key.
    EXPECT_EQ(s->resolutions().size(), 3);
    EXPECT_EQ(s->current(), 0);
    EXPECT_EQ(s->scrollToken(), 2);
    EXPECT_EQ(s->editing(), std::nullopt);

    // Answering an already answered one with all answered stays too.
    s->resolve(2, pick(Kind::Ours));
    // The answered conflict becomes current, here going from 0 to 2, but the token stays at 2
    // because no unresolved conflict is left to move to.
    EXPECT_EQ(s->current(), 2);
    EXPECT_EQ(s->scrollToken(), 2);
}

TEST_F(MergeSessionTest, SelectScrollsEditAndResolveAllDoNot) {
    auto s = session(threeConflicts());
    s->select(2);
    EXPECT_EQ(s->current(), 2);
    EXPECT_EQ(s->scrollToken(), 1);
    s->edit(1);
    EXPECT_EQ(s->current(), 1);
    EXPECT_EQ(s->scrollToken(), 1);
    EXPECT_EQ(s->editing(), 1);
    // Without an answer the sheet starts from our lines followed by theirs. Once there is an
    // answer it starts from that answer's lines, as "typed" shows below.
    EXPECT_EQ(s->initialEditLines(1), (QStringList{"o2", "t2"}));
    s->useEdited(1, {QStringLiteral("typed")});
    EXPECT_EQ(s->editing(), std::nullopt);
    EXPECT_TRUE(s->isEdited(1));
    EXPECT_EQ(s->initialEditLines(1), QStringList{"typed"});
    // On to the next unresolved: the third.
    EXPECT_EQ(s->current(), 2);
    EXPECT_EQ(s->scrollToken(), 2);

    // Replaces the typed answer along with the rest, so conflict 1 loses its edited mark, and
    // moves neither the current conflict nor the token.
    s->resolveAll(pick(Kind::OursThenTheirs));
    EXPECT_EQ(s->current(), 2);
    EXPECT_EQ(s->scrollToken(), 2);
    EXPECT_FALSE(s->isEdited(1));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s->resolutions().value(k), pick(Kind::OursThenTheirs));
    EXPECT_EQ(s->initialEditLines(0), (QStringList{"o1", "t1"}));

    // "Edit…" opens the current one's sheet and changes nothing else.
    s->editCurrent();
    EXPECT_EQ(s->editing(), 2);
    EXPECT_EQ(s->scrollToken(), 2);
    s->cancelEdit();
    EXPECT_EQ(s->editing(), std::nullopt);
    EXPECT_EQ(s->resolutions().size(), 3);
}

TEST_F(MergeSessionTest, TheEditedMarkFollowsEveryAnswerUntilASave) {
    auto s = session("x\n" + conflict("a\n", "b\n"));
    QSignalSpy marks(s.get(), &MergeSession::editedMarkChanged);
    QSignalSpy saved(s.get(), &MergeSession::savedToDisk);
    EXPECT_FALSE(s->state()->touched);
    // The one conflict is still open, so save returns false and leaves the file as it was.
    EXPECT_FALSE(s->save());
    EXPECT_EQ(readBytes(path), "x\n" + conflict("a\n", "b\n"));
    s->resolveCurrent(pick(Kind::Ours));
    EXPECT_TRUE(s->state()->touched);
    EXPECT_TRUE(s->state()->unsaved());
    // Taking it back leaves the merge touched and the mark as it was.
    s->unresolveCurrent();
    EXPECT_TRUE(s->state()->touched);
    // The single signal came from the answer; neither the refused save nor taking the answer back
    // raised another.
    EXPECT_EQ(marks.size(), 1);
    s->resolveAll(pick(Kind::Theirs));
    // The signal is raised again although the mark was already true. ASSERT is needed here because
    // last() must not be called on an empty list.
    ASSERT_EQ(marks.size(), 2);
    EXPECT_TRUE(marks.last().at(0).toBool());
    EXPECT_TRUE(s->save());
    EXPECT_TRUE(s->state()->saved);
    EXPECT_FALSE(s->state()->unsaved());
    ASSERT_EQ(marks.size(), 3);
    EXPECT_FALSE(marks.last().at(0).toBool());
    EXPECT_EQ(saved.size(), 1);
    EXPECT_EQ(readBytes(path), QByteArray("x\nb\n"));
}

TEST_F(MergeSessionTest, AllYoursSavesWhatGitKeepsAsOurs) {
    // In the CRLF case four unchanged lines separate the two edits, because git joins conflicts
    // that lie very close together into one.
    const struct {
        const char* name;
        QStringList options;
        QByteArray ours, base, theirs;
    } cases[] = {
        {"one conflict", {}, "a\nb\nmine\nc\n", "a\nb\nbase\nc\n", "a\nb\nyours\nc\n"},
        {"two conflicts, CRLF",
         {},
         "l1\r\nmine one\r\nl3\r\nl4\r\nl5\r\nl6\r\nmine two\r\nl8\r\n",
         "l1\r\nbase one\r\nl3\r\nl4\r\nl5\r\nl6\r\nbase two\r\nl8\r\n",
         "l1\r\ntheirs one\r\nl3\r\nl4\r\nl5\r\nl6\r\ntheirs two\r\nl8\r\n"},
        {"with the base section", {QStringLiteral("--diff3")}, "x\nmine\n", "x\nbase\n", "x\nyours\n"},
        {"a conflict on the last line", {}, "a\nmine\n", "a\nbase\n", "a\nyours\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray marked = mergeFile(dir.path(), c.options, c.ours, c.base, c.theirs);
        ASSERT_TRUE(marked.contains("<<<<<<< HEAD")) << marked.constData();
        // The expected bytes come from git settling the same three texts with --ours, so line
        // endings and the last line are judged by git and not by text written by hand.
        const QByteArray expected =
            mergeFile(dir.path(), c.options + QStringList{QStringLiteral("--ours")}, c.ours, c.base, c.theirs);
        ASSERT_FALSE(expected.isEmpty());
        auto s = session(marked, QStringLiteral("merged.txt"));
        s->resolveAll(pick(Kind::Ours));
        ASSERT_TRUE(s->save());
        EXPECT_EQ(readBytes(path), expected);
    }
}

TEST_F(MergeSessionTest, TheFinalLineFeedAndAnEmptyAnswer) {
    // The end of the saved file follows the input: with no line feed after the closing marker, "c"
    // is written without one too. An empty typed list leaves no line at all in the conflict's
    // place, not a blank one.
    const struct {
        const char* name;
        QByteArray file;
        MergeResolution answer;
        QByteArray saved;
    } cases[] = {
        {"line feed after the last marker", "a\n" + conflict("b\n", "c\n"), pick(Kind::Theirs), "a\nc\n"},
        {"none after it", "a\n<<<<<<< HEAD\nb\n=======\nc\n>>>>>>> feature", pick(Kind::Theirs), "a\nc"},
        {"an empty typed answer joins its neighbours", "before\n" + conflict("b\n", "c\n") + "after\n",
         MergeResolution::editedLines({}), "before\nafter\n"},
        {"CRLF kept on every kept line", "a\r\n<<<<<<< HEAD\r\nb\r\n=======\r\nc\r\n>>>>>>> feature\r\nz\r\n",
         pick(Kind::OursThenTheirs), "a\r\nb\r\nc\r\nz\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = session(c.file);
        s->resolveAll(c.answer);
        ASSERT_TRUE(s->save());
        EXPECT_EQ(readBytes(path), c.saved);
    }
}

TEST_F(MergeSessionTest, SaveKeepsAScriptsModeAndWritesThroughALink) {
    const QByteArray script =
        mergeFile(dir.path(), {}, "#!/bin/sh\necho mine\n", "#!/bin/sh\necho base\n", "#!/bin/sh\necho yours\n");
    ASSERT_TRUE(script.contains("<<<<<<<"));
    auto s = session(script, QStringLiteral("run.sh"));
    // Set before the save, so that a save which made a new file with default permissions would
    // lose the execute bits and fail the check below.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    s->resolveAll(pick(Kind::Theirs));
    ASSERT_TRUE(s->save());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(readBytes(path), QByteArray("#!/bin/sh\necho yours\n"));

    // Reached through a link: the target is updated and the link stays a link.
    const QString target = dir.filePath(QStringLiteral("target.txt"));
    ASSERT_TRUE(writeBytes(target, "a\n" + conflict("b\n", "c\n")));
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    ASSERT_TRUE(QFile::link(target, link));
    // Built by hand, since session() would first write a file at the path, and here the target and
    // its link already exist.
    std::optional<MergeDocument> document = MergeDocument::parse(QString::fromUtf8(readBytes(link)));
    ASSERT_TRUE(document);
    MergeSession linked(link, *document, TextEncoding::utf8, std::make_shared<MergeWindowState>());
    linked.resolveAll(pick(Kind::Ours));
    ASSERT_TRUE(linked.save());
    // Renaming a new file over the link's name would turn the link into a plain file and leave the
    // target unchanged.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
    EXPECT_EQ(readBytes(target), QByteArray("a\nb\n"));
}

TEST_F(MergeSessionTest, ALatinOneFileRefusesATypedEuroAndKeepsEverything) {
    auto s = session("caf\xe9\n" + conflict("a\n", "b\n"), QStringLiteral("latin.txt"), TextEncoding::isoLatin1);
    QSignalSpy errors(s.get(), &MergeSession::saveErrorChanged);
    s->resolveCurrent(MergeResolution::editedLines({QStringLiteral("5 €")}));
    EXPECT_FALSE(s->save());
    EXPECT_EQ(s->saveError(), QStringLiteral("The text cannot be written in Latin-1."));
    EXPECT_EQ(errors.size(), 1);
    EXPECT_FALSE(s->state()->saved);
    EXPECT_EQ(s->resolutions().value(0), MergeResolution::editedLines({QStringLiteral("5 €")}));
    // The refused save left the bytes as they were, markers included, so the answer can be changed
    // and the save tried again, as the lines below do.
    EXPECT_EQ(readBytes(path), "caf\xe9\n" + conflict("a\n", "b\n"));
    s->clearSaveError();
    EXPECT_EQ(s->saveError(), std::nullopt);
    // A character Latin-1 has is written as its one byte.
    s->resolveCurrent(MergeResolution::editedLines({QStringLiteral("5 £")}));
    EXPECT_TRUE(s->save());
    EXPECT_EQ(readBytes(path), QByteArray("caf\xe9\n"
                                          "5 \xa3\n"));
}

TEST_F(MergeSessionTest, Texts) {
    auto s = session(threeConflicts(), QStringLiteral("config.yaml"));
    EXPECT_EQ(s->positionText(), QStringLiteral("Conflict 1 of 3"));
    EXPECT_EQ(s->statusText(), QStringLiteral("3 unresolved"));
    EXPECT_EQ(s->saveToolTip(), QStringLiteral("Resolve every conflict first"));
    s->edit(1);
    s->useEdited(1, {QStringLiteral("x")});
    // useEdited moved on to the third conflict, so the edited one has to be selected again before
    // its text can show the mark.
    s->select(1);
    EXPECT_EQ(s->positionText(), QStringLiteral("Conflict 2 of 3 · edited"));
    EXPECT_EQ(s->statusText(), QStringLiteral("2 unresolved"));
    s->resolveAll(pick(Kind::Ours));
    EXPECT_EQ(s->positionText(), QStringLiteral("Conflict 2 of 3"));
    EXPECT_EQ(s->statusText(), QStringLiteral("All resolved"));
    EXPECT_EQ(s->saveToolTip(), QStringLiteral("Write the result to config.yaml and close"));
}

}  // namespace merge_session_test

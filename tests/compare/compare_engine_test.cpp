/*
 * Runs the comparison engine on real files in temporary folders and checks its verdicts, its
 * copies and saves, its scratch folder and its patches. The helpers build the inputs and read
 * results back from disk, so what is checked is the state of the files as well as the returned
 * values. Where possible the expected answer comes from the diff or patch program, run on the same
 * tree and parsed into the engine's terms. Tests of the scratch folder share a fixture that
 * redirects the cache and data folders through environment variables, which has to happen before
 * the engine is asked for its folder.
 */
#include "compare/CompareEngine.h"
#include "compare/ScratchFolder.h"
#include "compare/diff/UnifiedPatch.h"

#include "RowPrinting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace compare_engine_test {

// Creates the parent folders first, so a test can name a deep path directly, and replaces whatever
// the file held. A failed ASSERT in here returns from this helper only: the test is marked as
// failed, but its body runs on.
void put(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file that cannot be opened yields a marker instead of empty bytes, so a comparison with ""
// cannot pass by accident for a file that is absent.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Sets access and modification time to a whole second in the past. lutimes changes a symbolic link
// itself rather than its target, which the purge test needs for its link, and it fails on a path
// that does not exist.
void setModified(const QString& path, qint64 secondsAgo) {
    const qint64 when = QDateTime::currentSecsSinceEpoch() - secondsAgo;
    const struct timeval times[2] = {{time_t(when), 0}, {time_t(when), 0}};
    ASSERT_EQ(::lutimes(QFile::encodeName(path).constData(), times), 0);
}

// Builds lines of 80 letters and a newline, with newlines at 80, 161, 242 and so on. The zero byte
// is written last, so it wins over a newline at the same place. A negative `zero` means no zero
// byte; otherwise it must be below `size`.
QByteArray withZeroAt(qsizetype size, qsizetype zero) {
    QByteArray bytes(size, 'a');
    for (qsizetype k = 80; k < size; k += 81) bytes[k] = '\n';
    if (zero >= 0) bytes[zero] = '\0';
    return bytes;
}

// Reduces a session result to its file comparison. A Failure or a folder session becomes an
// Unreadable value with a marker text, so the caller's EXPECT_EQ reports a mismatch where std::get
// would throw.
FileComparison fileComparison(const CompareEngine::SessionResult& result) {
    const auto* session = std::get_if<CompareSession>(&result);
    if (!session || session->isFolder()) return FileComparison{FileComparison::Unreadable{"<no file session>"}};
    return std::get<FileComparison>(session->mode);
}

TEST(CompareEngineSession, FilePairsGiveTextBinaryOrTooLarge) {
    QTemporaryDir dir;
    const QString a = dir.filePath("a");
    const QString b = dir.filePath("b");
    using FC = FileComparison;
    // One pair of contents and the exact comparison they must give; `name` is printed when the
    // pair fails.
    struct Case {
        const char* name;
        QByteArray left;
        QByteArray right;
        FileComparison expected;
    };
    const QByteArray limit = withZeroAt(CompareEngine::kMaxAlignedBytes, -1);
    const QByteArray over = withZeroAt(CompareEngine::kMaxAlignedBytes + 1, -1);
    // Offset 100 holds a letter, as the nearest newlines are at 80 and 161, so this copy has the
    // same size and line structure and differs in one byte.
    QByteArray overOther = over;
    overOther[100] = 'z';
    // The flag in TooLarge and Binary says whether both sides hold the same bytes. One side over
    // the limit is enough for TooLarge, and one side with an early zero byte is enough for Binary.
    // The last case is over the limit and has a zero byte too: Binary takes precedence. Offset
    // 8191 is the last of the first 8192 bytes. Two empty files still give one Equal row with
    // empty texts.
    const QList<Case> cases = {
        {"two empty files", "", "", FC{FC::Text{{{RowKind::Equal, "", "", 0, 0}}, 0}}},
        {"one over the limit, same bytes", over, over, FC{FC::TooLarge{true}}},
        {"one over the limit, other bytes", over, overOther, FC{FC::TooLarge{false}}},
        {"at the limit and over it", limit, over, FC{FC::TooLarge{false}}},
        {"zero byte at 8191 on the right", withZeroAt(10000, -1), withZeroAt(10000, 8191), FC{FC::Binary{false}}},
        {"zero byte at 8191 on both", withZeroAt(10000, 8191), withZeroAt(10000, 8191), FC{FC::Binary{true}}},
        {"a large binary side", withZeroAt(CompareEngine::kMaxAlignedBytes + 5, 8191),
         withZeroAt(CompareEngine::kMaxAlignedBytes + 5, 8191), FC{FC::Binary{true}}},
    };
    // The same two paths serve all cases, so each pass depends on `put` truncating: otherwise a
    // short case after a long one would keep the old tail.
    for (const Case& c : cases) {
        put(a, c.left);
        put(b, c.right);
        EXPECT_EQ(fileComparison(CompareEngine::session(a, b)), c.expected) << c.name;
    }

    // At the limit the texts are aligned; a first zero byte at 8192 is no binary mark.
    put(a, limit);
    put(b, limit);
    const FileComparison aligned = fileComparison(CompareEngine::session(a, b));
    ASSERT_TRUE(std::holds_alternative<FC::Text>(aligned.value));
    EXPECT_EQ(std::get<FC::Text>(aligned.value).changedLines, 0);
    // Offset 8192 is the 8193rd byte, one past the stretch where a zero byte makes a file binary.
    // The pair is therefore compared as text, and the line holding the zero byte counts as
    // changed.
    put(a, withZeroAt(10000, 8192));
    put(b, withZeroAt(10000, -1));
    const FileComparison late = fileComparison(CompareEngine::session(a, b));
    ASSERT_TRUE(std::holds_alternative<FC::Text>(late.value));
    EXPECT_GT(std::get<FC::Text>(late.value).changedLines, 0);
}

TEST(CompareEngineSession, MissingSidesFolderOppositeFileAndAFifo) {
    QTemporaryDir dir;
    const QString binary = dir.filePath("bin");
    // The length is given because the bytes start with a zero; taken as a C string they would end
    // there and the file would be empty.
    put(binary, QByteArray("\0\1\2", 3));
    const QString missing = dir.filePath("nothing");
    // The failure names the side that does not exist, whichever argument it was, so both orders
    // are tried.
    auto result = CompareEngine::session(binary, missing);
    ASSERT_TRUE(std::holds_alternative<CompareEngine::Failure>(result));
    EXPECT_EQ(std::get<CompareEngine::Failure>(result).path, missing);
    result = CompareEngine::session(missing, binary);
    EXPECT_EQ(std::get<CompareEngine::Failure>(result).path, missing);

    // A folder compared with a file stands for the file of the same name inside it: `folder`
    // against notes.txt becomes folder/notes.txt against notes.txt. The label is carried through,
    // and the other optional parts of the session stay unset.
    const QString folder = dir.filePath("folder");
    put(folder + "/notes.txt", "one\ntwo\n");
    const QString notes = dir.filePath("notes.txt");
    put(notes, "one\nthree\n");
    result = CompareEngine::session(folder, notes, QStringLiteral("label"));
    ASSERT_TRUE(std::holds_alternative<CompareSession>(result));
    const auto& session = std::get<CompareSession>(result);
    EXPECT_EQ(session.left, folder + "/notes.txt");
    EXPECT_EQ(session.right, notes);
    EXPECT_EQ(session.label, "label");
    EXPECT_FALSE(session.leftDisplay || session.rightDisplay || session.leftReadOnly || session.rightReadOnly ||
                 session.rescan || !session.temporaryRoots.isEmpty());
    // "two" against "three" is one changed line: a replaced line counts once, not as one removal
    // and one addition.
    EXPECT_EQ(std::get<FileComparison::Text>(std::get<FileComparison>(session.mode).value).changedLines, 1);
    result = CompareEngine::session(notes, folder);
    EXPECT_EQ(std::get<CompareSession>(result).right, folder + "/notes.txt");

    // The folder holds no other.txt, so the failure names the path that was looked for inside the
    // folder, not the folder or the file that was given.
    const QString other = dir.filePath("other.txt");
    put(other, "x");
    result = CompareEngine::session(folder, other);
    ASSERT_TRUE(std::holds_alternative<CompareEngine::Failure>(result));
    EXPECT_EQ(std::get<CompareEngine::Failure>(result).path, folder + "/other.txt");
    result = CompareEngine::session(other, folder);
    EXPECT_EQ(std::get<CompareEngine::Failure>(result).path, folder + "/other.txt");

    // A FIFO with no writer would block a plain read for ever.
    const QString fifo = dir.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Both orders are run, since the pipe has to be recognised before opening on the left and on
    // the right alike. A regression here shows as a test that hangs, not as a failed expectation.
    for (const auto& [left, right] : {std::pair{fifo, notes}, std::pair{notes, fifo}}) {
        const FileComparison unreadable = fileComparison(CompareEngine::session(left, right));
        EXPECT_EQ(unreadable, FileComparison{FileComparison::Unreadable{"not a regular file"}});
    }
}

TEST(CompareEngineSession, FolderSessionsListFilesOnlyAndSortThemNaturally) {
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString left = dir.filePath("L");
    const QString right = dir.filePath("R");
    for (const QString& root : {left, right}) {
        // The root's own path is the content, so these files differ between the sides. If .git or
        // .DS_Store were listed, at the top or further down, they would turn up as changed items.
        put(root + "/a/.git/config", root.toUtf8());
        put(root + "/.DS_Store", root.toUtf8());
        put(root + "/x/.DS_Store", root.toUtf8());
        put(root + "/x/same.txt", "same bytes");
    }
    // An empty folder gives no item in the folder comparison, but the listing further down must
    // contain it.
    ASSERT_TRUE(QDir().mkpath(left + "/empty"));
    // Equal sizes and a different last byte: "changed" can come only from reading the contents.
    put(left + "/size.txt", "abcd");
    put(right + "/size.txt", "abcx");
    put(left + "/dated.txt", "equal");
    put(right + "/dated.txt", "equal");
    // Same bytes, but the left file is 5000 seconds older. It must still be identical, so the
    // modification time may not decide the verdict.
    setModified(left + "/dated.txt", 5000);
    put(left + "/file10.txt", "ten");
    put(right + "/file2.txt", "two");
    put(left + "/grown.txt", "1");
    put(right + "/grown.txt", "12");
    // Neither a pipe nor a symbolic link may be listed, and a link to a folder may not be entered:
    // the names below "ssh" lie outside the compared tree.
    ASSERT_EQ(::mkfifo(QFile::encodeName(left + "/pipe").constData(), 0600), 0);
    put(outside.filePath("secret"), "key");
    ASSERT_TRUE(QFile::link(outside.path(), left + "/ssh"));
    ASSERT_TRUE(QFile::link(outside.filePath("secret"), right + "/secret-link"));

    const auto result = CompareEngine::session(left, right);
    ASSERT_TRUE(std::holds_alternative<CompareSession>(result));
    const auto& folder = std::get<FolderComparison>(std::get<CompareSession>(result).mode);
    QStringList paths;
    QStringList statuses;
    for (const CompareItem& item : folder.items) {
        paths << item.relativePath;
        statuses << compareStatusText(item.status);
    }
    // Numbers in names sort by value, so file2.txt comes before file10.txt; plain character order
    // would put file10.txt first because '1' is below '2'. The statuses below are in this same
    // order.
    EXPECT_EQ(paths, QStringList({"dated.txt", "file2.txt", "file10.txt", "grown.txt", "size.txt", "x/same.txt"}));
    EXPECT_EQ(statuses, QStringList({"identical", "onlyRight", "onlyLeft", "changed", "changed", "identical"}));
    // The stored counts must agree with counting the items afresh, so the two cannot drift apart.
    EXPECT_EQ(folder.counts, CompareCounts(folder.items));
    EXPECT_EQ(folder.counts.identical, 2);
    EXPECT_EQ(folder.counts.changed, 2);
    // Five bytes of "equal". The side that lacks a file has no size at all, as the last check
    // shows for file2.txt, rather than a size of 0, which would look like an empty file.
    EXPECT_EQ(folder.items[0].leftSize, 5);
    EXPECT_NE(folder.items[0].leftModified, folder.items[0].rightModified);
    EXPECT_EQ(folder.items[1].rightSize, 3);
    EXPECT_FALSE(folder.items[1].leftSize);

    // The one-sided listing does contain folders, marked by isDirectory and a size of -1, while
    // the session's items are files alone.
    const QList<SyncEntry> listed = CompareEngine::listing(left);
    const auto entry =
        std::find_if(listed.cbegin(), listed.cend(), [](const SyncEntry& e) { return e.relativePath == "empty"; });
    ASSERT_NE(entry, listed.cend());
    EXPECT_TRUE(entry->isDirectory);
    EXPECT_EQ(entry->size, -1);
    for (const SyncEntry& e : listed)
        EXPECT_FALSE(e.relativePath.startsWith("ssh") || e.relativePath.contains("secret") || e.relativePath == "pipe")
            << e.relativePath.toStdString();
}

// Enough pairs of equal size that their bytes are compared on several threads: each item's
// verdict is diff -rq's, for pairs that differ only in a byte at the start, the middle or the end
// and for files that cannot be read, with the modification times still the files' own instants.
TEST(CompareEngineSession, EveryPairOfALargeFolderGetsDiffsVerdict) {
    QTemporaryDir dir;
    const QString left = dir.filePath("left");
    const QString right = dir.filePath("right");
    constexpr int kFiles = 3000;
    for (int k = 0; k < kFiles; ++k) {
        const QString rel = QStringLiteral("d%1/f%2.txt").arg(k % 7).arg(k);
        // Lengths vary with the digits and with k % 50, but both sides of a pair are built from
        // this one value and later changes only overwrite bytes. Sizes therefore always match, and
        // the contents have to be read.
        QByteArray bytes = QByteArray("file ") + QByteArray::number(k) + QByteArray(k % 50, 'x') + "\n";
        put(left + "/" + rel, bytes);
        // The three changes can meet in one file. For k = 0, "file 0\n" has 7 bytes and becomes
        // "Fil# 0\r": offset 0, offset 7 / 2 = 3 and offset 6.
        if (k % 97 == 0) bytes[0] = 'F';
        if (k % 101 == 0) bytes[bytes.size() / 2] = '#';
        if (k % 103 == 0) bytes[bytes.size() - 1] = '\r';
        put(right + "/" + rel, bytes);
        // Takes all rights from the right-hand file for k = 0, 499, 998 up to 2994, seven files in
        // all. It comes after `put`, which could not open the file for writing afterwards.
        if (k % 499 == 0) ASSERT_EQ(::chmod(QFile::encodeName(right + "/" + rel).constData(), 0), 0);
    }
    const auto result = CompareEngine::session(left, right);
    ASSERT_TRUE(std::holds_alternative<CompareSession>(result));
    const auto& folder = std::get<FolderComparison>(std::get<CompareSession>(result).mode);
    ASSERT_EQ(folder.items.size(), kFiles);

    QProcess diff;
    // Running in the parent folder makes diff print paths that begin with "left/", which the
    // parser below relies on.
    diff.setWorkingDirectory(dir.path());
    diff.start(QStringLiteral("diff"), {QStringLiteral("-rq"), QStringLiteral("left"), QStringLiteral("right")});
    ASSERT_TRUE(diff.waitForFinished(60000));
    QSet<QString> differing;
    // Root can read a file of mode 0, so under root diff and the engine both compare these pairs
    // by content and no item may be unreadable.
    const bool root = ::geteuid() == 0;
    for (const QByteArray& line : diff.readAllStandardOutput().split('\n')) {
        // "Files left/d0/f0.txt and right/d0/f0.txt differ"
        if (!line.startsWith("Files left/")) continue;
        // "Files left/" is 11 characters long. In the line above " and " starts at 20, so 20 - 11
        // = 9 characters are taken, which is "d0/f0.txt".
        differing.insert(QString::fromUtf8(line.mid(11, line.indexOf(" and ") - 11)));
    }
    // What diff could not read it names on its error output; the comparison calls it unreadable.
    QSet<QString> denied, unreadable;
    // Repeats the step and the name pattern of the loop that wrote the files; a change to one has
    // to be made to the other.
    for (int k = 0; k < kFiles; k += 499)
        if (!root) denied.insert(QStringLiteral("d%1/f%2.txt").arg(k % 7).arg(k));
    // Keeps the two expected sets apart, so that a pair is expected to be either changed or
    // unreadable.
    differing -= denied;
    QSet<QString> changed;
    for (const CompareItem& item : folder.items) {
        if (item.status == CompareStatus::Changed) changed.insert(item.relativePath);
        if (item.status == CompareStatus::Unreadable) unreadable.insert(item.relativePath);
        // Holds for unreadable pairs as well: a file's times come from its folder entry and need
        // no right to read its contents.
        ASSERT_TRUE(item.leftModified && item.rightModified) << item.relativePath.toStdString();
        const QFileInfo info(left + "/" + item.relativePath);
        EXPECT_EQ(item.leftModified->toMSecsSinceEpoch(), info.lastModified().toMSecsSinceEpoch());
        EXPECT_EQ(*item.leftModified, info.lastModified());
    }
    // Without this, a diff that printed nothing and an engine that found nothing would agree on
    // two empty sets.
    EXPECT_FALSE(changed.isEmpty());
    EXPECT_EQ(changed, differing);
    EXPECT_EQ(unreadable, denied);
}

// diff -rq's lines for a folder comparison's items, below "L" and "R".
QStringList diffLines(const QList<CompareItem>& items) {
    QStringList out;
    // Splits at the last slash as diff does: "sub/a.txt" on the left gives "Only in L/sub: a.txt".
    // Without a slash, lastIndexOf gives -1, so the folder part is empty and mid(0) is the whole
    // name, as in "Only in L: onlyl.txt".
    const auto only = [](const QString& root, const QString& path) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        return QStringLiteral("Only in %1%2: %3")
            .arg(root, slash < 0 ? QString() : QStringLiteral("/") + path.left(slash), path.mid(slash + 1));
    };
    for (const CompareItem& item : items) {
        // Identical pairs add nothing, as diff -rq is silent about them. There is no default
        // branch, so a compiler that warns about unhandled enumerators can point here when a
        // status is added.
        switch (item.status) {
        case CompareStatus::Identical:
            break;
        case CompareStatus::Changed:
            out << QStringLiteral("Files L/%1 and R/%1 differ").arg(item.relativePath);
            break;
        case CompareStatus::OnlyLeft:
            out << only(QStringLiteral("L"), item.relativePath);
            break;
        case CompareStatus::OnlyRight:
            out << only(QStringLiteral("R"), item.relativePath);
            break;
        // The reason starts with a three-character side mark, which mid(3) removes. "A: Permission
        // denied" for locked.txt becomes "diff: L/locked.txt: Permission denied"; a mark other
        // than "A: " is taken as the right side.
        case CompareStatus::Unreadable:
            // "A: Permission denied" names the side.
            out << QStringLiteral("diff: %1/%2: %3")
                       .arg(item.reason.startsWith(QLatin1String("A: ")) ? QStringLiteral("L") : QStringLiteral("R"),
                            item.relativePath, item.reason.mid(3));
            break;
        }
    }
    // Items come in natural order and diff prints in its own, so lines are compared as sorted
    // lists.
    out.sort();
    return out;
}

// A tree with a file, a folder and a folder without search rights that an ordinary user cannot
// read, on either side: the items say unreadable, with the reason, exactly where diff -rq (run as
// the same user) reports it, and never absent or changed. Root reads everything, so the listing
// runs as the user nobody in a child process.
TEST(CompareEngineSession, UnreadableSidesAreWhatDiffSaysAsAnOrdinaryUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "the test switches to the user nobody, which needs root";
    // A writable array, because mkdtemp replaces the X characters in place.
    char base[] = "/tmp/orvel-unreadable-XXXXXX";
    // mkdtemp gives the folder mode 0700. It is widened to 0755 right after the name is taken, or
    // the user nobody could not enter the tree and everything would be unreadable.
    ASSERT_NE(::mkdtemp(base), nullptr);
    const QString root = QString::fromLocal8Bit(base);
    ::chmod(base, 0755);
    // An omitted side is a null QByteArray, which means no file there; an empty but non-null one
    // would create an empty file. rlocked.txt also differs in size, so its verdict shows that
    // unequal sizes do not hide a side that cannot be read.
    const struct {
        const char* path;
        QByteArray left, right;
    } files[] = {{"same.txt", "same\n", "same\n"},   {"diff.txt", "one\n", "two\n"},
                 {"locked.txt", "same\n", "same\n"}, {"rlocked.txt", "short\n", "longer text\n"},
                 {"sub/a.txt", "a\n", "a\n"},        {"sub/deeper/b.txt", "b\n", "B\n"},
                 {"noexec/f.txt", "f\n", "f\n"},     {"onlyl.txt", "l\n", {}},
                 {"rsub/c.txt", "c\n", "c!\n"}};
    for (const auto& f : files) {
        put(root + "/L/" + f.path, f.left);
        if (!f.right.isNull()) put(root + "/R/" + f.path, f.right);
    }
    // Lies below a folder whose left side cannot be listed. It must not appear as present only on
    // the right, since nobody can tell what the left side holds.
    put(root + "/R/sub/only-right.txt", "r\n");
    // Root owns the tree, so for nobody the last octal digit counts. L/noexec with 0644 can be
    // listed, but its entries cannot be reached; L/sub with 0000 and R/rsub with 0300 cannot be
    // listed at all.
    for (const auto& [path, mode] : {std::pair{"L/locked.txt", 0000}, std::pair{"R/rlocked.txt", 0000},
                                     std::pair{"L/sub", 0000}, std::pair{"L/noexec", 0644}, std::pair{"R/rsub", 0300}})
        ASSERT_EQ(::chmod(QFile::encodeName(root + "/" + path).constData(), mode_t(mode)), 0) << path;

    // The items, listed as nobody, sent back as lines.
    int pipeFds[2];
    // Giving up root cannot be undone within a process, so the listing runs in a child and its
    // result comes back as text through this pipe.
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        // The group goes first, because after setuid the process no longer has the right to change
        // it. The child leaves through _exit on every path, so it never runs the parent's
        // remaining tests or exit handlers. Code 3 marks a failed switch of user and code 4 an
        // incomplete write.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        QByteArray text;
        // If this gives anything but a folder session the text stays empty, and the parent reports
        // the difference from diff's lines.
        const auto result = CompareEngine::session(root + "/L", root + "/R");
        if (const auto* session = std::get_if<CompareSession>(&result))
            if (const auto* folder = std::get_if<FolderComparison>(&session->mode))
                text = diffLines(folder->items).join(QLatin1Char('\n')).toUtf8();
        // A chosen folder that cannot be listed: one item, ".", never its partner's files.
        const auto chosen = CompareEngine::session(root + "/L/sub", root + "/R/sub");
        // Here the unreadable folder is itself the left root. The item's path is ".", and its line
        // reads "chosen: unreadable . A: Permission denied".
        if (const auto* session = std::get_if<CompareSession>(&chosen))
            if (const auto* folder = std::get_if<FolderComparison>(&session->mode))
                for (const CompareItem& item : folder->items)
                    text += "\nchosen: " +
                            (compareStatusText(item.status) + " " + item.relativePath + " " + item.reason).toUtf8();
        const bool written = ::write(pipeFds[1], text.constData(), size_t(text.size())) == text.size();
        ::_exit(written ? 0 : 4);
    }
    ::close(pipeFds[1]);
    QByteArray got;
    char buffer[4096];
    // read returns 0 only when no write end is open any more, which is why the parent closed its
    // own copy just before. Otherwise this loop would wait for ever after the child has gone.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    // Waiting comes after the pipe has been drained: a child blocked on a full pipe could not
    // exit.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    QProcess diff;
    diff.setWorkingDirectory(root);
    // setpriv gives diff the same user and group as the child, so both meet the same permissions.
    diff.start(QStringLiteral("setpriv"),
               {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                QStringLiteral("diff"), QStringLiteral("-rq"), QStringLiteral("L"), QStringLiteral("R")});
    ASSERT_TRUE(diff.waitForFinished(60000));
    QStringList expected;
    // Differences arrive on standard output and refused reads on standard error. Their relative
    // order does not matter, since the lines are sorted before they are compared.
    const QByteArray reported = diff.readAllStandardOutput() + diff.readAllStandardError();
    for (const QByteArray& line : reported.split('\n'))
        if (!line.isEmpty()) expected << QString::fromUtf8(line);
    // diff ran on the whole tree and has no line for the separately chosen folder, so this one is
    // added by hand.
    expected << QStringLiteral("chosen: unreadable . A: Permission denied");
    expected.sort();
    QStringList core = QString::fromUtf8(got).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    core.sort();
    EXPECT_EQ(core, expected) << "core:\n" << got.toStdString() << "\ndiff -rq:\n" << expected.join('\n').toStdString();

    for (const char* path : {"L/sub", "L/noexec", "R/rsub"})
        ::chmod(QFile::encodeName(root + "/" + path).constData(), 0755);
    QDir(root).removeRecursively();
}

TEST(CompareEngineFiles, CopyItemMakesFoldersAndNeverFollowsALinkOnTheWay) {
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString a = dir.filePath("A");
    const QString b = dir.filePath("B");
    put(a + "/sub/deep/x.sh", "#!/bin/sh\n");
    // Qt's flags use one hexadecimal digit each for owner, current user, group and others, so
    // 0x7755 is the mode 0755.
    ASSERT_TRUE(QFile::setPermissions(a + "/sub/deep/x.sh", QFileDevice::Permissions(0x7755)));
    ASSERT_TRUE(QDir().mkpath(b));
    // B is empty, so both sub and deep have to be created on the way, and the executable right has
    // to travel with the contents.
    EXPECT_EQ(CompareEngine::copyItem("sub/deep/x.sh", a, b), std::nullopt);
    EXPECT_EQ(contents(b + "/sub/deep/x.sh"), "#!/bin/sh\n");
    EXPECT_TRUE(QFileInfo(b + "/sub/deep/x.sh").isExecutable());

    const QString c = dir.filePath("C");
    ASSERT_TRUE(QDir().mkpath(c));
    // In C the first path component is a link to a folder elsewhere. Following it would create
    // deep/x.sh out there, so the copy is refused, the message names the link, and the target has
    // to stay empty, hidden entries included.
    ASSERT_TRUE(QFile::link(outside.path(), c + "/sub"));
    const auto refused = CompareEngine::copyItem("sub/deep/x.sh", a, c);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->contains(c + "/sub")) << refused->toStdString();
    EXPECT_TRUE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());

    // A relative path may not climb out of either root, not even after first going down, and an
    // empty path names no file.
    for (const char* bad : {"../x", "sub/../../x", ""}) EXPECT_TRUE(CompareEngine::copyItem(bad, a, b)) << bad;
}

TEST(CompareEngineFiles, AFailedCopyLeavesTheOldDestinationAndNoSibling) {
    QTemporaryDir dir;
    const QString a = dir.filePath("A");
    const QString b = dir.filePath("B");
    put(a + "/big.bin", QByteArray(20000, 'n'));
    put(b + "/big.bin", "old bytes");
    // Makes the copy stop after 4096 of the 20000 bytes. The setting belongs to the engine and not
    // to this test, so it is put back to -1 straight after the call, before a check could leave
    // the function.
    CompareEngine::setCopyFailureAfterBytesForTesting(4096);
    const auto failed = CompareEngine::copyItem("big.bin", a, b);
    CompareEngine::setCopyFailureAfterBytesForTesting(-1);
    EXPECT_TRUE(failed);
    EXPECT_EQ(contents(b + "/big.bin"), "old bytes");
    // Hidden entries are included so that a half-written temporary file beside the destination
    // would be seen.
    EXPECT_EQ(QDir(b).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList({"big.bin"}));

    // The same copy without the forced failure replaces the old bytes and again leaves a single
    // entry behind.
    EXPECT_EQ(CompareEngine::copyItem("big.bin", a, b), std::nullopt);
    EXPECT_EQ(contents(b + "/big.bin"), QByteArray(20000, 'n'));
    EXPECT_EQ(QDir(b).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList({"big.bin"}));
}

// Writes a file named by its own bytes (which need not be UTF-8) below `root`.
void putRaw(const QByteArray& root, const QByteArray& relative, const QByteArray& bytes) {
    // Creates at most one folder level below `root`, which must exist. The result of mkdir is
    // ignored because a second file in the same folder finds it already there.
    const qsizetype slash = relative.lastIndexOf('/');
    if (slash >= 0) ::mkdir(QByteArray(root + '/' + relative.left(slash)).constData(), 0755);
    // Plain C calls take the name as bytes; passing it through a QString could change a byte that
    // is not UTF-8.
    FILE* handle = ::fopen(QByteArray(root + '/' + relative).constData(), "wb");
    ASSERT_NE(handle, nullptr) << relative.toStdString();
    ASSERT_EQ(::fwrite(bytes.constData(), 1, size_t(bytes.size()), handle), size_t(bytes.size()));
    ::fclose(handle);
}

// The counterpart of putRaw for reading. An absent file gives a marker, so it cannot be mistaken
// for an empty one.
QByteArray rawContents(const QByteArray& path) {
    FILE* handle = ::fopen(path.constData(), "rb");
    if (!handle) return "<missing>";
    QByteArray data;
    char buffer[4096];
    size_t got = 0;
    while ((got = ::fread(buffer, 1, sizeof buffer, handle)) > 0) data.append(buffer, qsizetype(got));
    ::fclose(handle);
    return data;
}

TEST(CompareEngineFiles, NamesOutsideUtf8AreItemsOfTheirOwnAndEveryActionReachesThem) {
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray left = root + "/L";
    const QByteArray right = root + "/R";
    ASSERT_EQ(::mkdir(left.constData(), 0755), 0);
    ASSERT_EQ(::mkdir(right.constData(), 0755), 0);
    // Two names that differ only in a byte outside UTF-8, each with its own verdict; identical
    // bytes below such names; a folder so named; and names only on one side.
    const struct {
        // A side without a value has no such file. A hex escape in a literal swallows all hex
        // digits that follow it, so the escapes below are followed by '.', '/' or '-'; a letter
        // from a to f there would change the byte.
        QByteArray name;
        std::optional<QByteArray> left;
        std::optional<QByteArray> right;
    } cases[] = {
        {"name\xff.txt", "same ff\n", "same ff\n"},
        {"name\xfe.txt", "fe left\n", "fe right\n"},
        {"same\xe9.txt", "identical bytes\n", "identical bytes\n"},
        {"caf\xe9/inner.txt", "inner\n", "inner changed\n"},
        {"caf\xe9/deux\xe9.txt", "two\n", "two\n"},
        {"only\xe9-left.txt", "left only\n", std::nullopt},
        {"only\xfe-right.txt", std::nullopt, "right only\n"},
        {"plain.txt", "a\n", "b\n"},
    };
    for (const auto& each : cases) {
        if (each.left) putRaw(left, each.name, *each.left);
        if (each.right) putRaw(right, each.name, *each.right);
    }

    const auto result = CompareEngine::session(dir.filePath("L"), dir.filePath("R"));
    const auto* session = std::get_if<CompareSession>(&result);
    ASSERT_TRUE(session && session->isFolder());
    const QList<CompareItem> items = std::get<FolderComparison>(session->mode).items;
    // One item for each name: if both bad bytes were turned into the same replacement character,
    // name\xff.txt and name\xfe.txt would fall together and the count would be short.
    ASSERT_EQ(items.size(), qsizetype(std::size(cases)));

    // The verdicts are GNU diff's, name for name.
    QProcess diff;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The parser below matches diff's English wording, so the locale is pinned.
    environment.insert("LC_ALL", "C");
    diff.setProcessEnvironment(environment);
    diff.setWorkingDirectory(dir.path());
    diff.start("diff", {"-rq", "L", "R"});
    ASSERT_TRUE(diff.waitForFinished());
    QMap<QByteArray, QString> expected;
    for (const QByteArray& line : diff.readAllStandardOutput().split('\n')) {
        if (line.startsWith("Files L/") && line.endsWith(" differ")) {
            // Drops the 8 characters of "Files L/" and the 7 of " differ". From "plain.txt and
            // R/plain.txt" the part before " and R/" is kept, which leaves "plain.txt".
            const QByteArray middle = line.mid(8, line.size() - 8 - 7);
            expected.insert(middle.left(middle.indexOf(" and R/")), "changed");
        } else if (line.startsWith("Only in ")) {
            const QByteArray rest = line.mid(8);
            const qsizetype colon = rest.indexOf(": ");
            const QByteArray folder = rest.left(colon);
            // A file at the root has the folder "L" or "R" and gets no prefix. For a folder such
            // as "L/x", mid(2) leaves "x", and the slash is put back before the name.
            const QByteArray below = folder.size() > 1 ? folder.mid(2) + '/' : QByteArray();
            expected.insert(below + rest.mid(colon + 2), folder.startsWith('L') ? "left" : "right");
        }
    }
    ASSERT_FALSE(expected.isEmpty());
    // Identical pairs enter neither map, so an item wrongly called changed shows up as an extra
    // key.
    QMap<QByteArray, QString> ours;
    for (const CompareItem& item : items) {
        // The text path must lead back to the exact bytes on disk; copies and comparisons are
        // given the text path and have to reach this file.
        EXPECT_EQ(CompareEngine::pathBytes(item.relativePath), item.rawPath);
        if (item.status == CompareStatus::Changed)
            ours.insert(item.rawPath, "changed");
        else if (item.status == CompareStatus::OnlyLeft)
            ours.insert(item.rawPath, "left");
        else if (item.status == CompareStatus::OnlyRight)
            ours.insert(item.rawPath, "right");
    }
    EXPECT_EQ(ours, expected);

    // Looks items up by raw bytes, because the text form of these names is the engine's own and is
    // not spelled out here.
    const auto itemNamed = [&](const QByteArray& raw) -> std::optional<CompareItem> {
        for (const CompareItem& item : items)
            if (item.rawPath == raw) return item;
        return std::nullopt;
    };
    const std::optional<CompareItem> fe = itemNamed("name\xfe.txt");
    ASSERT_TRUE(fe);
    // The person sees a replacement character where the byte stands.
    EXPECT_EQ(CompareEngine::shownPath(fe->relativePath), QString::fromUtf8("name\xEF\xBF\xBD.txt"));

    // Comparing the pair reads both files.
    const FileComparison pair =
        CompareEngine::compareFilePair(dir.filePath("L/") + fe->relativePath, dir.filePath("R/") + fe->relativePath);
    ASSERT_TRUE(std::holds_alternative<FileComparison::Text>(pair.value));
    EXPECT_EQ(std::get<FileComparison::Text>(pair.value).changedLines, 1);

    // A copy lands on that name and no other, below a folder so named too.
    EXPECT_EQ(CompareEngine::copyItem(fe->relativePath, dir.filePath("L"), dir.filePath("R")), std::nullopt);
    EXPECT_EQ(rawContents(right + "/name\xfe.txt"), "fe left\n");
    EXPECT_EQ(rawContents(right + "/name\xff.txt"), "same ff\n");
    const std::optional<CompareItem> onlyLeft = itemNamed("only\xe9-left.txt");
    ASSERT_TRUE(onlyLeft);
    EXPECT_EQ(CompareEngine::copyItem(onlyLeft->relativePath, dir.filePath("L"), dir.filePath("R")), std::nullopt);
    EXPECT_EQ(rawContents(right + "/only\xe9-left.txt"), "left only\n");
    const std::optional<CompareItem> inner = itemNamed("caf\xe9/inner.txt");
    ASSERT_TRUE(inner);
    // This copy runs from right to left, so the folder with the odd byte is on the path of both
    // source and destination.
    EXPECT_EQ(CompareEngine::copyItem(inner->relativePath, dir.filePath("R"), dir.filePath("L")), std::nullopt);
    EXPECT_EQ(rawContents(left + "/caf\xe9/inner.txt"), "inner changed\n");

    // Nothing was made under a name the text alone would give.
    QProcess again;
    again.setProcessEnvironment(environment);
    again.setWorkingDirectory(dir.path());
    again.start("diff", {"-rq", "L", "R"});
    ASSERT_TRUE(again.waitForFinished());
    // The three copies settled three of the five differences, so exactly these two remain. A file
    // created under a converted name would add another "Only in" line.
    EXPECT_EQ(again.readAllStandardOutput(),
              "Only in R: only\xfe-right.txt\nFiles L/plain.txt and R/plain.txt differ\n");

    // A save by a name outside UTF-8 is refused rather than written to another file.
    const auto saved = CompareEngine::writeText("text\n", TextEncoding::utf8, dir.filePath("L/") + fe->relativePath);
    // A returned value is the error, and the file keeps the bytes it had before the attempt.
    ASSERT_TRUE(saved);
    EXPECT_EQ(rawContents(left + "/name\xfe.txt"), "fe left\n");
}

TEST(CompareEngineFiles, WriteTextKeepsTheModeWritesThroughALinkAndRefusesLossyText) {
    QTemporaryDir dir;
    const QString script = dir.filePath("merge.sh");
    put(script, "old\n");
    // The mode is set explicitly because the rights of a newly created file depend on the umask,
    // and the check below needs a known value.
    ASSERT_EQ(::chmod(QFile::encodeName(script).constData(), 0755), 0);
    EXPECT_EQ(CompareEngine::writeText("new\n", TextEncoding::utf8, script), std::nullopt);
    EXPECT_EQ(contents(script), "new\n");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(script).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    const QString link = dir.filePath("dotfile");
    ASSERT_TRUE(QFile::link(script, link));
    EXPECT_EQ(CompareEngine::writeText("through\n", TextEncoding::utf8, link), std::nullopt);
    // The link must remain a link and its target must get the new text; replacing the link with a
    // regular file would leave the script unchanged.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(contents(script), "through\n");

    // The text is "café" and a euro sign. Latin-1 has the é but not the euro sign, so the whole
    // save is refused and the file keeps its contents; without the euro sign, é is stored as the
    // single byte 0xE9.
    EXPECT_EQ(CompareEngine::writeText(QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac"), TextEncoding::isoLatin1, script),
              "The text cannot be written in Latin-1.");
    EXPECT_EQ(contents(script), "through\n");
    EXPECT_EQ(CompareEngine::writeText(QString::fromUtf8("caf\xc3\xa9"), TextEncoding::isoLatin1, script),
              std::nullopt);
    EXPECT_EQ(contents(script), "caf\xe9");

    // Neither "new" nor "folder" exists yet, so a save creates the folders above its file.
    EXPECT_EQ(CompareEngine::writeText("fresh", TextEncoding::utf8, dir.filePath("new/folder/f.txt")), std::nullopt);
    EXPECT_EQ(contents(dir.filePath("new/folder/f.txt")), "fresh");
}

// Points the caches and data folders at a fresh place for one test.
class ScratchTest : public ::testing::Test {
protected:
    // Remembers both variables before replacing them. The sandbox variable is removed because,
    // when set, it moves the scratch folder from the cache to the data location, and a value
    // inherited from the environment would break the expected path.
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        savedCache = qgetenv("XDG_CACHE_HOME");
        savedData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath("cache")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
        qunsetenv("APP_SANDBOX_CONTAINER_ID");
    }
    // Runs even when the test body stopped at a failed assertion, so the redirected paths do not
    // leak into later tests. The sandbox variable is removed again because a test may have set it.
    void TearDown() override {
        qputenv("XDG_CACHE_HOME", savedCache);
        qputenv("XDG_DATA_HOME", savedData);
        qunsetenv("APP_SANDBOX_CONTAINER_ID");
    }
    // Where the scratch folder must be, spelled out independently of the engine. It follows from
    // the XDG_CACHE_HOME value that SetUp assigned.
    QString scratchPath() const { return home.filePath("cache/Orvel/orvel-compare"); }

    // Each test has its own fixture object, so this folder and everything scratch-related in it
    // goes away with the test.
    QTemporaryDir home;
    QByteArray savedCache;
    QByteArray savedData;
};

TEST_F(ScratchTest, TheScratchFolderIsPrivateAndAPlantedOneIsRefused) {
    EXPECT_EQ(CompareEngine::scratchFolder(), scratchPath());
    struct stat st {};
    // lstat looks at the entry itself, so a link to a private folder would not pass for the
    // folder.
    ASSERT_EQ(::lstat(QFile::encodeName(scratchPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const auto text = CompareEngine::writeTemporaryText("clipboard text", "Clipboard.txt");
    ASSERT_TRUE(text);
    EXPECT_EQ(contents(*text), "clipboard text");
    // The parent of the parent is the scratch folder: each text lies in a subfolder of its own,
    // which lets several texts share a file name. The subfolder has mode 0700 and the file 0600.
    EXPECT_EQ(QFileInfo(QFileInfo(*text).absolutePath()).absolutePath(), scratchPath());
    ASSERT_EQ(::stat(QFile::encodeName(*text).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(*text).absolutePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The name must be a single path component, so separators, ".." and the empty name are
    // refused.
    for (const char* bad : {"../escape.txt", "a/b", "", ".."})
        EXPECT_FALSE(CompareEngine::writeTemporaryText("x", bad)) << bad;

    // The folder created above has to go first, or the link could not take its place. The link is
    // refused even though its target belongs to the same user, and nothing may be written through
    // it.
    ASSERT_TRUE(QDir(scratchPath()).removeRecursively());
    QTemporaryDir planted;
    ASSERT_TRUE(QFile::link(planted.path(), scratchPath()));
    EXPECT_FALSE(CompareEngine::scratchFolder());
    EXPECT_FALSE(CompareEngine::writeTemporaryText("secret", "Clipboard.txt"));
    EXPECT_TRUE(QDir(planted.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    // Removes the link itself and leaves its target alone.
    ASSERT_TRUE(QFile::remove(scratchPath()));
    ASSERT_EQ(::mkdir(QFile::encodeName(scratchPath()).constData(), 0777), 0);
    // mkdir's mode is reduced by the umask, so chmod makes sure that the folder really is open to
    // others. The engine has to refuse such a folder, not tighten it and go on.
    ASSERT_EQ(::chmod(QFile::encodeName(scratchPath()).constData(), 0777), 0);
    EXPECT_FALSE(CompareEngine::scratchFolder()) << "open to others";
    if (::geteuid() == 0) {
        // The mode is made right again so that the foreign owner is the one remaining reason to
        // refuse. Giving a folder away needs root, hence the condition.
        ASSERT_EQ(::chmod(QFile::encodeName(scratchPath()).constData(), 0700), 0);
        ASSERT_EQ(::chown(QFile::encodeName(scratchPath()).constData(), 65534, 65534), 0);
        EXPECT_FALSE(CompareEngine::scratchFolder()) << "another owner";
    }

    ASSERT_TRUE(QDir(scratchPath()).removeRecursively());
    // Any value will do: with the variable set, the scratch folder lies below the data folder
    // instead of the cache folder.
    qputenv("APP_SANDBOX_CONTAINER_ID", "any");
    EXPECT_EQ(CompareEngine::scratchFolder(), home.filePath("data/Orvel/orvel-compare"));
}

TEST_F(ScratchTest, RemovalStaysInsideAndThePurgeTakesOnlyOldEntries) {
    const auto scratch = CompareEngine::scratchFolder();
    ASSERT_TRUE(scratch);
    QTemporaryDir outside;
    put(outside.filePath("keep.txt"), "mine");
    const auto first = CompareEngine::writeTemporaryText("one", "a.txt");
    ASSERT_TRUE(first);
    const QString sub = QFileInfo(*first).absolutePath();
    const QString linkInside = *scratch + "/link-out";
    ASSERT_TRUE(QFile::link(outside.path(), linkInside));
    // Of the five paths only `sub` may be removed. The others are a folder and a file outside, a
    // link that leads outside, and the scratch folder itself, which must survive its own mention.
    CompareEngine::removeTemporaryCopies({outside.path(), outside.filePath("keep.txt"), linkInside, *scratch, sub});
    EXPECT_FALSE(QFileInfo::exists(sub));
    EXPECT_TRUE(QFileInfo(*scratch).isDir());
    EXPECT_EQ(contents(outside.filePath("keep.txt")), "mine");

    const auto old = CompareEngine::writeTemporaryText("old", "b.txt");
    const auto young = CompareEngine::writeTemporaryText("young", "c.txt");
    ASSERT_TRUE(old && young);
    // The limit is 43200 seconds: this folder is 43201 seconds old and goes, the next is 39600 and
    // stays. Age is read from the subfolder, not from the text in it, so the time has to be set
    // after the file was written.
    setModified(QFileInfo(*old).absolutePath(), 12 * 3600 + 1);
    setModified(QFileInfo(*young).absolutePath(), 11 * 3600);
    // Dates the link, not its target. The call would fail if the link were gone, so it also shows
    // that removeTemporaryCopies left it in place.
    setModified(linkInside, 13 * 3600);
    CompareEngine::purgeTemporaryCopies(43200);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(*old).absolutePath()));
    EXPECT_TRUE(QFileInfo::exists(*young));
    // exists() would follow the link and report on the target; isSymLink() asks about the entry
    // itself.
    EXPECT_FALSE(QFileInfo(linkInside).isSymLink());
    EXPECT_EQ(contents(outside.filePath("keep.txt")), "mine");
}

TEST_F(ScratchTest, ATemporaryCopyHoldsFilesAndFoldersOnlyAndIsRemovable) {
    QTemporaryDir source;
    QTemporaryDir outside;
    const QString tree = source.filePath("tree");
    put(tree + "/a.txt", "alpha");
    put(tree + "/sub/b.txt", "beta");
    put(outside.filePath("secret"), "key");
    // The tree holds a link to an outside folder and a pipe; the copy must leave out both and
    // still succeed.
    ASSERT_TRUE(QFile::link(outside.path(), tree + "/out"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(tree + "/pipe").constData(), 0600), 0);

    const auto copied = CompareEngine::temporaryCopy(tree);
    // The result is a variant: index 0 holds the path of the copy, index 1 the error text, printed
    // here if the copy failed.
    ASSERT_EQ(copied.index(), 0u) << std::get<1>(copied).toStdString();
    const QString copy = std::get<0>(copied);
    // The copy keeps its own name, "tree", inside a fresh subfolder of the scratch folder, so
    // equal names from different places do not collide.
    EXPECT_TRUE(QFileInfo(copy).absolutePath().startsWith(*CompareEngine::scratchFolder() + "/orvel-compare-copy-"));
    EXPECT_EQ(QFileInfo(copy).fileName(), "tree");
    EXPECT_EQ(contents(copy + "/a.txt"), "alpha");
    EXPECT_EQ(contents(copy + "/sub/b.txt"), "beta");
    // QDir::System is needed for the pipe to be listed at all; without it a copied pipe would go
    // unnoticed.
    EXPECT_EQ(QDir(copy).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name),
              QStringList({"a.txt", "sub"}));
    const auto file = CompareEngine::temporaryCopy(tree + "/a.txt");
    ASSERT_EQ(file.index(), 0u);
    EXPECT_EQ(contents(std::get<0>(file)), "alpha");

    // A link is refused as the thing to copy as well, although it leads to an existing folder.
    EXPECT_EQ(CompareEngine::temporaryCopy(tree + "/out").index(), 1u);
    EXPECT_EQ(CompareEngine::temporaryCopy(source.filePath("missing")).index(), 1u);
    // What is handed back is the subfolder around each copy, not the copy itself. The scratch
    // folder must then be empty, which also shows that the two refused copies left nothing behind.
    CompareEngine::removeTemporaryCopies({QFileInfo(copy).absolutePath(), QFileInfo(std::get<0>(file)).absolutePath()});
    EXPECT_TRUE(QDir(*CompareEngine::scratchFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST(CompareEnginePatch, MakeForItemsWritesGitSectionsThatPatchAccepts) {
    QTemporaryDir dir;
    const QString left = dir.filePath("L");
    const QString right = dir.filePath("R");
    put(left + "/same.txt", "same\n");
    put(right + "/same.txt", "same\n");
    put(left + "/gone.txt", "bye\n");
    put(right + "/src/new.txt", "hello\n");
    put(left + "/mod.txt", "a\nb\nc\n");
    put(right + "/mod.txt", "a\nB\nc\n");

    const auto result = CompareEngine::session(left, right);
    const auto& items = std::get<FolderComparison>(std::get<CompareSession>(result).mode).items;
    QList<CompareItem> identical;
    for (const CompareItem& item : items) {
        if (item.status == CompareStatus::Identical) identical << item;
    }
    EXPECT_EQ(identical.size(), 1);
    // Identical items add no section, so a list of them gives the same empty patch as an empty
    // list.
    EXPECT_EQ(UnifiedPatch::makeForItems(identical, left, right), "");
    EXPECT_EQ(UnifiedPatch::makeForItems({}, left, right), "");

    const QString patch = UnifiedPatch::makeForItems(items, left, right);
    EXPECT_TRUE(
        patch.contains("diff --git a/gone.txt b/gone.txt\ndeleted file mode 100644\n--- a/gone.txt\n+++ /dev/null\n"))
        << patch.toStdString();
    EXPECT_FALSE(patch.contains("same.txt"));

    const QString patchFile = dir.filePath("changes.patch");
    put(patchFile, patch.toUtf8());
    QProcess process;
    // The patch turns the left side into the right, so it is tried on the left folder. -p1 strips
    // the "a/" and "b/" prefixes, and --dry-run leaves the files as they are. Exit code 0 means
    // that every section applied: the deletion, the change and the new file in a folder that the
    // left side lacks.
    process.setWorkingDirectory(left);
    process.start("patch", {"-p1", "--dry-run", "-i", patchFile});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardOutput().toStdString()
                                     << process.readAllStandardError().toStdString();
}

}  // namespace compare_engine_test

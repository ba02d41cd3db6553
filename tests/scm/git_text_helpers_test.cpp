/*
 * Checks the text helpers behind the git views on literal input, with no repository involved. One
 * group feeds wholeFileDiff a diff and the file's present text and expects either one hunk
 * spanning the whole file or nullopt, with hunkNewRange tested on single hunk lines. The other
 * builds folder outlines from status entries and flattens them to one string through shape(). The
 * tests run over tables, and a failure prints the name or input of its row.
 */
#include "scm/GitFileTree.h"
#include "scm/GitWholeFileDiff.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace git_text_helpers_test {

const char* kHeader = "diff --git a/f b/f\n--- a/f\n+++ b/f\n";

QString withHeader(const char* hunks) { return QString::fromUtf8(kHeader) + QString::fromUtf8(hunks); }

TEST(WholeFileDiff, EdgeCases) {
    const struct {
        const char* name;
        QString diff;
        QString text;
        std::optional<QString> expected;
    } cases[] = {
        {"empty diff", QString(), QStringLiteral("a\n"), std::nullopt},
        {"binary notice", QStringLiteral("(binary file)"), QStringLiteral("a\n"), std::nullopt},
        {"untracked file", withHeader("@@ -0,0 +1,3 @@\n+a\n+b\n+c\n"), QStringLiteral("a\nb\nc\n"),
         withHeader("@@ -0,0 +1,3 @@\n+a\n+b\n+c\n")},
        {"range without count", withHeader("@@ -0,0 +1 @@\n+only\n"), QStringLiteral("only\n"),
         withHeader("@@ -0,0 +1,1 @@\n+only\n")},
        {"emptied file", withHeader("@@ -1,2 +0,0 @@\n-a\n-b\n"), QString(), withHeader("@@ -1,2 +0,0 @@\n-a\n-b\n")},
        {"no final newline, untouched last line", withHeader("@@ -1,2 +1,2 @@\n-x\n+y\n b\n"),
         QStringLiteral("y\nb\nc\nd"), withHeader("@@ -1,4 +1,4 @@\n-x\n+y\n b\n c\n d\n")},
        {"no final newline, marker kept in place",
         withHeader("@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n\\ No newline at end of file\n"),
         QStringLiteral("a\nc"),
         withHeader("@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n\\ No newline at end of file\n")},
        {"two final line feeds", withHeader("@@ -1 +1 @@\n-a\n+b\n"), QStringLiteral("b\n\n"),
         withHeader("@@ -1,2 +1,2 @@\n-a\n+b\n \n")},
        {"context changed on disk", withHeader("@@ -1,2 +1,2 @@\n a\n-b\n+c\n"), QStringLiteral("A\nc\n"),
         std::nullopt},
        {"the core's empty line after the last line feed", withHeader("@@ -1,3 +1,3 @@\n a\n-b\n+B\n \n"),
         QStringLiteral("a\nB\n"), withHeader("@@ -1,2 +1,2 @@\n a\n-b\n+B\n")},
        {"context beyond the file", withHeader("@@ -1,2 +1,2 @@\n-b\n+c\n a\n"), QStringLiteral("c\n"), std::nullopt},
        {"two hunks, one header", withHeader("@@ -2 +2 @@\n-b\n+B\n@@ -5 +5 @@\n-e\n+E\n"),
         QStringLiteral("a\nB\nc\nd\nE\nf\n"), withHeader("@@ -1,6 +1,6 @@\n a\n-b\n+B\n c\n d\n-e\n+E\n f\n")},
        {"hunks running backwards", withHeader("@@ -5 +5 @@\n-e\n+E\n@@ -2 +2 @@\n-b\n+B\n"),
         QStringLiteral("a\nB\nc\nd\nE\nf\n"), std::nullopt},
        {"hunk beyond the end", withHeader("@@ -9 +9 @@\n-x\n+y\n"), QStringLiteral("a\n"), std::nullopt},
        {"unreadable range", withHeader("@@ -1 +x @@\n-a\n+b\n"), QStringLiteral("b\n"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(wholeFileDiff(c.diff, c.text), c.expected) << c.name;
}

TEST(WholeFileDiff, HunkNewRange) {
    using Range = std::optional<std::pair<qint64, qint64>>;
    // A missing count means one line, so "+7" gives {7, 1}, and a third number after the count is
    // ignored. The plus sign, the closing @@ and a start that fits in 64 bits are required.
    const struct {
        const char* line;
        Range expected;
    } cases[] = {
        {"@@ -1,2 +3,4 @@ section", std::pair<qint64, qint64>{3, 4}},
        {"@@ -1 +7 @@", std::pair<qint64, qint64>{7, 1}},
        {"@@ -1,2 +3,4,9 @@", std::pair<qint64, qint64>{3, 4}},
        {"@@ -1,2 -3,4 @@", std::nullopt},
        {"@@ -1,2 +3,4", std::nullopt},
        {"@@ -1 +,4 @@", std::nullopt},
        {"@@ -1 +3, @@", std::nullopt},
        {"@@ -1 +3x @@", std::nullopt},
        {"@@ -1 +99999999999999999999 @@", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(hunkNewRange(QString::fromLatin1(c.line)), c.expected) << c.line;
}

GitEngine::StatusEntry entry(const char* path, char16_t work = u'M') { return {u' ', work, QString::fromUtf8(path)}; }

// The outline as text: "name(fileCount)[children]" for folders, the name for files.
QString shape(const QList<GitTreeNode>& nodes) {
    QStringList parts;
    for (const GitTreeNode& n : nodes) {
        // Absent children mark a file, which must carry its status entry and count as 1. A folder
        // has no entry and is never empty.
        if (!n.children) {
            EXPECT_TRUE(n.entry);
            EXPECT_EQ(n.fileCount, 1);
            parts.append(n.name);
        } else {
            EXPECT_FALSE(n.entry);
            EXPECT_FALSE(n.children->isEmpty());
            parts.append(QStringLiteral("%1(%2)[%3]").arg(n.name).arg(n.fileCount).arg(shape(*n.children)));
        }
    }
    return parts.join(u' ');
}

TEST(GitFileTree, Outlines) {
    // The default locale is shared by the whole process, so it is fixed for the expected orders
    // and set back at the end.
    QLocale::setDefault(QLocale::c());
    // A folder whose only child is a folder merges with it, giving src/a/b(2). Inside folders
    // names sort without regard to case and by number, so file10 follows File2, while the top
    // level keeps the order of the entries. Empty path parts are dropped, and where a is both file
    // and folder, the folder stays.
    const struct {
        QList<GitEngine::StatusEntry> entries;
        const char* expected;
    } cases[] = {
        {{entry("src/a/b/c.txt"), entry("src/a/b/d.txt")}, "src/a/b(2)[c.txt d.txt]"},
        {{entry("src/b.txt"), entry("src/a/x.txt")}, "src(2)[a(1)[x.txt] b.txt]"},
        {{entry("docs/readme.md")}, "docs(1)[readme.md]"},
        {{entry("d/file10"), entry("d/File2"), entry("d/file1")}, "d(3)[file1 File2 file10]"},
        {{entry("z.txt"), entry("a/b.txt"), entry("m.txt")}, "z.txt a(1)[b.txt] m.txt"},
        {{entry("a//b/")}, "a(1)[b]"},
        {{entry(""), entry("///")}, ""},
        {{entry("a"), entry("a/b")}, "a(1)[b]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shape(GitFileTree::build(c.entries)), QString::fromUtf8(c.expected)) << c.expected;

    const QList<GitTreeNode> merged = GitFileTree::build({entry("src/a/b/c.txt"), entry("src/a/b/d.txt")});
    ASSERT_EQ(merged.size(), 1);
    // A merged folder shows the joined name but keeps the id of its outermost part, while a file's
    // id is its full path.
    EXPECT_EQ(merged[0].id, QStringLiteral("src"));
    EXPECT_EQ(merged[0].children->at(0).id, QStringLiteral("src/a/b/c.txt"));

    // For a path listed twice the later entry replaces the earlier one, so D wins over M.
    const QList<GitTreeNode> twice = GitFileTree::build({entry("a/x", u'M'), entry("a/x", u'D')});
    ASSERT_EQ(twice.size(), 1);
    ASSERT_EQ(twice[0].children->size(), 1);
    EXPECT_EQ(twice[0].children->at(0).entry, entry("a/x", u'D'));
    QLocale::setDefault(QLocale::system());
}

}  // namespace git_text_helpers_test

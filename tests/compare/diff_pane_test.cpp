// The diff pane as the git and Subversion tabs show it, over real `git diff` and `svn diff`
// output from temporary repositories, driven with clicks offscreen.
#include "common/prefs/DefaultsSuite.h"
#include "compare/diff/DiffPaneModel.h"
#include "compare/ui/diff/DiffPane.h"
#include "compare/ui/diff/DiffTextView.h"
#include "compare/ui/diff/SideBySideDiffView.h"
#include "compare/ui/diff/SingleColumnDiffView.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include "support/QtestEntry.h"

namespace diff_pane_test {

namespace {

// Returns standard output as text. HOME points at the folder itself and GIT_CONFIG_NOSYSTEM is
// set, so neither the user's nor the machine's git settings change the diffs; LC_ALL=C keeps the
// output untranslated. A non-zero exit code only logs a warning, so a failed command shows up
// later as an empty or wrong diff.
QString run(const QString& folder, const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), folder);
    env.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    process.waitForFinished(60000);
    if (process.exitCode() != 0) qWarning() << program << arguments << process.readAllStandardError();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Makes missing parent folders, then replaces the whole file. A failed QVERIFY returns from this
// function only: the test counts as failed, but the calling slot goes on. Leaving the function
// closes the file, so the next command reads all of it.
void write(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

// Numbers start at 1 and each line ends with a line feed: a count of 2 with the prefix "x " gives
// "x 1" and "x 2".
QString lines(int count, const QString& prefix) {
    QString text;
    for (int k = 1; k <= count; ++k) text += prefix + QString::number(k) + QLatin1Char('\n');
    return text;
}

// A git repository with one committed Python file of 60 lines.
struct GitRepo {
    QTemporaryDir dir;
    QString path() const { return dir.path(); }
    QString git(const QStringList& arguments) const { return run(path(), QStringLiteral("git"), arguments); }

    // The author is set in the repository because run hides the user's own settings and the commit
    // needs one. In the committed file, row 0 is the def line and row k reads "x = k", which puts
    // it on line k + 1.
    GitRepo() {
        git({"init", "-q", "-b", "main"});
        git({"config", "user.email", "dev@example.invalid"});
        git({"config", "user.name", "Dev"});
        write(path() + "/src/run.py", "def run():\n" + lines(59, "    x = "));
        git({"add", "."});
        git({"commit", "-q", "-m", "first"});
    }

    // Changes in three places far apart: three hunks.
    QString threeHunks(const QString& tag = QStringLiteral("changed")) {
        // Starts from the committed text on each call, so a second call with another tag replaces
        // the earlier changes and does not add to them.
        QString text = "def run():\n" + lines(59, "    x = ");
        QStringList rows = text.split('\n');
        for (int k : {5, 30, 55}) rows[k] = "    y = " + tag;
        write(path() + "/src/run.py", rows.join('\n'));
        return git({"diff"});
    }
};

// Gives a test preferences of its own in a temporary folder. dir must stay declared before suite:
// members are built in that order and destroyed in reverse, so the folder exists when the path is
// formed and outlives the suite.
class Suite {
public:
    Suite() : suite(dir.filePath(QStringLiteral("defaults.json"))) {}
    QTemporaryDir dir;
    DefaultsSuite suite;
};

// Searches whichever view the pane holds now. Side by side, only the right column is read, so text
// found only on the old side gives false, as does a view of neither kind.
bool shows(const DiffPane& pane, const QString& needle) {
    if (auto* one = qobject_cast<SingleColumnDiffView*>(pane.diffView()))
        return one->textView()->toPlainText().contains(needle);
    if (auto* two = qobject_cast<SideBySideDiffView*>(pane.diffView()))
        return two->rightView()->toPlainText().contains(needle);
    return false;
}

}  // namespace

// The slots share no state: those that need a repository or preferences make their own. The pane
// tests show the window and wait until it is exposed before they ask isVisible, which is false for
// any child of a hidden window.
class TestDiffPane : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void languageAndHeaders_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("language");
        const QString twelve = lines(12, "context ");
        QTest::newRow("new file")
            << "diff --git a/src/app.py b/src/app.py\nnew file mode 100644\n--- /dev/null\n+++ b/src/app.py\n@@ -0,0 +1 @@\n+x\n"
            << "python";
        // With /dev/null as the new path, the language has to come from the old one.
        QTest::newRow("deleted file")
            << "diff --git a/old.rb b/old.rb\ndeleted file mode 100644\n--- a/old.rb\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n"
            << "ruby";
        // The two paths name different languages, so the result tells which one was read.
        QTest::newRow("the +++ path wins") << "--- a/x.rb\n+++ b/x.go\n"
                                           << "go";
        QTest::newRow("headers after the twelfth line") << twelve + "--- a/x.py\n+++ b/x.py\n"
                                                        << "";
        // Subversion writes a tab and a note after the path. If they were kept, the extension
        // would not be a plain "py".
        QTest::newRow("a tab ends the path") << "--- old.rb\t(revision 1)\n+++ new.py\t(working copy)\n"
                                             << "python";
        QTest::newRow("no headers") << "@@ -1 +1 @@\n-a\n+b\n"
                                    << "";
    }

    void languageAndHeaders() {
        QFETCH(QString, text);
        QFETCH(QString, language);
        const auto found = DiffPaneModel::language(text);
        QCOMPARE(found ? found->rawValue() : QString(), language);
    }

    void shortHeaders() {
        QCOMPARE(DiffPaneModel::shortHeader("@@ -1,4 +1,5 @@ def run():"), QStringLiteral("@@ -1,4 +1,5 @@"));
        QCOMPARE(DiffPaneModel::shortHeader("@@ -1,4 +1,5 @@"), QStringLiteral("@@ -1,4 +1,5 @@"));
        QCOMPARE(DiffPaneModel::shortHeader("no markers"), QStringLiteral("no markers"));
        // An index past the end falls back to the last hunk, so 7 of 3 gives 2. With no hunks the
        // result is 0 and not -1.
        QCOMPARE(DiffPaneModel::shownHunk(7, 3), 2);
        QCOMPARE(DiffPaneModel::shownHunk(0, 0), 0);
    }

    void hunkBarOverARealGitDiff() {
        GitRepo repo;
        const QString diff = repo.threeHunks();
        QCOMPARE(DiffPaneModel::hunkHeaders(diff).size(), 3);
        QCOMPARE(DiffPaneModel::language(diff).value_or(SyntaxLanguage::plainText).rawValue(),
                 QStringLiteral("python"));
        Suite prefs;
        // Both signals append to one list, so the comparison at the end checks their order and
        // number as well as the hunk index.
        QList<QString> calls;
        const HunkActions actions;
        DiffPane pane(prefs.suite);
        QObject::connect(&pane, &DiffPane::stageHunkRequested,
                         [&](int i) { calls.append("stage " + QString::number(i)); });
        QObject::connect(&pane, &DiffPane::discardHunkRequested,
                         [&](int i) { calls.append("discard " + QString::number(i)); });
        pane.setContent(diff, QStringLiteral("src/run.py"), actions);
        pane.resize(900, 500);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QVERIFY(pane.hunkBar()->isVisible());
        QCOMPARE(pane.hunkLabel()->text(), QStringLiteral("Hunk 1/3"));
        QVERIFY(!pane.previousHunkButton()->isEnabled());
        // The header is cut after its second "@@": the function name git adds is left out.
        const QString first = DiffPaneModel::hunkHeaders(diff)[0];
        // Checks the input first: if git had added no function name, the shortened label would
        // prove nothing.
        QVERIFY2(first.endsWith("def run():"), qPrintable(first));
        QCOMPARE(pane.headerLabel()->text(), DiffPaneModel::shortHeader(first));
        QVERIFY(!pane.headerLabel()->text().contains("def"));
        // The view ends with the last line of the last hunk, not an empty line numbered past it.
        auto* view = qobject_cast<SingleColumnDiffView*>(pane.diffView());
        QVERIFY(view);
        const QStringList shown = view->textView()->toPlainText().split('\n');
        QVERIFY2(shown.last().endsWith("x = 58"), qPrintable(shown.last()));

        // Two clicks go from index 0 to index 2, the last of three. The label counts from 1 but
        // the signals carry the index from 0, so "Hunk 3/3" is staged as 2.
        QTest::mouseClick(pane.nextHunkButton(), Qt::LeftButton);
        QTest::mouseClick(pane.nextHunkButton(), Qt::LeftButton);
        QCOMPARE(pane.hunkLabel()->text(), QStringLiteral("Hunk 3/3"));
        QVERIFY(!pane.nextHunkButton()->isEnabled());
        QVERIFY(pane.previousHunkButton()->isEnabled());
        QTest::mouseClick(pane.stageButton(), Qt::LeftButton);
        QTest::mouseClick(pane.discardButton(), Qt::LeftButton);
        QCOMPARE(calls, (QList<QString>{"stage 2", "discard 2"}));

        // The caller staged: a new diff puts the bar back on the first hunk.
        pane.setContent(repo.threeHunks(QStringLiteral("again")), QStringLiteral("src/run.py"), actions);
        QCOMPARE(pane.hunkLabel()->text(), QStringLiteral("Hunk 1/3"));

        if (const QString folder = qEnvironmentVariable("ORVEL_SCREENSHOT_DIR"); !folder.isEmpty()) {
            QTest::mouseClick(pane.sideBySideButton(), Qt::LeftButton);
            QVERIFY(pane.grab().save(folder + "/diff-pane.png"));
        }
    }

    void noHunksNoBar() {
        // A mode change alone: git writes no "@@" line.
        GitRepo repo;
        // Sets the executable bit in the index alone; the diff with --cached then compares the
        // index with the commit.
        repo.git({"update-index", "--chmod=+x", "src/run.py"});
        const QString diff = repo.git({"diff", "--cached"});
        QVERIFY2(diff.contains("new mode") && !diff.contains("@@"), qPrintable(diff));
        Suite prefs;
        DiffPane pane(prefs.suite);
        // Actions are passed as in the hunk tests, so the hidden bar is due to the diff having no
        // hunks.
        pane.setContent(diff, std::nullopt, HunkActions{});
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QVERIFY(!pane.hunkBar()->isVisible());
    }

    void fullFileSwitch() {
        GitRepo repo;
        const QString diff = repo.threeHunks();
        // This asks for more context than the 60 lines of the file, so git returns the whole file
        // as one hunk.
        const QString full = repo.git({"diff", "-U100000"});
        Suite prefs;
        // The preference alone is not enough: until a full text is passed too, the box stays
        // hidden and the pane shows the hunks.
        prefs.suite.setBool(QString::fromLatin1(DiffPaneModel::fullFileKey), true);
        const HunkActions actions;
        DiffPane pane(prefs.suite);
        pane.setContent(diff, QStringLiteral("f"), actions);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QVERIFY(!pane.fullFileBox()->isVisible());
        QVERIFY(pane.hunkBar()->isVisible());
        QVERIFY(!shows(pane, "x = 20"));  // far from every change

        pane.setContent(diff, QStringLiteral("f"), actions, full);
        QVERIFY(pane.fullFileBox()->isVisible());
        QVERIFY(pane.fullFileBox()->isChecked());
        QVERIFY(!pane.hunkBar()->isVisible());
        QVERIFY(shows(pane, "x = 20"));

        // Unchecking it is the preference every pane reads.
        QTest::mouseClick(pane.fullFileBox(), Qt::LeftButton, {}, QPoint(5, pane.fullFileBox()->height() / 2));
        QVERIFY(!DiffPaneModel::storedFullFile(prefs.suite));
        QVERIFY(pane.hunkBar()->isVisible());
        QVERIFY(!shows(pane, "x = 20"));
    }

    void thePickerMovesEveryPane() {
        GitRepo repo;
        const QString diff = repo.threeHunks();
        Suite prefs;
        DiffPane pane(prefs.suite);
        // Both panes read one suite, which is how a click in the first reaches the second. This
        // one is not shown, so only its view type and button state are checked.
        DiffPane other(prefs.suite);
        pane.setContent(diff, QStringLiteral("one"));
        other.setContent(diff, QStringLiteral("two"));
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QVERIFY(qobject_cast<SingleColumnDiffView*>(pane.diffView()));
        QVERIFY(pane.unifiedButton()->isChecked());
        QTest::mouseClick(pane.sideBySideButton(), Qt::LeftButton);
        QCOMPARE(prefs.suite.string(QString::fromLatin1(DiffPaneModel::styleKey)), QStringLiteral("Split"));
        QVERIFY(qobject_cast<SideBySideDiffView*>(pane.diffView()));
        QVERIFY(pane.diffView()->isVisible());
        QVERIFY(qobject_cast<SideBySideDiffView*>(other.diffView()));
        QVERIFY(other.sideBySideButton()->isChecked());
        QVERIFY(shows(pane, "y = changed"));

        // A stored value other than the two reads as one column.
        prefs.suite.setString(QString::fromLatin1(DiffPaneModel::styleKey), QStringLiteral("split"));
        // Case matters: "Split" is the stored name for side by side, while "split" is unknown and
        // falls back.
        QCOMPARE(DiffPaneModel::storedStyle(prefs.suite), DiffStyle::Unified);
    }

    void aNewIdentityMakesTheViewAnew() {
        GitRepo repo;
        const QString diff = repo.threeHunks();
        Suite prefs;
        DiffPane pane(prefs.suite);
        pane.setContent(diff, QStringLiteral("src/run.py"));
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        // QPointer turns null once the widget is destroyed, which the end of the test waits for.
        // The raw pointer taken from it is used only while this view is kept.
        QPointer<QWidget> first = pane.diffView();
        auto* view = qobject_cast<SingleColumnDiffView*>(first.data());
        QVERIFY(view);
        // A scroll bar limits a value to its range, so the diff must be long enough to reach 50 or
        // the later comparison with 50 fails.
        view->textView()->verticalScrollBar()->setValue(50);

        // The same identity with a new text: the view is kept and shows the text from its top.
        pane.setContent(repo.threeHunks(QStringLiteral("again")), QStringLiteral("src/run.py"));
        QCOMPARE(pane.diffView(), first.data());
        QVERIFY(shows(pane, "y = again"));
        QCOMPARE(view->textView()->verticalScrollBar()->value(), 0);
        // The same text and identity again changes nothing.
        view->textView()->verticalScrollBar()->setValue(50);
        pane.setContent(repo.threeHunks(QStringLiteral("again")), QStringLiteral("src/run.py"));
        QCOMPARE(view->textView()->verticalScrollBar()->value(), 50);

        // Another file: a view made anew, the old one gone.
        pane.setContent(diff, QStringLiteral("src/other.py"));
        QVERIFY(pane.diffView() != first.data());
        QVERIFY(pane.diffView()->isVisible());
        // Retries while events are handled, as the old view may be destroyed only after setContent
        // has returned.
        QTRY_VERIFY(first.isNull());
        // Counting the children also catches a replaced view that stays hidden inside the pane.
        QCOMPARE(pane.findChildren<SingleColumnDiffView*>().size(), 1);
    }

    void aRealSvnDiff() {
        if (QStandardPaths::findExecutable(QStringLiteral("svn")).isEmpty())
            QSKIP("Subversion is installed by scripts/setup.sh --test");
        QTemporaryDir dir;
        const QString repoPath = dir.filePath("repo");
        run(dir.path(), "svnadmin", {"create", repoPath});
        run(dir.path(), "svn", {"checkout", "-q", QUrl::fromLocalFile(repoPath).toString(), "wc"});
        const QString wc = dir.filePath("wc");
        write(wc + "/app.py", "def run():\n" + lines(40, "    x = "));
        run(wc, "svn", {"add", "-q", "app.py"});
        run(wc, "svn", {"commit", "-q", "-m", "first"});
        QString text = "def run():\n" + lines(40, "    x = ");
        // The line feed belongs to the pattern: without it, "x = 3" would also match "x = 30" to
        // "x = 39".
        text.replace("    x = 3\n", "    x = three\n");
        text.replace("    x = 35\n", "    x = thirty-five\n");
        write(wc + "/app.py", text);
        const QString diff = run(wc, "svn", {"diff"});
        QVERIFY2(diff.contains("@@"), qPrintable(diff));
        QVERIFY2(diff.contains("+++ app.py\t"), qPrintable(diff));
        QCOMPARE(DiffPaneModel::language(diff).value_or(SyntaxLanguage::plainText).rawValue(),
                 QStringLiteral("python"));
        Suite prefs;
        DiffPane pane(prefs.suite);
        pane.setContent(diff, QStringLiteral("app.py"), HunkActions{});
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QCOMPARE(pane.hunkLabel()->text(), QStringLiteral("Hunk 1/2"));
        QVERIFY(shows(pane, "x = thirty-five"));
    }
};

ORVEL_QTEST_OBJECT(compare_diff_pane, TestDiffPane)

}  // namespace diff_pane_test

#include "diff_pane_test.moc"

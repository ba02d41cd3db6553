// A folder comparison's row actions offscreen on real temporary folders, inside the root view so
// that a copy is followed by the real rescan: the menus, copying across with and without the
// question, a downloaded side never written, a pair in a window of its own, the patch export.
#include "FolderComparisonHarness.h"
#include "common/FileRevealer.h"
#include "common/UrlOpener.h"
#include "compare/diff/UnifiedPatch.h"
#include "compare/ui/CompareRootView.h"
#include "compare/ui/CompareWindow.h"
#include "compare/ui/FolderComparisonView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QToolButton>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include "support/QtestEntry.h"

namespace folder_comparison_actions_test {

using namespace foldertest;

namespace {

// Takes the place of the real opener: it launches nothing, reports success and keeps the URLs in
// the order they were asked for, so a test can read back what a menu entry would have opened.
struct Opened : UrlOpener {
    QList<QUrl> urls;
    bool open(const QUrl& url) override {
        urls.append(url);
        return true;
    }
};
// Records the bytes of every file asked for, by text or by bytes.
struct Revealed : FileRevealer {
    // Both ways of asking end up here as bytes; a text path goes through QFile::encodeName first,
    // so expected values have to be encoded in the same way.
    QList<QByteArray> files;
    void revealFolder(const QString&) override {}
    void revealFile(const QString& path) override { files.append(QFile::encodeName(path)); }
    void revealFileBytes(const QByteArray& path) override { files.append(path); }
};

// The root pointer stays null until open() has run, and view() and item() follow it unchecked, so
// open() comes first. The tests put their files in place before that call.
struct Harness : FolderHarness {
    CompareRootView* root = nullptr;

    Harness() : FolderHarness(QStringLiteral("old"), QStringLiteral("new")) {}
    // The adjust callback changes the session before the root view is built from it, so read-only
    // flags and display names already apply when the view first appears.
    FolderComparisonView& open(std::function<void(CompareSession&)> adjust = {}) {
        CompareSession opened = session();
        if (adjust) adjust(opened);
        root = new CompareRootView(opened, &state, suite, &window);
        show(root, QSize(1000, 700));
        return *root->folderView();
    }
    FolderComparisonView& view() const { return *root->folderView(); }
    // Returns a copy, which keeps the status of that moment. To see the outcome of a rescan, call
    // it again, as the polling QTRY_COMPARE below does on each try.
    CompareItem item(const QString& path) const {
        for (const CompareItem& i : view().model()->items())
            if (i.relativePath == path) return i;
        // qFatal ends the whole test program, not just the current test, so ask only for paths
        // that are sure to be listed.
        qFatal("no item %s", qPrintable(path));
    }
};

// Separators become "--", so one list comparison checks the wording, the order and the grouping of
// a menu.
QStringList texts(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out.append(a->isSeparator() ? QStringLiteral("--") : a->text());
    return out;
}

// Gives the first entry whose text matches exactly, or null. The null result serves to prove that
// an entry is absent; a caller that triggers the result directly relies on the entry being there.
QAction* action(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

}  // namespace

// Each test builds its own Harness and so its own pair of folders. What outlives a test is
// process-wide: the installed opener and revealer, the open comparison windows and the clipboard.
class TestFolderComparisonActions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this slot after every test function, failed ones included, so windows and
    // recorders left by one test don't reach the next.
    void cleanup() {
        for (CompareWindowFrame* frame : CompareWindow::openWindows()) frame->close();
        // A closed window may leave the list only once events have been processed, hence the
        // polling wait instead of a plain check.
        QTRY_VERIFY(CompareWindow::openWindows().isEmpty());
        UrlOpener::install(nullptr);
        FileRevealer::install(nullptr);
    }

    void menusOfChangedOnlyInAAndIdenticalFiles() {
        Harness h;
        put(h.a + "/x.txt", "a\n");
        put(h.b + "/x.txt", "b\n");
        // B gets no "sub" folder at all, so the later copy has to create the folder as well as the
        // file.
        put(h.a + "/sub/only.txt", "only\n");
        put(h.a + "/same.txt", "same\n");
        put(h.b + "/same.txt", "same\n");
        FolderComparisonView& view = h.open();
        auto opened = std::make_shared<Opened>();
        auto revealed = std::make_shared<Revealed>();
        UrlOpener::install(opened);
        FileRevealer::install(revealed);

        std::unique_ptr<QMenu> changed(view.contextMenu(QStringLiteral("x.txt")));
        QCOMPARE(texts(changed.get()), (QStringList{"Open Comparison in New Window", "Copy as Patch", "--",
                                                    "Replace B with A", "Replace A with B", "--", "Open A",
                                                    "Show A in File Manager", "Open B", "Show B in File Manager"}));
        // Triggering an action runs its handler without the menu ever being shown, which is what
        // lets this work offscreen.
        action(changed.get(), QStringLiteral("Open B"))->trigger();
        action(changed.get(), QStringLiteral("Show A in File Manager"))->trigger();
        QCOMPARE(opened->urls, QList<QUrl>{QUrl::fromLocalFile(h.b + "/x.txt")});
        QCOMPARE(revealed->files, QList<QByteArray>{QFile::encodeName(h.a + "/x.txt")});

        // Replacing asks; Cancel leaves both files.
        action(changed.get(), QStringLiteral("Replace B with A"))->trigger();
        // The question can be inspected right after trigger() returns, so it must not block its
        // caller; a dialog that ran its own loop would hang the test here.
        QVERIFY(view.copyQuestion());
        QCOMPARE(view.copyQuestion()->text(), QStringLiteral("Replace B's copy of x.txt?"));
        QCOMPARE(view.copyQuestion()->informativeText(),
                 QStringLiteral("The file in B is overwritten with the one in A. This can't be undone here."));
        for (QAbstractButton* b : view.copyQuestion()->buttons())
            if (b->text() == QStringLiteral("Cancel")) b->click();
        QTRY_VERIFY(!view.copyQuestion());
        QCOMPARE(readTestFile(h.b + "/x.txt"), QByteArray("b\n"));
        QCOMPARE(readTestFile(h.a + "/x.txt"), QByteArray("a\n"));

        std::unique_ptr<QMenu> identical(view.contextMenu(QStringLiteral("same.txt")));
        QCOMPARE(texts(identical.get()), (QStringList{"Open Comparison in New Window", "--", "Open A",
                                                      "Show A in File Manager", "Open B", "Show B in File Manager"}));
        // A folder row has no menu; double-clicking it folds it.
        QVERIFY(!view.contextMenu(QStringLiteral("sub/")));
        // The same call folds and then unfolds the row. Folders are known by their path with a
        // trailing slash, "sub/", both here and in the set of collapsed folders.
        view.primaryAction(QStringLiteral("sub/"));
        QVERIFY(view.model()->collapsedFolders().contains(QStringLiteral("sub/")));
        view.primaryAction(QStringLiteral("sub/"));
        QVERIFY(!view.model()->collapsedFolders().contains(QStringLiteral("sub/")));

        // Only in A: "Copy to B" copies at once, making the folder; the rescan shows it identical.
        std::unique_ptr<QMenu> only(view.contextMenu(QStringLiteral("sub/only.txt")));
        QVERIFY(!action(only.get(), QStringLiteral("Copy to A")));
        action(only.get(), QStringLiteral("Copy to B"))->trigger();
        // Nothing in B would be overwritten, so no question appears, and the file is read back
        // without waiting. Only the status below is polled, because it changes with the rescan.
        QVERIFY(!view.copyQuestion());
        QCOMPARE(readTestFile(h.b + "/sub/only.txt"), QByteArray("only\n"));
        QTRY_COMPARE(h.item(QStringLiteral("sub/only.txt")).status, CompareStatus::Identical);
    }

    // Names that are not UTF-8 (two that would show alike among them): opening and showing a
    // side reach the file by its own bytes.
    void sidesOfNamesThatAreNotUtf8AreReachedByTheirBytes() {
        Harness h;
        const QByteArray a = QFile::encodeName(h.a);
        const QByteArray b = QFile::encodeName(h.b);
        // The bytes 0xff and 0xfe never occur in UTF-8, and 0xe9 would need continuation bytes
        // where a slash follows. A conversion to text that replaced bad bytes would make the first
        // two names equal.
        const QList<QByteArray> names{"name\xff.txt", "name\xfe.txt", "caf\xe9/x.txt"};
        QVERIFY(::mkdir(QByteArray(a + "/caf\xe9").constData(), 0700) == 0);
        QVERIFY(::mkdir(QByteArray(b + "/caf\xe9").constData(), 0700) == 0);
        for (const QByteArray& name : names) {
            for (const QByteArray& root : {a, b}) {
                QFile file;
                // The POSIX call takes the name as raw bytes, with no trip through QString. O_EXCL
                // makes it fail if the name already exists, so two names falling together on disk
                // would show up here.
                const int fd =
                    ::open(QByteArray(root + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                QVERIFY(fd >= 0);
                // AutoCloseHandle hands the descriptor to the QFile, which flushes and closes it
                // at the end of each pass, so the contents are on disk before the view opens.
                QVERIFY(file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
                file.write(root == a ? QByteArray("left " + name + "\n") : QByteArray("right\n"));
            }
        }
        FolderComparisonView& view = h.open();
        auto opened = std::make_shared<Opened>();
        auto revealed = std::make_shared<Revealed>();
        UrlOpener::install(opened);
        FileRevealer::install(revealed);
        // Three names must give three rows; merging the two lookalikes would leave two.
        QCOMPARE(view.model()->items().size(), names.size());
        for (const QByteArray& name : names) {
            const QString id = CompareEngine::pathText(name);
            std::unique_ptr<QMenu> menu(view.contextMenu(id));
            QVERIFY2(menu, name.constData());
            // The recorders are emptied for each name, so the counts and lists below belong to
            // this row alone.
            opened->urls.clear();
            revealed->files.clear();
            action(menu.get(), QStringLiteral("Open A"))->trigger();
            action(menu.get(), QStringLiteral("Show A in File Manager"))->trigger();
            action(menu.get(), QStringLiteral("Show B in File Manager"))->trigger();
            QCOMPARE(opened->urls.size(), 1);
            QCOMPARE(QByteArray::fromPercentEncoding(opened->urls.first().toEncoded().mid(7)),
                     QByteArray(a + '/' + name));
            QCOMPARE(revealed->files, (QList<QByteArray>{QByteArray(a + '/' + name), QByteArray(b + '/' + name)}));
        }
    }

    void aDownloadedBIsNeverWritten() {
        Harness h;
        put(h.a + "/x.txt", "a\n");
        put(h.b + "/x.txt", "b\n");
        put(h.b + "/theirs.txt", "t\n");
        FolderComparisonView& view = h.open([](CompareSession& s) {
            s.rightReadOnly = true;
            s.leftDisplay = QStringLiteral("site");
        });
        std::unique_ptr<QMenu> changed(view.contextMenu(QStringLiteral("x.txt")));
        QCOMPARE(texts(changed.get()),
                 (QStringList{"Open Comparison in New Window", "Copy as Patch", "--", "Replace A with B", "--",
                              "Open A", "Show A in File Manager", "Open B"}));
        // This goes past the menu, so the refusal to write has to hold in the copy itself and not
        // merely through the missing "Replace B with A" entry.
        view.copyAcross(h.item(QStringLiteral("x.txt")), true);
        QCOMPARE(readTestFile(h.b + "/x.txt"), QByteArray("b\n"));

        // Double-clicking a file only in B: empty A against B, A's display ending with the path.
        view.primaryAction(QStringLiteral("theirs.txt"));
        QTRY_COMPARE(CompareWindow::openWindows().size(), 1);
        // The reference points into the window's own model, so it is good only while that window
        // stays open, which it does until cleanup().
        const CompareSession& pair = CompareWindow::openWindows().first()->rootView()->model()->session();
        QCOMPARE(pair.leftDisplay, std::optional<QString>(QStringLiteral("site/theirs.txt")));
        QCOMPARE(pair.label, std::optional<QString>(QStringLiteral("theirs.txt")));
        QVERIFY(pair.rightReadOnly);
        // std::get throws if the variant holds another kind, so this line also checks that the
        // pair opened as a text comparison. Empty A against the single line "t" gives one changed
        // line.
        const auto& text = std::get<FileComparison::Text>(std::get<FileComparison>(pair.mode).value);
        QCOMPARE(text.changedLines, 1);
    }

    void aSideThatCannotBeReadMakesNoPatchAndSaysWhy() {
        Harness h;
        put(h.a + "/x.txt", "a\n");
        put(h.b + "/x.txt", "b\n");
        FolderComparisonView& view = h.open();
        // Known text is placed on the clipboard first, so that a failed patch can be shown to
        // leave it alone.
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        UnifiedPatch::setReadFailureForTesting(h.a + "/x.txt");
        std::unique_ptr<QMenu> menu(view.contextMenu(QStringLiteral("x.txt"), &h.window));
        QVERIFY(menu);
        for (QAction* action : menu->actions())
            if (action->text() == QStringLiteral("Copy as Patch")) action->trigger();
        QTRY_VERIFY(view.patchErrorAlert());
        // The forced failure is lifted only after the alert has appeared, since the read may come
        // later than the trigger, and before copyPatch() below, which needs the file readable.
        UnifiedPatch::setReadFailureForTesting(QString());
        QCOMPARE(view.patchErrorAlert()->text(), QStringLiteral("Couldn't make the patch"));
        QCOMPARE(view.patchErrorAlert()->informativeText(),
                 h.a + QStringLiteral("/x.txt could not be read; no patch was made"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
        view.patchErrorAlert()->close();
        view.copyPatch();
        QTRY_VERIFY(QGuiApplication::clipboard()->text().startsWith("diff --git a/x.txt b/x.txt\n"));
        QTRY_VERIFY(!view.patchErrorAlert());
    }

    void aFailedCopySaysWhyAndThePatchIsNamedAfterTheRoots() {
        Harness h;
        put(h.a + "/x.txt", "a\n");
        // The same path is a file in A and a folder in B, so the copy can't succeed.
        put(h.b + "/x.txt/inside.txt", "folder where a file was\n");
        put(h.a + "/same.txt", "s\n");
        put(h.b + "/same.txt", "s\n");
        FolderComparisonView& view = h.open();
        view.copyAcross(h.item(QStringLiteral("x.txt")), true);
        QVERIFY(view.copyErrorAlert());
        QCOMPARE(view.copyErrorAlert()->text(), QStringLiteral("Couldn't copy"));
        QVERIFY(!view.copyErrorAlert()->informativeText().isEmpty());
        QVERIFY(!view.copyQuestion());
        // "old" and "new" are the folder names that Harness passes to its base; the file name
        // comes from the last part of each root.
        QCOMPARE(FolderComparisonView::patchFileName(h.a, h.b), QStringLiteral("old-vs-new.patch"));
        QVERIFY(view.exportButton()->isEnabled());
        QCOMPARE(view.exportButton()->accessibleName(), QStringLiteral("Export patch"));
        // Filtered down to the identical file: nothing to export.
        view.model()->setShowIdentical(true);
        view.model()->setExclude(QStringLiteral("x.txt"));
        QTRY_VERIFY(!view.exportButton()->isEnabled());
        view.model()->setExclude(QString());
        QTRY_VERIFY(view.exportButton()->isEnabled());
    }
};

ORVEL_QTEST_OBJECT(compare_folder_comparison_actions, TestFolderComparisonActions)

}  // namespace folder_comparison_actions_test

#include "folder_comparison_actions_test.moc"

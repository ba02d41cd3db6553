/*
 * Drives the project file list from model to rows, menus and launched applications. Some tests
 * hand the model a lister and a searcher whose answers are held back, so the rows can be checked
 * before and after an answer arrives; the others use a real folder through TreeFixture. Answers
 * travel through futures and the event loop, hence the waits between finishing a promise and
 * looking at the rows. The fake desktop must be set up before the list first asks about
 * applications, which is why the tests reach desktop() first.
 */
#include "common/FileRevealer.h"
#include "editor/document/EditorSession.h"
#include "workspace/ProjectFilesModel.h"
#include "workspace/ui/ProjectFileList.h"
#include "workspace/ui/ProjectFileRows.h"

#include "SettledDocuments.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPromise>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

namespace project_file_list_test {

// An upper limit, not a delay: qWaitFor processes events and returns as soon as its condition
// holds.
constexpr int waitMs = 5000;

// The extra permissions are added to those the file already has, after closing it, when the
// content has been flushed. Parent folders are created as needed.
void write(const QString& path, const QByteArray& bytes = {}, QFile::Permissions extra = {}) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(path);
    f.write(bytes);
    f.close();
    if (extra) f.setPermissions(f.permissions() | extra);
}

// A desktop whose one viewer appends the files it is handed to a log, set up once per process
// before anything asks the desktop about applications (the registry is read once).
struct Desktop {
    QTemporaryDir dir;
    Desktop() {
        const QString data = dir.path() + "/data";
        const QString script = dir.path() + "/bin/view.sh";
        // The log path is written into the script itself, so the viewer needs no environment to
        // find it. ExeOwner is required for the script to be run at all.
        write(script, "#!/bin/sh\necho \"$1\" >> " + QFile::encodeName(log()) + "\n", QFile::ExeOwner);
        // %f is replaced by the file's path, which the script receives as its first argument. The
        // viewer also claims program types, so that a program which is not launched was held back
        // by a rule and not for lack of an application.
        write(
            data + "/applications/viewer.desktop",
            "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" + QFile::encodeName(script) +
                " %f\nMimeType=image/png;application/x-executable;application/x-sharedlib;application/octet-stream;\n");
        // Makes Orvel itself the application for PDF, the case in which the menu has no other
        // application to offer.
        write(data + "/applications/orvel.desktop",
              "[Desktop Entry]\nType=Application\nName=Orvel\nExec=/bin/true %f\nMimeType=application/pdf;\n");
        write(
            dir.path() + "/config/mimeapps.list",
            "[Default Applications]\nimage/png=viewer.desktop\napplication/pdf=orvel.desktop\n"
            "application/x-executable=viewer.desktop\napplication/x-sharedlib=viewer.desktop\napplication/octet-stream=viewer.desktop\n");
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + "/config"));
    }
    QString log() const { return dir.path() + "/launched.log"; }
    // Empty until the viewer has run once. The log grows for the life of the process, so tests
    // look for a name in it instead of comparing the whole text.
    QByteArray logged() const {
        QFile f(log());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

Desktop& desktop() {
    // Created on the first call and kept until the process ends, so the folders named in the
    // environment variables outlive the individual tests.
    static Desktop d;
    return d;
}

struct RecordingRevealer : FileRevealer {
    QStringList files, folders;
    void revealFile(const QString& path) override { files << path; }
    void revealFolder(const QString& path) override { folders << path; }
};

// Listings and walks answered when the test says so.
struct Held {
    // Entries are kept in the order of the calls, so back() is the latest request. Holding the
    // promise here matters: a QPromise destroyed before it is finished cancels its future.
    std::vector<std::pair<QString, std::shared_ptr<QPromise<ProjectFilesModel::ListResult>>>> listings;
    std::vector<std::pair<QString, std::shared_ptr<QPromise<ProjectFiles::SearchResult>>>> walks;
    ProjectFilesModel::Lister lister() {
        // Captures this, so a Held must outlive the model that uses it; the tests declare it
        // first. The promise is started at once, which leaves the request running until the test
        // adds a result and finishes it.
        return [this](const QString& path, bool) {
            auto p = std::make_shared<QPromise<ProjectFilesModel::ListResult>>();
            p->start();
            listings.emplace_back(path, p);
            return p->future();
        };
    }
    ProjectFilesModel::Searcher searcher() {
        // Records the text searched for instead of the folder, and otherwise works like the
        // lister.
        return [this](const QString&, const QString& needle) {
            auto p = std::make_shared<QPromise<ProjectFiles::SearchResult>>();
            p->start();
            walks.emplace_back(needle, p);
            return p->future();
        };
    }
};

ProjectFileNode fileNode(const QString& path) { return ProjectFileNode{QUrl::fromLocalFile(path), false, 1, {}}; }

// Rebuilds first, so the rows reflect the model as it is now. Status texts come before paths, and
// comparing with a list of one entry also proves that no other row is shown.
QStringList rowsShown(ProjectFileList& list) {
    list.rebuild();
    return list.statusTexts() + list.rowPaths();
}

TEST(ProjectFileList, StatusRowsOfTheTree) {
    desktop();
    Held held;
    ProjectFilesModel model(held.lister(), held.searcher());
    ProjectFileList list(&model);
    // Nothing is read from /tmp/p, since the held lister answers in its place. The status row
    // shows just the last part of the path.
    model.setRoot(QStringLiteral("/tmp/p"));
    model.refresh(false);
    EXPECT_EQ(rowsShown(list), QStringList{QStringLiteral("Reading p\u2026")});
    ASSERT_FALSE(held.listings.empty());
    held.listings.back().second->addResult(ProjectFilesModel::ListResult(std::vector<ProjectFileNode>{}));
    held.listings.back().second->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.listings().contains("/tmp/p"); }, waitMs));
    EXPECT_EQ(rowsShown(list), QStringList{"This folder is empty."});

    int chosen = 0;
    QObject::connect(&list, &ProjectFileList::chooseFolderRequested, [&] { ++chosen; });
    model.refresh(false);
    // The second answer is a failure, and its message has to replace the note about the empty
    // folder that the first answer led to.
    held.listings.back().second->addResult(ProjectFilesModel::ListResult(ProjectFiles::ListError{"Permission denied"}));
    held.listings.back().second->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.failures().contains("/tmp/p"); }, waitMs));
    EXPECT_EQ(rowsShown(list), QStringList{"Permission denied"});
    ASSERT_TRUE(list.failureButton());
    static_cast<QPushButton*>(list.failureButton())->click();
    EXPECT_EQ(chosen, 1);
    // Status rows cannot be selected.
    list.view()->setCurrentIndex(list.view()->model()->index(0, 0));
    // Making a status row current must leave the selection empty, or a message could be treated as
    // a file.
    EXPECT_TRUE(list.view()->selectionModel()->selectedIndexes().isEmpty());
}

TEST(ProjectFileList, SearchShowsOnlyResultsOfTheCurrentText) {
    desktop();
    Held held;
    ProjectFilesModel model(held.lister(), held.searcher());
    ProjectFileList list(&model);
    model.setRoot(QStringLiteral("/tmp/p"));
    // Only spaces: still the tree.
    list.setSearchText("  \t");
    EXPECT_EQ(rowsShown(list), QStringList{QStringLiteral("Reading p\u2026")});

    // Typing in the list and searching in the model are separate steps, which the test takes one
    // by one. Their texts are compared without surrounding blanks, so " mai" in the list accepts
    // results for "mai".
    list.setSearchText(" mai");
    model.search("mai");
    EXPECT_EQ(rowsShown(list), QStringList{QStringLiteral("Searching\u2026")});
    ASSERT_EQ(held.walks.size(), 1u);
    held.walks[0].second->addResult(ProjectFiles::SearchResult{{fileNode("/tmp/p/mail.c")}, false});
    held.walks[0].second->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isSearching(); }, waitMs));
    EXPECT_EQ(rowsShown(list), QStringList{"/tmp/p/mail.c"});

    // A new text hides the old results at once.
    list.setSearchText("main");
    // Checked before the new search has started: the results at hand belong to "mai", the text is
    // now "main", and so they may not be shown.
    EXPECT_EQ(rowsShown(list), QStringList{QStringLiteral("Searching\u2026")});
    model.search("main");
    held.walks[1].second->addResult(ProjectFiles::SearchResult{{}, false});
    held.walks[1].second->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isSearching(); }, waitMs));
    EXPECT_EQ(rowsShown(list), QStringList{"No matching files."});

    std::vector<ProjectFileNode> many;
    // 500 matches below the root and one outside it make 501 rows. The list shows what it is given
    // without cutting it; the message about the first 500 comes from the flag passed with the
    // result.
    for (int i = 0; i < 500; ++i) many.push_back(fileNode(QStringLiteral("/tmp/p/d/main%1.c").arg(i)));
    many.push_back(fileNode("/elsewhere/main.c"));
    model.search("main ");
    held.walks[2].second->addResult(ProjectFiles::SearchResult{many, true});
    held.walks[2].second->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isSearching(); }, waitMs));
    list.rebuild();
    EXPECT_EQ(list.rowPaths().size(), 501);
    EXPECT_EQ(list.statusTexts(), QStringList{"Showing the first 500 matches."});
    auto* deep = qobject_cast<ProjectFileSearchRow*>(list.rowWidget("/tmp/p/d/main7.c"));
    ASSERT_TRUE(deep);
    // The folder is given relative to the root, so /tmp/p/d/main7.c shows d. For a match outside
    // the root the tooltip has the full path.
    EXPECT_EQ(deep->folderText(), "d");
    auto* outside = qobject_cast<ProjectFileSearchRow*>(list.rowWidget("/elsewhere/main.c"));
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->toolTip(), "/elsewhere/main.c");
}

// Members are destroyed in reverse, so the list goes before the model it points to, and the folder
// on disk goes last. Keep this order when adding members.
struct TreeFixture {
    QTemporaryDir dir;
    QString root;
    SettledDocuments settled;
    ProjectFilesModel model;
    ProjectFileList list{&model};
    TreeFixture() {
        desktop();
        // Rows, selection and expanded folders are identified by path strings, so the root must be
        // in its clean form to compare equal.
        root = QDir::cleanPath(dir.path());
        write(root + "/top.txt", "top\n");
        write(root + "/sub/inner.md", "# inner\n");
        write(root + "/sub/more/deep.txt");
        write(root + "/picture.png", "\x89PNG\r\n\x1a\n");
        // The literal is split because E is a hex digit: written in one piece, the escape would
        // swallow it.
        write(root + "/tool.bin",
              "\x7f"
              "ELF\x02\x01\x01",
              QFile::ExeOwner);
        model.setRoot(root);
        model.refresh(false);
        // EXPECT, because a fatal ASSERT cannot be used in a constructor. Once this returns, the
        // top level is known and its nodes can be looked up.
        EXPECT_TRUE(QTest::qWaitFor([&] { return model.listings().contains(root); }, waitMs));
    }
    // The folder's parent must be listed already, as the node is dereferenced without a check:
    // expand "sub" before "sub/more".
    void expand(const QString& relative) {
        model.setExpanded(*model.node(root + "/" + relative), true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return model.listings().contains(root + "/" + relative); }, waitMs));
    }
    // The rebuild carries the model's selection over to the view, so that the key acts on the row
    // the test has just selected.
    void key(Qt::Key k) {
        list.rebuild();
        QTest::keyClick(list.view(), k);
    }
};

TEST(ProjectFileList, ArrowKeysWalkFolders) {
    TreeFixture t;
    t.list.show();
    // Left on a top-level file: nothing.
    t.model.select(t.root + "/top.txt");
    t.key(Qt::Key_Left);
    EXPECT_EQ(t.model.selection(), t.root + "/top.txt");
    // Right on a collapsed folder expands it; on a file it is left to the list.
    t.model.select(t.root + "/sub");
    t.key(Qt::Key_Right);
    EXPECT_TRUE(t.model.expanded().contains(t.root + "/sub"));
    // The file selected next lies in this folder, whose content arrives only after the expansion.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.model.listings().contains(t.root + "/sub"); }, waitMs));
    t.model.select(t.root + "/sub/inner.md");
    t.key(Qt::Key_Right);
    EXPECT_EQ(t.model.selection(), t.root + "/sub/inner.md");
    // Left on a file in an expanded folder selects the folder, then collapses it.
    t.key(Qt::Key_Left);
    EXPECT_EQ(t.model.selection(), t.root + "/sub");
    t.key(Qt::Key_Left);
    EXPECT_FALSE(t.model.expanded().contains(t.root + "/sub"));
    EXPECT_EQ(t.model.selection(), t.root + "/sub");
}

TEST(ProjectFileList, DoubleClickOpensByKind) {
    TreeFixture t;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // This makes window the parent of the list. window is destroyed before t and would delete the
    // list, which is a member of t, so the list is detached again at the end of the test.
    layout->addWidget(&t.list);
    auto* editor = new QPlainTextEdit(&window);
    layout->addWidget(editor);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    // Keyboard focus is given only within the active window, and the last check depends on it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // A folder toggles.
    t.list.openNode(t.root + "/sub");
    EXPECT_TRUE(t.model.expanded().contains(t.root + "/sub"));
    t.list.openNode(t.root + "/sub");
    EXPECT_FALSE(t.model.expanded().contains(t.root + "/sub"));
    // A program is never handed to an application, even one that claims its type.
    t.list.openNode(t.root + "/tool.bin");
    // A PNG goes to its viewer.
    t.list.openNode(t.root + "/picture.png");
    // The viewer is a separate process, so its log entry comes late. The program was opened before
    // the picture, which gives a wrong launch time to show up before the next check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop().logged().contains("picture.png"); }, waitMs));
    EXPECT_FALSE(desktop().logged().contains("tool.bin"));
    // Markdown opens in the editor, and the editor's text gets the focus.
    t.expand("sub");
    // Opening by path needs a known node, and the two toggles above left the folder collapsed;
    // hence the expansion and its wait just before.
    t.list.openNode(t.root + "/sub/inner.md");
    ASSERT_TRUE(t.model.selectedDocument());
    EXPECT_EQ(t.model.selection(), t.root + "/sub/inner.md");
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor->hasFocus(); }, waitMs));
    // The list belongs to the fixture.
    t.list.setParent(nullptr);
}

TEST(ProjectFileList, ContextMenuItems) {
    TreeFixture t;
    // Shared ownership lets the test read the recorded paths after the revealer has been installed
    // for the whole process. It is taken out again on the last line, so that later tests do not
    // use it.
    auto recorder = std::make_shared<RecordingRevealer>();
    FileRevealer::install(recorder);
    write(t.root + "/doc.pdf", "%PDF-1.4\n");
    t.model.refresh(false);
    // Waits for the new file's node, not for the root's listing: the root was listed by the
    // fixture already, so that condition would hold before the refresh had finished.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.model.node(t.root + "/doc.pdf").has_value(); }, waitMs));
    // Flattens a menu to text, with "-" for a separator and " (off)" for a disabled item, so one
    // comparison covers order, wording and state. With no parent the menu belongs to the caller. A
    // path the model does not know gives a menu without items, not a null pointer.
    const auto texts = [&](const QString& path) {
        std::unique_ptr<QMenu> menu(t.list.makeMenu(path, nullptr));
        QStringList out;
        for (QAction* a : menu->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isEnabled() ? "" : " (off)"));
        return out;
    };
    EXPECT_EQ(texts(t.root + "/doc.pdf"),
              (QStringList{"Open in Orvel", "Open in Default App (off)", "-", "Reveal in File Manager", "Copy Path"}));
    EXPECT_EQ(texts(t.root + "/picture.png"),
              (QStringList{"Open in Orvel", "Open in Viewer", "-", "Reveal in File Manager", "Copy Path"}));
    // Claimed by the viewer, but a program: off.
    EXPECT_EQ(texts(t.root + "/tool.bin").value(1), "Open in Viewer (off)");
    EXPECT_EQ(texts(t.root + "/sub"), (QStringList{"Expand", "-", "Reveal in File Manager", "Copy Path"}));
    EXPECT_TRUE(texts(t.root + "/nothing").isEmpty());

    std::unique_ptr<QMenu> menu(t.list.makeMenu(t.root + "/doc.pdf", nullptr));
    // Positions count the separator: 0 opens in Orvel, 1 is the other application, 2 the
    // separator, 3 reveals and 4 copies the path. Inserting an item shifts these numbers.
    menu->actions().value(4)->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), t.root + "/doc.pdf");
    menu->actions().value(3)->trigger();
    EXPECT_EQ(recorder->files, QStringList{t.root + "/doc.pdf"});
    // "Open in Orvel" opens a file meant for another application anyway.
    menu->actions().value(0)->trigger();
    ASSERT_TRUE(t.model.selectedDocument());
    FileRevealer::install(nullptr);
}

}  // namespace project_file_list_test

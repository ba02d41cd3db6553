// The project files pane as a person reaches it: the app started through OrvelApp::run over a
// library with a workspace whose project folder is a temporary tree; the workspace selected in
// the sidebar and its Files pane picked in the connection list; the tree lists the folder, a
// double-clicked Markdown file opens in the pane's editor with the focus in its text, and a
// search typed into the library's search field lists the matches in the same pane.
#include "library/records/Workspace.h"
#include "library/records/SidebarItem.h"
#include "shell/UIState.h"
#include "sidebar/ui/ConnectionListView.h"
#include "sidebar/ui/WorkspacePaneBar.h"
#include "support/AppDrive.h"
#include "workspace/ui/FileIcon.h"
#include "widgets/ui/ListSearchField.h"
#include "window/ContentView.h"
#include "window/OrvelApp.h"
#include "workspace/ProjectFilesModel.h"
#include "workspace/ui/ProjectFileList.h"
#include "workspace/ui/WorkspaceFilesPane.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QMenu>
#include <QtTest>

#include "support/QtestEntry.h"

namespace tst_files_pane_drive {

namespace {

constexpr int driveWait = 30000;

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QWidget* focusedEditable(QWidget* within) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !within->isAncestorOf(focus)) return nullptr;
    auto* text = qobject_cast<QPlainTextEdit*>(focus);
    return text && !text->isReadOnly() ? text : nullptr;
}

}  // namespace

class FilesPaneDriveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        root_ = QDir::cleanPath(dir_.path());
        QVERIFY(writeFile(root_ + "/README.md", "# Project\n"));
        QVERIFY(writeFile(root_ + "/src/main.c", "int main(void) { return 0; }\n"));
        QVERIFY(writeFile(root_ + "/src/util.c", "\n"));
        OrvelStore::OpenedStore store = orveltest::openDriveLibrary();
        QVERIFY(store.container && !store.container->isInMemory());
        ModelContext* context = store.container->mainContext();
        auto* workspace = new Workspace(QUuid::createUuid(), QStringLiteral("Site"), false, 0);
        workspace->setRootFolderPath(root_);
        context->insert(workspace);
        QVERIFY(!context->save());
        workspaceID_ = workspace->id();
        store.container.reset();
    }

    void theFilesPaneAsAPersonUsesIt() {
        const orveltest::DriveRun run = orveltest::runDrive(
            this, [this] { steps(); }, [this] { return stepsDone_; });
        QCOMPARE(run.status, 0);
        QVERIFY(run.stepsReturned);
        QVERIFY(stepsDone_);
    }

private:
    static WorkspaceFilesPane* shownPane(ConnectionListView* list) {
        auto* pane = qobject_cast<WorkspaceFilesPane*>(list->currentContent());
        return pane && pane->isVisible() ? pane : nullptr;
    }

    void steps() {
        ContentView* window = orveltest::shownDriveMainWindow(driveWait);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->resize(1500, 900);
        UIState& ui = *window->tabFocusState();
        ui.setSelection(SidebarItem::workspace(workspaceID_));
        ConnectionListView* list = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (list = window->findChild<ConnectionListView*>()) && list->isVisible(); },
                                driveWait));
        QVERIFY(QTest::qWaitFor([&] { return list->paneBar()->isVisible(); }, driveWait));
        QAbstractButton* files = nullptr;
        for (QAbstractButton* b : list->paneBar()->buttons())
            if (b->text() == QStringLiteral("Files")) files = b;
        QVERIFY(files);
        // The bar lays its buttons out on the next turns.
        QTest::qWait(200);
        QTest::mouseClick(files, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return files->isChecked(); }, driveWait));

        // The tree lists the folder.
        WorkspaceFilesPane* pane = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (pane = shownPane(list)); }, driveWait));
        QVERIFY(pane->notice() == nullptr);
        ProjectFileList* fileList = pane->fileList();
        QVERIFY(QTest::qWaitFor([&] { return fileList->rowPaths().contains(root_ + "/README.md"); }, driveWait));
        QCOMPARE(fileList->rowPaths(), (QStringList{root_ + "/README.md", root_ + "/src"}));
        // No menu pops up by itself, and every row shows its file or folder icon.
        for (QMenu* menu : pane->findChildren<QMenu*>()) QVERIFY(!menu->isVisible());
        const QList<FileIconView*> icons = fileList->findChildren<FileIconView*>();
        QVERIFY(icons.size() >= 2);
        for (FileIconView* icon : icons) {
            QVERIFY(icon->isVisible());
            const QImage drawn = icon->pixmap().toImage();
            QVERIFY(!drawn.isNull());
            bool inked = false;
            for (int y = 0; y < drawn.height() && !inked; ++y)
                for (int x = 0; x < drawn.width() && !inked; ++x) inked = qAlpha(drawn.pixel(x, y)) > 0;
            QVERIFY2(inked, "a row's icon is blank");
        }

        // A double-click on the Markdown file opens it in the pane's editor, with the focus in it.
        QTreeView* tree = fileList->view();
        const QModelIndex readme = tree->model()->index(int(fileList->rowPaths().indexOf(root_ + "/README.md")), 0);
        const QPoint at = tree->visualRect(readme).center();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
        QVERIFY(QTest::qWaitFor([&] { return pane->model()->selectedDocument() != nullptr; }, driveWait));
        QCOMPARE(pane->model()->selection(), std::optional(root_ + "/README.md"));
        QVERIFY(QTest::qWaitFor([&] { return focusedEditable(pane) != nullptr; }, driveWait));
        QVERIFY(QTest::qWaitFor(
            [&] { return static_cast<QPlainTextEdit*>(focusedEditable(pane))->toPlainText() == "# Project\n"; },
            driveWait));

        // A search typed into the library's search field lists the matches.
        QLineEdit* search = list->searchField()->lineEdit();
        search->setFocus();
        QTest::keyClicks(search, QStringLiteral("main"));
        QVERIFY(QTest::qWaitFor(
            [&] {
                WorkspaceFilesPane* p = shownPane(list);
                if (!p) return false;
                p->fileList()->rebuild();
                return p->fileList()->rowPaths() == QStringList{root_ + "/src/main.c"};
            },
            driveWait));
        // The same pane took each keystroke's text: its model stayed active and kept the open file.
        QCOMPARE(shownPane(list), pane);
        QVERIFY(pane->model()->isActive());
        QVERIFY(pane->model()->selectedDocument());
        stepsDone_ = true;
    }

    QTemporaryDir dir_;
    QString root_;
    QUuid workspaceID_;
    bool stepsDone_ = false;
};

ORVEL_QTEST_ENTRY(workspace_files_pane_drive) { return orveltest::runQtestInHome<FilesPaneDriveTest>(argc, argv); }

}  // namespace tst_files_pane_drive

#include "tst_files_pane_drive.moc"

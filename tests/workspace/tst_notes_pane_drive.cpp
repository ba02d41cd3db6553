// The notes pane as a person reaches it: the app started through OrvelApp::run over a library
// with a workspace that has one note; the workspace row's "Notes…" in the sidebar shows the notes
// pane in the connection list; the plus button adds a note with the caret in its title, the
// person types a title and a body and picks the other note; after a restart of the app the new
// note is still there with what was typed. The folder section's suggestion of the project's
// notes folder is used; a file of it opens in the pane's editor and another goes to the trash.
#include "library/records/SidebarItem.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "shell/UIState.h"
#include "sidebar/SidebarModel.h"
#include "sidebar/ui/ConnectionListView.h"
#include "sidebar/ui/SidebarView.h"
#include "support/AppDrive.h"
#include "window/ContentView.h"
#include "window/OrvelApp.h"
#include "workspace/WorkspaceNotesModel.h"
#include "workspace/ui/NoteEditorPane.h"
#include "workspace/ui/WorkspaceNotesPane.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include "support/QtestEntry.h"

namespace tst_notes_pane_drive {

namespace {

constexpr int driveWait = 30000;

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

class NotesPaneDriveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        OrvelStore::OpenedStore store = orveltest::openDriveLibrary();
        QVERIFY(store.container && !store.container->isInMemory());
        ModelContext* context = store.container->mainContext();
        QVERIFY(dir_.isValid());
        project_ = QDir::cleanPath(dir_.path());
        QVERIFY(writeFile(project_ + "/notes/plan.md", "# Plan\n"));
        QVERIFY(writeFile(project_ + "/notes/old.md", "old\n"));
        auto* workspace = new Workspace(QUuid::createUuid(), QStringLiteral("Site"), false, 0);
        workspace->setRootFolderPath(project_);
        context->insert(workspace);
        context->insert(new WorkspaceNote(QStringLiteral("Alpha"), QStringLiteral("first"), workspace));
        QVERIFY(!context->save());
        workspaceID_ = workspace->id();
        store.container.reset();
    }

    void aNoteAddedInThePaneIsKept() {
        runApp([this] { addANote(); });
    }

    void theNoteIsThereAfterARestart() {
        runApp([this] { findTheNote(); });
    }

private:
    void runApp(const std::function<void()>& steps) {
        stepsDone_ = false;
        const orveltest::DriveRun run = orveltest::runDrive(this, steps, [this] { return stepsDone_; });
        QCOMPARE(run.status, 0);
        QVERIFY(run.stepsReturned);
        QVERIFY(stepsDone_);
    }

    // The workspace row's "Notes (n)…", then the pane it shows.
    WorkspaceNotesPane* openNotes(const QString& item) {
        ContentView* window = nullptr;
        if (!QTest::qWaitFor([&] { return (window = orveltest::driveMainWindow()) && window->isVisible(); }, driveWait))
            return nullptr;
        if (!QTest::qWaitForWindowExposed(window)) return nullptr;
        window->resize(1500, 900);
        auto* sidebar = window->findChild<SidebarView*>();
        if (!sidebar) return nullptr;
        QModelIndex row;
        if (!QTest::qWaitFor(
                [&] { return (row = sidebar->model()->indexOf(SidebarItem::workspace(workspaceID_))).isValid(); },
                driveWait))
            return nullptr;
        if (!orveltest::chooseFromContextMenu(sidebar->tree(), row, item, driveWait)) return nullptr;
        WorkspaceNotesPane* pane = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                auto* list = window->findChild<ConnectionListView*>();
                pane = list ? qobject_cast<WorkspaceNotesPane*>(list->currentContent()) : nullptr;
                return pane && pane->isVisible();
            },
            driveWait);
        return pane;
    }

    void addANote() {
        WorkspaceNotesPane* pane = openNotes(QStringLiteral("Notes (1)\u2026"));
        QVERIFY(pane);
        pane->rebuild();
        auto* plus = pane->list()->findChild<QToolButton*>(QStringLiteral("newSyncedNote"));
        QVERIFY(plus);
        QTest::mouseClick(plus, Qt::LeftButton);
        NoteEditorPane* editor = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (editor = qobject_cast<NoteEditorPane*>(pane->detail())); }, driveWait));
        QVERIFY(QTest::qWaitFor([&] { return editor->titleField()->hasFocus(); }, driveWait));
        QTest::keyClicks(editor->titleField(), QStringLiteral("Runbook"));
        editor->textView()->setFocus();
        QTest::keyClicks(editor->textView(), QStringLiteral("restart the pager"));
        // Picking the other note stores the edits.
        pane->rebuild();
        QModelIndex alpha;
        for (const QUuid& id : pane->noteRowIDs())
            if (id != pane->model()->selection()->note) alpha = pane->noteIndex(id);
        QVERIFY(alpha.isValid());
        QTest::mouseClick(pane->list()->viewport(), Qt::LeftButton, {}, pane->list()->visualRect(alpha).center());
        QVERIFY(QTest::qWaitFor([&] { return pane->model()->selection()->note != editor->note()->id(); }, driveWait));
        QVERIFY(!pane->actionError());

        // The project's notes folder, suggested in the folder section, is used.
        pane->rebuild();
        QAbstractButton* use = nullptr;
        for (QAbstractButton* b : pane->list()->findChildren<QAbstractButton*>())
            if (b->text() == QStringLiteral("Use \u201Cnotes\u201D")) use = b;
        QVERIFY(use);
        QTest::mouseClick(use, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor(
            [&] {
                pane->rebuild();
                return pane->fileRowPaths() == QStringList{project_ + "/notes/old.md", project_ + "/notes/plan.md"};
            },
            driveWait));
        QCOMPARE(pane->workspace()->notesFolderPath(), std::optional(project_ + "/notes"));
        // A file of it opens in the pane's editor.
        const QModelIndex plan = pane->fileIndex(project_ + "/notes/plan.md");
        QTest::mouseClick(pane->list()->viewport(), Qt::LeftButton, {}, pane->list()->visualRect(plan).center());
        QVERIFY(QTest::qWaitFor([&] { return pane->model()->selectedDocument() != nullptr; }, driveWait));
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (QPlainTextEdit* text : pane->detail()->findChildren<QPlainTextEdit*>())
                    if (text->toPlainText() == "# Plan\n") return true;
                return false;
            },
            driveWait));
        // Another goes to the trash from its menu.
        pane->rebuild();
        QVERIFY(orveltest::chooseFromContextMenu(pane->list(), pane->fileIndex(project_ + "/notes/old.md"),
                                                 QStringLiteral("Move to Trash"), driveWait));
        QVERIFY(!QFileInfo::exists(project_ + "/notes/old.md"));
        QVERIFY(QTest::qWaitFor(
            [&] {
                pane->rebuild();
                return pane->fileRowPaths() == QStringList{project_ + "/notes/plan.md"};
            },
            driveWait));
        stepsDone_ = true;
    }

    void findTheNote() {
        WorkspaceNotesPane* pane = openNotes(QStringLiteral("Notes (2)\u2026"));
        QVERIFY(pane);
        pane->rebuild();
        QStringList shown;
        for (WorkspaceNote* note : pane->visibleNotes()) shown << note->displayTitle() + ": " + note->body();
        QCOMPARE(shown, (QStringList{"Alpha: first", "Runbook: restart the pager"}));
        QCOMPARE(pane->noteRowIDs().size(), 2);
        stepsDone_ = true;
    }

    QTemporaryDir dir_;
    QString project_;
    QUuid workspaceID_;
    bool stepsDone_ = false;
};

ORVEL_QTEST_ENTRY(workspace_notes_pane_drive) { return orveltest::runQtestInHome<NotesPaneDriveTest>(argc, argv); }

}  // namespace tst_notes_pane_drive

#include "tst_notes_pane_drive.moc"

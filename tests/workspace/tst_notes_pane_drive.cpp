// The notes pane as a person reaches it: the app started through OrvelApp::run over a library
// with a workspace that has one note; the workspace row's "Notes…" in the sidebar shows the notes
// pane in the connection list; the plus button adds a note with the caret in its title, the
// person types a title and a body and picks the other note; after a restart of the app the new
// note is still there with what was typed.
#include "library/SidebarItem.h"
#include "library/Workspace.h"
#include "library/WorkspaceNote.h"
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

#include <QApplication>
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

}  // namespace

class NotesPaneDriveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        OrvelStore::OpenedStore store = orveltest::openDriveLibrary();
        QVERIFY(store.container && !store.container->isInMemory());
        ModelContext* context = store.container->mainContext();
        auto* workspace = new Workspace(QUuid::createUuid(), QStringLiteral("Site"), false, 0);
        context->insert(workspace);
        context->insert(new WorkspaceNote(QStringLiteral("Alpha"), QStringLiteral("first"), workspace));
        QVERIFY(!context->save());
        workspaceID_ = workspace->id();
        store.container.reset();
    }

    void aNoteAddedInThePaneIsKept() { runApp([this] { addANote(); }); }

    void theNoteIsThereAfterARestart() { runApp([this] { findTheNote(); }); }

private:
    void runApp(const std::function<void()>& steps) {
        bool done = false;
        stepsDone_ = false;
        QTimer::singleShot(0, this, [&] {
            steps();
            done = true;
            if (!stepsDone_) return QApplication::exit(2);
            if (ContentView* w = orveltest::driveMainWindow()) w->close();
            QApplication::exit(0);
        });
        QCOMPARE(OrvelApp::run(*qApp), 0);
        QVERIFY(done);
        QVERIFY(stepsDone_);
    }

    // The workspace row's "Notes…", then the pane it shows.
    WorkspaceNotesPane* openNotes() {
        ContentView* window = nullptr;
        if (!QTest::qWaitFor([&] { return (window = orveltest::driveMainWindow()) && window->isVisible(); },
                             driveWait))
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
        if (!orveltest::chooseFromContextMenu(sidebar->tree(), row, QStringLiteral("Notes (1)\u2026"), driveWait) &&
            !orveltest::chooseFromContextMenu(sidebar->tree(), row, QStringLiteral("Notes (2)\u2026"), driveWait))
            return nullptr;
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
        WorkspaceNotesPane* pane = openNotes();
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
        stepsDone_ = true;
    }

    void findTheNote() {
        WorkspaceNotesPane* pane = openNotes();
        QVERIFY(pane);
        pane->rebuild();
        QStringList shown;
        for (WorkspaceNote* note : pane->visibleNotes()) shown << note->displayTitle() + ": " + note->body();
        QCOMPARE(shown, (QStringList{"Alpha: first", "Runbook: restart the pager"}));
        QCOMPARE(pane->noteRowIDs().size(), 2);
        stepsDone_ = true;
    }

    QUuid workspaceID_;
    bool stepsDone_ = false;
};

ORVEL_QTEST_ENTRY(workspace_notes_pane_drive) { return orveltest::runQtestInHome<NotesPaneDriveTest>(argc, argv); }

}  // namespace tst_notes_pane_drive

#include "tst_notes_pane_drive.moc"

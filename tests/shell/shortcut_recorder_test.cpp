// The shortcut recorder row, driven offscreen with key presses that go through the application
// as a person's would, next to a main window whose menu bar has shortcuts of its own.

#include "editor_focus_support.h"

#include "common/prefs/DefaultsSuite.h"
#include "shell/ShortcutStore.h"
#include "window/menus/ShortcutRecorderView.h"
#include "window/menus/ShortcutRecorderViewTesting.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace shortcut_recorder_test {

using editorfocustest::makeKey;

namespace {

// Checks the recorder row by clicking its buttons and sending key presses to whichever widget has
// the focus, then looking at the row, the store, a beep counter and a counter of menu activations.
// The fixture builds a store over a temporary defaults file and a main window with two menu
// shortcuts, Ctrl+Comma and Ctrl+N, and a text field. A test adds its row first, then calls
// show(), which puts the focus in the field, and only then starts recording. The field and the
// menu act as witnesses: a key the recorder should have kept would show up in one of them.
class ShortcutRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        suite = std::make_unique<DefaultsSuite>(dir.filePath(QStringLiteral("defaults.json")));
        store = std::make_unique<ShortcutStore>(*suite);
        // The hook counts beeps through `this`, so TearDown must clear it before the fixture goes
        // away.
        ShortcutRecorderViewTesting::setBeep([this] { ++beeps; });

        window = std::make_unique<QMainWindow>();
        window->setObjectName(QStringLiteral("main"));
        QMenu* app = window->menuBar()->addMenu(QStringLiteral("Orvel"));
        app->addAction(QStringLiteral("Settings…"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
        QMenu* file = window->menuBar()->addMenu(QStringLiteral("File"));
        newConnection = file->addAction(QStringLiteral("New Connection…"));
        newConnection->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
        // Only this item reports being triggered. The Settings item is there just to own a
        // shortcut that the recorder has to refuse.
        QObject::connect(newConnection, &QAction::triggered, [this] { ++menuFired; });
        auto* central = new QWidget(window.get());
        auto* layout = new QVBoxLayout(central);
        field = new QLineEdit(central);
        layout->addWidget(field);
        window->setCentralWidget(central);
    }
    void TearDown() override {
        ShortcutRecorderViewTesting::setBeep({});
        // Destroys the window with its rows while the store they were built on is still alive.
        window.reset();
    }

    // The row becomes a child of the central widget, which deletes it with the window. A test may
    // also delete it earlier, as a QObject takes itself off its parent.
    ShortcutRecorderView* addRow(ShortcutAction action) {
        auto* row = new ShortcutRecorderView(action, *store, window->centralWidget());
        window->centralWidget()->layout()->addWidget(row);
        return row;
    }
    void show() {
        ASSERT_TRUE(makeKey(window.get()));
        field->setFocus();
        // Waits until the field really has the focus, since press() sends keys to the focused
        // widget.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, 10000));
    }
    // Aims at the focused widget rather than the row, so recording has to catch keys wherever the
    // focus is. The field stands in when nothing is focused.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : field, key, modifiers);
    }

    // Members are destroyed in reverse order: the store before the suite it refers to, and the
    // suite before the directory holding its file.
    QTemporaryDir dir;
    std::unique_ptr<DefaultsSuite> suite;
    std::unique_ptr<ShortcutStore> store;
    std::unique_ptr<QMainWindow> window;
    QLineEdit* field = nullptr;
    QAction* newConnection = nullptr;
    int beeps = 0;
    int menuFired = 0;
};

}  // namespace

TEST_F(ShortcutRecorderTest, EscapeStopsAndAPlainKeyBeeps) {
    ShortcutRecorderView* row = addRow(ShortcutAction::insertRow);
    show();
    EXPECT_EQ(row->keyButton()->text(), QStringLiteral("Ctrl+Alt+N"));
    EXPECT_EQ(row->keyButton()->toolTip(), QStringLiteral("Click to change"));
    EXPECT_EQ(row->resetButton()->toolTip(), QStringLiteral("Reset to Ctrl+Alt+N"));
    EXPECT_EQ(row->removeButton()->toolTip(), QStringLiteral("Remove shortcut"));
    // Reset shows only for a changed shortcut, while Remove shows as long as there is one to
    // remove.
    EXPECT_FALSE(row->resetButton()->isVisible());
    EXPECT_TRUE(row->removeButton()->isVisible());

    row->keyButton()->click();
    ASSERT_TRUE(row->isRecording());
    EXPECT_EQ(row->keyButton()->text(), QStringLiteral("Press keys…"));
    EXPECT_EQ(row->keyButton()->toolTip(), QStringLiteral("Press the new key combination (Escape cancels)"));

    // K alone: a beep, still recording, and the key never reaches the field.
    press(Qt::Key_K);
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(row->isRecording());
    EXPECT_TRUE(field->text().isEmpty());
    // Shift does not count as enough of a modifier, so Shift+K is refused like K alone.
    press(Qt::Key_K, Qt::ShiftModifier);
    EXPECT_EQ(beeps, 2);

    // Escape ends recording without the beep a refused key gets, and the old shortcut is back on
    // the button.
    press(Qt::Key_Escape);
    EXPECT_FALSE(row->isRecording());
    EXPECT_EQ(beeps, 2);
    EXPECT_TRUE(store->custom().isEmpty());
    EXPECT_EQ(row->keyButton()->text(), QStringLiteral("Ctrl+Alt+N"));
}

TEST_F(ShortcutRecorderTest, TakenCombinationsAreRefusedWithTheirOwner) {
    ShortcutRecorderView* row = addRow(ShortcutAction::insertRow);
    show();
    row->keyButton()->click();

    // Ctrl+R is the default of another action in the store, so the message names that action. The
    // two presses after it run into menu items and are worded differently.
    press(Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(row->conflict(), QStringLiteral("Already used by Refresh Data"));
    EXPECT_TRUE(row->conflictLabel()->isVisible());
    EXPECT_EQ(row->conflictLabel()->text(), QStringLiteral("Already used by Refresh Data"));
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(row->isRecording());

    press(Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(row->conflict(), QStringLiteral("Already used by the menu item “Settings…”"));
    EXPECT_EQ(beeps, 2);

    // The menu's own shortcut does not fire while the recorder listens.
    press(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(row->conflict(), QStringLiteral("Already used by the menu item “New Connection…”"));
    // The key was recognised as taken and still not passed on: the recorder gets it before the
    // menu does.
    EXPECT_EQ(menuFired, 0);
    EXPECT_TRUE(store->custom().isEmpty());

    // A free one is taken and stops recording; the message stays until the next start.
    press(Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(row->isRecording());
    EXPECT_EQ(store->shortcut(ShortcutAction::insertRow), (KeyShortcut{QStringLiteral("i"), true, false, false, true}));
    EXPECT_EQ(row->keyButton()->text(), QStringLiteral("Ctrl+Shift+I"));
    EXPECT_TRUE(row->resetButton()->isVisible());
    EXPECT_TRUE(row->conflict().has_value());
    row->keyButton()->click();
    EXPECT_FALSE(row->conflict().has_value());
    EXPECT_FALSE(row->conflictLabel()->isVisible());
}

TEST_F(ShortcutRecorderTest, AnActionsOwnDefaultIsAcceptedAndDropsItsOverride) {
    // Starts from an override, Ctrl+Alt+E, so that Ctrl+R is the default but not the present
    // shortcut.
    store->setShortcut(KeyShortcut{QStringLiteral("e"), true, true, false, false}, ShortcutAction::refreshData);
    ShortcutRecorderView* row = addRow(ShortcutAction::refreshData);
    show();
    ASSERT_TRUE(row->resetButton()->isVisible());
    row->keyButton()->click();
    press(Qt::Key_R, Qt::ControlModifier);
    EXPECT_FALSE(row->isRecording());
    EXPECT_FALSE(store->isCustomized(ShortcutAction::refreshData));
    // The last override is gone, so the stored key is removed rather than left holding an empty
    // list.
    EXPECT_FALSE(suite->data(QString::fromLatin1(ShortcutStore::storageKey)).has_value());
    EXPECT_FALSE(row->resetButton()->isVisible());
    EXPECT_EQ(beeps, 0);
}

TEST_F(ShortcutRecorderTest, RemoveLeavesNoneAndResetBringsTheDefaultBack) {
    ShortcutRecorderView* row = addRow(ShortcutAction::refreshData);
    show();
    row->keyButton()->click();
    // Pressed in the middle of recording: it ends the recording as well as removing the shortcut.
    row->removeButton()->click();
    EXPECT_FALSE(row->isRecording());
    EXPECT_EQ(row->keyButton()->text(), QStringLiteral("None"));
    EXPECT_FALSE(row->removeButton()->isVisible());
    EXPECT_TRUE(row->resetButton()->isVisible());
    // No shortcut is itself an override, which is why Reset is offered although the button reads
    // None.
    EXPECT_TRUE(store->isCustomized(ShortcutAction::refreshData));

    row->resetButton()->click();
    EXPECT_EQ(row->keyButton()->text(), QStringLiteral("Ctrl+R"));
    EXPECT_FALSE(row->resetButton()->isVisible());
    EXPECT_TRUE(row->removeButton()->isVisible());
}

TEST_F(ShortcutRecorderTest, LeavingTheRowGivesTheKeyboardBack) {
    // Hidden while recording, then gone while recording: both let the menu have Ctrl+N again.
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy);
        // Counted afresh for each round, so that one firing is expected both times.
        menuFired = 0;
        ShortcutRecorderView* row = addRow(ShortcutAction::insertRow);
        show();
        row->keyButton()->click();
        ASSERT_TRUE(row->isRecording());
        if (destroy) {
            // Deleted while still recording, so its destruction has to stop the catching of keys;
            // otherwise Ctrl+N below would not reach the menu.
            delete row;
        } else {
            row->hide();
            EXPECT_FALSE(row->isRecording());
        }
        field->setFocus();
        press(Qt::Key_N, Qt::ControlModifier);
        EXPECT_EQ(menuFired, 1);
        press(Qt::Key_X);
        // Only the end is compared because the field keeps its text between rounds: x after the
        // first, xx after the second.
        EXPECT_TRUE(field->text().endsWith(QLatin1Char('x')));
        // The hidden row is removed so that the second round again has a single row.
        if (!destroy) delete row;
    }
    EXPECT_EQ(beeps, 0);
}

}  // namespace shortcut_recorder_test

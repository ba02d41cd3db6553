// The database tab's rebindable shortcuts: the stored form, overrides over defaults, conflicts
// with each other and with the menu bar, and key events and menu items read as combinations.

#include "common/prefs/DefaultsSuite.h"
#include "shell/ShortcutStore.h"
#include "window/menus/ShortcutMenus.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace shortcut_store_test {

namespace {

// Tests the shortcut store and the helpers that turn key events, menu items and key sequences into
// shortcuts and back. The fixture keeps a defaults suite in a temporary directory; tests either
// put raw bytes under the storage key and then call launch(), or change a store and read the bytes
// back. Calling launch() again gives a second store over the same suite, which shows what was
// really saved. Expected values are built by the helper below in the order key, command, option,
// control, shift, where Qt's Ctrl is command, Alt is option and Meta is control: Ctrl+Shift+R is
// combo("r", true, false, false, true).
KeyShortcut combo(const char* key, bool command, bool option = false, bool control = false, bool shift = false) {
    return KeyShortcut{QString::fromUtf8(key), command, option, control, shift};
}

class ShortcutStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        suite = std::make_unique<DefaultsSuite>(dir.filePath(QStringLiteral("defaults.json")));
    }
    // A store made now, as a launch makes it, over what the suite holds.
    std::unique_ptr<ShortcutStore> launch() { return std::make_unique<ShortcutStore>(*suite); }
    // Empty when nothing is stored under the key, which the tests tell apart from a stored value
    // that is refused.
    std::optional<QByteArray> stored() { return suite->data(QString::fromLatin1(ShortcutStore::storageKey)); }
    // Writes the bytes without going through ShortcutStore, so malformed values can be planted
    // too. Tests call it before launch(), for the new store to read.
    void store(const QByteArray& json) { suite->setData(QString::fromLatin1(ShortcutStore::storageKey), json); }

    // Declared before the suite, so the directory is still there when the suite is destroyed.
    QTemporaryDir dir;
    std::unique_ptr<DefaultsSuite> suite;
};

}  // namespace

TEST_F(ShortcutStoreTest, DefaultsReadAsTheirNativeText) {
    auto shortcuts = launch();
    QStringList texts;
    // The expected texts below follow the order of allCases(), so moving an action there changes
    // this test.
    for (ShortcutAction a : ShortcutActions::allCases()) {
        EXPECT_FALSE(shortcuts->isCustomized(a));
        texts.append(ShortcutStore::displayText(shortcuts->shortcut(a)));
    }
    EXPECT_EQ(texts, (QStringList{"Ctrl+Return", "Ctrl+R", "Ctrl+Alt+N", "Ctrl+Alt+A", "Ctrl+Alt+Left",
                                  "Ctrl+Alt+Right", "Ctrl+Alt+M"}));
    EXPECT_EQ(ShortcutStore::displayText(KeyShortcut{}), QStringLiteral("None"));
    const auto sections = ShortcutStore::sections();
    ASSERT_EQ(sections.size(), 1);
    EXPECT_EQ(sections.first().title, QStringLiteral("Database Tab"));
    EXPECT_EQ(sections.first().actions, ShortcutActions::allCases());
    EXPECT_EQ(ShortcutActions::title(ShortcutAction::toggleResultsMessages),
              QStringLiteral("Toggle Results / Messages"));
    // Reading defaults writes nothing.
    EXPECT_FALSE(stored().has_value());
}

TEST_F(ShortcutStoreTest, AnOverrideRoundTripsThroughTheStoredForm) {
    // The stored form is a flat array in which an action's name is followed by its shortcut, not
    // an object keyed by action.
    const QByteArray json = R"(["refreshData",{"key":"r","command":true,"option":false,"control":false,"shift":true}])";
    store(json);
    auto shortcuts = launch();
    EXPECT_EQ(shortcuts->shortcut(ShortcutAction::refreshData), combo("r", true, false, false, true));
    EXPECT_TRUE(shortcuts->isCustomized(ShortcutAction::refreshData));
    EXPECT_EQ(ShortcutStore::displayText(shortcuts->shortcut(ShortcutAction::refreshData)),
              QStringLiteral("Ctrl+Shift+R"));
    // Compared byte for byte, so the order of the fields and the lack of spaces belong to the
    // format.
    EXPECT_EQ(ShortcutStore::encode(shortcuts->custom()), json);

    // Written back as it was read.
    shortcuts->save();
    EXPECT_EQ(stored(), json);
    EXPECT_EQ(launch()->custom(), shortcuts->custom());
}

TEST_F(ShortcutStoreTest, AMalformedStoredValueLeavesEveryDefaultAndStaysStored) {
    // Among these are a name without its shortcut, an unknown action, a missing field, a field of
    // the wrong type, a number for a name, and an object in place of the array. One fault is
    // enough to drop the whole value.
    const QList<QByteArray> bad = {
        R"(["refreshData"])",
        R"(["refreshData",{"key":"r","command":true,"option":false,"control":false,"shift":true},"runQuery"])",
        R"(["dropTable",{"key":"r","command":true,"option":false,"control":false,"shift":false}])",
        R"(["refreshData",{"key":"r","command":true,"option":false,"control":false}])",
        R"(["refreshData",{"command":true,"option":false,"control":false,"shift":false}])",
        R"(["refreshData",{"key":"r","command":"yes","option":false,"control":false,"shift":false}])",
        R"(["refreshData",{"key":7,"command":true,"option":false,"control":false,"shift":false}])",
        R"([3,{"key":"r","command":true,"option":false,"control":false,"shift":false}])",
        R"({"refreshData":{"key":"r"}})",
        "not json",
        // Not UTF-8.
        "[\"refreshData\",{\"key\":\"\xff\",\"command\":true,\"option\":false,\"control\":false,\"shift\":false}]",
        QByteArray("[\"refreshData\"\0,{}]", 18),
        // One good pair does not rescue a bad one.
        R"(["insertRow",{"key":"i","command":true,"option":false,"control":false,"shift":false},"refreshData",{"key":"r"}])",
    };
    for (const QByteArray& json : bad) {
        SCOPED_TRACE(json.toStdString());
        store(json);
        auto shortcuts = launch();
        EXPECT_TRUE(shortcuts->custom().isEmpty());
        for (ShortcutAction a : ShortcutActions::allCases())
            EXPECT_EQ(shortcuts->shortcut(a), ShortcutActions::defaultShortcut(a));
        // A refused value is not overwritten or removed by loading it.
        EXPECT_EQ(stored(), json);
    }
    // A text where data belongs is no override either.
    suite->setString(QString::fromLatin1(ShortcutStore::storageKey), QStringLiteral("[]"));
    EXPECT_TRUE(launch()->custom().isEmpty());
}

TEST_F(ShortcutStoreTest, ARepeatedActionTakesTheLaterPair) {
    // Both pairs are valid, Ctrl+E and then Ctrl+Alt+K. The second replaces the first, and the
    // repetition does not make the value malformed.
    store(R"(["runQuery",{"key":"e","command":true,"option":false,"control":false,"shift":false},)"
          R"("runQuery",{"key":"k","command":true,"option":true,"control":false,"shift":false}])");
    EXPECT_EQ(launch()->shortcut(ShortcutAction::runQuery), combo("k", true, true));
}

TEST_F(ShortcutStoreTest, ChangesSaveAtOnceAndTheDefaultDropsTheOverride) {
    auto shortcuts = launch();
    // Counts the notifications. The four expected below are two shortcuts set, one set back to its
    // default, and one reset.
    QSignalSpy changed(shortcuts.get(), &ShortcutStore::customChanged);
    shortcuts->setShortcut(combo("i", true, true), ShortcutAction::insertRow);
    EXPECT_TRUE(shortcuts->isCustomized(ShortcutAction::insertRow));
    EXPECT_TRUE(stored().has_value());
    // A second override, so that dropping the first one leaves something stored. Only when this
    // one is reset as well does the key disappear.
    shortcuts->setShortcut(combo("t", true), ShortcutAction::applyChanges);

    // Its own default removes the override; the key goes with the last one.
    shortcuts->setShortcut(ShortcutActions::defaultShortcut(ShortcutAction::insertRow), ShortcutAction::insertRow);
    EXPECT_FALSE(shortcuts->isCustomized(ShortcutAction::insertRow));
    EXPECT_TRUE(stored().has_value());
    shortcuts->resetShortcut(ShortcutAction::applyChanges);
    EXPECT_FALSE(stored().has_value());
    EXPECT_EQ(changed.count(), 4);
    // Resetting what is not overridden notifies nobody.
    shortcuts->resetShortcut(ShortcutAction::applyChanges);
    EXPECT_EQ(changed.count(), 4);

    // Alt on Run Query is no default: kept.
    shortcuts->setShortcut(combo("return", true, true), ShortcutAction::runQuery);
    EXPECT_TRUE(shortcuts->isCustomized(ShortcutAction::runQuery));
    // Read by a fresh store though save() was not called: setShortcut saves by itself.
    EXPECT_EQ(launch()->shortcut(ShortcutAction::runQuery), combo("return", true, true));
    shortcuts->resetAll();
    EXPECT_TRUE(shortcuts->custom().isEmpty());
    EXPECT_FALSE(stored().has_value());
}

TEST_F(ShortcutStoreTest, AClearedShortcutReadsNoneAndConflictsWithNothing) {
    auto shortcuts = launch();
    // Clearing stores an empty shortcut as an override. It differs from a reset, which removes the
    // override and would bring Ctrl+R back.
    shortcuts->clearShortcut(ShortcutAction::refreshData);
    EXPECT_EQ(ShortcutStore::displayText(shortcuts->shortcut(ShortcutAction::refreshData)), QStringLiteral("None"));
    EXPECT_FALSE(ShortcutStore::keyEquivalent(shortcuts->shortcut(ShortcutAction::refreshData)).has_value());
    EXPECT_TRUE(shortcuts->isCustomized(ShortcutAction::refreshData));
    // Ctrl+R was the default of the cleared action, and is now free for others.
    EXPECT_FALSE(shortcuts->conflictingAction(combo("r", true), ShortcutAction::insertRow).has_value());
    // The empty candidate equals the cleared shortcut, yet two actions without keys are no
    // conflict.
    EXPECT_FALSE(shortcuts->conflictingAction(KeyShortcut{}, ShortcutAction::insertRow).has_value());
    // Kept across a launch.
    EXPECT_EQ(launch()->shortcut(ShortcutAction::refreshData), KeyShortcut{});
}

TEST_F(ShortcutStoreTest, ConflictsAreFoundAmongTheOtherActionsByExactKey) {
    auto shortcuts = launch();
    // The second argument is the action that wants the combination. It is left out of the search,
    // so on the next line Refresh Data may keep its own Ctrl+R.
    EXPECT_EQ(shortcuts->conflictingAction(combo("r", true), ShortcutAction::insertRow), ShortcutAction::refreshData);
    EXPECT_FALSE(shortcuts->conflictingAction(combo("r", true), ShortcutAction::refreshData).has_value());
    // Case counts: "R" is not "r".
    EXPECT_FALSE(shortcuts->conflictingAction(combo("R", true), ShortcutAction::insertRow).has_value());
    // Modifiers must match as well: Ctrl+Shift+R does not collide with Ctrl+R.
    EXPECT_FALSE(
        shortcuts->conflictingAction(combo("r", true, false, false, true), ShortcutAction::insertRow).has_value());
    // Arrow keys are held by name, so this is Ctrl+Alt+Left.
    EXPECT_EQ(shortcuts->conflictingAction(combo("left", true, true), ShortcutAction::runQuery),
              ShortcutAction::previousResultSet);
}

TEST_F(ShortcutStoreTest, MenuItemTitleSearchesNestedMenusOfARealMenuBar) {
    QMenuBar bar;
    // The ampersands in these titles are Qt's mnemonic marks. A single one is dropped from the
    // title that is returned, and a doubled one stands for a real ampersand, so Save && Quit comes
    // back as Save & Quit.
    QMenu* app = bar.addMenu(QStringLiteral("&Orvel"));
    app->addAction(QStringLiteral("About Orvel"));
    app->addSeparator();
    app->addAction(QStringLiteral("Settings…"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QMenu* edit = bar.addMenu(QStringLiteral("Edit"));
    QMenu* findMenu = edit->addMenu(QStringLiteral("Find"));
    // Separators are actions in a menu too, and the search has to pass over them.
    findMenu->addSeparator();
    findMenu->addAction(QStringLiteral("Find &Next"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    findMenu->addAction(QStringLiteral("Save && Quit"))->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Q));
    // A submenu is searched, not compared itself.
    findMenu->menuAction()->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_J));

    EXPECT_EQ(ShortcutMenus::menuItemTitle(combo(",", true), &bar), QStringLiteral("Settings…"));
    EXPECT_EQ(ShortcutMenus::menuItemTitle(combo("g", true), &bar), QStringLiteral("Find Next"));
    EXPECT_EQ(ShortcutMenus::menuItemTitle(combo("q", true, false, false, true), &bar), QStringLiteral("Save & Quit"));
    // The same key with Alt added is no match for the Ctrl+G of the item.
    EXPECT_FALSE(ShortcutMenus::menuItemTitle(combo("g", true, true), &bar).has_value());
    EXPECT_FALSE(ShortcutMenus::menuItemTitle(combo("j", true), &bar).has_value());
    // Some items, such as About Orvel, have no shortcut. An empty combination must not match them.
    EXPECT_FALSE(ShortcutMenus::menuItemTitle(KeyShortcut{}, &bar).has_value());
    // With no menu bar there is nothing to search, and the answer is none.
    EXPECT_FALSE(ShortcutMenus::menuItemTitle(combo(",", true), nullptr).has_value());
}

TEST_F(ShortcutStoreTest, MenuItemsReadAsCombinations) {
    struct ItemCase {
        QKeySequence key;
        std::optional<KeyShortcut> expected;
    };
    // Different keys can give one name: Return and Enter both read as return, Backspace and Delete
    // both as delete. A function key has no name here, so Ctrl+F5 gives none, as does an item
    // without a shortcut.
    const QList<ItemCase> cases = {
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K), combo("k", true, false, false, true)},
        {QKeySequence(Qt::CTRL | Qt::Key_K), combo("k", true)},
        {QKeySequence(Qt::META | Qt::ALT | Qt::Key_Return), combo("return", false, true, true)},
        {QKeySequence(Qt::CTRL | Qt::Key_Enter), combo("return", true)},
        {QKeySequence(Qt::CTRL | Qt::Key_Backspace), combo("delete", true)},
        {QKeySequence(Qt::CTRL | Qt::Key_Delete), combo("delete", true)},
        {QKeySequence(Qt::CTRL | Qt::Key_Up), combo("up", true)},
        {QKeySequence(Qt::CTRL | Qt::Key_Period), combo(".", true)},
        {QKeySequence(Qt::CTRL | Qt::Key_F5), std::nullopt},
        {QKeySequence(), std::nullopt},
    };
    for (const ItemCase& c : cases) {
        // Names the sequence in a failure, as all cases share one check.
        SCOPED_TRACE(c.key.toString().toStdString());
        QAction item;
        item.setShortcut(c.key);
        EXPECT_EQ(ShortcutMenus::fromMenuItem(item), c.expected);
    }
}

TEST_F(ShortcutStoreTest, KeyEventsReadAsCombinations) {
    struct KeyCase {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<KeyShortcut> expected;
    };
    // The keypad flag is dropped, so keypad Enter is plain return. Qt reports Shift+Tab as
    // Backtab, which is read as tab with shift. A letter is held in lower case with shift apart,
    // while a symbol such as $ keeps both its character and the shift. Delete gives none here,
    // although a menu item with Ctrl+Delete reads as delete.
    const QList<KeyCase> cases = {
        {Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, combo("return", true)},
        {Qt::Key_Return, Qt::AltModifier, combo("return", false, true)},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, combo("tab", true, false, false, true)},
        {Qt::Key_Space, Qt::MetaModifier, combo("space", false, false, true)},
        {Qt::Key_Backspace, Qt::ControlModifier, combo("delete", true)},
        {Qt::Key_Right, Qt::ControlModifier | Qt::AltModifier, combo("right", true, true)},
        {Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier, combo("r", true, false, false, true)},
        {Qt::Key_Comma, Qt::ControlModifier, combo(",", true)},
        {Qt::Key_5, Qt::AltModifier, combo("5", false, true)},
        {Qt::Key_Dollar, Qt::ControlModifier | Qt::ShiftModifier, combo("$", true, false, false, true)},
        {0xC9 /* É */, Qt::ControlModifier, combo("é", true)},
        // Shift alone, no modifier, or no character worth binding: none.
        {Qt::Key_K, Qt::ShiftModifier, std::nullopt},
        {Qt::Key_K, Qt::NoModifier, std::nullopt},
        {Qt::Key_F5, Qt::ControlModifier, std::nullopt},
        {Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier, std::nullopt},
        {Qt::Key_Delete, Qt::ControlModifier, std::nullopt},
        {Qt::Key_unknown, Qt::ControlModifier, std::nullopt},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.key);
        // The event is made without text, so the result has to come from the key code and the
        // modifiers alone.
        QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        EXPECT_EQ(ShortcutStore::fromKeyEvent(event), c.expected);
    }
}

TEST_F(ShortcutStoreTest, KeyEquivalentsMapNamesAndCharacters) {
    EXPECT_EQ(ShortcutStore::keyEquivalent(combo("return", true)), QKeySequence(Qt::CTRL | Qt::Key_Return));
    // The name delete stands for Backspace, not for the Delete key.
    EXPECT_EQ(ShortcutStore::keyEquivalent(combo("delete", false, true)), QKeySequence(Qt::ALT | Qt::Key_Backspace));
    // All flags but option at once: command becomes CTRL, control becomes META, and shift stays
    // SHIFT.
    EXPECT_EQ(ShortcutStore::keyEquivalent(combo("r", true, false, true, true)),
              QKeySequence(Qt::CTRL | Qt::META | Qt::SHIFT | Qt::Key_R));
    EXPECT_EQ(ShortcutStore::keyEquivalent(combo(",", true)), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // Neither a known key name nor a single character, so there is no sequence for it.
    EXPECT_FALSE(ShortcutStore::keyEquivalent(combo("rr", true)).has_value());
    EXPECT_FALSE(ShortcutStore::keyEquivalent(KeyShortcut{}).has_value());
    // What a key event gives, its sequence reads back the same.
    QAction item;
    for (ShortcutAction a : ShortcutActions::allCases()) {
        // The result is used without a check, so each default must have a sequence. Ctrl+Alt+Left,
        // for one, goes from a shortcut to a QKeySequence on the item and has to come back equal.
        item.setShortcut(*ShortcutStore::keyEquivalent(ShortcutActions::defaultShortcut(a)));
        EXPECT_EQ(ShortcutMenus::fromMenuItem(item), ShortcutActions::defaultShortcut(a));
    }
}

}  // namespace shortcut_store_test

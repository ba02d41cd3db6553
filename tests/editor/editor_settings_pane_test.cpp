// The editor settings page over a suite and a cloud store in the test's home, and a drafts
// folder of its own, driven offscreen with QTest: what each control stores and announces, what a
// reload reads, the font list, and the recovery drafts' size and deletion.
#include "common/text/ByteCount.h"
#include "common/prefs/CloudKeyValueStore.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/PreferencesHub.h"
#include "editor/document/EditorDraftStore.h"
#include "editor/ui/EditorSettingsPane.h"
#include "support/TestEnv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace editor_settings_pane_test {

// The counter is part of the parent folder, so every call gets a tree of its own even when the
// name repeats: settings-pane-0/prefs, then settings-pane-1/EditorDrafts.
QString settingsFolder(const QString& name) {
    static std::atomic<int> counter{0};
    const QString dir =
        QString::fromStdString(orveltest::testHome()) + QStringLiteral("/settings-pane-%1/").arg(counter++) + name;
    QDir().mkpath(dir);
    return dir;
}

// A handled event can queue further ones, so the queue is run three times. This does not wait for
// work on other threads. Tests that depend on the drafts' size use qWaitFor instead.
void settingsSettle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

class EditorSettingsPaneTest : public ::testing::Test {
protected:
    // The pane is not built here. A test can first put values or files in place and then call
    // show(), which reads them.
    void SetUp() override {
        const QString folder = settingsFolder(QStringLiteral("prefs"));
        suite = std::make_unique<DefaultsSuite>(folder + QStringLiteral("/defaults.json"));
        cloud = std::make_unique<CloudKeyValueStore>(folder + QStringLiteral("/cloud.json"));
        store = std::make_unique<OrvelPreferences>(*suite, cloud.get());
        draftsFolder = settingsFolder(QStringLiteral("EditorDrafts"));
        // A store over its own folder, not the shared one, so deleting every draft cannot touch
        // what other tests have stored.
        drafts = std::make_unique<EditorDraftStore>(draftsFolder);
    }
    // Builds a new pane each time. The pane is given the store and the drafts of this fixture, so
    // both have to outlive it.
    void show() {
        pane = std::make_unique<EditorSettingsPane>(*store, drafts.get());
        pane->resize(560, 900);
        pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
        settingsSettle();
    }
    // The pane goes first, and events still queued run while the stores exist.
    void TearDown() override {
        pane.reset();
        settingsSettle();
    }
    // What another writer (the View menu, another machine) does: store, then announce.
    void writeElsewhere(const std::function<void(EditorPreferences&)>& write) {
        // A second EditorPreferences over the same store. The page learns of the write through the
        // announcement, just as it would with a write from another part of the program.
        EditorPreferences other(*store);
        write(other);
        PreferencesHub::instance().postEditorPreferencesChanged();
        settingsSettle();
    }

    std::unique_ptr<DefaultsSuite> suite;
    std::unique_ptr<CloudKeyValueStore> cloud;
    std::unique_ptr<OrvelPreferences> store;
    QString draftsFolder;
    std::unique_ptr<EditorDraftStore> drafts;
    // Declared last, so it would also be destroyed first if it were still there when the fixture
    // goes.
    std::unique_ptr<EditorSettingsPane> pane;
};

TEST_F(EditorSettingsPaneTest, EachToggleStoresItsKeyOnceAndAnnouncesOnce) {
    show();
    // "before" is the registered default, and "synced" tells whether the write must reach the
    // cloud store as well.
    const struct {
        const char* key;
        bool before;
        bool synced;
    } cases[] = {
        {EditorPreferences::showLineNumbersKey, true, true},
        {EditorPreferences::wrapLinesKey, false, true},
        {EditorPreferences::highlightCurrentLineKey, true, true},
        {EditorPreferences::showInvisiblesKey, false, true},
        {EditorPreferences::syntaxHighlightingKey, true, true},
        {EditorPreferences::insertsSpacesKey, true, true},
        {EditorPreferences::autoIndentKey, true, true},
        {EditorPreferences::autoPairBracketsKey, true, true},
        {EditorPreferences::highlightMatchingBracketsKey, true, true},
        {EditorPreferences::trimTrailingWhitespaceOnSaveKey, false, true},
        {EditorPreferences::ensureFinalNewlineOnSaveKey, false, true},
        // Recovery drafts belong to this machine: never to the cloud store.
        {EditorPreferences::keepRecoveryDraftsKey, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        QCheckBox* box = pane->toggle(QString::fromLatin1(c.key));
        ASSERT_TRUE(box);
        EXPECT_EQ(box->isChecked(), c.before);
        // The box shows the default without having stored it: building the page must not write
        // anything.
        EXPECT_FALSE(suite->hasStoredValue(c.key));
        // Made anew for each key right before the click, so the count belongs to this one click.
        QSignalSpy announced(&PreferencesHub::instance(), &PreferencesHub::orvelEditorPreferencesChanged);
        box->click();
        settingsSettle();
        EXPECT_EQ(announced.count(), 1);
        ASSERT_TRUE(suite->hasStoredValue(c.key));
        EXPECT_EQ(suite->boolValue(c.key), !c.before);
        // Compared with the flag, not with true, so the drafts key is also checked for not being
        // in the cloud.
        EXPECT_EQ(cloud->contains(c.key), c.synced);
        if (c.synced) {
            EXPECT_EQ(cloud->boolValue(c.key), !c.before);
        }
        // The page read itself again after its own announcement.
        EXPECT_EQ(box->isChecked(), !c.before);
    }
    // The font size has a key but no checkbox. Asking for it gives null, as would a misspelled
    // key, so callers have to check the pointer.
    EXPECT_EQ(pane->toggle(QStringLiteral("editorFontSize")), nullptr);
}

// A change that arrives from elsewhere turns the controls over without being stored again: the
// cloud store, which only a synced write of this page would fill, stays empty.
TEST_F(EditorSettingsPaneTest, AReloadShowsWhatWasStoredAndStoresNothing) {
    show();
    // The cases run in order on one suite and build on each other. The third writes no font size
    // and still expects 40.0 pt, which is left from the second.
    const struct {
        std::function<void(DefaultsSuite&)> write;
        QString fontSize;
        int tabRow;  // -1: no row selected
        QString encoding;
        QString largeFile;
    } cases[] = {
        {[](DefaultsSuite& s) {
             // Both values are out of range, so the page shows what the getters read: 12.5 for the
             // size and 4 for the width. 4 spaces is row 2 of the picker.
             s.setDouble(EditorPreferences::fontSizeKey, 3);
             s.setInteger(EditorPreferences::tabWidthKey, 0);
         },
         QStringLiteral("12.5 pt"), 2, QStringLiteral("UTF-8"), QStringLiteral("Ask")},
        {[](DefaultsSuite& s) {
             s.setDouble(EditorPreferences::fontSizeKey, 40);
             // 6 is a valid width, but the picker has rows for 2, 3, 4 and 8 alone. No row is
             // selected, and the stored 6 is not replaced by a neighbour.
             s.setInteger(EditorPreferences::tabWidthKey, 6);
             s.setString(EditorPreferences::defaultEncodingKey, QStringLiteral("macRoman"));
             s.setString(EditorPreferences::largeFileBehaviorKey, QStringLiteral("refuse"));
         },
         QStringLiteral("40.0 pt"), -1, QStringLiteral("Mac OS Roman"), QStringLiteral("Don't open")},
        {[](DefaultsSuite& s) {
             s.setInteger(EditorPreferences::tabWidthKey, 8);
             // The name differs from "macRoman" in letter case, so it is not recognized and the
             // page shows UTF-8.
             s.setString(EditorPreferences::defaultEncodingKey, QStringLiteral("MACROMAN"));
             s.setString(EditorPreferences::largeFileBehaviorKey, QStringLiteral("openReduced"));
             // Leaves the line numbers switched off for the View menu check after the loop.
             s.setBool(EditorPreferences::showLineNumbersKey, false);
         },
         QStringLiteral("40.0 pt"), 3, QStringLiteral("UTF-8"), QStringLiteral("Open with highlighting off")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fontSize.toStdString());
        c.write(*suite);
        QSignalSpy announced(&PreferencesHub::instance(), &PreferencesHub::orvelEditorPreferencesChanged);
        PreferencesHub::instance().postEditorPreferencesChanged();
        settingsSettle();
        // The single notice is the one posted two lines up. A second would mean that the page had
        // stored a value while setting its own controls.
        EXPECT_EQ(announced.count(), 1);
        // The label follows the stored size, not the slider: 40.0 pt is shown although the slider
        // ends at 28 pt.
        EXPECT_EQ(pane->fontSizeLabel()->text(), c.fontSize);
        EXPECT_EQ(pane->tabWidthPicker()->currentIndex(), c.tabRow);
        EXPECT_EQ(pane->encodingPicker()->currentText(), c.encoding);
        EXPECT_EQ(pane->largeFilePicker()->currentText(), c.largeFile);
        EXPECT_TRUE(cloud->dictionaryRepresentation().empty());
    }
    // What the suite held is still there, out-of-range values included.
    EXPECT_EQ(suite->doubleValue(EditorPreferences::fontSizeKey), 40);
    EXPECT_EQ(suite->integer(EditorPreferences::tabWidthKey), 8);
    EXPECT_EQ(suite->string(EditorPreferences::defaultEncodingKey), QStringLiteral("MACROMAN"));
    // The View menu's toggle, with its announcement, turns the page's toggle over.
    EXPECT_FALSE(pane->toggle(EditorPreferences::showLineNumbersKey)->isChecked());
    writeElsewhere([](EditorPreferences& p) { p.setShowLineNumbers(true); });
    EXPECT_TRUE(pane->toggle(EditorPreferences::showLineNumbersKey)->isChecked());
    // A change that came from another machine is read too.
    store->defaults().setBool(EditorPreferences::wrapLinesKey, true);
    // This is a different announcement from the one for editor preferences, and the page has to
    // listen to both.
    PreferencesHub::instance().postDidChangeExternally();
    settingsSettle();
    EXPECT_TRUE(pane->toggle(EditorPreferences::wrapLinesKey)->isChecked());
}

TEST_F(EditorSettingsPaneTest, PickersAndTheFontSizeStoreTheirValues) {
    show();
    QSlider* slider = pane->fontSizeSlider();
    EXPECT_EQ(pane->fontSizeLabel()->text(), QStringLiteral("12.5 pt"));
    // The slider counts half points: 16 stands for 8 pt and 56 for 28 pt. The default of 12.5 pt
    // is position 25.
    EXPECT_EQ(slider->minimum(), 16);
    EXPECT_EQ(slider->maximum(), 56);
    // A keyboard step stores at once.
    slider->setFocus();
    // One step moves the slider from 25 to 26, which is 13.0 pt.
    QTest::keyClick(slider, Qt::Key_Right);
    settingsSettle();
    EXPECT_EQ(suite->doubleValue(EditorPreferences::fontSizeKey), 13.0);
    EXPECT_EQ(cloud->doubleValue(EditorPreferences::fontSizeKey), 13.0);
    EXPECT_EQ(pane->fontSizeLabel()->text(), QStringLiteral("13.0 pt"));
    // A drag stores where it starts and where it ends, nothing on the way.
    QSignalSpy announced(&PreferencesHub::instance(), &PreferencesHub::orvelEditorPreferencesChanged);
    slider->setSliderDown(true);
    // The label follows the drag, with 41 shown as 20.5 pt, while the suite keeps 13.0. Storing
    // each step would announce a change for every position passed.
    for (int value : {30, 36, 41}) slider->setValue(value);
    EXPECT_EQ(pane->fontSizeLabel()->text(), QStringLiteral("20.5 pt"));
    EXPECT_EQ(suite->doubleValue(EditorPreferences::fontSizeKey), 13.0);
    slider->setSliderDown(false);
    settingsSettle();
    // One announcement for the start of the drag and one for its end. The three positions in
    // between add none.
    EXPECT_EQ(announced.count(), 2);
    EXPECT_EQ(suite->doubleValue(EditorPreferences::fontSizeKey), 20.5);

    // Every stored value is compared as text, so the width 8 appears as "8". The order of the two
    // font rows matters: choosing the first row is a real change only after another font was
    // selected, as a combo box does not signal its current row.
    const struct {
        QComboBox* picker;
        QString row;
        const char* key;
        QString stored;
    } cases[] = {
        {pane->tabWidthPicker(), QStringLiteral("8 spaces"), EditorPreferences::tabWidthKey, QStringLiteral("8")},
        {pane->encodingPicker(), QStringLiteral("Windows-1252"), EditorPreferences::defaultEncodingKey,
         QStringLiteral("windows1252")},
        {pane->largeFilePicker(), QStringLiteral("Open with highlighting off"), EditorPreferences::largeFileBehaviorKey,
         QStringLiteral("openReduced")},
        {pane->fontPicker(), QStringLiteral("DejaVu Sans Mono"), EditorPreferences::fontNameKey,
         QStringLiteral("DejaVu Sans Mono")},
        {pane->fontPicker(), QStringLiteral("System Monospaced"), EditorPreferences::fontNameKey, QString("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row.toStdString());
        const int row = c.picker->findText(c.row);
        // findText() gives -1 for a missing row, and setting that index would clear the selection
        // instead of failing here.
        ASSERT_GE(row, 0);
        c.picker->setCurrentIndex(row);
        settingsSettle();
        EXPECT_EQ(suite->object(c.key).toString(), c.stored);
        EXPECT_EQ(cloud->object(c.key).toString(), c.stored);
        // The page has read itself again by now, so this also shows that the stored value leads
        // back to the chosen row.
        EXPECT_EQ(c.picker->currentIndex(), row);
    }
    QStringList tabs;
    for (int i = 0; i < pane->tabWidthPicker()->count(); ++i) tabs << pane->tabWidthPicker()->itemText(i);
    EXPECT_EQ(tabs, (QStringList{"2 spaces", "3 spaces", "4 spaces", "8 spaces"}));
    // A font that is not in the list selects no row and is kept.
    writeElsewhere([](EditorPreferences& p) { p.setFontName(QStringLiteral("No Such Mono")); });
    EXPECT_EQ(pane->fontPicker()->currentIndex(), -1);
    // Clearing the selection is a change of the combo box too. It must not be stored, or the name
    // of a font missing on this machine would be lost.
    EXPECT_EQ(suite->string(EditorPreferences::fontNameKey), QStringLiteral("No Such Mono"));
}

TEST_F(EditorSettingsPaneTest, TheFontListHoldsFixedPitchFamiliesInOrder) {
    const QStringList families = EditorSettingsPane::monospacedFontFamilies();
    EXPECT_TRUE(families.contains(QStringLiteral("DejaVu Sans Mono")));
    EXPECT_FALSE(families.contains(QStringLiteral("DejaVu Sans")));
    // The expected order is the plain QString comparison, which goes by code units and not by the
    // rules of a language.
    QStringList sorted = families;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(families, sorted);
    for (const QString& family : families) {
        QFont font(family);
        font.setPointSizeF(12);
        // QFontInfo describes the font that is really used. A family that is replaced by a
        // proportional one would therefore fail here.
        EXPECT_TRUE(QFontInfo(font).fixedPitch()) << family.toStdString();
    }
    show();
    // One row more than there are families, because the system font takes row 0. Family i is thus
    // found at row i + 1.
    ASSERT_EQ(pane->fontPicker()->count(), families.size() + 1);
    EXPECT_EQ(pane->fontPicker()->itemText(0), QStringLiteral("System Monospaced"));
    EXPECT_EQ(pane->fontPicker()->itemData(0).toString(), QString());
    EXPECT_EQ(pane->fontPicker()->currentIndex(), 0);
    for (int i = 0; i < families.size(); ++i) EXPECT_EQ(pane->fontPicker()->itemText(i + 1), families[i]);
}

void settingsWrite(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The drafts' size and their deletion, on the store's own queue: Cancel keeps them, Delete
// empties the folder, and a link planted there goes without its target.
TEST_F(EditorSettingsPaneTest, RecoveryDataShowsItsSizeAndDeletesAfterConfirming) {
    show();
    EXPECT_EQ(pane->draftSizeLabel()->text(), formatByteCount(0));
    EXPECT_FALSE(pane->deleteDraftsButton()->isEnabled());
    // The first pane has measured an empty folder. It is removed so that the next show() measures
    // the folder again with the files in it.
    pane.reset();

    // The two files add up to 2200 bytes. The rest of the expected total comes from the link.
    settingsWrite(draftsFolder + QStringLiteral("/a.json"), QByteArray(1500, 'a'));
    settingsWrite(draftsFolder + QStringLiteral("/b.json"), QByteArray(700, 'b'));
    const QString outside = settingsFolder(QStringLiteral("outside")) + QStringLiteral("/keep.txt");
    settingsWrite(outside, "not a draft");
    // The link lies in the drafts folder and points outside. Following it would count the wrong
    // size and, on deletion, could destroy a file that is no draft.
    ASSERT_TRUE(QFile::link(outside, draftsFolder + QStringLiteral("/planted.json")));
    // A link's own size is the length of the path it holds.
    const qint64 linkSize = QFile::encodeName(outside).size();
    show();
    // The size is measured on the store's queue, so it arrives some time after show() has
    // returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->draftBytes() == 2200 + linkSize; }, 10000));
    EXPECT_EQ(pane->draftSizeLabel()->text(), formatByteCount(2200 + linkSize));
    EXPECT_TRUE(pane->deleteDraftsButton()->isEnabled());

    // Cancel keeps everything.
    pane->deleteDraftsButton()->click();
    // The box is there as soon as click() returns, so the page opens it without blocking. A
    // blocking box would keep the test from reaching its buttons.
    ASSERT_TRUE(pane->deleteConfirmation());
    QMessageBox* box = pane->deleteConfirmation();
    EXPECT_EQ(box->text(), QStringLiteral("Delete all recovered edits?"));
    EXPECT_EQ(box->informativeText(),
              QStringLiteral("Any document with unsaved changes that has not been saved will lose them."));
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    QPushButton* cancel = nullptr;
    for (QAbstractButton* button : box->buttons())
        if (button->text() == QStringLiteral("Cancel")) cancel = qobject_cast<QPushButton*>(button);
    ASSERT_TRUE(cancel);
    cancel->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->deleteConfirmation() == nullptr; }));
    // Leaves time for a deletion started by mistake to do its work before the folder is counted.
    QTest::qWait(50);
    // Two files and the link. QDir::System is included because QDir lists a link whose target is
    // gone under that filter.
    EXPECT_EQ(QDir(draftsFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(), 3);

    // Delete empties the folder; the link's target stays.
    pane->deleteDraftsButton()->click();
    ASSERT_TRUE(pane->deleteConfirmation());
    QAbstractButton* remove = nullptr;
    for (QAbstractButton* button : pane->deleteConfirmation()->buttons())
        if (button->text() == QStringLiteral("Delete")) remove = button;
    ASSERT_TRUE(remove);
    // The role marks the button as destructive, so it is not treated as the ordinary accept
    // button.
    EXPECT_EQ(pane->deleteConfirmation()->buttonRole(remove), QMessageBox::DestructiveRole);
    remove->click();
    // The deletion runs on the store's queue as well. Once the size has come back as 0, the label,
    // the button and the folder can be checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->draftBytes() == 0; }, 10000));
    EXPECT_EQ(pane->draftSizeLabel()->text(), formatByteCount(0));
    EXPECT_FALSE(pane->deleteDraftsButton()->isEnabled());
    EXPECT_TRUE(QDir(draftsFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
    // The file outside still has its content, so the link was removed itself and not followed.
    QFile kept(outside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("not a draft"));
}

}  // namespace editor_settings_pane_test

// The seventeen editor keys: reading and storing rules, registered defaults, and where a write
// goes (the suite, the cloud store for synced keys only) and which store a read believes.
#include "common/prefs/CloudKeyValueStore.h"
#include "common/prefs/OrvelPreferences.h"
#include "editor/EditorPreferences.h"
#include "support/TestEnv.h"

#include <QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

namespace editor_preferences_test {

// The counter goes up on each call, so the first folder is editor-prefs-0 and the next
// editor-prefs-1. Two Stores in one process therefore share no defaults.json or cloud.json, and a
// value written for one case cannot leak into the next.
QString freshFolder() {
    static std::atomic<int> counter{0};
    const QString dir =
        QString::fromStdString(orveltest::testHome()) + QStringLiteral("/editor-prefs-%1").arg(counter++);
    QDir().mkpath(dir);
    return dir;
}

// One machine's suite, with or without a cloud store.
struct Stores {
    // Members are initialized in the order they are declared below, whatever the order of this
    // list. The folder has to come first because both file paths are built from it, then the suite
    // and the cloud, then the store made from them, then the editor. Moving a declaration would
    // pass on an object that is not built yet.
    explicit Stores(bool withCloud)
        : folder(freshFolder()),
          suite(folder + "/defaults.json"),
          cloud(withCloud ? std::make_unique<CloudKeyValueStore>(folder + "/cloud.json") : nullptr),
          store(suite, cloud.get()),
          editor(store) {}
    QString folder;
    DefaultsSuite suite;
    // Null when withCloud is false. A test that looks into the cloud store has to start from
    // Stores s(true).
    std::unique_ptr<CloudKeyValueStore> cloud;
    OrvelPreferences store;
    EditorPreferences editor;
};

TEST(EditorPreferences, NeverWrittenKeysReadTheirDefaults) {
    Stores s(false);
    const EditorPreferences& p = s.editor;
    EXPECT_EQ(p.fontName(), "");
    EXPECT_EQ(p.fontSize(), 12.5);
    EXPECT_EQ(p.tabWidth(), 4);
    EXPECT_TRUE(p.insertsSpaces());
    EXPECT_TRUE(p.showLineNumbers());
    EXPECT_FALSE(p.wrapLines());
    EXPECT_TRUE(p.highlightCurrentLine());
    EXPECT_FALSE(p.showInvisibles());
    EXPECT_TRUE(p.syntaxHighlighting());
    EXPECT_TRUE(p.autoIndent());
    EXPECT_TRUE(p.autoPairBrackets());
    EXPECT_TRUE(p.highlightMatchingBrackets());
    EXPECT_FALSE(p.trimTrailingWhitespaceOnSave());
    EXPECT_FALSE(p.ensureFinalNewlineOnSave());
    EXPECT_EQ(p.defaultEncoding(), TextEncoding::utf8);
    EXPECT_TRUE(p.keepRecoveryDrafts());
    EXPECT_EQ(p.largeFileBehavior(), EditorLargeFileBehavior::warn);
}

TEST(EditorPreferences, ReadingRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct SizeCase {
        double stored;
        double reads;
    };
    // A size that fails the check reads as the default 12.5 and is not moved to the nearest limit:
    // 4 gives 12.5, not 6. The lower limit itself is accepted. 100 reads as 100 although storing
    // would cap it at 72, so reading is more lenient at the top than storing.
    for (const SizeCase c : {SizeCase{4, 12.5}, SizeCase{100, 100}, SizeCase{nan, 12.5}, SizeCase{6, 6}}) {
        Stores s(false);
        s.suite.setDouble(EditorPreferences::fontSizeKey, c.stored);
        EXPECT_EQ(s.editor.fontSize(), c.reads) << c.stored;
    }
    struct WidthCase {
        qint64 stored;
        qint64 reads;
    };
    // 1 and 16 are both inside the range. Outside it the default is read, so 17 gives 4 and not
    // 16.
    for (const WidthCase c :
         {WidthCase{0, 4}, WidthCase{17, 4}, WidthCase{1, 1}, WidthCase{16, 16}, WidthCase{-3, 4}}) {
        Stores s(false);
        s.suite.setInteger(EditorPreferences::tabWidthKey, c.stored);
        EXPECT_EQ(s.editor.tabWidth(), c.reads) << c.stored;
    }
    struct TextCase {
        const char* key;
        QString stored;
        // Two different enums share this table, so both readers below turn their result into an
        // int.
        std::function<int(const EditorPreferences&)> read;
        int expected;
    };
    const auto encoding = [](const EditorPreferences& p) { return int(p.defaultEncoding()); };
    const auto behaviour = [](const EditorPreferences& p) { return int(p.largeFileBehavior()); };
    // Names match by exact letter case: "macRoman" is found, while "MacRoman" falls back to utf8.
    // An unknown name is no error, it just reads as the default.
    const TextCase texts[] = {
        {EditorPreferences::defaultEncodingKey, "macRoman", encoding, int(TextEncoding::macRoman)},
        {EditorPreferences::defaultEncodingKey, "MacRoman", encoding, int(TextEncoding::utf8)},
        {EditorPreferences::defaultEncodingKey, "", encoding, int(TextEncoding::utf8)},
        {EditorPreferences::largeFileBehaviorKey, "refuse", behaviour, int(EditorLargeFileBehavior::refuse)},
        {EditorPreferences::largeFileBehaviorKey, "Refuse", behaviour, int(EditorLargeFileBehavior::warn)},
        {EditorPreferences::largeFileBehaviorKey, "openReduced", behaviour, int(EditorLargeFileBehavior::openReduced)},
    };
    for (const TextCase& c : texts) {
        Stores s(false);
        s.suite.setString(c.key, c.stored);
        EXPECT_EQ(c.read(s.editor), c.expected) << c.key << " = " << c.stored.toStdString();
    }
}

TEST(EditorPreferences, StoringRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Stores s(true);
    // Storing moves a size to the nearest limit, where reading would fall back to the default: 5.5
    // becomes 6 and 100 becomes 72. NaN has no nearest limit and compares false with everything,
    // so it needs a result of its own, which is 6.
    for (const auto& [given, stored] :
         {std::pair{5.5, 6.0}, std::pair{100.0, 72.0}, std::pair{nan, 6.0}, std::pair{13.5, 13.5}}) {
        s.editor.setFontSize(given);
        // The raw stores are read here, not the editor's getter, because the getter's reading
        // rules could hide a wrong stored value.
        EXPECT_EQ(s.suite.doubleValue(EditorPreferences::fontSizeKey), stored) << given;
        EXPECT_EQ(s.cloud->doubleValue(EditorPreferences::fontSizeKey), stored) << given;
    }
    // Widths are clamped in the same way, to 1 through 16: 0 is stored as 1 and 40 as 16.
    for (const auto& [given, stored] : {std::pair<qint64, qint64>{0, 1}, {40, 16}, {8, 8}}) {
        s.editor.setTabWidth(given);
        EXPECT_EQ(s.suite.integer(EditorPreferences::tabWidthKey), stored) << given;
        EXPECT_EQ(s.cloud->longLong(EditorPreferences::tabWidthKey), stored) << given;
    }
    s.editor.setDefaultEncoding(TextEncoding::utf16LE);
    EXPECT_EQ(s.cloud->string(EditorPreferences::defaultEncodingKey), "utf16LE");
    s.editor.setLargeFileBehavior(EditorLargeFileBehavior::openReduced);
    EXPECT_EQ(s.suite.string(EditorPreferences::largeFileBehaviorKey), "openReduced");
    EXPECT_EQ(s.cloud->string(EditorPreferences::largeFileBehaviorKey), "openReduced");
    s.editor.setFontName("DejaVu Sans Mono");
    EXPECT_EQ(s.cloud->string(EditorPreferences::fontNameKey), "DejaVu Sans Mono");
    s.editor.setWrapLines(true);
    EXPECT_TRUE(s.suite.boolValue(EditorPreferences::wrapLinesKey));
    EXPECT_TRUE(s.cloud->boolValue(EditorPreferences::wrapLinesKey));
    EXPECT_TRUE(s.editor.wrapLines());
}

TEST(EditorPreferences, TheCloudValueWinsForSyncedKeysOnly) {
    Stores s(true);
    // The two stores get opposite values, so the answer shows which of them was read. The same
    // holds for the size and the encoding below.
    s.suite.setBool(EditorPreferences::showInvisiblesKey, false);
    s.cloud->setBool(EditorPreferences::showInvisiblesKey, true);
    EXPECT_TRUE(s.editor.showInvisibles());
    s.suite.setDouble(EditorPreferences::fontSizeKey, 14);
    s.cloud->setDouble(EditorPreferences::fontSizeKey, 20);
    EXPECT_EQ(s.editor.fontSize(), 20);
    s.suite.setString(EditorPreferences::defaultEncodingKey, "ascii");
    s.cloud->setString(EditorPreferences::defaultEncodingKey, "isoLatin1");
    EXPECT_EQ(s.editor.defaultEncoding(), TextEncoding::isoLatin1);

    // Recovery drafts belong to this machine: the cloud's value is never read, and a write
    // never reaches the cloud store.
    s.cloud->setBool(EditorPreferences::keepRecoveryDraftsKey, false);
    // The suite holds nothing for this key yet, so true is the registered default. The false in
    // the cloud would show here if it were consulted.
    EXPECT_TRUE(s.editor.keepRecoveryDrafts());
    // The key is taken out first. Otherwise the last check could not tell a value written by the
    // setter from the one this test put there.
    s.cloud->remove(EditorPreferences::keepRecoveryDraftsKey);
    s.editor.setKeepRecoveryDrafts(false);
    EXPECT_FALSE(s.editor.keepRecoveryDrafts());
    EXPECT_FALSE(s.suite.boolValue(EditorPreferences::keepRecoveryDraftsKey));
    EXPECT_FALSE(s.cloud->contains(EditorPreferences::keepRecoveryDraftsKey));
}

}  // namespace editor_preferences_test

/*
 * Checks that the toggle and the stored preference stay in step both ways: a press writes the key,
 * and a change made elsewhere shows once PreferencesHub announces it. The suite lives in a
 * temporary folder, so no real settings are touched.
 */
#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/PreferencesHub.h"
#include "files/ui/HiddenFilesToggle.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace hidden_files_toggle_test {

// The symbol shows the present state, the texts name what a press would do: while hidden files
// show, "eye" goes with "Hide".
void expectShows(const HiddenFilesToggle& toggle, bool shown) {
    EXPECT_EQ(toggle.showsHidden(), shown);
    EXPECT_EQ(toggle.symbolName(), shown ? "eye" : "eye.slash");
    EXPECT_EQ(toggle.toolTip(), shown ? "Hide Hidden Files (Ctrl+Shift+.)" : "Show Hidden Files (Ctrl+Shift+.)");
    EXPECT_EQ(toggle.accessibleName(), shown ? "Hide hidden files" : "Show hidden files");
}

TEST(HiddenFilesToggle, PressFlipsTheStoredPreferenceAndFollowsOutsideChanges) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    DefaultsSuite suite(dir.filePath("defaults.json"));
    HiddenFilesToggle toggle(suite);
    // Nothing stored reads as hidden.
    expectShows(toggle, false);

    toggle.click();
    EXPECT_TRUE(suite.hasStoredValue("browser.showHiddenFiles"));
    EXPECT_TRUE(suite.boolValue("browser.showHiddenFiles"));
    expectShows(toggle, true);
    toggle.click();
    EXPECT_FALSE(suite.boolValue("browser.showHiddenFiles"));
    expectShows(toggle, false);

    // The menu command writes the same key and announces it.
    ASSERT_TRUE(suite.setBool("browser.showHiddenFiles", true));
    // setBool alone is not relied on to update the toggle; the announcement is.
    PreferencesHub::instance().postDidChange();
    expectShows(toggle, true);
}

}  // namespace hidden_files_toggle_test

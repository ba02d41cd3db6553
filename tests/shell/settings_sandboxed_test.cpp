// The settings window in a sandboxed build: this executable runs with APP_SANDBOX_CONTAINER_ID.

#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "shell/settings/SettingsPane.h"
#include "shell/ui/TerminalPane.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

namespace settings_sandboxed_test {

// The variable has to be in the environment before the process starts, so the assertion stops the
// test at once where it is missing; the nine-pane list below would then be the wrong catalogue to
// compare with.
TEST(SandboxedSettings, NinePanesWithFolders) {
    ASSERT_TRUE(qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID"));
    EXPECT_TRUE(isSandboxed());
    // List equality goes by position, so this pins the sidebar order too: folders sits between
    // shortcuts and security.
    const QList<SettingsPane> expected = {SettingsPane::general,  SettingsPane::connections, SettingsPane::editor,
                                          SettingsPane::terminal, SettingsPane::shortcuts,   SettingsPane::folders,
                                          SettingsPane::security, SettingsPane::automation,  SettingsPane::logging};
    EXPECT_EQ(SettingsPanes::allCases(), expected);
    // "permissions" leads to folders here because the pane is offered. "Terminal" with a capital
    // is not a raw value and falls back to General.
    const QList<QPair<QString, SettingsPane>> cases = {
        {"server", SettingsPane::automation},      {"agents", SettingsPane::automation},
        {"appearance", SettingsPane::connections}, {"privacy", SettingsPane::general},
        {"permissions", SettingsPane::folders},    {"Terminal", SettingsPane::general},
        {"folders", SettingsPane::folders},
    };
    for (const auto& [value, pane] : cases) {
        QProcessEnvironment env;
        env.insert("ORVEL_SETTINGS_PANE", value);
        // An unknown word leaves the window on General.
        EXPECT_EQ(initialSettingsPane(env).value_or(SettingsPane::general), pane) << value.toStdString();
    }
}

// The core setter is a plain function pointer and cannot capture, so the spy records into a
// namespace-level list.
QStringList sockets;
void socketSpy(const char* s) { sockets.append(QString::fromUtf8(s)); }

TEST(SandboxedSettings, TheAgentIsOffered) {
    QTemporaryDir folder;
    DefaultsSuite suite(folder.filePath("defaults.json"));
    OrvelPreferences prefs(suite, nullptr);
    suite.setString("sshAgentSocketPath", "/tmp/agent");
    qputenv("SSH_AUTH_SOCK", "/run/agent.sock");
    CoreStartup::CoreSetters setters;
    setters.setSSHAgentSocket = &socketSpy;
    TerminalPane pane(prefs, setters);
    EXPECT_FALSE(pane.agentToggle()->isEnabled());
    EXPECT_FALSE(pane.agentSocketField()->isEnabled());
    EXPECT_TRUE(pane.agentToggle()->isChecked());
    EXPECT_EQ(pane.agentSocketField()->text(), "/tmp/agent");
    EXPECT_EQ(pane.agentFooter()->text(),
              "Not available in the sandboxed build: the sandbox does not allow reaching an agent's socket.");
    pane.agentSocketField()->setText("/tmp/other");
    // Exactly one entry: the edit sent an empty path, neither the typed "/tmp/other" nor the
    // SSH_AUTH_SOCK value, and making the pane sent nothing besides.
    EXPECT_EQ(sockets, QStringList{""});
}

}  // namespace settings_sandboxed_test

#pragma once

#include <QList>
#include <QProcessEnvironment>
#include <QString>

#include <optional>

// The panes of the settings window, in list order. Folders exists only in a sandboxed build.
enum class SettingsPane { general, connections, editor, terminal, shortcuts, folders, security, automation, logging };

// Worked out once per process: the environment holds APP_SANDBOX_CONTAINER_ID, whatever its value.
bool isSandboxed();

namespace SettingsPanes {
// The panes of this build, in list order.
QList<SettingsPane> allCases();
QString rawValue(SettingsPane pane);
// Exact and case-sensitive, whatever the build ("folders" parses everywhere).
std::optional<SettingsPane> fromRawValue(const QString& raw);
QString title(SettingsPane pane);
QString systemImage(SettingsPane pane);
}  // namespace SettingsPanes

// The pane ORVEL_SETTINGS_PANE names by raw value or alias; none when unset or unknown.
std::optional<SettingsPane>
initialSettingsPane(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

/*
 * Describes the settings panes in one constant table and answers lookups from it: by enum value
 * through an index, by raw name through a scan. The sandbox state decides whether Folders is
 * offered, and initialSettingsPane combines both to turn an environment variable into a pane that
 * this build can show.
 */
#include "shell/settings/SettingsPane.h"

#include "common/Sandbox.h"

#include <array>

namespace {
struct PaneRow {
    SettingsPane pane;
    const char* raw;
    const char* title;
    const char* symbol;
};
// Rows must stand in the order of the enum, because rowOf uses the enum value as the index:
// terminal is 3 and finds the fourth row. A new pane needs its row at the matching place and a
// larger array size.
constexpr std::array<PaneRow, 9> paneRows{{
    {SettingsPane::general, "general", "General", "gearshape"},
    {SettingsPane::connections, "connections", "Connections", "cylinder.split.1x2"},
    {SettingsPane::editor, "editor", "Editor", "text.and.command.macwindow"},
    {SettingsPane::terminal, "terminal", "Terminal", "terminal"},
    {SettingsPane::shortcuts, "shortcuts", "Shortcuts", "keyboard"},
    {SettingsPane::folders, "folders", "Folders", "folder.badge.gearshape"},
    {SettingsPane::security, "security", "Security", "lock.shield"},
    {SettingsPane::automation, "automation", "Automation", "network"},
    {SettingsPane::logging, "logging", "Logging", "text.alignleft"},
}};

const PaneRow& rowOf(SettingsPane pane) { return paneRows[static_cast<size_t>(pane)]; }
}  // namespace

// The first call fixes the answer for the process, so allCases and initialSettingsPane cannot
// disagree about Folders during a run.
bool isSandboxed() {
    static const bool sandboxed = !Sandbox::isOutsideAppSandbox();
    return sandboxed;
}

namespace SettingsPanes {

// Gives nine panes in a sandbox and eight outside it, where Folders is left out.
QList<SettingsPane> allCases() {
    QList<SettingsPane> panes;
    for (const PaneRow& row : paneRows)
        if (row.pane != SettingsPane::folders || isSandboxed()) panes.append(row.pane);
    return panes;
}

QString rawValue(SettingsPane pane) { return QString::fromLatin1(rowOf(pane).raw); }

// Does not look at the sandbox, so a caller that wants to show the result must also check
// allCases, as initialSettingsPane does.
std::optional<SettingsPane> fromRawValue(const QString& raw) {
    for (const PaneRow& row : paneRows)
        if (raw == QLatin1String(row.raw)) return row.pane;
    return std::nullopt;
}

QString title(SettingsPane pane) { return QString::fromLatin1(rowOf(pane).title); }
QString systemImage(SettingsPane pane) { return QString::fromLatin1(rowOf(pane).symbol); }

}  // namespace SettingsPanes

std::optional<SettingsPane> initialSettingsPane(const QProcessEnvironment& environment) {
    const QString name = QStringLiteral("ORVEL_SETTINGS_PANE");
    if (environment.isEmpty() || !environment.contains(name)) return std::nullopt;
    const QString value = environment.value(name);
    // Raw names are tried before the aliases. "folders" parses outside a sandbox too, but is
    // missing from allCases there and becomes general.
    if (const auto pane = SettingsPanes::fromRawValue(value))
        return SettingsPanes::allCases().contains(*pane) ? *pane : SettingsPane::general;
    if (value == QLatin1String("advanced") || value == QLatin1String("privacy")) return SettingsPane::general;
    // The alias follows the same rule as "folders" itself: general where that pane is not offered.
    if (value == QLatin1String("permissions")) return isSandboxed() ? SettingsPane::folders : SettingsPane::general;
    if (value == QLatin1String("server") || value == QLatin1String("agents")) return SettingsPane::automation;
    if (value == QLatin1String("appearance")) return SettingsPane::connections;
    return std::nullopt;
}

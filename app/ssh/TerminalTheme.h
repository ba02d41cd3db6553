#pragma once

#include <QColor>
#include <QString>

#include <optional>

class OrvelPreferences;

// The terminal's colour themes, stored by their raw names.
enum class TerminalTheme { system, dark, solarizedDark, light };

struct TerminalThemeColors {
    QColor background;
    QColor foreground;
    QColor cursor;
};

namespace TerminalThemes {
QString raw(TerminalTheme theme);
// Anything unrecognised is `system`.
TerminalTheme fromRaw(const QString& raw);
// None for `system`: the terminal keeps the colours it has.
std::optional<TerminalThemeColors> colors(TerminalTheme theme);
}  // namespace TerminalThemes

// Always steady (never blinking).
enum class TerminalCursorStyle { block, underline, bar };

namespace TerminalCursorStyles {
QString raw(TerminalCursorStyle style);
// Anything unrecognised is `block`.
TerminalCursorStyle fromRaw(const QString& raw);
}  // namespace TerminalCursorStyles

// The three terminal preferences as the emulator applies them.
struct TerminalAppearance {
    double fontPointSize = 13;
    TerminalTheme theme = TerminalTheme::system;
    TerminalCursorStyle cursorStyle = TerminalCursorStyle::block;

    static TerminalAppearance read(const OrvelPreferences& preferences);
};

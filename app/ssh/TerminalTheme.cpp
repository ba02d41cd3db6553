/*
 * Translates between the stored names of the terminal preferences and the values the emulator
 * applies. Each fromRaw compares with what the matching raw returns, so a name is spelled in one
 * place for both directions. An unknown name gives a default rather than an error, which lets read
 * fill in an appearance without a failure path.
 */
#include "ssh/TerminalTheme.h"

#include "common/prefs/OrvelPreferences.h"

namespace {
// Channels run from 0 to 1, so three times 1.0 is white; alpha keeps its opaque default.
QColor srgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }
}  // namespace

QString TerminalThemes::raw(TerminalTheme theme) {
    switch (theme) {
    case TerminalTheme::system:
        return QStringLiteral("system");
    case TerminalTheme::dark:
        return QStringLiteral("dark");
    case TerminalTheme::solarizedDark:
        return QStringLiteral("solarizedDark");
    case TerminalTheme::light:
        return QStringLiteral("light");
    }
    return QStringLiteral("system");
}

TerminalTheme TerminalThemes::fromRaw(const QString& raw) {
    // The list leaves out system because the last line returns it; "Dark" ends there too, as the
    // comparison is case-sensitive. A new theme must be added here, or its stored name reads back
    // as system.
    for (TerminalTheme t : {TerminalTheme::dark, TerminalTheme::solarizedDark, TerminalTheme::light})
        if (raw == TerminalThemes::raw(t)) return t;
    return TerminalTheme::system;
}

std::optional<TerminalThemeColors> TerminalThemes::colors(TerminalTheme theme) {
    switch (theme) {
    case TerminalTheme::system:
        return std::nullopt;
    case TerminalTheme::dark:
        return TerminalThemeColors{srgb(0.11, 0.11, 0.12), srgb(0.9, 0.9, 0.92), srgb(0.4, 0.7, 1.0)};
    case TerminalTheme::solarizedDark:
        return TerminalThemeColors{srgb(0.0, 0.17, 0.21), srgb(0.51, 0.58, 0.59), srgb(0.15, 0.55, 0.82)};
    case TerminalTheme::light:
        return TerminalThemeColors{srgb(1.0, 1.0, 1.0), srgb(0.13, 0.13, 0.13), srgb(0.2, 0.45, 0.9)};
    }
    return std::nullopt;
}

QString TerminalCursorStyles::raw(TerminalCursorStyle style) {
    switch (style) {
    case TerminalCursorStyle::block:
        return QStringLiteral("block");
    case TerminalCursorStyle::underline:
        return QStringLiteral("underline");
    case TerminalCursorStyle::bar:
        return QStringLiteral("bar");
    }
    return QStringLiteral("block");
}

TerminalCursorStyle TerminalCursorStyles::fromRaw(const QString& raw) {
    // As with the themes, the default is not listed: "bar" matches on the second pass, "block" on
    // none.
    for (TerminalCursorStyle s : {TerminalCursorStyle::underline, TerminalCursorStyle::bar})
        if (raw == TerminalCursorStyles::raw(s)) return s;
    return TerminalCursorStyle::block;
}

TerminalAppearance TerminalAppearance::read(const OrvelPreferences& preferences) {
    TerminalAppearance a;
    a.fontPointSize = double(preferences.terminalFontSize());
    a.theme = TerminalThemes::fromRaw(preferences.terminalTheme());
    a.cursorStyle = TerminalCursorStyles::fromRaw(preferences.terminalCursorStyle());
    return a;
}

#pragma once

#include <QColor>

class QWidget;

// The welcome window's own colours: each has a light and a dark value, chosen when drawing by
// the appearance of the widget that draws. A widget counts as dark when its palette's window
// colour has a lightness below 128.
struct WelcomeColor {
    QColor light;
    QColor dark;
    QColor of(bool isDark) const { return isDark ? dark : light; }
    QColor of(const QWidget* widget) const;
};

namespace WelcomePalette {

bool isDark(const QWidget* widget);

const WelcomeColor& background();
const WelcomeColor& surface();
const WelcomeColor& card();
const WelcomeColor& cardBorder();
const WelcomeColor& controlFill();
const WelcomeColor& border();
const WelcomeColor& primaryText();
const WelcomeColor& secondaryText();
const WelcomeColor& tertiaryText();
const WelcomeColor& accent();
const WelcomeColor& accentSoft();
const WelcomeColor& warning();

}  // namespace WelcomePalette

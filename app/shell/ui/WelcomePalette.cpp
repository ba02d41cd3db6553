/*
 * Holds the welcome window's colours as light and dark pairs and picks one of a pair by the
 * palette of the widget that draws. Each accessor returns a reference to a function-local static,
 * so callers may keep that reference for the life of their widgets.
 */
#include "shell/ui/WelcomePalette.h"

#include <QWidget>

namespace {

WelcomeColor hexes(const char* light, const char* dark, qreal alpha = 1.0) {
    QColor l(QString::fromLatin1(light));
    QColor d(QString::fromLatin1(dark));
    // Sets the opacity of both colours, so one alpha serves light and dark alike.
    l.setAlphaF(float(alpha));
    d.setAlphaF(float(alpha));
    return WelcomeColor{l, d};
}

}  // namespace

QColor WelcomeColor::of(const QWidget* widget) const { return of(WelcomePalette::isDark(widget)); }

namespace WelcomePalette {

// A null widget counts as light. Lightness runs from 0 to 255: a window colour of #0A0A0C has (12
// + 10) / 2 = 11 and is dark, white has 255 and is light.
bool isDark(const QWidget* widget) {
    // The toolkit has no colour-scheme query here: a dark window colour is a dark appearance.
    return widget && widget->palette().color(QPalette::Window).lightness() < 128;
}

// Each is made once, on first use from any thread, and kept.
const WelcomeColor& background() {
    static const WelcomeColor c = hexes("#FFFFFF", "#0A0A0C");
    return c;
}
const WelcomeColor& surface() {
    static const WelcomeColor c = hexes("#F7F7F9", "#1A1A1E");
    return c;
}
const WelcomeColor& card() {
    static const WelcomeColor c = hexes("#FFFFFF", "#222228");
    return c;
}
const WelcomeColor& cardBorder() {
    static const WelcomeColor c = hexes("#E5E5EA", "#2A2A33");
    return c;
}
const WelcomeColor& controlFill() {
    static const WelcomeColor c = hexes("#F2F2F7", "#2A2A31");
    return c;
}
const WelcomeColor& border() {
    static const WelcomeColor c = hexes("#D1D1D6", "#33333D");
    return c;
}
const WelcomeColor& primaryText() {
    static const WelcomeColor c = hexes("#1C1C1E", "#E8E8EA");
    return c;
}
const WelcomeColor& secondaryText() {
    static const WelcomeColor c = hexes("#6E6E73", "#9A9AA2");
    return c;
}
const WelcomeColor& tertiaryText() {
    static const WelcomeColor c = hexes("#A0A0A6", "#66666E");
    return c;
}
const WelcomeColor& accent() {
    static const WelcomeColor c = hexes("#007AFF", "#0A84FF");
    return c;
}
const WelcomeColor& accentSoft() {
    // The accent at 12 % opacity, so what lies beneath shows through.
    static const WelcomeColor c = hexes("#007AFF", "#0A84FF", 0.12);
    return c;
}
const WelcomeColor& warning() {
    static const WelcomeColor c = hexes("#FF9500", "#FFB340");
    return c;
}

}  // namespace WelcomePalette

#pragma once

#include <QFont>

// The editor's font from the preferences "editorFontSize" and "editorFontName"; the fixed system
// font when the name is empty or does not resolve to its family.
QFont editorFont();

// The distance between tab stops for `font`: the preference "editorTabWidth" times a space.
qreal editorTabStopDistance(const QFont& font);

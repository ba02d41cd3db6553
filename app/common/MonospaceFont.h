#pragma once

#include <QFont>

// The font for code, keys and values. The system's fixed font is taken when its glyphs are all
// of one width; fontconfig can answer "monospace" with a family it does not mark as mono-spaced
// or with a proportional one, so otherwise the first installed family whose glyphs are of one
// width is taken. Chosen once per process; needs the application object.
QFont monospaceFont();

// Whether "i" and "W" take the same width in the font: what a reader of aligned columns sees.
bool hasEvenAdvances(const QFont& font);

#pragma once

#include <QtGlobal>

// For tests: how many times gutters in this process have walked a whole text to number it.
quint64 lineNumberingWalks();

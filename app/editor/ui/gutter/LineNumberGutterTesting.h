#pragma once

#include <QtGlobal>

// For tests: how many times the line indexes in this process have walked a whole text.
quint64 lineNumberingWalks();

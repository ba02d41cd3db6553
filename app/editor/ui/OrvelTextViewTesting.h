#pragma once

#include <QtGlobal>

// For tests: how many bracket matches the text views of this process have made.
quint64 bracketMatchesMade();

#pragma once

#include <QtGlobal>

// For tests: how many times the connection lists of this process have placed all their rows.
quint64 connectionListLayouts();

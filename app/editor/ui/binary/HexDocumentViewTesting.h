#pragma once

#include <QtGlobal>

// For tests: how many hex rows have been formatted in this process.
quint64 hexRowsFormatted();

#pragma once

#include <QString>

// A byte count in the file style: decimal units (1 kB is 1000 bytes) in the user's locale.
// Shared by the activity window and the automation log.
QString formatByteCount(qint64 bytes);

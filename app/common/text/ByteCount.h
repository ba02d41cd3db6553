#pragma once

#include <QString>

// A byte count in the file style: decimal units (1 kB is 1000 bytes) in the user's locale, one
// decimal below a GB and two from there up ("67.1 MB", "1.07 GB").
// Shared by the activity window and the automation log.
QString formatByteCount(qint64 bytes);

#pragma once

#include "library/records/ConnectionKind.h"

#include <QString>

// The short title of a failed connection attempt, and whether the person most likely fixes it
// in the connection's settings (which decides the prominent button of a failure view).
struct FailureTitle {
    QString title;
    bool isSettingsProblem = false;
    bool operator==(const FailureTitle&) const = default;
};

// The first rule whose texts occur in the lower-cased message gives the title; the kind only
// matters for the file-based engines, whose "not found" means a missing file.
FailureTitle failureTitle(const QString& message, ConnectionKind kind);

#pragma once

#include "connect/DocumentBackend.h"

#include <QDateTime>

// One stored draft as the drafts list shows it.
struct EditorDraftSummary {
    DocumentIdentity identity;
    QDateTime savedAt;
    qint64 byteCount = 0;
    bool operator==(const EditorDraftSummary&) const = default;
};

#pragma once

#include "connect/DocumentBackend.h"

#include <optional>

// Progress and outcome of a document's last save.
struct DocumentSaveState {
    enum class Kind { idle, saving, failed, conflict };

    Kind kind = Kind::idle;
    std::optional<DocumentError> error;  // failed, conflict

    static DocumentSaveState idle() { return {}; }
    static DocumentSaveState saving() { return {Kind::saving, std::nullopt}; }
    static DocumentSaveState failed(DocumentError error) { return {Kind::failed, std::move(error)}; }
    static DocumentSaveState conflict(DocumentError error) { return {Kind::conflict, std::move(error)}; }

    // Same case; for failed and conflict, errors of the same kind and message.
    bool operator==(const DocumentSaveState& other) const;
};

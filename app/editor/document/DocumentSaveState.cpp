/*
 * Compares save states by kind, and by error where the kind carries one.
 */
#include "editor/document/DocumentSaveState.h"

bool DocumentSaveState::operator==(const DocumentSaveState& other) const {
    if (kind != other.kind) return false;
    if (kind == Kind::failed || kind == Kind::conflict) return error == other.error;
    return true;
}

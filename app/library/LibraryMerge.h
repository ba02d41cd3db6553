#pragma once

class ModelContext;

// Merging of duplicate records that cloud sync brings in. Nothing is mirrored on this system
// yet, so there is nothing to merge: the seam changes nothing, saves nothing and reports zero
// counts until the merge itself lands.
namespace LibraryMerge {

// How many records of each kind were merged away.
struct Counts {
    int workspaces = 0;
    int connections = 0;
    int notes = 0;

    bool isEmpty() const { return workspaces == 0 && connections == 0 && notes == 0; }
    bool operator==(const Counts&) const = default;
};

// Merges duplicate default workspaces, workspaces of one normalised name, duplicate
// connections and duplicate notes of the main context, on the main thread.
inline Counts deduplicate(ModelContext* /*context*/) {
    return {};
}

}  // namespace LibraryMerge

/*
 * Sorts one page of entries in place and supplies the collator for the same name order.
 */
#include "files/backends/RemoteListingOrder.h"

#include "common/text/FileNameOrder.h"

#include <algorithm>

QCollator listingCollator() { return fileNameCollator(); }

void sortForListing(QList<RemoteEntry>& entries) {
    const FileNameOrder order;
    std::stable_sort(entries.begin(), entries.end(), [&](const RemoteEntry& a, const RemoteEntry& b) {
        // A folder compares less than a file, whatever their names.
        if (a.isDirectory != b.isDirectory) return a.isDirectory;
        return order(a.name, b.name);
    });
}

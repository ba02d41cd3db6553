#pragma once

#include "files/backends/RemoteRecords.h"

#include <QCollator>
#include <QList>

// The one listing order: folders first, then names in the file-name order (common/text/FileNameOrder.h:
// case-insensitive, digit runs by value, current locale). Stable, so entries that compare equal
// keep the store's order; each page is sorted on its own.
void sortForListing(QList<RemoteEntry>& entries);

// The collator of that order under the current locale; make one per sort.
QCollator listingCollator();

#pragma once

#include "files/backends/RemoteRecords.h"

#include <QCollator>
#include <QList>

// The one listing order: folders first, then names as a file manager shows them under the
// current locale (case-insensitive, digit runs by value). Stable, so entries that compare equal
// keep the store's order; each page is sorted on its own.
void sortForListing(QList<RemoteEntry>& entries);

// The collator of that order under the current locale; make one per sort.
QCollator listingCollator();

#include "files/backends/RemoteListingOrder.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

QCollator listingCollator() {
    QCollator collator{QLocale()};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

void sortForListing(QList<RemoteEntry>& entries) {
    const QCollator collator = listingCollator();
    std::stable_sort(entries.begin(), entries.end(), [&](const RemoteEntry& a, const RemoteEntry& b) {
        if (a.isDirectory != b.isDirectory) return a.isDirectory;
        return collator.compare(a.name, b.name) < 0;
    });
}

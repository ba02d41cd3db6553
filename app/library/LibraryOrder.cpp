/*
 * Compares texts through a collator set up once per object for the default locale, with
 * punctuation counted.
 */
#include "library/LibraryOrder.h"

#include <QLocale>

LibraryOrder::LibraryOrder() : collator_(QLocale()) {
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
    collator_.setNumericMode(false);
    collator_.setIgnorePunctuation(false);
}

int LibraryOrder::compare(const QString& a, const QString& b) const { return collator_.compare(a, b); }

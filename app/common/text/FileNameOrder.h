#pragma once

#include <QCollator>
#include <QString>

// The order file managers show names in: letter case ignored, runs of digits compared by their
// value, accents counted, under the current locale. The C locale collates by code point alone
// and would not compare digit runs by value, so it borrows English rules. The locale is read
// when the order is made: make one per sort.
class FileNameOrder {
public:
    // How names that the comparison ranks equal (those differing only in letter case, or in
    // their bytes alone, as composed and decomposed accents do) are ordered: kept as they are,
    // for a stable sort to leave in the order given, or by their text, so that two different
    // names never compare equal and the order is total.
    enum class Ties { keep, byText };

    explicit FileNameOrder(Ties ties = Ties::keep);

    // Below zero when a comes first, above zero when b does, zero when they rank equal.
    int compare(const QString& a, const QString& b) const;
    bool operator()(const QString& a, const QString& b) const { return compare(a, b) < 0; }

    // The collator under the comparison, for code that takes one.
    const QCollator& collator() const { return collator_; }

private:
    QCollator collator_;
    Ties ties_;
};

// The collator of that order under the current locale.
QCollator fileNameCollator();

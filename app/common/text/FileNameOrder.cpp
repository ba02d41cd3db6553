#include "common/text/FileNameOrder.h"

#include <QLocale>

#include <optional>

QCollator fileNameCollator() {
    QLocale locale;
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    // Opening a collator is costly and sorts of nested folders make many: one per thread and
    // locale, copies sharing it.
    thread_local std::optional<QCollator> made;
    if (!made || made->locale() != locale) {
        QCollator collator{locale};
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        made = std::move(collator);
    }
    return *made;
}

FileNameOrder::FileNameOrder(Ties ties) : collator_(fileNameCollator()), ties_(ties) {}

int FileNameOrder::compare(const QString& a, const QString& b) const {
    const int order = collator_.compare(a, b);
    if (order != 0 || ties_ == Ties::keep) return order;
    return QString::compare(a, b, Qt::CaseSensitive);
}

#pragma once

#include <QString>
#include <QTextDocument>
#include <QVariant>

#include <iterator>

// Characters a QTextDocument takes as block breaks although a file holds them as text (U+2029,
// U+FDD0, U+FDD1) are stored as private-use stand-ins, which the document names in a property;
// its text and whatever is copied from it get the real characters back.
namespace StoredStandIns {

inline constexpr char property[] = "orvelStandIns";
inline constexpr char16_t held[] = {u'\u2029', u'\uFDD0', u'\uFDD1'};
inline constexpr qsizetype heldCount = qsizetype(std::size(held));

// The document's stand-ins, in the order of `held`; empty when it uses none.
inline QString of(const QTextDocument* document) {
    const QString standIns = document ? document->property(property).toString() : QString();
    return standIns.size() == heldCount ? standIns : QString();
}

// `text` with the stand-ins turned back into the characters they hold.
inline QString restored(const QString& standIns, QString text) {
    if (standIns.size() != heldCount) return text;
    for (qsizetype i = 0; i < heldCount; ++i) text.replace(standIns.at(i), QChar(held[i]));
    return text;
}

}  // namespace StoredStandIns

#pragma once
// Checks on labels as a person reads them in the narrow commit columns.

#include <gtest/gtest.h>

#include "widgets/ui/UiStyle.h"

#include <QFontMetrics>
#include <QLabel>

namespace label_checks {

// Whether a wrapping label shows its whole text: as high as its height for its width, and its
// wrapped lines inside its rectangle.
inline ::testing::AssertionResult showsWhole(const QLabel* label) {
    const QRect room = label->contentsRect();
    const QRect needed =
        QFontMetrics(label->font())
            .boundingRect(QRect(0, 0, room.width(), 100000), int(label->alignment()) | Qt::TextWordWrap, label->text());
    if (label->height() < label->heightForWidth(label->width()) || needed.width() > room.width() ||
        needed.height() > room.height())
        return ::testing::AssertionFailure() << label->text().toStdString() << ": " << room.width() << "x"
                                             << room.height() << " for " << needed.width() << "x" << needed.height()
                                             << ", height for width " << label->heightForWidth(label->width());
    return ::testing::AssertionSuccess();
}

// The same for the shared label that wraps without a line limit: every word drawn, none cut.
inline ::testing::AssertionResult showsWhole(const ElidedLabel* label) {
    const QStringList lines = label->displayedLines();
    QString flat = label->text();
    flat.replace(u'\n', u' ');
    if (label->height() < label->heightForWidth(label->width()) ||
        lines.join(QString()).remove(u' ') != QString(flat).remove(u' '))
        return ::testing::AssertionFailure()
               << label->text().toStdString() << ": " << label->height() << " of "
               << label->heightForWidth(label->width()) << ", drawn as " << lines.join(u'|').toStdString();
    return ::testing::AssertionSuccess();
}

}  // namespace label_checks

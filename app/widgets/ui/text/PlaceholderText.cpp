/*
 * Builds the placeholder label in one go: text and parent first, then font, colour, alignment and
 * a size policy that fills its container.
 */
#include "widgets/ui/text/PlaceholderText.h"

#include "widgets/ui/UiStyle.h"

#include <QLabel>

QLabel* centeredPlaceholderText(const QString& text, QWidget* parent) {
    auto* label = UiStyle::plainLabel(text);
    // Parented before the colour is set, so the palette read for it is the one inherited from the
    // parent.
    if (parent) label->setParent(parent);
    label->setObjectName(QStringLiteral("centeredPlaceholderText"));
    label->setFont(UiStyle::font(12));
    UiStyle::setTextColor(label, UiStyle::tertiary(label->palette()));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setContentsMargins(0, 0, 0, 0);
    label->setMargin(0);
    // Takes all the space offered, even with an empty text.
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    label->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    return label;
}

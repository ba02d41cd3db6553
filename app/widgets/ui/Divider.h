#pragma once

#include <QFrame>

// The line between two parts of a view: one plain pixel across the view (or down it). A roomy
// divider keeps the frame's own box of three pixels with the line in its middle; a thin one is
// the pixel alone. Drawn in the palette's text colour, or in the separator colour.
class Divider : public QFrame {
public:
    enum class Box { roomy, thin };
    enum class Tint { text, separator };

    explicit Divider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr, Box box = Box::roomy,
                     Tint tint = Tint::text);
};

#pragma once

#include <QFont>
#include <QLabel>
#include <QMargins>

#include <array>

// A label that remembers its height for each width it was asked about. Nested box layouts ask a
// wrapping label for its height at the same few widths many times over while a window lays
// itself out, and each answer lays the whole text out again; this answers the repeats from what
// the label already measured, for as long as nothing that shapes the text changed.
class TextLabel : public QLabel {
public:
    explicit TextLabel(const QString& text = QString(), QWidget* parent = nullptr);

    int heightForWidth(int width) const override;

private:
    // Everything the label's own measuring reads; a change of any of them forgets the heights.
    struct Shape {
        QString text;
        QFont font;
        QMargins margins;
        Qt::Alignment alignment;
        Qt::TextFormat format = Qt::AutoText;
        int indent = 0;
        int margin = 0;
        int frame = 0;
        bool wrap = false;
        bool operator==(const Shape&) const = default;
    };
    Shape shape() const;

    static constexpr int remembered = 8;
    mutable Shape measured_;
    mutable std::array<std::pair<int, int>, remembered> heights_{};
    mutable int count_ = 0;
    mutable int next_ = 0;
};

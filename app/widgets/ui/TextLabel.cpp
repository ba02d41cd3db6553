/*
 * Caches text heights by width in a small ring, emptied as soon as the label's current shape
 * differs from the measured one.
 */
#include "widgets/ui/TextLabel.h"

TextLabel::TextLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

TextLabel::Shape TextLabel::shape() const {
    return Shape{text(),   font(),   contentsMargins(), alignment(), textFormat(),
                 indent(), margin(), frameWidth(),      wordWrap()};
}

int TextLabel::heightForWidth(int width) const {
    // A label showing a picture or a movie measures those; only text is remembered.
    if (text().isEmpty()) return QLabel::heightForWidth(width);
    Shape now = shape();
    if (!(now == measured_)) {
        measured_ = std::move(now);
        count_ = 0;
        next_ = 0;
    }
    for (int i = 0; i < count_; ++i)
        if (heights_[size_t(i)].first == width) return heights_[size_t(i)].second;
    const int height = QLabel::heightForWidth(width);
    // Slots are filled in turn, so when all eight are taken a ninth width replaces the oldest, in
    // slot 0.
    heights_[size_t(next_)] = {width, height};
    next_ = (next_ + 1) % remembered;
    if (count_ < remembered) ++count_;
    return height;
}

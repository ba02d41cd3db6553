/*
 * Keeps the full text beside the label's own text, which holds only the form cut for the current
 * width; setting a text and each resize cut it anew from the full one.
 */
#include "widgets/ui/text/MiddleElidedLabel.h"

#include "widgets/ui/UiStyle.h"

#include <QResizeEvent>

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

void MiddleElidedLabel::setFullText(const QString& text) {
    full_ = text;
    setToolTip(UiStyle::plainToolTip(text));
    elide();
    updateGeometry();
}

QSize MiddleElidedLabel::minimumSizeHint() const { return {20, QLabel::minimumSizeHint().height()}; }

// Measures the full line, not the cut text QLabel holds, so a label once narrowed still asks for
// the room to show all of it.
QSize MiddleElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(oneLine()) + 2, QLabel::sizeHint().height()};
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

QString MiddleElidedLabel::oneLine() const {
    QString line = full_;
    line.replace(u'\n', u' ');
    return line;
}

void MiddleElidedLabel::elide() { setText(fontMetrics().elidedText(oneLine(), Qt::ElideMiddle, std::max(width(), 1))); }

#include "moc_MiddleElidedLabel.cpp"

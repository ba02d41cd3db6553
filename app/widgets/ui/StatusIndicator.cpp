/*
 * Shows a connection status as a small painted glyph with an optional text beside it.
 * StatusIndicator keeps no status of its own: it passes each change to its StatusGlyph, reads it
 * back from there, and derives the label's colour from it. The glyph picks its drawing by status
 * at paint time, and a timer advances its spinner only while it is connecting and visible.
 */
#include "widgets/ui/StatusIndicator.h"

#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QtMath>

namespace {
constexpr int statusSpinnerSteps = 8;
}

StatusGlyph::StatusGlyph(ConnectionStatus status, QWidget* parent) : QWidget(parent), status_(status) {
    setFixedSize(9, 9);
    spin_ = new QTimer(this);
    spin_->setInterval(100);
    connect(spin_, &QTimer::timeout, this, [this] {
        // Wraps from 7 back to 0, so step_ stays a valid spoke index for the painting.
        step_ = (step_ + 1) % statusSpinnerSteps;
        update();
    });
}

// An unchanged status returns early, so repeated reports neither restart the running timer's
// interval nor cause a repaint.
void StatusGlyph::setStatus(ConnectionStatus status) {
    if (status == status_) return;
    status_ = status;
    updateSpinner();
    update();
}

// A status set to connecting while the glyph was hidden started no timer, so the spinner is
// decided again here.
void StatusGlyph::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateSpinner();
}

void StatusGlyph::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    spin_->stop();
}

void StatusGlyph::updateSpinner() {
    if (status_ == ConnectionStatus::connecting && isVisible())
        spin_->start();
    else
        spin_->stop();
}

void StatusGlyph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, 9, 9);
    switch (status_) {
    case ConnectionStatus::connected:
        p.setPen(Qt::NoPen);
        p.setBrush(UiStyle::green());
        p.drawEllipse(box);
        break;
    case ConnectionStatus::connecting: {
        // Eight spokes, the newest darkest, turning one step at a time.
        const QColor base = UiStyle::secondary(palette());
        const QPointF c = box.center();
        for (int i = 0; i < statusSpinnerSteps; ++i) {
            const qreal angle = 2 * M_PI * i / statusSpinnerSteps;
            // Steps since this spoke was the newest. Adding the count keeps the left side of %
            // from going negative: at step 2, spoke 2 has age 0 and spoke 3 has age (2 - 3 + 8) %
            // 8 = 7.
            const int age = (step_ - i + statusSpinnerSteps) % statusSpinnerSteps;
            QColor color = base;
            // Fades with age from the full colour at 0 to 0.3 of its opacity at 7 (1 - 0.8 × 7 /
            // 8), so the oldest spoke still shows.
            color.setAlphaF(float(base.alphaF() * (1.0 - 0.8 * age / statusSpinnerSteps)));
            p.setPen(QPen(color, 1.1, Qt::SolidLine, Qt::RoundCap));
            // Spoke 0 points up, since y grows downwards, and spoke 2 points right; rising steps
            // therefore turn clockwise.
            const QPointF dir(qSin(angle), -qCos(angle));
            p.drawLine(c + dir * 2.0, c + dir * 4.0);
        }
        break;
    }
    case ConnectionStatus::idle: {
        const qreal w = 1.5;
        p.setPen(QPen(UiStyle::withOpacity(UiStyle::secondary(palette()), 0.6), w));
        p.setBrush(Qt::NoBrush);
        // The pen straddles the outline, so the box shrinks by half its width, 0.75 on each side,
        // to keep the ring from being clipped.
        p.drawEllipse(box.adjusted(w / 2, w / 2, -w / 2, -w / 2));
        break;
    }
    case ConnectionStatus::warning:
        SymbolCatalog::paint(&p, box, QStringLiteral("diamond.fill"), UiStyle::orange());
        break;
    case ConnectionStatus::error:
        SymbolCatalog::paint(&p, box, QStringLiteral("exclamationmark.triangle.fill"), UiStyle::red());
        break;
    }
}

StatusIndicator::StatusIndicator(ConnectionStatus status, const std::optional<QString>& label, QWidget* parent)
    : QWidget(parent) {
    glyph_ = new StatusGlyph(status, this);
    label_ = new ElidedLabel(label.value_or(QString()), UiStyle::font(11.5), labelColor(status, palette()), 1, this);
    label_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(glyph_, 0, Qt::AlignVCenter);
    row->addWidget(label_, 1, Qt::AlignVCenter);
    // Presence decides, not content: an empty string still counts as a label and keeps its place
    // in the row, while nullopt hides it.
    label_->setVisible(label.has_value());
}

ConnectionStatus StatusIndicator::status() const { return glyph_->status(); }

void StatusIndicator::setStatus(ConnectionStatus status) {
    glyph_->setStatus(status);
    label_->setColor(labelColor(status, palette()));
}

void StatusIndicator::setLabel(const std::optional<QString>& label) {
    label_->setText(label.value_or(QString()));
    label_->setVisible(label.has_value());
}

QColor StatusIndicator::labelColor(ConnectionStatus status, const QPalette& palette) {
    switch (status) {
    case ConnectionStatus::error:
        return UiStyle::red();
    case ConnectionStatus::warning:
        return UiStyle::orange();
    default:
        return UiStyle::secondary(palette);
    }
}

void StatusIndicator::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The label holds a finished colour, so one derived from the old palette must be worked out
    // again; the glyph reads the palette at each paint.
    if (event->type() == QEvent::PaletteChange) label_->setColor(labelColor(status(), palette()));
}

#include "moc_StatusIndicator.cpp"

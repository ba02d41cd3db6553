/*
 * Wraps a line edit and an eye button in a box that draws its own background and ring. The button
 * flips revealed_, from which the echo mode and the button's icon and texts follow; the secret
 * itself stays in the line edit, and its changes are passed on as textChanged. The ring's colour
 * depends on the line edit's focus, which this widget learns through an event filter.
 */
#include "widgets/ui/RevealableSecureField.h"

#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

RevealableSecureField::RevealableSecureField(const QString& label, const QString& text,
                                             const std::optional<QString>& prompt, QWidget* parent)
    : QFrame(parent), label_(label) {
    setFrameShape(QFrame::NoFrame);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    edit_ = new QLineEdit(text, this);
    edit_->setFrame(false);
    edit_->setEchoMode(QLineEdit::Password);
    // The frame paints a focus ring itself, so the native one on macOS is turned off.
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    // Input methods must neither learn nor suggest the secret.
    edit_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                               Qt::ImhNoAutoUppercase);
    edit_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    edit_->setAccessibleName(label);
    if (prompt) edit_->setPlaceholderText(*prompt);
    edit_->installEventFilter(this);

    eye_ = new QToolButton(this);
    // A click on the eye must not take the focus, or typing would stop and the ring would lose its
    // accent colour.
    eye_->setFocusPolicy(Qt::NoFocus);
    eye_->setAutoRaise(true);
    eye_->setFixedSize(18, 18);
    eye_->setIconSize(QSize(12, 12));
    eye_->setCursor(Qt::ArrowCursor);
    eye_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(7, 3, 4, 3);
    row->setSpacing(4);
    row->addWidget(edit_, 1, Qt::AlignVCenter);
    row->addWidget(eye_, 0, Qt::AlignVCenter);

    connect(edit_, &QLineEdit::textChanged, this, &RevealableSecureField::textChanged);
    connect(eye_, &QToolButton::clicked, this, &RevealableSecureField::toggle);
    updateButton();
}

QString RevealableSecureField::text() const { return edit_->text(); }

void RevealableSecureField::setText(const QString& text) {
    // An equal text is left alone, as setting it again would move the cursor to the end.
    if (text != edit_->text()) edit_->setText(text);
}

bool RevealableSecureField::isFocusedRing() const { return edit_->hasFocus(); }

QColor RevealableSecureField::ringColor() const {
    return isFocusedRing() ? UiStyle::accent(palette()) : UiStyle::separator(palette());
}

void RevealableSecureField::addTo(QFormLayout* form) { form->addRow(UiStyle::plainLabel(label_), this); }

void RevealableSecureField::toggle() {
    revealed_ = !revealed_;
    // The same field changes how it shows its text: focus, cursor and text stay where they are.
    edit_->setEchoMode(revealed_ ? QLineEdit::Normal : QLineEdit::Password);
    updateButton();
    update();
}

// Tooltip and accessible name state what a click will do, not the current state. With the label
// "Password" and the text masked, they start from "Show password" and "Show Password".
void RevealableSecureField::updateButton() {
    const QString verb = revealed_ ? QStringLiteral("Hide ") : QStringLiteral("Show ");
    eye_->setIcon(SymbolCatalog::icon(revealed_ ? QStringLiteral("eye.slash") : QStringLiteral("eye"), 12,
                                      UiStyle::secondary(palette())));
    eye_->setToolTip(UiStyle::plainToolTip(verb + label_.toLower()));
    eye_->setAccessibleName(verb + label_);
}

bool RevealableSecureField::eventFilter(QObject* watched, QEvent* event) {
    // Focus changes repaint the line edit, not this frame, so the ring needs its own update. The
    // event is passed on afterwards, as the line edit still has to handle it.
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
    return QFrame::eventFilter(watched, event);
}

void RevealableSecureField::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // The icon carries a colour taken from the palette, so it is made again; the ring reads the
    // palette on each paint.
    if (event->type() == QEvent::PaletteChange) updateButton();
}

void RevealableSecureField::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    p.fillPath(shape, UiStyle::textBackground(palette()));
    const qreal w = ringWidth();
    QPen pen(ringColor(), w, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The path is inset by half the pen's width, so the stroke's outer edge meets the filled box.
    // With a width of 2 the inset is 1 and the radius 5, which puts the outer edge back at radius
    // 6.
    p.drawRoundedRect(box.adjusted(w / 2, w / 2, -w / 2, -w / 2), 6 - w / 2, 6 - w / 2);
}

#include "moc_RevealableSecureField.cpp"

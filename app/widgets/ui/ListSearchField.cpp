/*
 * Combines a glyph, a frameless line edit and a clear button in a box painted by the widget
 * itself. The line edit holds the text: typing, setText() and the clear button all change it
 * there, and its textChanged signal then updates the button and is passed on. The glyphs are
 * rendered in a palette colour, so they are made again when the palette changes.
 */
#include "widgets/ui/ListSearchField.h"

#include "common/text/SearchTokens.h"

#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace {
constexpr int searchGlyphSize = 11;
}

ListSearchField::ListSearchField(const QString& prompt, std::optional<int> width, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("ListSearchField"));
    setFrameShape(QFrame::NoFrame);

    glass_ = new QLabel(this);
    glass_->setFixedSize(searchGlyphSize, searchGlyphSize);

    edit_ = new QLineEdit(this);
    edit_->setFrame(false);
    edit_->setPlaceholderText(prompt);
    edit_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    edit_->setFont(UiStyle::font(12));

    clear_ = new QToolButton(this);
    clear_->setAutoRaise(true);
    clear_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
    clear_->setFixedSize(searchGlyphSize, searchGlyphSize);
    clear_->setIconSize(QSize(searchGlyphSize, searchGlyphSize));
    clear_->setCursor(Qt::ArrowCursor);
    // Without focus of its own, the button leaves the cursor in the text field when clicked.
    clear_->setFocusPolicy(Qt::NoFocus);
    clear_->setToolTip(tr("Clear the search"));
    updateGlyphs();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(7, 4, 7, 4);
    row->setSpacing(5);
    row->addWidget(glass_, 0, Qt::AlignVCenter);
    row->addWidget(edit_, 1, Qt::AlignVCenter);
    row->addWidget(clear_, 0, Qt::AlignVCenter);

    // The fixed width applies to the whole frame, so the text gets what the margins, glyph and
    // button leave.
    if (width) setFixedWidth(*width);

    connect(edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The button is brought up to date first, so listeners find it matching the new text.
        updateClearButton();
        Q_EMIT textChanged(text);
    });
    connect(clear_, &QToolButton::clicked, this, [this]() { setText(QString()); });
    // No text change has been signalled yet, so the button's first state is set by hand.
    updateClearButton();
}

QString ListSearchField::text() const { return edit_->text(); }

void ListSearchField::setText(const QString& text) {
    // Setting an equal text again would move the cursor to the end and drop the undo history, for
    // instance when a listener writes back the text it was just given.
    if (text != edit_->text()) edit_->setText(text);
}

QString ListSearchField::prompt() const { return edit_->placeholderText(); }

// The test is on search terms, not on length: text that yields none keeps the button hidden
// although the field is not empty.
void ListSearchField::updateClearButton() { clear_->setVisible(!searchTokens(edit_->text()).isEmpty()); }

void ListSearchField::updateGlyphs() {
    const QColor secondary = UiStyle::secondary(palette());
    glass_->setPixmap(
        SymbolCatalog::pixmap(QStringLiteral("magnifyingglass"), searchGlyphSize, secondary, devicePixelRatioF()));
    clear_->setIcon(SymbolCatalog::icon(QStringLiteral("xmark.circle.fill"), searchGlyphSize, secondary));
}

void ListSearchField::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) updateGlyphs();
}

void ListSearchField::paintEvent(QPaintEvent*) {
    // Quaternary fill at half strength under a 1-px separator line centred on the edge.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A 1-pixel pen reaches half a pixel to each side of its path, so the inset keeps the line
    // inside the widget: for a width of 200 the path runs from 0.5 to 199.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    p.fillPath(shape, UiStyle::withOpacity(UiStyle::quaternary(palette()), 0.5));
    p.setPen(QPen(UiStyle::separator(palette()), 1));
    p.drawPath(shape);
}

#include "moc_ListSearchField.cpp"

#include "widgets/ui/ListSearchField.h"

#include "common/SearchTokens.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace {

constexpr int glyphSize = 14;

// Our own drawings of the two symbols the field shows.
QPixmap glyph(bool cross, const QColor& color, qreal ratio) {
    QPixmap pixmap(QSize(glyphSize, glyphSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (cross) {
        // "xmark.circle.fill": a filled circle with a cross cut out of it.
        QPainterPath circle;
        circle.addEllipse(QRectF(1, 1, glyphSize - 2, glyphSize - 2));
        p.fillPath(circle, color);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(QPen(Qt::transparent, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4.8, 4.8), QPointF(9.2, 9.2));
        p.drawLine(QPointF(9.2, 4.8), QPointF(4.8, 9.2));
    } else {
        // "magnifyingglass".
        p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap));
        p.drawEllipse(QRectF(2, 2, 7.5, 7.5));
        p.drawLine(QPointF(8.6, 8.6), QPointF(12, 12));
    }
    return pixmap;
}

}  // namespace

ListSearchField::ListSearchField(const QString& prompt, std::optional<int> width, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("ListSearchField"));
    setFrameShape(QFrame::NoFrame);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#ListSearchField { border: 1px solid palette(mid); border-radius: 6px;"
                                 " background: palette(base); }"));

    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const QColor secondary = palette().color(QPalette::PlaceholderText);

    glass_ = new QLabel(this);
    glass_->setPixmap(glyph(false, secondary, ratio));

    edit_ = new QLineEdit(this);
    edit_->setFrame(false);
    edit_->setPlaceholderText(prompt);
    edit_->setStyleSheet(QStringLiteral("background: transparent;"));
    QFont font = QApplication::font();
    font.setPointSizeF(12);
    edit_->setFont(font);

    clear_ = new QToolButton(this);
    clear_->setAutoRaise(true);
    clear_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
    clear_->setIcon(QIcon(glyph(true, secondary, ratio)));
    clear_->setIconSize(QSize(glyphSize, glyphSize));
    clear_->setCursor(Qt::ArrowCursor);
    clear_->setFocusPolicy(Qt::NoFocus);
    clear_->setToolTip(tr("Clear the search"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 4, 2);
    row->setSpacing(4);
    row->addWidget(glass_);
    row->addWidget(edit_, 1);
    row->addWidget(clear_);

    if (width) setFixedWidth(*width);

    connect(edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
        updateClearButton();
        Q_EMIT textChanged(text);
    });
    connect(clear_, &QToolButton::clicked, this, [this]() { setText(QString()); });
    updateClearButton();
}

QString ListSearchField::text() const {
    return edit_->text();
}

void ListSearchField::setText(const QString& text) {
    if (text != edit_->text()) edit_->setText(text);
}

QString ListSearchField::prompt() const {
    return edit_->placeholderText();
}

void ListSearchField::updateClearButton() {
    clear_->setVisible(!searchTokens(edit_->text()).isEmpty());
}

/*
 * Lays out one tunnel of the list from left to right: a tinted glyph, two lines of text, the use
 * count and a warning mark. The constructor reads the tunnel once and fills the labels, so a row
 * is a snapshot; the list makes new rows to show a change. The text helpers stay apart from the
 * widgets, and those that read the tunnel give an empty string once it is gone.
 */
#include "ssh/ui/TunnelRow.h"

#include "library/records/SSHTunnel.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

const QString tunnelSymbol = QStringLiteral("point.3.filled.connected.trianglepath.dotted");

}  // namespace

// The tunnel's glyph on a faint square of its colour.
class TunnelGlyph : public QWidget {
public:
    // The colour is copied at construction, so painting needs no access to the tunnel.
    explicit TunnelGlyph(const QColor& color, QWidget* parent = nullptr) : QWidget(parent), color_(color) {
        setFixedSize(26, 26);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath square;
        square.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(square, UiStyle::withOpacity(color_, 0.14));
        // Centred by hand: (26 - 15) / 2 leaves 5.5 on each side of the symbol.
        SymbolCatalog::paint(&painter, QRectF(5.5, 5.5, 15, 15), tunnelSymbol, color_);
    }

private:
    QColor color_;
};

// The tunnel must not be null here, as its colour and use count are read directly; only later
// calls go through the guarded pointer.
TunnelRow::TunnelRow(SSHTunnel* tunnel, bool hasSecret, QWidget* parent) : QWidget(parent), tunnel_(tunnel) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 3, 0, 3);
    row->setSpacing(10);
    row->addWidget(new TunnelGlyph(tunnel->color()), 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    title_ = UiStyle::plainLabel(titleText());
    title_->setFont(UiStyle::font(13, QFont::Medium));
    detail_ = UiStyle::plainLabel(detailText());
    detail_->setFont(UiStyle::font(11));
    detail_->setStyleSheet(QStringLiteral("color: %1").arg(UiStyle::secondary(palette()).name(QColor::HexArgb)));
    column->addWidget(title_);
    column->addWidget(detail_);
    row->addLayout(column, 0);
    // Takes the spare width, which keeps the texts at the left and the count and mark at the right
    // edge.
    row->addStretch(1);
    row->addSpacing(8);

    uses_ = UiStyle::plainLabel(usesText(tunnel->usageCount()));
    uses_->setFont(UiStyle::font(10.5));
    uses_->setStyleSheet(QStringLiteral("color: %1").arg(UiStyle::tertiary(palette()).name(QColor::HexArgb)));
    // A hidden label takes no room in the layout, so an unused tunnel leaves no gap.
    uses_->setVisible(tunnel->usageCount() >= 1);
    row->addWidget(uses_, 0, Qt::AlignVCenter);

    missing_ = new QLabel;
    missing_->setPixmap(SymbolCatalog::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 11, UiStyle::orange(),
                                              devicePixelRatioF()));
    missing_->setAccessibleName(QStringLiteral("No secret"));
    missing_->setToolTip(UiStyle::plainToolTip(QStringLiteral("This tunnel has no password or key stored.")));
    missing_->setVisible(!hasSecret);
    row->addWidget(missing_, 0, Qt::AlignVCenter);
}

QString TunnelRow::authLabel(const QString& authRaw) {
    return authRaw == QStringLiteral("privateKey") ? QStringLiteral("SSH Private Key") : QStringLiteral("Password");
}

QString TunnelRow::usesText(qint64 count) {
    if (count < 1) return QString();
    return QString::number(count) + (count == 1 ? QStringLiteral(" use") : QStringLiteral(" uses"));
}

QString TunnelRow::titleText() const {
    // The guarded pointer turns null when the tunnel object is destroyed, which can happen while
    // the row still exists.
    if (!tunnel_) return QString();
    // An unnamed tunnel is titled by its address, which then stands in both lines.
    return tunnel_->name().isEmpty() ? tunnel_->displayAddress() : tunnel_->name();
}

QString TunnelRow::detailText() const {
    if (!tunnel_) return QString();
    return tunnel_->displayAddress() + QStringLiteral(" \u00B7 ") + authLabel(tunnel_->authRaw());
}

#include "moc_TunnelRow.cpp"

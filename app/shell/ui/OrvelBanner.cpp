/*
 * Draws the welcome header and lays it out for one of three sizes, with a full-bleed mode that
 * overrides the height. The mode is no argument of the banner: it is a dynamic property on some
 * ancestor, which refreshLayout() looks up again whenever the banner is reparented or shown, or
 * the property is set through setWelcomeFullBleed(). Colours follow a separate path: palette
 * events recolour the labels, while the background is chosen at each paint.
 */
#include "shell/ui/OrvelBanner.h"

#include "shell/ui/WelcomePalette.h"
#include "widgets/ui/pickers/IconViews.h"
#include "widgets/ui/UiStyle.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace Brand {
QColor brandInk() { return QColor::fromRgbF(0.03f, 0.12f, 0.09f); }
QColor brandDeep() { return QColor::fromRgbF(0.06f, 0.24f, 0.17f); }
QColor brandBright() { return QColor::fromRgbF(0.27f, 0.85f, 0.55f); }
QColor brandGreen() { return QColor::fromRgbF(0.07f, 0.45f, 0.28f); }
QColor brandMint() { return QColor::fromRgbF(0.91f, 0.97f, 0.94f); }
QLinearGradient brandGradient(const QRectF& rect) {
    QLinearGradient g(rect.topLeft(), rect.bottomRight());
    g.setColorAt(0, brandInk());
    g.setColorAt(1, brandDeep());
    return g;
}
}  // namespace Brand

namespace {
constexpr const char* fullBleedProperty = "welcomeFullBleed";
constexpr int fullBleedHeight = 126;
}  // namespace

// The property is stored before the banners are refreshed, because each of them looks it up again
// through its ancestors. Banners added later pick it up from their own parent change or show
// event.
void setWelcomeFullBleed(QWidget* root, bool on) {
    if (!root) return;
    root->setProperty(fullBleedProperty, on);
    for (OrvelBanner* banner : root->findChildren<OrvelBanner*>()) banner->refreshLayout();
}

// The nearest widget that has the property decides, even when its value is false, so an inner
// false overrides an outer true. Without the property anywhere up the chain the answer is false.
bool welcomeFullBleed(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(fullBleedProperty);
        if (v.isValid()) return v.toBool();
    }
    return false;
}

OrvelBanner::OrvelBanner(const QString& title, const QString& subtitle, const std::optional<QString>& badge, Size size,
                         QWidget* parent)
    : QWidget(parent), size_(size) {
    setObjectName(QStringLiteral("orvelBanner"));
    row_ = new QHBoxLayout(this);
    row_->setSpacing(16);
    icon_ = new QLabel(this);
    icon_->setScaledContents(true);
    row_->addWidget(icon_);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    column->setContentsMargins(0, 0, 0, 0);
    auto* productRow = new QHBoxLayout;
    productRow->setSpacing(6);
    productRow->setContentsMargins(0, 0, 0, 0);
    QFont productFont = UiStyle::font(11, QFont::DemiBold);
    productFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    productFont.setCapitalization(QFont::AllUppercase);
    product_ = new QLabel(QStringLiteral("Orvel"), this);
    product_->setTextFormat(Qt::PlainText);
    product_->setFont(productFont);
    productRow->addWidget(product_);
    if (badge) {
        badge_ = new QLabel(*badge, this);
        badge_->setTextFormat(Qt::PlainText);
        badge_->setFont(productFont);
        productRow->addWidget(badge_);
    }
    productRow->addStretch(1);
    column->addLayout(productRow);
    title_ = new QLabel(title, this);
    title_->setTextFormat(Qt::PlainText);
    title_->setWordWrap(true);
    title_->setFont(UiStyle::font(size == Size::inset ? 17 : 20, QFont::DemiBold));
    column->addWidget(title_);
    subtitle_ = new QLabel(subtitle, this);
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setWordWrap(true);
    subtitle_->setFont(UiStyle::font(12.5));
    column->addWidget(subtitle_);
    row_->addLayout(column, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Both calls come last because they use the labels and the row built above. The full-bleed
    // answer may still change once the banner gets its final parent, so event() asks again.
    refreshLayout();
    applyColours();
}

// Sets every value in both modes, since a banner can switch back and must not keep limits from the
// mode before.
void OrvelBanner::refreshLayout() {
    fullBleed_ = welcomeFullBleed(this);
    const int side = (fullBleed_ || size_ == Size::regular) ? 54 : 46;
    icon_->setFixedSize(side, side);
    icon_->setPixmap(applicationIconPixmap(side, Brand::brandGreen()));
    const int sides = size_ == Size::inset ? 16 : 36;
    // These are the compact values; the branches replace what differs. An inset banner gets 16
    // above and below, or 16 and 0 in full bleed; a compact one in full bleed gets 32 and 0.
    int top = 12, bottom = 16;
    if (fullBleed_) {
        top = size_ == Size::inset ? 16 : 32;
        bottom = 0;
    } else if (size_ == Size::regular) {
        top = 18;
    } else if (size_ == Size::inset) {
        top = 16;
    }
    row_->setContentsMargins(sides, top, sides, bottom);
    row_->setAlignment(icon_, fullBleed_ ? Qt::AlignTop : Qt::AlignVCenter);
    row_->setAlignment(fullBleed_ ? Qt::AlignTop : Qt::Alignment());
    if (fullBleed_) {
        setMinimumHeight(fullBleedHeight);
        setMaximumHeight(fullBleedHeight);
    } else {
        setMinimumHeight(size_ == Size::regular ? 118 : 0);
        // Lifts the fixed maximum that full bleed sets; otherwise a long wrapped subtitle would
        // stay confined to 126 pixels.
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
    updateGeometry();
    update();
}

void OrvelBanner::applyColours() {
    const bool dark = WelcomePalette::isDark(this);
    UiStyle::setTextColor(product_, dark ? Brand::brandBright() : Brand::brandGreen());
    QColor badge = dark ? Brand::brandBright() : Brand::brandGreen();
    badge.setAlphaF(0.7f);
    UiStyle::setTextColor(badge_, badge);
    UiStyle::setTextColor(title_, dark ? QColor(Qt::white) : Brand::brandInk());
    UiStyle::setTextColor(subtitle_,
                          dark ? UiStyle::withOpacity(Qt::white, 0.75) : UiStyle::withOpacity(Brand::brandInk(), 0.68));
    update();
}

// Uses the same dark test as applyColours(), so that text and background change together.
void OrvelBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    const QBrush fill = WelcomePalette::isDark(this) ? QBrush(Brand::brandGradient(r)) : QBrush(Brand::brandMint());
    // Only the inset size is rounded. Its corners outside the path stay unpainted and show what
    // lies behind, while the other sizes fill their rectangle to the edges.
    if (size_ == Size::inset) {
        QPainterPath path;
        path.addRoundedRect(r, 12, 12);
        p.fillPath(path, fill);
    } else {
        p.fillRect(r, fill);
    }
}

void OrvelBanner::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) applyColours();
    QWidget::changeEvent(event);
}

bool OrvelBanner::event(QEvent* event) {
    // Either event can mean a new ancestor chain or a property changed while the banner was
    // outside it.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) refreshLayout();
    if (event->type() == QEvent::ApplicationPaletteChange) applyColours();
    return QWidget::event(event);
}

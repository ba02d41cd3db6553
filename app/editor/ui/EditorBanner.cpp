/*
 * Builds a strip from an icon, wrapped texts and an optional button row, laid out once in the
 * constructor. The stored tint links the rest: paintEvent layers it over the text background, and
 * washColour works out the same blend as one opaque colour. Both read the palette when called, so
 * the wash follows a palette change.
 */
#include "editor/ui/EditorBanner.h"

#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

QLabel* bannerText(const QString& text, const QFont& font, QWidget* parent) {
    QLabel* label = UiStyle::plainLabel(text);
    label->setParent(parent);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

}  // namespace

EditorBanner::EditorBanner(const QString& symbol, const QColor& tint, const QString& title,
                           std::optional<QString> detail, QWidget* actions, QWidget* parent)
    : QWidget(parent), m_tint(tint) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(9);

    auto* icon = new QLabel(this);
    icon->setPixmap(SymbolCatalog::pixmap(symbol, 12, tint, devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_title = bannerText(title, UiStyle::font(11.5, QFont::Medium), this);
    texts->addWidget(m_title);
    // Without a detail m_detail stays null, so callers of detailLabel() must check it.
    if (detail) {
        m_detail = bannerText(*detail, UiStyle::font(11), this);
        UiStyle::setTextColor(m_detail, UiStyle::secondary(m_detail->palette()));
        texts->addWidget(m_detail);
    }
    row->addLayout(texts, 1);
    row->addSpacing(10);

    // The banner becomes the parent of the caller's buttons, so they are destroyed with it.
    if (actions) {
        actions->setParent(this);
        actions->setFont(UiStyle::font(11.5));
        if (QLayout* layout = actions->layout()) layout->setSpacing(6);
        row->addWidget(actions, 0, Qt::AlignVCenter);
    }
    setAccessibleName(title + QStringLiteral(". ") + detail.value_or(QString()));
}

// Moves each channel 12 % of the way from the background to the tint: over a white base, a tint
// with no green gives 1 + (0 - 1) * 0.12 = 0.88.
QColor EditorBanner::washColour() const {
    const QColor base = UiStyle::textBackground(palette());
    const qreal a = washOpacity;
    return QColor::fromRgbF(base.redF() + (m_tint.redF() - base.redF()) * a,
                            base.greenF() + (m_tint.greenF() - base.greenF()) * a,
                            base.blueF() + (m_tint.blueF() - base.blueF()) * a);
}

void EditorBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), UiStyle::textBackground(palette()));
    painter.fillRect(rect(), UiStyle::withOpacity(m_tint, washOpacity));
}

#include "moc_EditorBanner.cpp"

/*
 * Paints the sidebar's rows by hand from the model's roles and the state the view passes in.
 * Section headings are drawn as text alone and end there. Other rows are built from back to front:
 * drop highlight, then selection or echo fill, then the icon on the left. The star and count
 * follow from the right edge inwards, and the title gets the width left between them. The static
 * colour helpers choose the fills and tints.
 */
#include "sidebar/ui/SidebarDelegate.h"

#include "library/records/Connection.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "widgets/ui/pickers/IconViews.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// A fully transparent colour means no fill, which is how the echo helpers say that a row has none.
void fillRounded(QPainter* painter, const QRectF& rect, const QColor& color) {
    if (color.alpha() == 0) return;
    QPainterPath path;
    path.addRoundedRect(rect, 5, 5);
    painter->fillPath(path, color);
}

}  // namespace

SidebarDelegate::SidebarDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QColor SidebarDelegate::systemGray() { return UiStyle::grey(); }

// An echo is a faint grey fill on a row that is not selected itself, fainter still in an inactive
// window.
QColor SidebarDelegate::workspaceEchoFill(bool isEchoed, bool windowActive) {
    if (!isEchoed) return Qt::transparent;
    return UiStyle::withOpacity(systemGray(), windowActive ? 0.16 : 0.12);
}

QColor SidebarDelegate::favoriteEchoFill(bool isCurrentConnection, bool isSelected, bool windowActive) {
    // A selected row already shows the list's own selection.
    return workspaceEchoFill(isCurrentConnection && !isSelected, windowActive);
}

QColor SidebarDelegate::starColor(bool isCurrentConnection, bool windowActive, const QPalette& palette) {
    static const QColor gold = QColor::fromRgbF(0.94f, 0.70f, 0.16f);
    static const QColor inactiveGold = QColor::fromRgbF(0.81f, 0.66f, 0.29f);
    if (!isCurrentConnection) return UiStyle::withOpacity(UiStyle::secondary(palette), 0.5);
    return windowActive ? gold : inactiveGold;
}

QColor SidebarDelegate::dropHighlight(const QColor& accent) { return UiStyle::withOpacity(accent, 0.22); }

// The height is fixed at 26. The width of 200 is used only when the option's rectangle has no
// width yet.
QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return QSize(option.rect.width() > 0 ? option.rect.width() : 200, 26);
}

void SidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const SidebarModel*>(index.model());
    // A model of another type, a proxy included, leaves the row blank. Returning before save keeps
    // the painter's save and restore calls paired.
    if (!model) return;
    const auto kind = model->rowKind(index);
    const bool active = option.state & QStyle::State_Active;
    const QPalette& palette = option.palette;
    const QRectF rect = option.rect;
    const QColor accent = accent_.isValid() ? accent_ : UiStyle::accent(palette);
    // Without an inactive accent of its own the row uses the active one, which the selection fill
    // below then thins to 35 percent.
    const QColor inactiveAccent = inactiveAccent_.isValid() ? inactiveAccent_ : accent;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    if (kind == SidebarModel::RowKind::section) {
        painter->setFont(UiStyle::font(11, QFont::DemiBold));
        painter->setPen(UiStyle::secondary(palette));
        painter->drawText(rect.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, index.data().toString());
        painter->restore();
        return;
    }

    // Behind the row: the drop highlight, reaching 6 beyond its edges.
    const std::optional<SidebarRowIdentity> identity = model->identityAt(index);
    // Testing the identity first keeps rows without one from being highlighted.
    if (identity && dropTarget_ == identity) fillRounded(painter, rect.adjusted(-6, 0, 6, 0), dropHighlight(accent));
    const QRectF inset = rect.adjusted(4, 1, -4, -1);
    const bool selected = option.state & QStyle::State_Selected;
    // Selection wins over the echo, so the two fills never stack on one row.
    if (selected) {
        fillRounded(painter, inset, active ? accent : UiStyle::withOpacity(inactiveAccent, 0.35));
    } else if (kind == SidebarModel::RowKind::workspace) {
        fillRounded(painter, inset, workspaceEchoFill(index.data(SidebarModel::IsEchoedRole).toBool(), active));
    } else if (kind == SidebarModel::RowKind::favorite) {
        fillRounded(painter, inset,
                    favoriteEchoFill(index.data(SidebarModel::IsCurrentConnectionRole).toBool(),
                                     index.data(SidebarModel::IsSelectedRole).toBool(), active));
    }

    // The highlighted text colour is meant for the solid accent fill; on the pale fill of an
    // inactive window the normal text colour stays.
    const QColor text = selected && active ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
    const bool button = kind == SidebarModel::RowKind::newWorkspace || kind == SidebarModel::RowKind::newTag;
    qreal x = rect.left() + 10;
    const QRectF iconRect(x, rect.center().y() - 8, 16, 16);
    if (Workspace* w = model->workspaceAt(index)) {
        paintCustomizableIcon(painter, iconRect, *w);
    } else if (Connection* c = model->favoriteAt(index)) {
        paintCustomizableIcon(painter, iconRect, *c);
    } else if (Tag* t = model->tagAt(index)) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(t->color());
        // The 9-wide dot sits in the middle of the 16-wide icon slot, with 3.5 on either side, so
        // titles line up across row kinds.
        painter->drawEllipse(QRectF(x + 3.5, rect.center().y() - 4.5, 9, 9));
    } else {
        const QString symbol = index.data(SidebarModel::SymbolRole).toString();
        SymbolCatalog::paint(painter, iconRect, symbol,
                             button ? UiStyle::secondary(palette) : (selected && active ? text : accent));
    }
    x += 16 + 7;

    // The right edge moves inwards with each item drawn. In a favorite row from 0 to 200 it starts
    // at 190, the star takes 181 to 190, and the next item must end at 174.
    qreal right = rect.right() - 10;
    if (kind == SidebarModel::RowKind::favorite) {
        const QRectF star(right - 9, rect.center().y() - 4.5, 9, 9);
        SymbolCatalog::paint(painter, star, QStringLiteral("star.fill"),
                             starColor(index.data(SidebarModel::IsCurrentConnectionRole).toBool(), active, palette));
        right -= 9 + 7;
    }
    // A row with no badge value reads as 0, and neither case draws a number or takes space from
    // the title.
    const int count = index.data(SidebarModel::BadgeRole).toInt();
    painter->setFont(UiStyle::font(12));
    if (count > 0) {
        const QString number = QString::number(count);
        const qreal width = painter->fontMetrics().horizontalAdvance(number);
        painter->setPen(selected && active ? text : UiStyle::secondary(palette));
        painter->drawText(QRectF(right - width, rect.top(), width, rect.height()), Qt::AlignVCenter | Qt::AlignRight,
                          number);
        right -= width + 7;
    }
    painter->setPen(button ? UiStyle::secondary(palette) : text);
    // In a row starting at 0 the title begins at 33: 10 of margin, 16 of icon and 7 of gap. A row
    // too narrow for its items gives width 0, not a negative one.
    const QRectF titleRect(x, rect.top(), qMax<qreal>(0, right - x), rect.height());
    const QString title =
        painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, int(titleRect.width()));
    painter->drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, title);
    painter->restore();
}

#include "moc_SidebarDelegate.cpp"

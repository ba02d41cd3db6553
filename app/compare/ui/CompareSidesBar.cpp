/*
 * Builds the strip that names the two compared sides and turns clicks into signals. The
 * constructor makes both halves through one helper, which stores each half's widgets in a small
 * struct, and adds a busy indicator and two buttons at the end. Nothing here acts on a click:
 * swapping, rescanning and choosing are emitted, and the owner answers by calling setSides and
 * setWorking with the new state. Side A is the left one throughout, also after a swap, when just
 * the names and locks passed in change.
 */
#include "compare/ui/CompareSidesBar.h"

#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QToolButton>

namespace {

QFrame* verticalDivider(QWidget* parent) {
    QFrame* line = new Divider(Qt::Vertical, parent);
    // A fixed height keeps the line shorter than the bar instead of letting the row stretch it.
    line->setFixedHeight(18);
    return line;
}

QString letterOf(CompareSide side) { return side == CompareSide::left ? QStringLiteral("A") : QStringLiteral("B"); }

}  // namespace

QLabel* makeCompareLetterBadge(const QString& letter, QWidget* parent) {
    auto* badge = new QLabel(letter, parent);
    badge->setTextFormat(Qt::PlainText);
    badge->setFont(UiStyle::font(10.5, QFont::Bold));
    const QColor fill = UiStyle::withOpacity(UiStyle::accent(badge->palette()), 0.18);
    // HexArgb writes the colour as #AARRGGBB, a form style sheets accept, so the fill keeps its
    // transparency; the plain name() would drop the alpha. The colour is worked out once, when the
    // badge is made.
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 4px; padding: 1px 5px; }")
                             .arg(fill.name(QColor::HexArgb)));
    return badge;
}

CompareSidesBar::CompareSidesBar(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_a = makeSide(CompareSide::left);
    m_b = makeSide(CompareSide::right);
    // Both headers get stretch 1 while dividers and buttons get none, so the spare width is split
    // evenly between the two sides.
    row->addWidget(m_a.header, 1);
    row->addWidget(verticalDivider(this));
    row->addWidget(m_b.header, 1);
    row->addWidget(verticalDivider(this));

    auto* buttons = new QWidget(this);
    auto* actionsRow = new QHBoxLayout(buttons);
    actionsRow->setContentsMargins(10, 0, 10, 0);
    actionsRow->setSpacing(6);
    m_progress = new QProgressBar(buttons);
    // A range of 0 to 0 makes a busy indicator that shows activity without a percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(32, 10);
    m_progress->setVisible(false);
    const QColor tint = palette().color(QPalette::WindowText);
    m_swap = new QToolButton(buttons);
    m_swap->setAutoRaise(true);
    m_swap->setIcon(SymbolCatalog::icon(QStringLiteral("arrow.left.arrow.right"), 14, tint));
    m_swap->setToolTip(QStringLiteral("Swap A and B"));
    m_swap->setAccessibleName(QStringLiteral("Swap A and B"));
    m_rescan = new QToolButton(buttons);
    m_rescan->setAutoRaise(true);
    m_rescan->setIcon(SymbolCatalog::icon(QStringLiteral("arrow.clockwise"), 14, tint));
    m_rescan->setToolTip(QStringLiteral("Compare again"));
    m_rescan->setAccessibleName(QStringLiteral("Rescan"));
    connect(m_swap, &QToolButton::clicked, this, &CompareSidesBar::swapRequested);
    connect(m_rescan, &QToolButton::clicked, this, &CompareSidesBar::rescanRequested);
    actionsRow->addWidget(m_progress);
    actionsRow->addWidget(m_swap);
    actionsRow->addWidget(m_rescan);
    row->addWidget(buttons);
}

// Builds one half in the order badge, name, lock, gap, menu button. The widgets belong to the
// header through Qt's parent chain, so the returned struct holds plain pointers and frees nothing.
CompareSidesBar::Side CompareSidesBar::makeSide(CompareSide side) {
    const QString letter = letterOf(side);
    Side made;
    made.header = new QWidget(this);
    auto* row = new QHBoxLayout(made.header);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(6);
    row->addWidget(makeCompareLetterBadge(letter, made.header));
    made.name = new MiddleElidedLabel(made.header);
    made.name->setFont(UiStyle::font(11.5));
    row->addWidget(made.name, 0);
    made.lock = new QLabel(made.header);
    made.lock->setPixmap(
        SymbolCatalog::pixmap(QStringLiteral("lock.fill"), 9.5, UiStyle::secondary(palette()), devicePixelRatioF()));
    made.lock->setToolTip(QString::fromLatin1(lockHelp));
    // Hidden until setSides says that this side is read-only.
    made.lock->setVisible(false);
    row->addWidget(made.lock);
    // The name has stretch 0 and this gap has 1, so the lock stays beside the name and the menu
    // button goes to the far edge.
    row->addStretch(1);

    made.menu = new QMenu(made.header);
    made.menu->addAction(QStringLiteral("Choose File or Folder…"), this,
                         [this, side] { Q_EMIT chooseRequested(side); });
    made.menu->addAction(QStringLiteral("Use Clipboard Text"), this, [this, side] { Q_EMIT clipboardRequested(side); });
    made.change = new QToolButton(made.header);
    made.change->setAutoRaise(true);
    made.change->setPopupMode(QToolButton::InstantPopup);
    // The button's icon is already a chevron, so the style's own menu arrow is hidden.
    made.change->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    made.change->setIcon(
        SymbolCatalog::icon(QStringLiteral("chevron.down.circle"), 14, palette().color(QPalette::WindowText)));
    made.change->setMenu(made.menu);
    made.change->setAccessibleName(QStringLiteral("Change ") + letter);
    made.change->setToolTip(QStringLiteral("Compare something else as ") + letter +
                            QStringLiteral(". You can also drop a file on this half of the window."));
    row->addWidget(made.change);

    // The header's own context menu holds the same two items.
    made.header->setContextMenuPolicy(Qt::CustomContextMenu);
    // The handler copies these two pointers because the struct is a local that is gone once this
    // method returns.
    QMenu* menu = made.menu;
    QWidget* header = made.header;
    // The signal gives the position in header coordinates, while popup() needs screen coordinates.
    connect(header, &QWidget::customContextMenuRequested, this,
            [menu, header](const QPoint& at) { menu->popup(header->mapToGlobal(at)); });
    return made;
}

void CompareSidesBar::setSides(const QString& left, const QString& right, bool leftReadOnly, bool rightReadOnly) {
    m_a.name->setFullText(left);
    // The label may shorten the name in the middle, so the tooltip carries it in full.
    m_a.name->setToolTip(UiStyle::plainToolTip(left));
    m_b.name->setFullText(right);
    m_b.name->setToolTip(UiStyle::plainToolTip(right));
    m_a.lock->setVisible(leftReadOnly);
    m_b.lock->setVisible(rightReadOnly);
}

void CompareSidesBar::setWorking(bool working) {
    m_progress->setVisible(working);
    // Rescan is blocked during a comparison; swap and the side menus stay usable.
    m_rescan->setEnabled(!working);
}

#include "moc_CompareSidesBar.cpp"

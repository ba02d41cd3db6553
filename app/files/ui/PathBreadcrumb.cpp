/*
 * Builds one row of buttons for each candidate layout and shows the first that fits the bar's
 * width. Setting the segments deletes the old rows and builds new ones, while a resize only
 * chooses again among those already built. The layouts and the rows are parallel lists, and one
 * index, -1 while there are no segments, points into both. Clicks and menu picks all end in the
 * same signal, with an index into the segments; the bar itself does not change the path.
 */
#include "files/ui/PathBreadcrumb.h"

#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

namespace {

// Starts from the button's own palette, so the other colour roles stay as they were.
void setButtonColour(QToolButton* button, const QColor& colour) {
    QPalette p = button->palette();
    p.setColor(QPalette::ButtonText, colour);
    p.setColor(QPalette::WindowText, colour);
    button->setPalette(p);
}

}  // namespace

PathBreadcrumb::PathBreadcrumb(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Five segments give {0,1,2,3,4}, {0,fold,2,3,4}, {0,fold,3,4}, {0,fold,4} and {fold,4}. The order
// matters, because choose takes the first that fits.
QList<QList<int>> PathBreadcrumb::candidateLayouts(int count) {
    QList<QList<int>> layouts;
    if (count <= 0) return layouts;
    QList<int> all;
    for (int i = 0; i < count; ++i) all.append(i);
    layouts.append(all);
    for (int k = qMin(count - 1, 3); k >= 1; --k) {
        // The first and the last k would then cover every segment and leave the fold empty. With
        // three segments k = 2 is skipped, and k = 1 gives {0,fold,2}.
        if (k + 1 >= count) continue;
        QList<int> layout{0, fold};
        for (int i = count - k; i < count; ++i) layout.append(i);
        layouts.append(layout);
    }
    layouts.append(count == 1 ? QList<int>{0} : QList<int>{fold, count - 1});
    return layouts;
}

void PathBreadcrumb::setSegments(const QStringList& segments) {
    segments_ = segments;
    qDeleteAll(rows_);
    rows_.clear();
    layouts_ = candidateLayouts(int(segments.size()));
    for (const QList<int>& layout : layouts_) rows_.append(buildRow(layout));
    shown_ = -1;
    choose();
}

// The row is a plain child of the bar, in no layout of its parent, so choose has to place it.
QWidget* PathBreadcrumb::buildRow(const QList<int>& layout) {
    auto* row = new QWidget(this);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 1, 0, 1);
    box->setSpacing(2);
    const int last = int(segments_.size()) - 1;
    // The fold holds what the layout leaves out.
    QList<int> folded;
    for (int i = 0; i <= last; ++i)
        if (!layout.contains(i)) folded.append(i);
    bool first = true;
    for (int item : layout) {
        if (!first) {
            auto* separator = new QLabel(row);
            separator->setPixmap(SymbolCatalog::pixmap(QStringLiteral("chevron.compact.right"), 10,
                                                       UiStyle::tertiary(palette()), devicePixelRatioF()));
            box->addWidget(separator);
        }
        first = false;
        auto* button = new QToolButton(row);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        if (item == fold || item == last) {
            auto* menu = new QMenu(button);
            // The fold lists what it holds; the current segment's menu lists every segment.
            QList<int> listed = folded;
            if (item != fold) {
                listed.clear();
                for (int i = 0; i <= last; ++i) listed.append(i);
            }
            for (int i : listed)
                connect(menu->addAction(segments_.at(i)), &QAction::triggered, this,
                        [this, i] { Q_EMIT segmentChosen(i); });
            button->setMenu(menu);
            // The menu opens on the press itself, so these buttons need no clicked handler; a
            // choice arrives through the menu's actions.
            button->setPopupMode(QToolButton::InstantPopup);
            button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
            if (item == fold) {
                // Each row may have its own button of this name; foldButton looks it up inside the
                // shown row.
                button->setObjectName(QStringLiteral("fold"));
                button->setText(QStringLiteral("…"));
                button->setFont(UiStyle::font(12));
                QStringList names;
                for (int i : folded) names.append(segments_.at(i));
                button->setToolTip(UiStyle::plainToolTip(names.join(QStringLiteral(" › "))));
                setButtonColour(button, UiStyle::secondary(palette()));
            } else {
                button->setObjectName(QStringLiteral("current"));
                button->setText(segments_.at(item));
                button->setFont(UiStyle::font(12, QFont::DemiBold));
                // The current folder reads in the accent colour, its chevron after the text.
                const QColor accent = UiStyle::accent(palette());
                setButtonColour(button, accent);
                button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
                // Text beside icon puts the icon first; the reversed direction moves it behind the
                // text.
                button->setLayoutDirection(Qt::RightToLeft);
                button->setIconSize(QSize(8, 8));
                button->setIcon(SymbolCatalog::icon(QStringLiteral("chevron.down"), 8, accent));
            }
        } else {
            button->setText(segments_.at(item));
            button->setFont(UiStyle::font(12));
            setButtonColour(button, UiStyle::secondary(palette()));
            connect(button, &QToolButton::clicked, this, [this, item] { Q_EMIT segmentChosen(item); });
        }
        box->addWidget(button);
    }
    // Takes up the spare width, so the buttons stay together at the start of the row.
    box->addStretch(1);
    row->hide();
    return row;
}

QList<int> PathBreadcrumb::candidateWidths() const {
    QList<int> widths;
    for (const QWidget* row : rows_) widths.append(row->sizeHint().width());
    return widths;
}

void PathBreadcrumb::choose() {
    // The last row is the fallback when none fits. With no rows this is -1, which the getters test
    // for.
    int chosen = int(rows_.size()) - 1;
    for (int i = 0; i < rows_.size(); ++i) {
        // Laid out at its ideal size, so only the content's own width counts.
        if (rows_.at(i)->sizeHint().width() <= width()) {
            chosen = i;
            break;
        }
    }
    for (int i = 0; i < rows_.size(); ++i) {
        rows_.at(i)->setVisible(i == chosen);
        // Only the shown row gets the bar's size; a hidden one is placed when it is chosen.
        if (i == chosen) rows_.at(i)->setGeometry(0, 0, width(), height());
    }
    shown_ = chosen;
}

void PathBreadcrumb::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    choose();
}

QList<int> PathBreadcrumb::shownLayout() const { return shown_ < 0 ? QList<int>{} : layouts_.at(shown_); }

// Null when there are no segments, and also when the shown layout has no fold.
QToolButton* PathBreadcrumb::foldButton() const {
    return shown_ < 0 ? nullptr : rows_.at(shown_)->findChild<QToolButton*>(QStringLiteral("fold"));
}

QToolButton* PathBreadcrumb::currentButton() const {
    return shown_ < 0 ? nullptr : rows_.at(shown_)->findChild<QToolButton*>(QStringLiteral("current"));
}

#include "moc_PathBreadcrumb.cpp"

/*
 * Draws the strip of tabs and turns presses on it into changes of the window state. A press goes
 * through select() to the state, whose signals queue a relayout() that reads the state back and
 * rebuilds the tab widgets if the outcome differs. Approval and trust requests take a shorter
 * path, updating just the Home tab through refreshHome(). If that changes Home's width,
 * homeResized() queues a relayout, since the room for the other tabs depends on it.
 */
#include "window/ConnectionTabBar.h"

#include "automation/approvals/AutomationRequestCenter.h"
#include "automation/approvals/TrustRequestCenter.h"
#include "library/records/Connection.h"
#include "library/records/Workspace.h"
#include "shell/UIState.h"
#include "window/ConnectionTabLabel.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <cmath>

TabChrome::TabChrome(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tabChrome"));
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

void TabChrome::setSelected(bool on) {
    if (selected_ == on) return;
    selected_ = on;
    update();
}

void TabChrome::paintEvent(QPaintEvent*) {
    // An unselected tab paints nothing, so the bar's own background shows through.
    if (!selected_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The border sits inside the edge.
    const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath path;
    path.addRoundedRect(r, 7, 7);
    p.fillPath(path, palette().color(QPalette::Window));
    // The pen is 0.5 wide and centred on the path, so its outer 0.25 fills exactly the inset taken
    // above and nothing is clipped.
    p.setPen(QPen(UiStyle::withOpacity(palette().color(QPalette::WindowText), 0.1), 0.5));
    p.drawPath(path);
}

void TabChrome::mousePressEvent(QMouseEvent* event) {
    // An ignored press travels on to the parent widget; for a tab that is the bar, which leaves
    // dragging unarmed for anything but the left button. A left press is accepted here, so
    // pressing a tab never starts a window drag.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    // Selecting may rebuild the bar: nothing here follows the signal.
    Q_EMIT pressed();
}

void TabChrome::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Q_EMIT resized(width());
}

PendingBadge::PendingBadge(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("homeBadge"));
    setFont(UiStyle::font(10.5, QFont::Bold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PendingBadge::setCount(int count) {
    if (count_ == count) return;
    count_ = count;
    // The text's width depends on the digits, so the layout has to ask for sizeHint() again;
    // update() alone would repaint at the old size.
    updateGeometry();
    update();
}

QSize PendingBadge::sizeHint() const {
    const int textWidth = fontMetrics().horizontalAdvance(text());
    // Text 20 wide gives a capsule of 30 by 17. Text 6 wide would give 16, which is raised to 17,
    // and with a corner radius of half the height that draws a circle.
    return QSize(std::max(textWidth + 10, 17), 17);
}

void PendingBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(UiStyle::red());
    const QRectF r(rect());
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, text());
}

ConnectionTabBar::ConnectionTabBar(UIState& ui, QWidget* parent) : QWidget(parent), ui_(ui) {
    setObjectName(QStringLiteral("connectionTabBar"));
    setFixedHeight(barHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, UiStyle::textBackground(pal));
    setPalette(pal);

    auto* row = new QHBoxLayout(this);
    // The side margins and the gap come from TabLayout, which also works out in relayout() which
    // tabs fit. Different numbers here would part the real row from that calculation.
    row->setContentsMargins(int(TabLayout::leadingPad), 3, int(TabLayout::trailingPad), 5);
    row->setSpacing(int(TabLayout::tabGap));

    sidebarButton_ = new QToolButton(this);
    sidebarButton_->setObjectName(QStringLiteral("sidebarButton"));
    sidebarButton_->setAutoRaise(true);
    sidebarButton_->setFixedSize(28, 24);
    sidebarButton_->setIconSize(QSize(15, 15));
    sidebarButton_->setIcon(SymbolCatalog::icon(QStringLiteral("sidebar.leading"), 15, UiStyle::secondary(pal)));
    sidebarButton_->setToolTip(tr("Hide or show the sidebar"));
    sidebarButton_->setAccessibleName(tr("Hide or show the sidebar"));
    // Clicking the button leaves the keyboard focus where it was.
    sidebarButton_->setFocusPolicy(Qt::NoFocus);
    connect(sidebarButton_, &QToolButton::clicked, this, [this] { ui_.toggleSidebar(); });
    row->addWidget(sidebarButton_);

    home_ = new TabChrome(this);
    home_->setObjectName(QStringLiteral("homeTab"));
    home_->setAccessibleName(tr("Home"));
    auto* homeRow = new QHBoxLayout(home_);
    homeRow->setContentsMargins(11, 6, 11, 6);
    homeRow->setSpacing(6);
    auto* house = new QLabel(home_);
    house->setObjectName(QStringLiteral("homeIcon"));
    house->setPixmap(
        SymbolCatalog::pixmap(QStringLiteral("house.fill"), 11, UiStyle::secondary(pal), devicePixelRatioF()));
    homeRow->addWidget(house);
    homeText_ = UiStyle::plainLabel(tr("Home"));
    homeText_->setParent(home_);
    homeText_->setObjectName(QStringLiteral("homeText"));
    homeRow->addWidget(homeText_);
    badge_ = new PendingBadge(home_);
    homeRow->addWidget(badge_);
    // No id stands for Home throughout this class.
    connect(home_, &TabChrome::pressed, this, [this] { select(std::nullopt); });
    connect(home_, &TabChrome::resized, this, &ConnectionTabBar::homeResized);
    row->addWidget(home_);
    // The stretch stays last in the row: tabs and the overflow button are inserted between Home
    // and it, so they pack to the left.
    row->addStretch(1);

    connect(&ui_, &UIState::openConnectionsChanged, this, &ConnectionTabBar::scheduleRelayout);
    connect(&ui_, &UIState::activeConnectionIDChanged, this, &ConnectionTabBar::scheduleRelayout);
    // Requests do not alter the set of tabs, so only Home is refreshed, directly. A badge that
    // appears or widens reaches the tabs through the resized signal.
    connect(&TrustRequestCenter::shared(), &TrustRequestCenter::pendingChanged, this, &ConnectionTabBar::refreshHome);
    connect(&AutomationRequestCenter::shared(), &AutomationRequestCenter::pendingChanged, this,
            &ConnectionTabBar::refreshHome);
    refreshHome();
    relayout();
}

QString ConnectionTabBar::homeToolTip(int pending) {
    if (pending <= 0) return QStringLiteral("Home");
    // The second argument carries both the plural ending and the verb: 1 gives "1 automation
    // request is waiting", 3 gives "3 automation requests are waiting".
    return QStringLiteral("Home. %1 automation request%2 waiting: see Automation Requests in the sidebar.")
        .arg(pending)
        .arg(pending == 1 ? QStringLiteral(" is") : QStringLiteral("s are"));
}

QString ConnectionTabBar::badgeAccessibleName(int pending) {
    return QStringLiteral("%1 automation request%2 waiting")
        .arg(pending)
        .arg(pending == 1 ? QString() : QStringLiteral("s"));
}

QString ConnectionTabBar::overflowToolTip(int hidden) {
    return QStringLiteral("%1 more open %2")
        .arg(hidden)
        .arg(hidden == 1 ? QStringLiteral("tab") : QStringLiteral("tabs"));
}

int ConnectionTabBar::pendingCount() {
    return AutomationRequestCenter::shared().pendingCount() + int(TrustRequestCenter::shared().pending().size());
}

// Null for a connection in the overflow menu as well as for an unknown id, since tabs_ holds just
// the tabs that were built.
ConnectionTabLabel* ConnectionTabBar::tabLabel(const QUuid& id) const {
    TabChrome* chrome = tabs_.value(id);
    return chrome ? chrome->findChild<ConnectionTabLabel*>() : nullptr;
}

void ConnectionTabBar::refreshHome() {
    const int pending = pendingCount();
    const bool selected = !ui_.activeConnectionID().has_value();
    home_->setSelected(selected);
    homeText_->setFont(UiStyle::font(12.5, selected ? QFont::DemiBold : QFont::Normal));
    UiStyle::setTextColor(homeText_, selected ? palette().color(QPalette::WindowText) : UiStyle::secondary(palette()));
    badge_->setCount(pending);
    // A hidden badge takes no room in Home's layout, so going between zero and one request changes
    // Home's width.
    badge_->setVisible(pending > 0);
    badge_->setAccessibleName(pending > 0 ? badgeAccessibleName(pending) : QString());
    home_->setToolTip(homeToolTip(pending));
}

void ConnectionTabBar::homeResized(int width) {
    // Home reports its width after each resize. Stopping when the stored width already matches
    // keeps a relayout from scheduling the next one endlessly.
    if (std::abs(width - homeWidth_) < 0.5) return;
    // The next layout subtracts the Home tab as measured.
    homeWidth_ = width;
    scheduleRelayout();
}

void ConnectionTabBar::scheduleRelayout() {
    // Several changes in one turn of the event loop, such as a closed tab that also changes the
    // active connection, end in a single relayout.
    if (relayoutQueued_) return;
    relayoutQueued_ = true;
    // Queued: a press or a close button may be what changed the state, and its widget must
    // outlive its own handler.
    QTimer::singleShot(0, this, [this] {
        // Lowered before the work, so that a change arriving during relayout() can queue another
        // pass.
        relayoutQueued_ = false;
        relayout();
    });
}

void ConnectionTabBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Runs at once, since the layout depends on width() and waiting would show the old tabs at the
    // new size.
    relayout();
}

// Asks TabLayout which tabs are visible and how wide they are, and returns early if that matches
// what is on screen. Otherwise all tab widgets and the overflow button are thrown away and built
// anew; none is updated in place.
void ConnectionTabBar::relayout() {
    refreshHome();
    const QList<Connection*>& open = ui_.openConnections();
    QList<QUuid> ids;
    QStringList names;
    for (const Connection* c : open) {
        ids.append(c->id());
        names.append(c->name());
    }
    const std::optional<QUuid> active = ui_.activeConnectionID();
    const TabLayout::Result result = TabLayout::layoutTabs(width(), ids, active, homeWidth_);
    // Without this test each step of a window resize would replace the tab under the pointer.
    // Names are compared separately because a rename leaves the ids unchanged. built_ lets the
    // first pass through even when its result equals the default layout.
    if (built_ && result == layout_ && active == builtActive_ && names == builtNames_) return;
    built_ = true;
    layout_ = result;
    builtActive_ = active;
    builtNames_ = names;

    auto* row = static_cast<QHBoxLayout*>(layout());
    // The old tabs leave the row and are hidden at once, so they neither shift the insert
    // positions nor show beside the new ones. Deletion waits for the event loop.
    for (TabChrome* chrome : std::as_const(tabs_)) {
        row->removeWidget(chrome);
        chrome->hide();
        chrome->deleteLater();
    }
    tabs_.clear();
    if (overflow_) {
        row->removeWidget(overflow_);
        overflow_->hide();
        overflow_->deleteLater();
        overflow_ = nullptr;
        // The menu is a child of the button and is deleted with it, so both pointers are cleared
        // together.
        overflowMenu_ = nullptr;
    }

    // The layout result carries ids only; this maps them back to the open connections.
    QHash<QUuid, Connection*> byID;
    for (Connection* c : open) byID.insert(c->id(), c);
    const int chromeWidth = int(std::lround(std::max(result.tabWidth, TabLayout::tabChrome)));
    const int labelWidth = int(std::lround(TabLayout::labelWidth(result.tabWidth)));
    // The first slot after Home. It moves on with each inserted tab, so after the loop it is the
    // place right behind the last one, where the overflow button goes.
    int at = row->indexOf(home_) + 1;
    for (const QUuid& id : result.visible) {
        Connection* c = byID.value(id);
        if (!c) continue;
        const bool selected = active == id;
        auto* chrome = new TabChrome(this);
        chrome->setSelected(selected);
        chrome->setProperty("connectionID", id.toString(QUuid::WithoutBraces));
        auto* inner = new QHBoxLayout(chrome);
        inner->setContentsMargins(11, 6, 11, 6);
        inner->setSpacing(0);
        auto* label = new ConnectionTabLabel(c, selected, chrome);
        // The handlers capture the id by value rather than the connection, so they hold no pointer
        // to a record that may be gone by the time of a click.
        connect(label, &ConnectionTabLabel::closeRequested, this, [this, id] { ui_.requestCloseTab(id); });
        label->setFixedWidth(labelWidth);
        inner->addWidget(label, 0, Qt::AlignVCenter);
        chrome->setFixedWidth(chromeWidth);
        QString tip = c->name();
        if (const Workspace* w = c->workspace()) tip += QLatin1Char('\n') + w->name();
        chrome->setToolTip(UiStyle::plainToolTip(tip));
        chrome->setAccessibleName(c->name());
        connect(chrome, &TabChrome::pressed, this, [this, id] { select(id); });
        row->insertWidget(at++, chrome);
        chrome->show();
        tabs_.insert(id, chrome);
    }

    if (!result.overflow.isEmpty()) {
        overflow_ = new QToolButton(this);
        overflow_->setObjectName(QStringLiteral("overflowButton"));
        overflow_->setAutoRaise(true);
        overflow_->setPopupMode(QToolButton::InstantPopup);
        overflow_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        overflow_->setIcon(SymbolCatalog::icon(QStringLiteral("chevron.right.2"), 10, UiStyle::secondary(palette())));
        overflow_->setIconSize(QSize(10, 10));
        overflow_->setText(QString::number(result.overflow.size()));
        overflow_->setFont(UiStyle::font(11.5, QFont::Medium));
        overflow_->setFixedWidth(int(TabLayout::overflowMenuWidth));
        overflow_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
        overflow_->setToolTip(overflowToolTip(int(result.overflow.size())));
        overflow_->setFocusPolicy(Qt::NoFocus);
        // QToolButton::setMenu() does not take ownership, so the parent given here is what ties
        // the menu's lifetime to the button.
        overflowMenu_ = new QMenu(overflow_);
        overflowMenu_->setObjectName(QStringLiteral("overflowMenu"));
        overflowMenu_->addSection(tr("Not shown in the tab bar"));
        for (const QUuid& id : result.overflow) {
            Connection* c = byID.value(id);
            if (!c) continue;
            // The workspace is the entry's second text, in the menu's right-hand column.
            QString title = c->name();
            // In menu text "&" marks a shortcut letter and a tab starts the right-hand column. A
            // name such as "R&D" becomes "R&&D" and is drawn as "R&D", and a tab inside a name
            // turns into a space so that it cannot split the entry.
            title.replace(QLatin1Char('&'), QStringLiteral("&&")).replace(QLatin1Char('\t'), QLatin1Char(' '));
            QString second;
            if (const Workspace* w = c->workspace()) second = w->name();
            QAction* item = overflowMenu_->addAction(second.isEmpty() ? title : title + QLatin1Char('\t') + second);
            item->setProperty("connectionID", id.toString(QUuid::WithoutBraces));
            item->setProperty("secondaryText", second);
            connect(item, &QAction::triggered, this, [this, id] { select(id); });
        }
        overflow_->setMenu(overflowMenu_);
        row->insertWidget(at, overflow_);
        overflow_->show();
    }
}

void ConnectionTabBar::select(const std::optional<QUuid>& id) {
    // Pressing the tab that is already active neither changes nor saves anything. Otherwise the
    // state is set first, so that the session is saved with the new tab.
    if (ui_.activeConnectionID() == id) return;
    ui_.setActiveConnectionID(id);
    ui_.persistSession();
}

void ConnectionTabBar::mousePressEvent(QMouseEvent* event) {
    // Only the empty space reaches here: every control takes its own presses.
    dragArmed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void ConnectionTabBar::mouseMoveEvent(QMouseEvent* event) {
    if (!dragArmed_ || !(event->buttons() & Qt::LeftButton)) return;
    // Disarmed before the move starts: the window system then takes over the pointer and the
    // release may not reach this widget. One press starts at most one move.
    dragArmed_ = false;
    if (QWindow* w = window()->windowHandle()) w->startSystemMove();
}

void ConnectionTabBar::mouseReleaseEvent(QMouseEvent* event) {
    dragArmed_ = false;
    QWidget::mouseReleaseEvent(event);
}

#include "moc_ConnectionTabBar.cpp"

#pragma once

#include "shell/TabLayout.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <optional>

class ConnectionTabLabel;
class QLabel;
class QMenu;
class QToolButton;
class UIState;

// One tab's chrome: padding, the rounded fill and border of the selected tab. A press (not a
// release) reports pressed.
class TabChrome : public QWidget {
    Q_OBJECT
public:
    explicit TabChrome(QWidget* parent = nullptr);
    void setSelected(bool on);
    bool selected() const { return selected_; }

Q_SIGNALS:
    void resized(int width);
    void pressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool selected_ = false;
};

// The red capsule with the pending count.
class PendingBadge : public QWidget {
    Q_OBJECT
public:
    explicit PendingBadge(QWidget* parent = nullptr);
    void setCount(int count);
    int count() const { return count_; }
    QString text() const { return QString::number(count_); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int count_ = 0;
};

// The strip across the top of the main window: the sidebar button, the Home tab with the
// pending-requests badge, the connection tabs that fit and the overflow menu for the rest. It
// keeps no tab state: it reads the window's state and changes it through its operations. The
// empty space moves the window when dragged.
class ConnectionTabBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 35;

    explicit ConnectionTabBar(UIState& ui, QWidget* parent = nullptr);

    // The tooltip of the Home tab, the badge's accessible name and the overflow tooltip.
    static QString homeToolTip(int pending);
    static QString badgeAccessibleName(int pending);
    static QString overflowToolTip(int hidden);
    // Pending automation approvals plus pending trust requests.
    static int pendingCount();

    const TabLayout::Result& tabLayout() const { return layout_; }
    double homeTabWidth() const { return homeWidth_; }
    QToolButton* sidebarButton() const { return sidebarButton_; }
    TabChrome* homeTab() const { return home_; }
    PendingBadge* homeBadge() const { return badge_; }
    // None when the connection has no visible tab.
    TabChrome* tab(const QUuid& id) const { return tabs_.value(id); }
    ConnectionTabLabel* tabLabel(const QUuid& id) const;
    // None while every tab fits.
    QToolButton* overflowButton() const { return overflow_; }
    QMenu* overflowMenu() const { return overflowMenu_; }

public Q_SLOTS:
    // Lays the tabs out again for the current width and state.
    void relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void select(const std::optional<QUuid>& id);
    void refreshHome();
    void homeResized(int width);
    void scheduleRelayout();

    UIState& ui_;
    QToolButton* sidebarButton_ = nullptr;
    TabChrome* home_ = nullptr;
    QLabel* homeText_ = nullptr;
    PendingBadge* badge_ = nullptr;
    QHash<QUuid, TabChrome*> tabs_;
    QToolButton* overflow_ = nullptr;
    QMenu* overflowMenu_ = nullptr;
    TabLayout::Result layout_;
    bool built_ = false;
    std::optional<QUuid> builtActive_;
    QStringList builtNames_;
    double homeWidth_ = TabLayout::homeTabStartWidth;
    bool relayoutQueued_ = false;
    bool dragArmed_ = false;
};

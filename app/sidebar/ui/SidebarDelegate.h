#pragma once

#include "sidebar/SidebarModel.h"

#include <QColor>
#include <QPalette>
#include <QStyledItemDelegate>

#include <optional>

// Paints the sidebar's rows: icon (16), title, trailing count badge (nothing for 0), a
// favourite's star, the grey echo mark and a workspace row's drop highlight.
class SidebarDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit SidebarDelegate(QObject* parent = nullptr);

    // The row a drag is over now; none when no drag is.
    void setDropTarget(const std::optional<SidebarRowIdentity>& target) { dropTarget_ = target; }

    // The accent of the palette the list had before its own selection fill was made clear.
    void setAccent(const QColor& active, const QColor& inactive) {
        accent_ = active;
        inactiveAccent_ = inactive;
    }

    // The looks, from what the row stands for and whether the window is the active one.
    static QColor systemGray();
    static QColor workspaceEchoFill(bool isEchoed, bool windowActive);
    static QColor favoriteEchoFill(bool isCurrentConnection, bool isSelected, bool windowActive);
    static QColor starColor(bool isCurrentConnection, bool windowActive, const QPalette& palette);
    static QColor dropHighlight(const QColor& accent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    std::optional<SidebarRowIdentity> dropTarget_;
    QColor accent_;
    QColor inactiveAccent_;
};

#pragma once

#include "common/HomePaths.h"
#include "library/records/Connection.h"
#include "library/records/SidebarItem.h"

#include <QColor>
#include <QLayout>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ConnectionBadges;
class ElidedLabel;
class QLabel;
class StatusIndicator;
class Tag;

// The texts of a connection's row, without widgets.
namespace ConnectionRowText {
// The detail, and under a library group " · " and the workspace's name when it has one.
QString subtitle(const Connection& connection, const std::optional<SidebarItem>& selection);
// Every home path at the start of the text or right after one white-space character, followed
// by "/", becomes "~/". A home of "" or "/" leaves the text as it is.
QString shorteningHome(const QString& text, const QString& home);
// Name, the unshortened subtitle, and "Tags: " with the connection's and its workspace's tag
// names once each, in code-point order, when there are any.
QString toolTip(const Connection& connection, const std::optional<SidebarItem>& selection);
// The tags that get a dot: the three oldest.
QList<Tag*> dotTags(const Connection& connection);
// Whether the kind's detail is a path, cut in the middle when it does not fit.
bool elidesInMiddle(const QString& kindRaw);
}  // namespace ConnectionRowText

// The two-column layout of a row, as a pure computation over what its two subviews answer: the
// trailing column (badges, last use, status) stays whole, the leading one (icon, name, detail)
// takes the rest. Any other number of subviews gives a zero size and places nothing.
// Strategy: each subview answers the layout's size proposals with its own functions.
struct RowLayoutSubview {
    // The width it takes when offered a width; none offered gives its ideal width.
    std::function<qreal(std::optional<qreal> offeredWidth)> width;
    // Its height at a width, with the offered height (none: unspecified).
    std::function<qreal(qreal width, std::optional<qreal> offeredHeight)> height;
};

struct RowColumns {
    qreal leading = 0;
    qreal trailing = 0;
};

class ConnectionRowLayout {
public:
    explicit ConnectionRowLayout(qreal spacing = 12) : spacing(spacing) {}

    // None unless there are exactly two subviews.
    std::optional<RowColumns> columns(const QList<RowLayoutSubview>& subviews, std::optional<qreal> width) const;
    QSizeF sizeThatFits(const QList<RowLayoutSubview>& subviews, std::optional<qreal> width,
                        std::optional<qreal> height) const;
    // The frames of the subviews in the bounds; empty unless there are exactly two.
    QList<QRectF> place(const QList<RowLayoutSubview>& subviews, const QRectF& bounds) const;

    qreal spacing;
};

// ConnectionRowLayout as a Qt layout over two items.
class ConnectionRowBox : public QLayout {
public:
    explicit ConnectionRowBox(qreal spacing, QWidget* parent = nullptr);
    ~ConnectionRowBox() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

    // What an item answers to the layout.
    static RowLayoutSubview subview(QLayoutItem* item);

private:
    QList<RowLayoutSubview> subviews() const;

    ConnectionRowLayout layout_;
    QList<QLayoutItem*> items_;
};

// One line of text cut in the middle or at the end to the width it gets. It asks for no width
// of its own (minimum and ideal 0) and takes whatever is left.
class ElidingLine : public QWidget {
    Q_OBJECT
public:
    ElidingLine(const QFont& font, const QColor& color, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    Qt::TextElideMode elideMode() const { return mode_; }
    void setElideMode(Qt::TextElideMode mode);
    // The text as drawn at the current width.
    QString displayedText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
    Qt::TextElideMode mode_ = Qt::ElideRight;
};

// The coloured dots of up to three tags after a connection's name.
class TagDots : public QWidget {
    Q_OBJECT
public:
    explicit TagDots(QWidget* parent = nullptr);
    void setColors(const QList<QColor>& colors);
    QList<QColor> colors() const { return colors_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QColor> colors_;
};

// The row of one connection in the list column: icon, name, favourite star, tag dots, the
// detail with the home folder shortened, badges, last use and status. It follows the
// connection (its stored fields and its status) and the "showLastUsed" preference, and never
// writes the model.
class ConnectionRow : public QWidget {
    Q_OBJECT
public:
    ConnectionRow(Connection* connection, const std::optional<SidebarItem>& selection,
                  const QString& home = realHomeFolder(), QWidget* parent = nullptr);
    ~ConnectionRow() override;

    Connection* connection() const { return connection_.data(); }
    bool showsLastUsed() const { return showsLastUsed_; }

    ElidedLabel* nameLabel() const { return name_; }
    QLabel* star() const { return star_; }
    TagDots* dots() const { return dots_; }
    ElidingLine* detailLine() const { return detail_; }
    // Carries the row's tooltip.
    QWidget* textColumn() const { return textColumn_; }
    ConnectionBadges* badges() const { return badges_; }
    ElidedLabel* lastUsedLabel() const { return lastUsed_; }
    StatusIndicator* status() const { return status_; }

private:
    void rewatch();
    void refresh();
    void readShowsLastUsed();

    QPointer<Connection> connection_;
    std::optional<SidebarItem> selection_;
    QString home_;
    bool showsLastUsed_ = true;

    ElidedLabel* name_ = nullptr;
    QLabel* star_ = nullptr;
    TagDots* dots_ = nullptr;
    ElidingLine* detail_ = nullptr;
    QWidget* textColumn_ = nullptr;
    ConnectionBadges* badges_ = nullptr;
    ElidedLabel* lastUsed_ = nullptr;
    StatusIndicator* status_ = nullptr;
    QList<QMetaObject::Connection> watches_;
};

// What hangs under the pointer while a connection is dragged: its icon and name on a rounded
// plate.
class DragPreview : public QWidget {
    Q_OBJECT
public:
    explicit DragPreview(Connection* connection, QWidget* parent = nullptr);
    // The preview as a picture, for the drag.
    static QPixmap pixmap(Connection* connection);

protected:
    void paintEvent(QPaintEvent* event) override;
};

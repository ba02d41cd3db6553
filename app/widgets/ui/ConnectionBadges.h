#pragma once

#include <QColor>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class Connection;
class Tag;

// One chip of the badge strip: the access badge, an own or inherited tag, or the chip that
// counts the badges left out.
class ConnectionBadgeChip : public QWidget {
    Q_OBJECT
public:
    enum class Kind { access, ownTag, inheritedTag, overflow };

    ConnectionBadgeChip(Kind kind, const QString& text, const QColor& tagColor, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    // As drawn: tag names upper-cased, "+N" for the overflow chip.
    QString text() const { return text_; }
    void setText(const QString& text);
    bool showsDot() const { return showsDot_; }
    void setShowsDot(bool on);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The ideal size of a chip, shown or not.
    static QSize measure(Kind kind, const QString& text, bool showsDot = false);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QString leadingSymbol(Kind kind);
    QString leadingSymbol() const;

    Kind kind_;
    QString text_;
    QColor tagColor_;
    bool showsDot_ = false;
};

// The badges after a connection's name: the access badge when automation or everybody may only
// read, the connection's own tags, then the tags it inherits from its workspace. It never wraps
// or cuts a badge: when the row is too narrow it drops badges from the end and ends with a chip
// counting them, whose tooltip names every badge. Without badges it is hidden and takes no room.
class ConnectionBadges : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionBadges(Connection* connection, QWidget* parent = nullptr);
    ~ConnectionBadges() override;

    // Whether tag chips carry a dot in the tag's colour ("showTagDots").
    bool showsDots() const { return showsDots_; }
    // Badges in all, and how many of them the current width shows.
    int total() const;
    int shownLimit() const { return limit_; }
    // The chips visible now, left to right.
    QList<ConnectionBadgeChip*> shownChips() const;
    // The width of the row that shows the first limit badges (and the counting chip for the rest).
    int rowWidth(int limit) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void rewatch();
    void readShowsDots();
    void arrange();

    QPointer<Connection> connection_;
    bool showsDots_ = true;
    int limit_ = 0;
    QList<ConnectionBadgeChip*> badges_;  // access, own tags, inherited tags
    ConnectionBadgeChip* overflow_ = nullptr;
    QList<QMetaObject::Connection> watches_;
};

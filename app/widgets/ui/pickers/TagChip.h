#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QUuid>
#include <QWidget>

// How one tag is drawn: a capsule holding a colour dot (or, when selected and asked for, a
// check mark in the tag's colour) and the name on one line, tinted while on and grey while off.
struct TagChipLook {
    QString name;
    QColor color;
    bool isOn = false;
    bool showsCheck = false;

    QSize size() const;
    void paint(QPainter* painter, const QRectF& rect, const QPalette& palette) const;
};

// The chip as a plain view: the tag editor's preview.
class TagChipLabel : public QWidget {
    Q_OBJECT
public:
    explicit TagChipLabel(const TagChipLook& look = {}, QWidget* parent = nullptr);

    const TagChipLook& look() const { return look_; }
    void setLook(const TagChipLook& look);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TagChipLook look_;
};

// One tag of the picker: a frameless checkable chip, checked while the tag is selected; its
// accessible name is "Tag <name>" and it reports the selected state.
class TagChipButton : public QAbstractButton {
    Q_OBJECT
public:
    TagChipButton(const QUuid& tagID, QWidget* parent = nullptr);

    QUuid tagID() const { return tagID_; }
    QString name() const { return name_; }
    QColor color() const { return color_; }
    void setTag(const QString& name, const QColor& color);
    void setOn(bool on);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    QUuid tagID_;
    QString name_;
    QColor color_;
};

// The picker's last chip, "New Tag…", in the accent colour.
class NewTagChip : public QAbstractButton {
    Q_OBJECT
public:
    explicit NewTagChip(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

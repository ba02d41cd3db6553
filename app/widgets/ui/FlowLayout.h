#pragma once

#include <QLayout>
#include <QList>
#include <QPoint>
#include <QSize>

// Lines its children up left to right at their size hints and starts a new row when the next
// one would pass the width; rows are top-aligned and as high as their tallest child. Measuring
// and placing both run arrange() again: nothing is cached.
class FlowLayout : public QLayout {
    Q_OBJECT
public:
    explicit FlowLayout(int spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    // Stands for a width with no limit.
    static constexpr int openWidth = -1;

    struct Arrangement {
        QList<QPoint> offsets;
        QSize size;
    };
    // Offsets of children of the given sizes within maxWidth (openWidth: one row), and the size
    // they take. A child that starts a row stays there even when it is wider than maxWidth.
    static Arrangement arrange(const QList<QSize>& sizes, int maxWidth, int spacing);

    int flowSpacing() const { return spacing_; }

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<QSize> childSizes() const;

    QList<QLayoutItem*> items_;
    int spacing_;
};

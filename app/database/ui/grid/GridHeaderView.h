#pragma once

#include <QColor>
#include <QHeaderView>
#include <QPixmap>
#include <QString>

#include <optional>
#include <vector>

// The column headers of the results grid: each title centred, after it the primary-key mark
// ("key.fill", orange) and the foreign-key mark ("link", green) where they apply, in the tint
// its column has, with the grid's own sort arrow. Qt's sort indicator stays off so that a
// click never flips it behind the grid's back.
class GridHeaderView : public QHeaderView {
    Q_OBJECT
public:
    struct Title {
        QString name;
        bool primaryKey = false;
        bool foreignKey = false;
        std::optional<QColor> tint;
        bool operator==(const Title&) const = default;
    };
    struct SortMark {
        int section = -1;
        bool ascending = true;
        bool operator==(const SortMark&) const = default;
    };

    explicit GridHeaderView(QWidget* parent = nullptr);

    void setTitles(std::vector<Title> titles);
    const std::vector<Title>& titles() const { return titles_; }
    void setSortMark(std::optional<SortMark> mark);
    const std::optional<SortMark>& sortMark() const { return sortMark_; }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    QSize sectionSizeFromContents(int logicalIndex) const override;

private:
    const QPixmap& markPixmap(bool primaryKey) const;

    std::vector<Title> titles_;
    std::optional<SortMark> sortMark_;
    mutable QPixmap keyMark_;
    mutable QPixmap linkMark_;
};

#pragma once

#include "files/browser/FileSort.h"

#include <QWidget>

class QToolButton;

// The listing's column header: Name, Date Modified (while shown) and Size. Pressing a title
// sorts by it; pressing the current one flips the direction.
class FileColumnsHeader : public QWidget {
    Q_OBJECT
public:
    explicit FileColumnsHeader(QWidget* parent = nullptr);

    // The date column shows from 540 wide, and before the first measurement (0).
    static bool showsDateAt(double panelWidth) { return panelWidth >= 540 || panelWidth == 0; }
    // A press of the column with `key`: the current key flips; another starts ascending for the
    // name, descending for the date and the size.
    static FileSort sortAfterPress(const FileSort& sort, FileSortKey key);

    const FileSort& sort() const { return sort_; }
    void setSort(const FileSort& sort);
    bool showsDate() const { return showsDate_; }
    void setShowsDate(bool on);
    QToolButton* titleButton(FileSortKey key) const;

Q_SIGNALS:
    // Once per press, with the whole new sort.
    void sortChosen(const FileSort& sort);

protected:
    // The bar's divider along the bottom edge.
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    FileSort sort_;
    bool showsDate_ = true;
    QToolButton* name_ = nullptr;
    QToolButton* date_ = nullptr;
    QToolButton* size_ = nullptr;
};

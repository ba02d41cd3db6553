/*
 * Keeps one FileSort and derives the look of the three title buttons from it. A press computes the
 * next sort, redraws the titles and then emits sortChosen, while setSort redraws without a signal,
 * so a listener may write the sort back without starting a loop.
 */
#include "files/ui/FileColumnsHeader.h"

#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

namespace {

QToolButton* columnTitle(const QString& title, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    // A press leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->setText(title);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The chevron follows the title.
    button->setLayoutDirection(Qt::RightToLeft);
    button->setIconSize(QSize(8, 8));
    button->setToolTip(QStringLiteral("Sort by ") + title);
    button->setAccessibleName(QStringLiteral("Sort by ") + title);
    return button;
}

}  // namespace

FileColumnsHeader::FileColumnsHeader(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 4, 18, 4);
    row->setSpacing(10);
    name_ = columnTitle(QStringLiteral("Name"), this);
    date_ = columnTitle(QStringLiteral("Date Modified"), this);
    size_ = columnTitle(QStringLiteral("Size"), this);
    // The rows take their column widths from dateWidth and sizeWidth in FileListDelegate, so a
    // change here needs the same change there.
    date_->setFixedWidth(150);
    size_->setFixedWidth(64);
    // Equals the 20 wide icon frame plus the spacing of 10 that the row delegate puts before a
    // name.
    row->addSpacing(30);
    // Absolute: the titles lay out right to left (the chevron after the text), which would
    // mirror a plain alignment.
    row->addWidget(name_, 1, Qt::AlignLeft | Qt::AlignAbsolute);
    row->addWidget(date_, 0, Qt::AlignLeft | Qt::AlignAbsolute);
    row->addWidget(size_, 0, Qt::AlignRight | Qt::AlignAbsolute);
    for (FileSortKey key : {FileSortKey::name, FileSortKey::modified, FileSortKey::size}) {
        connect(titleButton(key), &QToolButton::clicked, this, [this, key] {
            // State and titles are settled before the signal, so a slot that reads sort() gets the
            // new value, and one that calls setSort with it returns at once.
            sort_ = sortAfterPress(sort_, key);
            refresh();
            Q_EMIT sortChosen(sort_);
        });
    }
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    refresh();
}

FileSort FileColumnsHeader::sortAfterPress(const FileSort& sort, FileSortKey key) {
    // From name ascending, pressing name gives name descending; pressing size then gives size
    // descending, and size again gives size ascending.
    if (sort.key == key) return FileSort{key, !sort.ascending};
    return FileSort{key, key == FileSortKey::name};
}

void FileColumnsHeader::setSort(const FileSort& sort) {
    if (sort == sort_) return;
    sort_ = sort;
    refresh();
}

void FileColumnsHeader::setShowsDate(bool on) {
    showsDate_ = on;
    // A hidden title gives up its place in the row, and the name, the only stretching column,
    // takes it.
    date_->setVisible(on);
}

QToolButton* FileColumnsHeader::titleButton(FileSortKey key) const {
    switch (key) {
    case FileSortKey::name:
        return name_;
    case FileSortKey::modified:
        return date_;
    case FileSortKey::size:
        return size_;
    }
    // Keeps the result non-null for a value outside the enumerators; the callers here use the
    // pointer without a test.
    return name_;
}

void FileColumnsHeader::refresh() {
    for (FileSortKey key : {FileSortKey::name, FileSortKey::modified, FileSortKey::size}) {
        QToolButton* button = titleButton(key);
        const bool current = key == sort_.key;
        button->setFont(UiStyle::font(11, current ? QFont::DemiBold : QFont::Normal));
        const QColor colour = current ? palette().color(QPalette::WindowText) : UiStyle::secondary(palette());
        QPalette p = button->palette();
        p.setColor(QPalette::ButtonText, colour);
        button->setPalette(p);
        const QString chevron = sort_.ascending ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down");
        // The empty icon removes the chevron from the column that was sorted before.
        button->setIcon(current ? SymbolCatalog::icon(chevron, 8, colour) : QIcon());
        // Qt widgets carry no settable accessible value: the direction is the description.
        button->setAccessibleDescription(
            current ? (sort_.ascending ? QStringLiteral("ascending") : QStringLiteral("descending")) : QString());
    }
}

void FileColumnsHeader::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    // The last pixel row: at a height of 28 the line lies at y = 27.
    painter.fillRect(QRect(0, height() - 1, width(), 1), UiStyle::separator(palette()));
}

#include "moc_FileColumnsHeader.cpp"

/*
 * Lays out a header row with two elided text lines on the left, which take the spare width, and
 * optional controls on the right. The constructor and setSubtitle() both tie the second line's
 * visibility to its text.
 */
#include "widgets/ui/LibraryHeader.h"

#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

LibraryHeader::LibraryHeader(const QString& title, const QString& subtitle, QWidget* trailing, QWidget* parent)
    : QWidget(parent), trailing_(trailing) {
    column_ = new QWidget(this);
    column_->setMinimumHeight(34);
    column_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    title_ =
        new ElidedLabel(title, UiStyle::font(15, QFont::DemiBold), palette().color(QPalette::WindowText), 2, column_);
    subtitle_ = new ElidedLabel(subtitle, UiStyle::font(11.5), UiStyle::secondary(palette()), 1, column_);
    auto* lines = new QVBoxLayout(column_);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(1);
    // The stretches above and below centre the lines when the column is higher than they need, as
    // with a title alone.
    lines->addStretch(1);
    lines->addWidget(title_);
    lines->addWidget(subtitle_);
    lines->addStretch(1);
    subtitle_->setVisible(!subtitle.isEmpty());

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    row->addWidget(column_, 1, Qt::AlignVCenter);
    // This gap comes on top of the row's spacing and is there even without trailing controls.
    row->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
    if (trailing_) row->addWidget(trailing_, 0, Qt::AlignVCenter);
}

void LibraryHeader::setTitle(const QString& title) { title_->setText(title); }

void LibraryHeader::setSubtitle(const QString& subtitle) {
    subtitle_->setText(subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
}

#include "moc_LibraryHeader.cpp"

/*
 * Stacks a tinted magnifying glass, a title quoting the search text and a hint in one centred
 * column. The constructor builds everything once, and setSearchText later rewrites the title
 * alone, through the same titleFor that made it.
 */
#include "widgets/ui/SearchEmptyView.h"

#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QLabel>
#include <QVBoxLayout>

SearchEmptyView::SearchEmptyView(const QString& searchText, const QString& hint, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(6);
    // Free height is shared one part above and two below the content: with 300 pixels to spare,
    // 100 go above and 200 below.
    column->addStretch(1);

    // Created without a parent: adding it to the column hands it to this view, which then deletes
    // it.
    auto* glass = new QLabel;
    glass->setPixmap(SymbolCatalog::pixmap(QStringLiteral("magnifyingglass"), 34, UiStyle::tertiary(palette()),
                                           devicePixelRatioF()));
    glass->setAlignment(Qt::AlignCenter);
    column->addWidget(glass, 0, Qt::AlignHCenter);
    column->addSpacing(10);

    title_ = UiStyle::plainLabel(titleFor(searchText));
    title_->setFont(UiStyle::font(17, QFont::DemiBold));
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    column->addWidget(title_);

    hint_ = UiStyle::plainLabel(hint);
    hint_->setFont(UiStyle::font(13));
    hint_->setStyleSheet(QStringLiteral("color: %1").arg(UiStyle::secondary(palette()).name(QColor::HexArgb)));
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setWordWrap(true);
    column->addWidget(hint_);
    column->addStretch(2);
}

void SearchEmptyView::setSearchText(const QString& searchText) { title_->setText(titleFor(searchText)); }

QString SearchEmptyView::titleFor(const QString& searchText) {
    return QStringLiteral("No Results for \u201C") + searchText + QStringLiteral("\u201D");
}

#include "moc_SearchEmptyView.cpp"

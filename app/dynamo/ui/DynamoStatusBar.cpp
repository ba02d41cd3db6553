/*
 * Turns the model's counts and paging state into a line of labels, a busy indicator and a button.
 * The constructor creates every widget once, and refresh works out all that varies again on each
 * connected signal, so the order in which signals arrive does not matter. The one action, Load
 * more, asks the model for the next page, and its result comes back through the same signals.
 */
#include "dynamo/ui/DynamoStatusBar.h"

#include "dynamo/DynamoDBTabModel.h"
#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {

// The colour is worked out from the label's own palette, in the fainter tertiary shade when asked
// for.
QLabel* quietLabel(qreal points, bool tertiary, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(UiStyle::font(points));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, tertiary ? UiStyle::tertiary(palette) : UiStyle::secondary(palette));
    label->setPalette(palette);
    return label;
}

}  // namespace

DynamoStatusBar::DynamoStatusBar(DynamoDBTabModel* model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      progress_(new QProgressBar(this)),
      count_(quietLabel(11, false, this)),
      estimate_(quietLabel(11, true, this)),
      columns_(quietLabel(10.5, true, this)),
      loadMore_(new QPushButton(this)),
      end_(quietLabel(11, true, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(8);
    // A busy indicator, not a measure: a page's size is not known before it comes.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(16, 16);
    columns_->setText(QStringLiteral("Columns are the attributes on these items"));
    columns_->setToolTip(UiStyle::plainToolTip(
        QStringLiteral("DynamoDB has no schema. An attribute that none of the items read so far happens to carry has "
                       "no column here, and may still exist on other items.")));
    end_->setText(QStringLiteral("End of table"));
    row->addWidget(progress_);
    row->addWidget(count_);
    row->addWidget(estimate_);
    row->addStretch(1);
    row->addWidget(columns_);
    row->addWidget(loadMore_);
    row->addWidget(end_);
    connect(loadMore_, &QPushButton::clicked, this, [this] {
        if (model_) model_->readNextPage();
    });
    for (auto changed :
         {&DynamoDBTabModel::isLoadingChanged, &DynamoDBTabModel::itemsChanged,
          &DynamoDBTabModel::showingStatementChanged, &DynamoDBTabModel::tableInfoChanged,
          &DynamoDBTabModel::columnsChanged, &DynamoDBTabModel::cursorChanged, &DynamoDBTabModel::pageSizeChanged})
        connect(model_, changed, this, &DynamoStatusBar::refresh);
    // Sets the first state, including which widgets start hidden.
    refresh();
}

void DynamoStatusBar::refresh() {
    if (!model_) return;
    const qsizetype n = qsizetype(model_->items().size());
    const bool statement = model_->showingStatement();
    progress_->setVisible(model_->isLoading());
    // Reads "1 item read", "25 items read" or "25 items from the statement".
    count_->setText(QString::number(n) + (n == 1 ? QStringLiteral(" item") : QStringLiteral(" items")) +
                    (statement ? QStringLiteral(" from the statement") : QStringLiteral(" read")));
    const std::optional<DynamoTableInfo>& info = model_->tableInfo();
    // The server counts a table's items every few hours: a count below what was read says nothing.
    const bool estimated = info && info->itemCount && !statement && *info->itemCount >= n;
    estimate_->setVisible(estimated);
    if (estimated)
        estimate_->setText(QStringLiteral("· about ") + QString::number(*info->itemCount) +
                           QStringLiteral(" in the table (the server\u2019s estimate, which may lag)"));
    columns_->setVisible(!model_->columns().isEmpty());
    const QString pageSize = QString::number(model_->pageSize());
    // A cursor is the mark of a further page, so it decides between the button and the end label.
    const bool more = model_->cursor().has_value();
    loadMore_->setVisible(more);
    // Disabled rather than hidden during a read, so the same page cannot be asked for twice by a
    // second click.
    loadMore_->setEnabled(!model_->isLoading());
    loadMore_->setText(QStringLiteral("Load ") + pageSize + QStringLiteral(" more"));
    loadMore_->setToolTip(UiStyle::plainToolTip(QStringLiteral("Each page is a billed read of up to ") + pageSize +
                                                QStringLiteral(" items.")));
    // Needs at least one item, so before the first read, or for an empty table, neither the button
    // nor this label appears unless there is a cursor. A statement's rows ending is not the end of
    // the table.
    end_->setVisible(!more && n > 0 && !statement);
}

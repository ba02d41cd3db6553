#pragma once

#include <QPointer>
#include <QWidget>

#include "dynamo/DynamoDBTabModel.h"

class QLabel;
class QProgressBar;
class QPushButton;

// The bar under a DynamoDB tab's item grid: how many items are on show and where they come from,
// the table's estimated size, and the next page or the end of the table. It follows the model and
// keeps nothing of its own.
class DynamoStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit DynamoStatusBar(DynamoDBTabModel* model, QWidget* parent = nullptr);

    QProgressBar* progress() const { return progress_; }
    QLabel* countLabel() const { return count_; }
    QLabel* estimateLabel() const { return estimate_; }
    QLabel* columnsLabel() const { return columns_; }
    QPushButton* loadMoreButton() const { return loadMore_; }
    QLabel* endLabel() const { return end_; }

private:
    void refresh();

    QPointer<DynamoDBTabModel> model_;
    QProgressBar* progress_;
    QLabel* count_;
    QLabel* estimate_;
    QLabel* columns_;
    QPushButton* loadMore_;
    QLabel* end_;
};

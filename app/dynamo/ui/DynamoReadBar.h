#pragma once

#include "dynamo/DynamoDBTabModel.h"

#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class PartiQLField;
class QPushButton;
class QToolButton;

// The read controls in a DynamoDB tab's header: the mode picker, then the typed key fields and
// index of a Query, the Scan button, or the PartiQL statement with Run, and the page size. Every
// control writes the model at once; only the buttons and Return read.
class DynamoReadBar : public QWidget {
    Q_OBJECT
public:
    explicit DynamoReadBar(DynamoDBTabModel* model, QWidget* parent = nullptr);

    static const QList<int>& pageSizes();
    // The example statement shown while the statement is empty.
    static QString statementPlaceholder(const std::optional<QString>& table);

    QWidget* modePicker() const { return modes_; }
    QToolButton* modeButton(DynamoDBTabModel::ReadMode mode) const;
    QWidget* queryControls() const { return queryRow_; }
    QLabel* partitionName() const { return partitionName_; }
    QLineEdit* partitionField() const { return partitionField_; }
    QLabel* sortName() const { return sortName_; }
    QLineEdit* sortField() const { return sortField_; }
    QComboBox* indexPicker() const { return index_; }
    QPushButton* queryButton() const { return query_; }
    QPushButton* scanButton() const { return scan_; }
    QWidget* statementControls() const { return statementRow_; }
    PartiQLField* statementField() const { return statement_; }
    QPushButton* runButton() const { return run_; }
    QPushButton* backButton() const { return back_; }
    QToolButton* pageSizeButton() const { return pageSize_; }

private:
    void refresh();
    void refreshIndexes();

    QPointer<DynamoDBTabModel> model_;
    QWidget* modes_;
    QButtonGroup* modeGroup_;
    QWidget* queryRow_;
    QLabel* partitionName_;
    QLineEdit* partitionField_;
    QLabel* sortName_;
    QLineEdit* sortField_;
    QComboBox* index_;
    QPushButton* query_;
    QPushButton* scan_;
    QWidget* statementRow_;
    PartiQLField* statement_;
    QPushButton* run_;
    QPushButton* back_;
    QToolButton* pageSize_;
};

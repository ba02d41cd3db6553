#pragma once

#include "dynamo/DynamoDBTabModel.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

// The column that shows the inspected item of a DynamoDB tab attribute by attribute, with the
// table's keys badged, and asks for the item or a large attribute to open as a document.
class DynamoInspector : public QWidget {
    Q_OBJECT
public:
    explicit DynamoInspector(DynamoDBTabModel* model, QWidget* parent = nullptr);

    // The rows' order: the columns the item carries in column order, then its other attributes
    // in code-point order.
    static QStringList attributeNames(const QStringList& columns, const DynamoItem& item);
    // A value longer than this opens in its own document rather than only showing here.
    static constexpr qsizetype kInlineLength = 200;

    QToolButton* wholeItemButton() const { return wholeItem_; }
    QToolButton* closeButton() const { return close_; }
    // The names of the rows on show, in order.
    QStringList shownNames() const { return shown_; }
    // The "PK" or "SK" badge of a row, empty for other attributes.
    QString badge(const QString& attribute) const;
    // The open button of a row, or none when its value shows in full here.
    QToolButton* openButton(const QString& attribute) const;

Q_SIGNALS:
    void openItemRequested(const DynamoItem& item);
    void openAttributeRequested(const DynamoItem& item, const QString& attribute);

private:
    void rebuild();

    QPointer<DynamoDBTabModel> model_;
    QToolButton* wholeItem_;
    QToolButton* close_;
    QWidget* rows_;
    QVBoxLayout* rowsLayout_;
    QStringList shown_;
    QMap<QString, QString> badges_;
    QMap<QString, QToolButton*> openButtons_;
};

#pragma once

#include "dynamo/DynamoDBTabModel.h"

class QMessageBox;
class QWidget;

// The two questions a DynamoDB tab asks before it changes data, as window-modal message boxes
// opened with open(), Cancel the default so Return never deletes or writes. Each deletes itself
// once answered.
namespace DynamoConfirmations {

// "Delete this item?" for the row. The item's key values are taken now: "Delete Item" deletes the
// row that has them when the answer comes, wherever the rows stand then, or nothing when no row
// has them any more.
QMessageBox* askToDelete(QWidget* parent, DynamoDBTabModel* model, int row);
// The key description the question names: "pk a, sk 2", or "This item" without key attributes.
QString keyDescription(const DynamoDBTabModel& model, const DynamoItem& item);

// "Run this <verb>?" for the model's pending write, or none when nothing is pending. Any answer
// clears the pending write; "Run <verb>" then runs the statement that was pending.
QMessageBox* askToRunWrite(QWidget* parent, DynamoDBTabModel* model);

}  // namespace DynamoConfirmations

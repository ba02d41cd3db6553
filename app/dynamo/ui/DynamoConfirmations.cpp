/*
 * Builds the two warning boxes that stand between a click and a change of data. Both take their
 * frame from one helper, copy what the question is about before the box opens, and act later from
 * the button signal, as open() returns at once. Between question and answer the model may change
 * or be destroyed, so the handlers hold it through a QPointer and work from their copies.
 */
#include "dynamo/ui/DynamoConfirmations.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {

// Hands the acting button back through `acting`, since the callers tell the answer by comparing
// button pointers. The box is returned unopened, so the handlers can be connected first.
QMessageBox* question(QWidget* parent, const QString& title, const QString& text, const QString& act,
                      QPushButton** acting) {
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setText(title);
    box->setInformativeText(text);
    *acting = box->addButton(act, QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    // Set explicitly, so that Escape counts as Cancel whatever roles the buttons have.
    box->setEscapeButton(cancel);
    return box;
}

// Names in the order of the table's key list; empty while the model has no table description.
QStringList keyNames(const DynamoDBTabModel& model) {
    QStringList names;
    if (model.tableInfo())
        for (const DynamoKey& k : model.tableInfo()->keys) names.append(k.name);
    return names;
}

}  // namespace

namespace DynamoConfirmations {

QString keyDescription(const DynamoDBTabModel& model, const DynamoItem& item) {
    QStringList parts;
    for (const QString& name : keyNames(model)) {
        // A key attribute that the item lacks is left out of the description rather than shown
        // empty.
        const auto it = item.find(name);
        if (it != item.end()) parts.append(name + u' ' + it->second.summary());
    }
    return parts.isEmpty() ? QStringLiteral("This item") : parts.join(QStringLiteral(", "));
}

QMessageBox* askToDelete(QWidget* parent, DynamoDBTabModel* model, int row) {
    // Without a model, or with a row outside the list, `wanted` stays empty and no answer deletes
    // anything.
    const bool known = model && row >= 0 && std::size_t(row) < model->items().size();
    QString title;
    QString text;
    std::optional<std::vector<std::optional<DynamoValue>>> wanted;
    QStringList names;
    if (known) {
        // This reference is used only until the box is built. The handler gets copies, because a
        // new read may replace the rows.
        const DynamoItem& item = model->items().at(std::size_t(row));
        names = keyNames(*model);
        wanted = DynamoDBTabModel::values(names, item);
        title = QStringLiteral("Delete this item?");
        text = keyDescription(*model, item) + QStringLiteral(" will be removed from ") +
               model->selectedTable().value_or(QStringLiteral("the table")) + QStringLiteral(". This can't be undone.");
    }
    QPushButton* remove = nullptr;
    QMessageBox* box = question(parent, title, text, QStringLiteral("Delete Item"), &remove);
    QPointer<DynamoDBTabModel> target(model);
    // `names` travels with `wanted`, so both sides of the comparison list the same attributes in
    // the same order even if the table description has changed since.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [target, remove, wanted, names](QAbstractButton* b) {
        if (b != remove || !target || !wanted) return;
        // The rows may have been read again while the question was open: the item asked about is
        // found by its key values.
        const std::vector<DynamoItem>& rows = target->items();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (DynamoDBTabModel::values(names, rows[i]) == *wanted) {
                target->deleteItem(int(i));
                return;
            }
    });
    box->open();
    return box;
}

QMessageBox* askToRunWrite(QWidget* parent, DynamoDBTabModel* model) {
    if (!model || !model->pendingWrite()) return nullptr;
    // A copy, so the statement outlives the clearing below and the one that runs is the one the
    // person was shown.
    const DynamoDBTabModel::PendingWrite pending = *model->pendingWrite();
    QPushButton* run = nullptr;
    QMessageBox* box = question(parent, QStringLiteral("Run this ") + pending.verb + u'?',
                                QStringLiteral("This statement changes data in ") +
                                    model->selectedTable().value_or(QStringLiteral("the table")) +
                                    QStringLiteral(" and cannot be undone.\n\n") + pending.statement,
                                QStringLiteral("Run ") + pending.verb, &run);
    QPointer<DynamoDBTabModel> target(model);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [target, run, pending](QAbstractButton* b) {
        if (!target) return;
        // Cleared before the button is looked at, so Cancel drops the write too and nothing is
        // pending when the statement starts.
        target->setPendingWrite(std::nullopt);
        if (b == run) target->executeStatement(pending.statement);
    });
    // Covers a box that finishes without a button click, such as one closed from its window frame;
    // after a click it only clears again.
    QObject::connect(box, &QMessageBox::finished, box, [target] {
        if (target) target->setPendingWrite(std::nullopt);
    });
    box->open();
    return box;
}

}  // namespace DynamoConfirmations

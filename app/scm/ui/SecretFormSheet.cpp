/*
 * Runs the foot shared by forms that store a secret. A subclass lays out its fields, calls
 * addFoot, and calls refreshSave when canSave() may have changed; a click on Save then goes
 * through store() and ends in the failure text or in saved().
 */
#include "scm/ui/SecretFormSheet.h"

#include "connect/CoreCallExecutor.h"
#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

SecretFormSheet::SecretFormSheet(QWidget* parent) : QWidget(parent) {}

void SecretFormSheet::addFoot(QVBoxLayout* stack, const QString& failure, const QString& failureName) {
    failure_ = UiStyle::plainLabel(failure);
    failure_->setObjectName(failureName);
    failure_->setWordWrap(true);
    UiStyle::setTextColor(failure_, UiStyle::red());
    failure_->hide();
    stack->addWidget(failure_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(tr("Cancel"), this);
    // Push buttons in a dialog are auto-default, so a focused Cancel would otherwise take the
    // Enter key from Save.
    cancel_->setAutoDefault(false);
    save_ = new QPushButton(tr("Save"), this);
    save_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    stack->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, &SecretFormSheet::cancelled);
    connect(save_, &QPushButton::clicked, this, &SecretFormSheet::save);
    refreshSave();
}

void SecretFormSheet::refreshSave() {
    // Before addFoot there is no button, and canSave() is not called either.
    if (save_) save_->setEnabled(!saving_ && canSave());
}

void SecretFormSheet::save() {
    if (saving_ || !canSave()) return;
    // Only this write holds Save back; the secret store is asked off the GUI thread.
    saving_ = true;
    refreshSave();
    failure_->hide();
    CoreCallExecutor::deliver(store(), this, [this](bool done) {
        saving_ = false;
        refreshSave();
        if (!done) {
            failure_->show();
            return;
        }
        // The subclass hook runs before listeners of saved() can close the sheet.
        stored();
        Q_EMIT saved();
    });
}

#include "moc_SecretFormSheet.cpp"

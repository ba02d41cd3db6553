/*
 * Keeps one failure message box on screen at a time and builds the rows a list shows as its
 * status. show() fills in the text and the box, and the finished handler clears both.
 */
#include "workspace/ui/ActionAlert.h"

#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

void ActionAlert::show(const QString& text) {
    text_ = text;
    if (box_) {
        box_->setText(text);
        return;
    }
    box_ =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Couldn\u2019t Do That"), text, QMessageBox::Ok, owner_);
    box_->setTextFormat(Qt::PlainText);
    box_->setEscapeButton(QMessageBox::Ok);
    box_->setWindowModality(Qt::WindowModal);
    box_->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box_, &QMessageBox::finished, owner_, [this] {
        text_.reset();
        // The closed box is deleted later, so the QPointer would still hold it; clearing it here
        // lets a show() in between build a new box.
        box_ = nullptr;
    });
    box_->open();
}

QWidget* makeStatusRow(const QString& text, bool progress) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(6);
    if (progress) {
        auto* bar = new QProgressBar(row);
        // Minimum and maximum both 0 make Qt draw a busy bar.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedSize(16, 8);
        layout->addWidget(bar);
    }
    auto* label = new QLabel(text, row);
    label->setTextFormat(Qt::PlainText);
    UiStyle::setTextColor(label, UiStyle::secondary(label->palette()));
    layout->addWidget(label, 1);
    return row;
}

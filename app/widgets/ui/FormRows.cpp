/*
 * Builds two kinds of form row, a text field and a note, which enter a QFormLayout through
 * addTo(), the field with its own label and the note with an empty one.
 */
#include "widgets/ui/FormRows.h"

#include "widgets/ui/UiStyle.h"

#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

FormTextRow::FormTextRow(const QString& label, const QString& text, const QString& prompt, TechnicalInput input,
                         QWidget* parent)
    : QLineEdit(text, parent), label_(label), input_(input) {
    setPlaceholderText(prompt);
    setAccessibleName(label);
}

void FormTextRow::addTo(QFormLayout* form) { form->addRow(UiStyle::plainLabel(label_), this); }

FormNoteRow::FormNoteRow(QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    if (content_) {
        // Width limits the content brought along are lifted so that it can fill the value column;
        // its vertical policy is kept. Null content leaves an empty row.
        content_->setMinimumWidth(0);
        content_->setMaximumWidth(QWIDGETSIZE_MAX);
        content_->setSizePolicy(QSizePolicy::Expanding, content_->sizePolicy().verticalPolicy());
        box->addWidget(content_);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void FormNoteRow::addTo(QFormLayout* form) {
    // An empty label (not none), so the note sits in the value column under the fields.
    form->addRow(UiStyle::plainLabel(QString()), this);
}

#include "moc_FormRows.cpp"

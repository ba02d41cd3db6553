#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>

class QFormLayout;

// The kind of technical text a form field holds. It describes the field; it changes neither its
// look nor its editing.
enum class TechnicalInput { name, hostname, port, username, identifier, path, url, freeText };

// A labelled one-line text field of a form; its label is also its accessible name.
class FormTextRow : public QLineEdit {
    Q_OBJECT
public:
    FormTextRow(const QString& label, const QString& text, const QString& prompt, TechnicalInput input,
                QWidget* parent = nullptr);

    QString label() const { return label_; }
    TechnicalInput input() const { return input_; }
    // Adds the row, its label in the label column.
    void addTo(QFormLayout* form);

private:
    QString label_;
    TechnicalInput input_;
};

// Explanatory content in the value column of a form, under the fields, as wide as that column.
class FormNoteRow : public QWidget {
    Q_OBJECT
public:
    explicit FormNoteRow(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    // Adds the row with an empty label.
    void addTo(QFormLayout* form);

private:
    QWidget* content_;
};

#pragma once

#include <QDialog>
#include <QHash>
#include <QString>
#include <QTextEdit>

class DatabaseTabModel;
class QLabel;
class QPushButton;
class QVBoxLayout;

// A statement as the sheets show it: 11-point monospaced, secondary colour, selectable, and
// wrapped onto as many lines as it needs, inside a word when the word is longer than a line
// (a long quoted name or a default typed without spaces), so no character is ever cut off.
class StatementText : public QTextEdit {
    Q_OBJECT
public:
    explicit StatementText(const QString& sql, QWidget* parent = nullptr);

    // The statement exactly as given (the document would turn some spaces into plain ones).
    QString text() const { return text_; }
    void setText(const QString& sql);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    QString text_;
    // The laid-out height of the text by the width it wraps at; layouts ask again and again.
    mutable QHash<int, int> heights_;
};

// The frame the structure sheets share: a window-modal dialog padded by 16 with 12 between its
// items, the title in the headline font, and a row of Cancel and the sheet's own button. No
// button is the default, so Return never confirms; Escape and the window's close count as
// Cancel. However it closes, `finished` tells the presenter, which writes the model back.
class StructureSheet : public QDialog {
    Q_OBJECT
public:
    QLabel* titleLabel() const { return title_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* confirmButton() const { return confirm_; }

    // An 11-point note in a colour.
    static QLabel* noteLabel(const QString& text, const QColor& color, QWidget* parent = nullptr);

protected:
    // `fixedWidth`: exactly `width` wide; otherwise at least that wide.
    StructureSheet(DatabaseTabModel& model, int width, bool fixedWidth, const QString& confirmTitle, QWidget* parent);

    void setTitle(const QString& title);
    // Grows or shrinks the sheet to the height its content needs at its width (after the
    // current event), so a preview that wraps onto more lines is never squeezed.
    void fitHeight();
    void showEvent(QShowEvent* event) override;
    QVBoxLayout* body() const { return body_; }
    // Adds the button row as the last item.
    void addButtonRow();

    DatabaseTabModel& model_;

private:
    QVBoxLayout* body_;
    QLabel* title_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

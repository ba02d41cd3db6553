#pragma once

#include <QFrame>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QToolButton;

// The search field of the app's lists: a magnifying glass, a plain text field in the system
// font at 12 points showing the prompt while empty, and, while the text holds a search term
// (searchTokens), a borderless clear button with the tooltip "Clear the search", all in a
// rounded frame. With a width it is exactly that wide.
class ListSearchField : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    explicit ListSearchField(const QString& prompt, std::optional<int> width = std::nullopt, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QString prompt() const;

    QLineEdit* lineEdit() const { return edit_; }
    QToolButton* clearButton() const { return clear_; }

Q_SIGNALS:
    void textChanged(const QString& text);

private:
    void updateClearButton();

    QLabel* glass_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QToolButton* clear_ = nullptr;
};

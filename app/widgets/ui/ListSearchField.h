#pragma once

#include <QFrame>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QToolButton;

// The search field of the app's lists: a magnifying glass, a plain text field (12 px text)
// showing the prompt while empty, and, while the text holds a search term (searchTokens), a
// borderless clear button with the tooltip "Clear the search", all in a rounded box. With a
// width the box, padding included, is exactly that wide.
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

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateClearButton();
    void updateGlyphs();

    QLabel* glass_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QToolButton* clear_ = nullptr;
};

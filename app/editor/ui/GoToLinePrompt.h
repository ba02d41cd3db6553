#pragma once

#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// The window-modal "Go to Line" question: a line number field, the range of lines, "Go" and
// "Cancel". Both buttons close it with the field emptied; "Go" reports a whole number first.
class GoToLinePrompt : public QDialog {
    Q_OBJECT

public:
    GoToLinePrompt(qsizetype totalLines, QWidget* parent = nullptr);

    // An optional sign, then only ASCII digits, within 64 bits; none for anything else.
    static std::optional<qint64> parseLineNumber(const QString& text);

    QLineEdit* field() const { return m_field; }
    QLabel* messageLabel() const { return m_message; }
    QPushButton* goButton() const { return m_go; }
    QPushButton* cancelButton() const { return m_cancel; }

Q_SIGNALS:
    // "Go" with a whole number; whether the document has that line is the bridge's question.
    void goToLineRequested(qint64 line);

private:
    QLineEdit* m_field = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_go = nullptr;
    QPushButton* m_cancel = nullptr;
};

#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

// The centred notice that takes the editor's place when a document cannot be shown or needs a
// decision first: a symbol, a title, a message and the caller's actions, in a column at most 460
// px wide. Texts are shown as written (they may come from servers).
class EditorMessageView : public QWidget {
    Q_OBJECT
public:
    static constexpr int maximumWidth = 460;

    // `actions` may be null: the 4 px gap above them stays.
    EditorMessageView(const QString& symbol, const QString& title, const QString& message, const QColor& tint,
                      QWidget* actions = nullptr, QWidget* parent = nullptr);

    QWidget* column() const { return m_column; }
    QLabel* symbolLabel() const { return m_symbol; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }
    QWidget* actionsArea() const { return m_actions; }

private:
    QWidget* m_column;
    QLabel* m_symbol;
    QLabel* m_title;
    QLabel* m_message;
    QWidget* m_actions;
};

#pragma once

#include <QWidget>

class GitTabModel;
class QLabel;
class QPlainTextEdit;
class QStackedWidget;

// The right side of a git tab's changes split: a placeholder while no listed file is chosen or
// its diff is empty, else the chosen file's diff as the model read it.
class GitChangesDiffPane : public QWidget {
    Q_OBJECT
public:
    explicit GitChangesDiffPane(GitTabModel* model, QWidget* parent = nullptr);

    // The text shown instead of a diff; empty while the diff shows.
    QString placeholder() const;
    QPlainTextEdit* diffView() const { return m_diff; }

private:
    void refresh();

    GitTabModel* m_model;
    QStackedWidget* m_stack = nullptr;
    QLabel* m_placeholder = nullptr;
    QPlainTextEdit* m_diff = nullptr;
};

#pragma once

#include <QWidget>

class DiffPane;
class GitTabModel;
class QLabel;
class QStackedWidget;

// The right side of a git tab's changes split: a placeholder while no listed file is chosen or
// its diff is empty, else the chosen file's diff with per-hunk Stage and Discard.
class GitChangesDiffPane : public QWidget {
    Q_OBJECT
public:
    explicit GitChangesDiffPane(GitTabModel* model, QWidget* parent = nullptr);

    // The text shown instead of a diff; empty while the diff shows.
    QString placeholder() const;
    DiffPane* diffPane() const { return m_pane; }

private:
    void refresh();

    GitTabModel* m_model;
    QStackedWidget* m_stack = nullptr;
    QLabel* m_placeholder = nullptr;
    DiffPane* m_pane = nullptr;
};

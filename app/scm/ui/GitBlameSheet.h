#pragma once

#include "scm/GitEngine.h"

#include <QAbstractListModel>
#include <QWidget>

class GitTabModel;
class MiddleElidedLabel;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;

// The lines of a blame as rows: each knows whether it starts a block (the first line, or one
// whose commit differs from the line before), which is where the attribution shows.
class GitBlameRows : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { numberRole = Qt::UserRole + 1, blockStartRole, hashRole, authorRole, dateRole };

    explicit GitBlameRows(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    void setLines(const QList<GitEngine::BlameLine>& lines);
    const QList<GitEngine::BlameLine>& lines() const { return m_lines; }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_lines.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    bool startsBlock(int row) const;

private:
    QList<GitEngine::BlameLine> m_lines;
};

// The content of a git tab's blame sheet: every line of the last commit's version of a file with
// its commit, author and date at the start of each block. Rows are painted, never wrapped, and
// laid out only as they scroll into view, so a file of many thousands of lines stays quick.
class GitBlameSheet : public QWidget {
    Q_OBJECT
public:
    explicit GitBlameSheet(GitTabModel* model, QWidget* parent = nullptr);

    MiddleElidedLabel* pathLabel() const { return m_path; }
    QLabel* noteLabel() const { return m_note; }
    QPushButton* doneButton() const { return m_done; }
    // "Reading attribution…" while there are no lines; empty while they show.
    QString placeholder() const;
    QListView* list() const { return m_list; }
    GitBlameRows* rows() const { return m_rows; }

    // Extra space above a row that starts a block after the first line.
    static constexpr int blockGap = 3;

private:
    void refresh();

    GitTabModel* m_model;
    MiddleElidedLabel* m_path;
    QLabel* m_note;
    QPushButton* m_done;
    QStackedWidget* m_stack;
    QLabel* m_placeholder;
    QListView* m_list;
    GitBlameRows* m_rows;
};

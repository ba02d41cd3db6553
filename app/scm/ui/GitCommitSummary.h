#pragma once

#include "scm/GitEngine.h"

#include <QWidget>

class ElidedLabel;
class QLabel;
class QListView;

// One commit as the history list and the file-history sheet show it: the subject (two lines at
// most) over the short hash, the author and the date as the engine gives them.
class GitCommitSummary : public QWidget {
    Q_OBJECT
public:
    explicit GitCommitSummary(const GitEngine::Commit& commit, QWidget* parent = nullptr);

    // The first 7 characters of a hash, or all of a shorter one.
    static QString shortHash(const QString& hash) { return hash.left(7); }

    // Keeps the rows of a list of summaries as tall as their subjects need at the list's width,
    // now and whenever the list is resized.
    static void fitRows(QListView* list);

    ElidedLabel* subjectLabel() const { return m_subject; }
    QLabel* hashLabel() const { return m_hash; }
    QLabel* authorLabel() const { return m_author; }
    QLabel* dateLabel() const { return m_date; }

private:
    ElidedLabel* m_subject;
    QLabel* m_hash;
    QLabel* m_author;
    QLabel* m_date;
};

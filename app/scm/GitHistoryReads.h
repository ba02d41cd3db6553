#pragma once

#include "scm/GitEngine.h"

#include <QFuture>
#include <QObject>

#include <optional>

class GitTabModel;

// The history detail a git tab reads on request: a commit's files and one file's diff in it,
// one file's history and its diff in a chosen commit, and a file's blame. Part of the tab
// model, which owns it; each result is applied only while what it was read for is still
// chosen, so a late answer never lands under another commit or file.
class GitHistoryReads : public QObject {
    Q_OBJECT
public:
    explicit GitHistoryReads(GitTabModel* tab);

#define ORVEL_GIT_READ(Type, name, setter)                                                                             \
    const Type& name() const { return m_##name; }                                                                      \
    void setter(const Type& value) {                                                                                   \
        if (m_##name == value) return;                                                                                 \
        m_##name = value;                                                                                              \
        Q_EMIT name##Changed();                                                                                        \
    }
    ORVEL_GIT_READ(std::optional<QString>, selectedCommit, setSelectedCommit)
    ORVEL_GIT_READ(QList<GitEngine::StatusEntry>, commitFiles, setCommitFiles)
    ORVEL_GIT_READ(std::optional<QString>, selectedCommitFile, setSelectedCommitFile)
    ORVEL_GIT_READ(QString, commitDiffText, setCommitDiffText)
    ORVEL_GIT_READ(std::optional<QString>, fileHistoryPath, setFileHistoryPath)
    ORVEL_GIT_READ(std::optional<QString>, fileHistorySelection, setFileHistorySelection)
    ORVEL_GIT_READ(QString, fileHistoryDiff, setFileHistoryDiff)
    ORVEL_GIT_READ(std::optional<QString>, blamePath, setBlamePath)
#undef ORVEL_GIT_READ
    // Told on every assignment.
    const QList<GitEngine::Commit>& fileHistoryCommits() const { return m_fileHistoryCommits; }
    void setFileHistoryCommits(const QList<GitEngine::Commit>& value);
    const QList<GitEngine::BlameLine>& blameLines() const { return m_blameLines; }
    void setBlameLines(const QList<GitEngine::BlameLine>& value);

    QFuture<void> loadCommitFiles();
    QFuture<void> loadCommitDiff();
    // At most the 200 newest commits that touched the file.
    QFuture<void> openFileHistory(const QString& path);
    QFuture<void> loadFileHistoryDiff();
    QFuture<void> openBlame(const QString& path);

Q_SIGNALS:
    void selectedCommitChanged();
    void commitFilesChanged();
    void selectedCommitFileChanged();
    void commitDiffTextChanged();
    void fileHistoryPathChanged();
    void fileHistoryCommitsChanged();
    void fileHistorySelectionChanged();
    void fileHistoryDiffChanged();
    void blamePathChanged();
    void blameLinesChanged();

private:
    // Runs `read` on the executor and hands its value to `apply` on this object's thread.
    template <typename T>
    QFuture<void> readThen(std::function<T(const GitEngine&)> read,
                           std::function<void(const T&, std::function<void()>)> apply);

    GitTabModel* m_tab;
    std::optional<QString> m_selectedCommit;
    QList<GitEngine::StatusEntry> m_commitFiles;
    std::optional<QString> m_selectedCommitFile;
    QString m_commitDiffText;
    std::optional<QString> m_fileHistoryPath;
    QList<GitEngine::Commit> m_fileHistoryCommits;
    std::optional<QString> m_fileHistorySelection;
    QString m_fileHistoryDiff;
    std::optional<QString> m_blamePath;
    QList<GitEngine::BlameLine> m_blameLines;
};

#pragma once

#include <QChar>
#include <QList>
#include <QString>

// Blocking git operations on one working tree through the connection core. Every call waits
// for the core: run it on CoreCallExecutor, never on the GUI thread.
class GitEngine {
public:
    struct StatusEntry {
        QChar index;  // the staged state
        QChar work;   // the work-tree state
        QString path;

        bool operator==(const StatusEntry&) const = default;
    };

    struct Status {
        bool worked = false;
        // The current branch; an em dash when the core names none; empty when it did not work.
        QString branch;
        QList<StatusEntry> entries;
    };

    explicit GitEngine(QString path) : m_path(std::move(path)) {}

    const QString& path() const { return m_path; }

    // QXGitStatus of the folder. A missing, undecodable or failed reply gives a Status that did
    // not work, with no branch and no entries.
    Status status() const;

    // The reply text decoded as above (exposed for tests of malformed replies).
    static Status statusFromReply(const QByteArray& reply, bool hasReply);

private:
    QString m_path;
};

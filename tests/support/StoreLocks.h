#pragma once

#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>

namespace locktest {

// The sqlite3 command-line tool holding a lock on a store file until it is destroyed: it runs
// the statements and stays open, so the lock belongs to another process.
class LockingCli {
public:
    // Waits until a connection of ours fails `probe` with busy.
    LockingCli(const QString& path, const QString& statements, const char* probe);
    ~LockingCli();
    bool held = false;

private:
    QProcess process;
};

// The write lock (an open write transaction) on the store.
QString writeLockStatements();
// An exclusive lock that keeps even readers out.
QString exclusiveLockStatements();

// A datagram socket standing in for the journal: MESSAGE and ORVEL_CATEGORY of each entry.
class JournalSink {
public:
    explicit JournalSink(const QString& name);
    ~JournalSink();
    QList<QPair<QString, QString>> drain();
    QStringList messages();

private:
    QString path;
    int fd = -1;
};

}  // namespace locktest

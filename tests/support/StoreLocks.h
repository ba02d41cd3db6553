#pragma once

#include <QProcess>
#include <QString>

namespace orveltest {

// The sqlite3 command-line tool holding a lock on a store file until it is destroyed: it runs
// the statements and stays open, so the lock belongs to another process.
class LockingCli {
public:
    // Waits until a connection of ours fails `probe` with busy.
    LockingCli(const QString& path, const QString& statements, const char* probe);
    ~LockingCli();
    // Ends the tool (its transaction rolls back) now instead of at destruction.
    void release();
    bool held = false;

private:
    QProcess process;
};

// The write lock (an open write transaction) on the store.
QString writeLockStatements();
// An exclusive lock that keeps even readers out.
QString exclusiveLockStatements();

}  // namespace orveltest

#include "support/StoreLocks.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QThread>

#include <sqlite3.h>

namespace orveltest {
namespace {

bool lockedFor(const QString& path, const char* probe) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const int rc = sqlite3_exec(db, probe, nullptr, nullptr, nullptr);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
}

}  // namespace

LockingCli::LockingCli(const QString& path, const QString& statements, const char* probe) {
    process.setProgram(QStringLiteral("sqlite3"));
    process.setArguments({path});
    process.start();
    EXPECT_TRUE(process.waitForStarted(10000)) << "sqlite3 is not installed";
    // Our probes below take short read locks; without a busy timeout the tool's BEGIN would
    // fail on one of them and its INSERT would commit at once, leaving nothing held.
    process.write(".timeout 10000\n" + statements.toUtf8());
    process.waitForBytesWritten(5000);
    const QDeadlineTimer deadline(15000);
    while (!lockedFor(path, probe) && !deadline.hasExpired()) QThread::msleep(20);
    held = lockedFor(path, probe);
    if (!held) ADD_FAILURE() << "sqlite3 said: " << process.readAllStandardError().toStdString();
}

LockingCli::~LockingCli() { release(); }

void LockingCli::release() {
    if (process.state() == QProcess::NotRunning) return;
    // End of input ends the tool, which rolls its transaction back.
    process.closeWriteChannel();
    if (!process.waitForFinished(10000)) process.kill();
    process.waitForFinished(5000);
}

QString writeLockStatements() {
    return QStringLiteral("BEGIN EXCLUSIVE;\nINSERT INTO orvel_meta(key, value) VALUES('probe', '1');\n");
}

QString exclusiveLockStatements() {
    return QStringLiteral("PRAGMA locking_mode=EXCLUSIVE;\nBEGIN EXCLUSIVE;\n"
                          "INSERT INTO orvel_meta(key, value) VALUES('probe', '1');\n");
}

}  // namespace orveltest

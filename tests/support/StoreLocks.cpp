#include "lock_support.h"

#include "common/JournalWriter.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cstring>

#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace locktest {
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
    process.write(statements.toUtf8());
    process.waitForBytesWritten(5000);
    const QDeadlineTimer deadline(15000);
    while (!lockedFor(path, probe) && !deadline.hasExpired()) QThread::msleep(20);
    held = lockedFor(path, probe);
}

LockingCli::~LockingCli() {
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

JournalSink::JournalSink(const QString& name) {
    path = QString::fromStdString(orveltest::testHome()) + QLatin1Char('/') + name + QStringLiteral(".socket");
    QFile::remove(path);
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    JournalWriter::shared().setSocketPath(path);
}

JournalSink::~JournalSink() {
    JournalWriter::shared().setSocketPath(JournalWriter::defaultSocketPath());
    ::close(fd);
    QFile::remove(path);
}

QList<QPair<QString, QString>> JournalSink::drain() {
    QList<QPair<QString, QString>> out;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
        QByteArray buf(65536, '\0');
        const ssize_t n = ::recv(fd, buf.data(), size_t(buf.size()), 0);
        if (n <= 0) break;
        buf.resize(n);
        QString message, category;
        for (const QByteArray& line : buf.split('\n')) {
            if (line.startsWith("MESSAGE=")) message = QString::fromUtf8(line.mid(8));
            if (line.startsWith("ORVEL_CATEGORY=")) category = QString::fromUtf8(line.mid(15));
        }
        out.append({message, category});
    }
    return out;
}

QStringList JournalSink::messages() {
    QStringList out;
    for (const auto& [message, category] : drain()) out.append(message);
    return out;
}

}  // namespace locktest

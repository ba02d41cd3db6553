#pragma once

// The scripted PostgreSQL server of data/cleartext_pg.py, which asks every client for its
// password in clear text and keeps what it is sent.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>

namespace cleartext_server {

// The scripted server: its port, and every password a client sent it.
class CleartextServer {
public:
    explicit CleartextServer(const QString& folder) : log_(folder + QStringLiteral("/passwords.log")) {
        process_.start(QStringLiteral("python3"), {qEnvironmentVariable("ORVEL_SOURCE_DIR") +
                                                       QStringLiteral("/tests/automation/data/cleartext_pg.py"),
                                                   log_});
        if (process_.waitForStarted(10000) && process_.waitForReadyRead(10000))
            port = process_.readLine().trimmed().toInt();
    }
    ~CleartextServer() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    QByteArray received() const {
        QFile file(log_);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    int port = 0;

private:
    QString log_;
    QProcess process_;
};

}  // namespace cleartext_server

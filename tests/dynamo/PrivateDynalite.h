#pragma once
// A dynalite of one test's own, started by the peer script in a folder of the test and stopped
// with it, so the tables it holds are exactly the ones the test made (the shared peer holds other
// tests' tables).
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>

namespace orveltest {

class PrivateDynalite {
public:
    PrivateDynalite() {
        const char* source = std::getenv("ORVEL_SOURCE_DIR");
        script_ = QString::fromUtf8(source ? source : "") + QStringLiteral("/tests/peers/dynalite.sh");
        QProcess::execute(script_, {QStringLiteral("start"), dir_.path()});
        QFile env(dir_.filePath(QStringLiteral("env")));
        if (!env.open(QIODevice::ReadOnly)) return;
        for (const QByteArray& line : env.readAll().split('\n'))
            if (line.startsWith("endpoint=")) endpoint_ = QString::fromUtf8(line.mid(9));
    }
    ~PrivateDynalite() { QProcess::execute(script_, {QStringLiteral("stop"), dir_.path()}); }
    PrivateDynalite(const PrivateDynalite&) = delete;
    PrivateDynalite& operator=(const PrivateDynalite&) = delete;
    // Empty when the peer did not start.
    const QString& endpoint() const { return endpoint_; }

private:
    QTemporaryDir dir_;
    QString script_;
    QString endpoint_;
};

}  // namespace orveltest

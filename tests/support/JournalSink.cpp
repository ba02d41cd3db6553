#include "support/JournalSink.h"

#include "common/JournalWriter.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orveltest {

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

}  // namespace orveltest

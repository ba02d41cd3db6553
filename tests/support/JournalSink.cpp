/*
 * Captures what the shared JournalWriter sends by binding a Unix datagram socket and pointing the
 * writer at it. drain() empties the socket without blocking, swaps in the file's contents when an
 * entry came as a passed descriptor, and has the bytes split into fields. messages() goes through
 * drain(), so either call uses up the entries for both.
 */
#include "support/JournalSink.h"

#include "common/JournalWriter.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QHash>

#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace orveltest {

namespace {

// The fields of one entry in the journal's native form: NAME=value lines, and NAME, a newline,
// a 64-bit little-endian length and that many bytes for a value holding a line break.
QHash<QByteArray, QByteArray> journalFields(const QByteArray& entry) {
    QHash<QByteArray, QByteArray> fields;
    qsizetype at = 0;
    while (at < entry.size()) {
        const qsizetype newline = entry.indexOf('\n', at);
        const qsizetype end = newline < 0 ? entry.size() : newline;
        const qsizetype equals = entry.indexOf('=', at);
        // An equals sign beyond the line's end belongs to a later field, so this one is in the
        // binary form.
        if (equals >= 0 && equals < end) {
            fields.insert(entry.mid(at, equals - at), entry.mid(equals + 1, end - equals - 1));
            at = end + 1;
            continue;
        }
        const QByteArray name = entry.mid(at, end - at);
        if (newline < 0 || newline + 9 > entry.size()) break;
        quint64 length = 0;
        // Starts from the highest byte, which is stored last: 03 followed by seven zeros gives 3.
        for (int i = 7; i >= 0; --i) length = (length << 8) | quint8(entry.at(newline + 1 + i));
        const qsizetype start = newline + 9;
        if (length > quint64(entry.size() - start)) break;
        fields.insert(name, entry.mid(start, qsizetype(length)));
        // For MESSAGE holding "a\nb", the newline is at 7, the value starts at 16 and the next
        // field at 20.
        at = start + qsizetype(length) + 1;
    }
    return fields;
}

// An entry too large for one datagram comes as a sealed memory file.
QByteArray fileContents(int received) {
    QByteArray out;
    char chunk[65536];
    ::lseek(received, 0, SEEK_SET);
    // Takes over the descriptor and closes it. The rewind is needed because a passed descriptor
    // shares its file offset with the sender's.
    for (ssize_t n; (n = ::read(received, chunk, sizeof chunk)) > 0;) out.append(chunk, n);
    ::close(received);
    return out;
}

}  // namespace

JournalSink::JournalSink(const QString& name) {
    path = QString::fromStdString(orveltest::testHome()) + QLatin1Char('/') + name + QStringLiteral(".socket");
    // A socket file left by an earlier run would make bind() fail.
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
    // Redirected first, so the writer no longer targets this socket when it closes.
    JournalWriter::shared().setSocketPath(JournalWriter::defaultSocketPath());
    ::close(fd);
    QFile::remove(path);
}

QList<QPair<QString, QString>> JournalSink::drain() {
    QList<QPair<QString, QString>> out;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The zero timeout ends the loop once nothing is queued; entries sent later wait for the
        // next call.
        if (::poll(&p, 1, 0) <= 0) break;
        QByteArray buf(1 << 20, '\0');
        iovec io{buf.data(), size_t(buf.size())};
        // Room for one descriptor, aligned as the control header requires.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &m, MSG_CMSG_CLOEXEC);
        if (n < 0) break;
        buf.resize(n);
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            int received = -1;
            memcpy(&received, CMSG_DATA(c), sizeof received);
            buf = fileContents(received);
        }
        const QHash<QByteArray, QByteArray> fields = journalFields(buf);
        // A missing field becomes an empty string, so each datagram still gives one pair.
        out.append({QString::fromUtf8(fields.value("MESSAGE")), QString::fromUtf8(fields.value("ORVEL_CATEGORY"))});
    }
    return out;
}

QStringList JournalSink::messages() {
    QStringList out;
    for (const auto& [message, category] : drain()) out.append(message);
    return out;
}

}  // namespace orveltest

/*
 * Encodes log entries as journal fields and sends each as one datagram to a Unix socket, with
 * stderr as the other outlet. Both line writers build a field list and pass it through send() to
 * encode() and sendPayload(), which hands over to sendAsMemfd() when the kernel finds the entry
 * too large. One mutex guards the socket path and the descriptor, which is opened by the first
 * send and kept until destruction.
 */
#include "common/JournalWriter.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void writeStderr(const QByteArray& line) {
    // One write per line, so lines from several threads do not interleave.
    const char* p = line.constData();
    // A write may take only part of the line, so the loop goes on from where it stopped. An error
    // other than EINTR drops the rest, as there is no further outlet to report it to.
    qsizetype left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= n;
    }
}

// Fails for an empty path and for one that leaves no room for the closing zero byte in sun_path.
// The length counts the offset of sun_path, the path and that zero: the 27 bytes of the default
// path after a 2-byte family give 30.
bool makeAddress(const QByteArray& path, sockaddr_un* addr, socklen_t* len) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path.constData(), size_t(path.size()));
    *len = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()) + 1);
    return true;
}

}  // namespace

QString JournalWriter::defaultSocketPath() { return QStringLiteral("/run/systemd/journal/socket"); }

// Allocated once and never deleted, so threads still logging while the process ends keep a live
// writer. The environment is read only at the first call; later changes go through
// setSocketPath().
JournalWriter& JournalWriter::shared() {
    static JournalWriter* const writer = [] {
        const QString configured = qEnvironmentVariable("ORVEL_JOURNAL_SOCKET");
        return new JournalWriter(configured.isEmpty() ? defaultSocketPath() : configured);
    }();
    return *writer;
}

JournalWriter::JournalWriter(const QString& socketPath) : m_socketPath(socketPath) {}

JournalWriter::~JournalWriter() {
    if (m_fd >= 0) ::close(m_fd);
}

// The socket is never connected and each send names its address, so a new path takes effect with
// the next entry without reopening m_fd.
void JournalWriter::setSocketPath(const QString& path) {
    QMutexLocker lock(&m_mutex);
    m_socketPath = path;
}

QString JournalWriter::socketPath() const {
    QMutexLocker lock(&m_mutex);
    return m_socketPath;
}

QByteArray JournalWriter::encode(const QList<Field>& fields) {
    QByteArray out;
    for (const auto& [name, value] : fields) {
        out += name;
        if (value.contains('\n')) {
            out += '\n';
            quint64 n = quint64(value.size());
            // Shifting out the low byte first gives little-endian order on any host. The value
            // "a\nb" has 3 bytes, so the length goes out as 3 followed by seven zero bytes.
            for (int i = 0; i < 8; ++i, n >>= 8) out += char(n & 0xff);
            out += value;
        } else {
            out += '=';
            out += value;
        }
        out += '\n';
    }
    return out;
}

// Runs with m_mutex held and m_fd open, both seen to by sendPayload(), which has also checked that
// the address fits. The datagram carries no bytes of its own, only the descriptor of the memory
// file. The content must be complete before the seals go on, since they forbid further writes.
bool JournalWriter::sendAsMemfd(const QByteArray& payload, const QByteArray& address) {
    // Entries larger than a datagram travel as a sealed memory file, as the protocol allows.
    const int mfd = ::memfd_create("orvel-journal", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (mfd < 0) return false;
    const char* p = payload.constData();
    qsizetype left = payload.size();
    while (left > 0) {
        const ssize_t n = ::write(mfd, p, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(mfd);
            return false;
        }
        p += n;
        left -= n;
    }
    ::fcntl(mfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);

    sockaddr_un addr;
    socklen_t addrLen = 0;
    makeAddress(address, &addr, &addrLen);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_name = &addr;
    msg.msg_namelen = addrLen;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cm), &mfd, sizeof(int));
    ssize_t rc;
    do rc = ::sendmsg(m_fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (rc < 0 && errno == EINTR);
    ::close(mfd);
    return rc >= 0;
}

bool JournalWriter::sendPayload(const QByteArray& payload) {
    QMutexLocker lock(&m_mutex);
    const QByteArray path = QFile::encodeName(m_socketPath);
    sockaddr_un addr;
    socklen_t addrLen = 0;
    if (!makeAddress(path, &addr, &addrLen)) return false;
    if (m_fd < 0) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) return false;
    }
    // Never wait on a backed-up journal: the caller may be the GUI thread; the line then goes
    // to stderr instead.
    ssize_t rc;
    do
        rc = ::sendto(m_fd, payload.constData(), size_t(payload.size()), MSG_NOSIGNAL | MSG_DONTWAIT,
                      reinterpret_cast<const sockaddr*>(&addr), addrLen);
    while (rc < 0 && errno == EINTR);
    if (rc >= 0) return true;
    // errno still belongs to the sendto above, so nothing that could change it may come between.
    if (errno == EMSGSIZE || errno == ENOBUFS) return sendAsMemfd(payload, path);
    return false;
}

bool JournalWriter::send(const QList<Field>& fields) { return sendPayload(encode(fields)); }

void JournalWriter::writeDebugLine(const QString& categoryId, const QString& message) {
    const QList<Field> fields{
        {"MESSAGE", message.toUtf8()},           {"PRIORITY", QByteArray::number(debugPriority)},
        {"SYSLOG_IDENTIFIER", identifier},       {"ORVEL_SUBSYSTEM", subsystem},
        {"ORVEL_CATEGORY", categoryId.toUtf8()},
    };
    if (send(fields)) return;
    writeStderr(QByteArray(identifier) + " [" + categoryId.toUtf8() + "] " + message.toUtf8() + '\n');
}

void JournalWriter::writeSystemLine(const QString& message) {
    writeStderr(QByteArray(identifier) + ": " + message.toUtf8() + '\n');
    // The result is ignored because the line has already gone to stderr; writeDebugLine() uses
    // stderr only when sending fails.
    send({
        {"MESSAGE", message.toUtf8()},
        {"PRIORITY", QByteArray::number(systemPriority)},
        {"SYSLOG_IDENTIFIER", identifier},
        {"ORVEL_SUBSYSTEM", subsystem},
    });
}

void systemLog(const QString& text) { JournalWriter::shared().writeSystemLine(text); }

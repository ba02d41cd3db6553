#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>

// Writes entries to the system journal over its native datagram protocol, one datagram per
// entry. Every entry names the program (SYSLOG_IDENTIFIER=orvel) and the subsystem
// (ORVEL_SUBSYSTEM=com.varnholt.orvel), so a reader can filter on them. Safe from any thread.
class JournalWriter {
public:
    using Field = QPair<QByteArray, QByteArray>;

    static constexpr const char* subsystem = "com.varnholt.orvel";
    static constexpr const char* identifier = "orvel";
    // Notice stands in for the default level of diagnostic lines; warnings for the store's
    // start-up lines, which are written whatever the switches say.
    static constexpr int debugPriority = 5;
    static constexpr int systemPriority = 4;

    // journald's native socket.
    static QString defaultSocketPath();

    // The shared writer; its socket is $ORVEL_JOURNAL_SOCKET when set, else the default.
    static JournalWriter& shared();

    explicit JournalWriter(const QString& socketPath = defaultSocketPath());
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    void setSocketPath(const QString& path);
    QString socketPath() const;

    // Sends one entry; false when the journal did not take it.
    bool send(const QList<Field>& fields);

    // One diagnostic line under a log category; to stderr when the journal does not take it.
    void writeDebugLine(const QString& categoryId, const QString& message);
    // One line written whatever the switches say: to stderr, and to the journal.
    void writeSystemLine(const QString& message);

    // The native protocol's encoding of one entry: NAME=value lines, and the binary form
    // (NAME, newline, 64-bit little-endian length, data, newline) for a value with a line break.
    static QByteArray encode(const QList<Field>& fields);

private:
    bool sendPayload(const QByteArray& payload);
    bool sendAsMemfd(const QByteArray& payload, const QByteArray& address);

    mutable QMutex m_mutex;
    QString m_socketPath;
    int m_fd = -1;
};

// Writes a start-up line of the store (and the like) whatever the logging switches say.
void systemLog(const QString& text);

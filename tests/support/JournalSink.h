#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace orveltest {

// A datagram socket standing in for the journal while it lives (the journal writer is pointed
// at it, and back at the default when it goes): MESSAGE and ORVEL_CATEGORY of each entry.
class JournalSink {
public:
    explicit JournalSink(const QString& name = QStringLiteral("journal"));
    ~JournalSink();
    JournalSink(const JournalSink&) = delete;
    JournalSink& operator=(const JournalSink&) = delete;

    // Entries received since the last call.
    QList<QPair<QString, QString>> drain();
    QStringList messages();

private:
    QString path;
    int fd = -1;
};

}  // namespace orveltest

#pragma once

#include <QObject>
#include <QString>

// Says when a stored draft stops waiting to be recovered: it was removed, or its edits were
// restored into an open document. The drafts banner counts only the drafts still waiting.
class DraftSettlement : public QObject {
    Q_OBJECT
public:
    // The one of the process, on the application's thread; needs a QCoreApplication.
    static DraftSettlement& shared();
    // Emits `settled` on the application's thread, whichever thread calls.
    static void announce(const QString& draftKey);

Q_SIGNALS:
    void settled(const QString& draftKey);

private:
    DraftSettlement() = default;
};

#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QTimer;

// Tells the views that something outside them wrote into a local folder. The folder is the key,
// normalised so that every spelling of one folder ("./", "../", a symbolic link) is one key; one
// signal goes out 600 ms after the last report for it. Lives on the GUI thread.
class LocalChangeCenter : public QObject {
    Q_OBJECT
public:
    static constexpr int debounceMs = 600;

    static LocalChangeCenter& shared();

    // From any thread, returning at once: normalises the path and schedules it on the GUI thread.
    static void noteChange(const QString& path);
    // The key of a folder: its canonical path when it exists; otherwise the canonical path of
    // the longest existing parent with the rest appended, cleaned.
    static QString normalizedDirectory(const QString& path);

    // GUI thread.
    void schedule(const QString& directory);
    void fire(const QString& directory);

Q_SIGNALS:
    void localDidChange(QString directory);

private:
    LocalChangeCenter() = default;

    QHash<QString, QTimer*> timers_;
};

#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

// svn's settings for the runs of one operation that keep a password to one server: a copy of
// the person's own svn settings and remembered sign-ins in a private folder (0700, this user's,
// under the app's scratch folder), removed with the value. svn keeps a sign-in there under the
// realm it was made for, so a later run offers it to that server's realm alone.
class SVNRunConfig {
public:
    // None, with the reason, when the folder cannot be made.
    static std::unique_ptr<SVNRunConfig> make(QString* error);

    QString path() const { return dir_.path(); }

    // What is copied from the person's folder: at most this many files of each sign-in kind,
    // each file at most this large.
    static constexpr int kMaxCopiedFiles = 1000;
    static constexpr qint64 kMaxCopiedBytes = 1024 * 1024;

private:
    explicit SVNRunConfig(const QString& pattern) : dir_(pattern) {}
    QTemporaryDir dir_;
};

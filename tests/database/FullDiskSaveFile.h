#pragma once

#include <QSaveFile>

#include <cerrno>

namespace orveltest {

// A save file whose device fills up after a budget of bytes, as a full disk does: the write
// fails with ENOSPC and the platform's words for it.
class FullDiskSaveFile : public QSaveFile {
public:
    FullDiskSaveFile(const QString& path, qint64 budget) : QSaveFile(path), budget_(budget) {}

protected:
    qint64 writeData(const char* data, qint64 len) override {
        if (written_ + len > budget_) {
            setErrorString(QStringLiteral("No space left on device"));
            errno = ENOSPC;
            return -1;
        }
        written_ += len;
        return QSaveFile::writeData(data, len);
    }

private:
    qint64 budget_;
    qint64 written_ = 0;
};

}  // namespace orveltest

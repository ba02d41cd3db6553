#pragma once

// What the transfer tests against real servers share: a browser model over a private defaults
// file, the backend of a kind replaced by a recording wrapper, and waiting for jobs.

#include "StandInBackend.h"
#include "transfer_support.h"

#include "common/prefs/DefaultsSuite.h"
#include "files/browser/FileBrowserModel.h"
#include "files/transfers/FileTransfers.h"
#include "files/transfers/TransferCenter.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace transfertest {

// One browser, its local files in a temporary folder; the kind's backend wrapped while it lives.
class BrowserFixture {
public:
    BrowserFixture(ConnectionKind kind, std::shared_ptr<RemoteFileBackend> real) : kind_(kind) {
        defaults = std::make_unique<DefaultsSuite>(dir.filePath("standard.json"));
        model = std::make_unique<FileBrowserModel>(nullptr, defaults.get());
        recording = std::make_shared<RecordingBackend>(std::move(real));
        RemoteFileBackends::registerFactory(kind, [r = recording] { return r; });
    }
    ~BrowserFixture() {
        model->shutdown();
        drain(50);
        model.reset();
        RemoteFileBackends::registerFactory(kind_, {});
    }

    QString local(const QString& name) const { return dir.filePath(name); }
    TransferCenter& center() const { return *model->transfers(); }
    // Waits until `count` jobs are listed.
    bool queued(int count) const {
        return settle([&] { return center().jobs().size() >= count; });
    }
    bool ended(TransferJob* job, int ms = 60000) const {
        return settle(
            [&] { return job->state() == TransferJob::State::done || job->state() == TransferJob::State::failed; }, ms);
    }
    // Temporary siblings of downloads left anywhere below the folder.
    QStringList leftovers() const {
        QStringList found;
        QDirIterator it(dir.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (it.fileName().contains(".orvel-") && it.fileName().endsWith(".tmp")) found.append(path);
        }
        return found;
    }

    QTemporaryDir dir;
    std::unique_ptr<DefaultsSuite> defaults;
    std::unique_ptr<FileBrowserModel> model;
    std::shared_ptr<RecordingBackend> recording;

private:
    ConnectionKind kind_;
};

inline RemoteDragItem dragItem(const QString& path, const QString& name, bool folder, qint64 size = 0) {
    return RemoteDragItem{path, name, size, folder, QUuid::createUuid()};
}

}  // namespace transfertest

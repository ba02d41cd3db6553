/*
 * Finds the tool's path afresh on each call: an override held under a mutex wins over the app's
 * own directory, and either path must pass the same file check.
 */
#include "common/CommandLineToolPath.h"

#include "common/CommandLineToolPathTesting.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <mutex>

namespace CommandLineToolPath {

namespace {

struct Override {
    std::mutex mutex;
    std::optional<QString> tool;
};

Override& override_() {
    static Override o;
    return o;
}

}  // namespace

void testing::setToolPath(const std::optional<QString>& path) {
    std::lock_guard<std::mutex> hold(override_().mutex);
    override_().tool = path;
}

std::optional<QString> besideApp() {
    QString path;
    {
        // The path is copied out under the lock, so the file checks below run without holding it.
        std::lock_guard<std::mutex> hold(override_().mutex);
        if (override_().tool) path = *override_().tool;
    }
    // An override set to an empty string counts as none.
    if (path.isEmpty()) {
        if (QCoreApplication::instance() == nullptr) return std::nullopt;
        path = QCoreApplication::applicationDirPath() + QStringLiteral("/orvel");
    }
    const QFileInfo info(path);
    if (!info.isFile() || !info.isExecutable()) return std::nullopt;
    return path;
}

}  // namespace CommandLineToolPath

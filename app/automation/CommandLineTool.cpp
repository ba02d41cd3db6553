/*
 * Finds the command-line tool, taking a path set by tests before the file beside the app. Both
 * setToolPath and toolURL hold the same mutex while they touch that path, since they may run on
 * different threads.
 */
#include "automation/CommandLineTool.h"

#include "automation/CommandLineToolTesting.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <mutex>

namespace CommandLineTool {

namespace {

std::mutex& toolOverrideMutex() {
    static std::mutex m;
    return m;
}

std::optional<QString>& toolOverride() {
    static std::optional<QString> path;
    return path;
}

}  // namespace

void testing::setToolPath(const std::optional<QString>& path) {
    std::lock_guard<std::mutex> hold(toolOverrideMutex());
    toolOverride() = path;
}

std::optional<QString> toolURL() {
    QString path;
    {
        // The path is copied under the lock, so the file checks below run without holding it.
        std::lock_guard<std::mutex> hold(toolOverrideMutex());
        if (toolOverride()) path = *toolOverride();
    }
    // An override holding an empty text counts as no override.
    if (path.isEmpty()) {
        if (QCoreApplication::instance() == nullptr) return std::nullopt;
        path = QCoreApplication::applicationDirPath() + QStringLiteral("/orvel");
    }
    const QFileInfo info(path);
    if (!info.isFile() || !info.isExecutable()) return std::nullopt;
    return path;
}

}  // namespace CommandLineTool

/*
 * Locates the control socket in the app's group container, under a file name chosen from the
 * environment: an explicit name first, then the test name, then the usual one.
 */
#include "automation/SupportPaths.h"

#include "common/Paths.h"

#include <QDir>

#include <cstdlib>

QString supportDirectoryURL() { return OrvelPaths::groupContainer(); }

QString controlSocketFileName() {
    const char* named = std::getenv("ORVEL_SOCKET_NAME");
    if (named != nullptr && *named != '\0') return QString::fromLocal8Bit(named);
    // Presence alone counts here, even with an empty value.
    for (const char* marker : {"XCTestBundlePath", "XCTestConfigurationFilePath", "XCTestSessionIdentifier"})
        if (std::getenv(marker) != nullptr) return QStringLiteral("orvel-test.sock");
    return QStringLiteral("orvel.sock");
}

QString controlSocketPath() { return QDir(supportDirectoryURL()).filePath(controlSocketFileName()); }

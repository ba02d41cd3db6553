#pragma once

#include <QByteArray>
#include <QList>

#include <unistd.h>

namespace WebEngineFlags {

// The engine's own sandbox refuses to start for root and then ends the whole process: as root
// it runs without it. Set before the engine starts; it reads its flags once.
inline void disableSandboxForRoot() {
    if (::geteuid() != 0) return;
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.split(' ').contains("--no-sandbox")) return;
    if (!flags.isEmpty()) flags.append(' ');
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + "--no-sandbox");
}

}  // namespace WebEngineFlags

/*
 * Decides which names sent by a server may be used, drops the others from listings and joins
 * accepted ones to a local folder.
 */
#include "files/RemoteNames.h"

#include "common/DebugLog.h"

#include <QFileInfo>

bool isAcceptableEntryName(const QString& name, ConnectionKind kind) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    // A "/" would turn one name into several path components, and a NUL would end the path early
    // in C calls.
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(u'\0'))) return false;
    // SMB treats "\" as a path separator too.
    if (kind == ConnectionKind::smb && name.contains(QLatin1Char('\\'))) return false;
    return true;
}

void dropUnacceptableEntries(QList<RemoteEntry>& entries, ConnectionKind kind, LogCategory category) {
    entries.removeIf([&](const RemoteEntry& e) {
        if (isAcceptableEntryName(e.name, kind)) return false;
        debugLog(category, [&]() -> QString {
            QString shown = e.name;
            // Makes the NUL visible, so it cannot cut the log line short.
            shown.replace(QChar(u'\0'), QStringLiteral("\\0"));
            return QStringLiteral("dropped listed name \"") + shown + QStringLiteral("\" of ") + e.path;
        });
        return true;
    });
}

std::optional<QString> localJoin(const QString& folder, const QString& name, QString* why) {
    const auto refuse = [&](const QString& reason) -> std::optional<QString> {
        if (why) *why = reason;
        return std::nullopt;
    };
    // A local name has no kind of its own: the rule of every kind but SMB ("\" is a plain
    // character in a local name).
    if (!isAcceptableEntryName(name, ConnectionKind::sftp))
        return refuse(QStringLiteral("The server sent a name that cannot be used for a local file."));
    const QString target = folder.endsWith(QLatin1Char('/')) ? QString(folder + name) : QString(folder + QLatin1Char('/') + name);
    // Looks at the link itself, so a link whose target is missing is refused as well.
    if (QFileInfo(target).isSymLink())
        return refuse(QStringLiteral("The local file is a symbolic link, so nothing is written through it."));
    return target;
}

/*
 * Sorts a client name into one label by trying rules in a fixed order, the first match winning. A
 * name holding both "claude" and "cursor" is therefore claude-code.
 */
#include "telemetry/sessions/AgentClientKind.h"

#include <initializer_list>

QString agentClientKind(const QString& clientName) {
    const QString name = clientName.toLower();
    for (const char* product : {"claude", "cursor", "codex", "windsurf"}) {
        if (name.contains(QLatin1String(product)))
            return QLatin1String(product) == QLatin1String("claude") ? QStringLiteral("claude-code")
                                                                     : QString::fromLatin1(product);
    }
    if (name.contains(QLatin1String("visual studio code")) || name == QLatin1String("code"))
        return QStringLiteral("vscode");
    // Shell names must match in full, because "sh" as a substring would also catch names such as
    // "dashboard".
    for (const char* shell : {"zsh", "bash", "sh", "fish", "terminal", "iterm2"})
        if (name == QLatin1String(shell)) return QStringLiteral("shell");
    if (name.startsWith(QLatin1String("python")) || name.startsWith(QLatin1String("node")))
        return QStringLiteral("script");
    return QStringLiteral("other");
}

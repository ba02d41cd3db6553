#pragma once

#include <QString>

// The kind label analytics puts beside an agent client's name, from the name alone (case
// ignored): claude-code, cursor, codex, windsurf, vscode, shell, script or other.
QString agentClientKind(const QString& clientName);

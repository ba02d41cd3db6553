#pragma once

#include "automation/control/ControlRequest.h"
#include "library/records/ConnectionKind.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

class Connection;
class ModelContext;
class UIState;

// What a window verb acts on, found from the request's connection and workspace. GUI thread
// only: the lookups read the window state and the library's main context, and never wait.
namespace UITargets {

struct LibraryMatch {
    Connection* connection = nullptr;
    QString failure;
};

struct OpenTab {
    UIState* ui = nullptr;
    Connection* connection = nullptr;
    QString failure;
};

// `ready` with the id of the connection whose Git or Subversion tab the verb acts on, else the
// failure text.
struct SourceControlCheck {
    std::optional<QUuid> ready;
    QString failure;
};

// The name ignoring letter case, untrimmed; a workspace, when given (even empty), must match too.
bool matches(const Connection& connection, const QString& name, const std::optional<QString>& workspace);

LibraryMatch findLibraryConnection(ModelContext* context, const std::optional<QString>& name,
                                   const std::optional<QString>& workspace);
OpenTab findOpenTab(const std::optional<QString>& name, const std::optional<QString>& workspace);
SourceControlCheck resolveSourceControlTab(ModelContext* context, const ControlRequest& request,
                                           ConnectionKind expected, const QString& kindLabel, bool changesData);

// None when automation may change data through the connection now (its access mode, a live write
// grant for agents-read-only), else the refusal naming the connection.
std::optional<QString> writeRefusal(const Connection& connection);

// The non-empty texts, each ending in a newline, one after another.
QString joinFileDiffs(const QStringList& texts);

struct ClippedText {
    QString text;
    bool clipped = false;
};
// At most `limit` bytes of UTF-8, cut after the last newline that fits, else at the limit, never
// inside a letter.
ClippedText clipToLineBoundary(const QByteArray& utf8, qint64 limit);

}  // namespace UITargets

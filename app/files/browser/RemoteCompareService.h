#pragma once

#include "connect/engines/ConnectorRequest.h"

#include <QFuture>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class RemoteFileBackend;

// What a comparison of the local side with the remote side is given.
struct RemoteCompareRequest {
    QUrl localURL;
    std::shared_ptr<RemoteFileBackend> backend;
    // The connection's request without secrets: the comparison fills them in and opens a session
    // of its own, never the panel's.
    ConnectorRequest request;
    QString remotePath;
    QString displayLabel;
    bool isFolder = false;
};

// Compares a local item with a copy of the remote one. The compare area installs its
// implementation at start-up; until then every comparison answers that it is not available.
// GUI thread only.
class RemoteCompareService {
public:
    virtual ~RemoteCompareService() = default;

    // None on success, after the service has opened its own window; else the failure's message.
    virtual QFuture<std::optional<QString>> compare(const RemoteCompareRequest& request);

    // The installed service, else the default.
    static std::shared_ptr<RemoteCompareService> shared();
    // Null puts the default back.
    static void install(std::shared_ptr<RemoteCompareService> service);

    static QString unavailableText();
};

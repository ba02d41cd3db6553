#pragma once

#include "files/RemoteBackendFactory.h"

#include <cstdint>
#include <functional>

// The FTP and FTPS store over the connection core: connect, list and close so far; the other
// operations still answer that they are not available.
class FTPFileBackend : public KindFileBackend {
public:
    using OpenFunction = std::function<char*(const char* host, const char* user, const char* password,
                                             const char* mode, const char* pin, int32_t port, int32_t timeoutSeconds)>;

    // `open` is the core's QXXferFTPOpen unless a test gives a stand-in.
    explicit FTPFileBackend(OpenFunction open = {});

    // Signs in as the identity, else "anonymous" with the placeholder password "anonymous@"; an
    // empty host fails with "No server" and never reaches the core.
    QFuture<RemoteConnectOutcome> connect(const ConnectorRequest& request) override;
    QFuture<RemoteListing> list(std::shared_ptr<RemoteSession> session, const QString& path,
                                const std::optional<QString>& continuationToken) override;

    // The mode the core is asked for: "plain" and "ftpsImplicit" as stored, else "ftpsExplicit".
    static QString modeOf(const ConnectionFields& fields);

private:
    OpenFunction m_open;
};
